// Point amplitudes a line at a time. The library calls sit in loops of their
// own; everything else is element-wise arithmetic over the line's points,
// which the compiler may run in vector lanes (the same IEEE operations, each
// rounded as in the scalar code).
#include "spectral/point_amplitude_lines.hpp"

#include "common/constants.hpp"
#include "numerics/maths.hpp"

namespace sarvelo::rows {

// Evaluates amplitude matrices for a whole line of points at fixed k1 and k2 in two stages.
// shared_line fills the work arrays from k1, k3 and kxy, where the sign of k2 is lost, so one fill
// serves both k2 and -k2. amplitude_line then brings in the signed k2 and writes the matrices. It
// must therefore follow a shared_line call with the same count and a line of equal k1 and kxy,
// with the work arrays left untouched in between.
static_assert(eddy_lifetime_model == 2, "the line loops inline the rational eddy lifetime");

// shared_part for every point of a line: the values at k2 and -k2 alike.
template <class M>
void shared_line(const AmplitudeGrid& grid, const Density<M>& density, const Line& line,
                 std::size_t count, LineWork& w) {
  const float* k3 = grid.k3.data();
  const float kxy = line.kxy, k1 = line.k1;
  const double inverse_l2 = density.inverse_l2, level = density.level;
  const double prefactor = static_cast<double>(spectral_prefactor);
  float* ksq = w.k_squared.data();
  double* base = w.base.data();
  double* power = w.power.data();
  float* s0 = w.s0.data();
  // Without shear only k_squared and s0 are filled. The other arrays keep stale values, which
  // amplitude_line never reads because it branches on the same test.
  if (grid.shear_gamma == 0.0f) {
    for (std::size_t i = 0; i < count; ++i) {
      ksq[i] = kxy + k3[i] * k3[i];
      base[i] = inverse_l2 + static_cast<double>(ksq[i]);
    }
    M::narrowed_pow_array(base, kDensityExponent, level, prefactor, power, s0, count);
    for (std::size_t i = 0; i < count; ++i) s0[i] = sqrtf(s0[i]);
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
    // The floor keeps f away from 0 at k = 0, since arg is divided by f below. Written this way
    // round, the comparison lets a NaN kl through instead of replacing it with the floor.
    f[i] = kLifetimeFloor > kl ? kLifetimeFloor : kl;
    arg[i] = f[i] * f[i] + 1.0f;
  }
  for (std::size_t i = 0; i < count; ++i) arg[i] = M::powf(arg[i], kLifetimeRootExponent);
  for (std::size_t i = 0; i < count; ++i) {
    const float h = f[i] * f[i];
    const float q = arg[i] / f[i];
    const double fd = static_cast<double>(f[i]);
    const double hd = static_cast<double>(h);
    const double num = (kLifetimeNum0 - kLifetimeNum1 * fd) + kLifetimeNum2 * hd;
    const double den = (1.0 - kLifetimeDen1 * fd) + kLifetimeDen2 * hd;
    const float lifetime = static_cast<float>((static_cast<double>(q) * num) / den);
    beta[i] = lifetime * gamma;
    // With k1 = 2, k2 = 1, k3 = 1 and beta = 0.5, k30 is 2 and k0sq is 5 + 4 = 9, against ksq = 6.
    k30[i] = k1 * beta[i] + k3[i];
    k0sq[i] = kxy + k30[i] * k30[i];
    base[i] = inverse_l2 + static_cast<double>(k0sq[i]);
  }
  M::narrowed_pow_array(base, kDensityExponent, level, prefactor, power, s0, count);
  for (std::size_t i = 0; i < count; ++i) s0[i] = sqrtf(s0[i]);
  // c1, y and x stay unset here; amplitude_line uses its on_axis branch for the same k1, which
  // also avoids dividing by k1.
  if (k1 == 0.0f) return;
  float* c1 = w.c1.data();
  float* y = w.y.data();
  float* x = w.x.data();
  for (std::size_t i = 0; i < count; ++i) {
    // Products are rounded to float and only the sums run in double; regrouping them changes bits.
    // Continuing the example, num = 9 - 8 + 2 = 3, c1 = 3 / 30 * 2 = 0.2 and x = 9 - 2 = 7.
    const float num = static_cast<float>(
        (static_cast<double>(k0sq[i]) - 2.0 * static_cast<double>(k30[i] * k30[i])) +
        static_cast<double>((k1 * beta[i]) * k30[i]));
    c1[i] = (num / (kxy * ksq[i])) * ((k1 * k1) * beta[i]);
    y[i] = line.sqrt_kxy * (k1 * beta[i]);
    x[i] = k0sq[i] - (k1 * k30[i]) * beta[i];
  }
  // The angle overwrites x, and amplitude_line reads it from there. atan2f keeps the right
  // quadrant when x is negative, which a plain quotient would lose.
  for (std::size_t i = 0; i < count; ++i) x[i] = M::atan2f(y[i], x[i]);  // theta
}

#define INSTANTIATE(M)                                                                   \
  template void shared_line<M>(const AmplitudeGrid&, const Density<M>&, const Line&,     \
                               std::size_t, LineWork&);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

// point_amplitude_from for every point of a line, into out[0 .. count).
void amplitude_line(const AmplitudeGrid& grid, const Line& line, std::size_t count,
                    LineWork& w, Mat3* out) {
  const float* k3 = grid.k3.data();
  const float k1 = line.k1, k2 = line.k2;
  const float* ksq = w.k_squared.data();
  const float* s0 = w.s0.data();
  float* m[9];
  // Each matrix element has its own run of count floats, so elements must hold 9 * count; with
  // count = 17, element 5 of point 2 sits at 87.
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
        // c2 is odd in k2, so on the mirror line zeta1 is unchanged and zeta2 changes sign,
        // although theta and c1 are shared.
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
      // At k = 0 the ratio above is 0 / 0; the NaN is discarded by these selects, which leave a
      // zero matrix.
      const bool zero = ksq[i] == 0.0f;
      // The zero products matter: they turn an infinite entry into NaN and a lone -0 into +0, as
      // the full matrix product does.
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
  // Every slot of the line is written, unvisited and near-origin ones included, so the row driver
  // must store its cell averages afterwards.
  for (std::size_t i = 0; i < count; ++i)
    for (int e = 0; e < 9; ++e) out[i].m[e] = m[e][i];
}

}  // namespace sarvelo::rows
