// Measured time series as constraints: a fixed sensor at (y, z) sees the box
// pass by at the mean wind speed (frozen turbulence), so its sample at time t
// lies at x = -U t, modulo the box length. The box's planes meet the sensor in
// decreasing x: t = 0 at plane 0, then planes n1 - 1, n1 - 2, ...
//
// Files hold one row per time and sensor: time (s), y and z (m, in the box
// frame: from sample (0, 0), y to the left looking downwind, z up), u and
// optionally v and w (m/s, fluctuations about the mean; see
// FrozenTurbulence::subtract_mean).
//   CSV:    a header `time,y,z,u` or `time,y,z,u,v,w`, then one row a line;
//           blank lines and lines starting with '#' are skipped.
//   netCDF: one-dimensional variables time, y, z, u (and v, w) over one
//           common dimension, read as the CF conventions have it: packed
//           values unpacked (scale_factor, add_offset), and a sample whose
//           value in any of them is missing (_FillValue, missing_value, or
//           the type's default fill) left out and counted.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "constrain/constrain.hpp"

namespace sarvelo {

struct TimeSeriesTable {
  std::vector<double> time, y, z;
  std::vector<std::array<double, 3>> velocity;  // u, v, w (v and w unused with one component)
  int components = 1;                           // 1: u only; 3: u, v and w
  std::vector<std::string> origins;             // where each row came from, for messages
  std::string source = "constraints";           // the file, for messages
  std::size_t skipped = 0;  // samples left out as missing values (netCDF's CF attributes)
};

struct FrozenTurbulence {
  double wind_speed = 0.0;     // U, m/s, finite and positive
  bool subtract_mean = false;  // take each sensor's mean off its series first
};

// The rows as placed values (x = -U t), components in order u, v, w per row.
// Throws InvalidArgument for a wind speed that is not finite and positive.
std::vector<PlacedValue> frozen_turbulence_values(const TimeSeriesTable& table,
                                                  const FrozenTurbulence& frozen);

// The table's constraints on the box: frozen turbulence, then the nearest
// grid sample (place_constraints). A sensor whose series lasts as long as
// the box takes to pass (U (t_last - t_first) at least length_x minus half a
// step) would meet its own samples again, and is refused; so is a table
// without samples.
ConstraintSet constraints_from_series(const TimeSeriesTable& table, const FrozenTurbulence& frozen,
                                      const BoxGrid& grid, const ConstraintLimits& limits);

// Throw InvalidArgument naming "constraints" with the file, the line or
// sample, and what is wrong.
TimeSeriesTable read_series_csv(const std::filesystem::path& path);
TimeSeriesTable read_series_netcdf(const std::filesystem::path& path);
// By content: a file starting with the netCDF signature is read as netCDF,
// anything else as CSV.
TimeSeriesTable read_time_series(const std::filesystem::path& path);

}  // namespace sarvelo
