// The double-precision 2-D FFT of the Kaimal fields' lateral planes.
#include "kaimal/lateral_fft.hpp"

#include <algorithm>
#include <numbers>

namespace sarvelo::kaimal {

LineTwiddles make_line_twiddles(std::uint32_t n, Maths maths) {
  LineTwiddles t;
  t.n = n;
  t.cos.assign(std::max<std::uint32_t>(n / 2, 1), 1.0);
  t.sin.assign(t.cos.size(), 0.0);
  // cos x = sin(x + pi / 2), the shifted angle formed exactly in quarter turns.
  with_maths(maths, [&](auto policy) {
    using M = decltype(policy);
    const double two_pi = 2.0 * std::numbers::pi;
    for (std::uint32_t j = 1; j < n / 2; ++j) {
      t.sin[j] = -M::sin((two_pi * double(j)) / double(n));
      t.cos[j] = M::sin((two_pi * double(j + n / 4)) / double(n));
    }
  });
  int bits = 0;
  while ((std::uint32_t{1} << bits) < n) ++bits;
  t.reversed.resize(n);
  for (std::uint32_t j = 0; j < n; ++j) {
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((j >> b) & 1u) << (bits - 1 - b);
    t.reversed[j] = r;
  }
  return t;
}

namespace {

// The transform of length t.n along the slow axis of a t.n x width array,
// every butterfly a loop over a whole row.
void transform_across_rows(double* re, double* im, std::size_t width, const LineTwiddles& t) {
  const std::size_t n = t.n;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t r = t.reversed[j];
    if (j < r) {
      std::swap_ranges(re + j * width, re + (j + 1) * width, re + r * width);
      std::swap_ranges(im + j * width, im + (j + 1) * width, im + r * width);
    }
  }
  for (std::size_t span = 1; span < n; span *= 2) {
    const std::size_t stride = n / (2 * span);
    for (std::size_t b = 0; b < n; b += 2 * span)
      for (std::size_t m = 0; m < span; ++m) {
        const double wr = t.cos[m * stride], wi = t.sin[m * stride];
        double* __restrict ar = re + (b + m) * width;
        double* __restrict ai = im + (b + m) * width;
        double* __restrict cr = re + (b + m + span) * width;
        double* __restrict ci = im + (b + m + span) * width;
        for (std::size_t x = 0; x < width; ++x) {
          const double tr = wr * cr[x] - wi * ci[x];
          const double ti = wr * ci[x] + wi * cr[x];
          cr[x] = ar[x] - tr;
          ci[x] = ai[x] - ti;
          ar[x] = ar[x] + tr;
          ai[x] = ai[x] + ti;
        }
      }
  }
}

void transpose(const double* in, std::size_t rows, std::size_t cols, double* out) {
  constexpr std::size_t kTile = 16;
  for (std::size_t r0 = 0; r0 < rows; r0 += kTile)
    for (std::size_t c0 = 0; c0 < cols; c0 += kTile)
      for (std::size_t r = r0; r < std::min(rows, r0 + kTile); ++r)
        for (std::size_t c = c0; c < std::min(cols, c0 + kTile); ++c) out[c * rows + r] = in[r * cols + c];
}

}  // namespace

void fft_2d_transposed(double* re, double* im, const LineTwiddles& row_twiddles,
                       const LineTwiddles& col_twiddles, std::size_t kept, double* out_re,
                       double* out_im) {
  const std::size_t cols = col_twiddles.n;
  transform_across_rows(re, im, cols, row_twiddles);
  // Rows kept .. rows - 1 are left behind: the second axis is transformed for
  // the first `kept` values of the first only.
  transpose(re, kept, cols, out_re);
  transpose(im, kept, cols, out_im);
  transform_across_rows(out_re, out_im, kept, col_twiddles);
}

}  // namespace sarvelo::kaimal
