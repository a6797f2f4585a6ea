// The check of a box description (sarvelo.json), one for every reader: the
// `sarvelo info` command and the Python package's sarvelo.read both take a
// box's sizes, files and checksums only from metadata that passed it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/box_format.hpp"
#include "formats/host_box.hpp"
#include "formats/host_files.hpp"

namespace sarvelo::boxfile {

// The metadata file is small; anything larger is not one.
inline constexpr std::uint64_t kMaxMetadataBytes = std::uint64_t{1} << 24;

struct CheckedComponent {
  std::string name;    // u, v, w
  std::string file;    // a plain name inside the box directory; empty without raw files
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
  // Whether the components have raw files (u.bin, v.bin, w.bin); a box
  // written without the raw format has none, and is read from a host file.
  bool raw = true;
  // The host files the file list names (its entries but the raw ones), in
  // its order; none when the metadata has no file list.
  std::vector<CheckedFile> host_files;
  // The grid spacing (m) and the site, when recorded: a .bts file's mean
  // profile is taken off with them.
  std::array<float, 3> spacing{};
  std::optional<hosts::Site> site;
  // The grid the host files hold: the written box's, or a load case's own
  // grid (load_case.grid: ny x nz points dy, dz apart, centred on the hub).
  std::array<std::uint64_t, 3> host_points{};
  std::array<float, 3> host_spacing{};
};

// Where a box is read back from: its raw files when it has them, otherwise
// the first host format that holds it (InflowWind's three files, box.nc,
// box_amrwind.nc, then the quantised box.bts).
struct BoxSource {
  hosts::Format format = hosts::Format::raw;
  hosts::XOrder x_order = hosts::XOrder::increasing;
  std::vector<std::string> files;  // u, v, w files, or the one file holding all three
};

// The source of a checked box: raw when it has raw files, else the first of
// the host formats above whose files the file list names, or none.
std::optional<BoxSource> box_source(const CheckedMetadata& metadata);

// "inflowwind_u.bin, inflowwind_v.bin and inflowwind_w.bin, box.nc, ...",
// for the message of a box without one.
std::string box_source_names();

// Checks the text of a box description: JSON; the format name and version;
// the stated, internal and written sizes (positive integers, consistent with
// each other and with the extent, their product within 64 bits); the layout;
// the components (u, v, w along x, y, z; with raw files, plain file names,
// the byte count the sizes give, a SHA-256); and the file list, when there is
// one (each entry a plain file name, a known format and x order, a byte
// count, a SHA-256). Without raw files the file list must hold a box file to
// read the box from (box_source).
// Throws BoxError "`where`: reason".
CheckedMetadata check_metadata(std::string_view text, const std::string& where);

}  // namespace sarvelo::boxfile
