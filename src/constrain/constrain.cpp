// The update of a box through its constraints, and the memory it takes.
#include "constrain/constrain.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "constrain/line_preconditioner.hpp"

namespace sarvelo {

// Pulls a finished box onto its constraints: the gaps between the wanted values and the box are
// solved into weights, and the covariance spreads those weights back over the box as a correction.
// The overload taking a covariance does this work; the two taking parameters check the options,
// then build a covariance or borrow one from a cache, and hand over to it. The gaps have to be
// read before the correction is added, and the mismatch after it. A separate estimate adds up the
// bytes such a run takes.
ConstrainReport constrain(const BoxCovariance& covariance, std::span<float> box,
                          const ConstraintSet& constraints, const ConstrainOptions& options,
                          const BoxLayout* layout) {
  const BoxGrid& g = covariance.grid();
  const BoxLayout shape = layout ? *layout : BoxLayout{g.n2, g.n3};
  if (shape.n2 < 1 || shape.n2 > g.n2 || shape.n3 < 1 || shape.n3 > g.n3)
    throw InvalidArgument("box", "the box's lateral sizes " + std::to_string(shape.n2) + " x " +
                                     std::to_string(shape.n3) + " do not fit the grid's " +
                                     std::to_string(g.n2) + " x " + std::to_string(g.n3));
  const std::size_t block = static_cast<std::size_t>(g.n1) * shape.n2 * shape.n3;
  if (box.size() < 3 * block)
    throw InvalidArgument("box", "the box must hold " + std::to_string(3 * block) +
                                     " floats, got " + std::to_string(box.size()));
  // Component blocks follow one another and k runs fastest. With n1 = 4 and a 3 x 2 layout a block
  // has 24 samples, so component 1 at (2, 1, 0) is 24 + (2 * 3 + 1) * 2 + 0 = 38.
  auto value_at = [&](const GridSample& s) -> float& {
    return box[static_cast<std::size_t>(s.component) * block +
               (static_cast<std::size_t>(s.i) * shape.n2 + s.j) * shape.n3 + s.k];
  };
  const std::vector<GridSample> samples = constraints.samples();
  std::vector<double> rhs = constraints.values();
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const GridSample& s = samples[n];
    if (s.i < 0 || s.i >= g.n1 || s.j < 0 || s.j >= shape.n2 || s.k < 0 || s.k >= shape.n3)
      throw InvalidArgument("constraints", sample_text(s) + " lies outside the box (samples 0.." + std::to_string(g.n1 - 1) +
             ", 0.." + std::to_string(shape.n2 - 1) + ", 0.." + std::to_string(shape.n3 - 1) + ")");
    // Turns the wanted value into the gap to the unconstrained box, so it must read the box before
    // add_field() changes it.
    rhs[n] -= value_at(s);
  }
  ConstrainReport report;
  const std::vector<double> w = solve_constraint_weights(covariance, samples, rhs, options, report);
  // An empty set would only add three inverse transforms of zeros.
  if (!samples.empty()) covariance.add_field(samples, w, box, &shape);
  // Values within the float range may still carry the correction beyond it.
  const auto infinite = std::count_if(box.begin(), box.begin() + 3 * block,
                                      [](float v) { return !std::isfinite(v); });
  if (infinite > 0)
    throw InvalidArgument("constraints", "the constrained box holds " + std::to_string(infinite) +
                                             " samples that are not finite: the constraint "
                                             "values are too large for float32 samples");
  // Read back from the stored floats, so the figure includes rounding to float32 as well as what
  // the solve left over.
  for (const Constraint& c : constraints.constraints)
    report.max_mismatch = std::max(report.max_mismatch, std::abs(value_at(c.at) - c.value));
  return report;
}

MemoryEstimate ConstraintMemory::parts() const {
  MemoryEstimate parts;
  parts.add("covariance", covariance);
  parts.add("constraint solver", solver);
  return parts;
}

ConstraintMemory constraint_memory(const SimulationParameters& parameters,
                                   const ConstraintSet& constraints, ConstraintSolver solver) {
  ConstraintMemory estimate;
  const BoxGrid grid = box_grid(parameters);
  std::array<bool, 3> present{};
  std::map<LineKey, std::size_t> lines;
  for (const Constraint& c : constraints.constraints) {
    present[static_cast<std::size_t>(c.at.component)] = true;
    ++lines[line_key(c.at)];
  }
  // One input spectrum is kept per distinct component: constraints on u and w alone give 2.
  const auto spectra = std::count(present.begin(), present.end(), true);
  estimate.covariance = covariance_bytes(grid, static_cast<int>(spectra));
  const std::uint64_t m = constraints.size();
  // Per sample the set itself, and constrain()'s samples, right-hand side and
  // weights.
  std::uint64_t solver_bytes = m * (sizeof(Constraint) + sizeof(GridSample) + 2 * sizeof(double));
  // The automatic choice has to be settled first, since the dense matrix grows with m squared: m =
  // 1000 takes 1,001,000 doubles.
  if (m != 0 && chosen_solver(solver, m) == ConstraintSolver::dense) {
    solver_bytes += (m * m + m) * sizeof(double);  // the factorised matrix and the solution
  } else if (m != 0) {
    std::vector<std::size_t> sizes;
    for (const auto& [key, size] : lines) sizes.push_back(size);
    // Five vectors of the iteration and the final residual's.
    solver_bytes += LinePreconditioner::bytes(sizes, grid.n1) + 6 * m * sizeof(double);
  }
  estimate.solver = solver_bytes;
  return estimate;
}

ConstrainReport constrain(const CheckedParameters& parameters, std::span<float> box,
                          const ConstraintSet& constraints, const ConstrainOptions& options,
                          const BoxLayout* layout) {
  // Options are checked before the covariance, the costly step, is built.
  check_constrain_options(options);
  const BoxCovariance covariance(parameters, options.maths, options.threads);
  return constrain(covariance, box, constraints, options, layout);
}

ConstrainReport constrain(CovarianceCache& cache, const CheckedParameters& parameters,
                          std::span<float> box, const ConstraintSet& constraints,
                          const ConstrainOptions& options, const BoxLayout* layout) {
  // Checked first here too, so that bad options cannot make the cache drop the covariance it
  // holds.
  check_constrain_options(options);
  return constrain(cache.covariance(parameters, options.maths, options.threads), box,
                   constraints, options, layout);
}

}  // namespace sarvelo
