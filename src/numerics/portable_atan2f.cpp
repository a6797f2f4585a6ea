// atan2's accurate path: atan's series in fixed point.
#include "numerics/portable_atan2f.hpp"

#include <cstdint>

#include "numerics/portable_accurate.hpp"

namespace sarvelo::portable::detail {
namespace {

// sum_k (-1)^k first ratio^k / (2k + 1): atan's series, with ratio = u^2
// (possibly scaled); each term one product and one quotient.
Fixed atan_series(const Fixed& first, const Fixed& ratio, int& terms) {
  Fixed positive = first, negative = fixed_zero(first.n), power = first;
  terms = 1;
  for (std::uint64_t k = 1;; ++k) {
    power = fixed_mul(power, ratio);
    const Fixed term = fixed_div_small(power, 2 * k + 1);
    if (fixed_is_zero(term)) break;
    if (k & 1u) {
      negative = fixed_add(negative, term);
    } else {
      positive = fixed_add(positive, term);
    }
    ++terms;
  }
  return fixed_sub(positive, negative);
}

// atan2(y, x) for finite nonzero floats. u = min/max of |x|, |y| is U 2^-t
// with U in [1/2, 1): for t = 0, atan u = pi/4 - atan w, w = (1-U)/(1+U) <=
// 1/3; for t >= 1 the series of atan runs in U with ratio U^2 2^-2t. U and w
// are off by two ulps, each term adds four, pi/2 and its multiples one each.
Approx atan2_fixed(int n, float y, float x) {
  const Parts py = float_parts(y), px = float_parts(x);
  const bool swap = py.exponent > px.exponent ||
                    (py.exponent == px.exponent && py.mantissa > px.mantissa);
  const Parts num = swap ? px : py, den = swap ? py : px;
  const int s = den.exponent - num.exponent;  // >= 0
  const Fixed pio2 = pio2_fixed(n);
  Fixed atan_u;
  int t = 0;
  int terms = 0;
  if (s == 0 && num.mantissa == den.mantissa) {
    atan_u = fixed_shift_right(pio2, 1);
  } else {
    const bool halve = num.mantissa >= den.mantissa;
    t = halve ? s - 1 : s;
    const Fixed big_u = fixed_div(fixed_from_uint(n, num.mantissa),
                                  fixed_from_uint(n, halve ? 2 * den.mantissa : den.mantissa));
    if (t == 0) {
      const Fixed one = fixed_from_uint(n, 1);
      const Fixed w = fixed_div(fixed_sub(one, big_u), fixed_add(one, big_u));
      atan_u = fixed_sub(fixed_shift_right(pio2, 1), atan_series(w, fixed_mul(w, w), terms));
    } else {
      const Fixed ratio =
          fixed_shift_right(fixed_mul(big_u, big_u), 2 * t < 64 * n ? 2 * t : 64 * n - 1);
      atan_u = atan_series(big_u, ratio, terms);
    }
  }
  Approx a;
  a.err = 4.0 * terms + 8.0;
  a.negative = sign_bit(y);
  if (!swap && !sign_bit(x)) {
    a.v = atan_u;
    a.scale = -t;
    return a;
  }
  Fixed v = t > 0 ? fixed_shift_right(atan_u, t < 64 * n ? t : 64 * n - 1) : atan_u;
  if (swap) v = fixed_sub(pio2, v);
  if (sign_bit(x)) v = fixed_sub(fixed_shift_left(pio2, 1), v);
  a.v = v;
  a.err += 4.0;
  return a;
}

}  // namespace

float accurate_atan2f(float y, float x) {
  return static_cast<float>(ziv(kFloatFormat, [&](int n) { return atan2_fixed(n, y, x); }));
}

}  // namespace sarvelo::portable::detail
