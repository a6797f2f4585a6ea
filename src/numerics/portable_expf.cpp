// e^x's accurate path: the exponential in fixed point, shared with pow's.
#include "numerics/portable_expf.hpp"

#include <cstdint>

#include "numerics/portable_accurate.hpp"

namespace sarvelo::portable::detail {

// e^(+-z), z >= 0 below 2^12, |z - z_true| <= z_err ulps. v = e^r, r in
// [0, ln2], scale = +-k. The k*ln2 product is off by at most k ulps; each
// Taylor term t_i = trunc(trunc(t_(i-1) r) / i) carries at most 2/(1 - r) < 7
// ulps, the tail after the first zero term less than 24; e^r <= 2 doubles
// the error of r.
Approx exp_fixed(int n, const Fixed& z, double z_err, bool negative) {
  const Fixed ln2 = ln2_fixed(n);
  std::int64_t k = static_cast<std::int64_t>(fixed_to_double(z) / 0.6931471805599453);
  Fixed r;
  if (!negative) {
    while (k > 0 && fixed_compare(fixed_mul_small(ln2, k), z) > 0) --k;
    while (fixed_compare(fixed_mul_small(ln2, k + 1), z) <= 0) ++k;
    r = fixed_sub(z, fixed_mul_small(ln2, k));
  } else {
    ++k;
    while (fixed_compare(fixed_mul_small(ln2, k), z) < 0) ++k;
    while (k > 0 && fixed_compare(fixed_mul_small(ln2, k - 1), z) >= 0) --k;
    r = fixed_sub(fixed_mul_small(ln2, k), z);
  }
  Fixed sum = fixed_from_uint(n, 1);
  Fixed term = sum;
  int terms = 0;
  for (std::uint64_t i = 1;; ++i) {
    term = fixed_div_small(fixed_mul(term, r), i);
    if (fixed_is_zero(term)) break;
    sum = fixed_add(sum, term);
    ++terms;
  }
  Approx a;
  a.v = sum;
  a.scale = negative ? static_cast<int>(-k) : static_cast<int>(k);
  a.err = 7.0 * terms + 24.0 + 2.0 * (z_err + static_cast<double>(k) + 1.0);
  return a;
}

float accurate_expf(float x) {
  const Parts p = float_parts(x);
  return static_cast<float>(ziv(kFloatFormat, [&](int n) {
    return exp_fixed(n, fixed_from_scaled(n, p.mantissa, p.exponent), 1.0, sign_bit(x));
  }));
}

}  // namespace sarvelo::portable::detail
