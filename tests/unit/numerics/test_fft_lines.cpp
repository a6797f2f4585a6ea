// The fast inverse real transform against rlft3: the same bits for every size,
// instruction set and thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "numerics/fft.hpp"
#include "numerics/fft_lines.hpp"
#include "numerics/offset_array.hpp"
#include "numerics/thread_pool.hpp"
#include "support/per_isa.hpp"
#include "support/same_bits.hpp"

namespace sarvelo {
namespace {

// One box size for the comparison with rlft3. The sizes count real points along each axis, so n1 *
// n2 * n3 is also the float count of the main array; why only labels a failure.
struct SizeCase {
  std::uint32_t n1, n2, n3;
  const char* why;
};

// Every side is a power of two and n3 is at least 2; the rejection test below tries sizes that
// break this. A new row is run on each instruction set and with both thread counts, so a large one
// costs several transforms.
constexpr SizeCase kSizes[] = {
    {1, 1, 2, "one complex element, split step of one pass"},
    {1, 2, 2, "smallest box of the generator"},
    {2, 2, 4, "n3 / 4 pass is the only interior pass"},
    {4, 4, 4, "every axis a single pass pair"},
    {8, 2, 16, "short y lines, partial lane batches"},
    {2, 16, 8, "z lines shorter than a vector tile"},
    {16, 8, 32, "odd pass count along x and z"},
    {32, 64, 16, "full batches on every axis"},
    {128, 32, 64, "planes beyond the first cache level"},
    {512, 64, 64, "two million points"},
};

// A half spectrum with values of many magnitudes and signs, zeros among them.
std::vector<float> random_half_spectrum(std::size_t count, unsigned seed) {
  std::mt19937 engine(seed);
  std::normal_distribution<float> normal;
  std::uniform_int_distribution<int> exponent(-20, 20);
  std::vector<float> values(count);
  for (float& v : values) v = engine() % 61 == 0 ? 0.0f : std::ldexp(normal(engine), exponent(engine));
  return values;
}

using testing_support::same_bits;

class FastInverseTransformPerIsa : public testing_support::PerIsa {};
SARVELO_PER_ISA(FastInverseTransformPerIsa);

// rlft3 runs once per size to give the reference, then the fast transform starts from the same
// random input for each thread count and must reproduce it.
TEST_P(FastInverseTransformPerIsa, MatchesRlft3BitForBit) {
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(testing::Message() << c.n1 << "x" << c.n2 << "x" << c.n3 << " (" << c.why << ")");
    const std::size_t count = std::size_t{c.n1} * c.n2 * c.n3;
    // The Nyquist plane is kept apart from the spectrum: n1 rows of n2 complex values, two floats
    // each. For 8x2x16 that is 8 * 2 * 2 = 32 floats beside the 256 of the main array.
    const std::size_t plane_count = std::size_t{c.n1} * 2 * c.n2;
    // Seeds come from the sizes, so a failing case repeats with the same input. 8x2x16 gives 8 * 7
    // + 16 = 72 here and 2 * 5 + 1 = 11 for the plane.
    const std::vector<float> spectrum = random_half_spectrum(count, c.n1 * 7 + c.n3);
    const std::vector<float> nyquist = random_half_spectrum(plane_count, c.n2 * 5 + 1);

    std::vector<float> expected = spectrum;
    const auto i1 = static_cast<std::int32_t>(c.n1), i2 = static_cast<std::int32_t>(c.n2),
               i3 = static_cast<std::int32_t>(c.n3);
    // Indices start at 1, but the rows lie next to each other in memory, so one flat copy puts the
    // values in the same order as in nyquist.
    FloatMatrix plane = float_matrix(1, i1, 1, 2 * i2);
    std::copy(nyquist.begin(), nyquist.end(), plane.data());
    // The view lays 1-based indices over expected without copying it, so the result of the inverse
    // (-1) lands in the vector compared below.
    rlft3(tensor3_view(1, i1, 1, i2, 1, i3, expected.data()), plane, c.n1, c.n2, c.n3, -1,
          Maths::system);

    // One worker gives the serial order; three cannot split these power-of-two sizes evenly, so
    // the shares differ between workers.
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const InverseRealPlan plan = make_inverse_real_plan(c.n1, c.n2, c.n3, Maths::system);
      ThreadPool pool(threads);
      // The transform works in place, so each thread count needs fresh copies of both inputs;
      // reusing them would transform the previous result.
      std::vector<float> data = spectrum;
      std::vector<float> scratch_plane = nyquist;
      inverse_rlft3_fast(plan, data.data(), scratch_plane.data(), &pool);
      // Comparing with == would let 0 and -0 pass as equal.
      EXPECT_TRUE(same_bits(data, expected));
    }
  }
}

// In turn: n3 too short to hold a complex element, a side that is not a power of two, and an empty
// side.
TEST(FastInverseTransform, RejectsSizesItCannotTransform) {
  EXPECT_THROW(make_inverse_real_plan(4, 4, 1, Maths::system), FatalError);
  EXPECT_THROW(make_inverse_real_plan(3, 4, 4, Maths::system), FatalError);
  EXPECT_THROW(make_inverse_real_plan(4, 0, 4, Maths::system), FatalError);
}

TEST(ThreadPoolTest, RunsEveryItemOnceAndReportsTheLowestFailure) {
  ThreadPool pool(4);
  // Plain ints are enough because each item writes its own element. A skipped item leaves 0 and a
  // repeated one gives 2 or more, so both lower the count of ones.
  std::vector<int> runs(1000, 0);
  pool.for_each(runs.size(), [&](std::size_t item, unsigned worker) {
    // A failed assertion leaves only the lambda, before the increment, so that item is missing
    // from the count as well.
    ASSERT_LT(worker, 4u);
    ++runs[item];
  });
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), 1000);

  // Items 300 and 700 fail; 300 is the one reported, whichever finishes first.
  try {
    pool.for_each(1000, [&](std::size_t item, unsigned) {
      if (item == 300 || item == 700) fatal_error("item " + std::to_string(item));
    });
    ADD_FAILURE() << "no exception";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "item 300");
  }
  // The pool is usable again after a failure.
  std::atomic<int> total{0};
  // All workers add to the same counter, so unlike runs above it has to be atomic.
  pool.on_every_worker([&](unsigned) { ++total; });
  EXPECT_EQ(total.load(), 4);
}

TEST(ThreadPoolTest, CarriesTheInstructionSetOverrideToItsWorkers) {
  ThreadPool pool(3);
  for (const Isa isa : available_isas()) {
    // The override is set on this thread and lasts until the end of the loop body, so both pool
    // calls must finish inside it.
    const IsaOverride scope(isa);
    // Filled with a set other than the expected one, so an item that never ran cannot count as a
    // match.
    std::vector<Isa> seen(60, isa == Isa::avx2 ? Isa::baseline : Isa::avx2);
    pool.for_each(seen.size(), [&](std::size_t item, unsigned) { seen[item] = kernel_isa(); });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), isa), 60) << isa_name(isa);
    std::atomic<int> matching{0};
    // for_each does not show that each worker took an item, so this asks every one of the three
    // directly; a match adds 1, a mismatch 0.
    pool.on_every_worker([&](unsigned) { matching += kernel_isa() == isa; });
    EXPECT_EQ(matching.load(), 3) << isa_name(isa);
  }
}

}  // namespace
}  // namespace sarvelo
