// A constrained box at scale, in a process of its own: a box of POINTS_X x
// POINTS_Y x POINTS_Z points through SENSORS time series of u, one sample per
// plane for the whole box length (frozen turbulence at 10 m/s), the data
// taken from another box of the same model as a measurement would be.
//   sarvelo_constrain_bench [POINTS_X POINTS_Y POINTS_Z SENSORS THREADS SAMPLES ALIAS SERIES]
//   (default 8192 32 32 5 0 POINTS_X 1 0: every sensor's series as long as the
//   box, alias correction on as the tool's default)
// Prints the time of each step, the solver's iterations and residual, and the
// peak resident memory (KiB). With SERIES > 0 then constrains SERIES more
// boxes (seeds 2, 3, ...) to the same data twice, building the covariance for
// each box and keeping it in a CovarianceCache, and prints the time per box of
// both and whether their bits agree.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "constrain/time_series.hpp"
#include "generator/simulation.hpp"

namespace {

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t px = argc > 1 ? std::atoi(argv[1]) : 8192;
  const std::int32_t py = argc > 2 ? std::atoi(argv[2]) : 32;
  const std::int32_t pz = argc > 3 ? std::atoi(argv[3]) : 32;
  const int sensors = argc > 4 ? std::atoi(argv[4]) : 5;
  const int threads = argc > 5 ? std::atoi(argv[5]) : 0;
  const std::int32_t samples = argc > 6 ? std::atoi(argv[6]) : px;
  const bool alias = argc > 7 ? std::atoi(argv[7]) != 0 : true;
  const int series = argc > 8 ? std::atoi(argv[8]) : 0;
  using namespace sarvelo;
  SimulationParameters p{4.0f * px, 4.0f * py, 4.0f * pz, px, py, pz, alias, 0.1f, 29.4f, 3.9f, 1};
  const double wind = 10.0;

  // The "measurement": u of another box at a cross of sensors around the
  // centre of the requested box, one sample per plane.
  std::vector<float> truth(field_size(p));
  SimulationParameters measured = p;
  measured.seed = 2;
  simulate(measured, truth, {{}, threads});
  const BoxGrid grid = box_grid(p);
  const std::int32_t cj = py / 2, ck = pz / 2, arm = std::max(1, py / 4);
  const std::int32_t offsets[][2] = {{0, 0}, {-arm, 0}, {arm, 0}, {0, -arm}, {0, arm}};
  TimeSeriesTable table;
  for (int s = 0; s < sensors; ++s) {
    const std::int32_t j = cj + offsets[s % 5][0] + s / 5, k = ck + offsets[s % 5][1];
    for (std::int32_t n = 0; n < samples; ++n) {
      const std::int32_t i = (px - n) % px;  // t = n dx / U meets plane -n
      table.time.push_back(n * grid.dx / wind);
      table.y.push_back(j * grid.dy);
      table.z.push_back(k * grid.dz);
      table.velocity.push_back({truth[grid.offset(i, j, k)], 0.0, 0.0});
      table.origins.push_back("sensor " + std::to_string(s) + " sample " + std::to_string(n));
    }
  }
  truth = {};
  truth.shrink_to_fit();
  const long before = peak_kib();

  const auto start = std::chrono::steady_clock::now();
  std::vector<float> box(field_size(p));
  simulate(p, box, {{}, threads});
  const double generate_s = seconds_since(start);

  auto step = std::chrono::steady_clock::now();
  const ConstraintSet set =
      constraints_from_series(table, {wind, false}, grid, {grid.n1, py, pz});
  const BoxCovariance covariance(p, Maths::system, threads);
  const double covariance_s = seconds_since(step);

  step = std::chrono::steady_clock::now();
  ConstrainOptions options;
  options.threads = threads;
  const ConstrainReport report = constrain(covariance, box, set, options);
  const double constrain_s = seconds_since(step);
  const double total_s = seconds_since(start);

  std::printf("box=%dx%dx%d alias=%d constraints=%zu solver=%s iterations=%d residual=%.3g "
              "noise=%.3g max_mismatch=%.3g\n",
              px, py, pz, alias ? 1 : 0, report.count, solver_name(report.solver), report.iterations,
              report.residual, report.noise, report.max_mismatch);
  std::printf("generate=%.2fs covariance=%.2fs solve+correct=%.2fs total=%.2fs "
              "covariance_bytes=%zu peak_kib=%ld before_kib=%ld\n",
              generate_s, covariance_s, constrain_s, total_s, covariance.bytes(), peak_kib(),
              before);
  if (series <= 0) return 0;

  // Each box constrained with a covariance of its own, then with one kept.
  std::vector<float> built(field_size(p)), kept(field_size(p));
  double built_s = 0.0, kept_s = 0.0;
  bool identical = true;
  CovarianceCache cache;
  for (int n = 0; n < series; ++n) {
    SimulationParameters q = p;
    q.seed = 2 + n;
    simulate(q, built, {{}, threads});
    kept = built;
    step = std::chrono::steady_clock::now();
    constrain(q, built, set, options);
    built_s += seconds_since(step);
    step = std::chrono::steady_clock::now();
    constrain(cache, q, kept, set, options);
    kept_s += seconds_since(step);
    identical = identical && built == kept;
  }
  std::printf("series=%d built_per_box=%.2fs kept_per_box=%.2fs saved_per_box=%.2fs "
              "identical=%d\n",
              series, built_s / series, kept_s / series, (built_s - kept_s) / series,
              identical ? 1 : 0);
  return 0;
}
