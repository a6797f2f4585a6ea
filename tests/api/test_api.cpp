// The C API of sarvelo/api.h through the shared library: reference bits and
// the export's bits, rejected arguments (status, argument, message, buffer
// untouched), concurrency, the requested extent and series.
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

// Each row of boxes.tsv holds a label, eleven box inputs and, in column 12, the SHA-256 of the
// expected field. The hash covers the raw bytes of the floats, so one changed bit in one value
// fails the row, even a zero that changes sign.
TEST(CApi, ReferenceBoxesMatchTheHashesAndTheExport) {
  const auto rows = sarvelo::testdata::read_reference_rows("boxes.tsv");
  ASSERT_FALSE(rows.empty());
  int k = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r[0]);
    sarvelo_box box = small_box();
    box.length_x = std::stof(r[1]);
    box.length_y = std::stof(r[2]);
    box.length_z = std::stof(r[3]);
    box.points_x = std::stoi(r[4]);
    box.points_y = std::stoi(r[5]);
    box.points_z = std::stoi(r[6]);
    box.alias_correction = std::stoi(r[7]);
    box.alpha_eps = std::stof(r[8]);
    box.length_scale = std::stof(r[9]);
    box.shear_gamma = std::stof(r[10]);
    box.seed = std::stoi(r[11]);
    // Thread counts cycle through the rows: the first gets 1, the second 2, the third 3, the
    // fourth 1 again. The stored hashes know nothing of threads, so a result that depended on the
    // count would miss its hash.
    const sarvelo_options options = options_with(1 + k++ % 3);  // bits independent of threads
    const std::vector<float> field = generate(box, &options);
    EXPECT_EQ(sarvelo::boxfile::sha256_hex(std::as_bytes(std::span(field))), r[12]);
    // Only boxes of up to 16 points along x are also compared with the export; longer ones rest on
    // their hash alone.
    if (box.points_x <= 16) {
      EXPECT_TRUE(same_bits(field, exported(box)));
    }
  }
}

// One rejected call: the box or options changed by `change`, or the
// pointers and length set, and the status and argument it must give.
struct Rejection {
  // Printed with a failure through SCOPED_TRACE, since all rows share the same assertions.
  const char* why;
  // Works on fresh copies of a valid box and valid options, so a row describes one fault and
  // leaves the next row unaffected.
  std::function<void(sarvelo_box&, sarvelo_options&)> change;
  int status;
  // Compared in full with the error record's argument, and also searched for in its message.
  const char* argument;
  // Needs only to occur somewhere in the message, so the rest of the wording may change freely.
  const char* message_part;
};

// Each row must fail for its own reason alone, because the test checks which argument is blamed.
// The oversized box has 2^20 by 2^10 points and keeps points_z at 4: three components make 3 *
// 2^32 floats even at the requested extent, well over 2^31. A fault in a record's size is blamed
// on the record, "box" or "options", not on a member.
const Rejection kRejections[] = {
    {"points not a power of two", [](auto& b, auto&) { b.points_y = 3; }, SARVELO_INVALID_ARGUMENT,
     "points_y", "points_y must be a power of two, got 3"},
    {"no points", [](auto& b, auto&) { b.points_x = 0; }, SARVELO_INVALID_ARGUMENT, "points_x",
     "at least 1"},
    {"negative length", [](auto& b, auto&) { b.length_x = -300.0f; }, SARVELO_INVALID_ARGUMENT,
     "length_x", "got -300"},
    {"NaN length scale", [](auto& b, auto&) { b.length_scale = NAN; }, SARVELO_INVALID_ARGUMENT,
     "length_scale", "got nan"},
    {"alpha_eps 0 (the unshipped table)", [](auto& b, auto&) { b.alpha_eps = 0.0f; },
     SARVELO_INVALID_ARGUMENT, "alpha_eps", "tabulated"},
    {"infinite Gamma", [](auto& b, auto&) { b.shear_gamma = INFINITY; }, SARVELO_INVALID_ARGUMENT,
     "shear_gamma", "got inf"},
    {"spectral level beyond the model", [](auto& b, auto&) { b.alpha_eps = 1e37f; },
     SARVELO_INVALID_ARGUMENT, "alpha_eps", "alpha_eps must stay below"},
    {"k L squared beyond floats", [](auto& b, auto&) { b.length_scale = 1e38f; },
     SARVELO_INVALID_ARGUMENT, "length_scale", "length_scale must stay below"},
    {"box beyond 2^31 floats", [](auto& b, auto&) { b.points_x = 1 << 20; b.points_y = 1 << 10; },
     SARVELO_INVALID_ARGUMENT, "points_x", "2^31"},
    {"box size unset", [](auto& b, auto&) { b.size = 0; }, SARVELO_INVALID_ARGUMENT, "box",
     "box->size must be at least"},
    {"options size short", [](auto&, auto& o) { o.size = sizeof o - 1; }, SARVELO_INVALID_ARGUMENT,
     "options", "options->size"},
    // An uninitialised size must be refused before any of the bytes it claims are read.
    {"box size garbage", [](auto& b, auto&) { b.size = std::size_t{1} << 40; },
     SARVELO_INVALID_ARGUMENT, "box", "at most 4096"},
    {"negative threads", [](auto&, auto& o) { o.threads = -1; }, SARVELO_INVALID_ARGUMENT,
     "threads", "got -1"},
    {"too many threads", [](auto&, auto& o) { o.threads = SARVELO_MAX_THREADS + 1; },
     SARVELO_INVALID_ARGUMENT, "threads", "got 1025"},
    {"unknown maths", [](auto&, auto& o) { o.maths = 7; }, SARVELO_INVALID_ARGUMENT, "maths",
     "got 7"},
    {"unknown extent", [](auto&, auto& o) { o.extent = 2; }, SARVELO_INVALID_ARGUMENT, "extent",
     "got 2"},
};

// Every row sends the same bad arguments through generate, validate and field_size, which must
// agree on the status. A good call into the same buffer then follows, so a rejection that left
// something behind in the library would show up in the next result.
TEST(CApi, RejectedArgumentsNameThemselvesAndLeaveTheBufferAlone) {
  const sarvelo_box good = small_box();
  const std::vector<float> expected = generate(good);
  for (const Rejection& c : kRejections) {
    SCOPED_TRACE(c.why);
    sarvelo_box box = good;
    sarvelo_options options = options_with(2);
    c.change(box, options);
    // Sized for the good box, and filled with a known pattern that a stray write would disturb.
    std::vector<float> field = untouched(expected.size());
    // Given no initial value, so the checks below read what the call itself has written.
    sarvelo_error error;
    EXPECT_EQ(sarvelo_generate(&box, &options, field.data(), field.size(), &error), c.status);
    EXPECT_EQ(error.status, c.status);
    EXPECT_STREQ(error.argument, c.argument);
    EXPECT_NE(std::string(error.message).find(c.message_part), std::string::npos) << error.message;
    EXPECT_NE(std::string(error.message).find(c.argument), std::string::npos) << error.message;
    EXPECT_TRUE(same_bits(field, untouched(expected.size())));
    // Passing no error record is allowed and must not change the status.
    EXPECT_EQ(sarvelo_validate(&box, &options, nullptr), c.status);
    // Starts at a value other than 0, so the check below proves that a failing call resets the
    // size instead of leaving it alone.
    std::size_t floats = 99;
    EXPECT_EQ(sarvelo_field_size(&box, &options, &floats, nullptr), c.status);
    EXPECT_EQ(floats, 0u);
    // The same call with the good box goes on to give the box.
    EXPECT_EQ(sarvelo_generate(&good, nullptr, field.data(), field.size(), &error), SARVELO_OK);
    EXPECT_TRUE(same_bits(field, expected));
  }
}

// Each call has one fault among its pointers and lengths, with the rest valid, so the argument
// named in the error shows which check fired. The buffer is compared once after all the rejected
// calls, which covers every one of them.
TEST(CApi, PointersAndLengthsAreChecked) {
  const sarvelo_box box = small_box();
  std::vector<float> field = untouched(size_of(box));
  sarvelo_error error;
  EXPECT_EQ(sarvelo_generate(nullptr, nullptr, field.data(), field.size(), &error),
            SARVELO_INVALID_ARGUMENT);
  EXPECT_STREQ(error.argument, "box");
  EXPECT_EQ(sarvelo_generate(&box, nullptr, nullptr, field.size(), &error), SARVELO_INVALID_ARGUMENT);
  EXPECT_STREQ(error.argument, "field");
  EXPECT_EQ(sarvelo_generate(&box, nullptr, field.data(), field.size() - 1, &error),
            SARVELO_INVALID_ARGUMENT);
  EXPECT_STREQ(error.argument, "field_len");
  // The message must state the length that is needed, not just the one that was passed, so that a
  // caller can correct the call from the text.
  EXPECT_NE(std::string(error.message).find(std::to_string(field.size())), std::string::npos);
  EXPECT_EQ(sarvelo_field_size(&box, nullptr, nullptr, &error), SARVELO_INVALID_ARGUMENT);
  EXPECT_STREQ(error.argument, "floats");
  EXPECT_EQ(sarvelo_generate(&box, nullptr, field.data(), 0, nullptr), SARVELO_INVALID_ARGUMENT);
  EXPECT_TRUE(same_bits(field, untouched(field.size())));
  // A longer buffer: the floats past the box stay as they were.
  std::vector<float> longer = untouched(field.size() + 5);
  EXPECT_EQ(sarvelo_generate(&box, nullptr, longer.data(), longer.size(), nullptr), SARVELO_OK);
  for (std::size_t i = field.size(); i < longer.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(longer[i]), untouched_bits);
}

// A record from a later header: longer, with zeros past the known members.
TEST(CApi, LongerRecordsAreTakenWhenTheirTailIsZero) {
  // The known record comes first, so a pointer to it is also a pointer to the longer record, and
  // the empty braces set the added members to zero.
  struct LaterBox {
    sarvelo_box box;
    float added[4];
  } later{};
  later.box = small_box();
  // The size member is how the library learns that there are bytes past the members it knows. It
  // must stay within the 4096 bytes that the table of rejections gives as the limit.
  later.box.size = sizeof later;
  std::vector<float> field(size_of(small_box()));
  EXPECT_EQ(sarvelo_generate(&later.box, nullptr, field.data(), field.size(), nullptr), SARVELO_OK);
  EXPECT_TRUE(same_bits(field, generate(small_box())));
  // A nonzero byte in the tail means the caller asks for something this library does not know.
  // That is refused as unsupported rather than ignored, and kept apart from the invalid argument
  // status of a wrong size.
  later.added[2] = 1.0f;
  sarvelo_error error;
  EXPECT_EQ(sarvelo_validate(&later.box, nullptr, &error), SARVELO_UNSUPPORTED);
  EXPECT_STREQ(error.argument, "box");
}

// The threads share no box, options or buffer, so a wrong bit here would come from state shared
// inside the library. The results are compared with the export rather than with another call of
// the C API.
TEST(CApi, EightThreadsAtOnceGiveTheSequentialBits) {
  constexpr int kThreads = 8;
  // Both vectors get their full length before a thread starts and each thread writes only its own
  // index, so no lock is needed. Growing them inside the threads would be a data race.
  std::vector<std::vector<float>> fields(kThreads);
  // No call returns -1 for success, so a slot that was never filled fails the status check.
  std::vector<int> statuses(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Three seeds and two alias settings give six different boxes for eight threads. Threads 0
      // and 6 therefore build the same box at once, as do 1 and 7, while the others differ.
      sarvelo_box box = small_box(i % 3);
      box.alias_correction = i % 2;
      const sarvelo_options options = options_with(1 + i % 2);
      fields[i] = untouched(size_of(box));
      statuses[i] = sarvelo_generate(&box, &options, fields[i].data(), fields[i].size(), nullptr);
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    sarvelo_box box = small_box(i % 3);
    box.alias_correction = i % 2;
    EXPECT_EQ(statuses[i], SARVELO_OK);
    EXPECT_TRUE(same_bits(fields[i], exported(box)));
  }
}

// The internal box has twice the points in y and z, and the requested extent keeps the first half
// of each. With 8, 2 and 4 points, component 1 at i = 0, j = 1, k = 2 is float (8 * 2 + 1) * 4 + 2
// = 70 of the requested box and (8 * 4 + 1) * 8 + 2 = 266 of the internal one.
TEST(CApi, RequestedExtentIsTheStatedCornerOfTheInternalBox) {
  for (int alias : {0, 1}) {
    sarvelo_box box = small_box();
    box.alias_correction = alias;
    // Makes the y and z counts differ, so a mix-up of the two axes cannot pass unnoticed.
    box.points_y = 2;
    sarvelo_options options = options_with(2);
    const std::vector<float> internal = generate(box, &options);
    options.extent = SARVELO_EXTENT_REQUESTED;
    const std::size_t nx = 8, ny = 2, nz = 4;
    EXPECT_EQ(size_of(box, &options), 3 * nx * ny * nz);
    const std::vector<float> requested = generate(box, &options);
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t i = 0; i < nx; ++i)
        for (std::size_t j = 0; j < ny; ++j)
          for (std::size_t k = 0; k < nz; ++k)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(requested[((c * nx + i) * ny + j) * nz + k]),
                      std::bit_cast<std::uint32_t>(
                          internal[((c * nx + i) * 2 * ny + j) * 2 * nz + k]));
  }
}

// Portable maths must reach the generator from every entry of the C API: a
// box, a series box and a threaded box all give the library's portable bits.
TEST(CApi, PortableMathsGivesTheLibrarysPortableBits) {
  sarvelo_box box = small_box();
  box.alias_correction = 1;
  // The members are filled by position, and the literal true stands for the alias_correction of 1
  // set above; the two must change together.
  sarvelo::SimulationParameters p{box.length_x, box.length_y, box.length_z, box.points_x,
                                  box.points_y, box.points_z, true, box.alpha_eps,
                                  box.length_scale, box.shear_gamma, box.seed};
  std::vector<float> expected(size_of(box));
  sarvelo::SimulationOptions portable;
  portable.maths = sarvelo::Maths::portable;
  sarvelo::simulate(p, expected, portable);

  for (int threads : {1, 3}) {
    sarvelo_options options = options_with(threads);
    options.maths = SARVELO_MATHS_PORTABLE;
    EXPECT_TRUE(same_bits(generate(box, &options), expected)) << threads << " threads";
    sarvelo_series* series = nullptr;
    ASSERT_EQ(sarvelo_series_create(&box, &options, &series, nullptr), SARVELO_OK);
    std::vector<float> field(expected.size());
    EXPECT_EQ(sarvelo_series_generate(series, box.seed, field.data(), field.size(), nullptr),
              SARVELO_OK);
    sarvelo_series_destroy(series);
    EXPECT_TRUE(same_bits(field, expected)) << threads << " threads, series";
  }
  // Guards the comparisons above: if both maths gave equal bits for this box, they would pass even
  // with the option ignored.
  EXPECT_FALSE(same_bits(generate(box), expected)) << "system maths gave the portable bits";
}

// One series serves several seeds, and each result must equal a single call with the same options.
// This runs for both extents, with the amplitude cache off and on, so neither setting may alter a
// bit.
TEST(CApi, SeriesBoxesAreTheSingleBoxesInAnyOrder) {
  for (int extent : {SARVELO_EXTENT_INTERNAL, SARVELO_EXTENT_REQUESTED}) {
    for (int cache : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "extent " << extent << ", cache " << cache);
      sarvelo_options options = options_with(3);
      options.extent = extent;
      options.cache_amplitudes = cache;
      sarvelo_box box = small_box(999);  // ignored by the series
      sarvelo_series* series = nullptr;
      ASSERT_EQ(sarvelo_series_create(&box, &options, &series, nullptr), SARVELO_OK);
      EXPECT_EQ(sarvelo_series_field_size(series), size_of(box, &options));
      // Seed 4 comes back after another seed, which would expose anything carried over from box to
      // box, and -2 shows that negative seeds are accepted.
      for (int seed : {4, -2, 4, 0}) {
        std::vector<float> field = untouched(sarvelo_series_field_size(series));
        EXPECT_EQ(sarvelo_series_generate(series, seed, field.data(), field.size(), nullptr),
                  SARVELO_OK);
        box.seed = seed;
        EXPECT_TRUE(same_bits(field, generate(box, &options))) << seed;
      }
      sarvelo_error error;
      std::vector<float> short_field = untouched(4);
      EXPECT_EQ(sarvelo_series_generate(series, 1, short_field.data(), 4, &error),
                SARVELO_INVALID_ARGUMENT);
      EXPECT_STREQ(error.argument, "field_len");
      EXPECT_TRUE(same_bits(short_field, untouched(4)));
      sarvelo_series_destroy(series);
    }
  }
  sarvelo_box bad = small_box();
  bad.points_z = 6;
  // Any non-null value would do, as the handle is never followed. It lets the check below prove
  // that a failed create sets the handle to null.
  sarvelo_series* series = reinterpret_cast<sarvelo_series*>(&bad);
  sarvelo_error error;
  EXPECT_EQ(sarvelo_series_create(&bad, nullptr, &series, &error), SARVELO_INVALID_ARGUMENT);
  EXPECT_EQ(series, nullptr);
  EXPECT_STREQ(error.argument, "points_z");
  EXPECT_EQ(sarvelo_series_generate(nullptr, 1, nullptr, 0, &error), SARVELO_INVALID_ARGUMENT);
  EXPECT_STREQ(error.argument, "series");
  // Destroying a null handle must do nothing, so callers can clean up without checking whether the
  // create succeeded.
  sarvelo_series_destroy(nullptr);
  EXPECT_EQ(sarvelo_series_field_size(nullptr), 0u);
}

TEST(CApi, VersionAndStatusNames) {
  // The macros come from the header and the function from the shared library, so a library that
  // does not belong to this header fails here.
  EXPECT_EQ(sarvelo_version(), unsigned{SARVELO_VERSION_NUMBER});
  EXPECT_STREQ(sarvelo_version_string(), SARVELO_VERSION_STRING);
  EXPECT_EQ(std::to_string(SARVELO_VERSION_MAJOR) + "." + std::to_string(SARVELO_VERSION_MINOR) +
                "." + std::to_string(SARVELO_VERSION_PATCH),
            SARVELO_VERSION_STRING);
  EXPECT_STREQ(sarvelo_status_name(SARVELO_CANCELLED), "CANCELLED");
  // A number outside the known statuses still gets a printable name, not a null pointer.
  EXPECT_STREQ(sarvelo_status_name(-1), "UNKNOWN");
}

// The C++ wrapper: the same bits, exceptions with status and argument, and
// the progress function's own exception passed through.
}  // namespace
