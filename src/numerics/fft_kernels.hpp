// Inner loops of the fast inverse real transform, built once for the baseline
// instruction set and once more with AVX2 (never FMA), chosen at run time.
// Internal to fft_lines.cpp.
#pragma once

#include <cstddef>

#include "numerics/fft_plan.hpp"

namespace sarvelo {

// Element j of eight lines side by side, one cache line: real parts, then
// imaginary parts.
struct alignas(64) LaneRow {
  float re[8];
  float im[8];
};

struct FftKernels {
  // Split step, then the transforms along z and y of planes `low` and its
  // mirror `high` (0-based; equal for a self-mirrored plane).
  void (*plane_pair)(const InverseRealPlan& plan, float* data, float* nyquist, std::size_t low,
                     std::size_t high, LaneRow* rows);
  // The transform along x of complex lines first .. first + lanes - 1 of a
  // plane (lanes at most 8); false if it wrote a value that is not finite.
  bool (*column_batch)(const InverseRealPlan& plan, float* data, std::size_t first,
                       std::size_t lanes, LaneRow* rows);
};

namespace isa_baseline {
extern const FftKernels fft_kernels;
}
namespace isa_avx2 {
extern const FftKernels fft_kernels;  // present when SARVELO_HAVE_AVX2_KERNELS
}

}  // namespace sarvelo
