// The reference amplitude of one wavenumber.
#include "spectral/reference_amplitude.hpp"

#include "common/constants.hpp"
#include "numerics/maths.hpp"
#include "spectral/alias_sum.hpp"
#include "spectral/cell_average.hpp"
#include "spectral/point_amplitude.hpp"

namespace sarvelo {

// Picks one of three routes to an amplitude, with near_origin taking precedence over
// alias_correction. The cell average and the alias sum yield tensors, so they need a symmetric
// root, while point_amplitude is already a factor A of A A^T and is returned as it is, generally
// not symmetric.
template <class M>
Mat3 reference_amplitude(const AmplitudeModel& m, Wavenumber k, bool near_origin) {
  if (near_origin)
    return symmetric_sqrt(cell_tensor<M>(m.alpha_eps, m.length_scale, m.shear_gamma, k, m.lengths,
                                      m.use_stretch, kCellTolerance));
  if (!m.alias_correction)
    return point_amplitude<M>(m.alpha_eps, m.length_scale, m.shear_gamma, k, m.use_stretch);
  return symmetric_sqrt(alias_summed_tensor<M>(m.alpha_eps, m.length_scale, m.shear_gamma, k,
                                            m.use_stretch, m.n1, m.n2, m.n3, m.lengths));
}

#define INSTANTIATE(M) \
  template Mat3 reference_amplitude<M>(const AmplitudeModel&, Wavenumber, bool);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

}  // namespace sarvelo
