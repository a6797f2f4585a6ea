// Load-case rules: duration and time step as points and lengths, the host grid
// and its tower line in the internal box, the IEC turbulence models and the
// two spectral levels.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "generator/box_variance.hpp"
#include "generator/iec.hpp"
#include "pipeline/load_case.hpp"

namespace sarvelo::loadcase {
namespace {

TEST(TimeAxis, SmallestPowerOfTwoCoveringTheDuration) {
  struct Case {
    double duration, time_step, wind_speed;
    std::int32_t points_x;
  };
  // Several wind speeds with one duration and time step, as a batch sweeps
  // them: each its own length, the same points.
  const Case cases[] = {{600.0, 0.05, 11.4, 16384}, {600.0, 0.05, 4.0, 16384},
                        {600.0, 0.05, 25.0, 16384}, {600.0, 0.1, 8.0, 8192},
                        {51.2, 0.05, 10.0, 1024},   {51.21, 0.05, 10.0, 2048},
                        {3600.0, 0.05, 18.0, 131072}, {0.01, 0.05, 10.0, 1}};
  for (const Case& c : cases) {
    const TimeAxis axis = time_axis(c.duration, c.time_step, c.wind_speed);
    EXPECT_EQ(axis.points_x, c.points_x) << c.duration << " s at " << c.time_step;
    EXPECT_EQ(axis.length_x, static_cast<float>(c.points_x * c.wind_speed * c.time_step));
    EXPECT_GE(axis.period, c.duration);
    EXPECT_LT(axis.points_x / 2 * c.time_step, c.duration);
    // The box's own time step dx / U is the one asked for.
    EXPECT_NEAR(axis.length_x / axis.points_x / c.wind_speed, c.time_step, 1e-6 * c.time_step);
  }
  const std::pair<TimeAxis (*)(), const char*> refused[] = {
      {[] { return time_axis(0.0, 0.05, 10.0); }, "duration"},
      {[] { return time_axis(600.0, std::nan(""), 10.0); }, "time_step"},
      {[] { return time_axis(600.0, 0.05, -1.0); }, "wind_speed"},
      {[] { return time_axis(1e12, 1e-3, 10.0); }, "duration"}};
  for (const auto& [call, argument] : refused) {
    try {
      call();
      ADD_FAILURE() << argument << " accepted";
    } catch (const InvalidArgument& e) {
      EXPECT_EQ(e.argument(), argument) << e.what();
    }
  }
}

TEST(HostGrid, HalfPeriodRuleForTheGridAndTheTower) {
  struct Case {
    std::int32_t ny, nz;
    double width, height, hub;
    bool tower;
    std::int32_t points_y, points_z, tower_points;
  };
  const Case cases[] = {
      // 31 x 31 points over 145 m at 90 m: bottom 17.5 m, 4 tower points.
      {31, 31, 145.0, 145.0, 90.0, true, 32, 64, 4},
      {31, 31, 145.0, 145.0, 90.0, false, 32, 32, 0},
      {33, 17, 160.0, 160.0, 150.0, true, 32, 32, 8},  // 32 steps: exactly half the period
      {2, 2, 10.0, 10.0, 90.0, false, 1, 1, 0},
      {32, 32, 124.0, 124.0, 90.0, true, 32, 64, 8},  // an even grid has no hub node
  };
  for (const Case& c : cases) {
    const HostGrid g = host_grid({c.ny, c.nz, c.width, c.height, c.hub, std::nullopt, c.tower});
    SCOPED_TRACE(testing::Message() << c.ny << " x " << c.nz);
    EXPECT_EQ(g.points_y, c.points_y);
    EXPECT_EQ(g.points_z, c.points_z);
    EXPECT_EQ(g.tower_points, c.tower_points);
    EXPECT_EQ(g.hub_node, c.ny % 2 == 1 && c.nz % 2 == 1);
    EXPECT_EQ(g.z_grown_for_tower, c.points_z > half_period_points(c.nz - 1));
    // The written extents (steps) within half of the internal period, and the
    // sizes the smallest that keep them so.
    const std::int64_t span_y = c.ny - 1, span_z = c.nz - 1 + std::max(g.tower_points - 1, 0);
    EXPECT_LE(2 * span_y, 2 * g.points_y);
    EXPECT_LE(2 * span_z, 2 * g.points_z);
    EXPECT_LT(g.points_y / 2, span_y);
    EXPECT_LT(g.points_z / 2, span_z);
    // The spacing survives the generator's length / points, the tower reaches
    // down to the ground but not below it.
    EXPECT_EQ(g.length_y / static_cast<float>(g.points_y), g.dy);
    EXPECT_EQ(g.length_z / static_cast<float>(g.points_z), g.dz);
    EXPECT_DOUBLE_EQ(g.bottom, c.hub - (c.nz - 1) * static_cast<double>(g.dz) / 2.0);
    if (g.tower_points) {
      EXPECT_GE(g.bottom - (g.tower_points - 1) * static_cast<double>(g.dz), 0.0);
      EXPECT_LT(g.bottom - g.tower_points * static_cast<double>(g.dz), 0.0);
    }
  }
}

TEST(HostGrid, RefusesARotorWithoutAStepToSpareAndTheGround) {
  // 63 m either side covers a 126 m rotor but leaves no step to spare.
  const auto grid = [](double width, double diameter) {
    return host_grid({32, 32, width, width, 90.0, diameter, true});
  };
  try {
    grid(124.0, 126.0);
    ADD_FAILURE() << "a grid narrower than the rotor was accepted";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(e.argument(), "rotor_diameter");
    const std::string message = e.what();
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_NE(message.find("126 m rotor"), std::string::npos) << message;
    EXPECT_NE(message.find("124 m x 124 m"), std::string::npos) << message;
  }
  EXPECT_THROW(grid(130.0, 126.0), InvalidArgument);  // 4.19 m steps: 134.4 m needed
  EXPECT_NO_THROW(grid(135.0, 126.0));
  try {
    host_grid({31, 31, 200.0, 200.0, 90.0, std::nullopt, true});
    ADD_FAILURE() << "a grid below the ground was accepted";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(e.argument(), "hub_height");
  }
  EXPECT_THROW(host_grid({1, 31, 200.0, 20.0, 90.0, std::nullopt, true}), InvalidArgument);
}

TEST(HostGrid, GridAndTowerAreTheInternalBoxsSamples) {
  const HostGrid g = host_grid({5, 3, 8.0, 4.0, 6.0, std::nullopt, true});
  ASSERT_EQ(g.tower_points, 3);  // bottom 4 m, dz 2 m: 4, 2 and 0 m
  SimulationParameters p;
  p.points_x = 2;
  apply_grid(g, p);
  const std::size_t n2 = 2 * p.points_y, n3 = 2 * p.points_z;
  std::vector<float> internal(p.points_x * n2 * n3);
  std::iota(internal.begin(), internal.end(), 0.0f);
  const auto at = [&](std::size_t i, std::size_t j, std::size_t k) {
    return internal[(i * n2 + j) * n3 + k];
  };
  std::vector<float> grid(p.points_x * g.ny * g.nz), tower(p.points_x * g.tower_points);
  copy_grid_component(p, g, internal, grid);
  copy_tower_component(p, g, internal, tower);
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t j = 0; j < 5; ++j)
      for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(grid[(i * 5 + j) * 3 + k], at(i, j, k));
    EXPECT_EQ(tower[i * 3 + 0], at(i, 2, 0));  // the grid's bottom node below the hub
    EXPECT_EQ(tower[i * 3 + 1], at(i, 2, n3 - 1));
    EXPECT_EQ(tower[i * 3 + 2], at(i, 2, n3 - 2));
  }
}

}  // namespace
}  // namespace sarvelo::loadcase

namespace sarvelo::iec {
namespace {

TEST(IecModels, ExtremeAndExtremeWindSigma1AgainstHandValues) {
  struct Case {
    TurbulenceModel model;
    TurbulenceClass turbulence;
    std::optional<TurbineClass> turbine;
    double wind_speed, sigma1;
  };
  // ETM: 2 I_ref (0.072 (V_ave / 2 + 3)(V / 2 - 4) + 10), V_ave 10, 8.5, 7.5 m/s.
  const Case cases[] = {
      {TurbulenceModel::etm, TurbulenceClass::b, TurbineClass::i, 11.4, 3.074176},
      {TurbulenceModel::etm, TurbulenceClass::a, TurbineClass::ii, 15.0, 3.78464},
      {TurbulenceModel::etm, TurbulenceClass::c, TurbineClass::iii, 8.0, 2.4},
      {TurbulenceModel::etm, TurbulenceClass::a_plus, TurbineClass::i, 25.0, 5.36256},
      {TurbulenceModel::ewm, TurbulenceClass::c, std::nullopt, 50.0, 5.5},
      {TurbulenceModel::ewm, TurbulenceClass::a, TurbineClass::iii, 30.0, 3.3},
      {TurbulenceModel::ntm, TurbulenceClass::b, std::nullopt, 11.4, 0.14 * (0.75 * 11.4 + 5.6)},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(model_sigma1(c.model, c.turbulence, c.turbine, c.wind_speed), c.sigma1, 1e-12)
        << model_name(c.model) << " " << class_name(c.turbulence) << " " << c.wind_speed;
  try {
    model_sigma1(TurbulenceModel::etm, TurbulenceClass::a, std::nullopt, 10.0);
    ADD_FAILURE() << "ETM without a turbine class";
  } catch (const InvalidArgument& e) {
    EXPECT_EQ(e.argument(), "turbine_class");
  }
  EXPECT_EQ(edition_name(TurbulenceClass::a_plus), "IEC 61400-1 ed. 4");
  EXPECT_EQ(edition_name(TurbulenceClass::b), "IEC 61400-1 ed. 3 and 4");
  for (const char* name : {"NTM", "ETM", "EWM"})
    EXPECT_EQ(model_name(*parse_turbulence_model(name)), name);
  for (const char* name : {"I", "II", "III"})
    EXPECT_EQ(turbine_class_name(*parse_turbine_class(name)), name);
  EXPECT_FALSE(parse_turbulence_model("etm"));
  EXPECT_FALSE(parse_turbine_class("IV"));
}

TEST(IecModels, BothSpectralLevelsAgainstTheExpectationAndTheContinuousModel) {
  SimulationParameters box;
  box.points_x = 64;
  box.points_y = 8;
  box.points_z = 8;
  box.length_x = 640.0f;
  box.length_y = 80.0f;
  box.length_z = 80.0f;
  box.alias_correction = false;
  const double sigma1 = 1.925;
  const IecParameters box_level = iec_parameters(sigma1, 90.0, box, 1, SpectralLevel::box);
  const IecParameters annex = iec_parameters(sigma1, 90.0, box, 1, SpectralLevel::annex_c);
  EXPECT_EQ(box_level.alpha_eps, box_level.alpha_eps_box);
  EXPECT_EQ(annex.alpha_eps, annex.alpha_eps_annex_c);
  EXPECT_EQ(annex.alpha_eps_box, box_level.alpha_eps_box);
  // box: the expectation over this internal box at that level is sigma1^2.
  SimulationParameters at_level = box;
  at_level.alpha_eps = 1.0f;
  at_level.length_scale = static_cast<float>(box_level.length_scale);
  at_level.shear_gamma = static_cast<float>(kGamma);
  const double unit = expected_variances(at_level, 1)[0];
  EXPECT_DOUBLE_EQ(unit, box_level.unit_variance);
  EXPECT_NEAR(box_level.alpha_eps_box * unit, sigma1 * sigma1, 1e-12);
  // annex-c: (2/3) of the von Karman spectrum's integral is (0.55 sigma1)^2,
  // by the midpoint rule in x = k L (the tail beyond 1e4 adds 3 x^(-2/3) / 2).
  const double length = annex.length_scale;
  double integral = 0.0;
  const double step = 1e-3;
  for (double x = step / 2; x < 1e4; x += step)
    integral += step * std::pow(x, 4.0) / std::pow(1.0 + x * x, 17.0 / 6.0);
  integral += 1.5 * std::pow(1e4, -2.0 / 3.0);
  const double variance = 2.0 / 3.0 * annex.alpha_eps_annex_c * std::pow(length, 2.0 / 3.0) * integral;
  EXPECT_NEAR(variance, 0.55 * sigma1 * 0.55 * sigma1, 1e-5);
  // Independent of the box; the finite box holds less, so its own level is higher.
  box.points_x = 128;
  box.length_x = 1280.0f;
  EXPECT_EQ(iec_parameters(sigma1, 90.0, box, 1, SpectralLevel::annex_c).alpha_eps_annex_c,
            annex.alpha_eps_annex_c);
  EXPECT_GT(box_level.alpha_eps_box, annex.alpha_eps_annex_c);
}

}  // namespace
}  // namespace sarvelo::iec
