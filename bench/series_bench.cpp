// Benchmarks of boxes back to back and of the IEC route, all cores: a series
// of 16 boxes (one set of parameters, seeds 1 to 16) against one box, and a
// box whose alpha_eps is derived from IEC normal turbulence (the expected
// variance, then the box) against the same box with those parameters given.
// Each pair runs by turns, so that its ratio holds on a busy machine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_boxes.hpp"
#include "generator/iec.hpp"
#include "generator/simulation.hpp"
#include "numerics/thread_pool.hpp"

namespace sarvelo {
namespace {

constexpr int kSeriesBoxes = 16;

// Runs `first` and `second` in turn each iteration and keeps the best time of
// each as a counter (first_ms, second_ms): the two figures of a ratio come
// from the same moments of a shared machine.
template <class First, class Second>
void paired(benchmark::State& state, First first, Second second) {
  using Clock = std::chrono::steady_clock;
  double best_first = 1e300, best_second = 1e300;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    first();
    const auto t1 = Clock::now();
    second();
    const auto t2 = Clock::now();
    best_first = std::min(best_first, std::chrono::duration<double, std::milli>(t1 - t0).count());
    best_second = std::min(best_second, std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  state.counters["first_ms"] = best_first;
  state.counters["second_ms"] = best_second;
  state.counters["workers"] = resolve_thread_count(0);
}

// One box on all cores, then a series of 16 boxes (seeds 1 .. 16) with the
// amplitude cache on or off; second_ms / 16 is the series' time per box.
void series(benchmark::State& state, SimulationParameters p, bool cache) {
  std::vector<std::int32_t> seeds;
  for (std::int32_t s = 1; s <= kSeriesBoxes; ++s) seeds.push_back(s);
  std::vector<float> field(field_size(p));
  paired(
      state,
      [&] {
        simulate(p, field, {{}, 0});
        benchmark::DoNotOptimize(field.data());
      },
      [&] {
        BoxSeries boxes(p, SeriesOptions{{}, 0, cache});
        boxes.generate_all(seeds, [](std::int32_t, std::span<const float> box) {
          benchmark::DoNotOptimize(box.data());
        });
      });
  state.counters["boxes"] = kSeriesBoxes;
  set_points(state, p);
}

// The IEC route for class B at 10 m/s, hub height 90 m.
constexpr double kHubHeight = 90.0;
double route_sigma1() { return iec::normal_turbulence_sigma1(iec::TurbulenceClass::b, 10.0); }

// The box with the route's parameters given, then the route in one call (the
// expected-variance pass and the box, its normals drawn during the pass).
void iec_route(benchmark::State& state, SimulationParameters p) {
  std::vector<float> field(field_size(p));
  const SimulationParameters given =
      iec::with_parameters(p, iec::iec_parameters(route_sigma1(), kHubHeight, p, 0));
  paired(
      state,
      [&] {
        simulate(given, field, {{}, 0});
        benchmark::DoNotOptimize(field.data());
      },
      [&] {
        iec::simulate_iec(route_sigma1(), kHubHeight, p, field, {{}, 0});
        benchmark::DoNotOptimize(field.data());
      });
  set_points(state, p);
}

}  // namespace

void register_series_benchmarks() {
  using benchmark::RegisterBenchmark;
  for (const bool alias : {false, true}) {
    const std::string name = size_name({1024, 32, 32}) + "/alias:" + (alias ? "1" : "0");
    for (const bool cache : {false, true})
      RegisterBenchmark(("series/" + name + "/cache:" + (cache ? "1" : "0")).c_str(), series,
                        box({1024, 32, 32}, alias), cache)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  for (const Size s : {Size{1024, 32, 32}, Size{8192, 32, 32}})
    for (const bool alias : {false, true}) {
      const std::string name = size_name(s) + "/alias:" + (alias ? "1" : "0");
      RegisterBenchmark(("iec/" + name).c_str(), iec_route, box(s, alias))
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

}  // namespace sarvelo
