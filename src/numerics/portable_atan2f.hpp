// atan2(y, x) in float, correctly rounded, with C's special values.
//
// Fast path in double: q = min/max of |x|, |y|, atan q = atan(i/64) +
// atan(d) with |d| <= 1/128, then pi/2 - a and pi - a, within 9 * 2^-53
// relative; the test uses 2^-48. The rest goes to accurate_atan2f: atan's
// series in fixed point, Ziv's retries (portable_accurate.hpp).
//
// Tables: atan(i/64) as pairs, pi as a pair, and the floats nearest pi,
// pi/2, pi/4 and 3 pi/4 (returned exactly for the special values), in
// portable_atan2f_tables.cpp, written by tools/mathcheck/make_tables.cpp
// (`sarvelo_make_tables atan2f`); pi/2 of the reduction (portable_reduce.hpp).
//
// Hard cases (tools/mathcheck/hard_cases.hpp, atan2f_hard_cases): the
// subnormal, normal-boundary and largest magnitudes against each other with
// both signs; y/x next to 1 and to i/64.
#pragma once

#include <cstdint>

#include "numerics/portable_bits.hpp"
#include "numerics/portable_reduce.hpp"

namespace sarvelo::portable::detail {

extern const DoubleDouble kAtanTable[65];  // atan(i/64)
extern const DoubleDouble kPi;
extern const float kPiFloat;
extern const float kPiOver2Float;
extern const float kPiOver4Float;
extern const float kThreePiOver4Float;

[[gnu::noinline]] float accurate_atan2f(float y, float x);  // x, y != 0

}  // namespace sarvelo::portable::detail

namespace sarvelo::portable {

// atan2(y, x): q = min/max of |x|, |y| in double (2^-53), atan q =
// atan(i/64) + atan(d), d = (q - i/64)/(1 + q i/64), |d| <= 1/128, with atan d
// to d^7 (remainder below 2^-59 relative). Then pi/2 - a, pi - a. The
// rounding errors add up to less than 9 * 2^-53 relative; the test uses 2^-48.
inline float atan2f(float y, float x) {
  using namespace detail;
  if (is_nan(x) || is_nan(y)) return x + y;
  const std::uint32_t ax = bits(x) & 0x7fffffffu;
  const std::uint32_t ay = bits(y) & 0x7fffffffu;
  const bool y_negative = sign_bit(y);
  const bool x_negative = sign_bit(x);
  if (ay == 0) return with_sign(x_negative ? kPiFloat : 0.0f, y_negative);
  if (ax == 0) return with_sign(kPiOver2Float, y_negative);
  if (ax == 0x7f800000u) {
    if (ay == 0x7f800000u) return with_sign(x_negative ? kThreePiOver4Float : kPiOver4Float, y_negative);
    return with_sign(x_negative ? kPiFloat : 0.0f, y_negative);
  }
  if (ay == 0x7f800000u) return with_sign(kPiOver2Float, y_negative);
  const double xa = static_cast<double>(as_float(ax));
  const double ya = static_cast<double>(as_float(ay));
  const bool swap = ay > ax;
  const double q = swap ? xa / ya : ya / xa;
  const double i = round_to_integer(q * 64.0);
  const double c = i * 0.015625;
  const double d = (q - c) / (1.0 + q * c);
  const double d2 = d * d;
  const double atan_d =
      d + (d * d2) * (-0.3333333333333333 + d2 * (0.2 + d2 * -0.14285714285714285));
  double a = kAtanTable[static_cast<int>(i)].hi + atan_d;
  if (swap) a = (kPiOver2.hi - a) + kPiOver2.lo;
  if (x_negative) a = (kPi.hi - a) + kPi.lo;
  float out;
  if (float_decided(a, a * kTwoPowMinus48, out)) return with_sign(out, y_negative);
  return with_sign(accurate_atan2f(as_float(ay), with_sign(as_float(ax), x_negative)), y_negative);
}

}  // namespace sarvelo::portable
