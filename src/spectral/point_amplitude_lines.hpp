// point_amplitude (sheared_amplitude) for the row machinery, split at the sign
// of k2 so that the points at k2 and -k2 share what depends on k2 * k2 only,
// and the same for a whole line of points in vector-friendly loops. Every
// expression repeats, operation for operation, the one in point_amplitude.cpp
// and spectral_primitives.cpp that it replaces, with the same maths policy M
// (numerics/maths.hpp).
#pragma once

#include <cmath>
#include <cstddef>

#include "spectral/amplitude_grid.hpp"
#include "spectral/spectral_primitives.hpp"
#include "numerics/maths.hpp"

namespace sarvelo::rows {

// spectral_density with 1 / L^2 formed once.
template <class M>
struct Density {
  double inverse_l2;
  double level;
  float operator()(float k_squared) const {
    const double p = M::pow(inverse_l2 + static_cast<double>(k_squared), kDensityExponent);
    return static_cast<float>((p * level) * static_cast<double>(spectral_prefactor));
  }
};

template <class M>
Density<M> density_for(float level, float length_scale) {
  const float l2 = length_scale * length_scale;
  return {1.0 / static_cast<double>(l2), static_cast<double>(level)};
}

// Values of one (i1, i2) line.
struct Line {
  float k1, k2;
  float kxy;       // k1 k1 + k2 k2: the first sum of every squared magnitude
  float sqrt_kxy;  // sqrtf(kxy)
  double pow_kxy;  // pow(kxy, -1.5)
};

template <class M>
Line line_of(float k1, float k2) {
  Line line{k1, k2, k1 * k1 + k2 * k2, 0.0f, 0.0};
  line.sqrt_kxy = sqrtf(line.kxy);
  line.pow_kxy = M::pow(static_cast<double>(line.kxy), -1.5);
  return line;
}

// What sheared_amplitude computes from k2 * k2 only: equal at k2 and -k2.
struct Shared {
  float k_squared, beta, k30, k0_squared, s0, c1, theta;
};

template <class M>
Shared shared_part(const AmplitudeGrid& grid, const Density<M>& density, const Line& line,
                   float k3) {
  Shared s{};
  s.k_squared = line.kxy + k3 * k3;
  if (grid.shear_gamma == 0.0f) {
    s.s0 = sqrtf(density(s.k_squared));  // isotropic_amplitude's scale
    return s;
  }
  if (s.k_squared == 0.0f) return s;
  const float k1 = line.k1;
  const float kl = sqrtf(s.k_squared) * grid.length_scale;
  s.beta = eddy_lifetime<M>(kl) * grid.shear_gamma;
  s.k30 = k1 * s.beta + k3;
  s.k0_squared = line.kxy + s.k30 * s.k30;
  s.s0 = sqrtf(density(s.k0_squared));
  if (k1 != 0.0f) {
    const float num = static_cast<float>(
        (static_cast<double>(s.k0_squared) - 2.0 * static_cast<double>(s.k30 * s.k30)) +
        static_cast<double>((k1 * s.beta) * s.k30));
    s.c1 = (num / (line.kxy * s.k_squared)) * ((k1 * k1) * s.beta);
    s.theta = M::atan2f(line.sqrt_kxy * (k1 * s.beta), s.k0_squared - (k1 * s.k30) * s.beta);
  }
  return s;
}

// The rest of sheared_amplitude at the signed k2 of `line`.
inline Mat3 point_amplitude_from(const AmplitudeGrid& grid, const Line& line, float k3,
                          const Shared& s) {
  const float k1 = line.k1, k2 = line.k2;
  if (grid.shear_gamma == 0.0f) return mat3_scale(cross_pattern(k1, k2, k3), s.s0);
  if (s.k_squared == 0.0f) return Mat3{};
  const Mat3 a0 = mat3_scale(cross_pattern(k1, k2, s.k30), s.s0);
  float zeta1, zeta2;
  if (k1 == 0.0f) {
    zeta1 = -s.beta;
    zeta2 = 0.0f;
  } else {
    const float c2 = static_cast<float>(
        static_cast<double>(s.theta) * (line.pow_kxy * static_cast<double>(s.k0_squared * k2)));
    zeta1 = s.c1 - (k2 * c2) / k1;
    zeta2 = (k2 * s.c1) / k1 + c2;
  }
  Mat3 d;
  d(0, 0) = 1.0f;  d(0, 1) = 0.0f;  d(0, 2) = zeta1;
  d(1, 0) = 0.0f;  d(1, 1) = 1.0f;  d(1, 2) = zeta2;
  d(2, 0) = 0.0f;  d(2, 1) = 0.0f;  d(2, 2) = s.k0_squared / s.k_squared;
  return mat3_mul(d, a0);
}

// shared_part for every point of a line: the values at k2 and -k2 alike.
template <class M>
void shared_line(const AmplitudeGrid& grid, const Density<M>& density, const Line& line,
                 std::size_t count, LineWork& w);

// point_amplitude_from for every point of a line, into out[0 .. count).
void amplitude_line(const AmplitudeGrid& grid, const Line& line, std::size_t count,
                    LineWork& w, Mat3* out);

}  // namespace sarvelo::rows
