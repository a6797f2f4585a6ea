// The accurate path's rounding into a format and the parts of an argument.
#include "numerics/portable_accurate.hpp"

#include "numerics/portable_bits.hpp"

namespace sarvelo::portable::detail {
namespace {

// count (<= 64) bits of the limbs read as one integer, from bit pos up.
std::uint64_t bits_at(const Fixed& a, int pos, int count) {
  std::uint64_t r = 0;
  for (int i = 0; i < count; ++i) {
    const int b = pos + i;
    // Positions outside the limbs read as zero, so pos may be negative or the window may run past
    // the top.
    if (b >= 0 && b < 64 * a.n && ((a.w[b / 64] >> (b % 64)) & 1u)) r |= std::uint64_t{1} << i;
  }
  return r;
}

bool any_bits_below(const Fixed& a, int pos) {
  for (int b = 0; b < pos && b < 64 * a.n; ++b) {
    if (b % 64 == 0 && pos - b >= 64) {
      if (a.w[b / 64] != 0) return true;
      // With the loop's own ++b this lands on the next limb's bit 0.
      b += 63;
      continue;
    }
    if ((a.w[b / 64] >> (b % 64)) & 1u) return true;
  }
  return false;
}

// Strips trailing zeros so that equal values compare equal whatever their q: 2^24 * 2^0 and 2^23 *
// 2^1 both become 1 * 2^24.
Rounded normalized(Rounded r) {
  if (r.infinite || r.n == 0) return Rounded{r.n, 0, r.infinite};
  while ((r.n & 1u) == 0) {
    r.n >>= 1;
    ++r.q;
  }
  return r;
}

bool same(Rounded a, Rounded b) {
  a = normalized(a);
  b = normalized(b);
  return a.infinite == b.infinite && a.n == b.n && a.q == b.q;
}

}  // namespace

Rounded round_to_format(const Fixed& v, int scale, Format f) {
  Rounded r;
  const int top = fixed_top_bit(v);
  if (top < 0) return r;
  const int unit = scale - 64 * (v.n - 1);  // weight of bit 0
  const int exponent = top + unit;
  if (exponent > f.emax) {
    r.infinite = true;
    return r;
  }
  // Below emin the spacing stops shrinking, which gives subnormals: for float q is never under
  // -126 - 24 + 1 = -149.
  const int q = (exponent > f.emin ? exponent : f.emin) - f.precision + 1;
  const int shift = q - unit;
  if (shift <= 0) {
    r.n = bits_at(v, 0, 64) << -shift;
    r.q = q;
    return r;
  }
  std::uint64_t n = bits_at(v, shift, 64);
  const bool half = bits_at(v, shift - 1, 1) != 0;
  // Above half rounds up; an exact half does so only when n is odd.
  if (half && (any_bits_below(v, shift - 1) || (n & 1u))) ++n;
  // A carry to 2^precision is still a valid n * 2^q, except at the top: for float, q = 104 gives
  // 2^128, past emax.
  if (n == (std::uint64_t{1} << f.precision) && q + f.precision > f.emax) {
    r.infinite = true;
    return r;
  }
  r.n = n;
  r.q = q;
  return r;
}

double to_double(Rounded r, bool negative) {
  double d;
  if (r.infinite) {
    d = as_double(0x7ff0000000000000ull);
  } else if (r.q < -1000) {
    // Scaled in two steps because power_of_two stops at -1022, while q reaches -1074 for double
    // subnormals.
    d = (static_cast<double>(r.n) * power_of_two(r.q + 200)) * power_of_two(-200);
  } else if (r.q > 1000) {
    d = (static_cast<double>(r.n) * power_of_two(r.q - 100)) * power_of_two(100);
  } else {
    d = static_cast<double>(r.n) * power_of_two(r.q);
  }
  return with_sign(d, negative);
}

bool decide(const Approx& a, Format f, double& out, Rounded& low) {
  low.infinite = true;  // no lower end yet
  const int frac_bits = 64 * (a.v.n - 1);
  int b = 0;  // err <= 2^b ulps
  if (a.err > 1.0) {
    const int e = static_cast<int>((bits(a.err) >> 52) & 0x7ff) - 1023;
    // Rounds the exponent up unless err is a power of two: 12 gives e = 3 and b = 4, so 16 ulps.
    b = e + ((bits(a.err) & 0xfffffffffffffull) != 0 ? 1 : 0);
  }
  if (b >= frac_bits - 8) return false;
  const Fixed e = fixed_ulps(a.v.n, b);
  // The lower end would fall below zero, so more limbs are needed.
  if (fixed_compare(a.v, e) < 0) return false;
  low = round_to_format(fixed_sub(a.v, e), a.scale, f);
  const Rounded high = round_to_format(fixed_add(a.v, e), a.scale, f);
  if (!same(low, high)) return false;
  out = to_double(high, a.negative);
  return true;
}

// x must be nonzero: the loop for subnormals ends only once a set bit reaches bit 52.
Parts parts_of(double x) {
  const std::uint64_t b = bits(x) & 0x7fffffffffffffffull;
  int e = static_cast<int>(b >> 52);
  std::uint64_t m = b & 0xfffffffffffffull;
  if (e == 0) {
    e = 1;
    while ((m >> 52) == 0) {
      m <<= 1;
      --e;
    }
  } else {
    m |= std::uint64_t{1} << 52;
  }
  return {m, e - 1075};
}

Parts float_parts(float x) {
  const Parts p = parts_of(static_cast<double>(x));
  // A float widened to double has 29 zero low bits, so the shift is exact: 1.0f gives 2^23 and
  // -23.
  return {p.mantissa >> 29, p.exponent + 29};  // 24 bits
}

}  // namespace sarvelo::portable::detail
