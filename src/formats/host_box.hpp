// A written box as the simulation hosts see it: its frame, the order of its
// x planes in a file, and the site it stands in (mean wind and hub height).
//
// The box's frame is right-handed: x along the mean wind, z up, so y points
// to the left looking downwind. Sample (i, j, k) lies at x = i dx, y = j dy,
// z = k dz. Frozen turbulence carried by the mean wind U meets a fixed rotor
// in decreasing x; hosts read a file's planes in increasing order as time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sarvelo::hosts {

// The order of a file's x planes. increasing: file plane p is box plane p.
// decreasing: file plane p is box plane (nx - p) mod nx, the plane a rotor at
// x = 0 meets at t = p dx / U, so a host that reads planes as time sees the
// box as it passes.
enum class XOrder { increasing, decreasing };

std::optional<XOrder> parse_x_order(std::string_view name);
std::string x_order_name(XOrder order);

// The box plane held by file plane p.
inline std::size_t source_plane(std::size_t p, std::size_t nx, XOrder order) {
  return order == XOrder::increasing ? p : (nx - p) % nx;
}

// The velocity components of a written box, each points[0] x points[1] x
// points[2] floats with x slowest and z fastest, and its grid spacing (m).
struct HostBox {
  std::array<std::span<const float>, 3> components;  // u, v, w
  std::array<std::size_t, 3> points{};
  std::array<float, 3> spacing{};
  // The tower line below the grid (.bts writes it): points[0] x tower_points
  // floats per component, the point index fastest; point k lies at the grid
  // bottom's height less k dz, below the hub.
  std::array<std::span<const float>, 3> tower;
  std::size_t tower_points = 0;
};

// Where the box stands: the grid centred laterally and vertically on the hub.
struct Site {
  double wind_speed = 0.0;      // U at the hub, m/s
  double hub_height = 0.0;      // m
  double shear_exponent = 0.2;  // power-law exponent of the mean profile
};

// Half the grid's height, (nz - 1) dz / 2, and its lowest point's height;
// half its width, (ny - 1) dy / 2: row j lies at j dy - half_width from the
// hub, to the left looking downwind.
double half_height(const HostBox& box);
double half_width(const HostBox& box);
double grid_bottom(const HostBox& box, const Site& site);

// U (z / hub height)^exponent; 0 at and below the ground.
double mean_wind(const Site& site, double height);

}  // namespace sarvelo::hosts
