// Cubic-spline table lookups: the tabulated spectral level and stretch
// factors, functions of the non-dimensional wavenumber kL.
#pragma once

#include <array>
#include <cstdint>

#include "numerics/maths.hpp"

namespace sarvelo {

// Knot tables (100 knots each). They ship empty, zero-filled: a lookup inside
// the tabulated range then fails with "Bad xa input to routine splint".
struct SplineTables {
  std::array<float, 100> level_xa{};
  std::array<float, 100> level_y{};
  std::array<float, 100> level_y2{};
  std::array<float, 100> stretch_xa{};
  std::array<float, 200> stretch_y{};   // table 0, then table 1
  std::array<float, 200> stretch_y2{};
};

inline constexpr SplineTables spline_tables{};
// Every level lookup is multiplied by this factor.
inline constexpr float level_factor = 1.7f;

// Cubic-spline value at x on knots xa, values y and second derivatives y2,
// each n floats (xa[0] is the first knot); x outside the knots is
// extrapolated by the end interval. Equal neighbouring knots met on the way
// end in fatal_error.
void splint(const float* xa, const float* y, const float* y2, std::int32_t n, float x,
            float& result);

// Spectral level at kL = x, clamped to the end values outside [0.005, 100].
float tabulated_level(float x);
// Stretch factor `selector` (0 or 1) at kL = x, clamped likewise; M is the
// maths policy of its exponential (numerics/maths.hpp).
template <class M>
float tabulated_stretch(float x, std::int32_t selector);

}  // namespace sarvelo
