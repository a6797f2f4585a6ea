// The box on disk, shared by `generate` and `info`: file names in component
// order, the metadata file, sample byte order and summary statistics.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace sarvelo::cli {

// Components in the order the library returns them: velocity along x, y, z.
inline constexpr std::array<const char*, 3> kComponentNames = {"u", "v", "w"};
inline constexpr std::array<const char*, 3> kComponentAxes = {"x", "y", "z"};
inline constexpr std::array<const char*, 3> kComponentFiles = {"u.bin", "v.bin", "w.bin"};
inline constexpr const char* kMetadataFile = "sarvelo.json";
inline constexpr const char* kFormatName = "sarvelo-box";
inline constexpr int kFormatVersion = 1;

struct Statistics {
  double mean = 0.0;
  double std = 0.0;  // population standard deviation
};

// Mean and standard deviation, accumulated in double.
Statistics statistics(std::span<const float> samples);

// Samples as raw little-endian float32, whatever the host's byte order.
std::vector<std::byte> little_endian_bytes(std::span<const float> samples);
// The inverse; a trailing partial float is ignored.
std::vector<float> floats_from_little_endian(std::span<const std::byte> bytes);

}  // namespace sarvelo::cli
