// sin x's accurate path: the reduction and the series in fixed point, shared
// with sinf's.
#include "numerics/portable_sin.hpp"

#include <cstdint>

#include "numerics/portable_accurate.hpp"

namespace sarvelo::portable::detail {
namespace {

// Alternating series sum_k (-1)^k t_k with t_k = t_(k-1) * ratio / divisor(k),
// returning the sum and the number of terms; each term carries at most four
// ulps of error (the ratio's own error included, ratio < 1).
template <class Divisor>
Fixed alternating_series(const Fixed& first, const Fixed& ratio, Divisor divisor, int& terms) {
  Fixed positive = first;
  Fixed negative = fixed_zero(first.n);
  Fixed t = first;
  terms = 1;
  for (std::uint64_t k = 1;; ++k) {
    t = fixed_div_small(fixed_mul(t, ratio), divisor(k));
    if (fixed_is_zero(t)) break;
    if (k & 1u) {
      negative = fixed_add(negative, t);
    } else {
      positive = fixed_add(positive, t);
    }
    ++terms;
  }
  return fixed_sub(positive, negative);
}

}  // namespace

// sin x, |x| >= 2^-26 finite. x*2/pi mod 4 from a window of 2/pi's bits
// (Payne and Hanek): the bits before it add multiples of 4, the bits after it
// less than one ulp, the final shift one more. r = f*pi/2 <= pi/4 is off by
// 2*pi/2 + 2 < 6 ulps, and so is sin or cos of it; the series adds four per
// term.
Approx sin_fixed(int n, double x) {
  const Parts p = parts_of(x);
  const int j0 = p.exponent - 1 > 1 ? p.exponent - 1 : 1;
  const int window_limbs = n + 1;
  std::uint64_t window[kMaxLimbs + 2] = {};  // little-endian
  for (int t = 0; t < window_limbs; ++t) {
    const int pos = j0 - 1 + 64 * t;
    const int idx = pos / 64, sh = pos % 64;
    std::uint64_t v = kTwoOverPiBits[idx] << sh;
    if (sh != 0) v |= kTwoOverPiBits[idx + 1] >> (64 - sh);
    window[window_limbs - 1 - t] = v;
  }
  std::uint64_t product[kMaxLimbs + 3] = {};
  std::uint64_t carry = 0;
  for (int t = 0; t < window_limbs; ++t) {
    std::uint64_t high;
    const std::uint64_t low = mul_wide(window[t], p.mantissa, high);
    product[t] = low + carry;
    carry = high + (product[t] < low ? 1 : 0);
  }
  product[window_limbs] = carry;
  const int shift = j0 - p.exponent + 127;
  Fixed f = fixed_zero(n);
  for (int i = 0; i < n; ++i) {
    const int pos = shift + 64 * i;
    const int idx = pos / 64, sh = pos % 64;
    std::uint64_t v = idx <= window_limbs ? product[idx] >> sh : 0;
    if (sh != 0 && idx + 1 <= window_limbs) v |= product[idx + 1] << (64 - sh);
    f.w[i] = v;
  }
  unsigned quadrant = static_cast<unsigned>(f.w[n - 1] & 3u);
  f.w[n - 1] = 0;
  bool flipped = false;
  if ((f.w[n - 2] >> 63) != 0) {
    f = fixed_sub(fixed_from_uint(n, 1), f);
    quadrant = (quadrant + 1) & 3u;
    flipped = true;
  }
  const Fixed r = fixed_mul(f, pio2_fixed(n));
  const Fixed r2 = fixed_mul(r, r);
  int terms = 0;
  Approx a;
  if (quadrant & 1u) {
    a.v = alternating_series(fixed_from_uint(n, 1), r2,
                             [](std::uint64_t k) { return (2 * k - 1) * (2 * k); }, terms);
  } else {
    a.v = alternating_series(r, r2, [](std::uint64_t k) { return (2 * k) * (2 * k + 1); }, terms);
  }
  a.err = 4.0 * terms + 8.0 + 6.0;
  const bool odd_flip = (quadrant & 1u) == 0 && flipped;
  a.negative = sign_bit(x) != ((quadrant >= 2) != odd_flip);
  return a;
}

double accurate_sin(double x) {
  return ziv(kDoubleFormat, [&](int n) { return sin_fixed(n, x); });
}

}  // namespace sarvelo::portable::detail
