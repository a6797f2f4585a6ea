// float((pow(x, y) * a) * b) for arrays of bases, each step in double: the
// spectral density's form. With the platform's pow its bits come without a
// call of the platform's pow for nearly every base (see narrowed_pow.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sarvelo {

// out[i] = float((pow(x[i], y) * a) * b) with the platform's pow. Returns the
// number of bases that needed the platform's pow itself.
std::size_t system_narrowed_pow(const double* x, double y, double a, double b, float* out,
                                std::size_t count);

// The relative half-width of the window around our pow (narrowed_pow.cpp).
inline constexpr double kNarrowedPowWindow = 0x1p-48;

// The vector kernel: for 1 <= |y| < 4 with a float's 24 bits and positive a,
// b, out[i] = float((p (1 - window) * a) * b) with p our x[i]^y, and
// decided[i] when the window's other end narrows to the same float.
struct NarrowedPow {
  const double* x;
  double y, a, b;
  float* out;
  bool* decided;
  std::size_t count;
};
struct NarrowedPowKernel {
  void (*run)(const NarrowedPow& job);
};
namespace isa_baseline {
extern const NarrowedPowKernel narrowed_pow;
}
namespace isa_avx2 {
extern const NarrowedPowKernel narrowed_pow;  // present when SARVELO_HAVE_AVX2_KERNELS
}

}  // namespace sarvelo
