// The IEC route made in one call: the box and parameters of the route taken
// step by step, whatever the threads, the maths and the seed; a box whose
// derived parameters do not fit the normals drawn for it.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "generator/iec.hpp"
#include "generator/simulation.hpp"

namespace sarvelo {
namespace {

bool same_floats(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

SimulationParameters route_box(bool alias, std::int32_t seed) {
  // Not a cube internally, so cell averages near the origin take part.
  return {600.0f, 60.0f, 40.0f, 32, 4, 4, alias, 0.0f, 0.0f, 0.0f, seed};
}

TEST(IecRoute, OneCallGivesTheParametersAndTheBoxOfTheStepsInTurn) {
  const double sigma1 = 1.7;
  for (const bool alias : {false, true})
    for (const Maths maths : {Maths::system, Maths::portable})
      for (const int threads : {1, 3})
        for (const std::int32_t seed : {4, -9}) {
          SCOPED_TRACE(testing::Message() << "alias " << alias << ", maths "
                                          << static_cast<int>(maths) << ", threads " << threads
                                          << ", seed " << seed);
          const SimulationParameters box = route_box(alias, seed);
          const iec::IecParameters steps = iec::iec_parameters(sigma1, 90.0, box, threads);
          std::vector<float> expected(field_size(box)), made(field_size(box),
                                                             std::numeric_limits<float>::quiet_NaN());
          simulate(iec::with_parameters(box, steps), expected, {{}, threads, maths});
          const iec::IecParameters route =
              iec::simulate_iec(sigma1, 90.0, box, made, {{}, threads, maths});
          EXPECT_EQ(route.alpha_eps, steps.alpha_eps);
          EXPECT_EQ(route.unit_variance, steps.unit_variance);
          EXPECT_EQ(route.alpha_eps_annex_c, steps.alpha_eps_annex_c);
          EXPECT_TRUE(same_floats(made, expected));
        }
}

// The normals are drawn for the start's points and seed: derived parameters
// with another seed or other points are made with their own normals.
TEST(IecRoute, DerivedParametersThatLeaveTheStartAreMadeWithTheirOwnNormals) {
  const SimulationParameters start{600.0f, 60.0f, 40.0f, 32, 4, 4, true, 1.0f, 30.0f, 3.9f, 4};
  SimulationParameters other_seed = start, other_points = start;
  other_seed.seed = 5;
  other_points.points_x = 16;
  other_points.points_z = 8;  // the same number of normals, rows of other sizes
  for (const SimulationParameters& derived : {start, other_seed, other_points}) {
    std::vector<float> expected(field_size(derived)), made(field_size(start));
    simulate(derived, expected, {{}, 3});
    simulate_derived(start, made, {{}, 3}, [&](int) { return CheckedParameters(derived); });
    EXPECT_TRUE(same_floats(made, expected)) << "seed " << derived.seed << ", points "
                                             << derived.points_x << " x " << derived.points_z;
  }
}

TEST(IecRoute, FailuresOfTheDerivationAreThrownAndNothingStaysBehind) {
  const SimulationParameters box = route_box(false, 1);
  std::vector<float> field(field_size(box));
  for (const int threads : {1, 3}) {
    EXPECT_THROW(iec::simulate_iec(0.0, 90.0, box, field, {{}, threads}), InvalidArgument);
    EXPECT_THROW(iec::simulate_iec(1.0, -5.0, box, field, {{}, threads}), InvalidArgument);
    std::vector<float> short_field(field.size() - 1);
    EXPECT_THROW(iec::simulate_iec(1.0, 90.0, box, short_field, {{}, threads}), InvalidArgument);
    SimulationParameters start = box;
    start.alpha_eps = 1.0f;
    start.length_scale = 30.0f;
    EXPECT_THROW(simulate_derived(start, field, {{}, threads},
                                  [](int) -> CheckedParameters { throw std::runtime_error("no"); }),
                 std::runtime_error);
  }
}

// A sigma1 whose alpha_eps would leave the model is refused naming sigma1 and
// its own limit, at either spectral level; just inside, the box is made.
TEST(IecRoute, Sigma1BeyondTheModelIsRefusedWithItsLimit) {
  const SimulationParameters box = route_box(true, 1);
  std::vector<float> field(field_size(box));
  for (const iec::SpectralLevel level : {iec::SpectralLevel::box, iec::SpectralLevel::annex_c}) {
    double limit = 0.0;
    try {
      iec::iec_parameters(1e19, 90.0, box, 1, level);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& error) {
      EXPECT_EQ(error.argument(), "sigma1");
      const std::string text = error.what();
      ASSERT_EQ(text.rfind("sigma1 must stay below ", 0), 0u) << text;
      limit = std::stod(text.substr(23));
    }
    EXPECT_THROW(iec::iec_parameters(limit * 1.001, 90.0, box, 1, level), InvalidArgument);
    EXPECT_NO_THROW(iec::simulate_iec(limit * 0.999, 90.0, box, field, {}, level));
  }
}

}  // namespace
}  // namespace sarvelo
