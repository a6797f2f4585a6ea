// Unsigned fixed-point numbers of a few hundred to a thousand bits, the
// arithmetic of the portable maths' accurate path. A Fixed holds n 64-bit
// limbs, little-endian: w[n-1] is the integer part, the rest the fraction,
// so one ulp is 2^(-64(n-1)). Every operation but add and sub truncates, with
// an error below one ulp, which the callers count.
#pragma once

#include <cstdint>

namespace sarvelo::portable::detail {

inline constexpr int kMaxLimbs = 16;
// Limbs of the stored fixed-point constants (ln 2, pi/2).
inline constexpr int kFixedConstLimbs = 18;

struct Fixed {
  int n = 0;
  std::uint64_t w[kMaxLimbs] = {};
};

// 64 x 64 -> 128 bits.
inline std::uint64_t mul_wide(std::uint64_t a, std::uint64_t b, std::uint64_t& high) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  high = static_cast<std::uint64_t>(p >> 64);
  return static_cast<std::uint64_t>(p);
#else
  const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  high = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return (mid << 32) | (p00 & 0xffffffffu);
#endif
}

Fixed fixed_zero(int n);
Fixed fixed_from_uint(int n, std::uint64_t v);
// mantissa * 2^exponent, truncated; the value must be below 2^64.
Fixed fixed_from_scaled(int n, std::uint64_t mantissa, int exponent);
// A big-endian constant (first limb integer part), truncated to n limbs.
Fixed fixed_constant(int n, const std::uint64_t* big_endian);
bool fixed_is_zero(const Fixed& a);
int fixed_compare(const Fixed& a, const Fixed& b);
Fixed fixed_add(const Fixed& a, const Fixed& b);
Fixed fixed_sub(const Fixed& a, const Fixed& b);  // a >= b
Fixed fixed_mul(const Fixed& a, const Fixed& b);
Fixed fixed_mul_small(const Fixed& a, std::uint64_t k);  // exact; no overflow
Fixed fixed_div_small(const Fixed& a, std::uint64_t k);
Fixed fixed_div(const Fixed& a, const Fixed& b);  // b != 0, a/b < 2^64
Fixed fixed_shift_right(const Fixed& a, int bits);
Fixed fixed_shift_left(const Fixed& a, int bits);  // no overflow
// Index of the highest set bit of the limbs read as one integer, -1 if zero.
int fixed_top_bit(const Fixed& a);
// Sets 2^bit ulps.
Fixed fixed_ulps(int n, int bit);
double fixed_to_double(const Fixed& a);  // approximate

}  // namespace sarvelo::portable::detail
