// sin x in double, correctly rounded.
//
// Fast path in double-double: the reduction to |r| <= pi/4 as a pair
// (Cody and Waite with pi/2 in four parts below 2^20, within 2^-100 |x -
// k P1| + 2^-125; Payne and Hanek above), then sin or cos of r by Taylor
// series to r^21 and r^24 in pairs (sin_cos_dd, within 2^-77); the test
// uses 2^-76 and the reduction's bound. The rest goes to accurate_sin: the
// reduction with as many bits of 2/pi as the precision needs and the series
// in fixed point, Ziv's retries (portable_accurate.hpp).
//
// Tables: 1/n! for n < 28 as pairs in portable_sin_tables.cpp, written by
// tools/mathcheck/make_tables.cpp (`sarvelo_make_tables sin`); those of the
// reduction (portable_reduce.hpp).
//
// Hard cases (tools/mathcheck/hard_cases.hpp, sin_hard_cases): the double
// closest to a multiple of pi/2, 6381956970095103 * 2^797 (about 2^-61
// off it), and its neighbours; the doubles next to k pi/2 for k < 2000;
// the transforms' twiddle angles +-2 pi / n and their halves for n up to
// 70000; the ends 2^-26, pi/4, 2^20 and the largest double.
#pragma once

#include <cstdint>

#include "numerics/portable_bits.hpp"
#include "numerics/portable_reduce.hpp"

namespace sarvelo::portable::detail {

extern const DoubleDouble kInverseFactorial[28];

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

[[gnu::noinline]] double accurate_sin(double x);  // |x| >= 2^-26

}  // namespace sarvelo::portable::detail

namespace sarvelo::portable {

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
