// Boxes whose maths is checked call by call: caller sizes from 1 x 1 x 1 to
// 64 x 16 x 16, alias correction on and off, near-origin cell averages
// present (lengths not a cube) and absent (a cube), and Gamma 0.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "generator/simulation.hpp"

namespace sarvelo::maths_test {

struct BoxCase {
  const char* name;
  SimulationParameters parameters;
};

// SimulationParameters: lengths, points, alias correction, alpha_eps,
// length scale, Gamma, seed.
inline const std::array<BoxCase, 7> kBoxCases{{
    {"single_point", {10.0f, 10.0f, 10.0f, 1, 1, 1, false, 0.8f, 5.0f, 3.9f, 3}},
    {"cube_alias", {64.0f, 32.0f, 32.0f, 8, 4, 4, true, 0.5f, 20.0f, 3.9f, 17}},
    {"cells_sheared", {300.0f, 40.0f, 30.0f, 8, 4, 4, false, 0.8f, 12.0f, 3.9f, -5}},
    {"cells_alias", {300.0f, 40.0f, 30.0f, 16, 8, 4, true, 0.8f, 12.0f, 2.5f, 9}},
    {"isotropic", {200.0f, 50.0f, 50.0f, 16, 4, 4, false, 1.0f, 30.0f, 0.0f, 2}},
    {"isotropic_alias_cube", {32.0f, 16.0f, 16.0f, 16, 8, 8, true, 1.0f, 8.0f, 0.0f, 4}},
    {"largest", {640.0f, 160.0f, 80.0f, 64, 16, 16, true, 0.1f, 29.4f, 3.9f, 1}},
}};

inline void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

// FNV-1a over the floats' bits: equal digests mean (practically) equal boxes.
inline std::uint64_t digest(std::span<const float> box) {
  std::uint64_t h = 1469598103934665603ull;
  for (float f : box) {
    std::uint32_t b;
    static_assert(sizeof b == sizeof f);
    __builtin_memcpy(&b, &f, sizeof b);
    for (int i = 0; i < 4; ++i) {
      h ^= (b >> (8 * i)) & 0xffu;
      h *= 1099511628211ull;
    }
  }
  return h;
}

}  // namespace sarvelo::maths_test
