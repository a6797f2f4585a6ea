// The box as the caller states it: the first points_y x points_z lateral
// samples of the internal box at every x, per component.
#pragma once

#include <cstddef>
#include <span>

#include "entry/simulation.hpp"

namespace sarvelo::api {

// Floats of the stated box: 3 points_x points_y points_z.
std::size_t requested_size(const SimulationParameters& parameters);

// Copies the stated box out of the internal one (field_size floats) into
// `out` (at least requested_size floats), components and order kept.
void copy_requested_extent(const SimulationParameters& parameters, std::span<const float> internal,
                           std::span<float> out);

}  // namespace sarvelo::api
