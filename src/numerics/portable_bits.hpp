// Building blocks of the portable maths: bit access, exact sums and products
// of doubles (Knuth's two-sum, Dekker's product with Veltkamp's split, so no
// fused multiply-add is needed), the rounding tests that decide whether a
// fast approximation with a known error bound already fixes the correctly
// rounded result, and the scalar form of the steps that pow and log share
// with their vector lanes.
#pragma once

#include <bit>
#include <cstdint>

namespace sarvelo::portable::detail {

// An unevaluated sum hi + lo with |lo| <= ulp(hi) / 2.
struct DoubleDouble {
  double hi, lo;
};

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
inline std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }
inline double as_double(std::uint64_t b) { return std::bit_cast<double>(b); }
inline float as_float(std::uint32_t b) { return std::bit_cast<float>(b); }

inline double abs_of(double x) { return as_double(bits(x) & 0x7fffffffffffffffull); }
inline float abs_of(float x) { return as_float(bits(x) & 0x7fffffffu); }
inline bool is_nan(float x) { return (bits(x) & 0x7fffffffu) > 0x7f800000u; }
inline bool is_nan(double x) { return (bits(x) & 0x7fffffffffffffffull) > 0x7ff0000000000000ull; }
inline bool sign_bit(float x) { return (bits(x) >> 31) != 0; }
inline bool sign_bit(double x) { return (bits(x) >> 63) != 0; }
inline float with_sign(float magnitude, bool negative) {
  return as_float(bits(magnitude) | (negative ? 0x80000000u : 0u));
}
inline double with_sign(double magnitude, bool negative) {
  return as_double(bits(magnitude) | (negative ? 0x8000000000000000ull : 0u));
}

// 2^e for -1022 <= e <= 1023, built from its bits.
inline double power_of_two(int e) {
  return as_double(static_cast<std::uint64_t>(e + 1023) << 52);
}

// The nearest integer (ties to even) of |x| < 2^51, as a double, by the
// classical add-and-subtract of 1.5 * 2^52.
inline double round_to_integer(double x) {
  constexpr double kShifter = 6755399441055744.0;
  return (x + kShifter) - kShifter;
}

// s + e == a + b exactly (any a, b without overflow).
inline DoubleDouble two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double e = (a - (s - bb)) + (b - bb);
  return {s, e};
}

// The same when |a| >= |b| (or a == 0).
inline DoubleDouble fast_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Veltkamp: a == hi + lo with hi, lo of 26 bits each (|a| < 2^995).
inline DoubleDouble split(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// Dekker: p + e == a * b exactly (no overflow or underflow).
inline DoubleDouble two_prod(double a, double b) {
  const double p = a * b;
  const DoubleDouble as = split(a);
  const DoubleDouble bs = split(b);
  const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
  return {p, e};
}

// The same when b has at most 26 significant bits (b is its own high half).
inline DoubleDouble two_prod_short(double a, double b) {
  const double p = a * b;
  const DoubleDouble as = split(a);
  return {p, (as.hi * b - p) + as.lo * b};
}

inline DoubleDouble two_square(double a) {
  const double p = a * a;
  const DoubleDouble as = split(a);
  const double e = ((as.hi * as.hi - p) + (as.hi * as.lo) * 2.0) + as.lo * as.lo;
  return {p, e};
}

// (a.hi + a.lo) * (b.hi + b.lo) with a relative error below 2^-102.
inline DoubleDouble dd_mul(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble p = two_prod(a.hi, b.hi);
  return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DoubleDouble dd_mul_d(DoubleDouble a, double b) {
  const DoubleDouble p = two_prod(a.hi, b);
  return fast_two_sum(p.hi, p.lo + a.lo * b);
}

// a + b with an error below 2^-103 * (|a| + |b|).
inline DoubleDouble dd_add(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble s = two_sum(a.hi, b.hi);
  return fast_two_sum(s.hi, s.lo + (a.lo + b.lo));
}

// Relative bounds of the float functions' rounding tests.
inline constexpr double kTwoPowMinus48 = 0x1p-48;
inline constexpr double kTwoPowMinus49 = 0x1p-49;
inline constexpr double kTwoPowMinus50 = 0x1p-50;

// Rounding tests. The exact value v is known to lie in [y - err, y + err]
// (err >= 0, computed with a margin that covers the test's own roundings);
// round to nearest is monotonic, so if both ends round to the same float the
// value does too and the result is decided.
inline bool float_decided(double y, double err, float& out) {
  const float lo = static_cast<float>(y - err);
  const float hi = static_cast<float>(y + err);
  out = hi;
  return bits(lo) == bits(hi);
}

// The same for v in [hi + lo - err, hi + lo + err], rounded to double, with
// |lo| + err < 2^-50 |hi|: hi + RN(lo -/+ err) is off the exact ends by less
// than ulp(lo)/2, which the caller's margin on err covers.
inline bool double_decided(DoubleDouble y, double err, double& out) {
  const double a = y.hi + (y.lo - err);
  const double b = y.hi + (y.lo + err);
  out = b;
  return bits(a) == bits(b);
}

// The operations the steps written once for scalars and vector lanes
// (log_fast_steps, exp_tail) take from their lane type: here for one double.
// The lane kernels pass a type of their own, internal to them, so that no copy
// of a step compiled for another instruction set is shared with this one.
struct ScalarLane {
  using V = double;
  using Pair = DoubleDouble;
  static Pair two_sum(V a, V b) { return detail::two_sum(a, b); }
  static Pair fast_two_sum(V a, V b) { return detail::fast_two_sum(a, b); }
  static Pair split(V a) { return detail::split(a); }
  static V abs(V x) { return abs_of(x); }
};

}  // namespace sarvelo::portable::detail
