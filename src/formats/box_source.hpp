// A box read back from its source (box_metadata.hpp: its raw files, or the
// host file that holds it), with that file's x and y orders undone, so that
// every reader gets the box in its own order.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/box_metadata.hpp"

namespace sarvelo::boxfile {

// The box read from its source: three components, points[0] x points[1] x
// points[2] floats each (the written box's points, or for host files the
// host grid's), x slowest, in the box's own x and y order. Each file
// is read once, checked against its recorded size and SHA-256 from the bytes
// read, and parsed from them. The raw, InflowWind and netCDF files give the
// box's floats exactly; box.bts gives them within half its quantisation step
// (the mean profile taken off with the recorded site). Throws BoxError naming
// the file.
struct ReadBox {
  std::array<std::size_t, 3> points{};  // the written box's, or the host grid's
  std::array<std::vector<float>, 3> components;
};
ReadBox read_box(const std::filesystem::path& directory, const CheckedMetadata& metadata);

}  // namespace sarvelo::boxfile
