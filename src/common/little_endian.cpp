// Byte order of float samples.
#include "common/little_endian.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace sarvelo {
namespace {

// Converts float samples to and from little-endian bytes through their 32-bit patterns. Reversing
// the bytes is its own inverse, so one helper serves both directions.
std::uint32_t to_little_endian(std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    return word;
  } else {
    return (word >> 24) | ((word >> 8) & 0xff00u) | ((word << 8) & 0xff0000u) | (word << 24);
  }
}

}  // namespace

void append_little_endian(std::vector<std::byte>& bytes, std::span<const float> samples) {
  // The old size is taken before the resize, so existing bytes stay in front and the new samples
  // start right behind them.
  const std::size_t start = bytes.size();
  bytes.resize(start + samples.size() * sizeof(float));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint32_t word = to_little_endian(std::bit_cast<std::uint32_t>(samples[i]));
    std::memcpy(bytes.data() + start + i * sizeof word, &word, sizeof word);
  }
}

std::vector<std::byte> little_endian_bytes(std::span<const float> samples) {
  std::vector<std::byte> bytes;
  append_little_endian(bytes, samples);
  return bytes;
}

std::vector<float> floats_from_little_endian(std::span<const std::byte> bytes) {
  std::vector<float> samples(bytes.size() / sizeof(float));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t word;
    // Copied rather than read through a cast pointer, because the byte span need not be aligned
    // for a 32-bit word.
    std::memcpy(&word, bytes.data() + i * sizeof word, sizeof word);
    samples[i] = std::bit_cast<float>(to_little_endian(word));
  }
  return samples;
}

}  // namespace sarvelo
