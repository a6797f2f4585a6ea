// log x's accurate path: the logarithm in fixed point, shared with pow's.
#include "numerics/portable_log.hpp"

#include <cstdint>

#include "numerics/portable_accurate.hpp"

namespace sarvelo::portable::detail {

// log x, x > 0 finite, x != 1: x = m 2^e with m in [2/3, 4/3), log m =
// 2 atanh(u), u = |m - 1| / (m + 1) <= 1/5. u is off by one ulp; each power
// u^(2k+1) and its quotient by 2k+1 add at most three more per term; the
// doubling doubles it all; e*ln2 is off by |e| ulps.
Approx log_fixed(int n, double x) {
  const Parts p = parts_of(x);
  int e = p.exponent + 52;
  Fixed m;
  if (p.mantissa > 6004799503160661ull) {  // m > 4/3 (2^52 * 4/3 rounded down)
    ++e;
    m = fixed_from_scaled(n, p.mantissa, -53);
  } else {
    m = fixed_from_scaled(n, p.mantissa, -52);
  }
  const Fixed one = fixed_from_uint(n, 1);
  const bool m_below_one = fixed_compare(m, one) < 0;
  const Fixed d = m_below_one ? fixed_sub(one, m) : fixed_sub(m, one);
  const Fixed u = fixed_div(d, fixed_add(m, one));
  const Fixed u2 = fixed_mul(u, u);
  Fixed s = u;
  Fixed power = u;
  int terms = 1;
  for (std::uint64_t k = 1;; ++k) {
    power = fixed_mul(power, u2);
    const Fixed t = fixed_div_small(power, 2 * k + 1);
    if (fixed_is_zero(t)) break;
    s = fixed_add(s, t);
    ++terms;
  }
  const Fixed log_m = fixed_shift_left(s, 1);
  const double log_m_err = 2.0 * (4.0 * terms + 8.0);
  Approx a;
  const std::uint64_t abs_e = e < 0 ? static_cast<std::uint64_t>(-e) : static_cast<std::uint64_t>(e);
  const Fixed e_ln2 = fixed_mul_small(ln2_fixed(n), abs_e);
  a.err = log_m_err + static_cast<double>(abs_e) + 1.0;
  if (e == 0) {
    a.v = log_m;
    a.negative = m_below_one;
  } else if ((e > 0) == !m_below_one) {
    a.v = fixed_add(e_ln2, log_m);
    a.negative = e < 0;
  } else {
    a.v = fixed_sub(e_ln2, log_m);  // |e| ln2 >= ln2 > |log m|
    a.negative = e < 0;
  }
  return a;
}

double accurate_log(double x) {
  return ziv(kDoubleFormat, [&](int n) { return log_fixed(n, x); });
}

}  // namespace sarvelo::portable::detail
