// The row amplitudes of the fast path against the point-by-point reference
// model, once per instruction set.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/box_geometry.hpp"
#include "spectral/amplitude_rows.hpp"
#include "spectral/reference_amplitude.hpp"
#include "support/per_isa.hpp"
#include "support/same_bits.hpp"

namespace sarvelo {
namespace {

using testing_support::PerIsa;
using testing_support::same_bits;

// --- Amplitude rows ---------------------------------------------------------------

struct GridCase {
  // Points along each axis; rows run over n1, and a row stores only n3 / 2 + 1 points in its third
  // direction.
  std::int32_t n1, n2, n3;
  BoxLengths lengths;
  float alpha_eps, length_scale, shear_gamma;
  bool alias;
  const char* why;
};

// A case whose L1 and L2 differ must have at least one visited near-origin point, or the
// point-by-point test fails; only the cube is exempt. A new case has to respect that.
const GridCase kGrids[] = {
    {8, 8, 8, {300, 80, 60}, 0.8f, 12, 3.9f, false, "near-origin cells, shear"},
    {8, 8, 8, {300, 80, 60}, 0.8f, 12, 3.9f, true, "near-origin cells, aliases"},
    {16, 8, 16, {64, 64, 64}, 0.3f, 25, 3.9f, true, "cube: no near-origin cells"},
    {16, 16, 4, {800, 200, 200}, 0.3f, 25, 0.0f, false, "no shear: isotropic"},
    {16, 16, 4, {800, 200, 200}, 0.3f, 25, 0.0f, true, "no shear, aliases"},
    {1, 2, 2, {64, 32, 32}, 0.5f, 20, 3.9f, true, "one row, the k1 = 0 branch only"},
    {4, 2, 2, {100, 30, 30}, 0.5f, 20, 3.9f, false, "Nyquist planes only"},
};

// The amplitude synthesize_field computes at (i1, i2, i3) with the grid's maths.
Mat3 reference_amplitude(const AmplitudeGrid& g, std::int32_t i1, std::int32_t i2,
                         std::int32_t i3) {
  // Grid indices count from 1, the wavenumber arrays from 0.
  const Wavenumber k{g.k1[i1 - 1], g.k2[i2 - 1], g.k3[i3 - 1]};
  const bool near = is_near_origin(g.limits, k, g.length_scale);
  return with_maths(g.maths, [&]<class M>(M) {
    // The qualification is needed: inside this function the plain name finds the non-template
    // helper itself, which hides the library's template.
    return sarvelo::reference_amplitude<M>(g, k, near);
  });
}

AmplitudeGrid grid_of(const GridCase& c, Maths maths = Maths::system) {
  const std::array<float, 3> limits =
      near_origin_limits({c.lengths.L1, c.lengths.L2, c.lengths.L3}, c.length_scale);
  return make_amplitude_grid(c.n1, c.n2, c.n3, c.lengths, c.alpha_eps, c.length_scale,
                             c.shear_gamma, limits, false, c.alias, maths);
}

class AmplitudeRows : public PerIsa {};
SARVELO_PER_ISA(AmplitudeRows);

// Compares bits, not values within a tolerance, for both maths. One scratch serves all rows of a
// grid, so state left by an earlier row would show up as a mismatch.
TEST_P(AmplitudeRows, MatchThePointByPointModel) {
  for (const GridCase& c : kGrids)
    for (const Maths maths : {Maths::system, Maths::portable}) {
      SCOPED_TRACE(std::string(c.why) + ", " + maths_name(maths));
      const AmplitudeGrid grid = grid_of(c, maths);
      RowScratch scratch;
      std::vector<Mat3> row(row_slots(grid));
      int near = 0, mismatches = 0;
      for (std::int32_t i1 = 1; i1 <= c.n1; ++i1) {
        amplitude_row(grid, i1, row.data(), scratch);
        for (std::int32_t i2 = 1; i2 <= c.n2; ++i2)
          for (std::int32_t i3 = 1; i3 <= c.n3 / 2 + 1; ++i3) {
            // Slots of points that are not visited are never compared, so their contents do not
            // matter here.
            if (!is_visited(grid, i1, i2, i3)) continue;
            const Mat3 expected = reference_amplitude(grid, i1, i2, i3);
            // i2 is the outer index and i3 the inner: with n3 = 8 there are 5 slots per i2, so i2
            // = 2, i3 = 3 is slot 1 * 5 + 2 = 7.
            const Mat3& got = row[(i2 - 1) * (c.n3 / 2 + 1) + i3 - 1];
            // The counter moves only when bits differ, and only the first three points are
            // printed: five mismatches give three messages and a final count of 5.
            if (!same_bits(got, expected) && mismatches++ < 3)
              ADD_FAILURE() << "point " << i1 << "," << i2 << "," << i3;
            // Counted from the limits directly, not through is_near_origin, and only when all
            // three scaled wavenumbers are strictly inside.
            near += std::fabs(grid.k1[i1 - 1] * c.length_scale) < grid.limits[0] &&
                    std::fabs(grid.k2[i2 - 1] * c.length_scale) < grid.limits[1] &&
                    std::fabs(grid.k3[i3 - 1] * c.length_scale) < grid.limits[2];
          }
      }
      EXPECT_EQ(mismatches, 0);
      if (c.lengths.L1 != c.lengths.L2) {
        EXPECT_GT(near, 0) << "the case should reach the cells";
      }
    }
}

// A row and its mirror made together share the alias terms' densities; each
// row keeps the bits it has alone, whatever ran on the scratch before.
TEST_P(AmplitudeRows, MirrorRowsMadeTogetherGiveTheBitsOfEachAlone) {
  for (const GridCase& c : kGrids) {
    SCOPED_TRACE(c.why);
    const AmplitudeGrid grid = grid_of(c);
    // The expected rows have a scratch of their own, so nothing the paired calls leave behind can
    // reach them.
    RowScratch together, alone;
    std::vector<Mat3> row(row_slots(grid)), mirror_row(row_slots(grid)), expected(row_slots(grid));
    int shared = 0;
    for (std::int32_t i1 = 1; i1 <= c.n1; ++i1) {
      const std::int32_t j1 = mirror(i1, c.n1);
      // This pair was already made when the loop stood at the smaller index.
      if (j1 < i1) continue;
      shared += mirror_rows_share_alias_terms(grid, i1);
      amplitude_row_pair(grid, i1, row.data(), mirror_row.data(), together);
      for (const auto& [r, got] : {std::pair{i1, &row}, std::pair{j1, &mirror_row}}) {
        if (r == j1 && j1 == i1) continue;  // one row: nothing written for a mirror
        amplitude_row(grid, r, expected.data(), alone);
        int mismatches = 0;
        for (std::int32_t i2 = 1; i2 <= c.n2; ++i2)
          for (std::int32_t i3 = 1; i3 <= c.n3 / 2 + 1; ++i3) {
            const std::size_t slot = (i2 - 1) * (c.n3 / 2 + 1) + i3 - 1;
            if (is_visited(grid, r, i2, i3) && !same_bits((*got)[slot], expected[slot]) &&
                mismatches++ < 3)
              ADD_FAILURE() << "point " << r << "," << i2 << "," << i3;
          }
      }
    }
    // Applies with aliases off too; the one-row grid has no second row to share with.
    if (c.n1 > 2) {
      EXPECT_GT(shared, 0) << "the rows should share their alias terms";
    }
  }
}

}  // namespace
}  // namespace sarvelo
