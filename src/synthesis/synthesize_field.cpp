// The random half spectrum of the box, placed in the storage order of the
// real inverse transform, and the transform itself.
#include "synthesis/synthesize_field.hpp"

#include <cmath>

#include "numerics/deviates.hpp"
#include "numerics/fft.hpp"
#include "spectral/reference_amplitude.hpp"
#include "synthesis/placement.hpp"

namespace sarvelo {
namespace {

// Builds a random three-component field in Fourier space and transforms it to real space in the
// caller's views. Each visited wavenumber gets an amplitude matrix and six normals, which
// place_point turns into coefficients, split between the views and separate Nyquist planes.
// Conjugate mirrors are written along with their partners, so the loop visits just one point of
// such a pair. The transforms run last, since they need every coefficient in place.
template <class M>
void synthesize_with(const std::array<Tensor3View, 3>& views, std::int32_t n1, std::int32_t n2,
                     std::int32_t n3, BoxLengths lengths, float alpha_eps, float length_scale,
                     float shear_gamma, std::int32_t seed, const std::array<float, 3>& limits,
                     bool use_stretch, bool alias_correction, const ProgressCallback& progress) {
  const float scale = amplitude_scale(lengths);
  const AmplitudeModel model{alpha_eps, length_scale, shear_gamma, use_stretch,
                             alias_correction, n1, n2, n3, lengths};
  // A z line of n3 floats holds the pairs for i3 = 1 to n3/2, so the plane i3 = n3/2 + 1 needs its
  // own storage. Each i2 takes two columns there: i2 = 3 uses columns 5 and 6.
  std::array<FloatMatrix, 3> nyquist_planes{float_matrix(1, n1, 1, 2 * n2),
                                            float_matrix(1, n1, 1, 2 * n2),
                                            float_matrix(1, n1, 1, 2 * n2)};

  // A box must not depend on an earlier one, even one that ended in an error
  // halfway and left a spare normal pending.
  DeviateState& deviates = thread_deviate_state();
  deviates = DeviateState{};

  const std::int32_t last3 = n3 / 2 + 1;
  auto field = [&](int c, std::int32_t a1, std::int32_t a2, std::int32_t a3) -> float& {
    return views[c](a1, a2, a3);
  };
  auto plane = [&](int c, std::int32_t a1, std::int32_t column) -> float& {
    return nyquist_planes[c](a1, column);
  };

  for (std::int32_t i1 = 1; i1 <= n1; ++i1) {
    const float k1 = lateral_wavenumber(i1, n1, lengths.L1);
    const std::int32_t j1 = mirror(i1, n1);
    for (std::int32_t i2 = 1; i2 <= n2; ++i2) {
      const float k2 = lateral_wavenumber(i2, n2, lengths.L2);
      const std::int32_t j2 = mirror(i2, n2);
      const bool on_planes = drawn_on_planes(i1, i2, n1, n2);
      const bool conjugate_of_itself = self_conjugate(i1, i2, n1, n2);
      // The zero wavenumber (1, 1, 1) is passed over and draws no normals.
      for (std::int32_t i3 = (i1 == 1 && i2 == 1) ? 2 : 1; i3 <= last3; ++i3) {
        const bool on_plane = i3 == 1 || i3 == last3;
        // Skipping comes before any draw, so a skipped point uses up no normals. Moving it below
        // the draws would shift the sequence for all later points.
        if (on_plane && !on_planes) continue;
        const Wavenumber k{k1, k2, vertical_wavenumber(i3, lengths.L3)};

        const Mat3 amplitude =
            reference_amplitude<M>(model, k, is_near_origin(limits, k, length_scale));

        // Real and imaginary parts alternate per component; this draw order is part of the result
        // for a given seed.
        float re[3], im[3];
        for (int c = 0; c < 3; ++c) {
          re[c] = gaussian_deviate<M>(seed, deviates);
          im[c] = gaussian_deviate<M>(seed, deviates);
        }

        place_point(field, plane, amplitude, re, im, scale, i1, i2, i3, j1, j2, last3,
                    conjugate_of_itself);
      }
    }
    if (progress) progress(0.9 * i1 / n1);
  }

  // The loop never writes the zero wavenumber's pair, so it is cleared here, before the transform
  // reads it.
  for (const Tensor3View& view : views) {
    view(1, 1, 1) = 0.0f;
    view(1, 1, 2) = 0.0f;
  }
  for (int c = 0; c < 3; ++c) {
    rlft3(views[c], nyquist_planes[c], static_cast<std::uint32_t>(n1),
          static_cast<std::uint32_t>(n2), static_cast<std::uint32_t>(n3), -1, M::choice);
    if (progress) progress(0.9 + 0.1 * (c + 1) / 3.0);
  }
}

}  // namespace

void synthesize_field(const std::array<Tensor3View, 3>& views, std::int32_t n1, std::int32_t n2,
                      std::int32_t n3, BoxLengths lengths, float alpha_eps, float length_scale,
                      float shear_gamma, std::int32_t seed, const std::array<float, 3>& limits,
                      bool use_stretch, bool alias_correction, Maths maths,
                      const ProgressCallback& progress) {
  // Turns the runtime choice into the type M, which the amplitudes, normals and transform then
  // share.
  with_maths(maths, [&]<class M>(M) {
    synthesize_with<M>(views, n1, n2, n3, lengths, alpha_eps, length_scale, shear_gamma, seed,
                       limits, use_stretch, alias_correction, progress);
  });
}

}  // namespace sarvelo
