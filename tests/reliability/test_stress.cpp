// Sixteen threads at once on the C++ interface and the exported C function,
// on equal and different arguments, with rejected and failing calls mixed
// in: every box must carry the bits of the same call made alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "generator/simulation.hpp"
#include "sarvelo.h"
#include "support/same_bits.hpp"

namespace sarvelo {
namespace {

constexpr int thread_count = 16;
constexpr int calls_per_thread = 20;

// Small boxes that take different paths: cell averages or none (a cubic
// internal box), point or alias-summed amplitudes, the smallest lateral
// sizes, and seeds that restart the generator in different ways.
const std::vector<SimulationParameters>& stress_cases() {
  static const std::vector<SimulationParameters> cases{
      {300.0f, 40.0f, 30.0f, 8, 4, 4, false, 0.8f, 12.0f, 3.9f, 17},
      {300.0f, 40.0f, 30.0f, 8, 4, 4, true, 0.8f, 12.0f, 3.9f, 17},
      {300.0f, 40.0f, 30.0f, 8, 4, 4, false, 0.8f, 12.0f, 3.9f, -5},
      {64.0f, 16.0f, 16.0f, 4, 1, 1, false, 0.5f, 20.0f, 3.9f, 3},
      {60.0f, 30.0f, 30.0f, 4, 2, 2, false, 1.0f, 8.0f, 0.0f, 0},
      {1000.0f, 100.0f, 50.0f, 2, 8, 4, true, 0.1f, 33.0f, 2.5f,
       std::numeric_limits<std::int32_t>::min()},
      {5.0f, 5.0f, 5.0f, 1, 1, 1, true, 2.0f, 1.0f, 1.0f, 1},
  };
  return cases;
}

std::vector<float> through_api(const SimulationParameters& p, int threads) {
  std::vector<float> field(field_size(p), std::numeric_limits<float>::quiet_NaN());
  SimulationOptions options;
  options.threads = threads;
  simulate(p, field, options);
  return field;
}

std::vector<float> through_export(const SimulationParameters& p) {
  std::vector<float> field(field_size(p), std::numeric_limits<float>::quiet_NaN());
  DoTheSimulationP(p.length_x, p.length_y, p.length_z, p.points_x, p.points_y, p.points_z,
                   p.alias_correction ? 1 : 0, p.alpha_eps, p.length_scale, p.shear_gamma,
                   p.seed, field.data());
  return field;
}

using testing_support::same_bits;

// One call of a stress thread; returns what went wrong, or nothing. Threads
// four apart run the same case at the same step, so equal arguments overlap.
std::string stress_call(int thread, int call, const std::vector<std::vector<float>>& expected) {
  const auto& cases = stress_cases();
  const std::size_t index = static_cast<std::size_t>(call + thread / 4) % cases.size();
  const SimulationParameters& p = cases[index];
  const std::string where =
      "thread " + std::to_string(thread) + " call " + std::to_string(call) + " case " +
      std::to_string(index);
  try {
    switch ((thread + call) % 5) {
      case 0:
      case 1:
        if (!same_bits(through_api(p, 1), expected[index])) return where + ": C++ box differs";
        break;
      case 2:
        if (!same_bits(through_api(p, 2), expected[index]))
          return where + ": C++ box with two threads differs";
        break;
      case 3:
        if (!same_bits(through_export(p), expected[index])) return where + ": exported box differs";
        break;
      default: {
        // Calls that fail part-way, next to the others: a rejected size, and
        // the fatal table lookup of a zero spectral level.
        SimulationParameters bad = p;
        bad.points_y = 3;
        try {
          through_api(bad, 1);
          return where + ": a size of 3 was accepted";
        } catch (const InvalidArgument&) {
        }
        bad = p;
        bad.alpha_eps = 0.0f;
        try {
          through_api(bad, 1);
          return where + ": a zero alpha_eps returned a box";
        } catch (const FatalError&) {
        }
      }
    }
  } catch (const std::exception& error) {
    return where + ": " + error.what();
  }
  return {};
}

TEST(Stress, SixteenThreadsGiveTheBitsOfSequentialCalls) {
  std::vector<std::vector<float>> expected;
  for (const SimulationParameters& p : stress_cases()) expected.push_back(through_api(p, 1));

  std::vector<std::vector<std::string>> problems(thread_count);
  std::latch start(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int call = 0; call < calls_per_thread; ++call) {
        std::string problem = stress_call(t, call, expected);
        if (!problem.empty()) problems[t].push_back(std::move(problem));
      }
    });
  for (std::thread& thread : threads) thread.join();

  for (const auto& list : problems)
    for (const std::string& problem : list) ADD_FAILURE() << problem;

  // The same boxes again, one after the other, after all that.
  for (std::size_t i = 0; i < stress_cases().size(); ++i) {
    EXPECT_TRUE(same_bits(through_export(stress_cases()[i]), expected[i])) << "case " << i;
  }
}

// The exported function makes every box the model makes: a level past the
// range the other faces refuse (where the model still holds in floats) gives
// the reference path's box, not a fatal report.
TEST(Stress, TheExportMakesBoxesPastTheOtherFacesRange) {
  for (const bool alias : {false, true}) {
    SimulationParameters p = stress_cases()[0];
    p.alias_correction = alias;
    p.alpha_eps = static_cast<float>(4.0 * alpha_eps_limit(p));
    EXPECT_THROW(validate(p), InvalidArgument);
    std::vector<float> expected(field_size(p));
    simulate_reference(p, expected);
    for (float value : expected) ASSERT_TRUE(std::isfinite(value)) << "alias " << alias;
    EXPECT_TRUE(same_bits(through_export(p), expected)) << "alias " << alias;
  }
}

// A failure inside one worker's row (here jacobi's iteration limit on the
// non-finite tensors of an enormous Gamma) or a progress callback that throws
// must end the call with that exception on every thread count, not leave the
// other workers waiting; the next call is unaffected.
TEST(Stress, FailuresInsideWorkersEndTheCall) {
  const SimulationParameters failing{300.3359375f, 40.0f, 19.312624f, 8, 4, 4, true, 3.2f,
                                     8.030822f, 7.19423e19f, 17};
  struct Interrupted {};
  const std::vector<float> expected = through_api(stress_cases()[1], 1);
  for (int threads : {1, 2, 3, 4}) {
    SCOPED_TRACE(threads);
    for (int repeat = 0; repeat < 10; ++repeat) {
      std::vector<float> field(field_size(failing));
      SimulationOptions options;
      options.threads = threads;
      try {
        simulate(failing, field, options);
        ADD_FAILURE() << "returned a box";
      } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "Too many iterations in routine jacobi");
      }
      options.progress = [](double) { throw Interrupted{}; };
      field.assign(field_size(stress_cases()[1]), 0.0f);
      EXPECT_THROW(simulate(stress_cases()[1], field, options), Interrupted);
    }
    EXPECT_TRUE(same_bits(through_api(stress_cases()[1], threads), expected));
  }
}

}  // namespace
}  // namespace sarvelo
