// Cropping one component of the internal box to the stated box.
#include "generator/requested_extent.hpp"

#include <algorithm>

namespace sarvelo {

const char* extent_name(Extent extent) {
  return extent == Extent::internal ? "internal" : "requested";
}

std::optional<Extent> parse_extent(std::string_view name) {
  if (name == "requested") return Extent::requested;
  if (name == "internal") return Extent::internal;
  return std::nullopt;
}

std::size_t requested_component_size(const SimulationParameters& p) {
  return static_cast<std::size_t>(p.points_x) * static_cast<std::size_t>(p.points_y) *
         static_cast<std::size_t>(p.points_z);
}

void copy_requested_component(const SimulationParameters& p, std::span<const float> internal,
                              std::span<float> out) {
  const std::size_t nx = p.points_x, ny = p.points_y, nz = p.points_z;
  // Internal lines are 2 nz samples long, 2 ny of them per x.
  float* to = out.data();
  for (std::size_t i = 0; i < nx; ++i)
    for (std::size_t j = 0; j < ny; ++j, to += nz)
      std::copy_n(internal.data() + (i * 2 * ny + j) * 2 * nz, nz, to);
}

}  // namespace sarvelo
