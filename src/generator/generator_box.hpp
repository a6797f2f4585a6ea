// The internal box the generator works on, formed once for every user of its
// grid (synthesis, the reference path, the constraint covariance).
#pragma once

#include <array>
#include <cstdint>

#include "common/box_geometry.hpp"
#include "generator/parameters.hpp"

namespace sarvelo {

// The internal box of the C entry point: lateral lengths and sizes doubled,
// a positive seed negated, and the near-origin limits.
struct GeneratorBox {
  BoxLengths lengths;
  std::int32_t seed, n1, n2, n3;
  std::array<float, 3> limits;
};

GeneratorBox generator_box(const SimulationParameters& parameters);

}  // namespace sarvelo
