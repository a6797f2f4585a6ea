// The box on disk, shared by the box writer, `sarvelo info` and the Python
// package: file names in component order, the metadata file, sample byte
// order, summary statistics and the text of floats in the metadata.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sarvelo::boxfile {

// Components in the order the library returns them: velocity along x, y, z.
inline constexpr std::array<const char*, 3> kComponentNames = {"u", "v", "w"};
inline constexpr std::array<const char*, 3> kComponentAxes = {"x", "y", "z"};
inline constexpr std::array<const char*, 3> kComponentFiles = {"u.bin", "v.bin", "w.bin"};
inline constexpr const char* kMetadataFile = "sarvelo.json";
inline constexpr const char* kFormatName = "sarvelo-box";
inline constexpr int kFormatVersion = 1;

// A box that cannot be made or written: what() is one line naming the file or
// directory (or the memory asked for) and the reason.
class BoxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Statistics {
  double mean = 0.0;
  double std = 0.0;  // population standard deviation
};

// Mean and standard deviation, accumulated in double.
Statistics statistics(std::span<const float> samples);

// Samples as raw little-endian float32, whatever the host's byte order.
std::vector<std::byte> little_endian_bytes(std::span<const float> samples);
// The same, appended to `bytes`.
void append_little_endian(std::vector<std::byte>& bytes, std::span<const float> samples);
// The inverse; a trailing partial float is ignored.
std::vector<float> floats_from_little_endian(std::span<const std::byte> bytes);


}  // namespace sarvelo::boxfile
