// Constrained boxes: a box of the generator that passes through measured
// values at grid samples while keeping the model's statistics elsewhere.
//
// Standard constrained Gaussian simulation: with the unconstrained box b,
// constraint values d at samples x_m (component c_m) and the box covariance R,
// the constrained box is
//   b(x) + sum_m R_(. c_m)(x - x_m) w_m,   (C + s^2 I) w = d - b(x_m),
// C_nm = R_(c_n c_m)(x_n - x_m), s the measurement noise. Given the data it is
// an exact draw from the model conditioned on them. The solve is matrix-free
// preconditioned conjugate gradients (C times a vector is one FFT
// convolution), or a dense Cholesky factorisation for small sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "constrain/covariance.hpp"
#include "generator/memory.hpp"
#include "generator/simulation.hpp"

namespace sarvelo {

// One measured value of one component at one grid sample.
struct Constraint {
  GridSample at;
  double value = 0.0;
};

// The samples a constraint may lie on: indices i < n1 (all of x, periodic),
// j < points_y, k < points_z. A box written at its requested size limits j and
// k to the requested points; the whole internal box allows its own sizes.
struct ConstraintLimits {
  std::int32_t n1 = 0, n2 = 0, n3 = 0;
};
ConstraintLimits internal_limits(const BoxGrid& grid);

// Constraints checked and merged: every sample once, sorted by component,
// then (j, k), then i.
struct ConstraintSet {
  std::vector<Constraint> constraints;
  std::size_t size() const { return constraints.size(); }
  std::vector<GridSample> samples() const;
  std::vector<double> values() const;
};

// Checks and merges `raw`: a component outside 0..2, an index outside the
// limits, a non-finite value, more constraints than the box has values
// (3 n1 n2 n3), or one sample given two different values is an
// InvalidArgument naming "constraints" and the offending entry; equal
// duplicates are merged. `what` says where an entry came from, by index.
ConstraintSet make_constraint_set(std::span<const Constraint> raw, const ConstraintLimits& limits,
                                  const std::function<std::string(std::size_t)>& what = {});

// A value at a position in metres in the box frame: x along the mean wind,
// y to the left looking downwind, z up, sample (0, 0, 0) at the origin.
struct PlacedValue {
  double x = 0.0, y = 0.0, z = 0.0;
  int component = 0;
  double value = 0.0;
};

// Each value at its nearest grid sample: x is periodic (taken modulo the box
// length); y and z must lie within half a grid step of the limits' samples,
// anything beyond is refused as outside the box.
ConstraintSet place_constraints(std::span<const PlacedValue> values, const BoxGrid& grid,
                                const ConstraintLimits& limits,
                                const std::function<std::string(std::size_t)>& what = {});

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

// Constrains `box` (an unconstrained box of `covariance`'s parameters, laid
// out as simulate() fills it, or as `layout` says) in place. Every constraint
// must lie within the layout. Nothing is changed when it throws.
ConstrainReport constrain(const BoxCovariance& covariance, std::span<float> box,
                          const ConstraintSet& constraints, const ConstrainOptions& options = {},
                          const BoxLayout* layout = nullptr);
// The same for a box of `parameters`, building the covariance on the way.
ConstrainReport constrain(const CheckedParameters& parameters, std::span<float> box,
                          const ConstraintSet& constraints, const ConstrainOptions& options = {},
                          const BoxLayout* layout = nullptr);

// The same, the covariance taken from `cache` (built there when it holds
// another parameter set's): the same box, bit for bit, as the overload above.
ConstrainReport constrain(CovarianceCache& cache, const CheckedParameters& parameters,
                          std::span<float> box, const ConstraintSet& constraints,
                          const ConstrainOptions& options = {}, const BoxLayout* layout = nullptr);

// What constraining a box takes beyond the box itself, in bytes.
struct ConstraintMemory {
  std::uint64_t covariance = 0;  // with a spectrum per component constrained
  std::uint64_t solver = 0;      // at its largest, with the samples and weights
  // As parts of a peak-memory estimate: "covariance", "constraint solver".
  MemoryEstimate parts() const;
};

// For a box of `parameters` constrained to `constraints`: the covariance
// (covariance_bytes), and the solver, the dense matrix, or the preconditioner
// and the conjugate-gradient vectors.
ConstraintMemory constraint_memory(const SimulationParameters& parameters,
                                   const ConstraintSet& constraints,
                                   ConstraintSolver solver = ConstraintSolver::automatic);

const char* solver_name(ConstraintSolver solver);

}  // namespace sarvelo
