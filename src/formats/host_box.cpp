// Frame helpers shared by the host formats.
#include "formats/host_box.hpp"

#include <cmath>

namespace sarvelo::hosts {

// Converts plane orders to and from their names, and derives the grid's extents about the hub and
// the mean wind profile. Names match exactly, and an unknown one gives an empty optional.
std::optional<XOrder> parse_x_order(std::string_view name) {
  if (name == "increasing") return XOrder::increasing;
  if (name == "decreasing") return XOrder::decreasing;
  return std::nullopt;
}

std::string x_order_name(XOrder order) {
  return order == XOrder::increasing ? "increasing" : "decreasing";
}

// Needs at least one level, because the unsigned subtraction wraps at zero before the cast.
double half_height(const HostBox& box) {
  return static_cast<double>(box.points[2] - 1) * box.spacing[2] / 2.0;
}

double half_width(const HostBox& box) {
  return static_cast<double>(box.points[1] - 1) * box.spacing[1] / 2.0;
}

double grid_bottom(const HostBox& box, const Site& site) {
  return site.hub_height - half_height(box);
}

double mean_wind(const Site& site, double height) {
  // Written as a negation so that a NaN height also gives 0.
  if (!(height > 0.0)) return 0.0;
  return site.wind_speed * std::pow(height / site.hub_height, site.shear_exponent);
}

}  // namespace sarvelo::hosts
