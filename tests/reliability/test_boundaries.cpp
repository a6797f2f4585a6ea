// The edges of the argument contract: the largest box offsets allow and the
// first one beyond, sizes of one, and lengths and length scales at the ends
// of the float range. Each call gives a finite box or one of our errors, and
// a rejected argument is named.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "generator/simulation.hpp"

namespace sarvelo {
namespace {

using Limits = std::numeric_limits<float>;

SimulationParameters small_box() { return {300.0f, 40.0f, 30.0f, 8, 4, 4, false, 0.8f, 12.0f, 3.9f, 7}; }

SimulationParameters with_points(std::int32_t x, std::int32_t y, std::int32_t z) {
  SimulationParameters p = small_box();
  p.points_x = x;
  p.points_y = y;
  p.points_z = z;
  return p;
}

std::string points_text(const SimulationParameters& p) {
  return std::to_string(p.points_x) + " x " + std::to_string(p.points_y) + " x " +
         std::to_string(p.points_z);
}

TEST(Boundaries, LargestBoxBelowTwoToThe31FloatsIsAccepted) {
  // 3 x n1 x 2 n2 x 2 n3 = 3 x 2^29 floats, the most a power-of-two box can hold.
  for (const SimulationParameters& p :
       {with_points(1 << 27, 1, 1), with_points(1, 1 << 27, 1), with_points(1, 1, 1 << 27),
        with_points(512, 512, 512)}) {
    SCOPED_TRACE(points_text(p));
    EXPECT_NO_THROW(validate(p));
    EXPECT_EQ(field_size(p), std::size_t{1610612736});
    // Refused for its buffer, before anything is allocated.
    try {
      simulate(p, {});
      ADD_FAILURE() << "an empty buffer was accepted";
    } catch (const InvalidArgument& error) {
      EXPECT_EQ(error.argument(), "field");
    }
  }
}

// The export's rule; the C++ interface takes these boxes (below 2^60 floats).
TEST(Boundaries, BoxesFromTwoToThe31FloatsAreRejectedForTheExport) {
  for (const SimulationParameters& p :
       {with_points(1 << 28, 1, 1), with_points(1, 1 << 28, 1), with_points(1, 1, 1 << 28),
        with_points(1024, 512, 512), with_points(1 << 30, 1, 1),
        with_points(1 << 30, 1 << 30, 1 << 30)}) {
    SCOPED_TRACE(points_text(p));
    if (p.points_y < (1 << 30)) {
      EXPECT_NO_THROW(validate(p));
      EXPECT_THROW(simulate_reference(p, {}), InvalidArgument);  // 32-bit, like the export
    }
    try {
      validate_for_export(p);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& error) {
      EXPECT_EQ(error.argument(), "points_x");
      EXPECT_NE(std::string(error.what()).find("below 2^31 floats"), std::string::npos)
          << error.what();
    }
  }
}

TEST(Boundaries, SizesAtTheEndsOfTheIntegerRangeAreRejectedByName) {
  constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
  const struct {
    SimulationParameters parameters;
    const char* argument;
  } cases[] = {
      {with_points(int_min, 4, 4), "points_x"},     {with_points(8, int_max, 4), "points_y"},
      {with_points(8, 4, -(1 << 30)), "points_z"},  {with_points(8, 1 << 30, 4), "points_x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(points_text(c.parameters));
    try {
      validate_for_export(c.parameters);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& error) {
      EXPECT_EQ(error.argument(), c.argument) << error.what();
    }
  }
}

TEST(Boundaries, TheInterfaceTakesBoxesUpToTwoToThe60Floats) {
  // 3 x 2^58 floats: the largest a power-of-two box can be below 2^60.
  const SimulationParameters largest = with_points(1 << 30, 1 << 13, 1 << 13);
  EXPECT_NO_THROW(validate(largest));
  EXPECT_EQ(field_size(largest), std::size_t{3} << 58);
  for (const SimulationParameters& p :
       {with_points(1 << 30, 1 << 14, 1 << 13), with_points(1 << 30, 1 << 30, 1 << 30)}) {
    SCOPED_TRACE(points_text(p));
    try {
      validate(p);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& error) {
      EXPECT_EQ(error.argument(), "points_x");
      EXPECT_NE(std::string(error.what()).find("below 2^60 floats"), std::string::npos)
          << error.what();
    }
  }
}

TEST(Boundaries, SizesOfOneGiveFiniteBoxes) {
  for (bool alias : {false, true})
    for (const SimulationParameters& shape :
         {with_points(1, 1, 1), with_points(1, 4, 4), with_points(8, 1, 1), with_points(1, 1, 2)}) {
      SimulationParameters p = shape;
      p.alias_correction = alias;
      SCOPED_TRACE(points_text(p) + (alias ? " alias" : ""));
      EXPECT_EQ(field_size(p), std::size_t{12} * p.points_x * p.points_y * p.points_z);
      std::vector<float> field(field_size(p), Limits::quiet_NaN());
      simulate(p, field);
      for (float value : field) ASSERT_TRUE(std::isfinite(value));
    }
}

// Runs `p` and checks the outcome: a finite box, a rejection that names
// `argument`, or a fatal condition with a message. Returns which it was.
std::string outcome_of(const SimulationParameters& p, const std::string& argument) {
  std::vector<float> field(field_size(p), Limits::quiet_NaN());
  try {
    simulate(p, field);
  } catch (const InvalidArgument& error) {
    EXPECT_EQ(error.argument(), argument) << error.what();
    return "rejected";
  } catch (const FatalError& error) {
    EXPECT_STRNE(error.what(), "");
    return "fatal";
  }
  for (float value : field)
    if (!std::isfinite(value)) {
      ADD_FAILURE() << "a box with non-finite floats was returned";
      break;
    }
  return "box";
}

// Outcomes of `p`: a rejection naming `rejected_as`, or (nullptr) a finite box
// or a fatal condition.
void expect_outcome(const SimulationParameters& p, const char* rejected_as) {
  const std::string outcome = outcome_of(p, rejected_as ? rejected_as : "");
  if (rejected_as)
    EXPECT_EQ(outcome, "rejected");
  else
    EXPECT_NE(outcome, "rejected");
}

// A box as short as the smallest floats has wavenumbers so large that k L,
// squared, leaves single precision: the length scale is refused for it.
TEST(Boundaries, LengthsAtTheEndsOfTheFloatRange) {
  const float half_max = Limits::max() / 2.0f;  // doubles to the largest float
  const float first_too_wide = std::bit_cast<float>(0x7f000000u);  // 2^127 doubles to inf
  const struct {
    const char* name;
    float SimulationParameters::*length;
    float value;
    const char* rejected_as;  // the argument named, or nullptr for a box or a fatal condition
  } cases[] = {
      {"length_x", &SimulationParameters::length_x, Limits::denorm_min(), "length_scale"},
      {"length_x", &SimulationParameters::length_x, Limits::min(), "length_scale"},
      {"length_x", &SimulationParameters::length_x, Limits::max(), nullptr},
      {"length_y", &SimulationParameters::length_y, Limits::denorm_min(), "length_scale"},
      {"length_y", &SimulationParameters::length_y, half_max, nullptr},
      {"length_y", &SimulationParameters::length_y, first_too_wide, "length_y"},
      {"length_z", &SimulationParameters::length_z, Limits::min(), "length_scale"},
      {"length_z", &SimulationParameters::length_z, half_max, nullptr},
      {"length_z", &SimulationParameters::length_z, first_too_wide, "length_z"},
      {"length_z", &SimulationParameters::length_z, Limits::max(), "length_z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
    SimulationParameters p = small_box();
    p.points_x = 4;
    p.points_y = p.points_z = 2;
    p.*c.length = c.value;
    expect_outcome(p, c.rejected_as);
  }
  // All three at once, keeping the internal box a cube or not.
  for (float x : {Limits::denorm_min(), Limits::min(), half_max, Limits::max()}) {
    SCOPED_TRACE(x);
    SimulationParameters p = small_box();
    p.length_x = x;
    p.length_y = p.length_z = std::fmax(x / 2.0f, Limits::denorm_min());
    expect_outcome(p, x < 1.0f ? "length_scale" : nullptr);
  }
}

TEST(Boundaries, LengthScaleTinyAndHugeAgainstTheBox) {
  // The box is some 300 m long; these scales are far below a grid step and
  // far beyond the box, with both amplitude models. From some 7e19 on, k L
  // squared leaves single precision and the scale is refused.
  for (bool alias : {false, true})
    for (float scale : {Limits::denorm_min(), Limits::min(), 1e-30f, 1e-6f, 1e6f, 1e19f, 1e30f,
                        Limits::max()}) {
      SCOPED_TRACE(std::to_string(scale) + (alias ? " alias" : ""));
      SimulationParameters p = small_box();
      p.points_x = 4;
      p.points_y = p.points_z = 2;
      p.alias_correction = alias;
      p.length_scale = scale;
      expect_outcome(p, scale > 1e20f ? "length_scale" : nullptr);
    }
}

}  // namespace
}  // namespace sarvelo
