// Byte order and statistics of box files.
#include "boxfile/box_format.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace sarvelo::boxfile {
namespace {

// Turns float samples into file bytes and back, and measures their mean and spread. Both
// directions send each float's bit pattern through one byte swap that is its own inverse and does
// nothing on a little-endian host, so a round trip keeps every bit.
std::uint32_t to_little_endian(std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    return word;
  } else {
    // Reverses the four bytes: 0x11223344 becomes 0x44332211.
    return (word >> 24) | ((word >> 8) & 0xff00u) | ((word << 8) & 0xff0000u) | (word << 24);
  }
}

}  // namespace

Statistics statistics(std::span<const float> samples) {
  // Without this, both divisions by the size would be 0/0.
  if (samples.empty()) return {};
  double sum = 0.0;
  for (float x : samples) sum += x;
  const double mean = sum / static_cast<double>(samples.size());
  double squares = 0.0;
  // A second pass, as the mean must be known first: {1, 3} has mean 2, squares 2 and deviation
  // sqrt(2 / 2) = 1.
  for (float x : samples) squares += (x - mean) * (x - mean);
  return {mean, std::sqrt(squares / static_cast<double>(samples.size()))};
}

void append_little_endian(std::vector<std::byte>& bytes, std::span<const float> samples) {
  const std::size_t start = bytes.size();
  bytes.resize(start + samples.size() * sizeof(float));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint32_t word = to_little_endian(std::bit_cast<std::uint32_t>(samples[i]));
    // Bytes already in the buffer stay in front; the samples start at the old end.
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
    std::memcpy(&word, bytes.data() + i * sizeof word, sizeof word);
    samples[i] = std::bit_cast<float>(to_little_endian(word));
  }
  return samples;
}

}  // namespace sarvelo::boxfile
