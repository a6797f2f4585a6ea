// Statistics of the host grid.
#include "formats/grid_summary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "formats/hub_height.hpp"

namespace sarvelo::hosts {

// Reduces a box to turbulence statistics in two independent parts. The first takes the hub's
// series and derives its means, sigmas and u-w covariance; plane order does not matter there,
// since either order visits the same planes. The second marks the nodes on the rotor disc once,
// then goes over each component twice, for node means and for squares about them. Each moment is
// divided by nx, so the box needs at least one plane.
GridSummary grid_summary(const HostBox& box, std::optional<double> rotor_diameter) {
  const std::size_t nx = box.points[0], ny = box.points[1], nz = box.points[2];
  const std::size_t nodes = ny * nz;
  GridSummary s;
  s.hub_node = ny % 2 == 1 && nz % 2 == 1;

  // The hub's series, as the hub-height file holds it.
  const auto series = hub_series(box, XOrder::increasing);
  for (std::size_t c = 0; c < 3; ++c) {
    for (const auto& sample : series) s.hub_mean[c] += sample[c];
    s.hub_mean[c] /= static_cast<double>(nx);
  }
  // The squares are taken about finished means, so this pass cannot be merged with the loop above.
  std::array<double, 3> squares{};
  for (const auto& sample : series) {
    for (std::size_t c = 0; c < 3; ++c)
      squares[c] += (sample[c] - s.hub_mean[c]) * (sample[c] - s.hub_mean[c]);
    s.hub_uw += (sample[0] - s.hub_mean[0]) * (sample[2] - s.hub_mean[2]);
  }
  for (std::size_t c = 0; c < 3; ++c) s.hub_sigma[c] = std::sqrt(squares[c] / nx);
  s.hub_uw /= static_cast<double>(nx);

  // Each node's sigma over x: its mean first, then the squares about it.
  s.rotor_diameter = rotor_diameter;
  const double radius = rotor_diameter ? *rotor_diameter / 2.0 : 0.0;
  std::vector<bool> on_disc(nodes, false);
  for (std::size_t j = 0; j < ny; ++j)
    for (std::size_t k = 0; k < nz; ++k) {
      const double y = static_cast<double>(j) * box.spacing[1] - half_width(box);
      const double z = static_cast<double>(k) * box.spacing[2] - half_height(box);
      // The test on the optional matters: without a diameter the radius is 0, and a node exactly
      // at the hub would still pass 0 <= 0. With a diameter of 100 m, a node at (30, 40) m lies at
      // 50 m and counts.
      on_disc[j * nz + k] = rotor_diameter && std::hypot(y, z) <= radius;
    }
  s.rotor_nodes = static_cast<std::size_t>(std::count(on_disc.begin(), on_disc.end(), true));
  std::vector<double> mean(nodes), sum(nodes);
  for (std::size_t c = 0; c < 3; ++c) {
    const auto samples = box.components[c];
    // The accumulators are shared by the components, so each one starts from zero.
    std::fill(mean.begin(), mean.end(), 0.0);
    std::fill(sum.begin(), sum.end(), 0.0);
    for (std::size_t i = 0; i < nx; ++i)
      for (std::size_t n = 0; n < nodes; ++n) mean[n] += samples[i * nodes + n];
    for (double& m : mean) m /= static_cast<double>(nx);
    for (std::size_t i = 0; i < nx; ++i)
      for (std::size_t n = 0; n < nodes; ++n) {
        const double d = samples[i * nodes + n] - mean[n];
        sum[n] += d * d;
      }
    // Infinity gives way to the first node's sigma; zero serves for the maximum because a sigma is
    // never negative.
    s.sigma_min[c] = std::numeric_limits<double>::infinity();
    s.sigma_max[c] = 0.0;
    for (std::size_t n = 0; n < nodes; ++n) {
      const double sigma = std::sqrt(sum[n] / static_cast<double>(nx));
      s.sigma_min[c] = std::min(s.sigma_min[c], sigma);
      s.sigma_max[c] = std::max(s.sigma_max[c], sigma);
      if (on_disc[n]) s.rotor_sigma[c] += sigma;
    }
    // A disc can miss every node: on a 2 x 2 grid with 10 m spacing the nearest lie 7.07 m out,
    // beyond the 5 m radius of a 10 m rotor. The average then stays 0 instead of becoming 0 / 0.
    if (s.rotor_nodes) s.rotor_sigma[c] /= static_cast<double>(s.rotor_nodes);
  }
  return s;
}

}  // namespace sarvelo::hosts
