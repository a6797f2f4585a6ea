// Alias sums over a line pair.
#include "spectral/alias_lines.hpp"

#include "common/constants.hpp"
#include "numerics/isa.hpp"
#include "spectral/alias_lanes.hpp"
#include "numerics/maths.hpp"

namespace sarvelo::rows {

// Fills one row of roots per alias term. Only the first `count` floats of a row are written, and
// `w` must already be sized for `count` points.
template <class M>
void alias_scales(const AmplitudeGrid& grid, const Density<M>& density, const Line& line,
                  std::size_t count, float* scales, LineWork& w) {
  double* base = w.base.data();
  double* power = w.power.data();
  const double prefactor = static_cast<double>(spectral_prefactor);
  for (int j = 0; j < kAliases; ++j) {
    const float w2 = line.k2 + grid.alias_y[j];
    // k1 and w2 enter only as squares, so negating k1, or k2 together with j, gives the same bits;
    // sharing between mirror lines and rows rests on this.
    const float lateral = line.k1 * line.k1 + w2 * w2;
    for (int m = 0; m < kAliases; ++m) {
      // Slot 2 * 5 + 2 = 12 stays unwritten; the kernel skips it too.
      if (j == 2 && m == 2) continue;
      const float* w3 = grid.alias_w3.data() + m * grid.alias_stride;
      float* out = scales + (j * kAliases + m) * grid.alias_stride;
      // spectral_density of the term's squared magnitude, its pow apart.
      for (std::size_t i = 0; i < count; ++i)
        base[i] = density.inverse_l2 + static_cast<double>(lateral + w3[i] * w3[i]);
      M::pow_array(base, kDensityExponent, power, count);
      for (std::size_t i = 0; i < count; ++i)
        out[i] = sqrtf(static_cast<float>((power[i] * density.level) * prefactor));
    }
  }
}

// The template body lives in this source file, so callers elsewhere link against these
// instantiations.
#define INSTANTIATE(M)                                                                    \
  template void alias_scales<M>(const AmplitudeGrid&, const Density<M>&, const Line&,     \
                                std::size_t, float*, LineWork&);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

void alias_sums(const AmplitudeGrid& grid, const Line& line, std::size_t count,
                const float* scales, bool mirrored, float* sums) {
  float w2[kAliases];
  // Signed offsets of this line itself, even when `mirrored` takes the scales from its partner.
  for (int j = 0; j < kAliases; ++j) w2[j] = line.k2 + grid.alias_y[j];
  // The kernel works in whole blocks of 16: 33 points touch 48 floats per row, so `sums` needs 6 *
  // alias_stride floats.
  const AliasLine alias_line{line.k1, w2,    grid.alias_w3.data(), scales,
                             mirrored, count, grid.alias_stride};
  SARVELO_KERNEL(alias_sums)(alias_line, sums);
}

}  // namespace sarvelo::rows
