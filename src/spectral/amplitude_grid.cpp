// The box's wavenumbers and alias offsets, computed once for all its rows.
#include "spectral/amplitude_grid.hpp"

#include "common/constants.hpp"
#include "spectral/alias_lanes.hpp"

namespace sarvelo {

AmplitudeGrid make_amplitude_grid(std::int32_t n1, std::int32_t n2, std::int32_t n3,
                                  BoxLengths lengths, float alpha_eps, float length_scale,
                                  float shear_gamma, const std::array<float, 3>& limits,
                                  bool use_stretch, bool alias_correction, Maths maths) {
  AmplitudeGrid g;
  g.maths = maths;
  g.alpha_eps = alpha_eps;
  g.length_scale = length_scale;
  g.shear_gamma = shear_gamma;
  g.use_stretch = use_stretch;
  g.alias_correction = alias_correction;
  g.n1 = n1;
  g.n2 = n2;
  g.n3 = n3;
  g.lengths = lengths;
  g.limits = limits;
  for (std::int32_t i = 1; i <= n1; ++i) g.k1.push_back(lateral_wavenumber(i, n1, lengths.L1));
  for (std::int32_t i = 1; i <= n2; ++i) g.k2.push_back(lateral_wavenumber(i, n2, lengths.L2));
  // Only the non-negative half of z is kept, so n3 = 64 gives 33 values, the same count that
  // row_slots uses per line.
  for (std::int32_t i = 1; i <= n3 / 2 + 1; ++i) g.k3.push_back(vertical_wavenumber(i, lengths.L3));
  for (std::int32_t j = -2; j <= 2; ++j) {
    // Multiplied, divided and scaled in the same order as in alias_summed_tensor, so the rounding
    // agrees. Offsets j and -j are exact negatives, which lets mirrored lines share their scales.
    g.alias_y[j + 2] = (static_cast<float>(j * n2) / lengths.L2) * kTwoPi;
    g.alias_z[j + 2] = (static_cast<float>(j * n3) / lengths.L3) * kTwoPi;
  }
  const std::size_t count = g.k3.size();
  // Rounds up to whole kernel blocks: 33 points give a stride of 48.
  g.alias_stride = (count + kAliasBlock - 1) / kAliasBlock * kAliasBlock;
  // The zeros fill the padding, which the kernel reads along with the last points of a row.
  g.alias_w3.assign(g.alias_z.size() * g.alias_stride, 0.0f);
  for (std::size_t m = 0; m < g.alias_z.size(); ++m)
    for (std::size_t i = 0; i < count; ++i) g.alias_w3[m * g.alias_stride + i] = g.k3[i] + g.alias_z[m];
  return g;
}

}  // namespace sarvelo
