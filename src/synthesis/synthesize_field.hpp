// Fourier-coefficient synthesis: the random half spectrum of the box and its
// inverse transform into the three velocity components.
#pragma once

#include <array>
#include <cstdint>

#include "common/box_geometry.hpp"
#include "numerics/maths.hpp"
#include "numerics/offset_array.hpp"
#include "spectral/spectral_primitives.hpp"

namespace sarvelo {

// Fills the three component views [1..n1][1..n2][1..n3] with the velocity
// field of the internal box: amplitude matrices from the spectral model,
// six normals per visited wavenumber drawn from `seed`, Hermitian placement,
// a zero mean, and one inverse real transform per component; every maths
// call by `maths`.
void synthesize_field(const std::array<Tensor3View, 3>& views, std::int32_t n1, std::int32_t n2,
                      std::int32_t n3, BoxLengths lengths, float alpha_eps, float length_scale,
                      float shear_gamma, std::int32_t seed, const std::array<float, 3>& limits,
                      bool use_stretch, bool alias_correction, Maths maths,
                      const ProgressCallback& progress = {});

}  // namespace sarvelo
