// Spectral tensor at a wavenumber with its nearest lateral aliases added.
#pragma once

#include <cstdint>

#include "spectral/spectral_primitives.hpp"

namespace sarvelo {

// The sheared tensor at k plus the isotropic tensors at the 24 aliases
// k + 2 pi (0, j n2 / L2, m n3 / L3), j, m in -2..2 without (0, 0), summed in
// a fixed order. n1 and L1 do not enter the result. M is the maths policy.
template <class M>
Mat3 alias_summed_tensor(float alpha_eps, float length_scale, float shear_gamma, Wavenumber k,
                         bool use_stretch, std::int32_t n1, std::int32_t n2, std::int32_t n3,
                         BoxLengths lengths);

}  // namespace sarvelo
