// The TurbSim binary full-field format (.bts, InflowWind WindType 3): the
// total velocity (mean profile plus fluctuations) as int16 with a slope and
// an offset per component, time step by time step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/host_box.hpp"

namespace sarvelo::hosts {

inline constexpr std::size_t kBtsHeaderBytes = 70;
inline constexpr std::int16_t kBtsPeriodic = 8;
inline constexpr std::int16_t kBtsNotPeriodic = 7;

// A .bts file that cannot be read: what() names the file's fault.
class BtsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The box as a periodic .bts file: time step dx / U, planes in `order`, the
// grid bottom at the hub height less half the grid, the box's tower points
// after each step's grid (none without them), rows iy
// in the box's own y order (the format reads Y = -YHWid + iy dy) and the slope
// and offset of each component mapping its range onto -32767 .. 32767.
std::vector<std::byte> bts_bytes(const HostBox& box, const Site& site, XOrder order,
                                 const std::string& description);

struct BtsFile {
  std::int16_t id = 0;  // 8 periodic, 7 not
  std::int32_t nz = 0, ny = 0, tower_points = 0, steps = 0;
  float dz = 0, dy = 0, dt = 0, hub_speed = 0, hub_height = 0, grid_bottom = 0;
  std::array<float, 3> slope{}, offset{};
  std::string description;
  // Velocities (m/s) per component, steps x ny x nz with z fastest, and the
  // tower points, steps x tower_points, per component.
  std::array<std::vector<float>, 3> velocity;
  std::array<std::vector<float>, 3> tower;
};

// Parses a .bts file. Throws BtsError for a bad identifier, sizes that are
// not positive, steps or a site that are not finite (a time step that is not
// positive, a negative grid step), slopes that give no velocities, or a
// length that is not exactly what the header states.
BtsFile read_bts(std::span<const std::byte> bytes);
// The same checks and header fields, without decoding the samples (velocity
// and tower are left empty).
BtsFile read_bts_header(std::span<const std::byte> bytes);

}  // namespace sarvelo::hosts
