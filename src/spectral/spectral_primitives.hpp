// Value types and scalar functions of the spectral tensor model: the 3x3
// single-precision matrix, wavenumbers, box lengths, the von Karman spectral
// density, the eddy lifetime and the cardinal sine.
//
// Everything here is a pure function of its arguments; results are
// single-precision values whose last bits follow from the exact mix of float
// and double steps of each routine. The functions that call the maths library
// are templates on its policy M, SystemMaths or PortableMaths
// (numerics/maths.hpp).
#pragma once

#include <array>
#include <cstdint>

#include "common/box_geometry.hpp"
#include "common/constants.hpp"
#include "numerics/maths.hpp"

namespace sarvelo {

// 3x3 float matrix, row-major. Matrices act on column vectors.
struct Mat3 {
  std::array<float, 9> m{};
  float& operator()(int row, int column) { return m[3 * row + column]; }
  float operator()(int row, int column) const { return m[3 * row + column]; }
  friend bool operator==(const Mat3&, const Mat3&) = default;
};

// alpha_eps / (4 pi) * (length_scale^-2 + k_squared)^(-17/6): the von Karman
// factor E(k) / (4 pi k^4).
template <class M>
float spectral_density(float alpha_eps, float length_scale, float k_squared);

// Non-dimensional eddy lifetime at x = |k| L, by eddy_lifetime_model.
template <class M>
float eddy_lifetime(float x);
template <class M>
float eddy_lifetime_power(float x);     // x^(-2/3)
template <class M>
float eddy_lifetime_rational(float x);  // rational fit, argument floored at 0.005

// sin(x) / x, exactly 1 near 0.
template <class M>
float sinc(float x);

// The 3x3 operations, inline so that the row loops can keep them in registers;
// each element is rounded in the grouping written.
inline Mat3 mat3_zero() { return Mat3{}; }

inline Mat3 mat3_scale(const Mat3& m, float s) {
  Mat3 r;
  for (int i = 0; i < 9; ++i) r.m[i] = m.m[i] * s;
  return r;
}

// p on the left.
inline Mat3 mat3_mul(const Mat3& p, const Mat3& q) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r(i, j) = (p(i, 0) * q(0, j) + p(i, 1) * q(1, j)) + p(i, 2) * q(2, j);
  return r;
}

inline Mat3 mat3_add(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 9; ++i) r.m[i] = a.m[i] + b.m[i];
  return r;
}

inline Mat3 mat3_transpose(const Mat3& m) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = m(j, i);
  return r;
}

// p p^T: element (i, j) and (j, i) are the same products in the same order,
// so it equals mat3_mul(p, mat3_transpose(p)) bit for bit.
inline Mat3 mat3_outer_square(const Mat3& p) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r(i, j) = (p(i, 0) * p(j, 0) + p(i, 1) * p(j, 1)) + p(i, 2) * p(j, 2);
  return r;
}

// The cross-product pattern of (k1, k2, k3): M v = v x k.
inline Mat3 cross_pattern(float k1, float k2, float k3) {
  Mat3 m;
  m(0, 0) = 0.0f;   m(0, 1) = k3;     m(0, 2) = -k2;
  m(1, 0) = -k3;    m(1, 1) = 0.0f;   m(1, 2) = k1;
  m(2, 0) = k2;     m(2, 1) = -k1;    m(2, 2) = 0.0f;
  return m;
}

}  // namespace sarvelo
