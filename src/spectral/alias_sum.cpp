// Sheared tensor at a wavenumber plus the isotropic tensors at its 24 nearest
// lateral aliases.
#include "spectral/alias_sum.hpp"

#include "common/constants.hpp"
#include "numerics/maths.hpp"
#include "numerics/spline.hpp"
#include "spectral/point_amplitude.hpp"

namespace sarvelo {

template <class M>
Mat3 alias_summed_tensor(float alpha_eps, float length_scale, float shear_gamma, Wavenumber k,
                         bool use_stretch, std::int32_t /*n1*/, std::int32_t n2, std::int32_t n3,
                         BoxLengths lengths) {
  const Mat3 a = point_amplitude<M>(alpha_eps, length_scale, shear_gamma, k, use_stretch);
  const Mat3 t0 = mat3_mul(a, mat3_transpose(a));

  // A zero level means "tabulated": the aliases lie beyond the table's upper
  // limit, so they all take its last value.
  const float level = alpha_eps == 0.0f ? level_factor * spline_tables.level_y[99] : alpha_eps;

  // Fixed summation order (j outer, m inner): float sums in another order
  // differ in the last bits.
  Mat3 sum = mat3_zero();
  for (std::int32_t j = -2; j <= 2; ++j) {
    for (std::int32_t m = -2; m <= 2; ++m) {
      if (j == 0 && m == 0) continue;
      const Wavenumber w{k.k1, k.k2 + (static_cast<float>(j * n2) / lengths.L2) * kTwoPi,
                         k.k3 + (static_cast<float>(m * n3) / lengths.L3) * kTwoPi};
      sum = mat3_add(sum, isotropic_tensor<M>(level, length_scale, w));
    }
  }
  return mat3_add(t0, sum);
}

#define INSTANTIATE(M)                                                                      \
  template Mat3 alias_summed_tensor<M>(float, float, float, Wavenumber, bool, std::int32_t, \
                                       std::int32_t, std::int32_t, BoxLengths);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

}  // namespace sarvelo
