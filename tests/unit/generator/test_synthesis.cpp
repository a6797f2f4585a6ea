// Field synthesis: wavenumbers, limits, the placement of the drawn
// coefficients, and the statistics of finished boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "generator/simulation.hpp"
#include "numerics/deviates.hpp"
#include "numerics/fft.hpp"
#include "spectral/point_amplitude.hpp"
#include "support/reference_data.hpp"

namespace sarvelo {
namespace {

TEST(Synthesis, WavenumbersFollowTheSignedIndexGrid) {
  struct Case { std::int32_t i, n; double m; };
  const Case cases[] = {{1, 8, 0}, {2, 8, 1}, {4, 8, 3}, {5, 8, -4}, {6, 8, -3}, {8, 8, -1},
                        {1, 1, 0}, {2, 2, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "i=" << c.i << " n=" << c.n);
    const float k = lateral_wavenumber(c.i, c.n, 100.0f);
    EXPECT_EQ(k, static_cast<float>((c.m * 6.2831854820251465) / 100.0));
  }
  EXPECT_EQ(vertical_wavenumber(3, 100.0f), (2.0f * 6.2831855f) / 100.0f);
  EXPECT_EQ(vertical_wavenumber(1, 100.0f), 0.0f);
}

TEST(Synthesis, AmplitudeScaleOfTheUnitCubeIsRootTwo) {
  const float L = 6.2831855f;
  EXPECT_EQ(amplitude_scale({L, L, L}), static_cast<float>(std::sqrt(2.0)));
}

TEST(Synthesis, NearOriginLimits) {
  std::array<float, 3> limits = near_origin_limits({64.0f, 64.0f, 64.0f}, 29.4f);
  EXPECT_EQ(limits[0], 0.0f);
  EXPECT_EQ(limits[1], 0.0f);
  EXPECT_EQ(limits[2], 0.0f);
  limits = near_origin_limits({4096.0f, 256.0f, 128.0f}, 29.4f);
  EXPECT_EQ(limits[0], 3.0f);
  EXPECT_EQ(limits[1], (29.4f * 12.566371f) / 256.0f);
  EXPECT_EQ(limits[2], (29.4f * 12.566371f) / 128.0f);

  // Two wavenumber steps from 0 lie exactly on the limit in exact arithmetic;
  // the float evaluation decides, differently for these two widths.
  for (auto [length_y, passes] : {std::pair{150.0f, true}, std::pair{200.0f, false}}) {
    limits = near_origin_limits({1000.0f, 2 * length_y, 2 * length_y}, 42.0f);
    const float k2 = lateral_wavenumber(3, 64, 2 * length_y);  // m2 = 2
    const float k3 = vertical_wavenumber(3, 2 * length_y);     // m3 = 2
    EXPECT_EQ(limits[1] > std::fabs(k2 * 42.0f), passes) << length_y;
    EXPECT_EQ(limits[2] > std::fabs(k3 * 42.0f), passes) << length_y;
  }
}

// The coefficients of a finished box, recovered by the forward transform:
// forward(inverse(C)) = (n1 n2 n3 / 2) C.
struct Spectrum {
  std::vector<float> data;
  FloatMatrix nyquist;
  Tensor3View view;
};

Spectrum coefficients_of(const std::vector<float>& field, int component, std::int32_t n1,
                         std::int32_t n2, std::int32_t n3) {
  const std::size_t size = static_cast<std::size_t>(n1) * n2 * n3;
  std::vector<float> data(field.begin() + component * size, field.begin() + (component + 1) * size);
  Spectrum s{std::move(data), float_matrix(1, n1, 1, 2 * n2), Tensor3View(1, 1, 1, 1, 1, 1, nullptr)};
  s.view = tensor3_view(1, n1, 1, n2, 1, n3, s.data.data());
  rlft3(s.view, s.nyquist, n1, n2, n3, +1, Maths::system);
  const float norm = static_cast<float>(size) / 2.0f;
  for (float& x : s.data) x /= norm;
  for (std::int32_t i = 1; i <= n1; ++i)
    for (std::int32_t j = 1; j <= 2 * n2; ++j) s.nyquist(i, j) /= norm;
  return s;
}

TEST(Synthesis, DrawsAreSpentInStorageOrderSixPerVisitedWavenumber) {
  // A cubic internal box (4 x 4 x 4 points, 40 m on every side) has no cell
  // averages, so every amplitude is the point amplitude.
  const SimulationParameters p{40.0f, 20.0f, 20.0f, 4, 2, 2, false, 1.0f, 10.0f, 3.9f, 5};
  std::vector<float> field(field_size(p));
  simulate(p, field);
  const BoxLengths lengths{40.0f, 40.0f, 40.0f};
  const float t = amplitude_scale(lengths);

  DeviateState state;
  std::int32_t seed = -5;
  std::vector<float> draws(210 + 6);
  for (float& d : draws) d = gaussian_deviate<SystemMaths>(seed, state);

  // (i1, i2, i3) and the index of its first draw: the first visited point,
  // and the last one, which takes draws 204..209 of 35 x 6 = 210.
  struct Visit { std::int32_t i1, i2, i3, first_draw; };
  for (const Visit v : {Visit{1, 1, 2, 0}, Visit{4, 4, 2, 204}}) {
    SCOPED_TRACE(::testing::Message() << v.i1 << "," << v.i2 << "," << v.i3);
    const Wavenumber k{lateral_wavenumber(v.i1, 4, 40.0f), lateral_wavenumber(v.i2, 4, 40.0f),
                       vertical_wavenumber(v.i3, 40.0f)};
    const Mat3 m = point_amplitude<SystemMaths>(1.0f, 10.0f, 3.9f, k, false);
    const float* g = &draws[v.first_draw];
    // Transform rounding is relative to the largest coefficient of the point.
    double largest = 0.0;
    for (int i = 0; i < 9; ++i)
      for (int d = 0; d < 6; ++d) largest = std::max(largest, std::fabs(double{t} * m.m[i] * g[d]));
    for (int c = 0; c < 3; ++c) {
      const Spectrum s = coefficients_of(field, c, 4, 4, 4);
      const double re = t * (m(c, 0) * g[0] + m(c, 1) * g[2] + m(c, 2) * g[4]);
      const double im = t * (m(c, 0) * g[1] + m(c, 1) * g[3] + m(c, 2) * g[5]);
      const double tolerance = 3e-5 * largest;
      EXPECT_NEAR(s.view(v.i1, v.i2, 2 * v.i3 - 1), re, tolerance) << "component " << c;
      EXPECT_NEAR(s.view(v.i1, v.i2, 2 * v.i3), im, tolerance) << "component " << c;
      // The zero wavenumber is cleared, self-conjugate points are real.
      EXPECT_NEAR(s.view(1, 1, 1), 0.0, 1e-6);
      EXPECT_NEAR(s.view(3, 1, 2), 0.0, 1e-6);
      EXPECT_NEAR(s.nyquist(3, 6), 0.0, 1e-6);
    }
  }
}

TEST(Synthesis, BoxVariancesMatchTheSpectralTensorSummedOverTheGrid) {
  // Cubic internal box, 256 m on each side with 128 x 64 x 64 points: the
  // expected covariance of components i, j is the grid sum of the tensor
  // times the cell volume (2 pi / 256 m)^3.
  const float alpha_eps = 1.0f, L = 8.0f, gamma = 3.9f;
  const std::int32_t n1 = 128, n2 = 64, n3 = 64;
  const float side = 256.0f;
  double expected[3][3] = {};
  for (std::int32_t m1 = -n1 / 2; m1 < n1 / 2; ++m1)
    for (std::int32_t m2 = -n2 / 2; m2 < n2 / 2; ++m2)
      for (std::int32_t m3 = -n3 / 2; m3 < n3 / 2; ++m3) {
        if (m1 == 0 && m2 == 0 && m3 == 0) continue;
        const float step = 6.2831855f / side;
        const Mat3 t = sheared_tensor<SystemMaths>(alpha_eps, L, gamma,
                                                   {m1 * step, m2 * step, m3 * step}, false);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) expected[i][j] += t(i, j);
      }
  const double cell = std::pow(2.0 * M_PI / side, 3);
  for (auto& row : expected)
    for (double& e : row) e *= cell;

  double measured[3][3] = {};
  const int seeds = 4;
  const std::size_t count = static_cast<std::size_t>(n1) * n2 * n3;
  for (int seed = 1; seed <= seeds; ++seed) {
    const SimulationParameters p{side, side / 2, side / 2, n1, n2 / 2, n3 / 2, false,
                                 alpha_eps, L, gamma, seed};
    std::vector<float> field(field_size(p));
    simulate(p, field);
    for (int i = 0; i < 3; ++i)
      for (int j = i; j < 3; ++j) {
        double sum = 0.0;
        for (std::size_t x = 0; x < count; ++x) sum += double{field[i * count + x]} * field[j * count + x];
        measured[i][j] += sum / count / seeds;
      }
  }
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(measured[c][c] / expected[c][c], 1.0, 0.05) << "component " << c;
  EXPECT_LT(expected[0][2], 0.0);
  EXPECT_LT(measured[0][2], 0.0);
  EXPECT_NEAR(measured[0][2] / expected[0][2], 1.0, 0.15);
}

}  // namespace
}  // namespace sarvelo
