// The check of a box description (sarvelo.json), one for every reader: the
// `sarvelo info` command and the Python package's sarvelo.read both take a
// box's sizes, files and checksums only from metadata that passed it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/box_format.hpp"

namespace sarvelo::boxfile {

// The metadata file is small; anything larger is not one.
inline constexpr std::uint64_t kMaxMetadataBytes = std::uint64_t{1} << 24;

struct CheckedComponent {
  std::string name;    // u, v, w
  std::string file;    // a plain name inside the box directory
  std::string sha256;  // 64 lowercase hexadecimal digits
};

// An entry of the metadata's file list ("files"), which names every file of
// the box: the component files as raw, and the host files beside them.
struct CheckedFile {
  std::string name;     // a plain name inside the box directory
  std::string format;   // raw, inflowwind, bts or netcdf
  std::string x_order;  // increasing or decreasing
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};

struct CheckedMetadata {
  std::array<std::uint64_t, 3> points{};  // samples per component in the files
  std::uint64_t bytes = 0;                // of each component file
  std::array<CheckedComponent, 3> components;
  // The host files the file list names (its entries but the raw ones), in
  // its order; none when the metadata has no file list.
  std::vector<CheckedFile> host_files;
};

// Checks the text of a box description: JSON; the format name and version;
// the stated, internal and written sizes (positive integers, consistent with
// each other and with the extent, their product within 64 bits); the layout;
// the components (u, v, w along x, y, z, plain file names, the byte count
// the sizes give, a SHA-256); and the file list, when there is one (each entry
// a plain file name, a known format and x order, a byte count, a SHA-256).
// Throws BoxError "`where`: reason".
CheckedMetadata check_metadata(std::string_view text, const std::string& where);

}  // namespace sarvelo::boxfile
