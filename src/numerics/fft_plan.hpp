// The plan of the fast inverse real 3-D transform: everything a box size
// needs, computed once (twiddles of every line length and of the split step).
#pragma once

#include <cstdint>
#include <vector>

#include "numerics/maths.hpp"

namespace sarvelo {

// One line length's butterfly twiddles: for span 1, 2, 4, ..., n/2, the float
// pairs (wr, wi) for m = 0 .. span - 1, at pair offset span - 1.
struct LineTwiddles {
  std::uint32_t n = 1;
  int log2n = 0;
  std::vector<float> pairs;             // 2 (n - 1) floats
  std::vector<std::uint32_t> reversed;  // bit-reversed index of each j
};

// Everything an inverse transform of one box size needs, computed once.
struct InverseRealPlan {
  std::uint32_t n1 = 0, n2 = 0, n3 = 0;
  LineTwiddles along_x, along_y, along_z;  // lengths n1, n2, n3 / 2
  // Twiddles of the split step, in double: (wr, wi) before pass i3, i3 = 1 ..
  // n3 / 4 + 1.
  std::vector<double> split;
};

// Sizes must be powers of two with n3 at least 2 (checked: fatal_error); the
// twiddles come from the sines of `maths`.
InverseRealPlan make_inverse_real_plan(std::uint32_t n1, std::uint32_t n2, std::uint32_t n3,
                                       Maths maths);

}  // namespace sarvelo
