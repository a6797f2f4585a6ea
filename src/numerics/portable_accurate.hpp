// The accurate path of the portable maths: Ziv's strategy in fixed point.
// Each function evaluates its result to a few hundred bits with a counted
// error bound, rounds both ends of the enclosing interval, and retries with
// more bits until they agree. Called for the rare arguments whose fast
// approximation lies too close to a rounding boundary, and for the cases the
// fast code leaves out (subnormal results of exp and pow). The arguments are
// finite and not special (zero, one, ...): the callers sort those out.
//
// Error accounting: an Approx is the magnitude v * 2^scale of a result, with
// |v - exact| <= err ulps of v's fixed format. Every truncating operation
// adds at most one ulp; the per-function comments add them up, generously
// rounded. The bound only has to be an upper bound: a loose one costs a
// retry with more bits, never a wrong result.
//
// Here: the shared machinery (the rounding into a format, the retry loop),
// and the fixed-point cores that more than one function's accurate path
// uses; each is defined in the file of its function.
#pragma once

#include <cstdint>

#include "numerics/portable_fixed.hpp"

namespace sarvelo::portable::detail {

struct Approx {
  Fixed v;
  int scale = 0;
  double err = 0.0;
  bool negative = false;
};

struct Format {
  int precision, emin, emax;
};
inline constexpr Format kFloatFormat{24, -126, 127};
inline constexpr Format kDoubleFormat{53, -1022, 1023};

// A rounded magnitude N * 2^q, or infinity.
struct Rounded {
  std::uint64_t n = 0;
  int q = 0;
  bool infinite = false;
};

inline constexpr int kPrecisions[] = {3, 5, 8, 16};  // limbs per attempt

// Round to nearest, ties to even, into the format (subnormals included).
Rounded round_to_format(const Fixed& v, int scale, Format f);
double to_double(Rounded r, bool negative);
// Decided when both ends of the interval round alike; otherwise `low` is the
// rounding of the lower end, whose upper midpoint is the boundary inside.
bool decide(const Approx& a, Format f, double& out, Rounded& low);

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

Parts parts_of(double x);
Parts float_parts(float x);  // 24 bits

// Fixed-point constants (one integer limb, then fraction; generated with the
// tables of their functions).
extern const std::uint64_t kLn2Fixed[kFixedConstLimbs];
extern const std::uint64_t kPiOver2Fixed[kFixedConstLimbs];
inline Fixed ln2_fixed(int n) { return fixed_constant(n, kLn2Fixed); }
inline Fixed pio2_fixed(int n) { return fixed_constant(n, kPiOver2Fixed); }

// The cores shared by several accurate paths:
// e^(+-z) for z >= 0 below 2^12 with |z - z_true| <= z_err ulps (portable_expf.cpp);
Approx exp_fixed(int n, const Fixed& z, double z_err, bool negative);
// log x for finite x > 0, x != 1 (portable_log.cpp);
Approx log_fixed(int n, double x);
// sin x for finite |x| >= 2^-26 (portable_sin.cpp);
Approx sin_fixed(int n, double x);
// x^y rounded into f, x > 0, x != 1, exact and midpoint results included
// (portable_pow.cpp).
double pow_rounded(double x, double y, Format f);

}  // namespace sarvelo::portable::detail
