// `sarvelo generate`: one box through the C++ interface, written by the shared
// box writer (component files and metadata under temporary names, then
// renamed), with a progress bar and a summary line.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/progress.hpp"
#include "common/number_text.hpp"
#include "pipeline/box_writer.hpp"
#include "formats/host_files.hpp"
#include "generator/memory.hpp"
#include "generator/model.hpp"

namespace sarvelo::cli {

namespace {

// Joins three counts as "1024 x 64 x 64", the form used for the requested, internal and written
// sizes alike.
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
  // Shrinks a copy, so the caller's parameters stay as asked and their size is still there for the
  // final scaling.
  SimulationParameters probe = p;
  constexpr std::size_t kProbeFloats = std::size_t{1} << 22;
  while (field_size(probe) > kProbeFloats) {
    // Picks the longest internal side. The internal box doubles y and z but not x, so y and z are
    // compared at twice their count, and a tie keeps the side picked first. With 64 x 64 x 32, y
    // counts as 128 against 64 and is taken, then z counts as 64 against 128 and is not, so y
    // drops to 32 points.
    std::int32_t* points = &probe.points_x;
    float* length = &probe.length_x;
    if (2 * probe.points_y > *points) points = &probe.points_y, length = &probe.length_y;
    // The right-hand side is the internal count of the side picked so far: x as it stands, or y
    // doubled.
    if (2 * probe.points_z > (points == &probe.points_x ? *points : 2 * *points))
      points = &probe.points_z, length = &probe.length_z;
    // If even the longest side is down to one point, nothing is left to halve, and without this
    // exit a count of 0 would follow. Otherwise points and length are halved together, which keeps
    // the spacing of an even count.
    if (*points == 1) break;
    *points /= 2;
    *length /= 2.0f;
  }
  // The buffer is sized after the loop, from the final probe, and its size is also the divisor of
  // the scaling below.
  std::vector<float> field(field_size(probe));
  SimulationOptions options;
  options.threads = threads;
  simulate(probe, field, options);  // warms the code and the pool's start
  const auto start = std::chrono::steady_clock::now();
  simulate(probe, field, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A box with eight times the probe's floats is given eight times the measured seconds. A box
  // already within the limit is its own probe, and the ratio is 1.
  return seconds * static_cast<double>(field_size(p)) / static_cast<double>(field.size());
}

// Rounds to whole centimetres before making the text, so 12.3456 becomes 1235 hundredths and then
// 12.35.
std::string metres(double value) { return number_text(std::round(value * 100.0) / 100.0); }

// The run as a loads engineer reads it: duration and time step, the grid's
// span around the hub and whether the hub is a node, the turbulence and the
// seed when it is the default. Nothing for a box without a wind speed.
std::vector<std::string> load_case_lines(const GenerateRequest& r) {
  // Each block below adds its line only if the settings it needs are present, so the result may be
  // empty. Both the dry run and the summary after a real run print these lines, which keeps the
  // two reports in agreement.
  std::vector<std::string> lines;
  const boxfile::BoxRequest& b = r.box;
  const SimulationParameters& p = b.parameters;
  const bool kaimal = b.model == loadcase::FieldModel::kaimal;
  if (const auto speed = b.hosts.wind_speed) {
    // The time step is the x spacing divided by the wind speed, and the period is that step times
    // the number of x points. A length of 8192 m on 8192 points has 1 m spacing, so at 10 m/s the
    // step is 0.1 s and the run lasts 819.2 s. The texts are rounded to milliseconds for the run
    // and microseconds for the step.
    const double dt = static_cast<double>(p.length_x / static_cast<float>(p.points_x)) / *speed;
    std::string line = "run: " + number_text(std::round(dt * p.points_x * 1e3) / 1e3) + " s before it repeats, time step " +
                       number_text(std::round(dt * 1e6) / 1e6) + " s";
    // The duration asked for stands beside the one the box really has, since the two can differ.
    if (const auto& t = b.load_case.time) line += " (asked: " + number_text(t->duration) + " s)";
    lines.push_back(line);
  }
  if (b.hosts.site) {
    const bool internal = b.extent == Extent::internal;
    // The internal extent has twice the y and z points. A load case grid, when there is one,
    // replaces both counts and is also the source of the tower points.
    std::size_t ny = internal ? 2 * p.points_y : p.points_y, nz = internal ? 2 * p.points_z : p.points_z;
    std::int32_t towers = 0;
    if (const auto& g = b.load_case.grid) ny = g->ny, nz = g->nz, towers = g->tower_points;
    // Length and count both describe the undoubled box, so their ratio is the spacing for either
    // extent.
    const double dy = p.length_y / static_cast<float>(p.points_y);
    const double dz = p.length_z / static_cast<float>(p.points_z);
    // A row of n points spans n - 1 intervals. With 33 x 33 points 5 m apart and a hub at 119 m,
    // half the width is 80 m and the bottom is 119 - 80 = 39 m, so Y runs from -80 to 80 and Z
    // from 39 to 199. An odd count has a middle point, which falls on the hub; both counts must be
    // odd for a node there.
    const double half = (ny - 1) * dy / 2.0, bottom = b.hosts.site->hub_height - (nz - 1) * dz / 2.0;
    std::string line = "grid: " + std::to_string(ny) + " x " + std::to_string(nz) +
                       " points around the hub, Y " + metres(-half) + " to " + metres(half) +
                       " m, Z " + metres(bottom) + " to " + metres(bottom + (nz - 1) * dz) + " m; " +
                       (ny % 2 == 1 && nz % 2 == 1 ? "a node at the hub"
                                                   : "the hub is no node (even counts)");
    if (towers) line += "; " + std::to_string(towers) + " tower points in .bts";
    // Growth of the internal z size concerns the tensor box only, so the Kaimal model leaves this
    // note out.
    if (const auto& g = b.load_case.grid; g && g->z_grown_for_tower && !kaimal)
      line += " (internal z size grown to " + std::to_string(2 * p.points_z) + " for them)";
    lines.push_back(line);
  }
  // The text depends on how the turbulence was given. Plain parameters earn a line only with a
  // wind speed or hub height, where a reader might expect an IEC class. Every other way of giving
  // it needs sigma1 set, and the Kaimal line needs lambda1 as well, because both are dereferenced
  // without a test; a class in the last case likewise needs its model and edition.
  const hosts::Provenance& t = b.provenance;
  if (t.given_as == "parameters" && (t.wind_speed || t.hub_height))
    lines.push_back("turbulence: alpha_eps " + number_text(p.alpha_eps) + ", L " +
                    number_text(p.length_scale) + " m, Gamma " + number_text(p.shear_gamma) +
                    " as given or by default; no IEC turbulence (give --turbulence-class)");
  else if (t.given_as != "parameters" && kaimal)
    lines.push_back("turbulence: " + (t.turbulence_model ? *t.turbulence_model + " " : std::string()) +
                    (t.turbulence_class ? "class " + *t.turbulence_class : std::string("sigma1 given")) +
                    ", sigma1 " + number_text(std::round(*t.sigma1 * 1e4) / 1e4) + " m/s, Lambda1 " +
                    number_text(*t.lambda1) + " m; Kaimal spectra, IEC coherence of " +
                    (b.vw_coherence == kaimal::VwCoherence::iec ? "u, v and w"
                                                                : "u; v and w independent"));
  else if (t.given_as != "parameters")
    lines.push_back("turbulence: " +
                    (t.turbulence_class ? *t.turbulence_model + " class " + *t.turbulence_class +
                                              (t.turbine_class ? ", turbine class " + *t.turbine_class
                                                               : std::string()) +
                                              " (" + *t.edition + ")"
                                        : std::string("sigma1 given")) +
                    ", sigma1 " + number_text(std::round(*t.sigma1 * 1e4) / 1e4) +
                    " m/s, spectral level " + t.spectral_level.value_or("box") + " (alpha_eps " +
                    number_text(p.alpha_eps) + "; box " +
                    number_text(static_cast<float>(t.alpha_eps_box.value_or(0.0))) + ", annex-c " +
                    number_text(static_cast<float>(t.alpha_eps_annex_c.value_or(0.0))) + ")");
  // The suffix in the recorded source tells a default seed from the same number given by the user,
  // which the value alone could not. A seed without a recorded source adds no line.
  const auto seed = r.sources.find("seed");
  if (seed != r.sources.end() && seed->second.ends_with("(default)"))
    lines.push_back("seed: " + std::to_string(p.seed) + ", the default (give --seed for another "
                    "realisation)");
  return lines;
}

// Reports what a real run would need without calling the box writer's generate step. The
// constraints come first because their solve adds to the memory, and the memory comes before the
// time because the time is measured by running the generator.
int run_dry_run(const GenerateRequest& r) {
  const boxfile::BoxRequest& box_request = r.box;
  // The constraints are read and checked as for the box, their solve counted.
  std::optional<boxfile::PreparedConstraints> constraints;
  // Declared outside the try block because the report below uses both results. Only an
  // InvalidArgument is turned into a usage error here, with source_of naming the setting behind
  // it.
  MemoryEstimate memory;
  try {
    constraints = boxfile::prepare_request_constraints(box_request);
    memory = boxfile::box_memory(box_request, 0, constraints ? &constraints->set : nullptr);
  } catch (const InvalidArgument& e) {
    throw UsageError(source_of(r, e) + ": " + e.what());
  }
  const SimulationParameters& p = r.box.parameters;
  const std::array<std::int32_t, 3> points{p.points_x, p.points_y, p.points_z};
  // Only y and z are doubled in the internal box; x keeps its count.
  const std::array<std::int32_t, 3> internal{p.points_x, 2 * p.points_y, 2 * p.points_z};
  const std::uint64_t file_bytes = boxfile::component_file_bytes(box_request);
  const std::uint64_t available = available_memory();
  // A limit given by the user replaces the measured memory, even when it is the larger. A measured
  // value of 0 means unknown.
  const std::uint64_t limit = r.box.max_memory ? r.box.max_memory : available;
  const bool kaimal = r.box.model == loadcase::FieldModel::kaimal;
  // The rows below the grid number one fewer than the tower points: 5 points give 4 rows. Without
  // a tower line the subtraction would give -1, so it is held at 0.
  if (const auto& g = r.box.load_case.grid; kaimal && g)
    std::printf("points:    %s steps x points of the Kaimal field (%d rows below the grid for "
                "the tower line)\n",
                size_text({p.points_x, g->ny, g->nz}).c_str(), std::max(g->tower_points - 1, 0));
  else
    std::printf("points:    %s (internal %s), %s extent\n", size_text(points).c_str(),
                size_text(internal).c_str(), r.box.extent == Extent::internal ? "internal" : "requested");
  if (hosts::writes_format(r.box.hosts, hosts::Format::raw))
    std::printf("files:     3 x %s (u.bin, v.bin, w.bin) and sarvelo.json\n",
                memory_text(file_bytes).c_str());
  else
    std::printf("files:     sarvelo.json (no raw files)\n");
  std::string host_list;
  // The separator goes in front of each name but the first, so the list needs no trimming.
  for (const std::string& name : hosts::host_file_names(r.box.hosts))
    host_list += (host_list.empty() ? "" : ", ") + name;
  if (!host_list.empty()) std::printf("host files: %s\n", host_list.c_str());
  for (const std::string& line : load_case_lines(r)) std::printf("%s\n", line.c_str());
  if (constraints)
    std::printf("constraints: %zu samples of %s\n", constraints->set.size(),
                constraints->request.file.string().c_str());
  std::printf("memory:    about %s at the peak (%s)\n", memory_text(memory.total()).c_str(),
              memory_parts_text(memory).c_str());
  std::printf("available: %s%s\n", available ? memory_text(available).c_str() : "unknown",
              r.box.max_memory ? (", limit --max-memory " + memory_text(r.box.max_memory)).c_str() : "");
  // An unknown limit refuses nothing. Past the limit the function returns before the timing, which
  // would allocate a field and simulate. The status is still 0, because the report itself
  // succeeded.
  if (limit != 0 && memory.total() > limit) {
    std::printf("time:      not estimated; the box would be refused for its memory\n");
    return 0;
  }
  // The estimate times simulate() on the tensor parameters and is told nothing of the model, so it
  // would not describe a Kaimal field.
  if (kaimal) {
    std::printf("time:      not estimated for the Kaimal model\n");
    return 0;
  }
  // The resolved count is only for the text. The estimate gets the setting as requested, where 0
  // stands for all cores, just as the real run does.
  const unsigned threads = thread_count(r.box.threads);
  std::printf("time:      about %.2f s to generate on %u thread%s, before %swriting the files\n",
              estimated_seconds(p, r.box.threads), threads, threads == 1 ? "" : "s",
              constraints ? "constraining and " : "");
  return 0;
}

}  // namespace

// A dry run branches off before a progress bar or a box exists. Otherwise the box writer generates
// and writes in one call, and the summary is printed from the record it returns. The clock starts
// first, so the reported seconds cover generation and writing together.
int run_generate(const GenerateRequest& r) {
  const auto start = std::chrono::steady_clock::now();
  if (r.dry_run) return run_dry_run(r);
  boxfile::WrittenBox box;
  {
    // The inner block ends the bar's life before the summary is printed. The box is declared
    // outside it to survive.
    ProgressBar bar("sarvelo: generating", !r.quiet);
    SimulationOptions options;
    // The callback holds the bar by reference, so the bar must outlive the call to generate_box.
    options.progress = [&bar](double fraction) { bar.update(fraction); };
    options.threads = r.box.threads;
    try {
      // A rejected argument leaves as a usage error with the source of the setting, and fatal
      // library conditions and box failures leave as run errors. The caller can thus tell exit
      // status 2 from 1 by type alone.
      box = boxfile::generate_box(r.box, options);
    } catch (const InvalidArgument& e) {
      throw UsageError(source_of(r, e) + ": " + e.what());
    } catch (const FatalError& e) {
      throw RunError(e.what());
    } catch (const boxfile::BoxError& e) {
      throw RunError(e.what());
    }
  }

  // Quiet drops the whole report, the load case and constraint lines included; failures are thrown
  // and so are not affected.
  if (!r.quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.box.model == loadcase::FieldModel::kaimal)
      std::printf("sarvelo: Kaimal field of %s steps x points (drawn on %s with the tower line) "
                  "written to %s in %.2f s; std u %.4f, v %.4f, w %.4f m/s\n",
                  size_text(box.points).c_str(), size_text(box.internal_points).c_str(),
                  r.box.directory.string().c_str(), seconds, box.components[0].statistics.std,
                  box.components[1].statistics.std, box.components[2].statistics.std);
    else
      std::printf("sarvelo: %s box (%s extent; internal %s) written to %s in %.2f s; "
                  "std u %.4f, v %.4f, w %.4f m/s\n",
                  size_text(box.points).c_str(),
                  r.box.extent == Extent::internal ? "internal" : "requested",
                  size_text(box.internal_points).c_str(), r.box.directory.string().c_str(), seconds,
                  box.components[0].statistics.std, box.components[1].statistics.std,
                  box.components[2].statistics.std);
    for (const std::string& line : load_case_lines(r)) std::printf("sarvelo: %s\n", line.c_str());
    if (!box.host_files.empty()) {
      std::string list;
      for (const std::string& name : box.host_files) list += (list.empty() ? "" : ", ") + name;
      std::printf("sarvelo: host files %s\n", list.c_str());
    }
    // The note on skipped values appears only when some were skipped. Its temporary string lasts
    // until the printf call has finished, so the pointer taken from it stays valid there.
    if (box.constraints)
      std::printf("sarvelo: constrained to %zu samples of %s%s (noise %.3g m/s, %s solver, "
                  "relative residual %.2g, largest mismatch %.3g m/s)\n",
                  box.constraints->count, box.constraints->file.c_str(),
                  box.constraints->skipped
                      ? ("; " + std::to_string(box.constraints->skipped) +
                         " missing values skipped").c_str()
                      : "",
                  box.constraints->noise,
                  box.constraints->solver.c_str(), box.constraints->residual,
                  box.constraints->max_mismatch);
  }
  return 0;
}

}  // namespace sarvelo::cli
