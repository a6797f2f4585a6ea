// The platform's pow narrowed to float through our pow and its window: the
// bits of the plain expression float((pow(x, y) * a) * b) for every base,
// with either kernel, near the float rounding boundaries (where the platform's
// pow must decide) and for the arguments the kernel leaves to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/constants.hpp"
#include "numerics/isa.hpp"
#include "numerics/narrowed_pow.hpp"
#include "support/same_bits.hpp"

namespace sarvelo {
namespace {

using testing_support::same_bits;

float plain(double x, double y, double a, double b) {
  return static_cast<float>((std::pow(x, y) * a) * b);
}

// Runs system_narrowed_pow on every kernel and checks each result against the
// plain expression; returns the platform calls of the last kernel.
std::size_t expect_plain_bits(const std::vector<double>& x, double y, double a, double b) {
  std::vector<float> out(x.size());
  std::size_t called = 0;
  for (Isa isa : available_isas()) {
    const IsaOverride use(isa);
    called = system_narrowed_pow(x.data(), y, a, b, out.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      const float want = plain(x[i], y, a, b);
      EXPECT_TRUE(same_bits(out[i], want)) << isa_name(isa) << ": x " << x[i] << " y " << y
                                           << " a " << a << " b " << b << ": " << out[i]
                                           << " against " << want;
      if (!same_bits(out[i], want)) return called;
    }
  }
  return called;
}

constexpr double kPrefactor = static_cast<double>(spectral_prefactor);

// Bases spread over 24 decades, and every count of a group's tail.
TEST(NarrowedPow, GivesThePlainBitsOverTheDensitysRange) {
  std::vector<double> x;
  std::uint64_t s = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 300001; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    x.push_back(std::pow(10.0, -12.0 + 24.0 * static_cast<double>(s >> 11) * 0x1p-53));
  }
  for (const double level : {0.1, 1.0, 3.7e-5, 12.5}) {
    const std::size_t called = expect_plain_bits(x, kDensityExponent, level, kPrefactor);
    EXPECT_LT(called, x.size() / 10000) << "the window decides nearly every base";
  }
  for (std::size_t n = 0; n < 40; ++n)
    expect_plain_bits(std::vector<double>(x.begin(), x.begin() + n), kDensityExponent, 0.1, kPrefactor);
}

// Bases whose product lies within a few ulps either side of a float
// midpoint: the window cannot decide them, the platform's pow does, and the
// bases just outside the window are the kernel's closest calls.
TEST(NarrowedPow, RoundingBoundariesGoToThePlatformsPow) {
  const double y = kDensityExponent, a = 0.1, b = kPrefactor;
  std::vector<double> x;
  for (const float f : {1.0f, 3.5e-7f, 0.07957747f, 123.456f, 6.1e12f, 2.0e-30f}) {
    const double midpoint = (static_cast<double>(f) +
                             static_cast<double>(std::nextafter(f, 2.0f * f))) / 2.0;
    double base = std::pow(midpoint / (a * b), 1.0 / y);
    for (int i = 0; i < 64; ++i) base = std::nextafter(base, 0.0);
    for (int i = 0; i < 128; ++i, base = std::nextafter(base, 1e300)) x.push_back(base);
  }
  EXPECT_GT(expect_plain_bits(x, y, a, b), 6u);
}

// What the kernel does not take: bases that are not positive normal doubles,
// results that are not normal doubles, other exponents, factors that are not
// positive and finite.
TEST(NarrowedPow, ArgumentsOutsideTheKernelKeepThePlatformsBits) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> x = {0.0,    -0.0,    -1.0,    inf,     -inf,   std::nan(""),
                                 4.9e-324, 2.2e-308, 1e-300, 1e300,   1.7e308, 1.0,
                                 2.0,    0.5,     1e-12};
  for (const double y : {kDensityExponent, -1.5, 0.5, -3.0, 4.0, -2.8333333333333335})
    for (const double a : {0.1, 0.0, -0.1, inf, std::nan("")}) expect_plain_bits(x, y, a, kPrefactor);
}

}  // namespace
}  // namespace sarvelo
