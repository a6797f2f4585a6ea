// What a box of the generator holds on average: the variance of each velocity
// component over the internal periodic box, summed mode by mode from the very
// amplitude matrices the generator draws with.
#pragma once

#include <array>

#include "generator/simulation.hpp"

namespace sarvelo {

// Expected spatial variances of u, v and w (m^2/s^2) over the internal box of
// `parameters` (the seed plays no part). Each visited wavenumber contributes
// t^2 (A A^T)_cc, a quarter of that where the mode is its own conjugate, with
// A the amplitude matrix and t the amplitude scale of the synthesis; the
// variances are therefore proportional to alpha_eps. Throws InvalidArgument
// as simulate() does; `threads` as SimulationOptions::threads. Computed with
// the portable maths, so the same on every platform.
std::array<double, 3> expected_variances(const CheckedParameters& parameters, int threads = 1);

// The variances and, from the same sums' off-diagonal t^2 (A A^T)_uw, the
// expected covariance of u and w (m^2/s^2; negative under positive shear).
struct ExpectedMoments {
  std::array<double, 3> variances{};
  double uw = 0.0;
};
ExpectedMoments expected_moments(const CheckedParameters& parameters, int threads = 1);

}  // namespace sarvelo
