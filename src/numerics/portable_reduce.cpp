// Payne and Hanek's reduction modulo pi/2 for large arguments, in integers.
#include "numerics/portable_reduce.hpp"

#include <cstdint>

#include "numerics/portable_fixed.hpp"

namespace sarvelo::portable::detail {

unsigned reduce_large(double x, DoubleDouble& r) {
  const std::uint64_t b = bits(x);
  const std::uint64_t m = (b & 0xfffffffffffffull) | (std::uint64_t{1} << 52);
  const int e = static_cast<int>(b >> 52) - 1075;  // x = m 2^e, e >= -32
  const int j0 = e - 1 > 1 ? e - 1 : 1;           // first bit of 2/pi that matters
  // 192 bits of 2/pi from bit j0 (bit 1 is the first after the point),
  // little-endian.
  std::uint64_t w[3];
  for (int t = 0; t < 3; ++t) {
    const int pos = j0 - 1 + 64 * t;
    const int idx = pos / 64, sh = pos % 64;
    std::uint64_t v = kTwoOverPiBits[idx] << sh;
    if (sh != 0) v |= kTwoOverPiBits[idx + 1] >> (64 - sh);
    w[2 - t] = v;
  }
  std::uint64_t p[4];
  std::uint64_t carry = 0;
  for (int t = 0; t < 3; ++t) {
    std::uint64_t high;
    const std::uint64_t low = mul_wide(w[t], m, high);
    p[t] = low + carry;
    carry = high + (p[t] < low ? 1 : 0);
  }
  p[3] = carry;
  // The binary point of m*W*2^(e - j0 - 191) sits at bit j0 + 191 - e.
  const int point = j0 + 191 - e;
  auto bits_from = [&](int pos) {
    const int idx = pos / 64, sh = pos % 64;
    std::uint64_t v = idx < 4 ? p[idx] >> sh : 0;
    if (sh != 0 && idx + 1 < 4) v |= p[idx + 1] << (64 - sh);
    return v;
  };
  unsigned quadrant = static_cast<unsigned>(bits_from(point)) & 3u;
  std::uint64_t hi = bits_from(point - 64);
  std::uint64_t lo = bits_from(point - 128);
  bool negative = false;
  if (hi >> 63) {  // f >= 1/2: take f - 1
    lo = ~lo + 1;
    hi = ~hi + (lo == 0 ? 1 : 0);
    negative = true;
    quadrant = (quadrant + 1) & 3u;
  }
  // |f| = hi 2^-64 + lo 2^-128 in three exact pieces of at most 43 bits.
  const double c2 = static_cast<double>(hi >> 21) * 0x1p-43;
  const double c1 = static_cast<double>(((hi & 0x1fffffu) << 22) | (lo >> 42)) *
                    0x1p-86;
  const double c0 = static_cast<double>(lo & 0x3ffffffffffull) * 0x1p-128;
  const DoubleDouble s = two_sum(c2, c1);
  const DoubleDouble f = fast_two_sum(s.hi, s.lo + c0);
  r = dd_mul(f, kPiOver2);
  if (negative) r = {-r.hi, -r.lo};
  return quadrant;
}

}  // namespace sarvelo::portable::detail
