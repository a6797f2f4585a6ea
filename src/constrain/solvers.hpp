// The solve for the constraint weights, (C + s^2 I) w = rhs: its options, the
// choice between a dense factorisation and preconditioned conjugate
// gradients, and its report.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "constrain/covariance.hpp"

namespace sarvelo {

enum class ConstraintSolver { automatic, conjugate_gradient, dense };

struct ConstrainOptions {
  // Measurement noise s in the velocity unit; negative selects the default,
  // kDefaultNoiseFraction times the model's standard deviation of u.
  double noise = -1.0;
  ConstraintSolver solver = ConstraintSolver::automatic;
  // Conjugate gradients stop once |(C + s^2 I) w - r| <= tolerance |r|.
  double tolerance = 1e-10;
  int max_iterations = 2000;
  int threads = 0;  // 0: all cores
  // The box's maths (SimulationOptions::maths), for the covariance that
  // constrain() builds from the box's own amplitudes.
  Maths maths = Maths::system;
};

inline constexpr double kDefaultNoiseFraction = 1e-3;
// The automatic choice factorises sets up to this size densely.
inline constexpr std::size_t kDenseLimit = 1000;

struct ConstrainReport {
  std::size_t count = 0;           // constraints after merging
  double noise = 0.0;              // s used
  ConstraintSolver solver = ConstraintSolver::dense;  // the one that ran
  int iterations = 0;              // conjugate-gradient iterations (0 for dense)
  double residual = 0.0;           // |(C + s^2 I) w - r| / |r|, recomputed at the end
  double max_mismatch = 0.0;       // max |box(x_m) - d_m| after constraining
};

// The solver `solver` runs for `count` constraints: automatic picks dense up
// to kDenseLimit.
ConstraintSolver chosen_solver(ConstraintSolver solver, std::size_t count);

// The weights w of (C + s^2 I) w = rhs. Throws FatalError when conjugate
// gradients do not reach the tolerance within max_iterations, or when the
// dense factorisation meets a matrix that is not positive definite.
std::vector<double> solve_constraint_weights(const BoxCovariance& covariance,
                                             std::span<const GridSample> samples,
                                             std::span<const double> rhs,
                                             const ConstrainOptions& options,
                                             ConstrainReport& report);

// Throws InvalidArgument naming `argument` for a noise level that is not
// finite (a negative one selects the default).
void check_constraint_noise(double noise, const std::string& argument);

// The noise level `options` selects for this covariance.
double constraint_noise(const BoxCovariance& covariance, const ConstrainOptions& options);

// Throws InvalidArgument naming the option for a noise level that is not
// finite, a tolerance outside (0, 1) or fewer than one iteration.
void check_constrain_options(const ConstrainOptions& options);

const char* solver_name(ConstraintSolver solver);

}  // namespace sarvelo
