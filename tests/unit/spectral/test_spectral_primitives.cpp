// Spectral density, eddy lifetimes, sinc and the 3x3 matrix operations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "spectral/spectral_primitives.hpp"
#include "support/reference_data.hpp"

namespace sarvelo {
namespace {

using testdata::bits_of;

// Checks the scalar functions and 3x3 operations that the spectral amplitudes are built from.
// Exact bits are demanded where a value has one correct rounding or where a branch must return a
// fixed result, and near-equality where library powers may differ in the last place. Arguments sit
// on both sides of each branch limit, along with signed zeros, negative values and NaN.
TEST(SpectralPrimitives, SpectralDensityExactValues) {
  // At k = 0 with unit level and length scale the base is 1: exactly the prefactor.
  EXPECT_EQ(bits_of(spectral_density<SystemMaths>(1.0f, 1.0f, 0.0f)), 0x3DA2F983u);
  // 2^(-17/6) / (4 pi); the float exponent -17/6 moves it by under an ulp.
  const double expected = std::pow(2.0, -17.0 / 6.0) / (4.0 * std::numbers::pi);
  EXPECT_FLOAT_EQ(spectral_density<SystemMaths>(1.0f, 1.0f, 1.0f), static_cast<float>(expected));
  // length_scale^(17/3) scaling at k = 0.
  EXPECT_FLOAT_EQ(spectral_density<SystemMaths>(0.5f, 2.0f, 0.0f),
                  static_cast<float>(0.5 * std::pow(2.0, 17.0 / 3.0) * 0.07957747));
}

TEST(SpectralPrimitives, SpectralDensityVanishes) {
  // length_scale 0: 1.0/0.0 is +inf and inf^(-17/6) is +0 (no NaN).
  EXPECT_EQ(bits_of(spectral_density<SystemMaths>(1.0f, 0.0f, 0.3f)), 0u);
  EXPECT_EQ(bits_of(spectral_density<SystemMaths>(0.0f, 30.0f, 0.3f)), 0u);
}

TEST(SpectralPrimitives, RationalLifetimeIsFlatBelowItsFloor) {
  const float plateau = eddy_lifetime_rational<SystemMaths>(0.005f);
  EXPECT_NEAR(plateau, 241.0f, 1.0f);
  for (float x : {0.0049999f, 1e-30f, 0.0f, -0.0f, -1.0f, -1e30f}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(bits_of(eddy_lifetime_rational<SystemMaths>(x)), bits_of(plateau));
  }
  // A NaN must pass through rather than be replaced by the floor, as a clamp with its operands
  // swapped would do.
  EXPECT_TRUE(
      std::isnan(eddy_lifetime_rational<SystemMaths>(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_LT(eddy_lifetime_rational<SystemMaths>(0.0051f), plateau);
}

TEST(SpectralPrimitives, RationalLifetimeTendsToThePowerForm) {
  const double ratio = static_cast<double>(eddy_lifetime_rational<SystemMaths>(100.0f)) /
                       eddy_lifetime_power<SystemMaths>(100.0f);
  EXPECT_GT(ratio, 1.0);
  EXPECT_LT(ratio, 1.0001);
  EXPECT_EQ(eddy_lifetime_power<SystemMaths>(0.0f), std::numeric_limits<float>::infinity());
  // The power form is x^(-2/3), so 8 gives 1/4, and 0 gives infinity above.
  EXPECT_FLOAT_EQ(eddy_lifetime_power<SystemMaths>(8.0f), 0.25f);
}

TEST(SpectralPrimitives, SelectedLifetimeIsTheRationalForm) {
  for (float x : {-1.0f, 0.0f, 0.003f, 0.37f, 1.0f, 12.5f, 400.0f}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(bits_of(eddy_lifetime<SystemMaths>(x)),
              bits_of(eddy_lifetime_rational<SystemMaths>(x)));
  }
}

TEST(SpectralPrimitives, SincNearAndAwayFromZero) {
  // The series branch rounds to exactly 1 over its whole range.
  const float below = std::nextafter(0.0003f, 0.0f);
  for (float x : {0.0f, -0.0f, 1e-20f, 1e-4f, below, -below}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(bits_of(sinc<SystemMaths>(x)), 0x3F800000u);
  }
  for (float x : {0.0003f, 0.5f, -1.0f, 3.0f}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(bits_of(sinc<SystemMaths>(x)), bits_of(sinf(x) / x));
  }
  EXPECT_NEAR(sinc<SystemMaths>(3.1415927f), 0.0f, 1e-7f);
}

Mat3 counting_matrix() {
  Mat3 m;
  for (int i = 0; i < 9; ++i) m.m[i] = static_cast<float>(i + 1);
  return m;
}

TEST(SpectralPrimitives, MatrixProductOrderAndGrouping) {
  const Mat3 p = counting_matrix();
  const Mat3 q = mat3_transpose(p);
  Mat3 identity = mat3_zero();
  identity(0, 0) = identity(1, 1) = identity(2, 2) = 1.0f;
  EXPECT_EQ(mat3_mul(identity, q), q);
  EXPECT_EQ(mat3_mul(p, q)(0, 1), 32.0f);  // (1 2 3) . (4 5 6)
  // The first elements already differ: 1 + 4 + 9 = 14 in one order and 1 + 16 + 49 = 66 in the
  // other.
  EXPECT_NE(mat3_mul(p, q), mat3_mul(q, p));

  // (2^24 + 1) + 1 rounds to 2^24 twice; 2^24 + (1 + 1) would not.
  Mat3 ones = mat3_zero();
  ones(0, 0) = ones(0, 1) = ones(0, 2) = 1.0f;
  Mat3 column = mat3_zero();
  column(0, 0) = 16777216.0f;
  column(1, 0) = column(2, 0) = 1.0f;
  // Adding from the left is part of the contract: grouping the two ones first would give 16777218.
  EXPECT_EQ(mat3_mul(ones, column)(0, 0), 16777216.0f);
}

TEST(SpectralPrimitives, ElementwiseOperations) {
  const Mat3 p = counting_matrix();
  const Mat3 sum = mat3_add(p, mat3_scale(p, -0.5f));
  // Halves of 1 to 9 are exact in float, so strict equality is valid here.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(sum.m[i], 0.5f * static_cast<float>(i + 1));
  EXPECT_EQ(mat3_transpose(p)(2, 0), 3.0f);
  for (float v : mat3_zero().m) EXPECT_EQ(bits_of(v), 0u);
}

}  // namespace
}  // namespace sarvelo
