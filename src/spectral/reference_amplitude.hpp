// The amplitude matrix of one wavenumber by the reference routines: the one
// choice between the cell average, the alias sum and the point amplitude.
#pragma once

#include <cstdint>

#include "common/box_geometry.hpp"
#include "spectral/spectral_primitives.hpp"

namespace sarvelo {

// The model and the internal box an amplitude depends on.
struct AmplitudeModel {
  float alpha_eps = 0.0f, length_scale = 0.0f, shear_gamma = 0.0f;
  bool use_stretch = false, alias_correction = false;
  std::int32_t n1 = 0, n2 = 0, n3 = 0;
  BoxLengths lengths{};
};

// Near the origin the root of the cell average; elsewhere the root of the
// alias sum with alias correction, or else the point amplitude. M is the
// maths policy (numerics/maths.hpp).
template <class M>
Mat3 reference_amplitude(const AmplitudeModel& model, Wavenumber k, bool near_origin);

}  // namespace sarvelo
