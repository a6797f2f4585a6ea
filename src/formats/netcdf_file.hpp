// The box as one netCDF-4 file: u, v and w as float32 variables over the
// coordinates x, y and z (m), an auxiliary time(x) when the mean wind is
// known, CF-style units and long names, and the parameters and conventions as
// global attributes.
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

using Attribute = std::pair<std::string, std::variant<std::string, double, std::int64_t>>;

// The coordinates of a file with planes in `order`: x of file plane p is
// p dx (increasing) or -p dx (decreasing, the same plane of the periodic box
// as (nx - p) dx, so that x stays monotonic); y = j dy and z = k dz; time of
// plane p is the time a rotor at x = 0 meets it, ((-x) mod (nx dx)) / U.
std::vector<double> x_coordinates(const HostBox& box, XOrder order);
std::vector<double> time_coordinates(const HostBox& box, XOrder order, double wind_speed);

// Global attributes from a box's metadata (JSON text): every scalar, nested
// keys joined by '_' ("parameters_alpha_eps"), three-element arrays as _x, _y
// and _z, flags as 0 or 1, other arrays as their JSON text; nulls are left
// out. Throws NetcdfError for text that is not a JSON object.
std::vector<Attribute> metadata_attributes(const std::string& json_text);

// The file's bytes. `wind_speed` gives the time coordinate; `attributes` go
// to the file as global attributes after the ones this writer sets. Throws
// NetcdfError with the library's message.
std::vector<std::byte> netcdf_bytes(const HostBox& box, XOrder order,
                                    std::optional<double> wind_speed,
                                    const std::vector<Attribute>& attributes);

}  // namespace sarvelo::hosts
