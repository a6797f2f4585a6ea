// Jacobi eigen-decomposition: rotation counts, where the eigenvalues land,
// what is left of the input, the eigen-equation, and the non-convergence exit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "numerics/jacobi.hpp"

namespace sarvelo {
namespace {

// Input and expected outcome of one jacobi call. The eigenvalues are listed in the order jacobi
// leaves them, which is not sorted, and upper_after holds n(n-1)/2 values: for n = 3 the elements
// (1,2), (1,3), (2,3).
struct JacobiCase {
  const char* why;
  std::int32_t n;
  std::vector<float> matrix;            // row-major n x n, symmetric
  std::int32_t rotations;
  std::vector<float> eigenvalues;       // expected d[1..n]
  float eigenvalue_error;               // allowed |d - expected|; 0 means exact
  std::vector<float> upper_after;       // above the diagonal on return, row-major; empty: unchecked
};

// Rotation counts and exact values depend on the order of the float operations inside jacobi, so a
// change that is equal on paper can still fail here.
const JacobiCase kCases[] = {
    {"order 1 returns at the first test", 1, {5.5f}, 0, {5.5f}, 0, {}},
    {"diagonal, zero included: no rotation", 3, {3, 0, 0, 0, 0, 0, 0, 0, -2}, 0, {3, 0, -2}, 0,
     {0, 0, 0}},
    {"zero matrix", 2, {0, 0, 0, 0}, 0, {0, 0}, 0, {0}},
    {"2x2: a single rotation", 2, {2, 1, 1, 2}, 1, {1, 3}, 0, {0}},
    {"3x3: largest first, smallest last", 3, {4, 1, 0.5f, 1, 3, 0.25f, 0.5f, 0.25f, 1}, 9,
     {4.7017961f, 2.3836215f, 0.91458225f}, 1e-6f, {0, 0, 0}},
    {"rank one: the zero eigenvalues split into 0 and a rounding remnant", 3,
     {1, 2, 3, 2, 4, 6, 3, 6, 9}, 2, {0, 0, 14}, 1e-6f, {0, 0, 0}},
    // off_sum 45 makes the first threshold fl(45 * 0.2 / 9) = 1 = |a[1][2]|:
    // rotating it anyway takes 9 rotations.
    {"an element equal to the threshold is left alone", 3, {10, 1, 44, 1, 5, 0, 44, 0, 1}, 7,
     {49.741829f, 4.9979561f, -38.739785f}, 2e-5f, {}},
};

// Each case is checked twice over: against the recorded counts and values, then against the
// defining equations, which also cover the eigenvectors that the table does not list.
TEST(Jacobi, KnownMatricesDiagonalise) {
  for (const JacobiCase& c : kCases) {
    SCOPED_TRACE(c.why);
    const std::int32_t n = c.n;
    FloatMatrix a = float_matrix(1, n, 1, n);
    FloatMatrix v = float_matrix(1, n, 1, n);
    PlainVector d = plain_vector(1, n);
    // Turns 1-based indices into a row-major position: for n = 3, (2,3) is element 1 * 3 + 2 = 5.
    // It reads the case, not a, because jacobi overwrites part of a and the later checks need the
    // original matrix.
    auto input = [&](int i, int j) { return c.matrix[(i - 1) * n + (j - 1)]; };
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) a[i][j] = input(i, j);
    // Starts at -1 so that a count never written is noticed even in the cases that expect 0.
    std::int32_t rotations = -1;
    jacobi(a, n, d, v, rotations);

    EXPECT_EQ(rotations, c.rotations);
    for (int k = 1; k <= n; ++k) {
      // Zero error means the values are representable and must come out exactly; otherwise the
      // bound is absolute, not relative to the eigenvalue.
      if (c.eigenvalue_error == 0) {
        EXPECT_EQ(d[k], c.eigenvalues[k - 1]) << "k=" << k;
      } else {
        EXPECT_NEAR(d[k], c.eigenvalues[k - 1], c.eigenvalue_error) << "k=" << k;
      }
    }

    // Only the upper triangle may change, and it ends as given.
    std::size_t upper = 0;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        if (j > i) {
          // upper moves on only here, so upper_after must follow this row by row order.
          if (!c.upper_after.empty()) {
            EXPECT_EQ(a[i][j], c.upper_after[upper++]) << i << "," << j;
          }
        } else {
          EXPECT_EQ(a[i][j], input(i, j)) << i << "," << j;
        }
      }

    // A v_k = d_k v_k and orthonormal columns, to float accuracy.
    float scale = 0;
    // The largest element sets the size of the rounding error. With 8 epsilon about 9.5e-7, n = 3
    // and scale 44, the bound on A v is about 9.5e-7 * 3 * 45 = 1.3e-4; the added 1 keeps it above
    // zero for the zero matrix.
    for (float x : c.matrix) scale = std::fmax(scale, std::fabs(x));
    const double eps = 8 * std::numeric_limits<float>::epsilon();
    for (int k = 1; k <= n; ++k) {
      for (int i = 1; i <= n; ++i) {
        // Summed in double so that the check adds almost no rounding of its own to the float error
        // it measures. Eigenvector k is column k of v, hence v[j][k].
        double av = 0;
        for (int j = 1; j <= n; ++j) av += double{input(i, j)} * v[j][k];
        EXPECT_NEAR(av, double{d[k]} * v[i][k], eps * n * (scale + 1)) << i << "," << k;
      }
      // l runs over k too, so the same loop checks unit length (1) and orthogonality (0).
      for (int l = 1; l <= n; ++l) {
        double dot = 0;
        for (int i = 1; i <= n; ++i) dot += double{v[i][k]} * v[i][l];
        EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, eps * n) << k << "," << l;
      }
    }
  }
}

// An eigenvector may change sign and still pass the equations above, so this fixes the signs:
// column 1 is (c, -c) for eigenvalue 1, column 2 is (c, c) for eigenvalue 3.
TEST(Jacobi, TwoByTwoEigenvectorsAreTheDiagonals) {
  FloatMatrix a = float_matrix(1, 2, 1, 2);
  FloatMatrix v = float_matrix(1, 2, 1, 2);
  PlainVector d = plain_vector(1, 2);
  a[1][1] = 2;
  a[1][2] = 1;
  a[2][1] = 1;
  a[2][2] = 2;
  std::int32_t rotations = 0;
  jacobi(a, 2, d, v, rotations);
  const float c = 0.70710677f;  // the float nearest 1/sqrt(2)
  EXPECT_EQ(v[1][1], c);
  EXPECT_EQ(v[1][2], c);
  EXPECT_EQ(v[2][1], -c);
  EXPECT_EQ(v[2][2], c);
}

// NaN spreads through every sum it enters and never compares equal to zero, so the call has to end
// through the iteration limit, not by returning.
TEST(Jacobi, NanAboveTheDiagonalNeverConverges) {
  FloatMatrix a = float_matrix(1, 3, 1, 3);
  FloatMatrix v = float_matrix(1, 3, 1, 3);
  PlainVector d = plain_vector(1, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) a[i][j] = i == j ? 1.0f : 0.5f;
  // Only the upper element is set; its mirror a[3][1] stays 0.5.
  a[1][3] = std::numeric_limits<float>::quiet_NaN();
  std::int32_t rotations = 0;
  try {
    jacobi(a, 3, d, v, rotations);
    FAIL() << "jacobi returned";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "Too many iterations in routine jacobi");
  }
}

}  // namespace
}  // namespace sarvelo
