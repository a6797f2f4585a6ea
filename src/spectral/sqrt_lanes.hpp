// symmetric_sqrt of several tensors at once, one per vector lane.
//
// The 3x3 Jacobi iteration is a chain of dependent divisions and square
// roots, so one tensor at a time leaves the processor waiting. Four tensors
// side by side fill that time. Each lane makes its own decisions (which
// element to rotate, when to stop) and a lane that has no rotation to make is
// left untouched, so every lane performs exactly the operations symmetric_sqrt
// performs on its tensor, and ends with the same bits.
#pragma once

#include <cstddef>

#include "spectral/spectral_primitives.hpp"

namespace sarvelo {

// out[i] = symmetric_sqrt(in[i]) for i < count; in and out may be the same.
// Only the upper triangle and diagonal of each input are read. A tensor that
// does not converge ends in fatal_error("Too many iterations in routine jacobi").
void symmetric_sqrt_lanes(const Mat3* in, Mat3* out, std::size_t count);

// symmetric_sqrt with the same bits, without heap work: the same Jacobi
// sweeps on the stack.
Mat3 symmetric_sqrt_fast(const Mat3& tensor);

// The kernel, built for the baseline instruction set (four lanes) and with
// AVX2 (eight): in[0 .. lanes) to out[0 .. lanes).
struct SqrtLanesKernel {
  void (*run)(const Mat3* in, Mat3* out);
  std::size_t lanes;
};
namespace isa_baseline {
extern const SqrtLanesKernel sqrt_lanes;
}
namespace isa_avx2 {
extern const SqrtLanesKernel sqrt_lanes;  // present when SARVELO_HAVE_AVX2_KERNELS
}

}  // namespace sarvelo
