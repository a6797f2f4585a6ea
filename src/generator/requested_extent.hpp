// The box as the caller states it: at every x, the first points_y x points_z
// lateral samples of the internal box, which is twice as wide.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "generator/simulation.hpp"

namespace sarvelo {

// What a box's samples hold: the box at the size the caller stated (the
// first points_y x points_z lateral samples of the internal box at every x),
// or the whole internal box exactly as simulate() fills it.
enum class Extent { requested, internal };

// "requested" or "internal".
const char* extent_name(Extent extent);
std::optional<Extent> parse_extent(std::string_view name);

// Samples of one component of the stated box: points_x points_y points_z.
std::size_t requested_component_size(const SimulationParameters& parameters);

// Copies the stated box of one component out of its internal block
// (points_x x 2 points_y x 2 points_z floats) into `out` (at least
// requested_component_size floats), in the same order: x slowest, z fastest.
void copy_requested_component(const SimulationParameters& parameters,
                              std::span<const float> internal, std::span<float> out);

}  // namespace sarvelo
