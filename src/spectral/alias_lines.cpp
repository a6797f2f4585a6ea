// Alias sums over a line pair.
#include "spectral/alias_lines.hpp"

#include "common/constants.hpp"
#include "numerics/isa.hpp"
#include "spectral/alias_lanes.hpp"
#include "numerics/maths.hpp"

namespace sarvelo::rows {

// Two layouts meet here: the bases and densities are packed, 24 runs of count values with no gap
// for (0, 0), while scales keeps 25 rows of alias_stride floats.
template <class M>
void alias_scales(const AmplitudeGrid& grid, const Density<M>& density, const Line& line,
                  std::size_t count, float* scales, LineWork& w) {
  // The 24 terms' bases one after the other, then one narrowed pow over all.
  w.alias_base.resize((kTerms - 1) * count);
  w.alias_density.resize((kTerms - 1) * count);
  double* base = w.alias_base.data();
  for (int j = 0; j < kAliases; ++j) {
    const float w2 = line.k2 + grid.alias_y[j];
    // The squares are added in float, k1 and w2 first, and widened only afterwards; regrouping
    // them could change the last bits.
    const float lateral = line.k1 * line.k1 + w2 * w2;
    for (int m = 0; m < kAliases; ++m) {
      if (j == 2 && m == 2) continue;
      const float* w3 = grid.alias_w3.data() + m * grid.alias_stride;
      // spectral_density of the term's squared magnitude, its pow apart.
      for (std::size_t i = 0; i < count; ++i)
        *base++ = density.inverse_l2 + static_cast<double>(lateral + w3[i] * w3[i]);
    }
  }
  // Read strictly in the order the bases were written, so the loops above and below must visit the
  // terms alike.
  const float* d = w.alias_density.data();
  M::narrowed_pow_array(w.alias_base.data(), kDensityExponent, density.level,
                        static_cast<double>(spectral_prefactor), w.alias_base.data(),
                        w.alias_density.data(), (kTerms - 1) * count);
  for (int t = 0; t < static_cast<int>(kTerms); ++t) {
    // Slot 12 gets no values and d does not advance, so slot 13 takes the thirteenth packed run.
    // The kernel skips the same slot.
    if (t == 2 * kAliases + 2) continue;  // (0, 0)
    float* out = scales + t * grid.alias_stride;
    for (std::size_t i = 0; i < count; ++i) out[i] = sqrtf(*d++);
  }
}

#define INSTANTIATE(M)                                                                    \
  template void alias_scales<M>(const AmplitudeGrid&, const Density<M>&, const Line&,     \
                                std::size_t, float*, LineWork&);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

void alias_sums(const AmplitudeGrid& grid, const Line& line, std::size_t count,
                const float* scales, bool mirrored, float* sums) {
  float w2[kAliases];
  for (int j = 0; j < kAliases; ++j) w2[j] = line.k2 + grid.alias_y[j];
  // The offsets w2 belong to this line even when mirrored; only the scales are read from row 4 -
  // j. The struct borrows w2, which lives until the call returns.
  const AliasLine alias_line{line.k1, w2,    grid.alias_w3.data(), scales,
                             mirrored, count, grid.alias_stride};
  // The kernel writes whole blocks of 16, so sums needs six full rows of alias_stride floats: a
  // count of 33 fills 48 in each.
  SARVELO_KERNEL(alias_sums)(alias_line, sums);
}

}  // namespace sarvelo::rows
