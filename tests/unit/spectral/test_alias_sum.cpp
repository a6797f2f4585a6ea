// Alias-summed tensor: reference bits, the aliases alone at k = 0, the
// isotropic case, and what does not enter the sum.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "spectral/alias_sum.hpp"
#include "spectral/point_amplitude.hpp"
#include "support/mat3_bits.hpp"
#include "support/reference_data.hpp"

namespace sarvelo {
namespace {

using testdata::bits_of;

using testdata::hex_of;
using testdata::mat3_from_hex;

// The internal grid of the reference boxes: 16 x 32 x 32 points on
// 512 x 128 x 96 metres.
constexpr std::int32_t kN1 = 16, kN2 = 32, kN3 = 32;
constexpr BoxLengths kLengths{512.0f, 128.0f, 96.0f};

TEST(AliasSum, MatchesReferenceBits) {
  int checked = 0;
  for (const auto& row : testdata::read_reference_rows("amplitudes.tsv")) {
    if (row[0] != "alias_summed_tensor") continue;
    SCOPED_TRACE(row[1] + " " + row[2] + " " + row[3] + " k = " + row[4] + " " + row[5] + " " +
                 row[6]);
    const Mat3 expected = mat3_from_hex(row, 7);
    const Wavenumber k{std::stof(row[4]), std::stof(row[5]), std::stof(row[6])};
    const Mat3 actual = alias_summed_tensor<SystemMaths>(
        std::stof(row[1]), std::stof(row[2]), std::stof(row[3]), k, false, kN1, kN2, kN3, kLengths);
    EXPECT_EQ(hex_of(actual), hex_of(expected));
    ++checked;
  }
  EXPECT_EQ(checked, 21);
}

// The 24 isotropic alias terms of k in their fixed order, j outer, m inner.
Mat3 alias_terms(float level, float scale, Wavenumber k) {
  Mat3 sum = mat3_zero();
  for (int j = -2; j <= 2; ++j)
    for (int m = -2; m <= 2; ++m) {
      if (j == 0 && m == 0) continue;
      const Wavenumber w{k.k1, k.k2 + (static_cast<float>(j * kN2) / kLengths.L2) * 6.2831855f,
                         k.k3 + (static_cast<float>(m * kN3) / kLengths.L3) * 6.2831855f};
      sum = mat3_add(sum, isotropic_tensor<SystemMaths>(level, scale, w));
    }
  return sum;
}

TEST(AliasSum, OriginKeepsOnlyTheLateralAliases) {
  const Wavenumber origin{0.0f, 0.0f, 0.0f};
  const Mat3 t =
      alias_summed_tensor<SystemMaths>(1.0f, 30.0f, 3.9f, origin, false, kN1, kN2, kN3, kLengths);
  EXPECT_NE(t, mat3_zero());
  EXPECT_EQ(hex_of(t), hex_of(mat3_add(mat3_zero(), alias_terms(1.0f, 30.0f, origin))));
}

TEST(AliasSum, ZeroShearIsTwentyFiveIsotropicTerms) {
  for (const Wavenumber& k : {Wavenumber{0.0122718457f, -0.0490873866f, 0.130899698f},
                              Wavenumber{3.0f, 2.0f, 1.0f}}) {
    const Mat3 t =
        alias_summed_tensor<SystemMaths>(0.7f, 10.0f, 0.0f, k, false, kN1, kN2, kN3, kLengths);
    const Mat3 expected =
        mat3_add(isotropic_tensor<SystemMaths>(0.7f, 10.0f, k), alias_terms(0.7f, 10.0f, k));
    EXPECT_EQ(hex_of(t), hex_of(expected));
  }
}

TEST(AliasSum, SymmetricAndIndependentOfTheStreamwiseGrid) {
  const Wavenumber k{-0.245436937f, 0.785398185f, -0.392699093f};
  const Mat3 t =
      alias_summed_tensor<SystemMaths>(0.05f, 33.6f, 2.5f, k, false, kN1, kN2, kN3, kLengths);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(bits_of(t(r, c)), bits_of(t(c, r)));
  for (std::int32_t n1 : {1, 16, 4096})
    for (float l1 : {1.0f, 512.0f, 1e6f}) {
      const Mat3 other = alias_summed_tensor<SystemMaths>(
          0.05f, 33.6f, 2.5f, k, false, n1, kN2, kN3, BoxLengths{l1, kLengths.L2, kLengths.L3});
      EXPECT_EQ(hex_of(other), hex_of(t));
    }
}

TEST(AliasSum, ZeroLevelGivesTheAliasesTheTableEnd) {
  // With the shipped, zero-filled tables the level above kL = 100 is 0. At
  // the origin kL is below the table, so nothing consults the spline: an
  // alias looking up its own kL (47 to 157 here) would end in an error.
  const Mat3 t = alias_summed_tensor<SystemMaths>(0.0f, 30.0f, 3.9f, Wavenumber{0.0f, 0.0f, 0.0f},
                                                  false, kN1, kN2, kN3, kLengths);
  EXPECT_EQ(t, mat3_zero());
}

}  // namespace
}  // namespace sarvelo
