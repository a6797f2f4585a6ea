// Benchmarks of the generator: the exported call (the fast path on the
// caller's thread), the reference path it must match, the C++ API on all
// cores, and each stage alone (amplitudes, normals, placement, transforms)
// in its plain and its fast form, with FFTW's single-threaded inverse real
// 3-D transform of the same size beside ours. scripts/bench.sh runs them and
// prints the ratios.
//
// Boxes follow the default box: 4 m grid spacing, alpha_eps 0.1, L 29.4 m,
// Gamma 3.9, seed 1. Sizes are caller sizes (points_x, points_y, points_z);
// the internal box has twice the points along y and z.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_boxes.hpp"
#include "generator/simulation.hpp"
#include "numerics/deviate_stream.hpp"
#include "numerics/deviates.hpp"
#include "numerics/fft.hpp"
#include "numerics/fft_lines.hpp"
#include "numerics/thread_pool.hpp"
#include "sarvelo.h"
#include "spectral/alias_sum.hpp"
#include "spectral/cell_average.hpp"
#include "spectral/point_amplitude.hpp"
#include "spectral/reference_amplitude.hpp"
#include "synthesis/fast_synthesis.hpp"
#include "synthesis/placement.hpp"

#ifdef SARVELO_BENCH_FFTW
#include <fftw3.h>
#endif

namespace sarvelo {
namespace {

// The internal box of the C entry point and its amplitude grid.
struct Internal {
  // Points of the internal box: a caller size of 256 x 32 x 32 becomes 256 x 64 x 64 here. Loops
  // over these counts run from 1 to n inclusive.
  std::int32_t n1, n2, n3;
  BoxLengths lengths;
  std::array<float, 3> limits;
  std::int32_t seed;
};

// Derives from the caller's parameters what the plain stages need, so that they work on the same
// internal box as BoxSynthesis. A positive seed is negated and others are kept: seed 1 becomes -1,
// the start value the stage benchmarks give their normals.
Internal internal_of(const SimulationParameters& p) {
  const InternalBox box = internal_box({p.points_x, p.points_y, p.points_z},
                                       {p.length_x, p.length_y, p.length_z});
  Internal b{box.points[0], box.points[1], box.points[2], box.lengths, {},
             p.seed > 0 ? -p.seed : p.seed};
  // Set after the aggregate is built because the limits are computed from the internal lengths,
  // not the caller's.
  b.limits = near_origin_limits({b.lengths.L1, b.lengths.L2, b.lengths.L3}, p.length_scale);
  return b;
}

// Shared by the fast stages and by the plain ones that need row sizes. The false flag and the
// system maths match the model in plain_amplitude; change them together, or the plain and fast
// amplitude stages would time different work.
BoxSynthesis synthesis_of(const SimulationParameters& p) {
  const Internal b = internal_of(p);
  return BoxSynthesis(b.n1, b.n2, b.n3, b.lengths, p.alpha_eps, p.length_scale, p.shear_gamma,
                      b.limits, false, p.alias_correction, Maths::system);
}

// --- End to end ----------------------------------------------------------------

void export_call(benchmark::State& state, SimulationParameters p) {
  // Allocated once and reused, so the timed loop holds no allocation of the caller's field. The
  // seed does not change, so each iteration makes the same box.
  std::vector<float> field(field_size(p));
  for (auto _ : state) {
    DoTheSimulationP(p.length_x, p.length_y, p.length_z, p.points_x, p.points_y, p.points_z,
                     p.alias_correction ? 1 : 0, p.alpha_eps, p.length_scale, p.shear_gamma,
                     p.seed, field.data());
    benchmark::DoNotOptimize(field.data());
  }
  set_points(state, p);
}

// Same box and same buffer handling as export_call, so the two times can be divided directly. It
// is registered for a single iteration, so its time is one sample and not an average.
void reference_path(benchmark::State& state, SimulationParameters p) {
  std::vector<float> field(field_size(p));
  for (auto _ : state) {
    simulate_reference(p, field);
    benchmark::DoNotOptimize(field.data());
  }
  set_points(state, p);
}

void all_cores(benchmark::State& state, SimulationParameters p) {
  std::vector<float> field(field_size(p));
  for (auto _ : state) {
    simulate(p, field, {{}, 0});
    benchmark::DoNotOptimize(field.data());
  }
  // Records how many threads a request of 0 resolves to, since the time means little without it.
  state.counters["workers"] = resolve_thread_count(0);
  set_points(state, p);
}

// The C++ call with either maths, on one thread or all cores: the portable
// maths' cost against the platform's.
void with_maths(benchmark::State& state, SimulationParameters p, Maths maths, int threads) {
  // Only the thread count and the maths differ from default options. The thread count goes to
  // simulate as given, with 0 for all cores, and is resolved here only for the counter.
  std::vector<float> field(field_size(p));
  SimulationOptions options;
  options.threads = threads;
  options.maths = maths;
  for (auto _ : state) {
    simulate(p, field, options);
    benchmark::DoNotOptimize(field.data());
  }
  state.counters["workers"] = resolve_thread_count(threads);
  set_points(state, p);
}

// One box per iteration from a series that keeps the amplitude matrices.
void cached_series(benchmark::State& state, SimulationParameters p, int threads) {
  BoxSeries series(p, SeriesOptions{{}, threads, true});
  std::vector<float> field(series.field_size());
  // Done before the timed loop, so the cost of building the amplitude matrices stays out of the
  // result. The timed boxes then use seeds 1, 2, 3 and so on, a new box each time from the same
  // matrices.
  series.generate(0, field);  // fills the cache
  std::int32_t seed = 1;
  for (auto _ : state) {
    series.generate(seed++, field);
    benchmark::DoNotOptimize(field.data());
  }
  set_points(state, p);
}

// --- Stages ---------------------------------------------------------------------

// The amplitude synthesize_field computes at (i1, i2, i3), by the plain routines.
Mat3 plain_amplitude(const SimulationParameters& p, const Internal& b, std::int32_t i1,
                     std::int32_t i2, std::int32_t i3) {
  // Turns the 1-based grid indices into a wavenumber vector. The near-origin test is made on that
  // vector with the limits of the internal box and passed on to the amplitude routine, so the
  // limits and lengths must come from the same Internal.
  const Wavenumber k{lateral_wavenumber(i1, b.n1, b.lengths.L1),
                     lateral_wavenumber(i2, b.n2, b.lengths.L2),
                     vertical_wavenumber(i3, b.lengths.L3)};
  const AmplitudeModel model{p.alpha_eps, p.length_scale, p.shear_gamma, false,
                             p.alias_correction, b.n1, b.n2, b.n3, b.lengths};
  return reference_amplitude<SystemMaths>(model, k, is_near_origin(b.limits, k, p.length_scale));
}

// Calls the scalar routine point by point over the points is_visited accepts. The BoxSynthesis
// serves only to size the row and the grid only for the visit test; both are built before timing
// starts.
void amplitudes_plain(benchmark::State& state, SimulationParameters p) {
  const Internal b = internal_of(p);
  const BoxSynthesis s = synthesis_of(p);
  const AmplitudeGrid grid =
      make_amplitude_grid(b.n1, b.n2, b.n3, b.lengths, p.alpha_eps, p.length_scale, p.shear_gamma,
                          b.limits, false, p.alias_correction, Maths::system);
  std::vector<Mat3> row(s.row_slots());
  for (auto _ : state)
    for (std::int32_t i1 = 1; i1 <= b.n1; ++i1) {
      // One row buffer is overwritten for each i1. Slots run with i3 fastest: with n3 = 64 a line
      // has 33 of them, so i2 = 2, i3 = 1 lands in slot 33. Points that are not visited leave
      // their slot as it was.
      for (std::int32_t i2 = 1; i2 <= b.n2; ++i2)
        for (std::int32_t i3 = 1; i3 <= b.n3 / 2 + 1; ++i3)
          if (is_visited(grid, i1, i2, i3))
            row[(i2 - 1) * (b.n3 / 2 + 1) + i3 - 1] = plain_amplitude(p, b, i1, i2, i3);
      benchmark::DoNotOptimize(row.data());
    }
  set_points(state, p);
}

// The counterpart of amplitudes_plain: the same box and row layout, but one call per row. The
// scratch is kept across rows and iterations.
void amplitudes_fast(benchmark::State& state, SimulationParameters p) {
  const Internal b = internal_of(p);
  const BoxSynthesis s = synthesis_of(p);
  std::vector<Mat3> row(s.row_slots());
  RowScratch scratch;
  for (auto _ : state)
    for (std::int32_t i1 = 1; i1 <= b.n1; ++i1) {
      s.row_amplitudes(i1, row.data(), scratch);
      benchmark::DoNotOptimize(row.data());
    }
  set_points(state, p);
}

// Number of normals one whole box draws, summed over its rows. The internal box has as many planes
// along x as the caller's, so points_x covers them all. Both deviate benchmarks take their length
// from here.
std::size_t normal_count(const SimulationParameters& p) {
  const BoxSynthesis s = synthesis_of(p);
  std::size_t count = 0;
  for (std::int32_t i1 = 1; i1 <= p.points_x; ++i1) count += s.normals_in_row(i1);
  return count;
}

// One call per normal. State and seed start afresh in each iteration, so the same stream is drawn
// every time. The sum gives the results a use; without it the compiler might drop work whose
// result nobody reads.
void deviates_plain(benchmark::State& state, SimulationParameters p) {
  const std::size_t count = normal_count(p);
  for (auto _ : state) {
    DeviateState deviates{};
    std::int32_t seed = -1;
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) sum += gaussian_deviate<SystemMaths>(seed, deviates);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["normals"] = static_cast<double>(count);
}

// The whole stream (fill), or its serial part alone (fill_pairs: uniforms,
// shuffle, rejection), which bounds the all-core time: one thread draws every
// box's stream.
void deviates_fast(benchmark::State& state, SimulationParameters p, bool serial_part) {
  const std::size_t count = normal_count(p);
  // A point takes six normals, so a block holds those of 4096 points, 24576 floats. The stream is
  // drawn block by block into the same memory; a count of 60000 gives blocks of 24576, 24576 and
  // 10848.
  std::vector<float> block(6 * 4096);
  for (auto _ : state) {
    // A new stream for each iteration, so all of them draw the same numbers; its construction is
    // part of the measured time.
    NormalStream stream(-1, Maths::system);
    for (std::size_t done = 0; done < count; done += block.size()) {
      const std::size_t n = std::min(block.size(), count - done);
      serial_part ? stream.fill_pairs(block.data(), n) : stream.fill(block.data(), n);
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.counters["normals"] = static_cast<double>(count);
  // The flags turn the count into a rate over all iterations and then invert it to time per
  // normal. The value is held in seconds: a million normals in 5 ms give 5e-9.
  state.counters["ns_per_normal"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}

// synthesize_field's store loop as written there (views, offset matrices),
// from one row of amplitudes and one row of normals used for every row.
void placement_plain(benchmark::State& state, SimulationParameters p) {
  // Times only the writing of points into the field. Row 2's amplitudes and normals are prepared
  // before the loop and serve for every row, which keeps the cost of computing them out of the
  // result.
  const Internal b = internal_of(p);
  BoxSynthesis s = synthesis_of(p);
  RowScratch scratch;
  std::vector<Mat3> amplitudes(s.row_slots());
  s.row_amplitudes(2, amplitudes.data(), scratch);
  std::vector<float> normals(s.normals_in_row(2));
  NormalStream(-1, Maths::system).fill(normals.data(), normals.size());
  std::vector<float> field(field_size(p));
  const std::int32_t n1 = b.n1, n2 = b.n2, n3 = b.n3,
                     last3 = n3 / 2 + 1;
  // Floats in one velocity component; the three components lie one after another in the field.
  // Widening n1 first makes the whole product 64-bit.
  const std::ptrdiff_t component = std::ptrdiff_t{n1} * n2 * n3;
  const Tensor3View views[3] = {tensor3_view(1, n1, 1, n2, 1, n3, field.data()),
                                tensor3_view(1, n1, 1, n2, 1, n3, field.data() + component),
                                tensor3_view(1, n1, 1, n2, 1, n3, field.data() + 2 * component)};
  // The Nyquist planes, two columns (real and imaginary) for each i2. They are separate because n3
  // floats hold only n3 / 2 complex values: with n3 = 64 a line needs 33 and has room for 32.
  FloatMatrix planes[3] = {float_matrix(1, n1, 1, 2 * n2), float_matrix(1, n1, 1, 2 * n2),
                           float_matrix(1, n1, 1, 2 * n2)};
  const float scale = amplitude_scale(b.lengths);
  // This lambda and the next give place_point one way to reach a component's field and its plane.
  // They return references, so its writes land in the arrays.
  auto view = [&](int c, std::int32_t a1, std::int32_t a2, std::int32_t a3) -> float& {
    return views[c](a1, a2, a3);
  };
  auto plane = [&](int c, std::int32_t a1, std::int32_t column) -> float& {
    return planes[c](a1, column);
  };
  for (auto _ : state) {
    for (std::int32_t i1 = 1; i1 <= n1; ++i1) {
      const std::int32_t j1 = mirror(i1, n1);
      std::size_t next = 0;
      for (std::int32_t i2 = 1; i2 <= n2; ++i2) {
        const std::int32_t j2 = mirror(i2, n2);
        // Both flags depend only on i1 and i2, so they are found once per line and not for each
        // i3.
        const bool on_planes = drawn_on_planes(i1, i2, n1, n2);
        const bool self = self_conjugate(i1, i2, n1, n2);
        // Starting at 2 on the first line leaves out the point (1, 1, 1), which consumes no
        // normals.
        for (std::int32_t i3 = (i1 == 1 && i2 == 1) ? 2 : 1; i3 <= last3; ++i3) {
          const bool on_plane = i3 == 1 || i3 == last3;
          // This must come before next is advanced: a skipped plane point draws nothing, and
          // counting it would shift the normals of all later points in the row.
          if (on_plane && !on_planes) continue;
          const Mat3& m = amplitudes[(i2 - 1) * last3 + i3 - 1];
          // Six normals per drawn point, real and imaginary parts alternating over the three
          // components. The third drawn point of a row starts at float 12.
          const float* r = normals.data() + 6 * next++;
          const float re[3] = {r[0], r[2], r[4]};
          const float im[3] = {r[1], r[3], r[5]};
          place_point(view, plane, m, re, im, scale, i1, i2, i3, j1, j2, last3, self);
        }
      }
    }
    benchmark::DoNotOptimize(field.data());
  }
  set_points(state, p);
}

// The counterpart of placement_plain, with place_row doing a whole row at a time. Here too row 2's
// amplitudes stand for every row.
void placement_fast(benchmark::State& state, SimulationParameters p) {
  BoxSynthesis s = synthesis_of(p);
  RowScratch scratch;
  std::vector<Mat3> amplitudes(s.row_slots());
  s.row_amplitudes(2, amplitudes.data(), scratch);
  // Rows can draw different numbers of normals, and each row reads from the start of the same
  // buffer, so the buffer must hold the longest.
  std::size_t largest = 0;
  for (std::int32_t i1 = 1; i1 <= p.points_x; ++i1) largest = std::max(largest, s.normals_in_row(i1));
  std::vector<float> normals(largest);
  NormalStream(-1, Maths::system).fill(normals.data(), normals.size());
  std::vector<float> field(field_size(p));
  // Three planes of n1 x 2 n2 floats, and n2 is twice points_y, hence the 4. For 256 x 32 x 32
  // points that is 32768 floats per component and 98304 in all.
  std::vector<float> nyquist(3 * std::size_t(p.points_x) * 4 * p.points_y);
  for (auto _ : state) {
    for (std::int32_t i1 = 1; i1 <= p.points_x; ++i1)
      s.place_row(i1, amplitudes.data(), normals.data(), field.data(), nyquist.data());
    benchmark::DoNotOptimize(field.data());
  }
  set_points(state, p);
}

// --- Transforms: one component's inverse real 3-D transform ---------------------

std::vector<float> random_spectrum(std::size_t count) {
  // The engine starts from a fixed seed, so equal counts give equal data and the plain and fast
  // transforms work on the same input.
  std::mt19937 engine(3);
  std::normal_distribution<float> normal;
  std::vector<float> v(count);
  for (float& x : v) x = normal(engine);
  return v;
}

void transform_plain(benchmark::State& state, Size s) {
  const std::int32_t n1 = s.x, n2 = 2 * s.y, n3 = 2 * s.z;
  const std::vector<float> input = random_spectrum(std::size_t(n1) * n2 * n3);
  const std::vector<float> plane_input = random_spectrum(std::size_t(n1) * 2 * n2);
  std::vector<float> data(input.size());
  FloatMatrix plane = float_matrix(1, n1, 1, 2 * n2);
  for (auto _ : state) {
    // The transform overwrites its input, so field and plane are restored before each run with the
    // clock stopped. Without this, later iterations would transform the output of earlier ones.
    state.PauseTiming();
    data = input;
    std::copy(plane_input.begin(), plane_input.end(), plane.data());
    state.ResumeTiming();
    rlft3(tensor3_view(1, n1, 1, n2, 1, n3, data.data()), plane, n1, n2, n3, -1, Maths::system);
    benchmark::DoNotOptimize(data.data());
  }
}

void transform_fast(benchmark::State& state, Size s, int threads) {
  const std::int32_t n1 = s.x, n2 = 2 * s.y, n3 = 2 * s.z;
  const std::vector<float> input = random_spectrum(std::size_t(n1) * n2 * n3);
  const std::vector<float> plane_input = random_spectrum(std::size_t(n1) * 2 * n2);
  std::vector<float> data(input.size()), plane(plane_input.size());
  // Plan and thread pool are made once before the loop, so planning and thread start are not
  // timed. The one-thread variant goes through a pool as well.
  const InverseRealPlan plan = make_inverse_real_plan(n1, n2, n3, Maths::system);
  ThreadPool pool(resolve_thread_count(threads));
  for (auto _ : state) {
    state.PauseTiming();
    data = input;
    plane = plane_input;
    state.ResumeTiming();
    inverse_rlft3_fast(plan, data.data(), plane.data(), &pool);
    benchmark::DoNotOptimize(data.data());
  }
}

#ifdef SARVELO_BENCH_FFTW
// FFTW's in-place complex-to-real 3-D transform of the same size, one thread,
// planned with FFTW_MEASURE before timing.
void transform_fftw(benchmark::State& state, Size s) {
  const int n1 = s.x, n2 = 2 * s.y, n3 = 2 * s.z;
  // In place, the last dimension must have room for n3 / 2 + 1 complex values, so lines are
  // padded: 66 floats for n3 = 64. The Nyquist values therefore lie in the array itself and need
  // no separate plane.
  const std::size_t floats = std::size_t(n1) * n2 * 2 * (n3 / 2 + 1);
  float* data = fftwf_alloc_real(floats);
  // Planning with FFTW_MEASURE overwrites the array, so the input is copied in only afterwards,
  // before each run.
  fftwf_plan plan = fftwf_plan_dft_c2r_3d(n1, n2, n3, reinterpret_cast<fftwf_complex*>(data),
                                          data, FFTW_MEASURE);
  const std::vector<float> input = random_spectrum(floats);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(input.begin(), input.end(), data);
    state.ResumeTiming();
    fftwf_execute(plan);
    benchmark::DoNotOptimize(data);
  }
  // The buffer came from FFTW's own allocator and must go back through fftwf_free, not free or
  // delete.
  fftwf_destroy_plan(plan);
  fftwf_free(data);
}
#endif

// --- Registration -----------------------------------------------------------------

void register_all() {
  using benchmark::RegisterBenchmark;
  // These are caller sizes despite the name: {256, 32, 32} is reported through internal_name as
  // 256x64x64, the size the stages and transforms work on.
  const Size internal_sizes[] = {{256, 32, 32}, {1024, 32, 32}, {4096, 32, 32}};
  // The sizes of the synthesis benchmarks, then the 64 x 64 cross-sections.
  const Size end_to_end[] = {{256, 16, 16}, {1024, 32, 32}, {256, 32, 32}, {4096, 32, 32}};
  for (const Size s : end_to_end)
    for (const bool alias : {false, true}) {
      const std::string name = size_name(s) + "/alias:" + (alias ? "1" : "0");
      const SimulationParameters p = box(s, alias);
      // The parameters are copied into the registered benchmark, which runs only after this
      // function has returned. Wall-clock time is used because the main thread's CPU time would
      // miss work done on other threads.
      RegisterBenchmark(("export/" + name).c_str(), export_call, p)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      RegisterBenchmark(("reference/" + name).c_str(), reference_path, p)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
      RegisterBenchmark(("all_cores/" + name).c_str(), all_cores, p)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      RegisterBenchmark(("cached_series_1_thread/" + name).c_str(), cached_series, p, 1)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      // Four runs per box: either maths, on one thread and on all cores (0).
      for (const Maths maths : {Maths::system, Maths::portable})
        for (const int threads : {1, 0}) {
          const std::string tag = std::string("maths/") + maths_name(maths) +
                                  (threads == 1 ? "/1_thread/" : "/all_cores/") + name;
          RegisterBenchmark(tag.c_str(), with_maths, p, maths, threads)
              ->Unit(benchmark::kMillisecond)->UseRealTime();
        }
    }
  // The library's all-core time of the longer box the tool is measured on.
  RegisterBenchmark("all_cores/8192x32x32/alias:0", all_cores, box({8192, 32, 32}, false))
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  for (const Size s : internal_sizes) {
    const std::string name = internal_name(s);
    for (const bool alias : {false, true}) {
      const std::string tag = name + "/alias:" + (alias ? "1" : "0");
      const SimulationParameters p = box(s, alias);
      RegisterBenchmark(("stage/amplitudes/plain/" + tag).c_str(), amplitudes_plain, p)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
      RegisterBenchmark(("stage/amplitudes/fast/" + tag).c_str(), amplitudes_fast, p)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    // One box without alias correction serves the stages below; the transforms take only the size.
    const SimulationParameters p = box(s, false);
    RegisterBenchmark(("stage/deviates/plain/" + name).c_str(), deviates_plain, p)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    RegisterBenchmark(("stage/deviates/fast/" + name).c_str(), deviates_fast, p, false)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    RegisterBenchmark(("stage/deviates/serial/" + name).c_str(), deviates_fast, p, true)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    RegisterBenchmark(("stage/placement/plain/" + name).c_str(), placement_plain, p)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    RegisterBenchmark(("stage/placement/fast/" + name).c_str(), placement_fast, p)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    RegisterBenchmark(("transform/plain/" + name).c_str(), transform_plain, s)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    RegisterBenchmark(("transform/fast/" + name).c_str(), transform_fast, s, 1)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    RegisterBenchmark(("transform/fast_all_cores/" + name).c_str(), transform_fast, s, 0)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef SARVELO_BENCH_FFTW
    RegisterBenchmark(("transform/fftw/" + name).c_str(), transform_fftw, s)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
  }
}

}  // namespace
}  // namespace sarvelo

// Benchmarks must be registered before RunSpecifiedBenchmarks, which sees only those known by
// then. Initialize removes the library's own flags from argv; if any argument is left over, the
// program ends with status 1 and runs nothing.
int main(int argc, char** argv) {
  sarvelo::register_all();
  sarvelo::register_series_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
