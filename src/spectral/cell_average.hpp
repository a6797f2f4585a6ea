// Spectral tensor averaged over one wavenumber cell near the origin, and the
// symmetric square root that turns a tensor into an amplitude matrix.
#pragma once

#include <cstdint>

#include "spectral/spectral_primitives.hpp"

namespace sarvelo {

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

// One sinc^2-weighted tensor component at (k1c, x, y), reading the record.
double cell_integrand(double x, double y);

// Component [row][column] of the cell-averaged tensor.
float cell_tensor_component(float alpha_eps, float length_scale, float shear_gamma,
                            Wavenumber centre, BoxLengths box_lengths, bool use_stretch,
                            float tolerance, std::int32_t row, std::int32_t column);

// The cell-averaged tensor, exactly symmetric.
Mat3 cell_tensor(float alpha_eps, float length_scale, float shear_gamma, Wavenumber centre,
                 BoxLengths box_lengths, bool use_stretch, float tolerance);

// Symmetric square root of a symmetric tensor (only its upper triangle is
// read); negative eigenvalues count as 0.
Mat3 symmetric_sqrt(const Mat3& tensor);

}  // namespace sarvelo
