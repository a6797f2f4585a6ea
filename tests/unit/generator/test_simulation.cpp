// The C++ interface: whole boxes against reference hashes, determinism, seed
// equivalences, argument checks and concurrency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "generator/simulation.hpp"
#include "support/reference_data.hpp"
#include "formats/sha256.hpp"
#include "support/same_bits.hpp"

namespace sarvelo {
namespace {

using testing_support::same_bits;

using testdata::bits_of;
using testdata::float_from_hex;

// Runs simulate with default options on a buffer of exactly the size it asks for. Exceptions pass
// through to the test.
std::vector<float> generate(const SimulationParameters& p) {
  // A NaN pattern shows any float the generator leaves unwritten.
  std::vector<float> field(field_size(p), std::numeric_limits<float>::quiet_NaN());
  simulate(p, field);
  return field;
}

// Hashes the bytes of the floats, so equal hashes mean equal bits: 0.0 and -0.0 would differ.
std::string hash_of(const std::vector<float>& field) {
  return boxfile::sha256_hex(std::as_bytes(std::span(field)));
}

// The fields are set by position: three lengths, three point counts, the alias switch, alpha_eps,
// length_scale, shear_gamma and the seed.
SimulationParameters small_box(std::int32_t seed = 7) {
  // Not a cube internally, so cell averages near the origin take part.
  return {300.0f, 40.0f, 30.0f, 8, 4, 4, false, 0.8f, 12.0f, 3.9f, seed};
}

TEST(Simulation, ReferenceBoxesMatchBitForBit) {
  // Column 0 names the box, 1 to 11 are its parameters, 12 is the hash of the whole field and 13
  // the first floats in hex.
  const auto rows = testdata::read_reference_rows("boxes.tsv");
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    SCOPED_TRACE(r[0]);
    const SimulationParameters p{std::stof(r[1]), std::stof(r[2]), std::stof(r[3]),
                                 std::stoi(r[4]), std::stoi(r[5]), std::stoi(r[6]),
                                 std::stoi(r[7]) != 0, std::stof(r[8]), std::stof(r[9]),
                                 std::stof(r[10]), std::stoi(r[11])};
    const std::vector<float> field = generate(p);
    std::vector<std::string> first;
    // Each float takes eight hex digits and one separator, hence the step of 9.
    for (std::size_t start = 0; start < r[13].size(); start += 9) first.push_back(r[13].substr(start, 8));
    // The first floats are compared one by one because a hash alone shows that a box differs but
    // not where or by how much.
    for (std::size_t i = 0; i < first.size(); ++i)
      EXPECT_EQ(bits_of(field[i]), bits_of(float_from_hex(first[i]))) << "float " << i;
    EXPECT_EQ(hash_of(field), r[12]);
  }
}

TEST(Simulation, EqualArgumentsGiveEqualBoxesWhateverRanBefore) {
  const std::vector<float> first = generate(small_box());
  // The box in between has another seed and the alias correction on, so state kept from it would
  // change the third box.
  SimulationParameters other = small_box(123);
  other.alias_correction = true;
  generate(other);
  const std::vector<float> again = generate(small_box());
  EXPECT_EQ(std::memcmp(first.data(), again.data(), first.size() * sizeof(float)), 0);
}

TEST(Simulation, EquivalentSeedsGiveEqualBoxes) {
  const std::string reference = hash_of(generate(small_box(1)));
  // Seeds act by magnitude, and 0 acts as 1. The check with seed 2 shows that the seed matters at
  // all.
  for (std::int32_t seed : {-1, 0}) EXPECT_EQ(hash_of(generate(small_box(seed))), reference) << seed;
  EXPECT_EQ(hash_of(generate(small_box(2024))), hash_of(generate(small_box(-2024))));
  EXPECT_NE(hash_of(generate(small_box(2))), reference);
  // The most negative seed has no positive twin; it restarts the generator as 1.
  EXPECT_EQ(hash_of(generate(small_box(std::numeric_limits<std::int32_t>::min()))), reference);
}

TEST(Simulation, EveryFloatIsWrittenAndEachComponentHasZeroMean) {
  // The second box has a single point in each direction, the smallest request that passes the
  // checks.
  for (SimulationParameters p : {small_box(), SimulationParameters{64, 16, 16, 1, 1, 1, true, 0.5f, 20, 3.9f, 3}}) {
    SCOPED_TRACE(p.points_x);
    const std::vector<float> field = generate(p);  // simulate rejects non-finite output
    // The three components lie one after the other, each a third of the field.
    const std::size_t component = field.size() / 3;
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0, square = 0.0;
      for (std::size_t i = 0; i < component; ++i) {
        sum += field[c * component + i];
        square += double{field[c * component + i]} * field[c * component + i];
      }
      // The mean is measured against the component's own root mean square, since rounding in the
      // float values grows with their size. The last term keeps the bound above zero.
      EXPECT_LE(std::fabs(sum) / component, 1e-5 * std::sqrt(square / component) + 1e-30);
    }
  }
}

TEST(Simulation, ConcurrentCallsGiveTheBitsOfSequentialOnes) {
  std::vector<SimulationParameters> cases;
  // Seeds 1 to 8 with the alias correction on in every second box, so calls of both kinds overlap.
  for (int i = 0; i < 8; ++i) {
    SimulationParameters p = small_box(i + 1);
    p.alias_correction = i % 2 == 1;
    cases.push_back(p);
  }
  std::vector<std::string> sequential;
  for (const auto& p : cases) sequential.push_back(hash_of(generate(p)));
  // Sized before the threads start. Each thread writes only its own element and the vector never
  // reallocates, so no lock is needed. The index is captured by value because the loop goes on
  // changing it.
  std::vector<std::string> concurrent(cases.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i)
    threads.emplace_back([&, i] { concurrent[i] = hash_of(generate(cases[i])); });
  // The results may be read only after the joins.
  for (auto& t : threads) t.join();
  EXPECT_EQ(concurrent, sequential);
}

// The argument is compared with error.argument() in full, the message only as the start of the
// error's text. Limits and sizes may therefore be followed by more words.
struct RejectedCase {
  SimulationParameters parameters;
  const char* argument;
  const char* message;
};

// Changes one thing in a valid box. The parameter is a plain function pointer, so the lambdas
// passed to it cannot capture anything.
SimulationParameters with(void (*change)(SimulationParameters&)) {
  SimulationParameters p = small_box();
  change(p);
  return p;
}

TEST(Simulation, BadArgumentsAreRejectedByName) {
  const RejectedCase cases[] = {
      {with([](auto& p) { p.points_y = 3; }), "points_y", "points_y must be a power of two, got 3"},
      {with([](auto& p) { p.points_x = 0; }), "points_x", "points_x must be at least 1, got 0"},
      {with([](auto& p) { p.points_z = -4; }), "points_z", "points_z must be at least 1, got -4"},
      {with([](auto& p) { p.points_x = 1 << 30; p.points_y = 1 << 15; p.points_z = 1 << 14; }),
       "points_x", "3 x points_x x 2 points_y x 2 points_z must stay below 2^60 floats"},
      // Beyond 2^31 floats the C++ interface takes the box; this buffer is short for it.
      {with([](auto& p) { p.points_x = 1 << 14; p.points_y = 1 << 8; p.points_z = 1 << 8; }),
       "field", "field must hold 12884901888 floats"},
      {with([](auto& p) { p.length_x = -1.0f; }), "length_x", "length_x must be finite and positive, got -1"},
      {with([](auto& p) { p.length_y = 0.0f; }), "length_y", "length_y must be finite and positive, got 0"},
      {with([](auto& p) { p.length_z = std::numeric_limits<float>::infinity(); }), "length_z",
       "length_z must be finite and positive, got inf"},
      {with([](auto& p) { p.length_y = std::numeric_limits<float>::max(); }), "length_y",
       "length_y must be at most"},
      {with([](auto& p) { p.length_scale = std::numeric_limits<float>::quiet_NaN(); }), "length_scale",
       "length_scale must be finite and positive, got nan"},
      {with([](auto& p) { p.alpha_eps = -0.5f; }), "alpha_eps",
       "alpha_eps must be finite and not negative, got -0.5"},
      {with([](auto& p) { p.shear_gamma = -std::numeric_limits<float>::infinity(); }), "shear_gamma",
       "shear_gamma must be finite, got -inf"},
      // Beyond the single-precision model (limits of this grid and length scale).
      {with([](auto& p) { p.length_scale = 1e20f; }), "length_scale",
       "length_scale must stay below 3.4440328e+19 for this grid"},
      {with([](auto& p) { p.alpha_eps = 1e30f; }), "alpha_eps",
       "alpha_eps must stay below 3.2686503e+27 for this grid and length scale"},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(c.message);
    // 3 x 8 x 8 x 8 floats is what small_box needs: y and z are doubled internally. The buffer is
    // therefore long enough unless a case enlarges the box. The fill of 1.0 makes any write
    // visible.
    std::vector<float> field(3 * 8 * 8 * 8, 1.0f);
    try {
      simulate(c.parameters, field);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& error) {
      EXPECT_EQ(error.argument(), c.argument);
      // rfind with position 0 matches only at the start, so this is a prefix test.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
    for (float value : field) ASSERT_EQ(value, 1.0f) << "a rejected call wrote to the buffer";
  }
}

// Just inside the model's limits the box is made, and finite.
TEST(Simulation, BoxesJustInsideTheModelsLimitsAreMade) {
  for (const bool alias : {false, true}) {
    SimulationParameters p = small_box();
    p.alias_correction = alias;
    // The length scale must be set first because the limit of alpha_eps depends on it. nextafter
    // towards zero gives the largest float below the limit.
    p.length_scale = std::nextafter(static_cast<float>(length_scale_limit(p)), 0.0f);
    p.alpha_eps = std::nextafter(static_cast<float>(alpha_eps_limit(p)), 0.0f);
    std::vector<float> field(field_size(p));
    EXPECT_NO_THROW(simulate(p, field)) << "alias " << alias;  // a non-finite box throws
    // One float up is the limit itself, which is already refused: the range is open at the top.
    p.alpha_eps = std::nextafter(p.alpha_eps, std::numeric_limits<float>::max());
    EXPECT_THROW(simulate(p, field), InvalidArgument);
  }
}

TEST(Simulation, RejectionsNameTheOptionTheUserSets) {
  // Arguments that differ only by axis share one option: points_x and points_z both map to points.
  // shear_gamma goes by the shorter name gamma.
  const std::pair<const char*, const char*> cases[] = {
      {"points_x", "points"},         {"points_z", "points"},   {"length_x", "lengths"},
      {"length_z", "lengths"},        {"length_scale", "length_scale"},
      {"alpha_eps", "alpha_eps"},     {"shear_gamma", "gamma"}, {"field", "field"},
  };
  for (const auto& [argument, option] : cases) {
    const InvalidArgument error(argument, "message");
    EXPECT_EQ(error.argument(), argument);
    EXPECT_EQ(error.option(), option) << argument;
  }
}

TEST(Simulation, ShortBufferIsRejected) {
  // One float short is enough to be refused, so the size check has no slack.
  std::vector<float> field(field_size(small_box()) - 1);
  EXPECT_THROW(simulate(small_box(), field), InvalidArgument);
}

TEST(Simulation, ZeroSpectralLevelEndsInTheEmptyTable) {
  SimulationParameters p = small_box();
  // Zero passes the argument checks, which refuse only negative or non-finite values. The failure
  // comes later, from the table lookup, and so as a FatalError instead of an InvalidArgument.
  p.alpha_eps = 0.0f;
  std::vector<float> field(field_size(p));
  try {
    simulate(p, field);
    FAIL() << "a zero alpha_eps needs the level table, which ships empty";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "Bad xa input to routine splint");
  }
  // The failed call leaves nothing behind that changes the next box.
  EXPECT_EQ(hash_of(generate(small_box(0))), hash_of(generate(small_box(1))));
}

TEST(Simulation, OverflowingBoxIsReportedNotReturned) {
  // Lengths this large make a step of the model divide by zero.
  SimulationParameters p = small_box();
  // These lengths pass the argument checks, so the fault shows only in the computed values. The
  // message has to quote the parameters so that a caller can find the cause.
  p.length_x = 1e13f;
  p.length_y = p.length_z = 1.25e12f;
  std::vector<float> field(field_size(p));
  try {
    simulate(p, field);
    FAIL() << "a box with non-finite values was returned";
  } catch (const FatalError& error) {
    EXPECT_NE(std::string(error.what()).find("non-finite"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("length_x = 1e+13"), std::string::npos) << error.what();
  }
}

// --- Whole boxes -----------------------------------------------------------------------

struct BoxCase {
  // The second field is printed as the trace of a failing case.
  SimulationParameters parameters;
  const char* why;
};

// Tests below pick boxes by position: 3 and 4 for the cells near the origin, 5 for the cube
// without cells and 6 for the flat box. Add new boxes at the end, or those tests will run on other
// boxes than they mean to.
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

TEST(FastSynthesis, MatchesTheReferenceForEveryThreadCount) {
  for (const BoxCase& c : kBoxes) {
    SCOPED_TRACE(c.why);
    const SimulationParameters& p = c.parameters;
    std::vector<float> expected(field_size(p));
    // The reference is computed once per box, and each thread count is held to the same bits.
    simulate_reference(p, expected);
    for (const int threads : {1, 2, 5}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      // A NaN pattern shows any float the fast path leaves unwritten.
      std::vector<float> field(field_size(p), std::numeric_limits<float>::quiet_NaN());
      // The first option is the progress callback, left empty here. The second is the number of
      // threads.
      simulate(p, field, {{}, threads});
      EXPECT_TRUE(same_bits(field, expected));
    }
  }
}

TEST(FastSynthesis, ReferenceHashesHoldOnManyThreads) {
  for (const auto& r : testdata::read_reference_rows("boxes.tsv")) {
    SCOPED_TRACE(r[0]);
    const SimulationParameters p{std::stof(r[1]), std::stof(r[2]), std::stof(r[3]),
                                 std::stoi(r[4]), std::stoi(r[5]), std::stoi(r[6]),
                                 std::stoi(r[7]) != 0, std::stof(r[8]), std::stof(r[9]),
                                 std::stof(r[10]), std::stoi(r[11])};
    std::vector<float> field(field_size(p));
    // Here the hashes come from the stored table, so the check does not depend on
    // simulate_reference.
    simulate(p, field, {{}, 3});
    EXPECT_EQ(boxfile::sha256_hex(std::as_bytes(std::span(field))), r[12]);
  }
}

TEST(FastSynthesis, FailuresAreTheReferenceOnes) {
  // A zero level needs the empty level table; every thread count reports it.
  SimulationParameters p = kBoxes[3].parameters;
  // Box 3 is used because it is valid with its own level, which lets the same box be made again
  // after the failure.
  p.alpha_eps = 0.0f;
  std::vector<float> field(field_size(p));
  for (const int threads : {1, 4}) {
    try {
      simulate(p, field, {{}, threads});
      ADD_FAILURE() << "a box came out of the empty tables";
    } catch (const FatalError& error) {
      EXPECT_STREQ(error.what(), "Bad xa input to routine splint");
    }
    // Nothing a failed box leaves behind (in the cell memo, say) reaches the next.
    std::vector<float> expected(field_size(kBoxes[3].parameters)), again(expected.size());
    simulate_reference(kBoxes[3].parameters, expected);
    simulate(kBoxes[3].parameters, again, {{}, threads});
    EXPECT_TRUE(same_bits(again, expected));
  }
}

TEST(FastSynthesis, NonFiniteBoxesAreReportedOnEveryPath) {
  // Huge lengths overflow a step of the model, and so does a shear far beyond
  // any flow in the alias sums (a level beyond the float range is refused
  // before). The fast path checks the values as its last transform writes
  // them, or scans the box when there is no transform along x (points_x = 1).
  SimulationParameters huge_lengths = kBoxes[3].parameters;
  huge_lengths.length_x = 1e13f;
  huge_lengths.length_y = huge_lengths.length_z = 1.25e12f;
  SimulationParameters huge_shear = kBoxes[5].parameters;  // no cells, which would absorb it
  // With one point along x there is no last transform to check the values in, which sends this box
  // down the scanning path. The first box has 8 points and takes the other.
  huge_shear.points_x = 1;
  huge_shear.alias_correction = true;
  huge_shear.shear_gamma = 1e30f;
  for (const SimulationParameters& p : {huge_lengths, huge_shear})
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << p.points_x << " points along x, " << threads << " threads");
      std::vector<float> field(field_size(p));
      // The reference path must refuse the same box, so the two paths agree on failures as well as
      // on values.
      EXPECT_THROW(simulate_reference(p, field), FatalError);
      try {
        simulate(p, field, {{}, threads});
        ADD_FAILURE() << "a box with non-finite values was returned";
      } catch (const FatalError& error) {
        EXPECT_NE(std::string(error.what()).find("non-finite"), std::string::npos) << error.what();
      }
    }
}

TEST(FastSynthesis, ProgressRisesToOneOnTheCallingThread) {
  // Taken before the run, so that the callback can compare its own thread with the one that called
  // simulate.
  const std::thread::id caller = std::this_thread::get_id();
  for (const int threads : {1, 3}) {
    std::vector<double> seen;
    bool elsewhere = false;
    // Appends without a lock, which is sound only while the calls come from one thread. That is
    // the very rule the flag checks.
    const SimulationOptions options{[&](double f) {
                                      seen.push_back(f);
                                      elsewhere |= std::this_thread::get_id() != caller;
                                    },
                                    threads};
    const SimulationParameters& p = kBoxes[4].parameters;
    std::vector<float> field(field_size(p));
    simulate(p, field, options);
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(elsewhere);
    // Equal neighbours are allowed: progress may repeat a value but not fall.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  }
}

// --- Many seeds ------------------------------------------------------------------------------

// Whether `box` holds exactly simulate()'s box of `p` with `seed`.
bool is_box_of_seed(SimulationParameters p, std::int32_t seed, std::span<const float> box) {
  p.seed = seed;
  std::vector<float> alone(field_size(p));
  simulate(p, alone);
  return box.size() >= alone.size() &&
         std::memcmp(box.data(), alone.data(), alone.size() * sizeof(float)) == 0;
}

TEST(BoxSeriesTest, EveryBoxIsTheBoxOfItsSeedAlone) {
  // Holds a repeated seed, a pair of opposite sign, zero and the most negative value, so boxes
  // that should be equal occur apart in the series.
  const std::int32_t seeds[] = {5, -5, 0, 123, 5, INT32_MIN};
  for (const BoxCase* c : {&kBoxes[4], &kBoxes[6]})
    for (const bool cache : {false, true})
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << c->why << ", cache " << cache << ", " << threads);
        BoxSeries series(c->parameters, SeriesOptions{{}, threads, cache});
        EXPECT_EQ(series.field_size(), field_size(c->parameters));
        const SimulationParameters& p = c->parameters;
        // One matrix for each internal x and y and for points_z + 1 values in z, at 36 bytes each.
        // Box 4 has 8 x 8 x 5 = 320 of them, or 11520 bytes.
        const std::size_t matrices = std::size_t(p.points_x) * (2 * p.points_y) * (p.points_z + 1);
        EXPECT_EQ(series.cache_bytes(), cache ? matrices * 36 : 0);
        std::vector<std::int32_t> done;
        // The callback has to run once per seed, in the order given and with repeats kept, which
        // the comparison of done with seeds checks.
        series.generate_all(seeds, [&](std::int32_t seed, std::span<const float> box) {
          EXPECT_TRUE(is_box_of_seed(c->parameters, seed, box)) << "seed " << seed;
          done.push_back(seed);
        });
        EXPECT_EQ(done, std::vector<std::int32_t>(std::begin(seeds), std::end(seeds)));
      }
}

// A series told the seed after the coming box draws that seed's normals while
// it transforms the box; a wrong hint, a repeated seed or none must not show.
TEST(BoxSeriesTest, BoxesDrawnAheadAreTheBoxesOfTheirSeeds) {
  struct Step {
    std::int32_t seed;
    std::optional<std::int32_t> then;  // expect_next before this box
  };
  // After seed 0 the hint says 9 but 123 comes, so normals drawn for 9 must not be used. Seed 123
  // then names itself, and its second box gives no hint before 7.
  const Step steps[] = {{5, -5},  {-5, 0},      {0, 9} /* wrong */, {123, 123}, {123, std::nullopt},
                        {7, INT32_MIN}, {INT32_MIN, 1}};
  for (const BoxCase* c : {&kBoxes[4], &kBoxes[6]})
    for (const bool cache : {false, true}) {
      SCOPED_TRACE(testing::Message() << c->why << ", cache " << cache);
      BoxSeries series(c->parameters, SeriesOptions{{}, 3, cache});
      // Storage for normals drawn ahead is taken only once a seed has been named.
      EXPECT_EQ(series.ahead_bytes(), 0u);
      std::vector<float> box(series.field_size());
      for (const Step& step : steps) {
        // The hint must come before generate, since the drawing ahead takes place during that
        // call.
        if (step.then) series.expect_next(*step.then);
        series.generate(step.seed, box);
        EXPECT_TRUE(is_box_of_seed(c->parameters, step.seed, box)) << "seed " << step.seed;
      }
      // The normals drawn ahead: 4 bytes per normal, about the field's size.
      const double field_bytes = static_cast<double>(box.size() * sizeof(float));
      EXPECT_GT(static_cast<double>(series.ahead_bytes()), 0.9 * field_bytes);
      EXPECT_LT(static_cast<double>(series.ahead_bytes()), 1.1 * field_bytes);
      // Two boxes named ahead are drawn side by side, each in storage of its own.
      series.expect_next(11);
      series.expect_next(12);
      // Seed 10 was not named, so the two hints have to wait through its box and then serve 11 and
      // 12.
      for (const std::int32_t seed : {10, 11, 12}) {
        series.generate(seed, box);
        EXPECT_TRUE(is_box_of_seed(c->parameters, seed, box)) << "seed " << seed;
      }
      // The storage of both stays counted after their boxes are made: about twice the field's
      // size.
      EXPECT_GT(static_cast<double>(series.ahead_bytes()), 1.8 * field_bytes);
      EXPECT_LT(static_cast<double>(series.ahead_bytes()), 2.2 * field_bytes);
    }
}

TEST(BoxSeriesTest, RejectsWhatSimulateRejects) {
  SimulationParameters p = kBoxes[3].parameters;
  // Parameters are checked when the series is constructed, before a box is asked for.
  p.points_y = 3;
  EXPECT_THROW(BoxSeries{p}, InvalidArgument);
  BoxSeries series(kBoxes[3].parameters);
  // The buffer is checked at each generate instead, as it comes with the call.
  std::vector<float> small(series.field_size() - 1);
  EXPECT_THROW(series.generate(1, small), InvalidArgument);
}

}  // namespace
}  // namespace sarvelo
