// Bit-for-bit comparison: the fast paths must give exactly the reference bits,
// signed zeros and NaN payloads included, so == on floats is not enough.
#pragma once

#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace sarvelo::testing_support {

// Two values of one trivially copyable type (a float, a Mat3) with equal bytes.
template <class T>
  requires std::is_trivially_copyable_v<T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Two float sequences of one length with equal bytes.
inline bool same_bits(std::span<const float> a, std::span<const float> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}
inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return same_bits(std::span<const float>(a), std::span<const float>(b));
}

}  // namespace sarvelo::testing_support
