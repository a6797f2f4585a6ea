// The box on disk, shared by the box writer, `sarvelo info` and the Python
// package: file names in component order and the metadata file (the
// samples' byte order is common/little_endian.hpp).
#pragma once

#include <array>
#include <stdexcept>
#include <string>

namespace sarvelo::boxfile {

// Components in the order the library returns them: velocity along x, y, z.
inline constexpr std::array<const char*, 3> kComponentNames = {"u", "v", "w"};
inline constexpr std::array<const char*, 3> kComponentAxes = {"x", "y", "z"};
inline constexpr std::array<const char*, 3> kComponentFiles = {"u.bin", "v.bin", "w.bin"};
inline constexpr const char* kMetadataFile = "sarvelo.json";
inline constexpr const char* kFormatName = "sarvelo-box";
inline constexpr int kFormatVersion = 1;
// The metadata's "samples": the library made them with the recorded
// parameters, or the writer was given them (a box without the field is from
// before it was recorded, and was generated: only the tool wrote boxes then).
inline constexpr const char* kGeneratedSamples = "generated";
inline constexpr const char* kUserSamples = "user";

// A box that cannot be made or written: what() is one line naming the file or
// directory (or the memory asked for) and the reason.
class BoxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace sarvelo::boxfile
