// x^y in double, correctly rounded, with C's special values.
//
// Fast path in two tiers. pow_fast: y log x from log_fast as a pair split
// for exact products, then e^z by 2^(j/128 + K) e^r with e^r - 1 to r^5
// (exp_tail), within |y| err(log) + 2^-73 |z| + 2^-67 relative (its comment
// has the sum): all but one rounding in about 5700 at the generator's
// exponent -17/6 and 6700 at -3/2 (over 2 10^7 bases spread evenly
// in log from 1e-4 to 1e4: sarvelo_mathcheck first_tiers). Then log_dd and
// exp_dd, within |y| err(log) + 2^-100 |z| + 2^-75. What neither decides,
// and the subnormal results, go to accurate_pow: e^(y log x) in fixed point
// with Ziv's retries, and the test for exact and midpoint results, which no
// approximation can decide.
//
// Tables: those of exp (portable_expf.hpp) and log (portable_log.hpp).
//
// Hard cases (tools/mathcheck/hard_cases.hpp, pow_hard_cases): x^y exact or
// a midpoint (a^2 with 54 bits, a^n, squares and fourth powers to y = 1/2,
// 3/4, -1/2); 2^y and its neighbours at the overflow and subnormal ends;
// x next to 1 with |y| up to 1e17; the generator's exponent -17/6 widened
// from float.
#pragma once

#include <cstdint>

#include "numerics/portable_bits.hpp"
#include "numerics/portable_expf.hpp"
#include "numerics/portable_log.hpp"

namespace sarvelo::portable::detail {

// e^z for a pair z with -746 < z.hi < 710, as a pair w and an exponent:
// e^z = w 2^scale, relative error below 2^-75. z = (128K + j) ln2/128 + r,
// |r| <= ln2/256 (three parts of ln2/128, the first two of 35 bits so the
// products are exact for |N| < 2^18); e^r - 1 = r + r^2/2 (pair) + r^3 Q(r)
// (double, Q to r^4, remainder below 2^-83); times 2^(j/128) as a pair.
inline DoubleDouble exp_dd(DoubleDouble z, int& scale) {
  const double n = round_to_integer(z.hi * kInvLn2Times128);
  const std::int64_t ni = static_cast<std::int64_t>(n);
  const int j = static_cast<int>(ni & 127);
  scale = static_cast<int>((ni - j) / 128);
  const double t = z.hi - n * kLn2Over128Split[0];
  const DoubleDouble a = two_sum(t, -(n * kLn2Over128Split[1]));
  // Renormalized: z.lo may pass ulp(r)/2 by far, and r^3 would miss it.
  const DoubleDouble r = two_sum(a.hi, a.lo + (z.lo - n * kLn2Over128Split[2]));
  const double rh = r.hi;
  const double rl = r.lo;
  const DoubleDouble sq = two_square(rh);
  const double q =
      0.16666666666666666 +
      rh * (0.041666666666666664 +
            rh * (0.008333333333333333 + rh * (0.001388888888888889 + rh * 0.0001984126984126984)));
  const DoubleDouble head = fast_two_sum(rh, sq.hi * 0.5);
  const double head_lo = (((head.lo + rl) + sq.lo * 0.5) + rh * rl) + (rh * sq.hi) * q;
  const DoubleDouble em1 = fast_two_sum(head.hi, head_lo);  // e^r - 1
  const DoubleDouble& tj = kExp2Table[j];
  const DoubleDouble pr = two_prod(tj.hi, em1.hi);
  const DoubleDouble w = fast_two_sum(tj.hi, pr.hi);
  const double wl = (((w.lo + pr.lo) + tj.hi * em1.lo) + tj.lo) + tj.lo * em1.hi;
  return fast_two_sum(w.hi, wl);
}

// x^y for positive finite x and 0 < |y| < 2^64 by the first tier, true
// when it decides: z = y log x with y = y_hi + y_lo (Veltkamp) and L1 the
// top 26 bits of log's high part, so z = P + Q with P = y_hi L1 exact and
// Q = y_hi (L - L1) + y_lo L within 2^-75.4 |z|. Then e^z = 2^(j/128 + K)
// e^r: n = 128K + j nearest to P 128/ln2, t = P - n C1 exact (as in
// exp_core), r = t + d with d = Q - n C2 - n C3 (|d| <= 2^-24 |z| + 2^-35.7
// |z| + 2^-43), |r| <= 2^-8.5 for |z| < 709; r = r_h + r_l with r_h = t
// rounded to a multiple of 2^-34 (26 bits, t - r_h exact). e^r - 1 = r +
// r^2 p(r), p to r^4 in Estrin's form (remainder below 2^-71.7), p's
// roundings below 2.9 * 2^-53 r^2 <= 2^-68.5; 2^(j/128) r_h is exact
// (two_prod_short), the low
// parts' roundings below 2^-68.4 + 2^-74.4 |z|, and d's and r_l's below
// 2^-75.4 |z|. Relative bound: |y| err(log) + 2^-73 |z| + 2^-67; the test
// uses 1.001 |y| err(log) + 2^-72 |P| + 2^-66.5. Products that underflow
// (tiny y) are off by less than 2^-1074 absolute. The steps from n on
// (exp_tail) are written once for one double and for the vector lanes of
// portable_lanes_kernel.cpp.
// e^(P + Q) = w 2^K from P, Q, n = 128K + j and 2^(j/128) = tj_hi + tj_lo
// (pow_fast's comment has the bound). L: a lane type (ScalarLane).
template <class L, class V = typename L::V>
typename L::Pair exp_tail(V p, V q, V n, V tj_hi, V tj_lo) {
  using Pair = typename L::Pair;
  const V t = p - n * kLn2Over128Split[0];
  const V d = (q - n * kLn2Over128Split[1]) - n * kLn2Over128Split[2];
  constexpr double kShifter34 = 393216.0;  // 1.5 * 2^18: rounds to multiples of 2^-34
  const V r_h = (t + kShifter34) - kShifter34;
  const V r_l = (t - r_h) + d;
  const V rho = r_h + r_l;
  const V rho2 = rho * rho;
  const V em1_tail =
      rho2 * ((0.5 + rho * 0.16666666666666666) +
              rho2 * ((0.041666666666666664 + rho * 0.008333333333333333) + rho2 * 0.001388888888888889));
  const Pair th = L::split(tj_hi);
  const V pr = tj_hi * r_h;
  const V pr_lo = (th.hi * r_h - pr) + th.lo * r_h;
  const Pair w0 = L::fast_two_sum(tj_hi, pr);
  const V wl = ((w0.lo + pr_lo) + tj_lo * (1.0 + (rho + em1_tail))) + tj_hi * (r_l + em1_tail);
  return L::fast_two_sum(w0.hi, wl);
}

inline bool pow_fast(double x, double y, double& out) {
  const LogFast l = log_fast(x);
  const DoubleDouble ys = split(y);
  const double l1 = as_double(bits(l.value.hi) & 0xfffffffff8000000ull);
  const double p = ys.hi * l1;
  if (!(p < 709.0 && p > -707.0)) return false;
  const double q = ys.hi * ((l.value.hi - l1) + l.value.lo) + ys.lo * l.value.hi;
  const double n = round_to_integer(p * kInvLn2Times128);
  const std::int64_t ni = static_cast<std::int64_t>(n);
  const int j = static_cast<int>(ni & 127);
  const int scale = static_cast<int>((ni - j) / 128);
  const DoubleDouble w = exp_tail<ScalarLane>(p, q, n, kExp2Table[j].hi, kExp2Table[j].lo);
  const double rel = abs_of(y) * l.err * 1.001 + abs_of(p) * 0x1p-72 + 0x1.7p-67;  // 0x1.7p-67 > 2^-66.5
  if (!double_decided(w, abs_of(w.hi) * rel, out)) return false;
  out *= power_of_two(scale);  // the result is normal
  return true;
}

inline int integer_class(double y) {
  const std::uint64_t a = bits(y) & 0x7fffffffffffffffull;
  const int e = static_cast<int>(a >> 52);
  if (e < 1023) return a == 0 ? 2 : 0;
  if (e >= 1023 + 53) return 2;
  const int fraction_bits = 1075 - e;
  const std::uint64_t m = (a & 0xfffffffffffffull) | (std::uint64_t{1} << 52);
  if (m & ((std::uint64_t{1} << fraction_bits) - 1u)) return 0;
  return ((m >> fraction_bits) & 1u) ? 1 : 2;
}
[[gnu::noinline]] double accurate_pow(double x, double y);  // x > 0, x != 1, y != 0

}  // namespace sarvelo::portable::detail

namespace sarvelo::portable {

// x^y with C's special values: pow_fast first; where it cannot decide, z =
// y log|x| as a pair (Dekker) is within |y| err(log) + 2^-100 |z|, e^z
// within that plus 2^-75 relative.
inline double pow(double x, double y) {
  using namespace detail;
  const std::uint64_t ax = bits(x) & 0x7fffffffffffffffull;
  const std::uint64_t ay = bits(y) & 0x7fffffffffffffffull;
  const double inf = as_double(0x7ff0000000000000ull);
  constexpr std::uint64_t kOne = 0x3ff0000000000000ull;
  if (ay == 0 || bits(x) == kOne) return 1.0;
  if (is_nan(x) || is_nan(y)) return x + y;
  const bool y_negative = sign_bit(y);
  if (ay == 0x7ff0000000000000ull) {
    if (ax == kOne) return 1.0;
    return (ax < kOne) == y_negative ? inf : 0.0;
  }
  const int y_class = integer_class(y);
  const bool negative = sign_bit(x) && y_class == 1;
  if (ax == 0 || ax == 0x7ff0000000000000ull) {
    const bool big = (ax == 0) == y_negative;
    return with_sign(big ? inf : 0.0, negative);
  }
  if (sign_bit(x) && y_class == 0) return (x - x) / (x - x);
  if (ax == kOne) return negative ? -1.0 : 1.0;
  const double xa = as_double(ax);
  // |log x| >= 2^-53 for x != 1, so |y| >= 2^64 over- or underflows.
  if (ay >= 0x43f0000000000000ull) return with_sign((ax > kOne) != y_negative ? inf : 0.0, negative);
  double fast;
  if (pow_fast(xa, y, fast)) return with_sign(fast, negative);
  const LogResult l = log_dd(xa);
  const DoubleDouble zp = two_prod(y, l.value.hi);
  const DoubleDouble z = fast_two_sum(zp.hi, zp.lo + y * l.value.lo);
  if (z.hi > 710.0) return with_sign(inf, negative);
  if (z.hi < -746.0) return with_sign(0.0, negative);
  if (z.hi < 709.0 && z.hi > -707.0) {
    int scale;
    const DoubleDouble w = exp_dd(z, scale);
    const double rel = abs_of(y) * l.err * 1.001 + abs_of(z.hi) * 0x1p-100 + 0x1p-75;
    // Rounding commutes with the scaling: the result is normal.
    double out;
    if (rel < 0x1p-56 && double_decided(w, abs_of(w.hi) * rel * 1.001, out)) {
      return with_sign(out * power_of_two(scale), negative);
    }
  }
  return with_sign(accurate_pow(xa, y), negative);
}

}  // namespace sarvelo::portable
