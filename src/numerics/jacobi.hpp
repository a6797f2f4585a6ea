// Eigenvalues and eigenvectors of a real symmetric matrix by cyclic Jacobi
// rotations (threshold variant).
#pragma once

#include <cmath>
#include <cstdint>

#include "common/constants.hpp"
#include "common/error.hpp"
#include "numerics/offset_array.hpp"

namespace sarvelo {

// Diagonalises the symmetric matrix a [1..n][1..n], reading only its diagonal
// and upper triangle; the upper triangle is destroyed, the rest kept. Writes
// the eigenvalues (unsorted) to d [1..n], the unit eigenvectors as the columns
// of v [1..n][1..n], and the number of rotations to `rotations`. Fifty sweeps
// without convergence end in fatal_error.
void jacobi(FloatMatrix& a, std::int32_t n, PlainVector& d, FloatMatrix& v,
            std::int32_t& rotations);

namespace detail {

// Rotates the pair (x, y) by the angle given by s and tau, in float, both new
// values from the old ones.
inline void jacobi_rotate(float& x, float& y, float s, float tau) {
  const float old_x = x;
  const float old_y = y;
  x = old_x - s * (old_y + old_x * tau);
  y = old_y + s * (old_x - old_y * tau);
}

}  // namespace detail

// jacobi over any storage indexed a[p][q], d[p], v[p][q] from `lo` to
// lo + n - 1: the offset arrays of jacobi(), or plain arrays on the stack
// (lo = 0) for the 3x3 square root. base and delta hold n floats of work: the
// diagonal at the start of the sweep and the sweep's changes to it;
// re-adding them once per sweep keeps the diagonal from collecting the
// rounding of every single rotation. The same operations in the same order
// for every storage.
template <class Matrix, class Diagonal, class Work>
void jacobi_sweeps(Matrix& a, std::int32_t lo, std::int32_t n, Diagonal& d, Matrix& v, Work& base,
                   Work& delta, std::int32_t& rotations) {
  using detail::jacobi_rotate;
  const std::int32_t hi = lo + n - 1;
  for (std::int32_t p = lo; p <= hi; ++p) {
    for (std::int32_t q = lo; q <= hi; ++q) v[p][q] = 0.0f;
    v[p][p] = 1.0f;
  }
  for (std::int32_t p = lo; p <= hi; ++p) {
    base[p] = d[p] = a[p][p];
    delta[p] = 0.0f;
  }
  rotations = 0;

  for (int sweep = 1; sweep <= kJacobiMaxSweeps; ++sweep) {
    float off_sum = 0.0f;
    for (std::int32_t p = lo; p <= hi - 1; ++p)
      for (std::int32_t q = p + 1; q <= hi; ++q) off_sum += std::fabs(a[p][q]);
    if (off_sum == 0.0f) return;

    // The first three sweeps only take out the larger elements.
    const float threshold =
        sweep < 4 ? static_cast<float>(static_cast<double>(off_sum) * 0.2 /
                                       static_cast<double>(n * n))
                  : 0.0f;

    for (std::int32_t p = lo; p <= hi - 1; ++p) {
      for (std::int32_t q = p + 1; q <= hi; ++q) {
        const float g = static_cast<float>(100.0 * static_cast<double>(std::fabs(a[p][q])));
        // Late sweeps drop an element that no longer changes either diagonal
        // entry it would rotate into.
        if (sweep > 4 && std::fabs(d[p]) + g == std::fabs(d[p]) &&
            std::fabs(d[q]) + g == std::fabs(d[q])) {
          a[p][q] = 0.0f;
          continue;
        }
        if (!(std::fabs(a[p][q]) > threshold)) continue;

        float h = d[q] - d[p];
        float t;
        if (std::fabs(h) + g == std::fabs(h)) {
          // The angle is tiny: t = 1 / (2 theta) to float accuracy.
          t = a[p][q] / h;
        } else {
          const float theta =
              static_cast<float>(0.5 * static_cast<double>(h) / static_cast<double>(a[p][q]));
          const float theta_sq = theta * theta;
          t = static_cast<float>(
              1.0 / (std::fabs(static_cast<double>(theta)) +
                     std::sqrt(static_cast<double>(theta_sq) + 1.0)));
          if (theta < 0.0f) t = -t;
        }
        const float t_sq_1 = t * t + 1.0f;
        const float c = static_cast<float>(1.0 / std::sqrt(static_cast<double>(t_sq_1)));
        const float s = t * c;
        const float tau =
            static_cast<float>(static_cast<double>(s) / (static_cast<double>(c) + 1.0));
        h = t * a[p][q];

        delta[p] = delta[p] - h;
        delta[q] = delta[q] + h;
        d[p] = d[p] - h;
        d[q] = d[q] + h;
        a[p][q] = 0.0f;

        // Only elements above the diagonal are touched: the lower triangle
        // and the diagonal of a survive.
        for (std::int32_t j = lo; j <= p - 1; ++j) jacobi_rotate(a[j][p], a[j][q], s, tau);
        for (std::int32_t j = p + 1; j <= q - 1; ++j) jacobi_rotate(a[p][j], a[j][q], s, tau);
        for (std::int32_t j = q + 1; j <= hi; ++j) jacobi_rotate(a[p][j], a[q][j], s, tau);
        for (std::int32_t j = lo; j <= hi; ++j) jacobi_rotate(v[j][p], v[j][q], s, tau);
        ++rotations;
      }
    }

    for (std::int32_t p = lo; p <= hi; ++p) {
      base[p] = base[p] + delta[p];
      d[p] = base[p];
      delta[p] = 0.0f;
    }
  }
  fatal_error("Too many iterations in routine jacobi");
}

}  // namespace sarvelo
