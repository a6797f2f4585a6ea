// The fast synthesis path against the reference code: normals, square roots,
// amplitude rows and whole boxes, bit for bit, for every thread count and
// instruction set; and the many-seeds series.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "entry/simulation.hpp"
#include "numerics/deviate_stream.hpp"
#include "numerics/deviates.hpp"
#include "spectral/reference_amplitude.hpp"
#include "spectral/alias_sum.hpp"
#include "spectral/amplitude_rows.hpp"
#include "spectral/cell_average.hpp"
#include "spectral/point_amplitude.hpp"
#include "spectral/sqrt_lanes.hpp"
#include "support/per_isa.hpp"
#include "support/reference_data.hpp"
#include "support/same_bits.hpp"
#include "boxfile/sha256.hpp"

namespace sarvelo {
namespace {

using testing_support::PerIsa;
using testing_support::same_bits;

// --- Normals -------------------------------------------------------------------

TEST(NormalStream, GivesTheNormalsOfGaussianDeviate) {
  // Restart seeds (0, negative, the most negative), a positive seed before the
  // table is filled, and the modulus, whose first table is all zeros.
  for (const std::int32_t seed : {0, -1, 1, 7, -7, -123456789, INT32_MIN, -2147483647, 2147483647}) {
    SCOPED_TRACE(seed);
    // A fresh zeroed state for each seed, so the table counts as unfilled and no spare normal
    // carries over from the seed before.
    DeviateState state{};
    std::int32_t s = seed;
    std::vector<float> expected(40000);
    for (float& v : expected) v = gaussian_deviate(s, state);

    // Chunks of uneven sizes cross the stream's internal blocks anywhere.
    NormalStream whole(seed), split(seed);
    std::vector<float> got(expected.size()), pairs(expected.size());
    // Chunk sizes run 2, 8, 26, 80, 242, 728, 190 and so on. 3 * chunk, 998 and 2 are all even, so
    // each chunk is even and at most 998, and the final clamp stays even because 40000 is. An odd
    // total here would make fill throw.
    for (std::size_t done = 0, chunk = 2; done < got.size(); done += chunk, chunk = chunk * 3 % 998 + 2) {
      chunk = std::min(chunk, got.size() - done);
      whole.fill(got.data() + done, chunk);
      split.fill_pairs(pairs.data() + done, chunk);
    }
    // The pairs written chunk by chunk are turned into normals in one call over the whole array,
    // so the result must not depend on where the chunk borders fell.
    NormalStream::finish_pairs(pairs.data(), pairs.size());
    EXPECT_TRUE(same_bits(got, expected));
    EXPECT_TRUE(same_bits(pairs, expected));
  }
  NormalStream stream(-1);
  float odd[3];
  // Normals come in pairs, so an odd count is refused with an exception instead of being rounded
  // or leaving a spare behind.
  EXPECT_THROW(stream.fill(odd, 3), FatalError);
}

// --- Symmetric square roots ----------------------------------------------------

std::vector<Mat3> sqrt_cases() {
  // Copies the list into the matrix storage without a bounds check, so a list must hold nine
  // values and no more.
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
  };
  // The fixed engine seed repeats the same matrices on every run with one standard library.
  // Another library's normal_distribution may give others, which does no harm because the expected
  // roots are computed in the same run.
  std::mt19937 engine(11);
  std::normal_distribution<float> normal;
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 400; ++i) {
    Mat3 a;
    // Every third matrix scales each element by its own power of two from 2^-30 to 2^30, which
    // mixes very different magnitudes within one tensor. The products stay inside the float range.
    for (float& x : a.m) x = std::ldexp(normal(engine), i % 3 == 0 ? exponent(engine) : 0);
    Mat3 t = mat3_mul(a, mat3_transpose(a));  // semi-definite, exactly symmetric
    // Both mirror elements change sign, so the tensor stays symmetric. On a matrix of all ones
    // this moves the determinant from 0 to -4, which means a negative eigenvalue.
    if (i % 5 == 0) t(0, 1) = t(1, 0) = -t(0, 1);  // may be indefinite
    cases.push_back(t);
  }
  return cases;
}

class FastSquareRoot : public PerIsa {};
SARVELO_PER_ISA(FastSquareRoot);

// symmetric_sqrt supplies the expected bits, and both the single-tensor and the array routine must
// reproduce them. Comparing bits rather than values also catches a changed order of rounding.
TEST_P(FastSquareRoot, MatchesSymmetricSqrtBitForBit) {
  const std::vector<Mat3> cases = sqrt_cases();
  std::vector<Mat3> expected;
  for (const Mat3& t : cases) expected.push_back(symmetric_sqrt(t));
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(same_bits(symmetric_sqrt_fast(cases[i]), expected[i])) << "case " << i;
  // The full list has 7 + 400 = 407 tensors. That is odd, so any even lane width leaves a partly
  // filled last group, and counts of 3 and 1 try very short input.
  for (const std::size_t count : {cases.size(), std::size_t{3}, std::size_t{1}}) {
    SCOPED_TRACE(testing::Message() << count << " tensors");
    std::vector<Mat3> out(count);
    symmetric_sqrt_lanes(cases.data(), out.data(), count);
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_TRUE(same_bits(out[i], expected[i])) << "case " << i;
  }
}

// The NaN tensor sits in the middle of five, between zero tensors that converge. One element that
// never converges must fail the whole call even when its neighbours are finished.
TEST_P(FastSquareRoot, NonConvergenceEndsAsInTheReference) {
  Mat3 t{};
  t(0, 1) = std::numeric_limits<float>::quiet_NaN();
  std::vector<Mat3> in(5, Mat3{});
  in[2] = t;
  std::vector<Mat3> out(5);
  try {
    symmetric_sqrt_lanes(in.data(), out.data(), in.size());
    ADD_FAILURE() << "a NaN converged";
  } catch (const FatalError& error) {
    // The full text is compared, so the array routine has to keep the reference wording exactly.
    EXPECT_STREQ(error.what(), "Too many iterations in routine jacobi");
  }
  EXPECT_THROW(symmetric_sqrt_fast(t), FatalError);
}

// --- Amplitude rows ---------------------------------------------------------------

struct GridCase {
  std::int32_t n1, n2, n3;
  BoxLengths lengths;
  float alpha_eps, length_scale, shear_gamma;
  bool alias;
  const char* why;
};

// A case whose L1 and L2 differ must have at least one visited point inside the near-origin
// limits, because the test below asserts it. The cube is exempt.
const GridCase kGrids[] = {
    {8, 8, 8, {300, 80, 60}, 0.8f, 12, 3.9f, false, "near-origin cells, shear"},
    {8, 8, 8, {300, 80, 60}, 0.8f, 12, 3.9f, true, "near-origin cells, aliases"},
    {16, 8, 16, {64, 64, 64}, 0.3f, 25, 3.9f, true, "cube: no near-origin cells"},
    {16, 16, 4, {800, 200, 200}, 0.3f, 25, 0.0f, false, "no shear: isotropic"},
    {16, 16, 4, {800, 200, 200}, 0.3f, 25, 0.0f, true, "no shear, aliases"},
    {1, 2, 2, {64, 32, 32}, 0.5f, 20, 3.9f, true, "one row, the k1 = 0 branch only"},
    {4, 2, 2, {100, 30, 30}, 0.5f, 20, 3.9f, false, "Nyquist planes only"},
};

// The amplitude synthesize_field computes at (i1, i2, i3).
Mat3 reference_amplitude(const AmplitudeGrid& g, std::int32_t i1, std::int32_t i2,
                         std::int32_t i3) {
  // Indices i1, i2 and i3 count from 1 while the wavenumber arrays count from 0, hence the
  // subtractions.
  const Wavenumber k{g.k1[i1 - 1], g.k2[i2 - 1], g.k3[i3 - 1]};
  return reference_amplitude(g, k, is_near_origin(g.limits, k, g.length_scale));
}

class AmplitudeRows : public PerIsa {};
SARVELO_PER_ISA(AmplitudeRows);

// Whole rows from amplitude_row are checked against the reference evaluated one point at a time.
// The row buffer and scratch are reused for each i1 without clearing, so a visited point that is
// not written would keep an older value and show up as a mismatch.
TEST_P(AmplitudeRows, MatchThePointByPointModel) {
  for (const GridCase& c : kGrids) {
    SCOPED_TRACE(c.why);
    const std::array<float, 3> limits =
        near_origin_limits({c.lengths.L1, c.lengths.L2, c.lengths.L3}, c.length_scale);
    {
      const AmplitudeGrid grid = make_amplitude_grid(c.n1, c.n2, c.n3, c.lengths, c.alpha_eps,
                                                     c.length_scale, c.shear_gamma, limits,
                                                     false, c.alias);
      RowScratch scratch;
      std::vector<Mat3> row(row_slots(grid));
      int near = 0, mismatches = 0;
      for (std::int32_t i1 = 1; i1 <= c.n1; ++i1) {
        amplitude_row(grid, i1, row.data(), scratch);
        for (std::int32_t i2 = 1; i2 <= c.n2; ++i2)
          for (std::int32_t i3 = 1; i3 <= c.n3 / 2 + 1; ++i3) {
            // Points the grid does not visit are left out of the comparison, so the contents of
            // their slots are not constrained here.
            if (!is_visited(grid, i1, i2, i3)) continue;
            const Mat3 expected = reference_amplitude(grid, i1, i2, i3);
            // i3 runs fastest, with n3 / 2 + 1 slots for each i2. With n3 = 8 that is five slots,
            // so i2 = 2, i3 = 3 lands at index 5 + 2 = 7.
            const Mat3& got = row[(i2 - 1) * (c.n3 / 2 + 1) + i3 - 1];
            // The counter moves only on a mismatch. The first three are reported by position, the
            // rest are only counted, and the check after the loops gives the total.
            if (!same_bits(got, expected) && mismatches++ < 3)
              ADD_FAILURE() << "point " << i1 << "," << i2 << "," << i3;
            // Counts the points inside all three limits without calling is_near_origin, to show
            // that the case really exercises that branch.
            near += std::fabs(grid.k1[i1 - 1] * c.length_scale) < limits[0] &&
                    std::fabs(grid.k2[i2 - 1] * c.length_scale) < limits[1] &&
                    std::fabs(grid.k3[i3 - 1] * c.length_scale) < limits[2];
          }
      }
      EXPECT_EQ(mismatches, 0);
      if (c.lengths.L1 != c.lengths.L2) {
        EXPECT_GT(near, 0) << "the case should reach the cells";
      }
    }
  }
}

// --- Whole boxes -----------------------------------------------------------------------

struct BoxCase {
  SimulationParameters parameters;
  const char* why;
};

// Later tests pick entries 3 to 6 by index and rely on their properties, so add new boxes at the
// end. The y and z directions are doubled internally: 128 x 32 x 32 points become 128 x 64 x 64 =
// 524288.
const BoxCase kBoxes[] = {
    {{64, 16, 16, 1, 1, 1, false, 0.5f, 20, 3.9f, 3}, "internal 1 x 2 x 2"},
    {{64, 16, 16, 1, 1, 1, true, 0.5f, 20, 3.9f, 3}, "internal 1 x 2 x 2, aliases"},
    {{64, 16, 16, 2, 1, 1, true, 0.5f, 20, 3.9f, -4}, "two rows, planes only"},
    {{300, 40, 30, 8, 4, 4, false, 0.8f, 12, 3.9f, 17}, "near-origin cells"},
    {{300, 40, 30, 8, 4, 4, true, 0.8f, 12, 3.9f, 17}, "near-origin cells, aliases"},
    {{128, 64, 64, 16, 32, 32, false, 0.3f, 25, 3.9f, 9}, "cube internally: no cells"},
    {{2000, 200, 50, 32, 16, 1, true, 0.2f, 40, 3.2f, -77}, "flat: no interior planes"},
    {{800, 100, 100, 16, 8, 8, false, 0.3f, 25, 0.0f, 2024}, "no shear"},
    {{2048, 64, 64, 128, 32, 32, true, 0.1f, 29.4f, 3.9f, 5}, "half a million points, aliases"},
    {{2048, 64, 64, 512, 32, 32, false, 0.1f, 29.4f, 3.9f, 1}, "two million points"},
};

// The reference box is computed once per case and compared with each thread count. Five threads do
// not divide the 8, 16 or 32 points along x evenly, and they outnumber the rows of the smallest
// boxes.
TEST(FastSynthesis, MatchesTheReferenceForEveryThreadCount) {
  for (const BoxCase& c : kBoxes) {
    SCOPED_TRACE(c.why);
    const SimulationParameters& p = c.parameters;
    std::vector<float> expected(field_size(p));
    simulate_reference(p, expected);
    for (const int threads : {1, 2, 5}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      // A NaN pattern shows any float the fast path leaves unwritten.
      std::vector<float> field(field_size(p), std::numeric_limits<float>::quiet_NaN());
      simulate(p, field, {{}, threads});
      EXPECT_TRUE(same_bits(field, expected));
    }
  }
}

TEST(FastSynthesis, ReferenceHashesHoldOnManyThreads) {
  for (const auto& r : testdata::read_reference_rows("boxes.tsv")) {
    SCOPED_TRACE(r[0]);
    // Columns 1 to 11 follow the member order of SimulationParameters, so reordering that struct
    // or the table breaks this initialiser. Column 0 is the label and column 12 the expected hash.
    const SimulationParameters p{std::stof(r[1]), std::stof(r[2]), std::stof(r[3]),
                                 std::stoi(r[4]), std::stoi(r[5]), std::stoi(r[6]),
                                 std::stoi(r[7]) != 0, std::stof(r[8]), std::stof(r[9]),
                                 std::stof(r[10]), std::stoi(r[11])};
    std::vector<float> field(field_size(p));
    simulate(p, field, {{}, 3});
    // The hash covers the raw bytes of the floats, so a single changed bit fails, a sign of zero
    // included.
    EXPECT_EQ(boxfile::sha256_hex(std::as_bytes(std::span(field))), r[12]);
  }
}

TEST(FastSynthesis, FailuresAreTheReferenceOnes) {
  // A zero level needs the empty level table; every thread count reports it.
  SimulationParameters p = kBoxes[3].parameters;
  p.alpha_eps = 0.0f;
  std::vector<float> field(field_size(p));
  for (const int threads : {1, 4}) {
    try {
      simulate(p, field, {{}, threads});
      ADD_FAILURE() << "a box came out of the empty tables";
    } catch (const FatalError& error) {
      // The error has to reach the caller with its type and text intact for four threads as well
      // as for one.
      EXPECT_STREQ(error.what(), "Bad xa input to routine splint");
    }
    // Nothing a failed box leaves behind (in the cell memo, say) reaches the next.
    std::vector<float> expected(field_size(kBoxes[3].parameters)), again(expected.size());
    simulate_reference(kBoxes[3].parameters, expected);
    // Runs straight after the failure, in the same process and with the same thread count, so any
    // state left over from the failed box would show.
    simulate(kBoxes[3].parameters, again, {{}, threads});
    EXPECT_TRUE(same_bits(again, expected));
  }
}

TEST(FastSynthesis, NonFiniteBoxesAreReportedOnEveryPath) {
  // Huge lengths overflow a step of the model, and so does a huge level. The
  // fast path checks the values as its last transform writes them, or scans
  // the box when there is no transform along x (points_x = 1).
  SimulationParameters huge_lengths = kBoxes[3].parameters;
  // This box keeps its 8 points along x, so it covers the check made in the last transform. The
  // other box has one point along x and covers the scan.
  huge_lengths.length_x = 1e13f;
  huge_lengths.length_y = huge_lengths.length_z = 1.25e12f;
  SimulationParameters huge_level = kBoxes[5].parameters;  // no cells, which would absorb it
  huge_level.points_x = 1;
  // Still finite as a float, whose largest value is about 3.4e38, but merely doubling it
  // overflows.
  huge_level.alpha_eps = 3e38f;
  for (const SimulationParameters& p : {huge_lengths, huge_level})
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << p.points_x << " points along x, " << threads << " threads");
      std::vector<float> field(field_size(p));
      EXPECT_THROW(simulate_reference(p, field), FatalError);
      try {
        simulate(p, field, {{}, threads});
        ADD_FAILURE() << "a box with non-finite values was returned";
      } catch (const FatalError& error) {
        // Only the word is required, so the fast path may phrase the rest of its message
        // differently from the reference.
        EXPECT_NE(std::string(error.what()).find("non-finite"), std::string::npos) << error.what();
      }
    }
}

TEST(FastSynthesis, ProgressRisesToOneOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  for (const int threads : {1, 3}) {
    std::vector<double> seen;
    bool elsewhere = false;
    const SimulationOptions options{[&](double f) {
                                      seen.push_back(f);
                                      // The flag accumulates over all calls, so one call from
                                      // another thread is enough to fail the check after the run.
                                      elsewhere |= std::this_thread::get_id() != caller;
                                    },
                                    threads};
    const SimulationParameters& p = kBoxes[4].parameters;
    std::vector<float> field(field_size(p));
    simulate(p, field, options);
    // Must be an ASSERT, since back() on an empty vector is undefined. The sorted check below
    // accepts repeated values, so progress may pause but not fall.
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  }
}

// --- Many seeds ------------------------------------------------------------------------------

TEST(BoxSeriesTest, EveryBoxIsTheBoxOfItsSeedAlone) {
  // Seed 5 appears twice with others in between, so state carried from one box to the next would
  // show. The seeds stored in the two boxes, 17 and -77, are absent, so a series that used its own
  // seed would fail too.
  const std::int32_t seeds[] = {5, -5, 0, 123, 5, INT32_MIN};
  for (const BoxCase* c : {&kBoxes[4], &kBoxes[6]})
    for (const bool cache : {false, true})
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << c->why << ", cache " << cache << ", " << threads);
        BoxSeries series(c->parameters, SeriesOptions{{}, threads, cache});
        EXPECT_EQ(series.field_size(), field_size(c->parameters));
        const SimulationParameters& p = c->parameters;
        const std::size_t matrices = std::size_t(p.points_x) * (2 * p.points_y) * (p.points_z + 1);
        // One matrix is nine 4-byte floats, 36 bytes. For 8 x 4 x 4 points that gives 8 * 8 * 5 =
        // 320 matrices, or 11520 bytes, already reported before the first box is generated.
        EXPECT_EQ(series.cache_bytes(), cache ? matrices * 36 : 0);
        std::vector<std::int32_t> done;
        series.generate_all(seeds, [&](std::int32_t seed, std::span<const float> box) {
          SimulationParameters p = c->parameters;
          p.seed = seed;
          std::vector<float> alone(field_size(p));
          simulate(p, alone);
          // The comparison happens inside the callback, so the test does not need the span to stay
          // valid afterwards.
          EXPECT_EQ(std::memcmp(box.data(), alone.data(), alone.size() * sizeof(float)), 0)
              << "seed " << seed;
          done.push_back(seed);
        });
        // Proves that the callback ran once per seed, in the given order and with the duplicate
        // kept. Without it, a series that made no calls would pass.
        EXPECT_EQ(done, std::vector<std::int32_t>(std::begin(seeds), std::end(seeds)));
      }
}

TEST(BoxSeriesTest, RejectsWhatSimulateRejects) {
  SimulationParameters p = kBoxes[3].parameters;
  p.points_y = 3;
  // Bad parameters must be refused on construction, before any box is requested.
  EXPECT_THROW(BoxSeries{p}, InvalidArgument);
  BoxSeries series(kBoxes[3].parameters);
  // One float short of a box: generate has to check the size of the caller's buffer and throw
  // rather than write past its end.
  std::vector<float> small(series.field_size() - 1);
  EXPECT_THROW(series.generate(1, small), InvalidArgument);
}

}  // namespace
}  // namespace sarvelo
