// `sarvelo generate`: one box through the C++ interface, written by the shared
// box writer (component files and metadata under temporary names, then
// renamed), with a progress bar and a summary line.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/progress.hpp"
#include "boxfile/box_writer.hpp"

namespace sarvelo::cli {

namespace {

std::string size_text(const std::array<std::int32_t, 3>& points) {
  return std::to_string(points[0]) + " x " + std::to_string(points[1]) + " x " +
         std::to_string(points[2]);
}

}  // namespace

int run_generate(const GenerateRequest& r) {
  const auto start = std::chrono::steady_clock::now();
  boxfile::BoxRequest box_request;
  box_request.parameters = r.parameters;
  box_request.directory = r.out;
  box_request.extent = r.extent;
  box_request.threads = r.threads;
  box_request.force = r.force;
  box_request.hosts = r.hosts;
  box_request.provenance = r.provenance;
  box_request.adjustments = r.adjustments;
  box_request.name = r.name;
  box_request.constraints = r.constraints;
  boxfile::WrittenBox box;
  {
    ProgressBar bar("sarvelo: generating", !r.quiet);
    SimulationOptions options;
    options.progress = [&bar](double fraction) { bar.update(fraction); };
    options.threads = r.threads;
    try {
      box = boxfile::generate_box(box_request, options);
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
                r.extent == Extent::internal ? "internal" : "requested",
                size_text(box.internal_points).c_str(), r.out.string().c_str(), seconds,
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
