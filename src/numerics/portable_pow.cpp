// x^y's accurate path: e^(y log x) in fixed point and the test for exact
// results, for pow and powf.
#include "numerics/portable_pow.hpp"

#include <cstdint>

#include "numerics/portable_accurate.hpp"

namespace sarvelo::portable::detail {
namespace {

// e^(y log x), x > 0, |y log x| < 2^11. z = |y| |log x| is off by
// |y| err(log) + 1 ulps.
Approx pow_fixed(int n, double x, double y) {
  const Approx l = log_fixed(n, x);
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
  return exp_fixed(n, z, z_err, l.negative != sign_bit(y));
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

}  // namespace

double pow_rounded(double x, double y, Format f) {
  Approx a;
  Rounded low;
  double out = 0.0;
  for (int n : kPrecisions) {
    a = pow_fixed(n, x, y);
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

double accurate_pow(double x, double y) { return pow_rounded(x, y, kDoubleFormat); }

}  // namespace sarvelo::portable::detail
