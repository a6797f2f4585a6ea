// Spline lookups: interpolation and extrapolation by splint, the clamping of
// the tabulated lookups at 0.005 and 100, and the bad-knot exit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "numerics/offset_array.hpp"
#include "numerics/spline.hpp"

namespace sarvelo {
namespace {

constexpr const char* kBadKnots = "Bad xa input to routine splint";

// Knots 1, 2, ..., 100 with values k^2.
struct SquareTable {
  std::vector<float> xa, y, y2;
  explicit SquareTable(float second_derivative) {
    for (int k = 1; k <= 100; ++k) {
      xa.push_back(static_cast<float>(k));
      y.push_back(static_cast<float>(k * k));
      y2.push_back(second_derivative);
    }
  }
  float at(float x) const {
    float result = std::numeric_limits<float>::quiet_NaN();
    splint(xa.data(), y.data(), y2.data(), 100, x, result);
    return result;
  }
};

TEST(Spline, InterpolatesAndExtrapolatesByTheEndIntervals) {
  const SquareTable linear(0.0f);   // zero second derivatives: piecewise linear
  const SquareTable exact(2.0f);    // the true second derivative of k^2
  struct Case {
    const char* why;
    const SquareTable& table;
    float x, expected;
  };
  const Case cases[] = {
      {"first knot", linear, 1.0f, 1.0f},
      {"interior knot", linear, 37.0f, 1369.0f},
      {"last knot", linear, 100.0f, 10000.0f},
      {"between neighbours", linear, 2.5f, 6.5f},
      {"below the first knot: first interval extended", linear, 0.5f, -0.5f},
      {"above the last knot: last interval extended", linear, 101.0f, 10199.0f},
      {"cubic term: a quadratic is reproduced", exact, 2.5f, 6.25f},
      {"cubic term in the last interval", exact, 99.5f, 9900.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.table.at(c.x), c.expected);
  }
}

TEST(Spline, EqualNeighbouringKnotsAreFatal) {
  const std::vector<float> xa = {1.0f, 1.0f}, y = {2.0f, 3.0f}, y2 = {0.0f, 0.0f};
  float result = 0.0f;
  try {
    splint(xa.data(), y.data(), y2.data(), 2, 1.0f, result);
    FAIL() << "splint returned";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), kBadKnots);
  }
}

// The shipped tables are zero-filled: outside [0.005, 100] the lookups return
// the end values (level 1.7 * 0, stretch exp(0)); inside, the bisection ends
// on two equal zero knots.
TEST(Spline, ShippedTablesClampOutsideAndFailInside) {
  static_assert(std::bit_cast<std::uint32_t>(level_factor) == 0x3FD9999Au);
  const float just_below = std::nextafter(0.005f, 0.0f);
  const float just_above = std::nextafter(100.0f, 200.0f);
  for (float x : {0.004f, just_below, 101.0f, just_above}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(tabulated_level(x), 0.0f);
    EXPECT_EQ(tabulated_stretch<SystemMaths>(x, 0), 1.0f);
    EXPECT_EQ(tabulated_stretch<SystemMaths>(x, 1), 1.0f);
  }
  // The bounds themselves, and a NaN, go to the spline.
  for (float x : {0.005f, 1.0f, 100.0f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(x);
    for (int selector = -1; selector <= 1; ++selector) {
      try {
        if (selector < 0)
          tabulated_level(x);
        else
          tabulated_stretch<SystemMaths>(x, selector);
        ADD_FAILURE() << "no fatal error, selector " << selector;
      } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), kBadKnots);
      }
    }
  }
}

}  // namespace
}  // namespace sarvelo
