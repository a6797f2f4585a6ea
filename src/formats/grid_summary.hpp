// What the turbine sees of a box: statistics of the written host grid at its
// hub (the series the hub-height file holds), the spread of sigma over the
// grid's nodes, and the average over the rotor disc when its diameter is
// known. Population moments over x, summed in double.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "formats/host_box.hpp"

namespace sarvelo::hosts {

struct GridSummary {
  bool hub_node = false;  // odd counts: the hub is a node; else the mean of those around it
  std::array<double, 3> hub_mean{}, hub_sigma{};  // u, v, w fluctuations, m/s
  double hub_uw = 0.0;                            // covariance of u and w at the hub, m^2/s^2
  std::array<double, 3> sigma_min{}, sigma_max{};  // over the grid's nodes
  // With a rotor diameter: the nodes on the disc about the hub (distance
  // from it at most the radius) and their sigma, averaged node by node.
  std::optional<double> rotor_diameter;
  std::size_t rotor_nodes = 0;
  std::array<double, 3> rotor_sigma{};
};

// The summary of `box`, the grid centred on the hub (row j at j dy -
// half_width, level k at k dz - half_height from it).
GridSummary grid_summary(const HostBox& box, std::optional<double> rotor_diameter);

}  // namespace sarvelo::hosts
