// Fourier-coefficient synthesis: the random half spectrum of the box and its
// inverse transform into the three velocity components.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "numerics/offset_array.hpp"
#include "spectral/spectral_primitives.hpp"

namespace sarvelo {

// Called with the fraction of the work done, from 0 to 1, on the caller's
// thread; may be empty.
using ProgressCallback = std::function<void(double fraction)>;

// Wavenumber (rad/m) of 1-based index i along x or y, an axis of n points and
// the given length: index n/2 + 1 carries the wave number -n/2. The signed
// wave number is formed and scaled in double and rounded to float once.
float lateral_wavenumber(std::int32_t i, std::int32_t n, float length);
// Wavenumber of 1-based index i3 along z, where only wave numbers 0 .. n3/2
// are visited; computed entirely in float.
float vertical_wavenumber(std::int32_t i3, float length);
// Coefficient scale sqrt(2 (2 pi)^3 / (L1 L2 L3)), rounded as the box needs.
float amplitude_scale(BoxLengths lengths);

// Fills the three component views [1..n1][1..n2][1..n3] with the velocity
// field of the internal box: amplitude matrices from the spectral model,
// six normals per visited wavenumber drawn from `seed`, Hermitian placement,
// a zero mean, and one inverse real transform per component.
void synthesize_field(const std::array<Tensor3View, 3>& views, std::int32_t n1, std::int32_t n2,
                      std::int32_t n3, BoxLengths lengths, float alpha_eps, float length_scale,
                      float shear_gamma, std::int32_t seed, const std::array<float, 3>& limits,
                      bool use_stretch, bool alias_correction,
                      const ProgressCallback& progress = {});

}  // namespace sarvelo
