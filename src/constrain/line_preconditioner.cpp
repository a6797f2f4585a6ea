// The line preconditioner: its kernels along x, their factors and the solve.
#include "constrain/line_preconditioner.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace sarvelo {

// Applies an approximate inverse of the samples' covariance plus noise, cheap enough to run at
// every solver iteration. The constructor groups samples by line and factorises once; apply() then
// only transforms, substitutes and transforms back. Lines of at least kMinLineSamples go through
// FFTs along x and a small Hermitian system per wavenumber, while samples on shorter lines are
// scaled by a reciprocal diagonal. The two FFTW plans are bound to the one line buffer that the
// constructor and apply() both overwrite, so an object serves one call at a time.
std::uint64_t LinePreconditioner::bytes(const std::vector<std::size_t>& line_sizes,
                                        std::int32_t n1) {
  std::uint64_t long_lines = 0, samples = 0, short_samples = 0;
  for (const std::size_t size : line_sizes) {
    samples += size;
    // Sizes 3, 8 and 20 give two long lines, 31 samples and 3 short samples.
    if (size >= kMinLineSamples)
      ++long_lines;
    else
      short_samples += size;
  }
  // Coupling needs a kernel for every ordered pair of long lines: 32 lines take 1024 kernels, but
  // 33 lines are left uncoupled and take 33.
  const std::uint64_t kernels =
      long_lines <= kMaxCoupledLines ? long_lines * long_lines : long_lines;
  // The kernels along x and their factors, the line buffer; per sample its
  // position and line membership, the diagonal of the short lines; a node
  // of the line map per line while it is built.
  return (2 * kernels + long_lines) * static_cast<std::uint64_t>(n1) * sizeof(fftw_complex) +
         samples * (sizeof(std::int32_t) + sizeof(std::size_t)) +
         short_samples * sizeof(std::pair<std::size_t, double>) + line_sizes.size() * 96;
}

LinePreconditioner::LinePreconditioner(const BoxCovariance& covariance,
                                       std::span<const GridSample> samples, double noise_variance)
    : n1_(covariance.grid().n1) {
  // Indexed by sample number, as members_ is, so sample_i(m) finds the x position of any member.
  for (const GridSample& s : samples) positions_.push_back(s.i);
  std::map<LineKey, std::vector<std::size_t>> lines;
  for (std::size_t m = 0; m < samples.size(); ++m) lines[line_key(samples[m])].push_back(m);
  for (auto& [key, members] : lines) {
    if (members.size() >= kMinLineSamples) {
      line_of_.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key)});
      members_.push_back(std::move(members));
    } else {
      // A short line keeps just its diagonal entry, inverted here so that apply() multiplies:
      // variance 3 with noise variance 1 stores 0.25.
      for (const std::size_t m : members)
        diagonal_.push_back(
            {m, 1.0 / (covariance.variance(samples[m].component) + noise_variance)});
    }
  }
  const std::size_t g = line_of_.size();
  // With no long line the buffer and plans stay null; apply() stops after the diagonal part and
  // the destructor tests each pointer.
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
    // One plan transforms all g lines, stored back to back with n1 values each, in place.
    forward_ = fftw_plan_many_dft(1, &n, static_cast<int>(g), lines_, nullptr, 1, n1_, lines_,
                                  nullptr, 1, n1_, FFTW_FORWARD, FFTW_ESTIMATE);
    backward_ = fftw_plan_many_dft(1, &n, static_cast<int>(g), lines_, nullptr, 1, n1_, lines_,
                                   nullptr, 1, n1_, FFTW_BACKWARD, FFTW_ESTIMATE);
  });
  if (forward_ == nullptr || backward_ == nullptr) throw std::bad_alloc();
  // Pairs with d >= c are enough, because R_cd(r) = R_dc(r) lets one field fill both orders.
  for (int c = 0; c < 3; ++c)
    for (int d = c; d < 3; ++d) {
      bool needed = false;
      for (std::size_t a = 0; a < g; ++a)
        for (std::size_t b = 0; b < g; ++b)
          needed |= pair_used(a, b) && line_of_[a].component == c && line_of_[b].component == d;
      if (!needed) continue;
      // The view lives in the covariance's own buffer and the next call overwrites it, so each
      // pair's kernels are copied out before the loop moves on.
      const std::span<const double> r = covariance.covariance_view(c, d);
      for (std::size_t a = 0; a < g; ++a)
        for (std::size_t b = 0; b < g; ++b) {
          const Line& la = line_of_[a];
          const Line& lb = line_of_[b];
          const bool match =
              (la.component == c && lb.component == d) || (la.component == d && lb.component == c);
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
      // Noise is uncorrelated between samples, so its transform is the same constant at every
      // wavenumber and touches the diagonal alone.
      for (std::size_t a = 0; a < block; ++a) k[a * block + a] += noise_variance;
      std::vector<double> diagonal(block);
      // Saved first because cholesky() works in place and leaves k partly overwritten when it
      // fails.
      for (std::size_t a = 0; a < block; ++a) diagonal[a] = std::abs(k[a * block + a].real());
      if (!cholesky(k, block)) {  // rounding at a vanishing wavenumber: keep the diagonal
        std::fill(k.begin(), k.end(), 0.0);
        // The square root is stored since apply() divides by the factor twice: a diagonal of 4
        // stores 2. The floor keeps that divisor above zero.
        for (std::size_t a = 0; a < block; ++a)
          k[a * block + a] = std::sqrt(std::max(diagonal[a], 1e-300));
      }
      for (std::size_t a = 0; a < block * block; ++a)
        factors_[(q * (coupled_ ? g * g : g)) + first * block + a] = k[a];
    }
}

LinePreconditioner::~LinePreconditioner() {
  // In FFTW only executing a plan is thread-safe, so destroying one also needs the planner to
  // itself.
  with_fftw_planner(1, [this] {
    if (forward_) fftw_destroy_plan(forward_);
    if (backward_) fftw_destroy_plan(backward_);
  });
  if (lines_) fftw_free(lines_);
}

void LinePreconditioner::apply(std::span<const double> r, std::span<double> z) {
  // Each sample is either here or a member of one long line, so the two parts together fill all of
  // z.
  for (const auto& [m, inverse] : diagonal_) z[m] = inverse * r[m];
  const std::size_t g = line_of_.size();
  if (g == 0) return;
  const std::size_t n1 = static_cast<std::size_t>(n1_);
  auto* v = reinterpret_cast<std::complex<double>*>(lines_);
  // Grid positions without a sample must enter the transform as zero, and the buffer still holds
  // the previous result.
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
      // Forward substitution with L, overwriting x from the first line down.
      for (std::size_t a = 0; a < block; ++a) {
        for (std::size_t b = 0; b < a; ++b) x[a] -= l[a * block + b] * x[b];
        x[a] /= l[a * block + a];
      }
      // Back substitution with the conjugate transpose of L, read from the same lower triangle.
      // Testing before decrementing lets the unsigned index reach 0 and stop.
      for (std::size_t a = block; a-- > 0;) {
        for (std::size_t b = a + 1; b < block; ++b) x[a] -= std::conj(l[b * block + a]) * x[b];
        x[a] /= std::conj(l[a * block + a]);
      }
      for (std::size_t a = 0; a < block; ++a) v[(first + a) * n1 + q] = x[a];
    }
  fftw_execute(backward_);
  // FFTW leaves its transforms unscaled, so forward then backward multiplies by n1.
  const double scale = 1.0 / static_cast<double>(n1);
  // Kernels and input are real, so the imaginary part dropped here is rounding. Values at
  // positions without a sample are discarded.
  for (std::size_t a = 0; a < g; ++a)
    for (const std::size_t m : members_[a]) z[m] = scale * v[a * n1 + sample_i(m)].real();
}

// Replaces k by its lower factor L with k = L L^H, column by column, reading only the lower
// triangle. For rows (4, 2) and (2, 5) it gives 2, then 1, then sqrt(5 - 1) = 2. Returns false at
// the first pivot that is not positive.
bool LinePreconditioner::cholesky(std::vector<std::complex<double>>& k, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    double d = k[j * n + j].real();
    for (std::size_t p = 0; p < j; ++p) d -= std::norm(k[j * n + p]);
    // Written as a negation so that a NaN pivot fails too.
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

}  // namespace sarvelo
