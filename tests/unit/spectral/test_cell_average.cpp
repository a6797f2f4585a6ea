// Cell-averaged tensor near the origin and the symmetric square root:
// reference bits, the integrand and its weight, the normalisation, the
// thread-local parameters, and the square root's special cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <latch>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/constants.hpp"
#include "common/error.hpp"
#include "numerics/cubature.hpp"
#include "spectral/cell_average.hpp"
#include "spectral/point_amplitude.hpp"
#include "support/mat3_bits.hpp"
#include "support/reference_data.hpp"
#include "spectral/sqrt_lanes.hpp"
#include "support/per_isa.hpp"
#include "support/same_bits.hpp"

namespace sarvelo {
namespace {

using testing_support::PerIsa;
using testing_support::same_bits;

using testdata::bits_of;

using testdata::hex_of;
using testdata::mat3_from_hex;

// Checks the tensor averaged over one wavenumber cell and the symmetric square root taken of it,
// mostly by exact float bits. The integrand gets only two coordinates and reads the rest from
// thread-local parameters, so a test that calls an integrand directly must first fill
// cell_integrand_params() on the same thread. The square root is covered in two steps:
// symmetric_sqrt is held to reference bits and to its algebra, and then the fast and lane versions
// are held to symmetric_sqrt bit for bit.
Mat3 diagonal(float a, float b, float c) {
  Mat3 m = mat3_zero();
  m(0, 0) = a;
  m(1, 1) = b;
  m(2, 2) = c;
  return m;
}

// The internal box lengths of the reference boxes and the tolerance of the
// synthesis (bits 0x3B23D70A).
constexpr BoxLengths kLengths{512.0f, 128.0f, 96.0f};
constexpr float kTolerance = kCellTolerance;

// The reference file lists each cell tensor followed by its square root; the
// root is taken of the listed tensor, so that the two checks stay apart.
TEST(CellAverage, MatchesReferenceBits) {
  int tensors = 0, roots = 0;
  std::string listed_key;
  Mat3 listed_tensor;
  for (const auto& row : testdata::read_reference_rows("amplitudes.tsv")) {
    const bool is_tensor = row[0] == "cell_tensor";
    // The same file holds the rows of the point amplitude tests, so other routine names are passed
    // over.
    if (!is_tensor && row[0] != "symmetric_sqrt(cell_tensor)") continue;
    const std::string key = row[1] + " " + row[2] + " " + row[3] + " k = " + row[4] + " " +
                            row[5] + " " + row[6];
    SCOPED_TRACE(row[0] + " " + key);
    const Mat3 expected = mat3_from_hex(row, 7);
    if (is_tensor) {
      const Wavenumber k{std::stof(row[4]), std::stof(row[5]), std::stof(row[6])};
      const Mat3 tensor = cell_tensor<SystemMaths>(
          std::stof(row[1]), std::stof(row[2]), std::stof(row[3]), k, kLengths, false, kTolerance);
      EXPECT_EQ(hex_of(tensor), hex_of(expected));
      listed_key = key;
      listed_tensor = expected;
      ++tensors;
    } else {
      // A root row must come right after its own tensor among the rows used here; otherwise
      // listed_tensor would still hold an earlier matrix.
      ASSERT_EQ(key, listed_key) << "square root without its tensor";
      EXPECT_EQ(hex_of(symmetric_sqrt(listed_tensor)), hex_of(expected));
      ++roots;
    }
  }
  // The counts catch an empty file or changed routine names, with which the loop would skip its
  // rows and pass without checking anything.
  EXPECT_EQ(tensors, 21);
  EXPECT_EQ(roots, 21);
}

TEST(CellAverage, TensorIsExactlySymmetricAndIgnoresL1) {
  const Wavenumber k{0.0122718457f, -0.0490873866f, 0.130899698f};
  const Mat3 c = cell_tensor<SystemMaths>(1.0f, 30.0f, 3.9f, k, kLengths, false, kTolerance);
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) EXPECT_EQ(bits_of(c(r, col)), bits_of(c(col, r)));
  // L1 drops from 512 to 1 at the same k and the bits must not move: the average runs over k2 and
  // k3 only, and its weight uses just L2 and L3.
  const Mat3 other = cell_tensor<SystemMaths>(1.0f, 30.0f, 3.9f, k, BoxLengths{1.0f, 128.0f, 96.0f},
                                              false, kTolerance);
  EXPECT_EQ(hex_of(other), hex_of(c));
}

TEST(CellAverage, IntegrandWeighsTheTensorByTheCellResponse) {
  const Wavenumber centre{0.0122718457f, 0.0490873866f, -0.0654498488f};
  CellIntegrandParams& params = cell_integrand_params();
  // The last two values, 0 and 2, pick the tensor component, which is why the results are compared
  // with t(0, 2).
  params = CellIntegrandParams{1.0f, 30.0f, 3.9f, false, centre, kLengths, 0, 2};
  const Mat3 t = sheared_tensor<SystemMaths>(1.0f, 30.0f, 3.9f, centre, false);
  // Weight 1 at the grid point: the component itself, row 0 column 2.
  EXPECT_EQ(cell_integrand<SystemMaths>(centre.k2, centre.k3), static_cast<double>(t(0, 2)));
  // One cell away in either direction the weight is sinc(pi)^2 ~ 1e-15.
  const double edge_y = static_cast<double>(centre.k3 + 6.2831855f / kLengths.L3);
  // An offset of 2 pi / L times L / 2 makes the sinc argument pi in size. The step goes up in k3
  // and down in k2, so both signs of the offset are tried.
  const double edge_x = static_cast<double>(centre.k2 - 6.2831855f / kLengths.L2);
  EXPECT_LT(std::fabs(cell_integrand<SystemMaths>(centre.k2, edge_y)), 1e-12 * std::fabs(t(0, 2)));
  EXPECT_LT(std::fabs(cell_integrand<SystemMaths>(edge_x, centre.k3)), 1e-12 * std::fabs(t(0, 2)));
}

// The weight alone, as cell_integrand forms it, standing in for a constant
// unit tensor.
double unit_tensor_integrand(double x, double y) {
  // The cubature passes only x, which is k2, and y, which is k3. Centre and box lengths come from
  // the thread-local parameters, so the caller must set them before integrating, and on the thread
  // that integrates.
  const CellIntegrandParams& p = cell_integrand_params();
  const float s3 =
      sinc<SystemMaths>(((p.centre.k3 - static_cast<float>(y)) * p.box_lengths.L3) / 2.0f);
  const float s2 =
      sinc<SystemMaths>(((p.centre.k2 - static_cast<float>(x)) * p.box_lengths.L2) / 2.0f);
  const double w = static_cast<double>(s3 * s2);
  return w * w;
}

TEST(CellAverage, ConstantTensorIsReproducedAfter279Evaluations) {
  // Integrated over the rectangle cell_tensor_component uses (one cell either
  // side) and normalised the same way, a constant comes back times a factor
  // just below 1 that does not depend on the box.
  const Wavenumber centre{0.0f, 0.0490873866f, 0.0654498488f};
  std::vector<double> factors;
  for (const BoxLengths& lengths : {kLengths, BoxLengths{64.0f, 40.0f, 250.0f}}) {
    cell_integrand_params() = CellIntegrandParams{1.0f, 30.0f, 3.9f, false, centre, lengths, 0, 0};
    const float d2 = 6.2831855f / lengths.L2, d3 = 6.2831855f / lengths.L3;
    std::int32_t evaluations = 0, status = -1;
    const double integral = cubature_2d(
        unit_tensor_integrand, centre.k2 - d2, centre.k2 + d2, centre.k3 - d3, centre.k3 + d3,
        static_cast<double>(kTolerance), 14000, evaluations, status);
    // In units of the cell width the weight has the same shape for both boxes, so the cubature
    // must subdivide alike and spend the same number of evaluations.
    EXPECT_EQ(evaluations, 279);
    EXPECT_EQ(status, kCubatureOk);
    // With u = (k - k') L / 2 each direction of the integral contributes 2 / L times a fixed
    // number, so the product L2 * L3 in n cancels the box. That is why the factors of the two
    // boxes can be compared directly below.
    const double n = static_cast<double>((1.22686f * lengths.L2) * lengths.L3);
    const double d = static_cast<double>(6.2831855f * 6.2831855f);
    factors.push_back(n / d * static_cast<float>(integral));
  }
  EXPECT_LT(factors[0], 1.0);
  EXPECT_GT(factors[0], 0.99);
  EXPECT_NEAR(factors[1], factors[0], 1e-6);
}

TEST(CellAverage, ConcurrentThreadsKeepTheirOwnParameters) {
  struct Job {
    float alpha, scale, gamma;
    Wavenumber centre;
  };
  // The jobs differ in level, length scale, shear and centre, so a parameter leaking from one
  // thread to the other would change the result bits.
  const Job jobs[2] = {{1.0f, 30.0f, 3.9f, {0.0122718457f, 0.0f, 0.0f}},
                       {0.05f, 33.6f, 2.5f, {0.0f, 0.0490873866f, 0.0654498488f}}};
  Mat3 sequential[2];
  for (int j = 0; j < 2; ++j)
    sequential[j] = cell_tensor<SystemMaths>(jobs[j].alpha, jobs[j].scale, jobs[j].gamma,
                                             jobs[j].centre, kLengths, false, kTolerance);

  constexpr int kRepeats = 8;
  Mat3 concurrent[2][kRepeats];
  std::latch start(2);
  std::vector<std::thread> threads;
  // Each thread takes j by value, because the loop changes it, and writes only its own row of
  // concurrent. The latch releases both together so that their integrations overlap, and the joins
  // come before the rows are read.
  for (int j = 0; j < 2; ++j)
    threads.emplace_back([&, j] {
      start.arrive_and_wait();
      for (Mat3& result : concurrent[j])
        result = cell_tensor<SystemMaths>(jobs[j].alpha, jobs[j].scale, jobs[j].gamma,
                                          jobs[j].centre, kLengths, false, kTolerance);
    });
  for (std::thread& t : threads) t.join();
  for (int j = 0; j < 2; ++j)
    for (const Mat3& result : concurrent[j]) EXPECT_EQ(hex_of(result), hex_of(sequential[j]));
}

struct RootCase {
  Mat3 tensor;
  Mat3 root;
  const char* why;
};

TEST(SymmetricSqrt, DiagonalAndDegenerateTensors) {
  const RootCase cases[] = {
      {diagonal(4.0f, 9.0f, 16.0f), diagonal(2.0f, 3.0f, 4.0f), "exact roots"},
      {diagonal(-1.0f, 4.0f, 0.0f), diagonal(0.0f, 2.0f, 0.0f), "negative and zero eigenvalues"},
      {mat3_zero(), mat3_zero(), "zero tensor"},
      {diagonal(NAN, 1.0f, 1.0f), diagonal(0.0f, 1.0f, 1.0f), "NaN eigenvalue counts as 0"},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(symmetric_sqrt(c.tensor), c.root);
  }
}

TEST(SymmetricSqrt, ReadsOnlyTheUpperTriangle) {
  Mat3 upper = diagonal(2.0f, 2.0f, 1.0f);
  upper(0, 1) = 1.0f;
  Mat3 full = upper;
  full(1, 0) = 1.0f;
  Mat3 skewed = upper;
  // The three inputs differ only in element (1, 0), which is 0 in upper, 1 in full and 5 in
  // skewed, so equal bits show that it is not read.
  skewed(1, 0) = 5.0f;
  const Mat3 root = symmetric_sqrt(full);
  EXPECT_EQ(hex_of(symmetric_sqrt(skewed)), hex_of(root));
  EXPECT_EQ(hex_of(symmetric_sqrt(upper)), hex_of(root));
  const float s3 = std::sqrt(3.0f);
  // The upper block [[2, 1], [1, 2]] has eigenvalues 3 and 1, so its root has (sqrt(3) + 1) / 2 =
  // 1.366 on the diagonal and (sqrt(3) - 1) / 2 = 0.366 beside it. Check: 1.366^2 + 0.366^2 = 2
  // and 2 * 1.366 * 0.366 = 1.
  const float expected[9] = {(s3 + 1) / 2, (s3 - 1) / 2, 0, (s3 - 1) / 2, (s3 + 1) / 2, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(root.m[i], expected[i], 2e-7f) << "element " << i;
}

TEST(SymmetricSqrt, SquareReproducesPositiveTensors) {
  for (const Wavenumber& k : {Wavenumber{0.0122718457f, -0.0490873866f, 0.130899698f},
                              Wavenumber{-0.245436937f, 0.785398185f, -0.392699093f},
                              Wavenumber{3.0f, 2.0f, 1.0f}}) {
    // Sheared tensors are rank 2 (k is a null vector); add an isotropic part
    // to cover full rank as well.
    for (float extra : {0.0f, 1.0f}) {
      Mat3 t = sheared_tensor<SystemMaths>(1.0f, 30.0f, 3.9f, k, false);
      float size = 0.0f;
      for (float v : t.m) size = std::fmax(size, std::fabs(v));
      t = mat3_add(t, diagonal(extra * size, extra * size, extra * size));
      const Mat3 root = symmetric_sqrt(t);
      const Mat3 square = mat3_mul(root, root);
      // The tolerance follows the largest element of the sheared tensor. With extra = 1 the added
      // diagonal can double that element, hence the factor 1 + extra.
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(square.m[i], t.m[i], 2e-6f * size * (1 + extra));
    }
  }
}

// --- Symmetric square roots ----------------------------------------------------

std::vector<Mat3> sqrt_cases() {
  auto m = [](std::initializer_list<float> v) {
    Mat3 r;
    std::copy(v.begin(), v.end(), r.m.begin());
    return r;
  };
  std::vector<Mat3> cases = {
      m({4, 0, 0, 0, 9, 0, 0, 0, 16}),   // converged at once
      m({-1, 0, 0, 0, 4, 0, 0, 0, 0}),   // negative and zero eigenvalues
      Mat3{},                            // zero
      m({2, 1, 0, 5, 2, 0, 0, 0, 1}),    // lower triangle not read
      m({1, 1, 1, 1, 1, 1, 1, 1, 1}),    // rank one
      m({1, 1e-7f, 0, 1e-7f, 1, 0, 0, 0, 1}),  // nearly equal diagonal: small-angle rotations
      m({1e-30f, 1e-31f, 0, 1e-31f, 2e-30f, 3e-31f, 0, 3e-31f, 1e-30f}),
      // subnormal elements, and off-diagonal elements whose double overflows
      m({3e-39f, 1e-44f, 2e-45f, 1e-44f, 7e-39f, 4e-42f, 2e-45f, 4e-42f, 1e-38f}),
      m({1e-30f, 3e-40f, 0, 3e-40f, 1e-30f, 0, 0, 0, 5e-31f}),
      m({1e30f, 2e38f, 0, 2e38f, 3e30f, 0, 0, 0, 1}),
      m({3e38f, 1.8e38f, 1e37f, 1.8e38f, 1e38f, 2e36f, 1e37f, 2e36f, 1e30f}),
  };
  std::mt19937 engine(11);
  std::normal_distribution<float> normal;
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 400; ++i) {
    Mat3 a;
    // In every third matrix each element gets its own power of two from 2^-30 to 2^30, which makes
    // badly scaled tensors; the others stay near 1.
    for (float& x : a.m) x = std::ldexp(normal(engine), i % 3 == 0 ? exponent(engine) : 0);
    Mat3 t = mat3_mul(a, mat3_transpose(a));  // semi-definite, exactly symmetric
    // The right-hand side is read before either element is written, so both receive the negated
    // old value and the tensor stays symmetric.
    if (i % 5 == 0) t(0, 1) = t(1, 0) = -t(0, 1);  // may be indefinite
    cases.push_back(t);
  }
  return cases;
}

class FastSquareRoot : public PerIsa {};
SARVELO_PER_ISA(FastSquareRoot);

TEST_P(FastSquareRoot, MatchesSymmetricSqrtBitForBit) {
  const std::vector<Mat3> cases = sqrt_cases();
  std::vector<Mat3> expected;
  for (const Mat3& t : cases) expected.push_back(symmetric_sqrt(t));
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(same_bits(symmetric_sqrt_fast(cases[i]), expected[i])) << "case " << i;
  // The counts are 411, 3 and 1: a tensor's root must not depend on how many neighbours share the
  // call. Each count starts at the first tensor, so expected[i] fits them all.
  for (const std::size_t count : {cases.size(), std::size_t{3}, std::size_t{1}}) {
    SCOPED_TRACE(testing::Message() << count << " tensors");
    std::vector<Mat3> out(count);
    symmetric_sqrt_lanes(cases.data(), out.data(), count);
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_TRUE(same_bits(out[i], expected[i])) << "case " << i;
  }
}

// Tensors [[1, a, 0], [a, d, 0], [0, 0, 1]] whose first rotation's cosine,
// fl(1 / sqrt(t^2 + 1)) in double, lies within 2^-37 of a float rounding
// boundary: the lanes' estimate cannot decide it and must evaluate it.
std::vector<Mat3> cosine_boundary_cases() {
  std::vector<Mat3> cases;
  std::mt19937 engine(5);
  std::uniform_real_distribution<float> uniform(0.05f, 3.0f);
  // Draws are rejected until 12 remain. The cosine lies between 0.707 and 1, where a rounding
  // boundary is at most 2^-25 away, so a window of 2^-37 keeps roughly one draw in five thousand.
  while (cases.size() < 12) {
    const float a = uniform(engine), d = uniform(engine);
    const float h = d - 1.0f;
    const float g = static_cast<float>(100.0 * static_cast<double>(std::fabs(a)));
    if (std::fabs(h) + g == std::fabs(h)) continue;  // only the large-angle branch
    const float theta = static_cast<float>(0.5 * static_cast<double>(h) / static_cast<double>(a));
    const float theta_sq = theta * theta;
    const float t = static_cast<float>(1.0 / (std::fabs(static_cast<double>(theta)) +
                                              std::sqrt(static_cast<double>(theta_sq) + 1.0)));
    // Only the square of t enters the cosine, so the sign of the rotation is left out above. The
    // sum t * t + 1 is rounded to float before the root is taken in double.
    const double e = 1.0 / std::sqrt(static_cast<double>(t * t + 1.0f));
    const float f = static_cast<float>(e);
    // The boundary is the midpoint between f and its float neighbour on the side where e lies.
    // Double holds that midpoint exactly.
    const double boundary =
        (static_cast<double>(f) + static_cast<double>(std::nextafter(f, e > f ? 2.0f : 0.0f))) / 2.0;
    if (std::fabs(e - boundary) > 0x1p-37 * e) continue;
    Mat3 m{};
    m(0, 0) = 1.0f;
    m(0, 1) = m(1, 0) = a;
    m(1, 1) = d;
    m(2, 2) = 1.0f;
    cases.push_back(m);
  }
  return cases;
}

TEST_P(FastSquareRoot, CosinesNearARoundingBoundaryKeepTheReferenceBits) {
  std::vector<Mat3> cases = cosine_boundary_cases();
  const std::vector<Mat3> others = sqrt_cases();
  // The first 20 are the 11 hand-written cases and 9 random ones, giving 32 tensors in which hard
  // cosines sit beside zero, subnormal and very large inputs.
  cases.insert(cases.end(), others.begin(), others.begin() + 20);  // boundary cases beside others
  std::vector<Mat3> out(cases.size());
  symmetric_sqrt_lanes(cases.data(), out.data(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(same_bits(out[i], symmetric_sqrt(cases[i]))) << "case " << i;
}

TEST_P(FastSquareRoot, NonConvergenceEndsAsInTheReference) {
  Mat3 t{};
  // The NaN goes in the upper triangle, the half that is read. Placed third among five tensors, it
  // must raise the error even though the zero tensors around it converge.
  t(0, 1) = std::numeric_limits<float>::quiet_NaN();
  std::vector<Mat3> in(5, Mat3{});
  in[2] = t;
  std::vector<Mat3> out(5);
  try {
    symmetric_sqrt_lanes(in.data(), out.data(), in.size());
    ADD_FAILURE() << "a NaN converged";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "Too many iterations in routine jacobi");
  }
  EXPECT_THROW(symmetric_sqrt_fast(t), FatalError);
}

}  // namespace
}  // namespace sarvelo
