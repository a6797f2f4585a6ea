// The alias sums of alias_summed_tensor for a line pair of the row machinery:
// the densities of the 24 isotropic alias terms, shared by the lines k2 and
// -k2, and their sums for every point of a line in the vector kernel.
#pragma once

#include <cstddef>

#include "spectral/amplitude_grid.hpp"
#include "spectral/point_amplitude_lines.hpp"

namespace sarvelo::rows {

inline constexpr int kAliases = 5;  // j, m in -2 .. 2 at index j + 2, m + 2
inline constexpr std::size_t kTerms = kAliases * kAliases;  // slots, (0, 0) unused

// Square roots of the alias terms' densities for line (k1, k2), all i3:
// scales[(j * 5 + m) * stride + i] for index j, m and slot i. The line k2' =
// -k2 reads index 4 - j: its j-th term has the squared magnitude of this
// line's (-j)-th.
template <class M>
void alias_scales(const AmplitudeGrid& grid, const Density<M>& density, const Line& line,
                  std::size_t count, float* scales, LineWork& w);

// The 24 isotropic alias terms of alias_summed_tensor summed in its order,
// for all i3 of one line; six sums (the result is exactly symmetric), slot i
// of sum e at sums[e * stride + i]. `mirrored` reads the scales of the mirror
// line.
void alias_sums(const AmplitudeGrid& grid, const Line& line, std::size_t count,
                const float* scales, bool mirrored, float* sums);

}  // namespace sarvelo::rows
