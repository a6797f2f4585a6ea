// Value types and scalar functions of the spectral tensor model: the 3x3
// single-precision matrix, wavenumbers, box lengths, the von Karman spectral
// density, the eddy lifetime and the cardinal sine.
//
// Everything here is a pure function of its arguments; results are
// single-precision values whose last bits follow from the exact mix of float
// and double steps of each routine.
#pragma once

#include <array>
#include <cstdint>

namespace sarvelo {

// 3x3 float matrix, row-major. Matrices act on column vectors.
struct Mat3 {
  std::array<float, 9> m{};
  float& operator()(int row, int column) { return m[3 * row + column]; }
  float operator()(int row, int column) const { return m[3 * row + column]; }
  friend bool operator==(const Mat3&, const Mat3&) = default;
};

// Wavenumber components along x, y, z in radians per metre.
struct Wavenumber {
  float k1, k2, k3;
};

// Internal box lengths along x, y, z (metres, or any one unit).
struct BoxLengths {
  float L1, L2, L3;
};

// Selects the eddy-lifetime form: 1 power law, 2 rational fit.
inline constexpr std::int32_t eddy_lifetime_model = 2;
// The float nearest 1/(4 pi), bits 0x3DA2F983.
inline constexpr float spectral_prefactor = 0.07957747f;

// alpha_eps / (4 pi) * (length_scale^-2 + k_squared)^(-17/6): the von Karman
// factor E(k) / (4 pi k^4).
float spectral_density(float alpha_eps, float length_scale, float k_squared);

// Non-dimensional eddy lifetime at x = |k| L, by eddy_lifetime_model.
float eddy_lifetime(float x);
float eddy_lifetime_power(float x);     // x^(-2/3)
float eddy_lifetime_rational(float x);  // rational fit, argument floored at 0.005

// sin(x) / x, exactly 1 near 0.
float sinc(float x);

Mat3 mat3_zero();
Mat3 mat3_scale(const Mat3& m, float s);
Mat3 mat3_mul(const Mat3& p, const Mat3& q);  // p on the left
Mat3 mat3_add(const Mat3& a, const Mat3& b);
Mat3 mat3_transpose(const Mat3& m);

}  // namespace sarvelo
