// The accurate path of the portable maths (see portable_slow.hpp).
//
// Error accounting: an Approx is the magnitude v * 2^scale of a result, with
// |v - exact| <= err ulps of v's fixed format. Every truncating operation
// adds at most one ulp; the per-function comments add them up, generously
// rounded. The bound only has to be an upper bound: a loose one costs a
// retry with more bits, never a wrong result.
#include "numerics/portable_slow.hpp"

#include <cstdint>

#include "numerics/portable_bits.hpp"
#include "numerics/portable_fixed.hpp"

namespace sarvelo::portable::detail {
namespace {

struct Approx {
  Fixed v;
  int scale = 0;
  double err = 0.0;
  bool negative = false;
};

struct Format {
  int precision, emin, emax;
};
constexpr Format kFloatFormat{24, -126, 127};
constexpr Format kDoubleFormat{53, -1022, 1023};

// A rounded magnitude N * 2^q, or infinity.
struct Rounded {
  std::uint64_t n = 0;
  int q = 0;
  bool infinite = false;
};

constexpr int kPrecisions[] = {3, 5, 8, 16};  // limbs per attempt

// count (<= 64) bits of the limbs read as one integer, from bit pos up.
std::uint64_t bits_at(const Fixed& a, int pos, int count) {
  std::uint64_t r = 0;
  for (int i = 0; i < count; ++i) {
    const int b = pos + i;
    if (b >= 0 && b < 64 * a.n && ((a.w[b / 64] >> (b % 64)) & 1u)) r |= std::uint64_t{1} << i;
  }
  return r;
}

bool any_bits_below(const Fixed& a, int pos) {
  for (int b = 0; b < pos && b < 64 * a.n; ++b) {
    if (b % 64 == 0 && pos - b >= 64) {
      if (a.w[b / 64] != 0) return true;
      b += 63;
      continue;
    }
    if ((a.w[b / 64] >> (b % 64)) & 1u) return true;
  }
  return false;
}

// Round to nearest, ties to even, into the format (subnormals included).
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
  const int q = (exponent > f.emin ? exponent : f.emin) - f.precision + 1;
  const int shift = q - unit;
  if (shift <= 0) {
    r.n = bits_at(v, 0, 64) << -shift;
    r.q = q;
    return r;
  }
  std::uint64_t n = bits_at(v, shift, 64);
  const bool half = bits_at(v, shift - 1, 1) != 0;
  if (half && (any_bits_below(v, shift - 1) || (n & 1u))) ++n;
  if (n == (std::uint64_t{1} << f.precision) && q + f.precision > f.emax) {
    r.infinite = true;
    return r;
  }
  r.n = n;
  r.q = q;
  return r;
}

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

double to_double(Rounded r, bool negative) {
  double d;
  if (r.infinite) {
    d = as_double(0x7ff0000000000000ull);
  } else if (r.q < -1000) {
    d = (static_cast<double>(r.n) * power_of_two(r.q + 200)) * power_of_two(-200);
  } else if (r.q > 1000) {
    d = (static_cast<double>(r.n) * power_of_two(r.q - 100)) * power_of_two(100);
  } else {
    d = static_cast<double>(r.n) * power_of_two(r.q);
  }
  return with_sign(d, negative);
}

// Decided when both ends of the interval round alike; otherwise `low` is the
// rounding of the lower end, whose upper midpoint is the boundary inside.
bool decide(const Approx& a, Format f, double& out, Rounded& low) {
  low.infinite = true;  // no lower end yet
  const int frac_bits = 64 * (a.v.n - 1);
  int b = 0;  // err <= 2^b ulps
  if (a.err > 1.0) {
    const int e = static_cast<int>((bits(a.err) >> 52) & 0x7ff) - 1023;
    b = e + ((bits(a.err) & 0xfffffffffffffull) != 0 ? 1 : 0);
  }
  if (b >= frac_bits - 8) return false;
  const Fixed e = fixed_ulps(a.v.n, b);
  if (fixed_compare(a.v, e) < 0) return false;
  low = round_to_format(fixed_sub(a.v, e), a.scale, f);
  const Rounded high = round_to_format(fixed_add(a.v, e), a.scale, f);
  if (!same(low, high)) return false;
  out = to_double(high, a.negative);
  return true;
}

// Runs compute(n) with more and more limbs until the rounding is decided.
template <class Compute>
double ziv(Format f, Compute compute) {
  Approx a;
  Rounded low;
  double out = 0.0;
  for (int n : kPrecisions) {
    a = compute(n);
    if (decide(a, f, out, low)) return out;
  }
  // Not reached for these functions' arguments: the exact results are
  // handled before (pow's midpoints after the loop), and no other argument
  // comes within 2^-900 of a rounding boundary.
  return to_double(round_to_format(a.v, a.scale, f), a.negative);
}

struct Parts {
  std::uint64_t mantissa;  // with the leading bit, normalized to `precision` bits
  int exponent;            // value = mantissa * 2^exponent
};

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

Fixed ln2_fixed(int n) { return fixed_constant(n, kLn2Fixed); }
Fixed pio2_fixed(int n) { return fixed_constant(n, kPiOver2Fixed); }

// e^(+-z), z >= 0 below 2^12, |z - z_true| <= z_err ulps. v = e^r, r in
// [0, ln2], scale = +-k. The k*ln2 product is off by at most k ulps; each
// Taylor term t_i = trunc(trunc(t_(i-1) r) / i) carries at most 2/(1 - r) < 7
// ulps, the tail after the first zero term less than 24; e^r <= 2 doubles
// the error of r.
Approx exp_core(int n, const Fixed& z, double z_err, bool negative) {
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

// log x, x > 0 finite, x != 1: x = m 2^e with m in [2/3, 4/3), log m =
// 2 atanh(u), u = |m - 1| / (m + 1) <= 1/5. u is off by one ulp; each power
// u^(2k+1) and its quotient by 2k+1 add at most three more per term; the
// doubling doubles it all; e*ln2 is off by |e| ulps.
Approx log_core(int n, double x) {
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

// sin x, |x| >= 2^-26 finite. x*2/pi mod 4 from a window of 2/pi's bits
// (Payne and Hanek): the bits before it add multiples of 4, the bits after it
// less than one ulp, the final shift one more. r = f*pi/2 <= pi/4 is off by
// 2*pi/2 + 2 < 6 ulps, and so is sin or cos of it; the series adds four per
// term.
Approx sin_core(int n, double x) {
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

Parts float_parts(float x) {
  const Parts p = parts_of(static_cast<double>(x));
  return {p.mantissa >> 29, p.exponent + 29};  // 24 bits
}

// atan2(y, x) for finite nonzero floats. u = min/max of |x|, |y| is U 2^-t
// with U in [1/2, 1): for t = 0, atan u = pi/4 - atan w, w = (1-U)/(1+U) <=
// 1/3; for t >= 1 the series of atan runs in U with ratio U^2 2^-2t. U and w
// are off by two ulps, each term adds four, pi/2 and its multiples one each.
Approx atan2_core(int n, float y, float x) {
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

// e^(y log x), x > 0, |y log x| < 2^11. z = |y| |log x| is off by
// |y| err(log) + 1 ulps.
Approx pow_core(int n, double x, double y) {
  const Approx l = log_core(n, x);
  Parts py = parts_of(y);
  while ((py.mantissa & 1u) == 0) {
    py.mantissa >>= 1;
    ++py.exponent;
  }
  Fixed z = fixed_mul_small(l.v, py.mantissa);
  double z_err = (l.err + 1.0) * static_cast<double>(py.mantissa);
  if (py.exponent >= 0) {
    z = fixed_shift_left(z, py.exponent);
    z_err *= power_of_two(py.exponent);
  } else {
    z = fixed_shift_right(z, -py.exponent < 64 * n ? -py.exponent : 64 * n - 1);
    z_err = z_err * power_of_two(py.exponent > -1000 ? py.exponent : -1000) + 1.0;
  }
  return exp_core(n, z, z_err, l.negative != sign_bit(y));
}

// floor(sqrt(a)) for a < 2^54, by bisection.
std::uint64_t integer_sqrt(std::uint64_t a) {
  std::uint64_t lo = 0, hi = std::uint64_t{1} << 27;
  while (lo < hi) {
    const std::uint64_t mid = (lo + hi + 1) / 2;
    if (mid * mid <= a) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// Whether x^y == b 2^q exactly (b odd), for x > 0, x != 1. With x = a 2^p
// (a odd) and y = m 2^-k (m odd, k >= 0) or an integer, x^y is dyadic only
// when a is a perfect 2^k-th power a'^(2^k) and y > 0 (or a = 1); then
// x^y = a'^m 2^(p m / 2^k).
bool pow_is_exactly(double x, double y, std::uint64_t b, int q) {
  Parts px = parts_of(x);
  while ((px.mantissa & 1u) == 0) {
    px.mantissa >>= 1;
    ++px.exponent;
  }
  Parts py = parts_of(y);
  while ((py.mantissa & 1u) == 0) {
    py.mantissa >>= 1;
    ++py.exponent;
  }
  const bool negative_y = sign_bit(y);
  std::uint64_t a = px.mantissa;
  const std::int64_t p = px.exponent;
  std::int64_t m = static_cast<std::int64_t>(py.mantissa);
  int k = 0;
  if (py.exponent >= 0) {
    if (py.exponent > 12 || py.mantissa > 4096) return false;  // |y p| or a^y out of range
    m <<= py.exponent;
  } else {
    k = -py.exponent;
  }
  if (a != 1) {
    if (negative_y) return false;
    for (int i = 0; i < k; ++i) {
      const std::uint64_t s = integer_sqrt(a);
      if (s * s != a) return false;
      a = s;
    }
    if (m > 64) return false;  // a >= 3: a^m would pass 2^64
    std::uint64_t power = 1;
    for (std::int64_t i = 0; i < m; ++i) {
      if (power > (std::uint64_t{1} << 62) / a) return false;
      power *= a;
    }
    if (power != b) return false;
  } else if (b != 1 || m > (std::int64_t{1} << 40)) {
    return false;  // with m > 2^40, |p m / 2^k| > 2^20 passes every exponent
  }
  // p m / 2^k == q
  if (k > 20) return false;  // |p| < 2^11, so p / 2^k is no integer
  const std::int64_t pm = p * (negative_y ? -m : m);
  if (pm % (std::int64_t{1} << k) != 0) return false;
  return pm / (std::int64_t{1} << k) == q;
}

double pow_result(double x, double y, Format f) {
  Approx a;
  Rounded low;
  double out = 0.0;
  for (int n : kPrecisions) {
    a = pow_core(n, x, y);
    if (decide(a, f, out, low)) return out;
    // The interval straddles the midpoint above `low`: an exact midpoint
    // rounds to the even neighbour.
    const Rounded nl = low;
    if (!nl.infinite && pow_is_exactly(x, y, 2 * nl.n + 1, nl.q - 1)) {
      const Rounded even = (nl.n & 1u) == 0 ? nl : Rounded{nl.n + 1, nl.q, false};
      return to_double(round_to_format(fixed_from_scaled(kMaxLimbs, even.n, 0), even.q, f), false);
    }
  }
  return to_double(round_to_format(a.v, a.scale, f), a.negative);
}

}  // namespace

float accurate_expf(float x) {
  const Parts p = float_parts(x);
  return static_cast<float>(ziv(kFloatFormat, [&](int n) {
    return exp_core(n, fixed_from_scaled(n, p.mantissa, p.exponent), 1.0, sign_bit(x));
  }));
}

float accurate_sinf(float x) {
  return static_cast<float>(ziv(kFloatFormat, [&](int n) { return sin_core(n, x); }));
}

float accurate_atan2f(float y, float x) {
  return static_cast<float>(ziv(kFloatFormat, [&](int n) { return atan2_core(n, y, x); }));
}

float accurate_powf(float x, float y) {
  return static_cast<float>(pow_result(x, y, kFloatFormat));
}

double accurate_sin(double x) {
  return ziv(kDoubleFormat, [&](int n) { return sin_core(n, x); });
}

double accurate_log(double x) {
  return ziv(kDoubleFormat, [&](int n) { return log_core(n, x); });
}

double accurate_pow(double x, double y) { return pow_result(x, y, kDoubleFormat); }

}  // namespace sarvelo::portable::detail
