// log x in double, correctly rounded, and the reductions and first tier it
// shares with pow (and, in vector lanes, with log_lanes and pow_lanes).
//
// Fast path in two tiers: log_fast, within 2^-51 u^2 + 2^-99 |log x| +
// 2^-83 |k| absolute (about 2^-66, enough for all but one rounding in about
// 43000 floats of (0, 1) widened, the deviates' arguments, and 200000
// doubles spread evenly in log from 1e-6 to 1e6, over 2 10^7 each:
// sarvelo_mathcheck first_tiers), then log_dd, within 2^-51.9 |u|^3 +
// 2^-84 + 2^-100 |log x|;
// their comments have the sums. What neither decides goes to accurate_log:
// 2 atanh in fixed point, Ziv's retries (portable_accurate.hpp).
//
// Tables: by the top 8 bits of the mantissa m in [1, 2), c about 1/m to 12
// bits and -log(c 2^s) as a pair, and ln 2 in two parts (42, 53 bits), in
// portable_log_tables.cpp, written by tools/mathcheck/make_tables.cpp
// (`sarvelo_make_tables log`).
//
// Hard cases (tools/mathcheck/hard_cases.hpp, log_hard_cases): x next to 1,
// where log x is tiny and the table entry is exactly 1; the subnormals;
// every power of two and its neighbours; the widened floats below 1.
#pragma once

#include <cstdint>

#include "numerics/portable_bits.hpp"

namespace sarvelo::portable::detail {

struct LogEntry {
  double c;       // about 1/m at the interval's centre, 12 bits
  int shift;      // 1: the exponent is raised and m*c is about 1 for m/2
  DoubleDouble minus_log;  // -log(c * 2^s)
};

extern const LogEntry kLogTable[256];  // by the top 8 bits of m in [1, 2)
extern const double kLn2Split[2];      // 42, 53 bits

struct LogResult {
  DoubleDouble value;
  double err;  // absolute bound
};

// x = m 2^e for finite positive x (subnormals scaled by 2^54 first): the
// table entry of m in [1, 2), m's bits, and k = e + s as a double.
struct LogReduction {
  const LogEntry& t;
  std::uint64_t m_bits;
  double k;
};

inline LogReduction log_reduction(double x) {
  std::uint64_t b = bits(x);
  int e = static_cast<int>(b >> 52) - 1023;
  if (e == -1023) {  // subnormal: scale by 2^54
    b = bits(x * 18014398509481984.0);
    e = static_cast<int>(b >> 52) - 1023 - 54;
  }
  const LogEntry& t = kLogTable[(b >> 44) & 255u];
  return {t, (b & 0xfffffffffffffull) | 0x3ff0000000000000ull, static_cast<double>(e + t.shift)};
}

// log x for finite positive x != 1: x = m 2^e, m*c = 1 + u exactly as a pair
// (Dekker), |u| <= 2^-8; log1p(u) = u - u^2/2 (pair) + u^3 P(u) (double,
// P to u^7, remainder below 2^-80 |u|); plus (e + s) ln2 (ln2 in 42 + 53
// bits, the first product exact) and -log(c 2^s) as pairs. The double tail
// u^3 P carries four roundings and the neglected low part of u: at most
// 2^-51.9 |u|^3; the rest is below 2^-84 + 2^-100 |log x|.
inline LogResult log_dd(double x) {
  const LogReduction red = log_reduction(x);
  const LogEntry& t = red.t;
  const double m = as_double(red.m_bits);
  const DoubleDouble mc = two_prod_short(m, t.c);  // c has 12 bits
  // mc.hi - 1 is exact and 0 or at least 2^-53 >= |mc.lo|: the fast sum is exact.
  const DoubleDouble u = fast_two_sum(mc.hi - 1.0, mc.lo);
  const DoubleDouble sq = two_square(u.hi);
  const double uh = u.hi;
  const double p =
      0.3333333333333333 +
      uh * (-0.25 + uh * (0.2 + uh * (-0.16666666666666666 +
                                      uh * (0.14285714285714285 +
                                            uh * (-0.125 + uh * (0.1111111111111111 + uh * -0.1))))));
  const double tail = (uh * sq.hi) * p;
  const DoubleDouble head = fast_two_sum(uh, sq.hi * -0.5);
  const double head_lo = (((head.lo + u.lo) - sq.lo * 0.5) - uh * u.lo) + tail;
  const double k = red.k;
  const DoubleDouble a = two_sum(k * kLn2Split[0], t.minus_log.hi);
  const DoubleDouble s = two_sum(a.hi, head.hi);
  const double low = (((a.lo + s.lo) + k * kLn2Split[1]) + t.minus_log.lo) + head_lo;
  const DoubleDouble v = fast_two_sum(s.hi, low);
  const double au = abs_of(uh);
  return {v, ((au * au) * au) * 0x1p-51 + abs_of(v.hi) * 0x1p-99 + 0x1p-83 * (k != 0.0 ? 1.0 : 0.0)};
}

// The first, cheaper tier of log and pow: an absolute error near 2^-66
// instead of 2^-80, enough to decide all but one rounding in about 43000
// (log) or 5700 (pow; the figures at the top of this file and of
// portable_pow.hpp); the rest go on to log_dd and exp_dd. Its arithmetic
// after the table look-up (log_fast_steps) is written once for one double
// and for the vector lanes of portable_lanes_kernel.cpp.
//
// log x for finite positive x: x = m 2^e, m*c = 1 + u with m = m_hi + m_lo,
// m_hi its top 41 bits, so v = m_hi c - 1 is exact (41 + 12 bits, then
// Sterbenz) and w = m_lo c, |w| < 2^-40, is off by at most 2^-94; |u| <=
// 2^-8.9; u = v + w as an exact pair (they may cancel). log1p(u) - u =
// u^2 q(u) with q to u^6 (terms to u^8, remainder below 2^-59 u^2), in
// double at u's high part and in Estrin's form (a short dependency chain):
// q's and the product's roundings, u's and the sum into the low part stay
// below 3.6 * 2^-53 u^2. The head (e + s) ln2 -
// log(c 2^s) + u is exact as pairs; the low parts' roundings and ln2's
// third part grow with k = e + s, below 2^-84.2 for |k| <= 1075 and 2^-94
// for |k| = 1, and below 2^-102 |log x| when k = 0 (|log(c 2^s)| and |u|
// are then at most 1.7 |log x|). Bound: 2^-51 u^2 + 2^-99 |log x| + 2^-83
// |k|.
template <class L>
struct LogFastOf {
  typename L::Pair value;
  typename L::V err;  // absolute bound
};
using LogFast = LogFastOf<ScalarLane>;

// From m (with the leading 1), its top 41 bits m_hi, the entry's c and
// -log(c 2^s) (ml_hi + ml_lo), and k = e + s. L: a lane type (ScalarLane).
template <class L, class V = typename L::V>
LogFastOf<L> log_fast_steps(V m, V m_hi, V c, V k, V ml_hi, V ml_lo) {
  using Pair = typename L::Pair;
  const V v = m_hi * c - 1.0;
  const Pair uu = L::two_sum(v, (m - m_hi) * c);  // v and w may cancel
  const V u = uu.hi;
  const V u2 = u * u;
  const V q = (-0.5 + u * 0.3333333333333333) +
              u2 * ((-0.25 + u * 0.2) +
                    u2 * ((-0.16666666666666666 + u * 0.14285714285714285) + u2 * -0.125));
  const Pair a = L::fast_two_sum(k * kLn2Split[0], ml_hi);  // |k ln2| > |log(c 2^s)| or k = 0
  const Pair s = L::two_sum(a.hi, u);
  const V low = (((a.lo + s.lo) + (k * kLn2Split[1] + ml_lo)) + uu.lo) + u2 * q;
  const Pair l = L::two_sum(s.hi, low);
  return {l, u2 * 0x1p-51 + L::abs(l.hi) * 0x1p-99 + L::abs(k) * 0x1p-83};
}

inline LogFast log_fast(double x) {
  const LogReduction red = log_reduction(x);
  const LogEntry& t = red.t;
  const std::uint64_t mb = red.m_bits;
  return log_fast_steps<ScalarLane>(as_double(mb), as_double(mb & 0xfffffffffffff000ull), t.c,
                                    red.k, t.minus_log.hi, t.minus_log.lo);
}
[[gnu::noinline]] double accurate_log(double x);  // x > 0, x != 1

}  // namespace sarvelo::portable::detail

namespace sarvelo::portable {

inline double log(double x) {
  using namespace detail;
  const std::uint64_t b = bits(x);
  if (b >= 0x7ff0000000000000ull || b == 0) {  // negative, zero, infinite or NaN
    if ((b & 0x7fffffffffffffffull) == 0) return -as_double(0x7ff0000000000000ull);
    if (is_nan(x) || b == 0x7ff0000000000000ull) return x + x;
    return (x - x) / (x - x);
  }
  if (b == 0x3ff0000000000000ull) return 0.0;
  double out;
  const LogFast f = log_fast(x);
  if (double_decided(f.value, f.err * 1.001, out)) return out;
  const LogResult l = log_dd(x);
  if (double_decided(l.value, l.err * 1.001, out)) return out;
  return accurate_log(x);
}

}  // namespace sarvelo::portable
