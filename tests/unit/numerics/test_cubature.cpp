// Adaptive 2-D cubature: results, exact evaluation counts and statuses, and
// the fixed order of the integrand calls.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "numerics/cubature.hpp"

namespace sarvelo {
namespace {

double one(double, double) { return 1.0; }
double product(double x, double y) { return x * y; }
double cubic(double x, double y) { return x * x * x + 2 * x * y * y - y * y * y; }
double quartic(double x, double) { return x * x * x * x; }
double gaussian(double x, double y) { return std::exp(-x * x - y * y); }
double near_pole(double x, double y) { return 1.0 / (1e-30 + x * x + y * y); }
double not_a_number(double, double) { return std::numeric_limits<double>::quiet_NaN(); }

struct CubatureCase {
  const char* why;
  Integrand f;
  double x_lo, x_hi, y_lo, y_hi, tolerance;
  std::int32_t budget;
  double expected;      // NaN: value not checked
  double abs_error;     // allowed |result - expected|; 0 means bit-exact
  std::int32_t evaluations;
  std::int32_t status;
};

constexpr double kUnchecked = std::numeric_limits<double>::quiet_NaN();

// The counts pin the subdivision path: a wrong rule weight, pass test, split
// direction or pushed half changes them.
const CubatureCase kCases[] = {
    {"constant: one rectangle passes", one, 0, 1, 0, 1, 1e-6, 14000, 1.0, 0, 13, 0},
    {"x*y: degree 2, one rectangle", product, 0, 1, 0, 1, 1e-6, 14000, 0.25, 0, 13, 0},
    {"cubic: error estimate vanishes up to degree 3", cubic, 0, 1, 0, 2, 1e-12, 14000,
     -5.0 / 6.0, 1e-15, 13, 0},
    {"budget 9 still admits the first rectangle", one, 0, 1, 0, 1, 1e-6, 9, 1.0, 0, 13, 0},
    {"budget 8 is exceeded by the initial lattice", one, 0, 1, 0, 1, 1e-6, 8, 0.0, 0, 9, 2},
    {"x^4 at 1e-3: subdivision driven by the error test", quartic, 0, 1, 0, 1, 1e-3, 14000,
     0.2, 1e-16, 55, 0},
    {"x^4 at 1e-6", quartic, 0, 1, 0, 1, 1e-6, 14000, 0.2, 1e-16, 223, 0},
    {"reversed x bounds flip the sign", one, 1, 0, 0, 1, 1e-6, 14000, -1.0, 0, 13, 0},
    {"zero width: nothing beyond the lattice", one, 0.5, 0.5, 0, 1, 1e-6, 14000, 0.0, 0, 9, 0},
    {"budget passed by less than one loop pass", gaussian, -3, 3, -3, 3, 1e-12, 1000, 0.0, 0,
     1007, 2},
    {"depth limit, then the raised tolerance ends it", near_pole, -1, 1, -1, 1, 1e-6, 40000,
     kUnchecked, 0, 2505, 1},
    {"NaN integrand never passes and runs out of budget", not_a_number, 0, 1, 0, 1, 1e-3, 5000,
     0.0, 0, -1, 2},
};

TEST(Cubature, KnownCasesGiveTheirValuesCountsAndStatuses) {
  for (const CubatureCase& c : kCases) {
    SCOPED_TRACE(c.why);
    std::int32_t evaluations = -7, status = -7;
    const double result = cubature_2d(c.f, c.x_lo, c.x_hi, c.y_lo, c.y_hi, c.tolerance,
                                      c.budget, evaluations, status);
    EXPECT_EQ(status, c.status);
    if (c.evaluations >= 0) {
      EXPECT_EQ(evaluations, c.evaluations);
    } else {
      EXPECT_GT(evaluations, c.budget);
      EXPECT_LE(evaluations, c.budget + 10);  // at most one loop pass past the budget
    }
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isfinite(result));
      EXPECT_GT(result, 0.0);
    } else if (c.abs_error == 0) {
      EXPECT_EQ(result, c.expected);
    } else {
      EXPECT_NEAR(result, c.expected, c.abs_error);
    }
  }
}

using Point = std::pair<double, double>;

// Records every call, then evaluates `recorded_target`.
std::vector<Point> recorded;
Integrand recorded_target = nullptr;
double recording(double x, double y) {
  recorded.emplace_back(x, y);
  return recorded_target(x, y);
}

std::vector<Point> record_run(Integrand f, double x_lo, double x_hi, double y_lo, double y_hi) {
  recorded.clear();
  recorded_target = f;
  std::int32_t evaluations = 0, status = 0;
  cubature_2d(recording, x_lo, x_hi, y_lo, y_hi, 1e-6, 14000, evaluations, status);
  EXPECT_EQ(static_cast<std::int32_t>(recorded.size()), evaluations);
  return recorded;
}

double quartic_plus_y(double x, double y) { return x * x * x * x + y; }

TEST(Cubature, IntegrandCallsComeInAFixedOrder) {
  const std::vector<Point> first_run = record_run(quartic_plus_y, 0, 1, 0, 1);
  EXPECT_EQ(record_run(quartic_plus_y, 0, 1, 0, 1), first_run);
  ASSERT_GE(first_run.size(), 13u);
  // Even lattice with y in the outer loop, then the quarter centres likewise.
  const Point first[] = {{0, 0},    {0.5, 0},     {1, 0},       {0, 0.5},    {0.5, 0.5},
                         {1, 0.5},  {0, 1},       {0.5, 1},     {1, 1},      {0.25, 0.25},
                         {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
  for (std::size_t k = 0; k < std::size(first); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(first_run[k], first[k]);
  }
}

double quartic_x_and_y(double x, double y) { return x * x * x * x + y * y * y * y; }
double quartic_y(double, double y) { return y * y * y * y; }

// Symmetric integrands tie the split tests: equal second differences split in
// x, and equal halves keep the lower or left one. Calls 14 to 23 are the half
// points of the first split and the quarter centres of the half kept.
TEST(Cubature, TiesSplitInXAndKeepTheLowerHalf) {
  struct TieCase {
    const char* why;
    Integrand f;
    Point calls[10];
  };
  const TieCase cases[] = {
      {"dx == dy and left == right", quartic_x_and_y,
       {{-0.5, -1}, {0.5, -1}, {-0.5, 0}, {0.5, 0}, {-0.5, 1}, {0.5, 1},
        {-0.75, -0.5}, {-0.25, -0.5}, {-0.75, 0.5}, {-0.25, 0.5}}},
      {"dy > dx and lower == upper", quartic_y,
       {{-1, -0.5}, {0, -0.5}, {1, -0.5}, {-1, 0.5}, {0, 0.5}, {1, 0.5},
        {-0.5, -0.75}, {0.5, -0.75}, {-0.5, -0.25}, {0.5, -0.25}}},
  };
  for (const TieCase& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<Point> run = record_run(c.f, -1, 1, -1, 1);
    ASSERT_GE(run.size(), 23u);
    for (std::size_t k = 0; k < std::size(c.calls); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(run[13 + k], c.calls[k]);
    }
  }
}

}  // namespace
}  // namespace sarvelo
