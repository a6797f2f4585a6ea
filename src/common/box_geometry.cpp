// Wavenumbers, near-origin limits and the coefficient scale of the internal box.
#include "common/box_geometry.hpp"

#include <cmath>

#include "common/constants.hpp"

namespace sarvelo {

// Computes the wavenumbers, limits and scale of a spectral box as independent functions without
// shared state; the choice of float or double at each step decides the rounding.
float lateral_wavenumber(std::int32_t i, std::int32_t n, float length) {
  const double half = static_cast<double>(n / 2);
  // For n = 8, index 4 gives fmod(7, 8) - 4 = 3 and index 5 gives fmod(8, 8) - 4 = -4.
  const double m = std::fmod(static_cast<double>(i - 1 + n / 2), static_cast<double>(n)) - half;
  return static_cast<float>((m * kTwoPiWidened) / static_cast<double>(length));
}

float vertical_wavenumber(std::int32_t i3, float length) {
  return (static_cast<float>(i3 - 1) * kTwoPi) / length;
}

float amplitude_scale(BoxLengths lengths) {
  const float p = kTwoPi * (kTwoPi * kTwoPi);
  const float v = (lengths.L1 * lengths.L2) * lengths.L3;
  const float a = std::sqrt(p / v);
  return static_cast<float>(static_cast<double>(a) * (std::sqrt(0.5) * 2.0));
}

std::array<float, 3> near_origin_limits(const std::array<float, 3>& lengths, float length_scale) {
  // Zero limits make the strict comparisons in is_near_origin() fail for every k.
  if (lengths[0] == lengths[1] && lengths[1] == lengths[2]) return {0.0f, 0.0f, 0.0f};
  const float s = length_scale * kFourPi;
  return {3.0f, s / lengths[1], s / lengths[2]};
}

}  // namespace sarvelo
