// Offset arrays: index mapping, layout, and the failure reports.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "numerics/offset_array.hpp"

namespace sarvelo {
namespace {

TEST(OffsetArray, VectorsAddressTheirWholeRange) {
  Vector v = vector(1, 3);
  PlainVector p = plain_vector(5, 5);
  for (int i = 1; i <= 3; ++i) v[i] = static_cast<float>(i);
  p[5] = 7.0f;
  EXPECT_EQ(v[1] + v[2] + v[3], 6.0f);
  EXPECT_EQ(p[5], 7.0f);
  EXPECT_EQ(p.range_begin(), &p[5]);
}

TEST(OffsetArray, MatrixRowsAreAdjacent) {
  FloatMatrix m = float_matrix(1, 3, 1, 4);
  EXPECT_EQ(&m[1][4] + 1, &m[2][1]);
  EXPECT_EQ(&m(3, 4), m.data() + 11);
  FloatMatrix single = float_matrix(1, 1, 1, 2);  // one row: no later rows to chain
  EXPECT_EQ(&single[1][2], single.data() + 1);
}

TEST(OffsetArray, ViewMapsIndicesOntoTheCallersBuffer) {
  std::vector<float> buffer(24);
  std::iota(buffer.begin(), buffer.end(), 0.0f);
  const Tensor3View t = tensor3_view(1, 2, 1, 3, 1, 4, buffer.data());
  EXPECT_EQ(&t[2][1][1], &buffer[12]);
  EXPECT_EQ(&t[1][3][4], &buffer[11]);
  EXPECT_EQ(&t(2, 3, 4), &buffer[23]);
  t[1][2][3] = -1.0f;  // writes land in the buffer
  EXPECT_EQ(buffer[6], -1.0f);
}

TEST(OffsetArray, FatalErrorCarriesTheMessage) {
  try {
    fatal_error("Too many iterations in routine jacobi");
    FAIL() << "fatal_error returned";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "Too many iterations in routine jacobi");
  }
}

TEST(OffsetArray, ImpossibleAllocationsAreReportedNotWritten) {
  // A reversed range would otherwise hand out a block smaller than its indices.
  EXPECT_THROW(float_matrix(1, 0, 1, 3), FatalError);
  EXPECT_THROW(plain_vector(3, 1), FatalError);
  try {
    float_matrix(1, 1 << 20, 1, 1 << 20);  // 2^40 floats: beyond 32-bit offsets
    FAIL();
  } catch (const FatalError& error) {
    EXPECT_NE(std::string(error.what()).find("float_matrix()"), std::string::npos);
  }
}

}  // namespace
}  // namespace sarvelo
