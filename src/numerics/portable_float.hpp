// Correctly rounded float functions: the fast paths, inline so that callers
// may run them in vector lanes. Each evaluates in double with a stated
// relative error bound, then decides the float rounding with
// float_decided(); the rare undecided arguments go to the accurate path.
// Only +, -, *, / and conversions between float, double and integers are
// used, in the grouping written (the build keeps -ffp-contract=off), so every
// IEEE-754 machine gives the same bits. The exhaustive comparison with MPFR
// (tools/mathcheck) confirms the univariate bounds on every float.
#pragma once

#include <cstdint>

#include "numerics/portable_bits.hpp"
#include "numerics/portable_slow.hpp"

namespace sarvelo::portable::detail {

inline constexpr double kTwoPowMinus48 = 0x1p-48;
inline constexpr double kTwoPowMinus49 = 0x1p-49;
inline constexpr double kTwoPowMinus50 = 0x1p-50;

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

namespace sarvelo::portable::detail {

// Reduction of a double |x| >= 2^20 modulo pi/2 with 2/pi's bits (Payne and
// Hanek) in integers: x = m 2^e, the bits of 2/pi worth less than 2^-(e-1)
// give multiples of 4, the next 192 bits leave x*2/pi mod 4 off by less than
// 2^-127. Returns the quadrant, r = f*pi/2 with f in [-1/2, 1/2) as a pair,
// |r - r_true| <= 2^-126 + 2^-100 |r|.
unsigned reduce_large(double x, DoubleDouble& r);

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

namespace sarvelo::portable::detail {

// 0: not an integer, 1: odd integer, 2: even integer (finite y).
inline int integer_class(float y) {
  const std::uint32_t a = bits(y) & 0x7fffffffu;
  const int e = static_cast<int>(a >> 23);
  if (e < 127) return a == 0 ? 2 : 0;
  if (e >= 127 + 24) return 2;
  const int fraction_bits = 150 - e;
  const std::uint32_t m = (a & 0x7fffffu) | 0x800000u;
  if (m & ((1u << fraction_bits) - 1u)) return 0;
  return ((m >> fraction_bits) & 1u) ? 1 : 2;
}

// x = m 2^e for a positive normal or subnormal float x (subnormals scaled
// by 2^24 first): the table entry of m in [1, 2), m, and k = e + s.
struct FloatLogReduction {
  const LogEntry& t;
  double m;
  double k;
};

inline FloatLogReduction log_reduction(float x) {
  std::uint32_t b = bits(x);
  int e = static_cast<int>(b >> 23) - 127;
  if (e == -127) {  // subnormal: scale by 2^24
    b = bits(x * 16777216.0f);
    e = static_cast<int>(b >> 23) - 127 - 24;
  }
  const LogEntry& t = kLogTable[(b >> 15) & 255u];
  return {t, static_cast<double>(as_float((b & 0x7fffffu) | 0x3f800000u)),
          static_cast<double>(e + t.shift)};
}

// log x for a positive normal or subnormal float x, in double: x = m 2^e,
// m*c = 1 + u exactly (24 + 12 bits), |u| <= 2^-8, log x = (e + s) ln2 -
// log(c 2^s) + log1p(u) with log1p to u^7. No term cancels another by more
// than a factor 3, so the result is within 4 * 2^-53 relative.
inline double log_of_float(float x) {
  const FloatLogReduction red = log_reduction(x);
  const LogEntry& t = red.t;
  const double m = red.m;
  const double u = m * t.c - 1.0;
  const double log1p_u =
      u + (u * u) * (-0.5 + u * (0.3333333333333333 +
                                 u * (-0.25 + u * (0.2 + u * (-0.16666666666666666 +
                                                              u * 0.14285714285714285)))));
  const double k = red.k;
  return (k * kLn2Split[0] + t.minus_log.hi) + (log1p_u + (k * kLn2Split[1] + t.minus_log.lo));
}

// The first, shorter tier of powf: y log x then e^z with polynomials of
// lower degree in Estrin's form (a shorter dependency chain), within about
// 2^-45 relative, enough to decide all but about one rounding in a million;
// the rest go on to the longer ones above. log_of_float_short: as log_of_float with
// log1p to u^5 (remainder below 2^-56, so below 2^-46.8 |log x|, as |log x|
// >= 2^-9.1 unless e + s and log(c 2^s) are both zero, when it is at least
// |u| (1 - |u|)), and its roundings (4 * 2^-53, a cancellation by at most
// 3): within 2^-46.4 |log x|. exp_short: as exp_core with e^r - 1 to r^4
// (remainder below 2^-49.5) and its roundings: within 2^-49.2. So e^(y log
// x) is within 2^-49.2 + 2^-46.3 |z|; the test uses 2^-49 + 2^-46 |z|.
inline double log_of_float_short(float x) {
  const FloatLogReduction red = log_reduction(x);
  const LogEntry& t = red.t;
  const double m = red.m;
  const double u = m * t.c - 1.0;  // exact: 24 + 12 bits
  const double u2 = u * u;
  const double log1p_u =
      u + u2 * ((-0.5 + u * 0.3333333333333333) + u2 * (-0.25 + u * 0.2));
  const double k = red.k;
  return (k * kLn2Split[0] + t.minus_log.hi) + (log1p_u + (k * kLn2Split[1] + t.minus_log.lo));
}

// |z| <= 150
inline double exp_short(double z) {
  const double n = round_to_integer(z * kInvLn2Times128);
  const std::int64_t ni = static_cast<std::int64_t>(n);
  const int j = static_cast<int>(ni & 127);
  const int scale = static_cast<int>((ni - j) / 128);
  const double r = (z - n * kLn2Over128Split[0]) - n * kLn2Over128Split[1];
  const double r2 = r * r;
  const double p = r + r2 * ((0.5 + r * 0.16666666666666666) + r2 * 0.041666666666666664);
  const double tj = kExp2Table[j].hi;
  return (tj + tj * p) * power_of_two(scale);
}

}  // namespace sarvelo::portable::detail

namespace sarvelo::portable {

// x^y with C's special values: powf_short first; where it cannot decide,
// z = y log|x| is within 5 * 2^-53 |z|, so
// e^z within 2^-51.9 + 5 * 2^-53 |z|; the test uses 2^-50 + 2^-49 |z|.
inline float powf(float x, float y) {
  using namespace detail;
  const std::uint32_t ax = bits(x) & 0x7fffffffu;
  const std::uint32_t ay = bits(y) & 0x7fffffffu;
  const float inf = as_float(0x7f800000u);
  if (ay == 0 || bits(x) == 0x3f800000u) return 1.0f;
  if (is_nan(x) || is_nan(y)) return x + y;
  const bool y_negative = sign_bit(y);
  if (ay == 0x7f800000u) {
    if (ax == 0x3f800000u) return 1.0f;  // (-1)^+-inf
    return (ax < 0x3f800000u) == y_negative ? inf : 0.0f;
  }
  const int y_class = integer_class(y);
  const bool negative = sign_bit(x) && y_class == 1;
  if (ax == 0 || ax == 0x7f800000u) {
    const bool big = (ax == 0) == y_negative;  // 0^-y and inf^y are infinite
    return with_sign(big ? inf : 0.0f, negative);
  }
  if (sign_bit(x) && y_class == 0) return (x - x) / (x - x);  // NaN
  if (ax == 0x3f800000u) return negative ? -1.0f : 1.0f;
  float out;
  const double zs = static_cast<double>(y) * log_of_float_short(as_float(ax));
  if (zs <= 89.5 && zs >= -104.5) {
    const double rs = exp_short(zs);
    if (float_decided(rs, rs * (0x1p-49 + abs_of(zs) * 0x1p-46), out)) return with_sign(out, negative);
  }
  const double z = static_cast<double>(y) * log_of_float(as_float(ax));
  if (z > 89.5) return with_sign(inf, negative);
  if (z < -104.5) return with_sign(0.0f, negative);
  const double r = exp_core(z);
  if (float_decided(r, r * (kTwoPowMinus50 + abs_of(z) * kTwoPowMinus49), out)) {
    return with_sign(out, negative);
  }
  return with_sign(accurate_powf(as_float(ax), y), negative);
}

}  // namespace sarvelo::portable
