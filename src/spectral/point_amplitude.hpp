// Amplitude matrices A(k) of the isotropic and the uniform-shear spectral
// tensors at one wavenumber, and the tensors A A^T.
//
// A Fourier coefficient is A(k) times a vector of three independent complex
// normals, so A A^T is the spectral velocity tensor at k. M is the maths
// policy (numerics/maths.hpp).
#pragma once

#include "spectral/spectral_primitives.hpp"

namespace sarvelo {

// sqrt(spectral_density) times the cross-product pattern of k.
template <class M>
Mat3 isotropic_amplitude(float alpha_eps, float length_scale, Wavenumber k);

// Uniform-shear amplitude: the isotropic amplitude at the undistorted
// wavenumber, carried by the rapid-distortion matrix over the eddy lifetime.
template <class M>
Mat3 sheared_amplitude(float alpha_eps, float length_scale, float shear_gamma, Wavenumber k);

// The amplitude used for a Fourier coefficient. A zero alpha_eps takes the
// tabulated level; use_stretch applies the stretch variant.
template <class M>
Mat3 point_amplitude(float alpha_eps, float length_scale, float shear_gamma, Wavenumber k,
                     bool use_stretch);

// Stretch matrix S for factors s1, s2; writes the stretched wavenumber.
Mat3 stretch_transform(Wavenumber k, float s1, float s2, Wavenumber& stretched);

template <class M>
Mat3 isotropic_tensor(float alpha_eps, float length_scale, Wavenumber k);
template <class M>
Mat3 sheared_tensor(float alpha_eps, float length_scale, float shear_gamma, Wavenumber k,
                    bool use_stretch);

}  // namespace sarvelo
