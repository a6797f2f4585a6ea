// Benchmarks of boxes back to back and of the IEC route, all cores: a series
// of 16 boxes (one set of parameters, seeds 1 to 16) against one box, and a
// box whose alpha_eps is derived from IEC normal turbulence (the expected
// variance, then the box) against the same box with those parameters given.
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

// One iteration: the series' boxes for seeds 1 .. 16 (iteration time / 16 is
// the time per box), the amplitude cache on or off.
void series(benchmark::State& state, SimulationParameters p, bool cache) {
  std::vector<std::int32_t> seeds;
  for (std::int32_t s = 1; s <= kSeriesBoxes; ++s) seeds.push_back(s);
  for (auto _ : state) {
    BoxSeries boxes(p, SeriesOptions{{}, 0, cache});
    boxes.generate_all(seeds, [](std::int32_t, std::span<const float> box) {
      benchmark::DoNotOptimize(box.data());
    });
  }
  state.counters["boxes"] = kSeriesBoxes;
  state.counters["workers"] = resolve_thread_count(0);
  set_points(state, p);
}

// The box of the IEC route for class B at 10 m/s, hub height 90 m: its
// parameters and, when `derive`, the expected-variance pass that gives them.
SimulationParameters iec_box(SimulationParameters p) {
  const iec::IecParameters iec =
      iec::iec_parameters(iec::normal_turbulence_sigma1(iec::TurbulenceClass::b, 10.0), 90.0, p, 0);
  p.alpha_eps = static_cast<float>(iec.alpha_eps);
  p.length_scale = static_cast<float>(iec.length_scale);
  p.shear_gamma = static_cast<float>(iec.gamma);
  return p;
}

void iec_route(benchmark::State& state, SimulationParameters p, bool derive) {
  std::vector<float> field(field_size(p));
  const SimulationParameters given = iec_box(p);
  for (auto _ : state) {
    simulate(derive ? iec_box(p) : given, field, {{}, 0});
    benchmark::DoNotOptimize(field.data());
  }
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
      RegisterBenchmark(("iec/route/" + name).c_str(), iec_route, box(s, alias), true)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      RegisterBenchmark(("iec/plain/" + name).c_str(), iec_route, box(s, alias), false)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

}  // namespace sarvelo
