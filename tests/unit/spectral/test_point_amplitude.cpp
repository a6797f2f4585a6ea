// Isotropic and sheared amplitudes and tensors: reference bits, the
// degenerate branches, and the physics of the sheared tensor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>

#include "numerics/offset_array.hpp"
#include "spectral/point_amplitude.hpp"
#include "support/mat3_bits.hpp"
#include "support/reference_data.hpp"

namespace sarvelo {
namespace {

using testdata::bits_of;

using testdata::hex_of;
using testdata::mat3_from_hex;

// Checks the amplitudes and tensors at single wavenumbers in two ways: against stored reference
// bits, and against properties that must hold for any input. The property tests recompute the eddy
// lifetime and the sheared k30 = k1 * beta + k3 on their own, then compare with what the routines
// return. Exact comparisons are used where the same float operations are repeated, and tolerances
// relative to the matrix size where rounding may differ. The helper compares matrices through
// their hex form, so a wrong sign of zero fails too.
void expect_same_bits(const Mat3& actual, const Mat3& expected) {
  EXPECT_EQ(hex_of(actual), hex_of(expected));
}

// Reference rows: routine, alpha_eps, length_scale, shear_gamma, k1 k2 k3,
// then the nine result bits.
TEST(PointAmplitude, MatchesReferenceBits) {
  int checked = 0;
  for (const auto& row : testdata::read_reference_rows("amplitudes.tsv")) {
    const std::string& routine = row[0];
    const float alpha = std::stof(row[1]), scale = std::stof(row[2]), gamma = std::stof(row[3]);
    const Wavenumber k{std::stof(row[4]), std::stof(row[5]), std::stof(row[6])};
    // The nine result columns are parsed before the routine name is looked at, so rows skipped
    // below must have them as well.
    const Mat3 expected = mat3_from_hex(row, 7);
    Mat3 actual;
    if (routine == "isotropic_amplitude") {
      actual = isotropic_amplitude<SystemMaths>(alpha, scale, k);
    } else if (routine == "sheared_amplitude") {
      actual = sheared_amplitude<SystemMaths>(alpha, scale, gamma, k);
    } else if (routine == "point_amplitude") {
      actual = point_amplitude<SystemMaths>(alpha, scale, gamma, k, false);
    } else if (routine == "sheared_tensor") {
      actual = sheared_tensor<SystemMaths>(alpha, scale, gamma, k, false);
    } else {
      continue;
    }
    SCOPED_TRACE(routine + " " + row[1] + " " + row[2] + " " + row[3] + " k = " + row[4] + " " +
                 row[5] + " " + row[6]);
    expect_same_bits(actual, expected);
    ++checked;
  }
  // Guards against passing with nothing checked, since rows with an unknown routine name are
  // skipped silently.
  EXPECT_EQ(checked, 84);
}

// None of these is the origin, so the tests may divide by k squared. The third has k1 = 0 and so
// takes the limit branch of the sheared amplitude.
constexpr Wavenumber kSampleWavenumbers[] = {
    {0.0122718457f, -0.0490873866f, 0.130899698f},
    {-0.245436937f, 0.785398185f, -0.392699093f},
    {0.0f, 0.0490873866f, 0.0654498488f},
    {3.0f, 2.0f, 1.0f},
    {1e-4f, 2e-4f, -3e-4f},
};

TEST(PointAmplitude, ZeroShearIsIsotropic) {
  for (const Wavenumber& k : kSampleWavenumbers) {
    const Mat3 isotropic = isotropic_amplitude<SystemMaths>(0.7f, 10.0f, k);
    // Negative zero must count as no shear too, and its sign must not show up in any result bit.
    for (float gamma : {0.0f, -0.0f}) {
      expect_same_bits(sheared_amplitude<SystemMaths>(0.7f, 10.0f, gamma, k), isotropic);
      expect_same_bits(point_amplitude<SystemMaths>(0.7f, 10.0f, gamma, k, false), isotropic);
    }
  }
}

TEST(PointAmplitude, ZeroWavenumberGivesZeroMatrices) {
  const Wavenumber origin{0.0f, 0.0f, 0.0f};
  for (float gamma : {0.0f, 3.9f}) {
    SCOPED_TRACE(gamma);
    // The formulas divide by the length of k, so the origin needs its own branch; a NaN from 0 / 0
    // would fail these comparisons.
    EXPECT_EQ(sheared_amplitude<SystemMaths>(1.0f, 30.0f, gamma, origin), mat3_zero());
    EXPECT_EQ(point_amplitude<SystemMaths>(1.0f, 30.0f, gamma, origin, false), mat3_zero());
    EXPECT_EQ(sheared_tensor<SystemMaths>(1.0f, 30.0f, gamma, origin, false), mat3_zero());
  }
  EXPECT_EQ(isotropic_amplitude<SystemMaths>(1.0f, 30.0f, origin), mat3_zero());
  EXPECT_EQ(isotropic_tensor<SystemMaths>(1.0f, 30.0f, origin), mat3_zero());
}

TEST(PointAmplitude, ZeroK1TakesTheLimitBranch) {
  // D = rows (1, 0, -beta), (0, 1, 0), (0, 0, 1) applied to the isotropic
  // amplitude at k itself (k30 = k3).
  const float scale = 30.0f, gamma = 3.9f;
  for (const Wavenumber& k : {Wavenumber{0.0f, 0.049f, 0.065f}, Wavenumber{-0.0f, -2.0f, 0.5f},
                              Wavenumber{0.0f, 0.0f, 0.01f}}) {
    SCOPED_TRACE(hex_of(isotropic_amplitude<SystemMaths>(1.0f, scale, k)));
    // The sum of squares is grouped and rounded in float on purpose: the rows below are compared
    // exactly, so beta must come out with the same bits as in the routine.
    const float beta =
        eddy_lifetime<SystemMaths>(sqrtf((k.k1 * k.k1 + k.k2 * k.k2) + k.k3 * k.k3) * scale) *
        gamma;
    const Mat3 a0 = isotropic_amplitude<SystemMaths>(1.0f, scale, k);
    const Mat3 a = sheared_amplitude<SystemMaths>(1.0f, scale, gamma, k);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(a(0, c), a0(0, c) - beta * a0(2, c));
      EXPECT_EQ(a(1, c), a0(1, c));
      EXPECT_EQ(a(2, c), a0(2, c));
    }
    for (int r = 1; r < 3; ++r)
      for (int c = 1; c < 3; ++c) EXPECT_EQ(a(r, c), 0.0f);
  }
}

TEST(PointAmplitude, GeneralBranchThirdRowIsNormalToTheUndistortedWavenumber) {
  const float scale = 33.6f, gamma = 2.5f;
  for (const Wavenumber& k : kSampleWavenumbers) {
    if (k.k1 == 0.0f) continue;
    const float kl = sqrtf((k.k1 * k.k1 + k.k2 * k.k2) + k.k3 * k.k3) * scale;
    const double k30 = static_cast<double>(k.k1) * (eddy_lifetime<SystemMaths>(kl) * gamma) + k.k3;
    const Mat3 a = sheared_amplitude<SystemMaths>(0.05f, scale, gamma, k);
    EXPECT_EQ(bits_of(a(2, 2)), 0u);
    // The undistorted wavenumber is (k1, k2, k30). As a(2, 2) is exactly +0, the k30 term drops
    // out of the product and k30 matters only for the size of the tolerance.
    const double dot = a(2, 0) * static_cast<double>(k.k1) + a(2, 1) * static_cast<double>(k.k2);
    const double size = std::hypot(a(2, 0), a(2, 1)) * std::hypot(k.k1, k.k2, k30);
    EXPECT_LE(std::fabs(dot), 1e-6 * size);
  }
}

TEST(PointAmplitude, IsotropicTensorAnnihilatesK) {
  for (const Wavenumber& k : kSampleWavenumbers) {
    const Mat3 t = isotropic_tensor<SystemMaths>(0.7f, 10.0f, k);
    const double kk[3] = {k.k1, k.k2, k.k3};
    const double k_squared = kk[0] * kk[0] + kk[1] * kk[1] + kk[2] * kk[2];
    const double trace = static_cast<double>(t(0, 0)) + t(1, 1) + t(2, 2);
    // A tensor E * (k^2 * delta - k k^T) has trace E * (3 k^2 - k^2) = 2 E k^2. Note that
    // spectral_density takes k squared, not k.
    EXPECT_NEAR(
        trace / (2.0 * spectral_density<SystemMaths>(0.7f, 10.0f, static_cast<float>(k_squared)) *
                 k_squared),
        1.0, 1e-6);
    for (int r = 0; r < 3; ++r) {
      const double tk = t(r, 0) * kk[0] + t(r, 1) * kk[1] + t(r, 2) * kk[2];
      EXPECT_LE(std::fabs(tk), 1e-6 * trace * std::sqrt(k_squared));
      for (int c = 0; c < 3; ++c) EXPECT_EQ(bits_of(t(r, c)), bits_of(t(c, r)));
    }
  }
}

TEST(PointAmplitude, UnitStretchIsTheProjectorAcrossK) {
  for (const Wavenumber& k : kSampleWavenumbers) {
    Wavenumber stretched{};
    const Mat3 s = stretch_transform(k, 1.0f, 1.0f, stretched);
    EXPECT_EQ(stretched.k1, k.k1);
    EXPECT_EQ(stretched.k2, k.k2);
    EXPECT_EQ(stretched.k3, k.k3);
    const double kk[3] = {k.k1, k.k2, k.k3};
    const double k_squared = kk[0] * kk[0] + kk[1] * kk[1] + kk[2] * kk[2];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(s(r, c), (r == c ? 1.0 : 0.0) - kk[r] * kk[c] / k_squared, 1e-6);
  }
}

TEST(PointAmplitude, StretchKeepsTheVolumeAndLandsNormalToK) {
  const Wavenumber k{0.3f, -0.2f, 0.7f};
  Wavenumber stretched{};
  const Mat3 s = stretch_transform(k, 1.5f, 0.8f, stretched);
  EXPECT_EQ(stretched.k1, 0.3f * 1.5f);
  // The third factor is 1 / (1.5 * 0.8) = 0.833, so the three stretches multiply to 1. It is
  // formed as a reciprocal first because the comparison is exact.
  EXPECT_EQ(stretched.k3, 0.7f * (1.0f / (1.5f * 0.8f)));
  for (int c = 0; c < 3; ++c) {
    // Each column is tested against the k passed in, not against the stretched one.
    const double dot = s(0, c) * 0.3 + s(1, c) * -0.2 + s(2, c) * 0.7;
    EXPECT_NEAR(dot, 0.0, 1e-6);
  }
}

TEST(PointAmplitude, ZeroLevelUsesTheEmptyTables) {
  // The tables ship zero-filled: beyond kL = 100 the level is 0, and inside
  // the tabulated range the spline refuses them.
  const Wavenumber far{4.0f, 0.0f, 0.0f};
  EXPECT_EQ(point_amplitude<SystemMaths>(0.0f, 30.0f, 3.9f, far, false), mat3_zero());
  EXPECT_EQ(sheared_tensor<SystemMaths>(0.0f, 30.0f, 3.9f, far, false), mat3_zero());
  const Mat3 isotropic =
      isotropic_amplitude<SystemMaths>(0.0f, 30.0f, Wavenumber{0.01f, 0.0f, 0.0f});
  EXPECT_EQ(isotropic, mat3_zero());  // uses the zero level as given
  try {
    point_amplitude<SystemMaths>(0.0f, 30.0f, 3.9f, Wavenumber{0.01f, 0.0f, 0.0f}, false);
    FAIL() << "no error inside the tabulated range";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "Bad xa input to routine splint");
  }
}

// The sheared tensor is a covariance of a solenoidal field: symmetric,
// positive semi-definite and normal to k. Checked in double on the float
// results over wavenumbers spread in magnitude and direction.
double smallest_eigenvalue(const Mat3& t) {
  // Closed form for a symmetric 3x3 matrix (trigonometric method).
  double a[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[r][c] = t(r, c);
  const double p1 = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
  const double q = (a[0][0] + a[1][1] + a[2][2]) / 3.0;
  const double p2 = (a[0][0] - q) * (a[0][0] - q) + (a[1][1] - q) * (a[1][1] - q) +
                    (a[2][2] - q) * (a[2][2] - q) + 2.0 * p1;
  const double p = std::sqrt(p2 / 6.0);
  // The matrix is then q times the identity, so q is the answer, and the division by p below would
  // fail.
  if (p == 0.0) return q;
  double b[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) b[r][c] = (a[r][c] - (r == c ? q : 0.0)) / p;
  const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                     b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                     b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
  // Rounding can push det / 2 just outside [-1, 1], where acos returns NaN, hence the clamp. phi
  // lies in [0, pi/3], so phi + 2 pi / 3 gives the most negative cosine and the smallest
  // eigenvalue. For diag(1, 2, 3): q = 2, p = 0.577, phi = pi / 6, and 2 + 2 * 0.577 * -0.866 = 1.
  const double phi = std::acos(std::clamp(det / 2.0, -1.0, 1.0)) / 3.0;
  return q + 2.0 * p * std::cos(phi + 2.0 * std::numbers::pi / 3.0);
}

TEST(PointAmplitude, ShearedTensorIsPositiveAndSolenoidal) {
  std::mt19937 engine(20240611u);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> decades(-4.0, 1.0);
  for (int n = 0; n < 400; ++n) {
    double dir[3];
    double norm = 0.0;
    // Points are drawn in a cube and kept only inside the unit ball, which makes directions
    // uniform. Dropping norms below 0.1 keeps the division by norm well behaved.
    do {
      for (double& d : dir) d = unit(engine);
      norm = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    } while (norm < 0.1 || norm > 1.0);
    // The exponent is uniform, so each decade from 1e-4 to 10 gets about equally many wavenumbers.
    const double magnitude = std::pow(10.0, decades(engine));
    const Wavenumber k{static_cast<float>(dir[0] / norm * magnitude),
                       static_cast<float>(dir[1] / norm * magnitude),
                       static_cast<float>(dir[2] / norm * magnitude)};
    const float gamma = n % 2 == 0 ? 3.9f : 1.0f;
    const Mat3 t = sheared_tensor<SystemMaths>(1.0f, 30.0f, gamma, k, false);
    SCOPED_TRACE(testing::Message() << "k = " << k.k1 << " " << k.k2 << " " << k.k3
                                    << " gamma " << gamma);
    double size = 0.0;
    for (float v : t.m) size = std::max(size, std::fabs(static_cast<double>(v)));
    // The bounds below scale with size, so a tensor of zeros would meet them all without this
    // check.
    ASSERT_GT(size, 0.0);
    // The amplitude is built from the undistorted wavenumber k0, which strong
    // shear makes far longer than k, so rounding scales with the larger of the two.
    const double kk[3] = {k.k1, k.k2, k.k3};
    const double beta =
        eddy_lifetime<SystemMaths>(sqrtf((k.k1 * k.k1 + k.k2 * k.k2) + k.k3 * k.k3) * 30.0f) *
        gamma;
    const double k30 = kk[0] * beta + kk[2];
    const double k_norm = std::max(std::hypot(kk[0], kk[1], kk[2]), std::hypot(kk[0], kk[1], k30));
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(bits_of(t(r, c)), bits_of(t(c, r)));
      const double tk = t(r, 0) * kk[0] + t(r, 1) * kk[1] + t(r, 2) * kk[2];
      ASSERT_LE(std::fabs(tk), 2e-6 * size * k_norm);
    }
    // A tensor normal to k has a true eigenvalue of 0 along k, which float rounding can turn
    // slightly negative.
    ASSERT_GE(smallest_eigenvalue(t), -1e-5 * size);
  }
}

}  // namespace
}  // namespace sarvelo
