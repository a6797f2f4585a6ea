// The thread count of a run and the covariance of one mode.
#include "generator/model.hpp"

#include "numerics/maths.hpp"
#include "numerics/thread_pool.hpp"
#include "spectral/reference_amplitude.hpp"

namespace sarvelo {

unsigned thread_count(int requested) { return resolve_thread_count(requested); }

std::array<std::array<double, 3>, 3> mode_covariance(const ModeOfBox& mode) {
  const AmplitudeModel model{mode.alpha_eps,       mode.length_scale,
                             mode.shear_gamma,     false,
                             mode.alias_correction, mode.sizes[0],
                             mode.sizes[1],        mode.sizes[2],
                             {mode.lengths[0], mode.lengths[1], mode.lengths[2]}};
  const Wavenumber k{mode.k[0], mode.k[1], mode.k[2]};
  // The platform's maths: the comparisons allow far more than a last bit.
  const Mat3 amplitude = reference_amplitude<SystemMaths>(model, k, mode.near_origin);
  std::array<std::array<double, 3>, 3> covariance{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int j = 0; j < 3; ++j)
        sum += static_cast<double>(amplitude(r, j)) * static_cast<double>(amplitude(c, j));
      covariance[r][c] = sum;
    }
  return covariance;
}

}  // namespace sarvelo
