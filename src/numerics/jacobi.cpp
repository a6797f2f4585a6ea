// Cyclic Jacobi eigen-decomposition with a threshold: float storage, with the
// quotients and square roots that lose most to rounding taken in double.
#include "numerics/jacobi.hpp"

#include <cmath>

#include "common/constants.hpp"

namespace sarvelo {
namespace {

// Rotates the pair (x, y) by the angle given by s and tau, in float, both new
// values from the old ones.
inline void rotate(float& x, float& y, float s, float tau) {
  const float old_x = x;
  const float old_y = y;
  x = old_x - s * (old_y + old_x * tau);
  y = old_y + s * (old_x - old_y * tau);
}

}  // namespace

void jacobi(FloatMatrix& a, std::int32_t n, PlainVector& d, FloatMatrix& v,
            std::int32_t& rotations) {
  // base: the diagonal at the start of the sweep; delta: the sweep's changes
  // to it. Re-adding them once per sweep keeps the diagonal from collecting
  // the rounding of every single rotation.
  Vector base = vector(1, n);
  Vector delta = vector(1, n);

  for (std::int32_t p = 1; p <= n; ++p) {
    for (std::int32_t q = 1; q <= n; ++q) v[p][q] = 0.0f;
    v[p][p] = 1.0f;
  }
  for (std::int32_t p = 1; p <= n; ++p) {
    base[p] = d[p] = a[p][p];
    delta[p] = 0.0f;
  }
  rotations = 0;

  for (int sweep = 1; sweep <= kJacobiMaxSweeps; ++sweep) {
    float off_sum = 0.0f;
    for (std::int32_t p = 1; p <= n - 1; ++p)
      for (std::int32_t q = p + 1; q <= n; ++q) off_sum += std::fabs(a[p][q]);
    if (off_sum == 0.0f) return;

    // The first three sweeps only take out the larger elements.
    const float threshold =
        sweep < 4 ? static_cast<float>(static_cast<double>(off_sum) * 0.2 /
                                       static_cast<double>(n * n))
                  : 0.0f;

    for (std::int32_t p = 1; p <= n - 1; ++p) {
      for (std::int32_t q = p + 1; q <= n; ++q) {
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
        for (std::int32_t j = 1; j <= p - 1; ++j) rotate(a[j][p], a[j][q], s, tau);
        for (std::int32_t j = p + 1; j <= q - 1; ++j) rotate(a[p][j], a[j][q], s, tau);
        for (std::int32_t j = q + 1; j <= n; ++j) rotate(a[p][j], a[q][j], s, tau);
        for (std::int32_t j = 1; j <= n; ++j) rotate(v[j][p], v[j][q], s, tau);
        ++rotations;
      }
    }

    for (std::int32_t p = 1; p <= n; ++p) {
      base[p] = base[p] + delta[p];
      d[p] = base[p];
      delta[p] = 0.0f;
    }
  }
  fatal_error("Too many iterations in routine jacobi");
}

}  // namespace sarvelo
