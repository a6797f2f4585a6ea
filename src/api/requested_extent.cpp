// Cropping the internal box to the stated one.
#include "api/requested_extent.hpp"

#include <algorithm>

namespace sarvelo::api {

std::size_t requested_size(const SimulationParameters& p) {
  return std::size_t{3} * static_cast<std::size_t>(p.points_x) *
         static_cast<std::size_t>(p.points_y) * static_cast<std::size_t>(p.points_z);
}

void copy_requested_extent(const SimulationParameters& p, std::span<const float> internal,
                           std::span<float> out) {
  const std::size_t nx = static_cast<std::size_t>(p.points_x);
  const std::size_t ny = static_cast<std::size_t>(p.points_y);
  const std::size_t nz = static_cast<std::size_t>(p.points_z);
  // Internal lines are 2 nz long, 2 ny of them per x plane.
  const float* line = internal.data();
  float* to = out.data();
  for (std::size_t plane = 0; plane < 3 * nx; ++plane, line += 2 * ny * 2 * nz)
    for (std::size_t j = 0; j < ny; ++j, to += nz)
      std::copy_n(line + j * 2 * nz, nz, to);
}

}  // namespace sarvelo::api
