// The box as one netCDF-4 file: u, v and w as float32 variables over the box
// frame's coordinates x, y and z (m); when the mean wind is known, a time
// coordinate time(x) = -x / U, monotonic in the file's plane order; when the
// site is known, the host frame beside them (height above the ground, lateral
// position from the hub) and the mean profile the hosts add to u; CF-style
// units and long names; title, source, history and Conventions, and the
// box's metadata as global attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "formats/host_box.hpp"
#include "formats/netcdf_dataset.hpp"

namespace sarvelo::hosts {

// An attribute's value: text, a float32 value (stored as NC_FLOAT), a double
// (NC_DOUBLE) or an integer (NC_INT64).
using AttributeValue = std::variant<std::string, float, double, std::int64_t>;
using Attribute = std::pair<std::string, AttributeValue>;

// The metadata's values that are float32 in the library (its sizes, spacing
// and turbulence parameters), as the flattened attribute names spell them or
// begin ("lengths" covers lengths_x, lengths_y, lengths_z).
inline constexpr const char* kFloat32Attributes[] = {
    "parameters_lengths", "parameters_length_scale", "parameters_gamma", "parameters_alpha_eps",
    "internal_lengths",   "grid_spacing",            "lengths"};

// The coordinates of a file with planes in `order`: x of file plane p is
// p dx (increasing) or -p dx (decreasing, the same plane of the periodic box
// as (nx - p) dx, so that x stays monotonic). time = -x / U, the time at
// which a rotor at x = 0 meets the plane under frozen turbulence: increasing
// with p in a decreasing file (0, dx / U, ...), decreasing in an increasing
// one (0, -dx / U, ...; add nx dx / U for the next pass of the box).
std::vector<double> x_coordinates(const HostBox& box, XOrder order);
std::vector<double> time_coordinates(const HostBox& box, XOrder order, double wind_speed);

// Global attributes from a box's metadata (JSON text): every scalar, nested
// keys joined by '_' ("parameters_alpha_eps"), three-element arrays as _x, _y
// and _z, flags as 0 or 1, other arrays as their JSON text; nulls are left
// out. The float32 values (kFloat32Attributes) stay float32; other numbers
// are doubles written to 15 significant digits, so that arithmetic's last
// bit (1.9810000000000003) does not show. Throws NetcdfError for text that is
// not a JSON object.
std::vector<Attribute> metadata_attributes(const std::string& json_text);

struct NetcdfOptions {
  std::optional<double> wind_speed;  // U, m/s: the time coordinate
  std::optional<Site> site;          // the host frame and the mean profile
  // Deflate (with the byte shuffle) the velocity variables, in chunks of
  // whole planes: smaller files that take longer to write and read.
  bool compress = false;
};

// The file's bytes; `attributes` go to the file as global attributes after
// the ones this writer sets. Throws NetcdfError with the library's message.
std::vector<std::byte> netcdf_bytes(const HostBox& box, XOrder order,
                                    const NetcdfOptions& options,
                                    const std::vector<Attribute>& attributes);

}  // namespace sarvelo::hosts
