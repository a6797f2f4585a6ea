// sin x in float, correctly rounded.
//
// Fast path in double: the reduction to |r| <= pi/4 (Cody and Waite with
// pi/2 in four parts below 2^20, Payne and Hanek above), then sin or cos of r
// by Taylor polynomials, within 2^-50.5 relative; the test uses 2^-49. The
// rest goes to accurate_sinf: sin's fixed-point path (portable_sin.cpp)
// rounded to float.
//
// Tables: those of the reduction (portable_reduce.hpp).
//
// Hard cases: every float is checked against MPFR (`sarvelo_mathcheck
// sinf`); the traps are the floats next to multiples of pi/2 (the
// reduction cancels), |x| near 2^-12 (where sin x stops rounding to x) and
// near 2^20 (where the reduction changes).
#pragma once

#include <cstdint>

#include "numerics/portable_bits.hpp"
#include "numerics/portable_reduce.hpp"

namespace sarvelo::portable::detail {

// sin or cos of |r| <= pi/4 in double: Taylor polynomials to r^15 and r^16
// (remainders below 2^-54 relative), evaluated with an error below 2^-52.
inline double sin_poly(double r) {
  const double w = r * r;
  const double s =
      -0.16666666666666666 +
      w * (0.008333333333333333 +
           w * (-0.0001984126984126984 +
                w * (2.7557319223985893e-06 +
                     w * (-2.505210838544172e-08 +
                          w * (1.6059043836821613e-10 + w * -7.647163731819816e-13)))));
  return r + (r * w) * s;
}

inline double cos_poly(double r) {
  const double w = r * r;
  const double c =
      -0.5 +
      w * (0.041666666666666664 +
           w * (-0.001388888888888889 +
                w * (2.48015873015873e-05 +
                     w * (-2.755731922398589e-07 +
                          w * (2.08767569878681e-09 +
                               w * (-1.1470745597729725e-11 + w * 4.779477332387385e-14))))));
  return 1.0 + w * c;
}

[[gnu::noinline]] float accurate_sinf(float x);

}  // namespace sarvelo::portable::detail

namespace sarvelo::portable {

// sin x: |x| < 2^-12 rounds to x (x - x^3/6 lies within half an ulp below
// x); |x| < 2^20 is reduced with pi/2 in four parts (33, 33, 33 and 53
// bits: k*P1, k*P2, k*P3 are exact, x - k*P1 too), relative error of r
// below 3 * 2^-53; larger |x| by reduce_large. With the polynomial the
// bound is below 2^-50.5; the test uses 2^-49.
inline float sinf(float x) {
  using namespace detail;
  const std::uint32_t ax = bits(x) & 0x7fffffffu;
  if (ax < 0x39800000u) return x;
  if (ax >= 0x7f800000u) return x - x;  // NaN, also for infinities
  const double xd = static_cast<double>(x);
  double r;
  unsigned quadrant;
  if (ax < 0x3f490fdau) {  // |x| < pi/4
    r = xd;
    quadrant = 0;
  } else if (ax < 0x49800000u) {  // |x| < 2^20
    const double k = round_to_integer(xd * kTwoOverPi);
    r = (((xd - k * kPiOver2Split[0]) - k * kPiOver2Split[1]) - k * kPiOver2Split[2]) -
        k * kPiOver2Split[3];
    quadrant = static_cast<unsigned>(static_cast<std::int64_t>(k)) & 3u;
  } else {
    DoubleDouble rr;
    quadrant = reduce_large(abs_of(xd), rr);
    r = rr.hi;
    if (sign_bit(x)) {
      r = -r;
      quadrant = (4u - quadrant) & 3u;
    }
  }
  double y = (quadrant & 1u) ? cos_poly(r) : sin_poly(r);
  if (quadrant & 2u) y = -y;
  float out;
  if (float_decided(y, abs_of(y) * kTwoPowMinus49, out)) return out;
  return accurate_sinf(x);
}

}  // namespace sarvelo::portable
