// The boxes of the benchmarks and what they share: 4 m grid spacing,
// alpha_eps 0.1, L 29.4 m, Gamma 3.9, seed 1. Sizes are caller sizes
// (points_x, points_y, points_z); the internal box has twice the points
// along y and z.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "generator/simulation.hpp"

namespace sarvelo {

struct Size {
  std::int32_t x, y, z;
};

inline SimulationParameters box(Size s, bool alias) {
  return {4.0f * s.x, 4.0f * s.y, 4.0f * s.z, s.x, s.y, s.z, alias, 0.1f, 29.4f, 3.9f, 1};
}

inline std::string size_name(Size s) {
  return std::to_string(s.x) + "x" + std::to_string(s.y) + "x" + std::to_string(s.z);
}

inline std::string internal_name(Size s) {
  return std::to_string(s.x) + "x" + std::to_string(2 * s.y) + "x" + std::to_string(2 * s.z);
}

inline void set_points(benchmark::State& state, const SimulationParameters& p) {
  state.counters["points"] = static_cast<double>(field_size(p) / 3);
}

// Registers the series and IEC-route benchmarks (series_bench.cpp).
void register_series_benchmarks();

}  // namespace sarvelo
