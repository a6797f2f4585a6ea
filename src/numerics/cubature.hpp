// Adaptive two-dimensional cubature over a rectangle: a degree-5 rule with a
// degree-3 companion for the error estimate, depth-first subdivision and a
// stack of at most 64 pending rectangles.
#pragma once

#include <cstdint>

namespace sarvelo {

// Integrand f(x, y). It takes no other argument: whatever it needs it reads
// from storage its owner prepared.
using Integrand = double (*)(double x, double y);

// Outcome of cubature_2d besides its value.
enum CubatureStatus : std::int32_t {
  kCubatureOk = 0,
  kCubatureDepthLimit = 1,   // the stack was full; the result is still returned
  kCubatureOverBudget = 2,   // more than max_evaluations calls; the result is 0
};

// Integral of f over [x_lo, x_hi] x [y_lo, y_hi] (reversed bounds integrate
// with the opposite sign) to the relative `tolerance`, measured against the
// estimated integral of |f| over the whole rectangle. Writes the number of
// calls of f to `evaluations` and the outcome to `status`. Reentrant; the
// order of the calls of f is fixed.
double cubature_2d(Integrand f, double x_lo, double x_hi, double y_lo, double y_hi,
                   double tolerance, std::int32_t max_evaluations, std::int32_t& evaluations,
                   std::int32_t& status);

}  // namespace sarvelo
