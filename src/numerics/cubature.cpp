// Adaptive two-dimensional cubature: a 13-point rule of degree 5 with a
// 5-point companion of degree 3 on the same points, worked depth-first with a
// fixed 64-entry stack of pending rectangles. All arithmetic is double.
//
// The algorithm itself is the template in cubature.hpp, so that hot callers
// can inline their integrand; this is its instantiation for a plain function
// pointer.
#include "numerics/cubature.hpp"

namespace sarvelo {

double cubature_2d(Integrand f, double x_lo, double x_hi, double y_lo, double y_hi,
                   double tolerance, std::int32_t max_evaluations, std::int32_t& evaluations,
                   std::int32_t& status) {
  return cubature_2d_inline(f, x_lo, x_hi, y_lo, y_hi, tolerance, max_evaluations, evaluations,
                            status);
}

}  // namespace sarvelo
