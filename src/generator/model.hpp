// What the tools, the Python bindings and the benchmarks need of the model
// beside the generator itself (generator/simulation.hpp, which also gives the
// maths choice): the thread count a run uses and the covariance of one mode,
// so that none of them reaches into the numerics or the spectral model.
#pragma once

#include <array>
#include <cstdint>

#include "generator/simulation.hpp"

namespace sarvelo {

// The threads a box runs on when `requested` are asked for: all the cores
// this process may use for 0, else the request, at most kMaxThreads.
unsigned thread_count(int requested);

// One wavenumber of an internal box (lengths and sizes already doubled).
struct ModeOfBox {
  float alpha_eps = 0.0f, length_scale = 0.0f, shear_gamma = 0.0f;
  bool alias_correction = false;
  std::array<std::int32_t, 3> sizes{};
  std::array<float, 3> lengths{};
  std::array<float, 3> k{};  // rad/m
  bool near_origin = false;  // inside the near-origin limits: the cell average
};

// The covariance A A^T, summed in double, of the random vector the generator
// draws for the mode: from the cell-averaged tensor near the origin, else
// from the alias-summed tensor or the point amplitude; with the platform's
// maths. For tests of the discrete expectation.
std::array<std::array<double, 3>, 3> mode_covariance(const ModeOfBox& mode);

}  // namespace sarvelo
