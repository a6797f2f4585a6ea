// The portable maths against the platform's: each function over arguments
// of the ranges the generator uses, per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "numerics/isa.hpp"
#include "numerics/narrowed_pow.hpp"
#include "numerics/portable_lanes.hpp"
#include "numerics/portable_math.hpp"

namespace {

namespace pm = sarvelo::portable;

// Deterministic arguments in [lo, hi).
std::vector<double> arguments(double lo, double hi) {
  // A fixed xorshift state restarts at each call, so the system and portable form of a function
  // get the same 4096 arguments. The state starts nonzero and these shifts keep it nonzero; a zero
  // state would stay zero for good.
  std::vector<double> v(4096);
  std::uint64_t s = 88172645463325252ull;
  for (double& x : v) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // The top 53 bits scaled by 2^-53 give a double in [0, 1) without rounding. A shifted value of
    // 2^52 becomes 0.5, which the range -8 to 4 maps to -2.
    x = lo + (hi - lo) * static_cast<double>(s >> 11) * 0x1p-53;
  }
  return v;
}

// Arguments are narrowed to float before the timed loop, so only the calls and the loop are
// measured. F is a template parameter, so the lambda can be inlined and adds no indirect call.
// Items are counted per argument: one iteration counts 4096.
template <class F>
void unary_float(benchmark::State& state, double lo, double hi, F f) {
  std::vector<float> x;
  for (double d : arguments(lo, hi)) x.push_back(static_cast<float>(d));
  for (auto _ : state) {
    for (float v : x) benchmark::DoNotOptimize(f(v));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

template <class F>
void unary_double(benchmark::State& state, double lo, double hi, F f) {
  const std::vector<double> x = arguments(lo, hi);
  for (auto _ : state) {
    for (double v : x) benchmark::DoNotOptimize(f(v));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

// Both arguments calls walk the same generator sequence, so a[i] and b[i] are the same draw on two
// scales. Reading b at (i * 7) % 4096 breaks that tie: i = 1 takes b[7] and i = 600 takes b[104].
// As 7 and 4096 share no factor, each element of b is still used exactly once.
void atan2f_pair(benchmark::State& state, bool portable) {
  const std::vector<double> a = arguments(-50.0, 50.0), b = arguments(-3.0, 60.0);
  std::vector<float> y, x;
  for (std::size_t i = 0; i < a.size(); ++i) {
    y.push_back(static_cast<float>(a[i]));
    x.push_back(static_cast<float>(b[(i * 7) % b.size()]));
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      // The flag is tested inside the loop for both variants, so its small cost falls on each
      // alike.
      benchmark::DoNotOptimize(portable ? pm::atan2f(y[i], x[i]) : atan2f(y[i], x[i]));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

// Shared by the scalar, lane and narrowed pow benchmarks, so their times are for the same
// exponent.
constexpr double kDensityExponent = -2.8333332538604736;

}  // namespace

// Each system and portable pair must keep the same range and constants, or the ratio of their
// times no longer compares the maths alone.
BENCHMARK_CAPTURE(unary_float, expf_system, -8.0, 4.0, [](float x) { return expf(x); });
BENCHMARK_CAPTURE(unary_float, expf_portable, -8.0, 4.0, [](float x) { return pm::expf(x); });
BENCHMARK_CAPTURE(unary_float, sinf_system, -60.0, 60.0, [](float x) { return sinf(x); });
BENCHMARK_CAPTURE(unary_float, sinf_portable, -60.0, 60.0, [](float x) { return pm::sinf(x); });
// The powf, pow and log ranges start above zero, which keeps zero and negative arguments, with
// their infinities and NaNs, out of the timings.
BENCHMARK_CAPTURE(unary_float, powf_lifetime_system, 0.01, 40.0,
                  [](float x) { return powf(x, -0.6666667f); });
BENCHMARK_CAPTURE(unary_float, powf_lifetime_portable, 0.01, 40.0,
                  [](float x) { return pm::powf(x, -0.6666667f); });
BENCHMARK_CAPTURE(unary_float, powf_sixth_system, 1.0, 1600.0,
                  [](float x) { return powf(x, 0.16666667f); });
BENCHMARK_CAPTURE(unary_float, powf_sixth_portable, 1.0, 1600.0,
                  [](float x) { return pm::powf(x, 0.16666667f); });
BENCHMARK_CAPTURE(atan2f_pair, atan2f_system, false);
BENCHMARK_CAPTURE(atan2f_pair, atan2f_portable, true);
BENCHMARK_CAPTURE(unary_double, log_system, 1e-6, 1.0, [](double x) { return std::log(x); });
BENCHMARK_CAPTURE(unary_double, log_portable, 1e-6, 1.0, [](double x) { return pm::log(x); });
BENCHMARK_CAPTURE(unary_double, pow_density_system, 1e-4, 1e4,
                  [](double x) { return std::pow(x, kDensityExponent); });
BENCHMARK_CAPTURE(unary_double, pow_density_portable, 1e-4, 1e4,
                  [](double x) { return pm::pow(x, kDensityExponent); });
BENCHMARK_CAPTURE(unary_double, pow_three_halves_system, 1e-4, 1e4,
                  [](double x) { return std::pow(x, -1.5); });
BENCHMARK_CAPTURE(unary_double, pow_three_halves_portable, 1e-4, 1e4,
                  [](double x) { return pm::pow(x, -1.5); });
BENCHMARK_CAPTURE(unary_double, sin_system, -3.2, 3.2, [](double x) { return std::sin(x); });
BENCHMARK_CAPTURE(unary_double, sin_portable, -3.2, 3.2, [](double x) { return pm::sin(x); });
void pow_density_lanes(benchmark::State& state, bool baseline_only) {
  // The override needs a name: an unnamed temporary would be destroyed at the end of this
  // statement, before the timed loop runs.
  const sarvelo::IsaOverride use(baseline_only ? std::optional(sarvelo::Isa::baseline) : std::nullopt);
  const std::vector<double> x = arguments(1e-4, 1e4);
  std::vector<double> out(x.size());
  for (auto _ : state) {
    pm::pow_lanes(x.data(), kDensityExponent, out.data(), x.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}
BENCHMARK_CAPTURE(pow_density_lanes, pow_density_lanes_baseline, true);
BENCHMARK_CAPTURE(pow_density_lanes, pow_density_lanes, false);

// The spectral density's narrowed pow with the platform's bits: our pow in
// lanes and its window, against the platform's pow one call at a time.
void narrowed_pow_density(benchmark::State& state, bool plain) {
  const std::vector<double> x = arguments(1e-3, 1e2);
  std::vector<float> out(x.size());
  for (auto _ : state) {
    if (plain) {
      // The products are taken in double, in this order, and narrowed to float once at the end.
      // Regrouping the factors could change the last bit, and the other branch is meant to give
      // the same bits.
      for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<float>((std::pow(x[i], kDensityExponent) * 0.1) * 0.0795774683356285);
    } else {
      sarvelo::system_narrowed_pow(x.data(), kDensityExponent, 0.1, 0.0795774683356285, out.data(),
                                   x.size());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}
BENCHMARK_CAPTURE(narrowed_pow_density, narrowed_pow_density_system, true);
BENCHMARK_CAPTURE(narrowed_pow_density, narrowed_pow_density_window, false);

void log_lanes(benchmark::State& state, bool baseline_only) {
  const sarvelo::IsaOverride use(baseline_only ? std::optional(sarvelo::Isa::baseline) : std::nullopt);
  // The same range as log_system and log_portable, so the time per item can be set beside the
  // scalar calls.
  const std::vector<double> x = arguments(1e-6, 1.0);
  std::vector<double> out(x.size());
  for (auto _ : state) {
    pm::log_lanes(x.data(), out.data(), x.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}
BENCHMARK_CAPTURE(log_lanes, log_lanes_baseline, true);
BENCHMARK_CAPTURE(log_lanes, log_lanes, false);

// Supplies main. The registrations above are static objects, so they are in place before it
// starts.
BENCHMARK_MAIN();
