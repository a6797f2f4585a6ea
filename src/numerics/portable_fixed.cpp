// Fixed-point arithmetic of the portable maths' accurate path.
#include "numerics/portable_fixed.hpp"

namespace sarvelo::portable::detail {

// Only n is set here. fixed_from_uint, fixed_ulps and the shifts write just some limbs and rely on
// the rest being zero already.
Fixed fixed_zero(int n) {
  Fixed r;
  r.n = n;
  return r;
}

// The top limb w[n - 1] is the integer part and the n - 1 limbs below it are the fraction, so the
// last place is worth 2^-(64(n-1)).
Fixed fixed_from_uint(int n, std::uint64_t v) {
  Fixed r = fixed_zero(n);
  r.w[n - 1] = v;
  return r;
}

// Gives mantissa * 2^exponent. In limb 0 the mantissa counts last places, hence the extra 64(n-1)
// in the shift: with n = 3 and exponent -52 it moves left by 76, and a mantissa of 2^52 lands on
// bit 128, which is 1.0. A right shift truncates.
Fixed fixed_from_scaled(int n, std::uint64_t mantissa, int exponent) {
  Fixed r = fixed_zero(n);
  r.w[0] = mantissa;
  const int shift = exponent + 64 * (n - 1);
  return shift >= 0 ? fixed_shift_left(r, shift) : fixed_shift_right(r, -shift);
}

// The table runs from the most significant limb down, so a smaller n takes a truncated prefix of
// the same constant.
Fixed fixed_constant(int n, const std::uint64_t* big_endian) {
  Fixed r = fixed_zero(n);
  for (int i = 0; i < n; ++i) r.w[n - 1 - i] = big_endian[i];
  return r;
}

bool fixed_is_zero(const Fixed& a) {
  for (int i = 0; i < a.n; ++i) {
    if (a.w[i] != 0) return false;
  }
  return true;
}

int fixed_compare(const Fixed& a, const Fixed& b) {
  for (int i = a.n - 1; i >= 0; --i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

Fixed fixed_add(const Fixed& a, const Fixed& b) {
  Fixed r = fixed_zero(a.n);
  std::uint64_t carry = 0;
  for (int i = 0; i < a.n; ++i) {
    const std::uint64_t s = a.w[i] + carry;
    // A carry here means s wrapped to 0, so the next sum cannot carry too and carry stays 0 or 1.
    // The carry out of the top limb is dropped.
    const std::uint64_t c1 = s < carry ? 1 : 0;
    r.w[i] = s + b.w[i];
    carry = c1 + (r.w[i] < s ? 1 : 0);
  }
  return r;
}

// Values are unsigned: with a < b the result wraps, so a caller that needs the true difference
// must order the operands first.
Fixed fixed_sub(const Fixed& a, const Fixed& b) {
  Fixed r = fixed_zero(a.n);
  std::uint64_t borrow = 0;
  for (int i = 0; i < a.n; ++i) {
    const std::uint64_t d = a.w[i] - b.w[i];
    const std::uint64_t b1 = a.w[i] < b.w[i] ? 1 : 0;
    r.w[i] = d - borrow;
    borrow = b1 + (d < borrow ? 1 : 0);
  }
  return r;
}

Fixed fixed_mul(const Fixed& a, const Fixed& b) {
  const int n = a.n;
  std::uint64_t p[2 * kMaxLimbs + 1] = {};
  for (int i = 0; i < n; ++i) {
    if (a.w[i] == 0) continue;
    std::uint64_t carry = 0;
    for (int j = 0; j < n; ++j) {
      std::uint64_t high;
      const std::uint64_t low = mul_wide(a.w[i], b.w[j], high);
      const std::uint64_t s1 = p[i + j] + low;
      high += s1 < low ? 1 : 0;
      const std::uint64_t s2 = s1 + carry;
      // high cannot overflow, since (2^64-1)^2 + 2(2^64-1) = 2^128 - 1.
      high += s2 < carry ? 1 : 0;
      p[i + j] = s2;
      carry = high;
    }
    // Earlier rows reached at most p[i + n - 1], so p[i + n] is still zero and absorbs the carry
    // in one step.
    for (int k = i + n; carry != 0; ++k) {
      const std::uint64_t s = p[k] + carry;
      carry = s < carry ? 1 : 0;
      p[k] = s;
    }
  }
  Fixed r = fixed_zero(n);
  // The full product has 2(n-1) fraction limbs. Dropping the lowest n - 1 truncates by less than
  // one last place; an integer part of 2^64 or more loses its high limb.
  for (int i = 0; i < n; ++i) r.w[i] = p[i + n - 1];
  return r;
}

Fixed fixed_mul_small(const Fixed& a, std::uint64_t k) {
  Fixed r = fixed_zero(a.n);
  std::uint64_t carry = 0;
  for (int i = 0; i < a.n; ++i) {
    std::uint64_t high;
    const std::uint64_t low = mul_wide(a.w[i], k, high);
    r.w[i] = low + carry;
    carry = high + (r.w[i] < low ? 1 : 0);
  }
  return r;
}

Fixed fixed_div_small(const Fixed& a, std::uint64_t k) {
  Fixed r = fixed_zero(a.n);
  std::uint64_t rem = 0;
  for (int i = a.n - 1; i >= 0; --i) {
#if defined(__SIZEOF_INT128__)
    // rem < k keeps the quotient within 64 bits. k must not be zero.
    const unsigned __int128 cur = (static_cast<unsigned __int128>(rem) << 64) | a.w[i];
    r.w[i] = static_cast<std::uint64_t>(cur / k);
    rem = static_cast<std::uint64_t>(cur % k);
#else
    // Bit by bit; rem < k throughout.
    std::uint64_t q = 0;
    for (int b = 63; b >= 0; --b) {
      const bool top = (rem >> 63) != 0;
      rem = (rem << 1) | ((a.w[i] >> b) & 1u);
      q <<= 1;
      // If the shift pushed out a top bit, the true remainder exceeds k, and the subtraction
      // modulo 2^64 still gives the right value.
      if (top || rem >= k) {
        rem -= k;
        q |= 1u;
      }
    }
    r.w[i] = q;
#endif
  }
  return r;
}

// Bit 64(n-1) stands for 1.0; zero gives -1.
int fixed_top_bit(const Fixed& a) {
  for (int i = a.n - 1; i >= 0; --i) {
    if (a.w[i] != 0) {
      int b = 63;
      while (((a.w[i] >> b) & 1u) == 0) --b;
      return 64 * i + b;
    }
  }
  return -1;
}

Fixed fixed_shift_right(const Fixed& a, int bits) {
  Fixed r = fixed_zero(a.n);
  const int limbs = bits / 64;
  const int rest = bits % 64;
  for (int i = 0; i + limbs < a.n; ++i) {
    std::uint64_t v = a.w[i + limbs] >> rest;
    // The rest != 0 test avoids a shift by 64, which is undefined.
    if (rest != 0 && i + limbs + 1 < a.n) v |= a.w[i + limbs + 1] << (64 - rest);
    r.w[i] = v;
  }
  return r;
}

Fixed fixed_shift_left(const Fixed& a, int bits) {
  Fixed r = fixed_zero(a.n);
  const int limbs = bits / 64;
  const int rest = bits % 64;
  // Bits moved above the top limb are lost.
  for (int i = a.n - 1; i >= limbs; --i) {
    std::uint64_t v = a.w[i - limbs] << rest;
    if (rest != 0 && i - limbs - 1 >= 0) v |= a.w[i - limbs - 1] >> (64 - rest);
    r.w[i] = v;
  }
  return r;
}

// Restoring division, one quotient bit at a time: rare path, short code.
Fixed fixed_div(const Fixed& a, const Fixed& b) {
  const int n = a.n;
  // The dividend is a * 2^(64(n-1)) as an integer of 2n-1 limbs; the
  // remainder stays below 2b and so fits n+1 limbs.
  std::uint64_t rem[kMaxLimbs + 1] = {};
  std::uint64_t div[kMaxLimbs + 1] = {};
  for (int i = 0; i < n; ++i) div[i] = b.w[i];
  Fixed q = fixed_zero(n);
  const int total_bits = 64 * (2 * n - 1);
  for (int bit = total_bits - 1; bit >= 0; --bit) {
    // rem = 2 rem + next dividend bit
    for (int i = n; i > 0; --i) rem[i] = (rem[i] << 1) | (rem[i - 1] >> 63);
    rem[0] <<= 1;
    // Dividend bits below 64(n-1) are zeros. For n = 2, 1/2 is 2^128 / 2^65 = 2^63, the top
    // fraction bit, or 0.5.
    const int src = bit - 64 * (n - 1);
    if (src >= 0) rem[0] |= (a.w[src / 64] >> (src % 64)) & 1u;
    int cmp = 0;
    for (int i = n; i >= 0 && cmp == 0; --i) {
      if (rem[i] != div[i]) cmp = rem[i] < div[i] ? -1 : 1;
    }
    if (cmp >= 0) {
      std::uint64_t borrow = 0;
      for (int i = 0; i <= n; ++i) {
        const std::uint64_t d = rem[i] - div[i];
        const std::uint64_t b1 = rem[i] < div[i] ? 1 : 0;
        rem[i] = d - borrow;
        borrow = b1 + (d < borrow ? 1 : 0);
      }
      // Quotient bits from 64n up are discarded, so a/b must stay below 2^64.
      if (bit < 64 * n) q.w[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
  return q;
}

// Gives 2^bit last places; bit must lie in [0, 64n).
Fixed fixed_ulps(int n, int bit) {
  Fixed r = fixed_zero(n);
  r.w[bit / 64] = std::uint64_t{1} << (bit % 64);
  return r;
}

// An estimate from the top two limbs only: with n >= 3, a nonzero value below 2^-64 comes out as
// 0.
double fixed_to_double(const Fixed& a) {
  const double two64 = 18446744073709551616.0;
  double v = static_cast<double>(a.w[a.n - 1]);
  if (a.n >= 2) v += static_cast<double>(a.w[a.n - 2]) / two64;
  return v;
}

}  // namespace sarvelo::portable::detail
