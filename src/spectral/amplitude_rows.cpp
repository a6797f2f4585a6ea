// Amplitude matrices a row at a time, with the per-line and mirror-shared
// work of the model done once. Every expression below repeats, operation for
// operation, the one in point_amplitude.cpp, alias_sum.cpp,
// spectral_primitives.cpp, jacobi.cpp or cell_average.cpp that it replaces.
#include "spectral/amplitude_rows.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "common/box_geometry.hpp"
#include "common/constants.hpp"
#include "numerics/cubature_inline.hpp"
#include "common/error.hpp"
#include "spectral/alias_lanes.hpp"
#include "spectral/alias_sum.hpp"
#include "spectral/cell_average.hpp"
#include "spectral/point_amplitude.hpp"
#include "spectral/sqrt_lanes.hpp"

namespace sarvelo {
namespace {

// spectral_density with 1 / L^2 formed once.
struct Density {
  double inverse_l2;
  double level;
  float operator()(float k_squared) const {
    const double p = std::pow(inverse_l2 + static_cast<double>(k_squared), kDensityExponent);
    return static_cast<float>((p * level) * static_cast<double>(spectral_prefactor));
  }
};

Density density_for(float level, float length_scale) {
  const float l2 = length_scale * length_scale;
  return {1.0 / static_cast<double>(l2), static_cast<double>(level)};
}

// --- Point amplitude (sheared_amplitude) split at the sign of k2 --------------

// Values of one (i1, i2) line.
struct Line {
  float k1, k2;
  float kxy;       // k1 k1 + k2 k2: the first sum of every squared magnitude
  float sqrt_kxy;  // sqrtf(kxy)
  double pow_kxy;  // pow(kxy, -1.5)
};

Line line_of(float k1, float k2) {
  Line line{k1, k2, k1 * k1 + k2 * k2, 0.0f, 0.0};
  line.sqrt_kxy = sqrtf(line.kxy);
  line.pow_kxy = std::pow(static_cast<double>(line.kxy), -1.5);
  return line;
}

// What sheared_amplitude computes from k2 * k2 only: equal at k2 and -k2.
struct Shared {
  float k_squared, beta, k30, k0_squared, s0, c1, theta;
};

Shared shared_part(const AmplitudeGrid& grid, const Density& density, const Line& line,
                   float k3) {
  Shared s{};
  s.k_squared = line.kxy + k3 * k3;
  if (grid.shear_gamma == 0.0f) {
    s.s0 = sqrtf(density(s.k_squared));  // isotropic_amplitude's scale
    return s;
  }
  if (s.k_squared == 0.0f) return s;
  const float k1 = line.k1;
  const float kl = sqrtf(s.k_squared) * grid.length_scale;
  s.beta = eddy_lifetime(kl) * grid.shear_gamma;
  s.k30 = k1 * s.beta + k3;
  s.k0_squared = line.kxy + s.k30 * s.k30;
  s.s0 = sqrtf(density(s.k0_squared));
  if (k1 != 0.0f) {
    const float num = static_cast<float>(
        (static_cast<double>(s.k0_squared) - 2.0 * static_cast<double>(s.k30 * s.k30)) +
        static_cast<double>((k1 * s.beta) * s.k30));
    s.c1 = (num / (line.kxy * s.k_squared)) * ((k1 * k1) * s.beta);
    s.theta = atan2f(line.sqrt_kxy * (k1 * s.beta), s.k0_squared - (k1 * s.k30) * s.beta);
  }
  return s;
}

// The rest of sheared_amplitude at the signed k2 of `line`.
Mat3 point_amplitude_from(const AmplitudeGrid& grid, const Line& line, float k3,
                          const Shared& s) {
  const float k1 = line.k1, k2 = line.k2;
  if (grid.shear_gamma == 0.0f) return mat3_scale(cross_pattern(k1, k2, k3), s.s0);
  if (s.k_squared == 0.0f) return Mat3{};
  const Mat3 a0 = mat3_scale(cross_pattern(k1, k2, s.k30), s.s0);
  float zeta1, zeta2;
  if (k1 == 0.0f) {
    zeta1 = -s.beta;
    zeta2 = 0.0f;
  } else {
    const float c2 = static_cast<float>(
        static_cast<double>(s.theta) * (line.pow_kxy * static_cast<double>(s.k0_squared * k2)));
    zeta1 = s.c1 - (k2 * c2) / k1;
    zeta2 = (k2 * s.c1) / k1 + c2;
  }
  Mat3 d;
  d(0, 0) = 1.0f;  d(0, 1) = 0.0f;  d(0, 2) = zeta1;
  d(1, 0) = 0.0f;  d(1, 1) = 1.0f;  d(1, 2) = zeta2;
  d(2, 0) = 0.0f;  d(2, 1) = 0.0f;  d(2, 2) = s.k0_squared / s.k_squared;
  return mat3_mul(d, a0);
}

// --- The same for a whole line, in vector-friendly loops ----------------------
// The library calls sit in loops of their own; everything else is element-wise
// arithmetic over the line's points, which the compiler may run in vector
// lanes (the same IEEE operations, each rounded as in the scalar code).

static_assert(eddy_lifetime_model == 2, "the line loops inline the rational eddy lifetime");

// shared_part for every point of a line: the values at k2 and -k2 alike.
void shared_line(const AmplitudeGrid& grid, const Density& density, const Line& line,
                 std::size_t count, LineWork& w) {
  const float* k3 = grid.k3.data();
  const float kxy = line.kxy, k1 = line.k1;
  const double inverse_l2 = density.inverse_l2, level = density.level;
  const double prefactor = static_cast<double>(spectral_prefactor);
  float* ksq = w.k_squared.data();
  double* base = w.base.data();
  double* power = w.power.data();
  float* s0 = w.s0.data();
  if (grid.shear_gamma == 0.0f) {
    for (std::size_t i = 0; i < count; ++i) {
      ksq[i] = kxy + k3[i] * k3[i];
      base[i] = inverse_l2 + static_cast<double>(ksq[i]);
    }
    for (std::size_t i = 0; i < count; ++i) power[i] = std::pow(base[i], kDensityExponent);
    for (std::size_t i = 0; i < count; ++i)
      s0[i] = sqrtf(static_cast<float>((power[i] * level) * prefactor));
    return;
  }
  const float length_scale = grid.length_scale, gamma = grid.shear_gamma;
  float* f = w.f.data();
  float* arg = w.arg.data();
  float* beta = w.beta.data();
  float* k30 = w.k30.data();
  float* k0sq = w.k0_squared.data();
  for (std::size_t i = 0; i < count; ++i) {
    ksq[i] = kxy + k3[i] * k3[i];
    const float kl = sqrtf(ksq[i]) * length_scale;
    f[i] = kLifetimeFloor > kl ? kLifetimeFloor : kl;
    arg[i] = f[i] * f[i] + 1.0f;
  }
  for (std::size_t i = 0; i < count; ++i) arg[i] = powf(arg[i], kLifetimeRootExponent);
  for (std::size_t i = 0; i < count; ++i) {
    const float h = f[i] * f[i];
    const float q = arg[i] / f[i];
    const double fd = static_cast<double>(f[i]);
    const double hd = static_cast<double>(h);
    const double num = (kLifetimeNum0 - kLifetimeNum1 * fd) + kLifetimeNum2 * hd;
    const double den = (1.0 - kLifetimeDen1 * fd) + kLifetimeDen2 * hd;
    const float lifetime = static_cast<float>((static_cast<double>(q) * num) / den);
    beta[i] = lifetime * gamma;
    k30[i] = k1 * beta[i] + k3[i];
    k0sq[i] = kxy + k30[i] * k30[i];
    base[i] = inverse_l2 + static_cast<double>(k0sq[i]);
  }
  for (std::size_t i = 0; i < count; ++i) power[i] = std::pow(base[i], kDensityExponent);
  for (std::size_t i = 0; i < count; ++i)
    s0[i] = sqrtf(static_cast<float>((power[i] * level) * prefactor));
  if (k1 == 0.0f) return;
  float* c1 = w.c1.data();
  float* y = w.y.data();
  float* x = w.x.data();
  for (std::size_t i = 0; i < count; ++i) {
    const float num = static_cast<float>(
        (static_cast<double>(k0sq[i]) - 2.0 * static_cast<double>(k30[i] * k30[i])) +
        static_cast<double>((k1 * beta[i]) * k30[i]));
    c1[i] = (num / (kxy * ksq[i])) * ((k1 * k1) * beta[i]);
    y[i] = line.sqrt_kxy * (k1 * beta[i]);
    x[i] = k0sq[i] - (k1 * k30[i]) * beta[i];
  }
  for (std::size_t i = 0; i < count; ++i) x[i] = atan2f(y[i], x[i]);  // theta
}

// point_amplitude_from for every point of a line, into out[0 .. count).
void amplitude_line(const AmplitudeGrid& grid, const Line& line, std::size_t count,
                    LineWork& w, Mat3* out) {
  const float* k3 = grid.k3.data();
  const float k1 = line.k1, k2 = line.k2;
  const float* ksq = w.k_squared.data();
  const float* s0 = w.s0.data();
  float* m[9];
  for (int e = 0; e < 9; ++e) m[e] = w.elements.data() + e * count;
  if (grid.shear_gamma == 0.0f) {
    for (std::size_t i = 0; i < count; ++i) {
      const float s = s0[i];
      m[0][i] = 0.0f * s;   m[1][i] = k3[i] * s;  m[2][i] = -k2 * s;
      m[3][i] = -k3[i] * s; m[4][i] = 0.0f * s;   m[5][i] = k1 * s;
      m[6][i] = k2 * s;     m[7][i] = -k1 * s;    m[8][i] = 0.0f * s;
    }
  } else {
    const float* beta = w.beta.data();
    const float* k30 = w.k30.data();
    const float* k0sq = w.k0_squared.data();
    const float* c1 = w.c1.data();
    const float* theta = w.x.data();
    const bool on_axis = k1 == 0.0f;
    const double pow_kxy = line.pow_kxy;
    for (std::size_t i = 0; i < count; ++i) {
      float zeta1, zeta2;
      if (on_axis) {
        zeta1 = -beta[i];
        zeta2 = 0.0f;
      } else {
        const float c2 = static_cast<float>(static_cast<double>(theta[i]) *
                                            (pow_kxy * static_cast<double>(k0sq[i] * k2)));
        zeta1 = c1[i] - (k2 * c2) / k1;
        zeta2 = (k2 * c1[i]) / k1 + c2;
      }
      const float ratio = k0sq[i] / ksq[i];
      const float s = s0[i];
      // A0 = s0 M(k1, k2, k30), then D A0 through mat3_mul, zeros included.
      const float a00 = 0.0f * s, a01 = k30[i] * s, a02 = -k2 * s;
      const float a10 = -k30[i] * s, a11 = 0.0f * s, a12 = k1 * s;
      const float a20 = k2 * s, a21 = -k1 * s, a22 = 0.0f * s;
      const bool zero = ksq[i] == 0.0f;
      m[0][i] = zero ? 0.0f : (1.0f * a00 + 0.0f * a10) + zeta1 * a20;
      m[1][i] = zero ? 0.0f : (1.0f * a01 + 0.0f * a11) + zeta1 * a21;
      m[2][i] = zero ? 0.0f : (1.0f * a02 + 0.0f * a12) + zeta1 * a22;
      m[3][i] = zero ? 0.0f : (0.0f * a00 + 1.0f * a10) + zeta2 * a20;
      m[4][i] = zero ? 0.0f : (0.0f * a01 + 1.0f * a11) + zeta2 * a21;
      m[5][i] = zero ? 0.0f : (0.0f * a02 + 1.0f * a12) + zeta2 * a22;
      m[6][i] = zero ? 0.0f : (0.0f * a00 + 0.0f * a10) + ratio * a20;
      m[7][i] = zero ? 0.0f : (0.0f * a01 + 0.0f * a11) + ratio * a21;
      m[8][i] = zero ? 0.0f : (0.0f * a02 + 0.0f * a12) + ratio * a22;
    }
  }
  for (std::size_t i = 0; i < count; ++i)
    for (int e = 0; e < 9; ++e) out[i].m[e] = m[e][i];
}

// --- Alias sums over a line pair ------------------------------------------------

constexpr int kAliases = 5;  // j, m in -2 .. 2 at index j + 2, m + 2
constexpr std::size_t kTerms = kAliases * kAliases;  // slots, (0, 0) unused

// Square roots of the alias terms' densities for line (k1, k2), all i3:
// scales[(j * 5 + m) * stride + i] for index j, m and slot i. The line k2' =
// -k2 reads index 4 - j: its j-th term has the squared magnitude of this
// line's (-j)-th.
void alias_scales(const AmplitudeGrid& grid, const Density& density, const Line& line,
                  std::size_t count, float* scales, LineWork& w) {
  double* base = w.base.data();
  double* power = w.power.data();
  const double prefactor = static_cast<double>(spectral_prefactor);
  for (int j = 0; j < kAliases; ++j) {
    const float w2 = line.k2 + grid.alias_y[j];
    const float lateral = line.k1 * line.k1 + w2 * w2;
    for (int m = 0; m < kAliases; ++m) {
      if (j == 2 && m == 2) continue;
      const float* w3 = grid.alias_w3.data() + m * grid.alias_stride;
      float* out = scales + (j * kAliases + m) * grid.alias_stride;
      // spectral_density of the term's squared magnitude, its pow apart.
      for (std::size_t i = 0; i < count; ++i)
        base[i] = density.inverse_l2 + static_cast<double>(lateral + w3[i] * w3[i]);
      for (std::size_t i = 0; i < count; ++i) power[i] = std::pow(base[i], kDensityExponent);
      for (std::size_t i = 0; i < count; ++i)
        out[i] = sqrtf(static_cast<float>((power[i] * density.level) * prefactor));
    }
  }
}

// The 24 isotropic alias terms of alias_summed_tensor summed in its order,
// for all i3 of one line; six sums (the result is exactly symmetric), slot i
// of sum e at sums[e * stride + i]. `mirrored` reads the scales of the mirror
// line.
void alias_sums(const AmplitudeGrid& grid, const Line& line, std::size_t count,
                const float* scales, bool mirrored, float* sums) {
  float w2[kAliases];
  for (int j = 0; j < kAliases; ++j) w2[j] = line.k2 + grid.alias_y[j];
  const AliasLine alias_line{line.k1, w2,    grid.alias_w3.data(), scales,
                             mirrored, count, grid.alias_stride};
  AliasSumsKernel kernel = isa_baseline::alias_sums;
#ifdef SARVELO_HAVE_AVX2_KERNELS
  static const bool have_avx2 = __builtin_cpu_supports("avx2");
  if (have_avx2 && !grid.baseline_only) kernel = isa_avx2::alias_sums;
#endif
  kernel(alias_line, sums);
}

// --- Row driver ---------------------------------------------------------------

bool near_origin(const AmplitudeGrid& grid, float k1, float k2, float k3) {
  return is_near_origin(grid.limits, Wavenumber{k1, k2, k3}, grid.length_scale);
}

// The general path for parameters the fast one does not cover (a tabulated
// level or the stretch variant): the plain routines, point by point.
Mat3 plain_amplitude(const AmplitudeGrid& grid, Wavenumber k) {
  if (grid.alias_correction)
    return symmetric_sqrt_fast(alias_summed_tensor(grid.alpha_eps, grid.length_scale,
                                                   grid.shear_gamma, k, grid.use_stretch,
                                                   grid.n1, grid.n2, grid.n3, grid.lengths));
  return point_amplitude(grid.alpha_eps, grid.length_scale, grid.shear_gamma, k,
                         grid.use_stretch);
}

}  // namespace

// --- Cell averages near the origin, with a memo ------------------------------

// The six cubatures of one cell sample many points in common, and so do the
// cells of one row where their rectangles overlap (neighbouring cells share
// half their width, and their lattices coincide exactly there). The
// integrand rounds its point to floats before anything else, and the tensor
// at a float point depends only on the row's k1, so the tensor can be kept
// per row and reused; the weight, which depends on the cell's centre, is
// kept per cell and per coordinate. The integrand then returns exactly what
// cell_integrand computes.
class CellMemo {
 public:
  // A new row: nothing kept from an earlier one (or an earlier box) is used.
  void begin_row(const AmplitudeGrid& grid) {
    grid_ = &grid;
    ++row_generation_;
    if (used_ > 0) std::fill(keys_.begin(), keys_.end(), kEmpty);  // most rows have no cell
    used_ = 0;
  }

  void begin_cell(Wavenumber centre) {
    centre_ = centre;
    ++cell_generation_;
    if (keys_.empty()) resize(1024);
  }

  // The tensor component integrated next, row <= column.
  void set_component(std::int32_t row, std::int32_t column) {
    component_ = row * 3 + column - row * (row + 1) / 2;
  }

  // cell_integrand at (x, y) for the current component.
  double integrand(double x, double y) {
    const float k2 = static_cast<float>(x);
    const float k3 = static_cast<float>(y);
    const Value& v = value(k2, k3);
    const float s3 = cell_sinc(k3, false);
    const float s2 = cell_sinc(k2, true);
    const double w = static_cast<double>(s3 * s2);
    return static_cast<double>(v.upper[component_]) * (w * w);
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // two NaN patterns: no point

  // The tensor's upper triangle (0,0) (0,1) (0,2) (1,1) (1,2) (2,2) at a point
  // of the row.
  struct Value {
    std::array<float, 6> upper;
  };

  template <class T>
  struct Entry {
    std::uint32_t key = 0;
    std::uint32_t generation = 0;
    T value{};
  };

  static std::size_t home(std::uint64_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 40) & mask;
  }

  Value& value(float k2, float k3) {
    const std::uint64_t key = (std::uint64_t{std::bit_cast<std::uint32_t>(k2)} << 32) |
                              std::bit_cast<std::uint32_t>(k3);
    std::size_t mask = keys_.size() - 1;
    std::size_t slot = home(key, mask);
    while (keys_[slot] != kEmpty && keys_[slot] != key) slot = (slot + 1) & mask;
    if (keys_[slot] == kEmpty) {
      if (4 * (used_ + 1) > 3 * keys_.size()) {  // at most three quarters full
        resize(2 * keys_.size());
        mask = keys_.size() - 1;
        slot = home(key, mask);
        while (keys_[slot] != kEmpty) slot = (slot + 1) & mask;
      }
      // The model may throw; nothing is entered for a point it failed on.
      const Mat3 t = evaluate(k2, k3);
      keys_[slot] = key;
      values_[slot] = {{t(0, 0), t(0, 1), t(0, 2), t(1, 1), t(1, 2), t(2, 2)}};
      ++used_;
    }
    return values_[slot];
  }

  void resize(std::size_t size) {
    std::vector<std::uint64_t> keys(size, kEmpty);
    std::vector<Value> values(size);
    std::swap(keys, keys_);
    std::swap(values, values_);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != kEmpty) {
        std::size_t slot = home(keys[i], mask);
        while (keys_[slot] != kEmpty) slot = (slot + 1) & mask;
        keys_[slot] = keys[i];
        values_[slot] = values[i];
      }
  }

  Mat3 evaluate(float k2, float k3) {
    const AmplitudeGrid& g = *grid_;
    const Wavenumber k{centre_.k1, k2, k3};
    if (g.use_stretch || g.alpha_eps == 0.0f)
      return sheared_tensor(g.alpha_eps, g.length_scale, g.shear_gamma, k, g.use_stretch);
    const Line& line = row_line(k2);
    const Density density = density_for(g.alpha_eps, g.length_scale);
    return mat3_outer_square(point_amplitude_from(g, line, k3, shared_part(g, density, line, k3)));
  }

  // Small direct caches of values of one coordinate: a slot per value, the
  // last one wins.
  const Line& row_line(float k2) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(k2);
    Entry<Line>& e = lines_[home(bits, lines_.size() - 1)];
    if (e.generation != row_generation_ || e.key != bits)
      e = {bits, row_generation_, line_of(centre_.k1, k2)};
    return e.value;
  }

  // sinc(((centre - k) L) / 2) along y (k2) or z (k3), as cell_integrand forms it.
  float cell_sinc(float k, bool along_y) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(k);
    auto& table = along_y ? sinc_y_ : sinc_z_;
    Entry<float>& e = table[home(bits, table.size() - 1)];
    if (e.generation != cell_generation_ || e.key != bits) {
      const float value = along_y ? sinc(((centre_.k2 - k) * grid_->lengths.L2) / 2.0f)
                                  : sinc(((centre_.k3 - k) * grid_->lengths.L3) / 2.0f);
      e = {bits, cell_generation_, value};
    }
    return e.value;
  }

  const AmplitudeGrid* grid_ = nullptr;
  Wavenumber centre_{};
  std::int32_t component_ = 0;
  std::vector<std::uint64_t> keys_;
  std::vector<Value> values_;
  std::array<Entry<Line>, 1024> lines_{};
  std::array<Entry<float>, 1024> sinc_y_{}, sinc_z_{};
  std::uint32_t row_generation_ = 0, cell_generation_ = 0;
  std::size_t used_ = 0;
};

namespace {

// cell_tensor, component by component in its order, through the memo of the
// row (begun by the caller); the cubature is cubature_2d's algorithm inlined
// around the memo's integrand.
Mat3 cell_tensor_fast(CellMemo& memo, Wavenumber centre, const BoxLengths& lengths) {
  memo.begin_cell(centre);
  auto integrand = [&memo](double x, double y) { return memo.integrand(x, y); };
  Mat3 c{};
  for (std::int32_t row = 0; row < 3; ++row)
    for (std::int32_t column = row; column < 3; ++column) {
      memo.set_component(row, column);
      const float d2 = kTwoPi / lengths.L2;
      const float d3 = kTwoPi / lengths.L3;
      std::int32_t evaluations = 0;
      std::int32_t status = 0;
      const double integral = cubature_2d_inline(
          integrand, static_cast<double>(centre.k2 - d2), static_cast<double>(centre.k2 + d2),
          static_cast<double>(centre.k3 - d3), static_cast<double>(centre.k3 + d3),
          static_cast<double>(kCellTolerance), kCellMaxEvaluations, evaluations, status);
      const float i = static_cast<float>(integral);
      const double n = static_cast<double>((kCellNormalisation * lengths.L2) * lengths.L3);
      const double d = static_cast<double>(kTwoPi * kTwoPi);
      c(row, column) = static_cast<float>((n / d) * static_cast<double>(i));
    }
  c(1, 0) = c(0, 1);
  c(2, 0) = c(0, 2);
  c(2, 1) = c(1, 2);
  return c;
}

Mat3 cell_amplitude(const AmplitudeGrid& grid, CellMemo& memo, Wavenumber k) {
  return symmetric_sqrt_fast(cell_tensor_fast(memo, k, grid.lengths));
}

}  // namespace

AmplitudeGrid make_amplitude_grid(std::int32_t n1, std::int32_t n2, std::int32_t n3,
                                  BoxLengths lengths, float alpha_eps, float length_scale,
                                  float shear_gamma, const std::array<float, 3>& limits,
                                  bool use_stretch, bool alias_correction) {
  AmplitudeGrid g;
  g.alpha_eps = alpha_eps;
  g.length_scale = length_scale;
  g.shear_gamma = shear_gamma;
  g.use_stretch = use_stretch;
  g.alias_correction = alias_correction;
  g.n1 = n1;
  g.n2 = n2;
  g.n3 = n3;
  g.lengths = lengths;
  g.limits = limits;
  for (std::int32_t i = 1; i <= n1; ++i) g.k1.push_back(lateral_wavenumber(i, n1, lengths.L1));
  for (std::int32_t i = 1; i <= n2; ++i) g.k2.push_back(lateral_wavenumber(i, n2, lengths.L2));
  for (std::int32_t i = 1; i <= n3 / 2 + 1; ++i) g.k3.push_back(vertical_wavenumber(i, lengths.L3));
  for (std::int32_t j = -2; j <= 2; ++j) {
    g.alias_y[j + 2] = (static_cast<float>(j * n2) / lengths.L2) * kTwoPi;
    g.alias_z[j + 2] = (static_cast<float>(j * n3) / lengths.L3) * kTwoPi;
  }
  const std::size_t count = g.k3.size();
  g.alias_stride = (count + kAliasBlock - 1) / kAliasBlock * kAliasBlock;
  g.alias_w3.assign(g.alias_z.size() * g.alias_stride, 0.0f);
  for (std::size_t m = 0; m < g.alias_z.size(); ++m)
    for (std::size_t i = 0; i < count; ++i) g.alias_w3[m * g.alias_stride + i] = g.k3[i] + g.alias_z[m];
  return g;
}

RowScratch::RowScratch() : memo(std::make_unique<CellMemo>()) {}
RowScratch::RowScratch(RowScratch&&) noexcept = default;
RowScratch& RowScratch::operator=(RowScratch&&) noexcept = default;
RowScratch::~RowScratch() = default;

bool is_visited(const AmplitudeGrid& grid, std::int32_t i1, std::int32_t i2, std::int32_t i3) {
  return is_drawn(i1, i2, i3, grid.n1, grid.n2, grid.n3);
}

std::size_t visited_in_row(const AmplitudeGrid& grid, std::int32_t i1) {
  std::size_t count = 0;
  for (std::int32_t i2 = 1; i2 <= grid.n2; ++i2)
    for (std::int32_t i3 = 1; i3 <= grid.n3 / 2 + 1; ++i3) count += is_visited(grid, i1, i2, i3);
  return count;
}

void amplitude_row(const AmplitudeGrid& grid, std::int32_t i1, Mat3* out, RowScratch& scratch) {
  const std::size_t count = static_cast<std::size_t>(grid.n3 / 2 + 1);
  const std::size_t n2 = static_cast<std::size_t>(grid.n2);
  const float k1 = grid.k1[static_cast<std::size_t>(i1 - 1)];
  CellMemo& memo = *scratch.memo;
  memo.begin_row(grid);
  // The fast path needs a fixed level and no stretch; anything else is rare
  // (and ends in the empty tables), so it keeps the plain routines.
  const bool general = grid.use_stretch || grid.alpha_eps == 0.0f;
  const Density density = density_for(grid.alpha_eps, grid.length_scale);
  scratch.line.resize(count);
  if (grid.alias_correction && !general) {
    scratch.scales.resize((2 * kTerms + 6) * grid.alias_stride);
    scratch.tensors.resize(count);
    scratch.slots.resize(count);
  }

  for (std::size_t a = 0; a < n2; ++a) {
    const std::size_t b = mirror0(a, n2);
    if (b < a) continue;  // done with its partner
    // Lines a and b (b = a for k2 = 0 and the Nyquist index) in ascending order.
    const std::size_t lines[2] = {a, b};
    const std::size_t line_count = b == a ? 1 : 2;
    // Sharing needs k2(b) = -k2(a) exactly, which the wavenumber formula gives.
    const bool shared =
        line_count == 2 && std::bit_cast<std::uint32_t>(grid.k2[b]) == std::bit_cast<std::uint32_t>(-grid.k2[a]);
    Line line[2] = {line_of(k1, grid.k2[a]), line_of(k1, grid.k2[b])};

    auto visited = [&](std::size_t l, std::size_t i) {
      return is_visited(grid, i1, static_cast<std::int32_t>(lines[l] + 1),
                        static_cast<std::int32_t>(i + 1));
    };
    auto is_near = [&](std::size_t l, std::size_t i) {
      return near_origin(grid, k1, line[l].k2, grid.k3[i]);
    };

    if (general) {
      for (std::size_t l = 0; l < line_count; ++l)
        for (std::size_t i = 0; i < count; ++i) {
          if (!visited(l, i)) continue;
          const Wavenumber k{k1, line[l].k2, grid.k3[i]};
          out[lines[l] * count + i] =
              is_near(l, i) ? cell_amplitude(grid, memo, k) : plain_amplitude(grid, k);
        }
      continue;
    }

    float* scales = scratch.scales.data();
    // The scratch is sized only with alias correction; no offset into an empty one.
    float* sums = grid.alias_correction ? scales + 2 * kTerms * grid.alias_stride : nullptr;
    if (grid.alias_correction) {
      alias_scales(grid, density, line[0], count, scales, scratch.line);
      if (!shared && line_count == 2)
        alias_scales(grid, density, line[1], count, scales + kTerms * grid.alias_stride,
                     scratch.line);
    }
    shared_line(grid, density, line[0], count, scratch.line);
    amplitude_line(grid, line[0], count, scratch.line, out + lines[0] * count);
    if (line_count == 2) {
      if (!shared) shared_line(grid, density, line[1], count, scratch.line);
      amplitude_line(grid, line[1], count, scratch.line, out + lines[1] * count);
    }
    if (grid.alias_correction) {
      for (std::size_t l = 0; l < line_count; ++l) {
        const float* line_scales =
            (l == 1 && !shared) ? scales + kTerms * grid.alias_stride : scales;
        alias_sums(grid, line[l], count, line_scales, l == 1 && shared, sums);
        // The tensors of the line's points, then their roots four at a time.
        std::size_t n = 0;
        for (std::size_t i = 0; i < count; ++i) {
          if (!visited(l, i) || is_near(l, i)) continue;
          const std::size_t stride = grid.alias_stride;
          const Mat3 t0 = mat3_outer_square(out[lines[l] * count + i]);
          Mat3& total = scratch.tensors[n];
          total(0, 0) = t0(0, 0) + sums[i];
          total(0, 1) = t0(0, 1) + sums[stride + i];
          total(0, 2) = t0(0, 2) + sums[2 * stride + i];
          total(1, 1) = t0(1, 1) + sums[3 * stride + i];
          total(1, 2) = t0(1, 2) + sums[4 * stride + i];
          total(2, 2) = t0(2, 2) + sums[5 * stride + i];
          total(1, 0) = total(0, 1);
          total(2, 0) = total(0, 2);
          total(2, 1) = total(1, 2);
          scratch.slots[n++] = i;
        }
        symmetric_sqrt_lanes(scratch.tensors.data(), scratch.tensors.data(), n,
                             grid.baseline_only);
        for (std::size_t t = 0; t < n; ++t)
          out[lines[l] * count + scratch.slots[t]] = scratch.tensors[t];
      }
    }
    for (std::size_t l = 0; l < line_count; ++l)
      for (std::size_t i = 0; i < count; ++i)
        if (visited(l, i) && is_near(l, i))
          out[lines[l] * count + i] =
              cell_amplitude(grid, memo, Wavenumber{k1, line[l].k2, grid.k3[i]});
  }
}

// --- Symmetric square root: jacobi.cpp for n = 3 on the stack -----------------

namespace {

inline void rotate(float& x, float& y, float s, float tau) {
  const float old_x = x;
  const float old_y = y;
  x = old_x - s * (old_y + old_x * tau);
  y = old_y + s * (old_x - old_y * tau);
}

// jacobi(a, 3, d, v, rotations), 0-based, same operations in the same order.
void jacobi3(float (&a)[3][3], float (&d)[3], float (&v)[3][3]) {
  constexpr int n = 3;
  float base[n], delta[n];
  for (int p = 0; p < n; ++p) {
    for (int q = 0; q < n; ++q) v[p][q] = 0.0f;
    v[p][p] = 1.0f;
  }
  for (int p = 0; p < n; ++p) {
    base[p] = d[p] = a[p][p];
    delta[p] = 0.0f;
  }
  for (int sweep = 1; sweep <= kJacobiMaxSweeps; ++sweep) {
    float off_sum = 0.0f;
    for (int p = 0; p < n - 1; ++p)
      for (int q = p + 1; q < n; ++q) off_sum += std::fabs(a[p][q]);
    if (off_sum == 0.0f) return;
    const float threshold =
        sweep < 4 ? static_cast<float>(static_cast<double>(off_sum) * 0.2 /
                                       static_cast<double>(n * n))
                  : 0.0f;
    for (int p = 0; p < n - 1; ++p) {
      for (int q = p + 1; q < n; ++q) {
        const float g = static_cast<float>(100.0 * static_cast<double>(std::fabs(a[p][q])));
        if (sweep > 4 && std::fabs(d[p]) + g == std::fabs(d[p]) &&
            std::fabs(d[q]) + g == std::fabs(d[q])) {
          a[p][q] = 0.0f;
          continue;
        }
        if (!(std::fabs(a[p][q]) > threshold)) continue;
        float h = d[q] - d[p];
        float t;
        if (std::fabs(h) + g == std::fabs(h)) {
          t = a[p][q] / h;
        } else {
          const float theta =
              static_cast<float>(0.5 * static_cast<double>(h) / static_cast<double>(a[p][q]));
          const float theta_sq = theta * theta;
          t = static_cast<float>(1.0 / (std::fabs(static_cast<double>(theta)) +
                                        std::sqrt(static_cast<double>(theta_sq) + 1.0)));
          if (theta < 0.0f) t = -t;
        }
        const float t_sq_1 = t * t + 1.0f;
        const float c = static_cast<float>(1.0 / std::sqrt(static_cast<double>(t_sq_1)));
        const float s = t * c;
        const float tau =
            static_cast<float>(static_cast<double>(s) / (static_cast<double>(c) + 1.0));
        h = t * a[p][q];
        delta[p] = delta[p] - h;
        delta[q] = delta[q] + h;
        d[p] = d[p] - h;
        d[q] = d[q] + h;
        a[p][q] = 0.0f;
        for (int j = 0; j < p; ++j) rotate(a[j][p], a[j][q], s, tau);
        for (int j = p + 1; j < q; ++j) rotate(a[p][j], a[j][q], s, tau);
        for (int j = q + 1; j < n; ++j) rotate(a[p][j], a[q][j], s, tau);
        for (int j = 0; j < n; ++j) rotate(v[j][p], v[j][q], s, tau);
      }
    }
    for (int p = 0; p < n; ++p) {
      base[p] = base[p] + delta[p];
      d[p] = base[p];
      delta[p] = 0.0f;
    }
  }
  fatal_error("Too many iterations in routine jacobi");
}

}  // namespace

Mat3 symmetric_sqrt_fast(const Mat3& tensor) {
  float a[3][3], v[3][3], d[3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = tensor(i, j);
  jacobi3(a, d, v);
  Mat3 roots{};
  for (int i = 0; i < 3; ++i) roots(i, i) = d[i] > 0.0f ? sqrtf(d[i]) : 0.0f;
  Mat3 vectors;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) vectors(i, j) = v[i][j];
  return mat3_mul(mat3_mul(vectors, roots), mat3_transpose(vectors));
}

}  // namespace sarvelo
