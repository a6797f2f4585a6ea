// Constraints on a box: measured values at grid samples, checked, merged and
// placed on the grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "constrain/covariance.hpp"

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

// "u at sample (i, j, k)", for messages.
std::string sample_text(const GridSample& sample);

}  // namespace sarvelo
