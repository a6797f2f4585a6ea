// Random deviates: the reference sequences bit for bit, restarts, the clamp
// below 1, the spare normal, and per-thread state.
#include <gtest/gtest.h>

#include <barrier>
#include <bit>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "numerics/deviates.hpp"
#include "support/reference_data.hpp"
#include "common/error.hpp"
#include "numerics/deviate_stream.hpp"
#include "support/same_bits.hpp"

namespace sarvelo {
namespace {

using testing_support::same_bits;

using testdata::bits_of;

std::vector<float> uniforms(std::int32_t seed, int count, DeviateState& state) {
  std::vector<float> values;
  for (int i = 0; i < count; ++i) values.push_back(uniform_deviate(seed, state));
  return values;
}

std::vector<float> uniforms(std::int32_t seed, int count) {
  DeviateState fresh;
  return uniforms(seed, count, fresh);
}

std::vector<float> gaussians(std::int32_t seed, int count, DeviateState& state) {
  std::vector<float> values;
  for (int i = 0; i < count; ++i) values.push_back(gaussian_deviate<SystemMaths>(seed, state));
  return values;
}

std::vector<float> gaussians(std::int32_t seed, int count) {
  DeviateState fresh;
  return gaussians(seed, count, fresh);
}

std::vector<std::uint32_t> bits(const std::vector<float>& values) {
  std::vector<std::uint32_t> out;
  for (float v : values) out.push_back(bits_of(v));
  return out;
}

// One state carries through the whole file, in file order: each sequence
// starts from a seed of 0 or below and must not depend on what ran before.
TEST(Deviates, ReferenceSequencesBitForBit) {
  const auto rows = testdata::read_reference_rows("deviates.tsv");
  ASSERT_EQ(rows.size(), 400u);
  DeviateState state;
  std::int32_t seed = 0;
  std::string current;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 5u);
    const std::string sequence = row[0] + " " + row[1];
    if (sequence != current) {
      ASSERT_EQ(row[2], "0") << sequence;
      EXPECT_EQ(state.has_spare, 0) << "an even number of normals leaves no spare";
      current = sequence;
      seed = std::stoi(row[1]);
    }
    SCOPED_TRACE(sequence + " index " + row[2]);
    const float value = row[0] == "uniform" ? uniform_deviate(seed, state)
                                            : gaussian_deviate<SystemMaths>(seed, state);
    EXPECT_EQ(bits_of(value), bits_of(testdata::float_from_hex(row[3])));
  }
}

// Seeds that must restart exactly as seed 1 on a table that was never filled.
TEST(Deviates, SeedsThatRestartAsOne) {
  const auto as_one = bits(uniforms(1, 60));
  struct Case { std::int32_t seed; const char* why; };
  const Case cases[] = {
      {-1, "magnitude 1"},
      {0, "zero restarts as 1"},
      {12345, "positive seed before the first fill is ignored"},
      {2147483647, "positive modulus before the first fill is ignored too"},
      {INT32_MIN, "-2^31 has no 32-bit magnitude"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " (" << c.why << ")");
    EXPECT_EQ(bits(uniforms(c.seed, 60)), as_one);
  }
  EXPECT_EQ(bits(gaussians(INT32_MIN, 20)), bits(gaussians(-1, 20)));
}

// -(2^31 - 1) seeds the generator with the modulus itself: the table fills with
// zeros, the first value is exactly 0, and the next call restarts as seed 1.
TEST(Deviates, NegativeModulusGivesZeroThenRestarts) {
  const auto values = uniforms(-2147483647, 41);
  EXPECT_EQ(bits_of(values[0]), 0u);
  const std::vector<float> rest(values.begin() + 1, values.end());
  EXPECT_EQ(bits(rest), bits(uniforms(1, 40)));
}

// The clamp keeps every result below 1. A table of equal entries makes the
// next output that entry whatever slot it picks.
TEST(Deviates, ResultStaysBelowOne) {
  struct Case { std::int32_t entry; std::uint32_t expected_bits; const char* why; };
  const Case cases[] = {
      {2147483646, 0x3F7FFFFEu, "rounds to 1.0f: clamped"},
      {2147483647 - 128, 0x3F7FFFFEu, "rounds to the largest float below 1: clamped"},
      {2147483647 - 384, 0x3F7FFFFDu, "just below the limit: kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    DeviateState state;
    state.shuffle_table.fill(c.entry);
    state.last_output = c.entry;
    std::int32_t seed = 1;
    EXPECT_EQ(bits_of(uniform_deviate(seed, state)), c.expected_bits);
    EXPECT_EQ(seed, 16807);  // one generator step, no restart
  }
}

// Only a negative seed discards a pending spare; 0 restarts the uniform table
// but still hands out the spare first.
TEST(Deviates, OnlyANegativeSeedDiscardsThePendingSpare) {
  const auto restarted = bits(gaussians(-1, 4));

  DeviateState state;
  std::int32_t seed = -12345;
  gaussian_deviate<SystemMaths>(seed, state);
  ASSERT_EQ(state.has_spare, 1);
  const float pending = state.spare;
  seed = 0;
  EXPECT_EQ(bits_of(gaussian_deviate<SystemMaths>(seed, state)), bits_of(pending));
  ASSERT_EQ(seed, 0);  // handing out the spare draws nothing
  EXPECT_EQ(bits(gaussians(seed, 4, state)), restarted);

  seed = -12345;
  gaussian_deviate<SystemMaths>(seed, state);
  ASSERT_EQ(state.has_spare, 1);
  EXPECT_EQ(bits(gaussians(-1, 4, state)), restarted);
}

// Two threads drawing in lockstep each see the sequence of a thread of their
// own, start from a zeroed state, and leave the main thread's state alone.
TEST(Deviates, EachThreadHasItsOwnState) {
  constexpr int kDraws = 200;
  const std::int32_t seeds[2] = {-12345, -777};
  const std::vector<std::uint32_t> expected[2] = {bits(gaussians(seeds[0], kDraws)),
                                                  bits(gaussians(seeds[1], kDraws))};
  const auto main_expected = bits(gaussians(-1, 2));

  std::int32_t main_seed = -1;
  const float main_first = gaussian_deviate<SystemMaths>(main_seed);  // main thread: spare pending

  std::barrier lockstep(2);
  std::vector<float> drawn[2];
  bool started_zeroed[2] = {false, false};
  auto draw = [&](int t) {
    const DeviateState& own = thread_deviate_state();
    started_zeroed[t] = own.last_output == 0 && own.has_spare == 0;
    std::int32_t seed = seeds[t];
    for (int i = 0; i < kDraws; ++i) {
      drawn[t].push_back(gaussian_deviate<SystemMaths>(seed));
      lockstep.arrive_and_wait();  // interleave the two threads' draws
    }
  };
  std::thread first(draw, 0);
  std::thread second(draw, 1);
  first.join();
  second.join();

  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(::testing::Message() << "thread " << t);
    EXPECT_TRUE(started_zeroed[t]);
    EXPECT_EQ(bits(drawn[t]), expected[t]);
  }
  EXPECT_EQ(bits_of(main_first), main_expected[0]);
  EXPECT_EQ(bits_of(gaussian_deviate<SystemMaths>(main_seed)), main_expected[1]);
}

// --- Normals -------------------------------------------------------------------

// With either maths: the stream takes its logarithms in arrays (in vector
// lanes for the portable maths), gaussian_deviate one at a time.
template <class M>
void expect_the_normals_of_gaussian_deviate() {
  SCOPED_TRACE(maths_name(M::choice));
  // Restart seeds (0, negative, the most negative), a positive seed before the
  // table is filled, and the modulus, whose first table is all zeros.
  for (const std::int32_t seed : {0, -1, 1, 7, -7, -123456789, INT32_MIN, -2147483647, 2147483647}) {
    SCOPED_TRACE(seed);
    DeviateState state{};
    std::int32_t s = seed;
    std::vector<float> expected(40000);
    for (float& v : expected) v = gaussian_deviate<M>(s, state);

    // Chunks of uneven sizes cross the stream's internal blocks anywhere.
    NormalStream whole(seed, M::choice), split(seed, M::choice);
    std::vector<float> got(expected.size()), pairs(expected.size());
    for (std::size_t done = 0, chunk = 2; done < got.size(); done += chunk, chunk = chunk * 3 % 998 + 2) {
      chunk = std::min(chunk, got.size() - done);
      whole.fill(got.data() + done, chunk);
      split.fill_pairs(pairs.data() + done, chunk);
    }
    NormalStream::finish_pairs(pairs.data(), pairs.size(), M::choice);
    EXPECT_TRUE(same_bits(got, expected));
    EXPECT_TRUE(same_bits(pairs, expected));
  }
}

TEST(NormalStream, GivesTheNormalsOfGaussianDeviate) {
  expect_the_normals_of_gaussian_deviate<SystemMaths>();
  expect_the_normals_of_gaussian_deviate<PortableMaths>();
  NormalStream stream(-1, Maths::system);
  float odd[3];
  EXPECT_THROW(stream.fill(odd, 3), FatalError);
}

}  // namespace
}  // namespace sarvelo
