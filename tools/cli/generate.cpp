// `sarvelo generate`: one box through the C++ interface, written by the shared
// box writer (component files and metadata under temporary names, then
// renamed), with a progress bar and a summary line.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/progress.hpp"
#include "pipeline/box_writer.hpp"
#include "formats/host_files.hpp"
#include "generator/memory.hpp"
#include "generator/model.hpp"

namespace sarvelo::cli {

namespace {

std::string size_text(const std::array<std::int32_t, 3>& points) {
  return std::to_string(points[0]) + " x " + std::to_string(points[1]) + " x " +
         std::to_string(points[2]);
}

// The time the box takes, from a smaller box made here: the same spacing and
// threads, its longest internal side halved until it holds at most 2^22
// floats, and the time scaled by the ratio of the sizes. The work grows about
// linearly with the points, a little faster through the transforms'
// logarithms.
double estimated_seconds(const SimulationParameters& p, int threads) {
  SimulationParameters probe = p;
  constexpr std::size_t kProbeFloats = std::size_t{1} << 22;
  while (field_size(probe) > kProbeFloats) {
    std::int32_t* points = &probe.points_x;
    float* length = &probe.length_x;
    if (2 * probe.points_y > *points) points = &probe.points_y, length = &probe.length_y;
    if (2 * probe.points_z > (points == &probe.points_x ? *points : 2 * *points))
      points = &probe.points_z, length = &probe.length_z;
    if (*points == 1) break;
    *points /= 2;
    *length /= 2.0f;
  }
  std::vector<float> field(field_size(probe));
  SimulationOptions options;
  options.threads = threads;
  simulate(probe, field, options);  // warms the code and the pool's start
  const auto start = std::chrono::steady_clock::now();
  simulate(probe, field, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds * static_cast<double>(field_size(p)) / static_cast<double>(field.size());
}

int run_dry_run(const GenerateRequest& r) {
  const boxfile::BoxRequest& box_request = r.box;
  // The constraints are read and checked as for the box, their solve counted.
  std::optional<boxfile::PreparedConstraints> constraints;
  try {
    constraints = boxfile::prepare_request_constraints(box_request);
  } catch (const InvalidArgument& e) {
    throw UsageError(source_of(r, e) + ": " + e.what());
  }
  const MemoryEstimate memory =
      boxfile::box_memory(box_request, 0, constraints ? &constraints->set : nullptr);
  const SimulationParameters& p = r.box.parameters;
  const std::array<std::int32_t, 3> points{p.points_x, p.points_y, p.points_z};
  const std::array<std::int32_t, 3> internal{p.points_x, 2 * p.points_y, 2 * p.points_z};
  const std::uint64_t file_bytes = boxfile::component_file_bytes(box_request);
  const std::uint64_t available = available_memory();
  const std::uint64_t limit = r.box.max_memory ? r.box.max_memory : available;
  std::printf("points:    %s (internal %s), %s extent\n", size_text(points).c_str(),
              size_text(internal).c_str(), r.box.extent == Extent::internal ? "internal" : "requested");
  if (hosts::writes_format(r.box.hosts, hosts::Format::raw))
    std::printf("files:     3 x %s (u.bin, v.bin, w.bin) and sarvelo.json\n",
                memory_text(file_bytes).c_str());
  else
    std::printf("files:     sarvelo.json (no raw files)\n");
  std::string host_list;
  for (const std::string& name : hosts::host_file_names(r.box.hosts))
    host_list += (host_list.empty() ? "" : ", ") + name;
  if (!host_list.empty()) std::printf("host files: %s\n", host_list.c_str());
  if (constraints)
    std::printf("constraints: %zu samples of %s\n", constraints->set.size(),
                constraints->request.file.string().c_str());
  std::printf("memory:    about %s at the peak (%s)\n", memory_text(memory.total()).c_str(),
              memory_parts_text(memory).c_str());
  std::printf("available: %s%s\n", available ? memory_text(available).c_str() : "unknown",
              r.box.max_memory ? (", limit --max-memory " + memory_text(r.box.max_memory)).c_str() : "");
  if (limit != 0 && memory.total() > limit) {
    std::printf("time:      not estimated; the box would be refused for its memory\n");
    return 0;
  }
  const unsigned threads = thread_count(r.box.threads);
  std::printf("time:      about %.2f s to generate on %u thread%s, before %swriting the files\n",
              estimated_seconds(p, r.box.threads), threads, threads == 1 ? "" : "s",
              constraints ? "constraining and " : "");
  return 0;
}

}  // namespace

int run_generate(const GenerateRequest& r) {
  const auto start = std::chrono::steady_clock::now();
  if (r.dry_run) return run_dry_run(r);
  boxfile::WrittenBox box;
  {
    ProgressBar bar("sarvelo: generating", !r.quiet);
    SimulationOptions options;
    options.progress = [&bar](double fraction) { bar.update(fraction); };
    options.threads = r.box.threads;
    try {
      box = boxfile::generate_box(r.box, options);
    } catch (const InvalidArgument& e) {
      throw UsageError(source_of(r, e) + ": " + e.what());
    } catch (const FatalError& e) {
      throw RunError(e.what());
    } catch (const boxfile::BoxError& e) {
      throw RunError(e.what());
    }
  }

  if (!r.quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sarvelo: %s box (%s extent; internal %s) written to %s in %.2f s; "
                "std u %.4f, v %.4f, w %.4f m/s\n",
                size_text(box.points).c_str(),
                r.box.extent == Extent::internal ? "internal" : "requested",
                size_text(box.internal_points).c_str(), r.box.directory.string().c_str(), seconds,
                box.components[0].statistics.std, box.components[1].statistics.std,
                box.components[2].statistics.std);
    if (!box.host_files.empty()) {
      std::string list;
      for (const std::string& name : box.host_files) list += (list.empty() ? "" : ", ") + name;
      std::printf("sarvelo: host files %s\n", list.c_str());
    }
    if (box.constraints)
      std::printf("sarvelo: constrained to %zu samples of %s (noise %.3g m/s, %s solver, "
                  "relative residual %.2g, largest mismatch %.3g m/s)\n",
                  box.constraints->count, box.constraints->file.c_str(), box.constraints->noise,
                  box.constraints->solver.c_str(), box.constraints->residual,
                  box.constraints->max_mismatch);
  }
  return 0;
}

}  // namespace sarvelo::cli
