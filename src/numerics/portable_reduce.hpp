// Reduction modulo pi/2, shared by sinf and sin: pi/2 in every form the two
// need, and Payne and Hanek's reduction of large arguments (portable_reduce.cpp).
//
// Tables: pi/2 in four parts (33, 33, 33, 53 bits) for Cody and Waite's
// reduction of |x| < 2^20, 2/pi, pi/2 as a pair and in fixed point, and
// 2/pi's first 2560 bits, in portable_reduce_tables.cpp, written by
// tools/mathcheck/make_tables.cpp (`sarvelo_make_tables reduce`).
#pragma once

#include "numerics/portable_bits.hpp"

namespace sarvelo::portable::detail {

inline constexpr int kTwoOverPiLimbs = 40;

extern const double kPiOver2Split[4];  // 33, 33, 33, 53 bits
extern const DoubleDouble kPiOver2;
extern const double kTwoOverPi;
extern const std::uint64_t kTwoOverPiBits[kTwoOverPiLimbs];  // after the point, 64 a limb

// Reduction of a double |x| >= 2^20 modulo pi/2 with 2/pi's bits (Payne and
// Hanek) in integers: x = m 2^e, the bits of 2/pi worth less than 2^-(e-1)
// give multiples of 4, the next 192 bits leave x*2/pi mod 4 off by less than
// 2^-127. Returns the quadrant, r = f*pi/2 with f in [-1/2, 1/2) as a pair,
// |r - r_true| <= 2^-126 + 2^-100 |r|.
unsigned reduce_large(double x, DoubleDouble& r);

}  // namespace sarvelo::portable::detail
