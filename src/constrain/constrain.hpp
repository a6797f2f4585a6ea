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

#include "constrain/constraint_set.hpp"
#include "constrain/covariance.hpp"
#include "constrain/solvers.hpp"
#include "generator/memory.hpp"
#include "generator/simulation.hpp"

namespace sarvelo {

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

}  // namespace sarvelo
