// In-place radix-2 FFTs: an N-dimensional complex transform and the real
// three-dimensional transform built on it.
//
// Sizes are powers of two. No normalisation is applied in either direction.
// Data arithmetic is single precision; twiddle factors come from a
// double-precision trigonometric recurrence.
#pragma once

#include <cstdint>
#include <span>

#include "numerics/maths.hpp"
#include "numerics/offset_array.hpp"

namespace sarvelo {

// Transforms in place the complex array `data` (2 * N floats, N the product of
// `sizes`; element p has its real part at data[2p] and imaginary part at
// data[2p + 1], row-major with the last dimension fastest) to
// X(f) = sum_k x(k) exp(direction * 2 pi i sum_t k_t f_t / sizes[t]).
// Sizes must be powers of two (1 allowed) and direction +1 or -1; anything
// else is reported through fatal_error. `maths` makes the twiddle factors.
void fft_nd(float* data, std::span<const std::uint32_t> sizes, int direction, Maths maths);

// Real 3-D transform in place. Forward (+1): the real n1 x n2 x n3 array in
// `data` becomes its half spectrum, frequencies 0 .. n3/2 - 1 of the third
// axis in `data` and frequency n3/2 in `nyquist_plane` [1..n1][1..2 n2].
// Inverse (-1): the half spectrum becomes (n1 n2 n3 / 2) times the real array.
// `data` must span exactly n1 * n2 * n3 floats.
void rlft3(const Tensor3View& data, FloatMatrix& nyquist_plane, std::uint32_t n1,
           std::uint32_t n2, std::uint32_t n3, int direction, Maths maths);

}  // namespace sarvelo
