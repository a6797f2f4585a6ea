// The 24 alias terms of alias_summed_tensor for every point of a line, summed
// in vector lanes (one lane per point), built for the baseline instruction set
// and with AVX2 (never FMA). Internal to alias_lines.cpp.
#pragma once

#include <cstddef>

namespace sarvelo {

// One line (i1, i2) of `count` points i3 and its alias terms j, m in -2 .. 2
// (index j + 2, m + 2; the pair (0, 0) is not a term).
// Arrays hold `stride` floats per row, a multiple of kAliasBlock at least
// count; what lies past count is computed on and never used.
inline constexpr std::size_t kAliasBlock = 16;

struct AliasLine {
  float k1;
  const float* w2;      // [5]: k2 + the y offset of alias j
  const float* w3;      // [5][stride]: k3 of point i plus the z offset of alias m
  const float* scales;  // [25][stride]: the square root of term (j, m)'s density
  bool mirrored;        // read the scales of term (4 - j, m) for term (j, m)
  std::size_t count, stride;
};

// sums[e * stride + i] = the sum over the terms of isotropic_tensor's element
// e (upper triangle: (0,0) (0,1) (0,2) (1,1) (1,2) (2,2)) at point i, added
// in alias_summed_tensor's order starting from 0.
using AliasSumsKernel = void (*)(const AliasLine& line, float* sums);
namespace isa_baseline {
extern const AliasSumsKernel alias_sums;
}
namespace isa_avx2 {
extern const AliasSumsKernel alias_sums;  // present when SARVELO_HAVE_AVX2_KERNELS
}

}  // namespace sarvelo
