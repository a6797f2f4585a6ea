// Reference radix-2 FFTs: the in-place N-dimensional complex transform and the
// real three-dimensional transform built on it.
//
// Every float operation is written out in the order it is rounded, so that the
// results are reproducible bit for bit; faster transforms are checked against
// these routines.
#include "numerics/fft.hpp"

#include "common/box_geometry.hpp"
#include "numerics/fft_split.hpp"
#include "numerics/fft_twiddle.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace sarvelo {
namespace {

int log2_of(std::uint32_t n) {
  int bits = 0;
  while ((std::uint32_t{1} << bits) < n) ++bits;
  return bits;
}

std::uint32_t reverse_low_bits(std::uint32_t j, int bits) {
  std::uint32_t r = 0;
  for (int b = 0; b < bits; ++b) r = (r << 1) | ((j >> b) & 1u);
  return r;
}

[[noreturn]] void reject(const char* routine, const std::string& argument,
                         const char* requirement, long long value) {
  fatal_error(std::string(routine) + ": " + argument + " must " + requirement + ", got " +
              std::to_string(value));
}

void check_direction(const char* routine, int direction) {
  if (direction != 1 && direction != -1) reject(routine, "direction", "be +1 or -1", direction);
}

// Transforms, along one dimension of n points, all outer * inner lines of the
// complex array: the line (o, q) holds the elements at complex positions
// (o * n + j) * inner + q, j = 0 .. n - 1.
void transform_dimension(float* data, std::size_t n, std::size_t inner, std::size_t outer,
                         int direction, Maths maths) {
  auto element = [&](std::size_t o, std::size_t q, std::size_t j) {
    return data + 2 * ((o * n + j) * inner + q);  // real part; imaginary follows
  };

  const int bits = log2_of(static_cast<std::uint32_t>(n));
  for (std::size_t o = 0; o < outer; ++o)
    for (std::size_t q = 0; q < inner; ++q)
      for (std::size_t j = 0; j < n; ++j) {
        const std::size_t r = reverse_low_bits(static_cast<std::uint32_t>(j), bits);
        if (j < r) {
          float* x = element(o, q, j);
          float* y = element(o, q, r);
          std::swap(x[0], y[0]);
          std::swap(x[1], y[1]);
        }
      }

  for (std::size_t span = 1; span < n; span *= 2) {
    const double theta = (direction * kFftTwoPi) / static_cast<double>(2 * span);
    const TwiddleStep step = twiddle_step(theta, maths);
    double wr = 1.0;
    double wi = 0.0;
    for (std::size_t m = 0; m < span; ++m) {
      const float wrf = static_cast<float>(wr);
      const float wif = static_cast<float>(wi);
      for (std::size_t b = 0; b < n; b += 2 * span)
        for (std::size_t o = 0; o < outer; ++o)
          for (std::size_t q = 0; q < inner; ++q) {
            float* p = element(o, q, b + m);
            float* y = element(o, q, b + m + span);
            const float t_re = wrf * y[0] - wif * y[1];
            const float t_im = wrf * y[1] + wif * y[0];
            y[0] = p[0] - t_re;
            y[1] = p[1] - t_im;
            p[0] = p[0] + t_re;
            p[1] = p[1] + t_im;
          }
      advance_twiddle(wr, wi, step);
    }
  }
}

// 1-based index of frequency -f along a dimension of n points.

}  // namespace

void fft_nd(float* data, std::span<const std::uint32_t> sizes, int direction, Maths maths) {
  check_direction("fft_nd", direction);
  std::uint64_t total = 1;
  for (std::size_t t = 0; t < sizes.size(); ++t) {
    if (!is_power_of_two(sizes[t]))
      reject("fft_nd", "sizes[" + std::to_string(t) + "]", "be a power of two", sizes[t]);
    total *= sizes[t];
    // Complex positions are 32-bit unsigned counts.
    if (total > UINT32_MAX)
      fatal_error("fft_nd: the product of the sizes must be below 2^32");
  }

  // Last dimension first; `inner` is the product of the sizes after t.
  std::size_t inner = 1;
  for (std::size_t t = sizes.size(); t-- > 0;) {
    const std::size_t n = sizes[t];
    const std::size_t outer = static_cast<std::size_t>(total) / (n * inner);
    transform_dimension(data, n, inner, outer, direction, maths);
    inner *= n;
  }
}

void rlft3(const Tensor3View& data, FloatMatrix& nyquist_plane, std::uint32_t n1,
           std::uint32_t n2, std::uint32_t n3, int direction, Maths maths) {
  if (!is_power_of_two(n1)) reject("rlft3", "n1", "be a power of two", n1);
  if (!is_power_of_two(n2)) reject("rlft3", "n2", "be a power of two", n2);
  if (!is_power_of_two(n3)) reject("rlft3", "n3", "be a power of two", n3);
  if (n3 < 2) reject("rlft3", "n3", "be at least 2", n3);
  check_direction("rlft3", direction);

  // The complex transform reads the block as one flat array, so the view must
  // cover exactly n1 * n2 * n3 adjacent floats. Sizes beyond the view's extents
  // fail as well, before any address outside it is formed. The count is the
  // 32-bit product; a product that wraps never matches.
  const std::uint32_t count = n1 * n2 * n3;
  const bool within_view = n1 <= static_cast<std::uint32_t>(data.rows()) &&
                           n2 <= static_cast<std::uint32_t>(data.columns()) &&
                           n3 <= static_cast<std::uint32_t>(data.depth());
  const auto i1_last = static_cast<std::int32_t>(n1);
  const auto i2_last = static_cast<std::int32_t>(n2);
  const auto i3_last = static_cast<std::int32_t>(n3);
  if (!within_view ||
      &data(i1_last, i2_last, i3_last) - &data(1, 1, 1) + 1 != static_cast<std::ptrdiff_t>(count))
    fatal_error("rlft3: problem with dimensions or contiguity of data array\n");
  if (nyquist_plane.rows() != i1_last || nyquist_plane.columns() != 2 * i2_last)
    fatal_error("rlft3: nyquist_plane must be [1..n1][1..2 n2], got " +
                std::to_string(nyquist_plane.rows()) + " x " +
                std::to_string(nyquist_plane.columns()));

  const float c1 = 0.5f;
  const auto c2 = static_cast<float>(-0.5 * direction);
  const double theta = (kFftTwoPi / static_cast<double>(n3)) * direction;
  const TwiddleStep step = twiddle_step(theta, maths);
  const std::uint32_t complex_sizes[] = {n1, n2, n3 / 2};

  if (direction == 1) {
    fft_nd(&data(1, 1, 1), complex_sizes, 1, maths);
    for (std::int32_t i1 = 1; i1 <= i1_last; ++i1)
      for (std::int32_t i2 = 1; i2 <= i2_last; ++i2) {
        nyquist_plane(i1, 2 * i2 - 1) = data(i1, i2, 1);
        nyquist_plane(i1, 2 * i2) = data(i1, i2, 2);
      }
  }

  // Separates (forward) or combines (inverse) the spectra of the even and odd
  // samples along the third axis: frequency f3 pairs with n3/2 - f3 at the
  // mirrored (i1, i2); f3 = 0 pairs with the Nyquist plane.
  const std::int32_t i3_last_pass = i3_last / 4 + 1;
  for (std::int32_t i1 = 1; i1 <= i1_last; ++i1) {
    const std::int32_t j1 = mirror(i1, i1_last);
    double wr = 1.0;
    double wi = 0.0;
    for (std::int32_t i3 = 1; i3 <= i3_last_pass; ++i3) {
      for (std::int32_t i2 = 1; i2 <= i2_last; ++i2) {
        const std::int32_t j2 = mirror(i2, i2_last);
        if (i3 == 1) {
          split_nyquist_pair(data(i1, i2, 1), data(i1, i2, 2), nyquist_plane(j1, 2 * j2 - 1),
                             nyquist_plane(j1, 2 * j2), c1, c2);
        } else {
          const std::int32_t p = 2 * i3 - 1;
          const std::int32_t q = i3_last - 2 * i3 + 3;
          split_pair(data(i1, i2, p), data(i1, i2, p + 1), data(j1, j2, q), data(j1, j2, q + 1),
                     c1, c2, wr, wi);
        }
      }
      advance_twiddle(wr, wi, step);
    }
  }

  if (direction == -1) fft_nd(&data(1, 1, 1), complex_sizes, -1, maths);
}

}  // namespace sarvelo
