// The constrained-box part of the extension module sarvelo._core.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <span>

#include "constrain/constrain.hpp"
#include "generator/simulation.hpp"

// Constraints given as columns, checked and placed on the grid of a box of
// `parameters` (the internal box, or the requested part of it).
struct PlacedConstraints {
  sarvelo::CheckedParameters parameters;
  sarvelo::BoxLayout layout;
  sarvelo::ConstraintSet set;
  sarvelo::ConstrainOptions options;
  // Floats of the box, 3 x nx x layout.n2 x layout.n3.
  std::size_t box_size() const;
  // Constrains `box` in place (options.maths: the box's); call without the
  // GIL.
  sarvelo::ConstrainReport apply(std::span<float> box) const;
};

// From a dict of the columns time, y, z, velocity (a list of u or of u, v,
// w), wind_speed, noise (negative: the default) and subtract_series_mean.
// Throws InvalidArgument naming "constraints".
PlacedConstraints place_constraints(const pybind11::dict& given,
                                    const sarvelo::CheckedParameters& parameters, bool internal,
                                    int threads, sarvelo::Maths maths);

// Adds read_time_series and constrain to the module.
void bind_constrain(pybind11::module_& m);
