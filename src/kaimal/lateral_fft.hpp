// A double-precision radix-2 2-D FFT of split complex arrays (real and
// imaginary parts apart), for the lateral fields of a Kaimal wind field.
//
// Each axis is transformed across whole rows, so every butterfly is a loop
// over contiguous doubles that the compiler runs in vector lanes without
// changing a single rounding: each value sees the same operations, in the
// same order, as in a transform of its own line. Twiddles are made once per
// length from the sines of the chosen maths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numerics/maths.hpp"

namespace sarvelo::kaimal {

// exp(-2 pi i j / n) for j < n / 2, and the bit reversal of every index.
struct LineTwiddles {
  std::uint32_t n = 1;
  std::vector<double> cos, sin;
  std::vector<std::uint32_t> reversed;
};
// n a power of two (1 allowed).
LineTwiddles make_line_twiddles(std::uint32_t n, Maths maths);

// The unnormalised transform X(k1, k2) = sum x(j1, j2) exp(-2 pi i (j1 k1 /
// rows + j2 k2 / cols)) of the rows x cols array (re, im), row-major. The
// result is left transposed, cols x kept, in (out_re, out_im): X(k1, k2) at
// k2 kept + k1 for k1 < kept (kept <= rows; the rest is not computed).
// `row_twiddles` has length rows, `col_twiddles` cols. The input is
// overwritten.
void fft_2d_transposed(double* re, double* im, const LineTwiddles& row_twiddles,
                       const LineTwiddles& col_twiddles, std::size_t kept, double* out_re,
                       double* out_im);

}  // namespace sarvelo::kaimal
