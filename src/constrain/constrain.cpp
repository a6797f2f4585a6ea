// Constraint sets, the solvers for the constraint weights, and the update of
// the box.
#include "constrain/constrain.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <numeric>
#include <tuple>

#include "common/error.hpp"
#include "common/number_text.hpp"

namespace sarvelo {
namespace {

std::string sample_text(const GridSample& s) {
  static const char* const names[] = {"u", "v", "w"};
  return std::string(names[s.component]) + " at sample (" + std::to_string(s.i) + ", " +
         std::to_string(s.j) + ", " + std::to_string(s.k) + ")";
}

std::string entry_text(const std::function<std::string(std::size_t)>& what, std::size_t index) {
  return what ? what(index) : "constraint " + std::to_string(index + 1);
}

[[noreturn]] void reject(const std::string& message) { throw InvalidArgument("constraints", message); }

// Lags are periodic: the offset of the lag a - b on a ring of n samples.
std::int32_t lag(std::int32_t a, std::int32_t b, std::int32_t n) {
  const std::int32_t d = (a - b) % n;
  return d < 0 ? d + n : d;
}

double dot(std::span<const double> a, std::span<const double> b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// (C + s^2 I) x through the FFT convolution.
void apply_system(const BoxCovariance& covariance, std::span<const GridSample> samples,
                  double noise_variance, std::span<const double> x, std::span<double> out) {
  covariance.apply(samples, x, out);
  for (std::size_t n = 0; n < x.size(); ++n) out[n] += noise_variance * x[n];
}

// |residual| / |rhs| (|residual| alone for a zero rhs).
double relative_norm(std::span<const double> residual, std::span<const double> rhs) {
  const double norm = std::sqrt(dot(rhs, rhs));
  const double size = std::sqrt(dot(residual, residual));
  return norm > 0.0 ? size / norm : size;
}

double relative_residual(const BoxCovariance& covariance, std::span<const GridSample> samples,
                         double noise_variance, std::span<const double> x,
                         std::span<const double> rhs) {
  std::vector<double> r(x.size());
  apply_system(covariance, samples, noise_variance, x, r);
  for (std::size_t n = 0; n < r.size(); ++n) r[n] = rhs[n] - r[n];
  return relative_norm(r, rhs);
}

// C between the samples, densely, from the covariance fields of the
// component pairs present.
std::vector<double> dense_matrix(const BoxCovariance& covariance,
                                 std::span<const GridSample> samples) {
  const BoxGrid& g = covariance.grid();
  const std::size_t m = samples.size();
  std::vector<double> c(m * m);
  for (int a = 0; a < 3; ++a)
    for (int b = a; b < 3; ++b) {
      const bool has_a = std::any_of(samples.begin(), samples.end(),
                                     [&](const GridSample& s) { return s.component == a; });
      const bool has_b = std::any_of(samples.begin(), samples.end(),
                                     [&](const GridSample& s) { return s.component == b; });
      if (!has_a || !has_b) continue;
      const std::span<const double> r = covariance.covariance_view(a, b);
      for (std::size_t p = 0; p < m; ++p)
        for (std::size_t q = 0; q < m; ++q) {
          const GridSample& s = samples[p];
          const GridSample& t = samples[q];
          if (!((s.component == a && t.component == b) || (s.component == b && t.component == a)))
            continue;
          c[p * m + q] = r[g.offset(lag(s.i, t.i, g.n1), lag(s.j, t.j, g.n2), lag(s.k, t.k, g.n3))];
        }
    }
  return c;
}

std::vector<double> dense_solve(const BoxCovariance& covariance,
                                std::span<const GridSample> samples, double noise_variance,
                                std::span<const double> rhs) {
  const std::size_t m = samples.size();
  std::vector<double> a = dense_matrix(covariance, samples);
  for (std::size_t i = 0; i < m; ++i) a[i * m + i] += noise_variance;
  // Cholesky, lower triangle in place.
  for (std::size_t j = 0; j < m; ++j) {
    double d = a[j * m + j];
    for (std::size_t k = 0; k < j; ++k) d -= a[j * m + k] * a[j * m + k];
    if (!(d > 0.0))
      fatal_error("the constraint covariance is not positive definite (pivot " +
                  std::to_string(j + 1) + " of " + std::to_string(m) +
                  "); give a constraint noise above 0");
    d = std::sqrt(d);
    a[j * m + j] = d;
    for (std::size_t i = j + 1; i < m; ++i) {
      double s = a[i * m + j];
      for (std::size_t k = 0; k < j; ++k) s -= a[i * m + k] * a[j * m + k];
      a[i * m + j] = s / d;
    }
  }
  std::vector<double> x(rhs.begin(), rhs.end());
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < i; ++k) x[i] -= a[i * m + k] * x[k];
    x[i] /= a[i * m + i];
  }
  for (std::size_t i = m; i-- > 0;) {
    for (std::size_t k = i + 1; k < m; ++k) x[i] -= a[k * m + i] * x[k];
    x[i] /= a[i * m + i];
  }
  return x;
}

// The line along x a sample lies on.
using LineKey = std::tuple<int, std::int32_t, std::int32_t>;  // component, j, k
LineKey line_key(const GridSample& s) { return {s.component, s.j, s.k}; }

// The preconditioner. Measured time series put many samples on lines along x
// (one (j, k) and component), and on a line that covers every x the
// covariance is circulant: a 1-D FFT along x makes it a small matrix per
// wavenumber, coupling the lines. For lines that cover part of x the same
// operator, with the missing samples set to zero, is a close approximation.
// Samples on short lines get the diagonal.
class LinePreconditioner {
 public:
  static constexpr std::size_t kMinLineSamples = 8;
  static constexpr std::size_t kMaxCoupledLines = 32;

  // Bytes at the largest, for samples on lines of `line_sizes` samples each
  // on a grid of n1 samples along x.
  static std::uint64_t bytes(const std::vector<std::size_t>& line_sizes, std::int32_t n1) {
    std::uint64_t long_lines = 0, samples = 0, short_samples = 0;
    for (const std::size_t size : line_sizes) {
      samples += size;
      if (size >= kMinLineSamples)
        ++long_lines;
      else
        short_samples += size;
    }
    const std::uint64_t kernels =
        long_lines <= kMaxCoupledLines ? long_lines * long_lines : long_lines;
    // The kernels along x and their factors, the line buffer; per sample its
    // position and line membership, the diagonal of the short lines; a node
    // of the line map per line while it is built.
    return (2 * kernels + long_lines) * static_cast<std::uint64_t>(n1) * sizeof(fftw_complex) +
           samples * (sizeof(std::int32_t) + sizeof(std::size_t)) +
           short_samples * sizeof(std::pair<std::size_t, double>) + line_sizes.size() * 96;
  }

  LinePreconditioner(const BoxCovariance& covariance, std::span<const GridSample> samples,
                     double noise_variance)
      : n1_(covariance.grid().n1) {
    for (const GridSample& s : samples) positions_.push_back(s.i);
    std::map<LineKey, std::vector<std::size_t>> lines;
    for (std::size_t m = 0; m < samples.size(); ++m) lines[line_key(samples[m])].push_back(m);
    for (auto& [key, members] : lines) {
      if (members.size() >= kMinLineSamples) {
        line_of_.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key)});
        members_.push_back(std::move(members));
      } else {
        for (const std::size_t m : members)
          diagonal_.push_back({m, 1.0 / (covariance.variance(samples[m].component) + noise_variance)});
      }
    }
    const std::size_t g = line_of_.size();
    if (g == 0) return;
    coupled_ = g <= kMaxCoupledLines;
    const BoxGrid& grid = covariance.grid();
    const std::size_t n1 = static_cast<std::size_t>(n1_);
    // Line-to-line covariance along x, h_ab(l) = R(l dx, y_a - y_b, z_a - z_b),
    // for the pairs the factorisation uses, transformed along x.
    std::vector<std::complex<double>> spectra((coupled_ ? g * g : g) * n1);
    lines_ = fftw_alloc_complex(g * n1);
    if (lines_ == nullptr) throw std::bad_alloc();
    with_fftw_planner(1, [&] {
      int n = n1_;
      forward_ = fftw_plan_many_dft(1, &n, static_cast<int>(g), lines_, nullptr, 1, n1_, lines_,
                                    nullptr, 1, n1_, FFTW_FORWARD, FFTW_ESTIMATE);
      backward_ = fftw_plan_many_dft(1, &n, static_cast<int>(g), lines_, nullptr, 1, n1_, lines_,
                                     nullptr, 1, n1_, FFTW_BACKWARD, FFTW_ESTIMATE);
    });
    if (forward_ == nullptr || backward_ == nullptr) throw std::bad_alloc();
    for (int c = 0; c < 3; ++c)
      for (int d = c; d < 3; ++d) {
        bool needed = false;
        for (std::size_t a = 0; a < g; ++a)
          for (std::size_t b = 0; b < g; ++b)
            needed |= pair_used(a, b) && line_of_[a].component == c && line_of_[b].component == d;
        if (!needed) continue;
        const std::span<const double> r = covariance.covariance_view(c, d);
        for (std::size_t a = 0; a < g; ++a)
          for (std::size_t b = 0; b < g; ++b) {
            const Line& la = line_of_[a];
            const Line& lb = line_of_[b];
            const bool match = (la.component == c && lb.component == d) ||
                               (la.component == d && lb.component == c);
            if (!pair_used(a, b) || !match) continue;
            std::complex<double>* h = &spectra[spectrum_index(a, b) * n1];
            for (std::size_t l = 0; l < n1; ++l)
              h[l] = r[grid.offset(static_cast<std::int32_t>(l), lag(la.j, lb.j, grid.n2),
                                   lag(la.k, lb.k, grid.n3))];
          }
      }
    // Transform every kernel along x (through the line buffer, g at a time).
    for (std::size_t first = 0; first < spectra.size() / n1; first += g) {
      const std::size_t count = std::min(g, spectra.size() / n1 - first);
      std::fill_n(reinterpret_cast<std::complex<double>*>(lines_), g * n1, 0.0);
      std::copy_n(&spectra[first * n1], count * n1, reinterpret_cast<std::complex<double>*>(lines_));
      fftw_execute(forward_);
      std::copy_n(reinterpret_cast<std::complex<double>*>(lines_), count * n1, &spectra[first * n1]);
    }
    // Factorise K(q) + s^2 I per wavenumber q (Cholesky, Hermitian).
    const std::size_t block = coupled_ ? g : 1;
    factors_.assign((coupled_ ? g * g : g) * n1, 0.0);
    for (std::size_t q = 0; q < n1; ++q)
      for (std::size_t first = 0; first < g; first += block) {
        std::vector<std::complex<double>> k(block * block);
        for (std::size_t a = 0; a < block; ++a)
          for (std::size_t b = 0; b < block; ++b)
            k[a * block + b] = spectra[spectrum_index(first + a, first + b) * n1 + q];
        for (std::size_t a = 0; a < block; ++a) k[a * block + a] += noise_variance;
        std::vector<double> diagonal(block);
        for (std::size_t a = 0; a < block; ++a) diagonal[a] = std::abs(k[a * block + a].real());
        if (!cholesky(k, block)) {  // rounding at a vanishing wavenumber: keep the diagonal
          std::fill(k.begin(), k.end(), 0.0);
          for (std::size_t a = 0; a < block; ++a)
            k[a * block + a] = std::sqrt(std::max(diagonal[a], 1e-300));
        }
        for (std::size_t a = 0; a < block * block; ++a)
          factors_[(q * (coupled_ ? g * g : g)) + first * block + a] = k[a];
      }
  }

  LinePreconditioner(const LinePreconditioner&) = delete;
  LinePreconditioner& operator=(const LinePreconditioner&) = delete;
  ~LinePreconditioner() {
    with_fftw_planner(1, [this] {
      if (forward_) fftw_destroy_plan(forward_);
      if (backward_) fftw_destroy_plan(backward_);
    });
    if (lines_) fftw_free(lines_);
  }

  void apply(std::span<const double> r, std::span<double> z) {
    for (const auto& [m, inverse] : diagonal_) z[m] = inverse * r[m];
    const std::size_t g = line_of_.size();
    if (g == 0) return;
    const std::size_t n1 = static_cast<std::size_t>(n1_);
    auto* v = reinterpret_cast<std::complex<double>*>(lines_);
    std::fill_n(v, g * n1, 0.0);
    for (std::size_t a = 0; a < g; ++a)
      for (const std::size_t m : members_[a]) v[a * n1 + sample_i(m)] = r[m];
    fftw_execute(forward_);
    const std::size_t block = coupled_ ? g : 1;
    std::vector<std::complex<double>> x(block);
    for (std::size_t q = 0; q < n1; ++q)
      for (std::size_t first = 0; first < g; first += block) {
        const std::complex<double>* l = &factors_[q * (coupled_ ? g * g : g) + first * block];
        for (std::size_t a = 0; a < block; ++a) x[a] = v[(first + a) * n1 + q];
        for (std::size_t a = 0; a < block; ++a) {
          for (std::size_t b = 0; b < a; ++b) x[a] -= l[a * block + b] * x[b];
          x[a] /= l[a * block + a];
        }
        for (std::size_t a = block; a-- > 0;) {
          for (std::size_t b = a + 1; b < block; ++b) x[a] -= std::conj(l[b * block + a]) * x[b];
          x[a] /= std::conj(l[a * block + a]);
        }
        for (std::size_t a = 0; a < block; ++a) v[(first + a) * n1 + q] = x[a];
      }
    fftw_execute(backward_);
    const double scale = 1.0 / static_cast<double>(n1);
    for (std::size_t a = 0; a < g; ++a)
      for (const std::size_t m : members_[a]) z[m] = scale * v[a * n1 + sample_i(m)].real();
  }

 private:
  struct Line {
    int component;
    std::int32_t j, k;
  };

  bool pair_used(std::size_t a, std::size_t b) const { return coupled_ || a == b; }
  std::size_t spectrum_index(std::size_t a, std::size_t b) const {
    return coupled_ ? a * line_of_.size() + b : a;
  }
  std::size_t sample_i(std::size_t m) const { return static_cast<std::size_t>(positions_[m]); }

  static bool cholesky(std::vector<std::complex<double>>& k, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
      double d = k[j * n + j].real();
      for (std::size_t p = 0; p < j; ++p) d -= std::norm(k[j * n + p]);
      if (!(d > 0.0)) return false;
      d = std::sqrt(d);
      k[j * n + j] = d;
      for (std::size_t i = j + 1; i < n; ++i) {
        std::complex<double> s = k[i * n + j];
        for (std::size_t p = 0; p < j; ++p) s -= k[i * n + p] * std::conj(k[j * n + p]);
        k[i * n + j] = s / d;
      }
      for (std::size_t i = 0; i < j; ++i) k[i * n + j] = 0.0;
    }
    return true;
  }

  std::int32_t n1_;
  std::vector<Line> line_of_;
  std::vector<std::vector<std::size_t>> members_;
  std::vector<std::pair<std::size_t, double>> diagonal_;
  std::vector<std::int32_t> positions_;
  bool coupled_ = false;
  std::vector<std::complex<double>> factors_;
  fftw_complex* lines_ = nullptr;
  fftw_plan forward_ = nullptr, backward_ = nullptr;
};

std::vector<double> conjugate_gradients(const BoxCovariance& covariance,
                                        std::span<const GridSample> samples,
                                        double noise_variance, std::span<const double> rhs,
                                        const ConstrainOptions& options, ConstrainReport& report) {
  const std::size_t m = samples.size();
  LinePreconditioner preconditioner(covariance, samples, noise_variance);
  const double target = options.tolerance * std::sqrt(dot(rhs, rhs));
  std::vector<double> x(m, 0.0), r(rhs.begin(), rhs.end()), z(m), p(m), q(m);
  int iterations = 0;
  // The recurrence's residual drifts from the true one; a restart from the
  // true residual settles it. `r_is_true` says r is rhs - A x as computed,
  // not as recurred, so the final residual needs no further product.
  bool r_is_true = true;
  for (int restart = 0; restart < 4; ++restart) {
    if (restart > 0) {
      apply_system(covariance, samples, noise_variance, x, q);
      for (std::size_t n = 0; n < m; ++n) r[n] = rhs[n] - q[n];
      r_is_true = true;
    }
    if (std::sqrt(dot(r, r)) <= target) break;
    r_is_true = false;
    preconditioner.apply(r, z);
    p = z;
    double rz = dot(r, z);
    while (iterations < options.max_iterations) {
      ++iterations;
      apply_system(covariance, samples, noise_variance, p, q);
      const double alpha = rz / dot(p, q);
      for (std::size_t n = 0; n < m; ++n) {
        x[n] += alpha * p[n];
        r[n] -= alpha * q[n];
      }
      if (std::sqrt(dot(r, r)) <= target) break;
      preconditioner.apply(r, z);
      const double rz_next = dot(r, z);
      const double beta = rz_next / rz;
      rz = rz_next;
      for (std::size_t n = 0; n < m; ++n) p[n] = z[n] + beta * p[n];
    }
    if (iterations >= options.max_iterations) break;
  }
  report.iterations = iterations;
  report.residual = r_is_true ? relative_norm(r, rhs)
                              : relative_residual(covariance, samples, noise_variance, x, rhs);
  if (!(report.residual <= options.tolerance * 10.0))
    fatal_error("the constraint solver did not converge: relative residual " +
                number_text(report.residual) + " after " + std::to_string(iterations) +
                " conjugate-gradient iterations (tolerance " + number_text(options.tolerance) +
                "); raise the constraint noise or thin out the constraints");
  return x;
}

void check_options(const ConstrainOptions& o) {
  check_constraint_noise(o.noise, "noise");
  if (!(o.tolerance > 0.0 && o.tolerance < 1.0))
    throw InvalidArgument("tolerance",
                          "solver tolerance must lie in (0, 1), got " + number_text(o.tolerance));
  if (o.max_iterations < 1)
    throw InvalidArgument("max_iterations", "max_iterations must be at least 1, got " +
                                                std::to_string(o.max_iterations));
}

}  // namespace

void check_constraint_noise(double noise, const std::string& argument) {
  if (std::isnan(noise) || std::isinf(noise))
    throw InvalidArgument(argument, "constraint noise must be finite (negative: the default), got " +
                                        number_text(noise));
}


const char* solver_name(ConstraintSolver solver) {
  switch (solver) {
    case ConstraintSolver::automatic: return "automatic";
    case ConstraintSolver::conjugate_gradient: return "conjugate-gradient";
    case ConstraintSolver::dense: return "dense";
  }
  return "?";
}

ConstraintLimits internal_limits(const BoxGrid& grid) { return {grid.n1, grid.n2, grid.n3}; }

std::vector<GridSample> ConstraintSet::samples() const {
  std::vector<GridSample> s;
  s.reserve(constraints.size());
  for (const Constraint& c : constraints) s.push_back(c.at);
  return s;
}

std::vector<double> ConstraintSet::values() const {
  std::vector<double> v;
  v.reserve(constraints.size());
  for (const Constraint& c : constraints) v.push_back(c.value);
  return v;
}

ConstraintSet make_constraint_set(std::span<const Constraint> raw, const ConstraintLimits& limits,
                                  const std::function<std::string(std::size_t)>& what) {
  const double capacity = 3.0 * limits.n1 * static_cast<double>(limits.n2) * limits.n3;
  if (static_cast<double>(raw.size()) > capacity)
    reject("there are " + std::to_string(raw.size()) + " constraints, more than the " +
           number_text(capacity) + " values of the box (3 x " + std::to_string(limits.n1) + " x " +
           std::to_string(limits.n2) + " x " + std::to_string(limits.n3) + ")");
  std::vector<std::size_t> order(raw.size());
  for (std::size_t n = 0; n < raw.size(); ++n) {
    const Constraint& c = raw[n];
    order[n] = n;
    if (c.at.component < 0 || c.at.component > 2)
      reject(entry_text(what, n) + ": component must be 0 (u), 1 (v) or 2 (w), got " +
             std::to_string(c.at.component));
    if (c.at.i < 0 || c.at.i >= limits.n1 || c.at.j < 0 || c.at.j >= limits.n2 || c.at.k < 0 ||
        c.at.k >= limits.n3)
      reject(entry_text(what, n) + ": " + sample_text(c.at) + " lies outside the box (samples 0.." +
             std::to_string(limits.n1 - 1) + ", 0.." + std::to_string(limits.n2 - 1) + ", 0.." +
             std::to_string(limits.n3 - 1) + ")");
    if (!std::isfinite(c.value))
      reject(entry_text(what, n) + ": the value of " + sample_text(c.at) + " is not finite (" +
             number_text(c.value) + ")");
  }
  auto key = [&](std::size_t n) {
    const GridSample& s = raw[n].at;
    return std::make_tuple(s.component, s.j, s.k, s.i);
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  ConstraintSet set;
  for (std::size_t p = 0; p < order.size(); ++p) {
    const std::size_t n = order[p];
    if (p > 0 && raw[order[p - 1]].at == raw[n].at) {
      const std::size_t first = order[p - 1];
      if (raw[first].value != raw[n].value)
        reject(entry_text(what, first) + " and " + entry_text(what, n) + " give " +
               sample_text(raw[n].at) + " two different values (" + number_text(raw[first].value) +
               " and " + number_text(raw[n].value) + ")");
      continue;
    }
    set.constraints.push_back(raw[n]);
  }
  return set;
}

ConstraintSet place_constraints(std::span<const PlacedValue> values, const BoxGrid& grid,
                                const ConstraintLimits& limits,
                                const std::function<std::string(std::size_t)>& what) {
  std::vector<Constraint> raw(values.size());
  for (std::size_t n = 0; n < values.size(); ++n) {
    const PlacedValue& v = values[n];
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
      reject(entry_text(what, n) + ": the position (" + number_text(v.x) + ", " + number_text(v.y) + ", " +
             number_text(v.z) + ") m is not finite");
    const double i = std::floor(v.x / grid.dx + 0.5);
    const double j = std::floor(v.y / grid.dy + 0.5);
    const double k = std::floor(v.z / grid.dz + 0.5);
    if (j < 0.0 || j >= limits.n2 || k < 0.0 || k >= limits.n3)
      reject(entry_text(what, n) + ": (y, z) = (" + number_text(v.y) + ", " + number_text(v.z) +
             ") m lies outside the box (y from " + number_text(-grid.dy / 2) + " to below " +
             number_text((limits.n2 - 0.5) * grid.dy) + " m, z from " + number_text(-grid.dz / 2) +
             " to below " + number_text((limits.n3 - 0.5) * grid.dz) + " m)");
    const double wrapped = std::fmod(i, static_cast<double>(grid.n1));
    raw[n].at.i = static_cast<std::int32_t>(wrapped < 0.0 ? wrapped + grid.n1 : wrapped);
    raw[n].at.j = static_cast<std::int32_t>(j);
    raw[n].at.k = static_cast<std::int32_t>(k);
    raw[n].at.component = v.component;
    raw[n].value = v.value;
  }
  return make_constraint_set(raw, limits, what);
}

double constraint_noise(const BoxCovariance& covariance, const ConstrainOptions& options) {
  return options.noise >= 0.0 ? options.noise
                              : kDefaultNoiseFraction * std::sqrt(covariance.variance(0));
}

std::vector<double> solve_constraint_weights(const BoxCovariance& covariance,
                                             std::span<const GridSample> samples,
                                             std::span<const double> rhs,
                                             const ConstrainOptions& options,
                                             ConstrainReport& report) {
  check_options(options);
  report.count = samples.size();
  report.noise = constraint_noise(covariance, options);
  const double noise_variance = report.noise * report.noise;
  if (samples.empty()) {
    report.solver = options.solver == ConstraintSolver::dense ? ConstraintSolver::dense
                                                              : ConstraintSolver::conjugate_gradient;
    return {};
  }
  const ConstraintSolver solver = chosen_solver(options.solver, samples.size());
  report.solver = solver;
  if (solver == ConstraintSolver::conjugate_gradient)
    return conjugate_gradients(covariance, samples, noise_variance, rhs, options, report);
  std::vector<double> w = dense_solve(covariance, samples, noise_variance, rhs);
  report.iterations = 0;
  report.residual = relative_residual(covariance, samples, noise_variance, w, rhs);
  return w;
}

ConstrainReport constrain(const BoxCovariance& covariance, std::span<float> box,
                          const ConstraintSet& constraints, const ConstrainOptions& options,
                          const BoxLayout* layout) {
  const BoxGrid& g = covariance.grid();
  const BoxLayout shape = layout ? *layout : BoxLayout{g.n2, g.n3};
  if (shape.n2 < 1 || shape.n2 > g.n2 || shape.n3 < 1 || shape.n3 > g.n3)
    throw InvalidArgument("box", "the box's lateral sizes " + std::to_string(shape.n2) + " x " +
                                     std::to_string(shape.n3) + " do not fit the grid's " +
                                     std::to_string(g.n2) + " x " + std::to_string(g.n3));
  const std::size_t block = static_cast<std::size_t>(g.n1) * shape.n2 * shape.n3;
  if (box.size() < 3 * block)
    throw InvalidArgument("box", "the box must hold " + std::to_string(3 * block) +
                                     " floats, got " + std::to_string(box.size()));
  auto value_at = [&](const GridSample& s) -> float& {
    return box[static_cast<std::size_t>(s.component) * block +
               (static_cast<std::size_t>(s.i) * shape.n2 + s.j) * shape.n3 + s.k];
  };
  const std::vector<GridSample> samples = constraints.samples();
  std::vector<double> rhs = constraints.values();
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const GridSample& s = samples[n];
    if (s.i < 0 || s.i >= g.n1 || s.j < 0 || s.j >= shape.n2 || s.k < 0 || s.k >= shape.n3)
      reject(sample_text(s) + " lies outside the box (samples 0.." + std::to_string(g.n1 - 1) +
             ", 0.." + std::to_string(shape.n2 - 1) + ", 0.." + std::to_string(shape.n3 - 1) + ")");
    rhs[n] -= value_at(s);
  }
  ConstrainReport report;
  const std::vector<double> w = solve_constraint_weights(covariance, samples, rhs, options, report);
  if (!samples.empty()) covariance.add_field(samples, w, box, &shape);
  for (const Constraint& c : constraints.constraints)
    report.max_mismatch = std::max(report.max_mismatch, std::abs(value_at(c.at) - c.value));
  return report;
}

ConstraintSolver chosen_solver(ConstraintSolver solver, std::size_t count) {
  if (solver != ConstraintSolver::automatic) return solver;
  return count <= kDenseLimit ? ConstraintSolver::dense : ConstraintSolver::conjugate_gradient;
}

MemoryEstimate ConstraintMemory::parts() const {
  MemoryEstimate parts;
  parts.add("covariance", covariance);
  parts.add("constraint solver", solver);
  return parts;
}

ConstraintMemory constraint_memory(const SimulationParameters& parameters,
                                   const ConstraintSet& constraints, ConstraintSolver solver) {
  ConstraintMemory estimate;
  const BoxGrid grid = box_grid(parameters);
  std::array<bool, 3> present{};
  std::map<LineKey, std::size_t> lines;
  for (const Constraint& c : constraints.constraints) {
    present[static_cast<std::size_t>(c.at.component)] = true;
    ++lines[line_key(c.at)];
  }
  const auto spectra = std::count(present.begin(), present.end(), true);
  estimate.covariance = covariance_bytes(grid, static_cast<int>(spectra));
  const std::uint64_t m = constraints.size();
  // Per sample the set itself, and constrain()'s samples, right-hand side and
  // weights.
  std::uint64_t solver_bytes = m * (sizeof(Constraint) + sizeof(GridSample) + 2 * sizeof(double));
  if (m != 0 && chosen_solver(solver, m) == ConstraintSolver::dense) {
    solver_bytes += (m * m + m) * sizeof(double);  // the factorised matrix and the solution
  } else if (m != 0) {
    std::vector<std::size_t> sizes;
    for (const auto& [key, size] : lines) sizes.push_back(size);
    // Five vectors of the iteration and the final residual's.
    solver_bytes += LinePreconditioner::bytes(sizes, grid.n1) + 6 * m * sizeof(double);
  }
  estimate.solver = solver_bytes;
  return estimate;
}

ConstrainReport constrain(const CheckedParameters& parameters, std::span<float> box,
                          const ConstraintSet& constraints, const ConstrainOptions& options,
                          const BoxLayout* layout) {
  check_options(options);
  const BoxCovariance covariance(parameters, options.maths, options.threads);
  return constrain(covariance, box, constraints, options, layout);
}

ConstrainReport constrain(CovarianceCache& cache, const CheckedParameters& parameters,
                          std::span<float> box, const ConstraintSet& constraints,
                          const ConstrainOptions& options, const BoxLayout* layout) {
  check_options(options);
  return constrain(cache.covariance(parameters, options.maths, options.threads), box,
                   constraints, options, layout);
}

}  // namespace sarvelo
