// e^x in float, correctly rounded (round to nearest, ties to even), and the
// double exponential core it shares with powf.
//
// Fast path: exp_core evaluates e^x in double within 2^-51.9 relative (its
// comment has the sum); the rounding test with 2^-50 decides all but the
// arguments whose e^x lies within about 2^-50 relative of a midpoint
// between two floats. Those go to accurate_expf: e^x in fixed point, Ziv's
// retries (portable_accurate.hpp). |x| >= 104 is sorted out first: e^-104 is
// below 2^-150 and e^104 above the largest float.
//
// Tables: 2^(j/128) as pairs, ln2/128 in three parts (35, 35, 53 bits),
// 128/ln2 and ln 2 in fixed point, in portable_expf_tables.cpp, written by
// tools/mathcheck/make_tables.cpp (`sarvelo_make_tables expf`).
//
// Hard cases: every float is checked against MPFR (`sarvelo_mathcheck
// expf`); the traps are the ends of the range (|x| near 88.7 and 103.97,
// results next to the largest float and in the subnormals) and x next to 0,
// where e^x rounds to 1 or next to it.
#pragma once

#include <cstdint>

#include "numerics/portable_bits.hpp"

namespace sarvelo::portable::detail {

extern const DoubleDouble kExp2Table[128];  // 2^(j/128)
extern const double kLn2Over128Split[3];    // 35, 35, 53 bits
extern const double kInvLn2Times128;

// e^z for |z| <= 150 in double, relative error below 2^-51.9: z = (128K + j)
// ln2/128 + r with |r| <= ln2/256 (the first two parts of ln2/128 have 35
// bits, so N*C1 and N*C2 are exact for |N| < 2^18, and z - N*C1 is exact by
// Sterbenz's lemma); e^r - 1 by its Taylor polynomial to r^6 (remainder
// below 2^-71); 2^(j/128) rounded (2^-53); the products and sums add about
// 2^-53 * 1.01. The caller's bound 2^-50 leaves room for its own rounding.
inline double exp_core(double z) {
  const double n = round_to_integer(z * kInvLn2Times128);
  const std::int64_t ni = static_cast<std::int64_t>(n);
  const int j = static_cast<int>(ni & 127);
  const int k = static_cast<int>((ni - j) / 128);
  const double r = (z - n * kLn2Over128Split[0]) - n * kLn2Over128Split[1];
  const double p =
      r + (r * r) * (0.5 + r * (0.16666666666666666 +
                                r * (0.041666666666666664 +
                                     r * (0.008333333333333333 + r * 0.001388888888888889))));
  const double t = kExp2Table[j].hi;
  return (t + t * p) * power_of_two(k);
}

[[gnu::noinline]] float accurate_expf(float x);

}  // namespace sarvelo::portable::detail

namespace sarvelo::portable {

inline float expf(float x) {
  using namespace detail;
  const std::uint32_t ax = bits(x) & 0x7fffffffu;
  if (ax >= 0x42d00000u) {  // |x| >= 104, infinity or NaN
    if (ax > 0x7f800000u) return x + x;
    return sign_bit(x) ? 0.0f : as_float(0x7f800000u);  // e^-104 < 2^-150
  }
  const double y = exp_core(static_cast<double>(x));
  float out;
  if (float_decided(y, y * kTwoPowMinus50, out)) return out;
  return accurate_expf(x);
}

}  // namespace sarvelo::portable
