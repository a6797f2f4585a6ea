// Spectral tensor averaged over one wavenumber cell near the origin, and the
// symmetric square root that turns a tensor into an amplitude matrix.
#pragma once

#include <cstdint>

#include "spectral/spectral_primitives.hpp"

namespace sarvelo {

// The cubature rectangle of the cell around `centre` in (k2, k3): one grid cell
// either side, where the sinc weights vanish.
struct CellRectangle {
  double k2_low, k2_high, k3_low, k3_high;
};
inline CellRectangle cell_rectangle(Wavenumber centre, BoxLengths lengths) {
  const float d2 = kTwoPi / lengths.L2;
  const float d3 = kTwoPi / lengths.L3;
  return {static_cast<double>(centre.k2 - d2), static_cast<double>(centre.k2 + d2),
          static_cast<double>(centre.k3 - d3), static_cast<double>(centre.k3 + d3)};
}

// The cell average of a tensor component from its weighted integral over the
// rectangle.
inline float cell_average_of(double integral, BoxLengths lengths) {
  const float i = static_cast<float>(integral);
  const double n = static_cast<double>((kCellNormalisation * lengths.L2) * lengths.L3);
  const double d = static_cast<double>(kTwoPi * kTwoPi);
  return static_cast<float>((n / d) * static_cast<double>(i));
}

// Parameters handed from cell_tensor_component to cell_integrand. One record
// per thread, so cell averages on different threads never mix.
struct CellIntegrandParams {
  float alpha_eps = 0.0f;
  float length_scale = 0.0f;
  float shear_gamma = 0.0f;
  bool use_stretch = false;
  Wavenumber centre{};
  BoxLengths box_lengths{};
  std::int32_t row = 0;
  std::int32_t column = 0;
};

// The calling thread's record.
CellIntegrandParams& cell_integrand_params();

// One sinc^2-weighted tensor component at (k1c, x, y), reading the record;
// M is the maths policy (numerics/maths.hpp), as for the two below.
template <class M>
double cell_integrand(double x, double y);

// Component [row][column] of the cell-averaged tensor.
template <class M>
float cell_tensor_component(float alpha_eps, float length_scale, float shear_gamma,
                            Wavenumber centre, BoxLengths box_lengths, bool use_stretch,
                            float tolerance, std::int32_t row, std::int32_t column);

// The cell-averaged tensor, exactly symmetric.
template <class M>
Mat3 cell_tensor(float alpha_eps, float length_scale, float shear_gamma, Wavenumber centre,
                 BoxLengths box_lengths, bool use_stretch, float tolerance);

// Symmetric square root of a symmetric tensor (only its upper triangle is
// read); negative eigenvalues count as 0.
Mat3 symmetric_sqrt(const Mat3& tensor);

}  // namespace sarvelo
