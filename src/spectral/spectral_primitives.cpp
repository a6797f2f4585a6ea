// Von Karman spectral density, eddy lifetimes and the cardinal sine. Each step
// runs in the precision its comment names; the last bits of the box depend on it.
#include "spectral/spectral_primitives.hpp"
#include "numerics/maths.hpp"

#include <cmath>

namespace sarvelo {
namespace {

// Below this magnitude sin(x)/x is replaced by its two-term series.
constexpr float kSincSeriesLimit = 0.0003f;

}  // namespace

template <class M>
float spectral_density(float alpha_eps, float length_scale, float k_squared) {
  const float l2 = length_scale * length_scale;
  // A zero length scale gives an infinite base and so a zero density.
  const double base = 1.0 / static_cast<double>(l2) + static_cast<double>(k_squared);
  const double p = M::pow(base, kDensityExponent);
  return static_cast<float>((p * static_cast<double>(alpha_eps)) *
                            static_cast<double>(spectral_prefactor));
}

template <class M>
float eddy_lifetime(float x) {
  if (eddy_lifetime_model == 1) return eddy_lifetime_power<M>(x);
  if (eddy_lifetime_model == 2) return eddy_lifetime_rational<M>(x);
  return 0.0f;
}

template <class M>
float eddy_lifetime_power(float x) {
  return M::powf(x, -0.6666667f);
}

template <class M>
float eddy_lifetime_rational(float x) {
  // Written as 0.005 > x so that a NaN argument passes through unchanged.
  const float f = kLifetimeFloor > x ? kLifetimeFloor : x;
  const float h = f * f;
  const float p = M::powf(h + 1.0f, kLifetimeRootExponent);
  const float q = p / f;
  const double fd = static_cast<double>(f);
  const double hd = static_cast<double>(h);
  const double num = (kLifetimeNum0 - kLifetimeNum1 * fd) + kLifetimeNum2 * hd;
  const double den = (1.0 - kLifetimeDen1 * fd) + kLifetimeDen2 * hd;
  return static_cast<float>((static_cast<double>(q) * num) / den);
}

template <class M>
float sinc(float x) {
  if (kSincSeriesLimit > std::fabs(x)) {
    // x*x in float, the rest in double: the result rounds to exactly 1.
    return static_cast<float>(1.0 - static_cast<double>(x * x) / 6.0);
  }
  return M::sinf(x) / x;
}

#define INSTANTIATE(M)                                     \
  template float spectral_density<M>(float, float, float); \
  template float eddy_lifetime<M>(float);                  \
  template float eddy_lifetime_power<M>(float);            \
  template float eddy_lifetime_rational<M>(float);         \
  template float sinc<M>(float);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

}  // namespace sarvelo
