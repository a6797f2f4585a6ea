// Correctly rounded double functions: fast paths in double-double arithmetic
// with an error bound computed per argument, decided by double_decided();
// the rare undecided arguments go to the accurate path. Same rules as
// portable_float.hpp: IEEE basic operations only, in the grouping written.
#pragma once

#include <cstdint>

#include "numerics/portable_bits.hpp"
#include "numerics/portable_float.hpp"
#include "numerics/portable_slow.hpp"

namespace sarvelo::portable::detail {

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

// The first, cheaper tier of log and pow: an absolute error near 2^-66
// instead of 2^-80, enough to decide all but about one rounding in a
// thousand; the rest go on to log_dd and exp_dd. Written so that each
// line has a lane-by-lane copy in portable_lanes_kernel.cpp.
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
struct LogFast {
  DoubleDouble value;
  double err;  // absolute bound
};

inline LogFast log_fast(double x) {
  const LogReduction red = log_reduction(x);
  const LogEntry& t = red.t;
  const std::uint64_t mb = red.m_bits;
  const double m = as_double(mb);
  const double m_hi = as_double(mb & 0xfffffffffffff000ull);
  const double v = m_hi * t.c - 1.0;
  const DoubleDouble uu = two_sum(v, (m - m_hi) * t.c);  // v and w may cancel
  const double u = uu.hi;
  const double u2 = u * u;
  const double q = (-0.5 + u * 0.3333333333333333) +
               u2 * ((-0.25 + u * 0.2) +
                     u2 * ((-0.16666666666666666 + u * 0.14285714285714285) + u2 * -0.125));
  const double k = red.k;
  const DoubleDouble a = fast_two_sum(k * kLn2Split[0], t.minus_log.hi);  // |k ln2| > |log(c 2^s)| or k = 0
  const DoubleDouble s = two_sum(a.hi, u);
  const double low = (((a.lo + s.lo) + (k * kLn2Split[1] + t.minus_log.lo)) + uu.lo) + u2 * q;
  const DoubleDouble l = two_sum(s.hi, low);
  return {l, u2 * 0x1p-51 + abs_of(l.hi) * 0x1p-99 + abs_of(k) * 0x1p-83};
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
// (tiny y) are off by less than 2^-1074 absolute.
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
  const double t = p - n * kLn2Over128Split[0];
  const double d = (q - n * kLn2Over128Split[1]) - n * kLn2Over128Split[2];
  constexpr double kShifter34 = 393216.0;  // 1.5 * 2^18: rounds to multiples of 2^-34
  const double r_h = (t + kShifter34) - kShifter34;
  const double r_l = (t - r_h) + d;
  const double rho = r_h + r_l;
  const double rho2 = rho * rho;
  const double em1_tail =
      rho2 * ((0.5 + rho * 0.16666666666666666) +
              rho2 * ((0.041666666666666664 + rho * 0.008333333333333333) + rho2 * 0.001388888888888889));
  const DoubleDouble& tj = kExp2Table[j];
  const DoubleDouble th = split(tj.hi);
  const double pr = tj.hi * r_h;
  const double pr_lo = (th.hi * r_h - pr) + th.lo * r_h;
  const DoubleDouble w0 = fast_two_sum(tj.hi, pr);
  const double wl = ((w0.lo + pr_lo) + tj.lo * (1.0 + (rho + em1_tail))) + tj.hi * (r_l + em1_tail);
  const DoubleDouble w = fast_two_sum(w0.hi, wl);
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

// sin(r) (odd) or cos(r) for a pair |r| <= pi/4 + 2^-40: Taylor to r^21 and
// r^24; the terms up to r^9 and r^8 in pairs, the rest in double (below
// 2^-28 relative, so their roundings stay below 2^-79). Relative error below
// 2^-77.
inline DoubleDouble sin_cos_dd(DoubleDouble r, bool cosine) {
  const DoubleDouble r2 = fast_two_sum(two_square(r.hi).hi,
                                       two_square(r.hi).lo + (r.hi * r.lo) * 2.0);
  const double w = r2.hi;
  const int first = cosine ? 0 : 1;  // coefficient k is (-1)^k / (2k + first)!
  const DoubleDouble* f = kInverseFactorial;
  // double part: k = 5 .. 10 (sine) or 11 (cosine)
  double tail = cosine ? -f[22].hi + w * f[24].hi : 0.0;
  tail = (cosine ? f[20].hi : f[21].hi) + w * tail;
  tail = (cosine ? -f[18].hi : -f[19].hi) + w * tail;
  tail = (cosine ? f[16].hi : f[17].hi) + w * tail;
  tail = (cosine ? -f[14].hi : -f[15].hi) + w * tail;
  tail = (cosine ? f[12].hi : f[13].hi) + w * tail;
  tail = (cosine ? -f[10].hi : -f[11].hi) + w * tail;
  DoubleDouble acc{tail, 0.0};
  for (int k = 4; k >= 0; --k) {
    const DoubleDouble c = f[2 * k + first];
    const DoubleDouble signed_c = (k & 1) ? DoubleDouble{-c.hi, -c.lo} : c;
    acc = dd_add(dd_mul(acc, r2), signed_c);
  }
  return cosine ? acc : dd_mul(acc, r);
}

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

// sin x: |x| < 2^-26 rounds to x; |x| < 2^20 is reduced with pi/2 in four
// parts (33, 33, 33, 53 bits) in pair arithmetic, |r - r_true| <= 2^-100 |x
// - k P1| + 2^-125; larger |x| by reduce_large.
inline double sin(double x) {
  using namespace detail;
  const std::uint64_t ax = bits(x) & 0x7fffffffffffffffull;
  if (ax < 0x3e50000000000000ull) return x;
  if (ax >= 0x7ff0000000000000ull) return x - x;
  const double xa = as_double(ax);
  DoubleDouble r;
  unsigned quadrant = 0;
  double r_err = 0.0;
  if (ax <= 0x3fe921fb54442d18ull) {  // |x| <= pi/4
    r = {xa, 0.0};
  } else if (ax < 0x4130000000000000ull) {  // |x| < 2^20
    const double k = round_to_integer(xa * kTwoOverPi);
    const double t1 = xa - k * kPiOver2Split[0];
    const DoubleDouble t2 = two_sum(t1, -(k * kPiOver2Split[1]));
    const DoubleDouble t3 = dd_add(t2, DoubleDouble{-(k * kPiOver2Split[2]), 0.0});
    const DoubleDouble k4 = two_prod(k, kPiOver2Split[3]);
    r = dd_add(t3, DoubleDouble{-k4.hi, -k4.lo});
    quadrant = static_cast<unsigned>(static_cast<std::int64_t>(k)) & 3u;
    r_err = abs_of(t1) * 0x1p-100 + 0x1p-125;
  } else {
    quadrant = reduce_large(xa, r);
    r_err = 0x1p-125 + abs_of(r.hi) * 0x1p-99;
  }
  DoubleDouble v = sin_cos_dd(r, (quadrant & 1u) != 0);
  if (((quadrant & 2u) != 0) != sign_bit(x)) v = {-v.hi, -v.lo};
  double out;
  if (double_decided(v, (abs_of(v.hi) * 0x1p-76 + r_err * 1.2) * 1.001, out)) return out;
  return accurate_sin(x);
}

}  // namespace sarvelo::portable
