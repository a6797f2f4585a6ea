// The small box of the constrained-box tests: 32 x 16 x 16 internal samples
// 2 m apart, with a length scale short enough that one box holds many
// independent samples.
#pragma once

#include "generator/simulation.hpp"

namespace sarvelo::fixtures {

inline SimulationParameters small_constrain_box() {
  SimulationParameters p;
  p.length_x = 64.0f;
  p.length_y = 16.0f;
  p.length_z = 16.0f;
  p.points_x = 32;
  p.points_y = 8;
  p.points_z = 8;
  p.alpha_eps = 0.1f;
  p.length_scale = 4.0f;
  p.shear_gamma = 3.9f;
  return p;
}

}  // namespace sarvelo::fixtures
