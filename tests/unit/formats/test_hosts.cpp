// Host formats: the .bts writer and reader against each other, the reader's
// refusals, the plane order, and the host grid's summary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "formats/bts.hpp"
#include "formats/grid_summary.hpp"
#include "formats/host_box.hpp"

namespace sarvelo::hosts {
namespace {

// A box with known values. They are laid out with x slowest and z fastest, at (i ny + j) nz + k,
// and the data member stays at hand for comparison with what a reader returns.
struct SmallBox {
  std::array<std::vector<float>, 3> data;
  HostBox box;
  SmallBox(std::size_t nx, std::size_t ny, std::size_t nz) {
    for (int c = 0; c < 3; ++c) {
      data[c].resize(nx * ny * nz);
      // The amplitude grows with the component, up to 1, 2 and 3, so a scale applied to the wrong
      // component would show.
      for (std::size_t i = 0; i < data[c].size(); ++i)
        data[c][i] = static_cast<float>(std::sin(0.37 * i + c) * (c + 1));
      box.components[c] = data[c];
    }
    box.points = {nx, ny, nz};
    box.spacing = {2.0f, 3.0f, 4.0f};
  }
};

TEST(HostBox, DecreasingOrderIsTheOrderARotorMeetsThePlanes) {
  // Plane 0 stays first and the rest follow from the far end: 0, 7, 6, down to 1. A box of one
  // plane has to stay on plane 0.
  EXPECT_EQ(source_plane(0, 8, XOrder::decreasing), 0u);
  EXPECT_EQ(source_plane(1, 8, XOrder::decreasing), 7u);
  EXPECT_EQ(source_plane(7, 8, XOrder::decreasing), 1u);
  EXPECT_EQ(source_plane(5, 8, XOrder::increasing), 5u);
  EXPECT_EQ(source_plane(0, 1, XOrder::decreasing), 0u);
}

TEST(Bts, RoundTripWithinHalfAQuantisationStep) {
  const SmallBox small(8, 4, 6);
  const Site site{10.0, 90.0, 0.2};
  for (XOrder order : {XOrder::increasing, XOrder::decreasing}) {
    const auto bytes = bts_bytes(small.box, site, order, "a box");
    const BtsFile f = read_bts(bytes);
    EXPECT_EQ(f.id, kBtsPeriodic);
    EXPECT_EQ(f.nz, 6);
    EXPECT_EQ(f.ny, 4);
    EXPECT_EQ(f.steps, 8);
    EXPECT_EQ(f.tower_points, 0);
    // The spacing of 2 m along x over the 10 m/s of the site.
    EXPECT_EQ(f.dt, 0.2f);
    EXPECT_EQ(f.grid_bottom, 80.0f);  // 90 - (6 - 1) 4 / 2
    EXPECT_EQ(f.description, "a box");
    for (int c = 0; c < 3; ++c)
      for (std::size_t p = 0; p < 8; ++p)
        for (std::size_t j = 0; j < 4; ++j)
          for (std::size_t k = 0; k < 6; ++k) {
            // The file is indexed by time step p and the box by plane i. In decreasing order step
            // 1 must hold plane 7.
            const std::size_t i = source_plane(p, 8, order);
            double expected = small.data[c][(i * 4 + j) * 6 + k];
            // The box holds u without the mean wind and the reader returns the sum. Heights start
            // at the grid bottom of 80 m.
            if (c == 0) expected += mean_wind(site, 80.0 + 4.0 * k);
            // Half a quantisation step, and the reader's float result.
            const double bound = 0.5 / f.slope[c] + std::fabs(expected) * 0x1p-23;
            EXPECT_NEAR(f.velocity[c][(p * 4 + j) * 6 + k], expected, bound)
                << c << " " << p << " " << j << " " << k;
          }
  }
}

TEST(Bts, ReaderRefusesMalformedFiles) {
  const SmallBox small(4, 2, 2);
  const std::vector<std::byte> good = bts_bytes(small.box, {8.0, 50.0, 0.2}, XOrder::increasing, "x");
  // The unchanged file must be accepted first, so that each refusal below is down to its one
  // change.
  ASSERT_NO_THROW(read_bts(good));
  // Returns a copy of the good file with the bytes at the offset replaced. The value's type sets
  // how many bytes change, so it must have the width of the field, hence the explicit integer
  // types.
  const auto with = [&](std::size_t offset, auto value) {
    std::vector<std::byte> bytes = good;
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
  };
  std::vector<Case> cases = {
      {"header cut short", {good.begin(), good.begin() + 40}},
      {"a sample missing", {good.begin(), good.end() - 2}},
      {"a byte too many", good},
      {"identifier 9", with(0, std::int16_t{9})},
      {"negative NZ", with(2, std::int32_t{-2})},
      {"no steps", with(14, std::int32_t{0})},
      {"huge grid", with(2, std::int32_t{0x7fffffff})},
      {"zero slope", with(42, 0.0f)},
      {"description past the end", with(66, std::int32_t{1 << 30})},
      {"time step NaN", with(26, std::numeric_limits<float>::quiet_NaN())},
      {"no time step", with(26, 0.0f)},
      {"negative dz", with(18, -1.0f)},
      {"infinite hub speed", with(30, std::numeric_limits<float>::infinity())},
  };
  // This entry still equals the good file and gets its extra byte here. The index follows the
  // order of the list above.
  cases[2].bytes.push_back(std::byte{0});
  for (const Case& c : cases) EXPECT_THROW(read_bts(c.bytes), BtsError) << c.what;
}

// Node (j, k) alternates +-a over x, so its sigma is a exactly and its mean
// zero; w follows u at the hub, so their covariance there is a^2.
TEST(GridSummary, HubNodeSpreadAndRotorDisc) {
  const std::size_t nx = 4, ny = 5, nz = 3;
  // Differs at each node, so a mixed-up index shows: 0.5 at (0, 0), 12.5 at the hub (2, 1) and
  // 24.5 at (4, 2).
  const auto a = [](std::size_t j, std::size_t k) { return 0.5 + static_cast<double>(j) + 10.0 * k; };
  std::array<std::vector<float>, 3> data;
  HostBox box;
  for (std::size_t c = 0; c < 3; ++c) {
    data[c].resize(nx * ny * nz);
    for (std::size_t i = 0; i < nx; ++i)
      for (std::size_t j = 0; j < ny; ++j)
        for (std::size_t k = 0; k < nz; ++k)
          data[c][(i * ny + j) * nz + k] =
              static_cast<float>((i % 2 ? -1.0 : 1.0) * a(j, k) * (c == 1 ? 2.0 : 1.0));
    box.components[c] = data[c];
  }
  box.points = {nx, ny, nz};
  box.spacing = {1.0f, 2.0f, 2.0f};  // nodes at Y -4 .. 4, Z -2 .. 2 from the hub
  const GridSummary s = grid_summary(box, 4.0);  // radius 2: the hub and its four neighbours
  // Odd counts, 5 and 3, put the middle on node (2, 1).
  EXPECT_TRUE(s.hub_node);
  EXPECT_EQ(s.hub_mean, (std::array<double, 3>{0.0, 0.0, 0.0}));
  EXPECT_DOUBLE_EQ(s.hub_sigma[0], a(2, 1));
  EXPECT_DOUBLE_EQ(s.hub_sigma[1], 2.0 * a(2, 1));
  EXPECT_DOUBLE_EQ(s.hub_uw, a(2, 1) * a(2, 1));
  EXPECT_DOUBLE_EQ(s.sigma_min[0], a(0, 0));
  EXPECT_DOUBLE_EQ(s.sigma_max[1], 2.0 * a(4, 2));
  // The four neighbours lie exactly 2 m away, so a node on the rim counts as inside.
  EXPECT_EQ(s.rotor_nodes, 5u);
  EXPECT_DOUBLE_EQ(s.rotor_sigma[2], (a(2, 1) + a(1, 1) + a(3, 1) + a(2, 0) + a(2, 2)) / 5.0);
  // Without the diameter, no disc; with even counts, the hub between nodes.
  EXPECT_EQ(grid_summary(box, std::nullopt).rotor_nodes, 0u);
  // Fifteen planes of 4 x 1 nodes keep the 60 values of the data.
  box.points = {nx * ny * nz / 4, 4, 1};
  EXPECT_FALSE(grid_summary(box, std::nullopt).hub_node);
}

}  // namespace
}  // namespace sarvelo::hosts
