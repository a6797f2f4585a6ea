// Kaimal fields through the C API and its C++ wrapper: the library's bits
// for every thread count and both maths, and rejected arguments named in one
// line with the buffer left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kaimal/kaimal_field.hpp"
#include "sarvelo/api.h"
#include "sarvelo/sarvelo.hpp"
#include "support/same_bits.hpp"

namespace {

using sarvelo::testing_support::same_bits;

// The init call must come first: the size member, which the library checks, is not set here, and a
// later init could overwrite the values below. The step count of 128 is a power of two, as the
// library requires.
sarvelo_kaimal small_field() {
  sarvelo_kaimal k;
  sarvelo_kaimal_init(&k);
  k.points_y = 5;
  k.points_z = 4;
  k.dy = 4.0;
  k.dz = 3.0;
  k.time_steps = 128;
  k.dt = 0.25;
  k.wind_speed = 10.0;
  k.sigma1 = 1.8;
  k.lambda1 = 42.0;
  k.vw_coherence = SARVELO_VW_COHERENCE_IEC;
  k.seed = 7;
  return k;
}

// For each maths the library's own generator makes the expected field once with one thread. The C
// API must match it bit for bit at every thread count.
TEST(CApiKaimal, TheFieldIsTheLibrarysForEveryThreadCountAndBothMaths) {
  const sarvelo_kaimal k = small_field();
  size_t floats = 0;
  ASSERT_EQ(sarvelo_kaimal_field_size(&k, &floats, nullptr), SARVELO_OK);
  // Three components for each of the 128 steps at 5 by 4 points, 7680 floats in all.
  ASSERT_EQ(floats, 3u * 128 * 5 * 4);
  for (const int maths : {SARVELO_MATHS_PORTABLE, SARVELO_MATHS_SYSTEM}) {
    // Filled by position, so these values must follow the member order of KaimalInputs and repeat
    // those of small_field().
    sarvelo::kaimal::KaimalInputs in{5, 4, 4.0, 3.0, 128, 0.25, 10.0, 1.8, 42.0,
                                     sarvelo::kaimal::VwCoherence::iec, 7,
                                     maths == SARVELO_MATHS_PORTABLE ? sarvelo::Maths::portable
                                                                     : sarvelo::Maths::system};
    std::vector<float> expected(floats);
    sarvelo::kaimal::generate_kaimal(in, expected, 1);
    // A thread count of 0 is accepted too, and has to give the same bits as 1 and 3.
    for (const int threads : {1, 3, 0}) {
      sarvelo_options options;
      sarvelo_options_init(&options);
      options.threads = threads;
      options.maths = maths;
      // One float longer than the field: a longer buffer is accepted, and the marker at its end
      // must survive the call.
      std::vector<float> out(floats + 1, -7.0f);
      sarvelo_error error;
      ASSERT_EQ(sarvelo_kaimal_generate(&k, &options, out.data(), out.size(), &error), SARVELO_OK)
          << error.message;
      EXPECT_EQ(out.back(), -7.0f);  // past the field: untouched
      out.pop_back();
      EXPECT_TRUE(same_bits(out, expected)) << "maths " << maths << ", threads " << threads;
    }
  }
  // The C++ wrapper (default options: system maths, one thread): the same field.
  const sarvelo::api::Kaimal wrapped{5, 4, 4.0, 3.0, 128, 0.25, 10.0, 1.8, 42.0,
                                     sarvelo::api::VwCoherence::iec, 7};
  std::vector<float> out(floats);
  // Null options stand for the defaults, which is what the wrapper call below uses as well.
  ASSERT_EQ(sarvelo_kaimal_generate(&k, nullptr, out.data(), out.size(), nullptr), SARVELO_OK);
  EXPECT_TRUE(same_bits(sarvelo::api::generate(wrapped), out));
}

// Each case spoils one input of a valid call and must be blamed on that input by name. The message
// has to fit on one line, so that it can be printed or logged as it is.
TEST(CApiKaimal, RejectedArgumentsNameThemselvesInOneLineAndLeaveTheBufferAlone) {
  struct Case {
    // The length is passed apart from the buffer, so a case can understate it while the buffer
    // keeps its full size for the check afterwards.
    std::function<void(sarvelo_kaimal&, sarvelo_options&, size_t&)> change;
    std::string argument;
  };
  // A step count of 96 is refused because it is not a power of two. A wrong record size is blamed
  // on "field", the record as a whole, and a shortened length on "out_len".
  const Case cases[] = {
      {[](sarvelo_kaimal& k, sarvelo_options&, size_t&) { k.points_y = 0; }, "points_y"},
      {[](sarvelo_kaimal& k, sarvelo_options&, size_t&) { k.dz = NAN; }, "dz"},
      {[](sarvelo_kaimal& k, sarvelo_options&, size_t&) { k.time_steps = 96; }, "time_steps"},
      {[](sarvelo_kaimal& k, sarvelo_options&, size_t&) { k.dt = 0.0; }, "dt"},
      {[](sarvelo_kaimal& k, sarvelo_options&, size_t&) { k.wind_speed = -3.0; }, "wind_speed"},
      {[](sarvelo_kaimal& k, sarvelo_options&, size_t&) { k.sigma1 = INFINITY; }, "sigma1"},
      {[](sarvelo_kaimal& k, sarvelo_options&, size_t&) { k.lambda1 = 0.0; }, "lambda1"},
      {[](sarvelo_kaimal& k, sarvelo_options&, size_t&) { k.vw_coherence = 2; }, "vw_coherence"},
      {[](sarvelo_kaimal& k, sarvelo_options&, size_t&) { k.size = 8; }, "field"},
      {[](sarvelo_kaimal&, sarvelo_options& o, size_t&) { o.threads = -1; }, "threads"},
      {[](sarvelo_kaimal&, sarvelo_options& o, size_t&) { o.maths = 7; }, "maths"},
      {[](sarvelo_kaimal&, sarvelo_options&, size_t& n) { n -= 1; }, "out_len"},
      // Too fine for the lowest frequency's coherence: refused before any work.
      {[](sarvelo_kaimal& k, sarvelo_options&, size_t&) { k.dy = k.dz = 1e-3; }, "dy"},
  };
  for (const Case& c : cases) {
    sarvelo_kaimal k = small_field();
    sarvelo_options options;
    sarvelo_options_init(&options);
    size_t length = 3 * 128 * 5 * 4;
    c.change(k, options, length);
    // Filled with a marker and scanned after the call, so a value written before the rejection
    // would be found.
    std::vector<float> out(3 * 128 * 5 * 4, 5.0f);
    sarvelo_error error;
    EXPECT_EQ(sarvelo_kaimal_generate(&k, &options, out.data(), length, &error),
              SARVELO_INVALID_ARGUMENT) << c.argument;
    EXPECT_EQ(std::string(error.argument), c.argument);
    const std::string message = error.message;
    EXPECT_NE(message.find(c.argument), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    for (float v : out) ASSERT_EQ(v, 5.0f) << c.argument;
  }
  // What remains are null pointers, which the cases above cannot express because their changes
  // only reach the records and the length.
  sarvelo_kaimal k = small_field();
  sarvelo_error error;
  EXPECT_EQ(sarvelo_kaimal_generate(&k, nullptr, nullptr, 10, &error), SARVELO_INVALID_ARGUMENT);
  EXPECT_EQ(std::string(error.argument), "out");
  EXPECT_EQ(sarvelo_kaimal_field_size(nullptr, nullptr, &error), SARVELO_INVALID_ARGUMENT);
  // The seventh value is the wind speed, here 0. The members after it are left to their defaults,
  // and the error must still name wind_speed, so those defaults must not be blamed first.
  sarvelo::api::Kaimal wrapped{5, 4, 4.0, 3.0, 128, 0.25, 0.0};
  try {
    sarvelo::api::generate(wrapped);
    ADD_FAILURE() << "a zero wind speed was taken";
  } catch (const sarvelo::api::Error& e) {
    EXPECT_EQ(e.status(), sarvelo::api::Status::invalid_argument);
    EXPECT_EQ(e.argument(), "wind_speed");
  }
}

}  // namespace
