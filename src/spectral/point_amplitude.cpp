// Isotropic and uniform-shear amplitude matrices, the stretch variant, and the
// tensors A A^T built from them.
#include "spectral/point_amplitude.hpp"

#include <cmath>

#include "numerics/spline.hpp"
#include "numerics/maths.hpp"

namespace sarvelo {
namespace {

// Amplitudes are built in layers that share no state. point_amplitude may stretch the wavenumber
// and pick a level, sheared_amplitude evaluates isotropic_amplitude at the undistorted wavenumber
// and multiplies it by a distortion matrix, and the tensor functions multiply an amplitude by its
// transpose. Sums of squares add k1 and k2 first, as the line routines do with kxy, so that both
// round alike.
float squared_magnitude(Wavenumber k) { return (k.k1 * k.k1 + k.k2 * k.k2) + k.k3 * k.k3; }

}  // namespace

// With M the cross pattern, M M^T = |k|^2 I - k k^T, so the columns of the result are
// perpendicular to k up to rounding.
template <class M>
Mat3 isotropic_amplitude(float alpha_eps, float length_scale, Wavenumber k) {
  const float s = sqrtf(spectral_density<M>(alpha_eps, length_scale, squared_magnitude(k)));
  return mat3_scale(cross_pattern(k.k1, k.k2, k.k3), s);
}

template <class M>
Mat3 sheared_amplitude(float alpha_eps, float length_scale, float shear_gamma, Wavenumber k) {
  // Without shear, beta would be 0 and the distortion matrix the identity, so the lifetime and the
  // angle need not be computed.
  if (shear_gamma == 0.0f) return isotropic_amplitude<M>(alpha_eps, length_scale, k);
  const float k1 = k.k1, k2 = k.k2, k3 = k.k3;
  const float k_squared = squared_magnitude(k);
  // Both c1 and d(2, 2) divide by k_squared.
  if (k_squared == 0.0f) return mat3_zero();

  const float kl = sqrtf(k_squared) * length_scale;
  const float beta = eddy_lifetime<M>(kl) * shear_gamma;
  // Undistorted wavenumber k0 = (k1, k2, k30) of the eddy sheared into k.
  const float k30 = k1 * beta + k3;
  const float k0_squared = (k1 * k1 + k2 * k2) + k30 * k30;
  const Mat3 a0 = isotropic_amplitude<M>(alpha_eps, length_scale, Wavenumber{k1, k2, k30});

  float zeta1, zeta2;
  if (k1 == 0.0f) {
    // Limits of the general expressions as k1 -> 0; avoids dividing by k1.
    zeta1 = -beta;
    zeta2 = 0.0f;
  } else {
    const float kxy = k1 * k1 + k2 * k2;
    // The products are rounded to float and summed in double. For k = (1, 0, 0) and beta = 1, k30
    // = 1 and k0_squared = 2, so num = 2 - 2 + 1 = 1, c1 = 1 and theta = atan2(1, 1) = pi/4.
    const float num = static_cast<float>(
        (static_cast<double>(k0_squared) - 2.0 * static_cast<double>(k30 * k30)) +
        static_cast<double>((k1 * beta) * k30));
    const float c1 = (num / (kxy * k_squared)) * ((k1 * k1) * beta);
    // atan2f, not atan of the quotient: x goes negative for strong shear and
    // theta then lies beyond pi/2.
    const float theta = M::atan2f(sqrtf(kxy) * (k1 * beta), k0_squared - (k1 * k30) * beta);
    const float c2 = static_cast<float>(
        static_cast<double>(theta) *
        (M::pow(static_cast<double>(kxy), -1.5) * static_cast<double>(k0_squared * k2)));
    // c2 is odd in k2, so zeta1 is even in k2 and zeta2 is odd.
    zeta1 = c1 - (k2 * c2) / k1;
    zeta2 = (k2 * c1) / k1 + c2;
  }

  // D adds zeta1 and zeta2 times the third row of a0 to its first two rows and scales the third;
  // it multiplies from the left because each column is one velocity vector.
  Mat3 d;
  d(0, 0) = 1.0f;  d(0, 1) = 0.0f;  d(0, 2) = zeta1;
  d(1, 0) = 0.0f;  d(1, 1) = 1.0f;  d(1, 2) = zeta2;
  d(2, 0) = 0.0f;  d(2, 1) = 0.0f;  d(2, 2) = k0_squared / k_squared;
  return mat3_mul(d, a0);
}

template <class M>
Mat3 point_amplitude(float alpha_eps, float length_scale, float shear_gamma, Wavenumber k,
                     bool use_stretch) {
  Wavenumber w = k;
  Mat3 stretch{};
  if (use_stretch) {
    const float x = sqrtf(squared_magnitude(k)) * length_scale;
    const float s1 = tabulated_stretch<M>(x, 0);
    const float s2 = tabulated_stretch<M>(x, 1);
    stretch = stretch_transform(k, s1, s2, w);
  }
  float level = alpha_eps;
  // A zero alpha_eps selects the table, which is read at the stretched wavenumber when use_stretch
  // is set.
  if (alpha_eps == 0.0f) level = tabulated_level(sqrtf(squared_magnitude(w)) * length_scale);
  const Mat3 a = sheared_amplitude<M>(level, length_scale, shear_gamma, w);
  return use_stretch ? mat3_mul(stretch, a) : a;
}

Mat3 stretch_transform(Wavenumber k, float s1, float s2, Wavenumber& stretched) {
  const float g = 1.0f / (s1 * s2);  // keeps the volume s1 s2 g at 1
  stretched = Wavenumber{k.k1 * s1, k.k2 * s2, k.k3 * g};
  const float c = static_cast<float>(1.0 / static_cast<double>(squared_magnitude(k)));

  // R = c M(k), its zero elements left at 0.
  Mat3 r;
  r(0, 0) = 0.0f;         r(0, 1) = c * k.k3;     r(0, 2) = c * -k.k2;
  r(1, 0) = c * -k.k3;    r(1, 1) = 0.0f;         r(1, 2) = c * k.k1;
  r(2, 0) = c * k.k2;     r(2, 1) = c * -k.k1;    r(2, 2) = 0.0f;

  // Mat3 starts at zero, so only the diagonal needs setting.
  Mat3 q;
  q(0, 0) = s1;
  q(1, 1) = s2;
  q(2, 2) = g;

  const Wavenumber& w = stretched;
  Mat3 p;  // -M(k')
  p(0, 0) = 0.0f;    p(0, 1) = -w.k3;  p(0, 2) = w.k2;
  p(1, 0) = w.k3;    p(1, 1) = 0.0f;   p(1, 2) = -w.k1;
  p(2, 0) = -w.k2;   p(2, 1) = w.k1;   p(2, 2) = 0.0f;

  // With s1 = s2 = 1 the product is I - k k^T / |k|^2, which leaves an amplitude perpendicular to
  // k unchanged.
  return mat3_mul(mat3_mul(r, q), p);
}

template <class M>
Mat3 isotropic_tensor(float alpha_eps, float length_scale, Wavenumber k) {
  const Mat3 a = isotropic_amplitude<M>(alpha_eps, length_scale, k);
  return mat3_mul(a, mat3_transpose(a));
}

template <class M>
Mat3 sheared_tensor(float alpha_eps, float length_scale, float shear_gamma, Wavenumber k,
                    bool use_stretch) {
  const Mat3 a = point_amplitude<M>(alpha_eps, length_scale, shear_gamma, k, use_stretch);
  return mat3_mul(a, mat3_transpose(a));
}

#define INSTANTIATE(M)                                                                 \
  template Mat3 isotropic_amplitude<M>(float, float, Wavenumber);                      \
  template Mat3 sheared_amplitude<M>(float, float, float, Wavenumber);                 \
  template Mat3 point_amplitude<M>(float, float, float, Wavenumber, bool);             \
  template Mat3 isotropic_tensor<M>(float, float, Wavenumber);                         \
  template Mat3 sheared_tensor<M>(float, float, float, Wavenumber, bool);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

}  // namespace sarvelo
