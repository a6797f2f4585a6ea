// The C API's cancellation, of a box and within a series, a series told its
// next seeds, and its C++ wrapper, through the shared library.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "sarvelo.h"
#include "sarvelo/api.h"
#include "sarvelo/sarvelo.hpp"
#include "formats/sha256.hpp"
#include "generator/simulation.hpp"
#include "support/reference_data.hpp"
#include "support/same_bits.hpp"

#include "api_boxes.hpp"

namespace {

using namespace sarvelo::api_test;
using sarvelo::testing_support::same_bits;

// A box large enough that a missed cancellation would run on for hundreds of
// progress steps.
sarvelo_box large_box() {
  // The 256 points along x set the number of progress steps that the cancellation test counts on:
  // three steps of 256 are about 0.012, below its bound of 0.05. A much shorter box would break
  // that bound.
  sarvelo_box box = small_box();
  box.length_x = 4096.0f;
  box.length_y = box.length_z = 128.0f;
  box.points_x = 256;
  box.points_y = box.points_z = 32;
  return box;
}

// Passed as user_data and read back by the test once the call returns. The members are plain
// numbers without locks, so the counts rely on the callback never running in two threads at once.
struct Counter {
  int calls = 0;
  // 0 means never cancel, since the count is already 1 at the first comparison.
  int cancel_at = 0;  // the call that returns 0
  int calls_after = 0;
  double last = 0.0;
};

// The check for late calls comes before the count goes up. With cancel_at 3, the calls see 0, 1
// and 2 and the third returns 0; a fourth would see 3 and add to calls_after.
int count_and_cancel(double fraction, void* user_data) {
  auto* c = static_cast<Counter*>(user_data);
  if (c->cancel_at != 0 && c->calls >= c->cancel_at) ++c->calls_after;
  c->last = fraction;
  return ++c->calls == c->cancel_at ? 0 : 1;
}

// The parameter is the number of threads.
class Cancellation : public testing::TestWithParam<int> {};

TEST_P(Cancellation, StopsTheBoxAtTheStepThatCancels) {
  const sarvelo_box box = large_box();
  sarvelo_options options = options_with(GetParam());
  Counter counter;
  counter.cancel_at = 3;
  options.progress = count_and_cancel;
  options.user_data = &counter;
  std::vector<float> field(size_of(box));
  sarvelo_error error;
  EXPECT_EQ(sarvelo_generate(&box, &options, field.data(), field.size(), &error), SARVELO_CANCELLED);
  EXPECT_EQ(error.status, SARVELO_CANCELLED);
  EXPECT_STREQ(error.argument, "");
  EXPECT_EQ(counter.calls, 3);
  EXPECT_EQ(counter.calls_after, 0);
  EXPECT_LT(counter.last, 0.05);  // three of 256 planes, not the whole box
}

// The same series is cancelled early, then at its last step, and must still give the exact box for
// seed 5, the seed of the first cancelled run. With cached amplitudes, this would expose a cache
// left half filled.
TEST_P(Cancellation, ASeriesGoesOnAfterACancelledBox) {
  sarvelo_box box = small_box();
  sarvelo_options options = options_with(GetParam());
  options.cache_amplitudes = 1;
  Counter counter;
  options.progress = count_and_cancel;
  options.user_data = &counter;
  sarvelo_series* series = nullptr;
  ASSERT_EQ(sarvelo_series_create(&box, &options, &series, nullptr), SARVELO_OK);
  std::vector<float> field(sarvelo_series_field_size(series));
  counter.cancel_at = 2;
  EXPECT_EQ(sarvelo_series_generate(series, 5, field.data(), field.size(), nullptr),
            SARVELO_CANCELLED);
  // Cancelling at the very last step still cancels.
  Counter full;
  // Redirects only the single call below, which counts the steps of a full run. The series keeps
  // reporting to the counter it was created with.
  options.user_data = &full;
  box.seed = 5;
  generate(box, &options);
  // Reset in place, because the series still holds this object's address.
  counter = Counter{};
  counter.cancel_at = full.calls;
  EXPECT_EQ(full.last, 1.0);
  EXPECT_EQ(sarvelo_series_generate(series, 6, field.data(), field.size(), nullptr),
            SARVELO_CANCELLED);
  counter = Counter{};
  EXPECT_EQ(sarvelo_series_generate(series, 5, field.data(), field.size(), nullptr), SARVELO_OK);
  EXPECT_TRUE(same_bits(field, generate(small_box(5))));
  sarvelo_series_destroy(series);
}

INSTANTIATE_TEST_SUITE_P(Threads, Cancellation, testing::Values(1, 4));

// Seeds named ahead, right or wrong, give every box its own bits.
TEST(SeriesTest, SeedsNamedAheadChangeNoBox) {
  const sarvelo_box box = small_box();
  sarvelo_options options = options_with(4);
  sarvelo_series* series = nullptr;
  ASSERT_EQ(sarvelo_series_create(&box, &options, &series, nullptr), SARVELO_OK);
  std::vector<float> field(sarvelo_series_field_size(series));
  // The names ahead are right for 6 and for the last 5, but 9 is named where 7 follows. The last
  // pair names its own seed, and no box comes after it.
  const int seeds[][2] = {{5, 6}, {6, 9}, {7, 5}, {5, 5}};  // {seed, the one named after it}
  for (const auto& [seed, next] : seeds) {
    sarvelo_series_expect_next(series, next);
    ASSERT_EQ(sarvelo_series_generate(series, seed, field.data(), field.size(), nullptr), SARVELO_OK);
    EXPECT_TRUE(same_bits(field, generate(small_box(seed)))) << "seed " << seed;
  }
  sarvelo_series_expect_next(nullptr, 1);
  sarvelo_series_destroy(series);
}

// The parts share one box and one buffer and run in order, so each must leave the box valid for
// the next.
TEST(CppWrapper, GeneratesThrowsAndCancels) {
  namespace sv = sarvelo::api;
  // The same values as small_box(), in the order of the wrapper's members; the comparison below
  // depends on that match.
  sv::Box box{300.0f, 40.0f, 30.0f, 8, 4, 4, false, 0.8f, 12.0f, 3.9f, 17};
  EXPECT_TRUE(same_bits(sv::generate(box), generate(small_box())));

  std::vector<float> field = untouched(sv::field_size(box));
  box.points_y = 3;
  try {
    sv::generate(box, field);
    ADD_FAILURE() << "no exception";
  } catch (const sv::Error& e) {
    EXPECT_EQ(e.status(), sv::Status::invalid_argument);
    EXPECT_EQ(e.argument(), "points_y");
  }
  EXPECT_TRUE(same_bits(field, untouched(field.size())));
  box.points_y = 4;

  sv::Options options;
  options.threads = 2;
  int calls = 0;
  // The first call returns true and the second false, so a count of exactly 2 shows that nothing
  // ran after the cancellation.
  options.progress = [&](double) { return ++calls < 2; };
  try {
    sv::generate(box, field, options);
    ADD_FAILURE() << "not cancelled";
  } catch (const sv::Error& e) {
    EXPECT_EQ(e.status(), sv::Status::cancelled);
  }
  EXPECT_EQ(calls, 2);
  // Throws from inside a callback that the library calls, so the exception has to reach the caller
  // with its own type and text, not as an sv::Error.
  options.progress = [](double fraction) -> bool {
    if (fraction > 0.5) throw std::runtime_error("stop here");
    return true;
  };
  EXPECT_THROW(
      {
        try {
          sv::generate(box, field, options);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "stop here");
          // Thrown again after the text is checked, or the surrounding EXPECT_THROW would see no
          // exception.
          throw;
        }
      },
      std::runtime_error);

  sv::Options requested;
  requested.extent = sv::Extent::requested;
  requested.threads = 2;
  sv::Series series(box, requested);
  // Generation goes through the new object while the old one is still to be destroyed, so the move
  // must hand over the handle and not leave two owners.
  sv::Series moved = std::move(series);
  box.seed = 8;
  EXPECT_TRUE(same_bits(moved.generate(8), sv::generate(box, requested)));
  options.maths = sv::Maths::portable;
  EXPECT_NO_THROW(sv::validate(box, options));
}

}  // namespace
