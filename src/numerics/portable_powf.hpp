// x^y in float, correctly rounded, with C's special values.
//
// Fast path in two tiers, both in double: y log x by log_of_float_short and
// e^z by exp_short (lower degrees, Estrin's form), within 2^-49.2 + 2^-46.3
// |z| relative, which decides all but about one rounding in a million; then
// log_of_float (within 4 * 2^-53) and exp_core (2^-51.9), within 2^-51.9 +
// 5 * 2^-53 |z|. The comments below have the sums. The rest goes to
// accurate_powf, pow's accurate path rounded to float (portable_pow.hpp),
// which also finds the exact and midpoint results.
//
// Tables: those of exp (portable_expf.hpp) and log (portable_log.hpp).
//
// Hard cases (tools/mathcheck/hard_cases.hpp, powf_hard_cases, and the
// exhaustive checks of the generator's exponents, `sarvelo_mathcheck
// powf_23 powf_16`): results that are floats or midpoints (a^2 with 25
// bits, a^n, roots of squares), 2^y at the subnormal end (2^-150 ties to
// 0) and at overflow, x next to 1 with large |y|.
#pragma once

#include <cstdint>

#include "numerics/portable_bits.hpp"
#include "numerics/portable_expf.hpp"
#include "numerics/portable_log.hpp"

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

[[gnu::noinline]] float accurate_powf(float x, float y);  // |x| result, x > 0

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
