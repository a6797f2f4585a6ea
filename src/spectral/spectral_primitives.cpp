// Von Karman spectral density, eddy lifetimes, the cardinal sine and the 3x3
// matrix operations. Each step runs in the precision its comment names; the
// last bits of the box depend on it.
#include "spectral/spectral_primitives.hpp"

#include <bit>
#include <cmath>

namespace sarvelo {
namespace {

// The float nearest -17/6, widened: not the double nearest -17/6.
constexpr double kDensityExponent = static_cast<double>(-2.8333333f);
static_assert(kDensityExponent == -2.8333332538604736);
static_assert(std::bit_cast<std::uint32_t>(spectral_prefactor) == 0x3DA2F983u);

// Below this argument the rational lifetime is held constant: it grows like
// 1.205 / x towards 0.
constexpr float kLifetimeFloor = 0.005f;
// Below this magnitude sin(x)/x is replaced by its two-term series.
constexpr float kSincSeriesLimit = 0.0003f;

}  // namespace

float spectral_density(float alpha_eps, float length_scale, float k_squared) {
  const float l2 = length_scale * length_scale;
  // A zero length scale gives an infinite base and so a zero density.
  const double base = 1.0 / static_cast<double>(l2) + static_cast<double>(k_squared);
  const double p = std::pow(base, kDensityExponent);
  return static_cast<float>((p * static_cast<double>(alpha_eps)) *
                            static_cast<double>(spectral_prefactor));
}

float eddy_lifetime(float x) {
  if (eddy_lifetime_model == 1) return eddy_lifetime_power(x);
  if (eddy_lifetime_model == 2) return eddy_lifetime_rational(x);
  return 0.0f;
}

float eddy_lifetime_power(float x) { return powf(x, -0.6666667f); }

float eddy_lifetime_rational(float x) {
  // Written as 0.005 > x so that a NaN argument passes through unchanged.
  const float f = kLifetimeFloor > x ? kLifetimeFloor : x;
  const float h = f * f;
  const float p = powf(h + 1.0f, 0.16666667f);
  const float q = p / f;
  const double fd = static_cast<double>(f);
  const double hd = static_cast<double>(h);
  const double num = (1.2050983316598936 - 0.04079766636961979 * fd) + 1.1050803451576134 * hd;
  const double den = (1.0 - 0.04103886513006046 * fd) + 1.1050902034670118 * hd;
  return static_cast<float>((static_cast<double>(q) * num) / den);
}

float sinc(float x) {
  if (kSincSeriesLimit > std::fabs(x)) {
    // x*x in float, the rest in double: the result rounds to exactly 1.
    return static_cast<float>(1.0 - static_cast<double>(x * x) / 6.0);
  }
  return sinf(x) / x;
}

Mat3 mat3_zero() { return Mat3{}; }

Mat3 mat3_scale(const Mat3& m, float s) {
  Mat3 r;
  for (int i = 0; i < 9; ++i) r.m[i] = m.m[i] * s;
  return r;
}

Mat3 mat3_mul(const Mat3& p, const Mat3& q) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r(i, j) = (p(i, 0) * q(0, j) + p(i, 1) * q(1, j)) + p(i, 2) * q(2, j);
  return r;
}

Mat3 mat3_add(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 9; ++i) r.m[i] = a.m[i] + b.m[i];
  return r;
}

Mat3 mat3_transpose(const Mat3& m) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = m(j, i);
  return r;
}

}  // namespace sarvelo
