// Kaimal fields on the load-case grid: the grid's and the tower line's
// samples are the generator's field in the frozen-turbulence order, and the
// metadata section names the model and its embedding.
#include <gtest/gtest.h>

#include <vector>

#include "pipeline/kaimal_grid.hpp"

namespace sarvelo::loadcase {
namespace {

TEST(KaimalGrid, GridAndTowerAreTheFieldsSamplesInFrozenTurbulenceOrder) {
  // 5 x 5 points 4 m apart around a 20 m hub: the grid's bottom at 12 m, tower
  // points at 12, 8, 4 and 0 m on the hub's column.
  const HostGrid grid = host_grid({5, 5, 16.0, 16.0, 20.0, std::nullopt, true});
  ASSERT_EQ(grid.tower_points, 4);
  const TimeAxis axis = time_axis(50.0, 0.2, 10.0);
  const KaimalTurbulence turbulence{10.0, 1.8, 14.0, kaimal::VwCoherence::iec};
  const KaimalSamples s = kaimal_samples(grid, axis, turbulence, 5, Maths::portable, 3);
  // The whole field of the grid extended by the three tower rows below it.
  const kaimal::KaimalInputs in = kaimal_inputs(grid, axis, turbulence, 5, Maths::portable);
  EXPECT_EQ(in.points_z, 8);
  std::vector<float> field(kaimal::field_size(in));
  kaimal::generate_kaimal(in, field, 1);
  const std::size_t nx = std::size_t(axis.points_x), rows = 8;
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(s.grid[k].size(), nx * 25);
    ASSERT_EQ(s.tower[k].size(), nx * 4);
    for (std::size_t i = 0; i < nx; ++i) {
      const std::size_t t = (nx - i) % nx;
      const float* plane = field.data() + (k * nx + t) * 5 * rows;
      for (std::size_t iy = 0; iy < 5; ++iy)
        for (std::size_t iz = 0; iz < 5; ++iz)
          ASSERT_EQ(s.grid[k][(i * 5 + iy) * 5 + iz], plane[iy * rows + iz + 3]) << k << " " << i;
      for (std::size_t j = 0; j < 4; ++j)
        ASSERT_EQ(s.tower[k][i * 4 + j], plane[2 * rows + 3 - j]) << k << " " << i;
    }
  }
  const nlohmann::ordered_json j = kaimal_json(s);
  EXPECT_EQ(j["name"], "kaimal");
  EXPECT_EQ(j["vw_coherence"], "iec");
  EXPECT_EQ(j["embedding"]["minimal"], nlohmann::json::array({8, 16}));
  EXPECT_GT(j["embedding"]["cut_off_frequencies"].get<int>(), 0);
  EXPECT_LE(j["embedding"]["largest_dropped_eigenvalue"].get<double>(), 1e-8);
}

}  // namespace
}  // namespace sarvelo::loadcase
