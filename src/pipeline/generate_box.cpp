// Generation followed by writing (declared in pipeline/box_writer.hpp): the
// box checked once, its constraints read, its memory added up and refused
// beyond the limit, then made, constrained and committed.
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "pipeline/box_writer.hpp"
#include "pipeline/kaimal_choice.hpp"

namespace sarvelo::boxfile {

namespace {

std::optional<PreparedConstraints> request_constraints(const BoxRequest& request,
                                                       const CheckedParameters& parameters) {
  if (!request.constraints) return std::nullopt;
  if (request.adjustments.remove_mean || request.adjustments.target_sigma)
    throw InvalidArgument("constraints", "constraints fix samples that removing the mean or "
                                         "scaling to a target would move; not both");
  return prepare_constraints(*request.constraints, parameters, request.extent);
}

// The parts each layer holds at the peak, added up: the generator's (the
// series' amplitude cache of `cache_bytes`), the buffers the files are
// written from, the host files, and the constraint solve's.
MemoryEstimate checked_box_memory(const BoxRequest& request, const CheckedParameters& parameters,
                                  std::uint64_t cache_bytes, const ConstraintSet* constraints) {
  MemoryEstimate generator = estimate_memory(parameters, request.threads, false);
  MemoryEstimate e;
  for (const MemoryEstimate::Part& part : generator.parts)
    e.add(part.name, part.name == "amplitude cache" ? cache_bytes : part.bytes);
  // commit() writes the whole internal box from the field itself, unless
  // adjusted; anything else from copies of the three components' samples.
  const bool adjusted = request.adjustments.remove_mean || request.adjustments.target_sigma;
  const bool in_place = request.extent == Extent::internal && !adjusted;
  std::uint64_t output = in_place ? 0 : 3 * component_file_bytes(request);
  std::uint64_t host_bytes = component_file_bytes(request);
  if (const auto& grid = request.load_case.grid) {
    // The grid and its tower line are copied out for the host files.
    host_bytes = (std::uint64_t{1} * grid->ny * grid->nz + grid->tower_points) *
                 static_cast<std::uint64_t>(request.parameters.points_x) * sizeof(float);
    output += 3 * host_bytes;
  }
  e.add("output buffers", output);
  e.add("host files", hosts::host_files_memory(request.hosts, host_bytes));
  if (constraints) e += constraint_memory(parameters, *constraints).parts();
  return e;
}

// Checks the memory, opens the writer, fills a field with `fill`, constrains
// it when asked and commits it. The constraint file is read and checked
// before anything is written.
// The box's parameters are checked once here, and handed down checked.
// A series holds its amplitude cache and the normals drawn ahead
// (`cache_bytes`, `ahead_bytes`).
template <typename Fill>
WrittenBox write_generated(const BoxRequest& request, int threads, std::uint64_t cache_bytes,
                           std::uint64_t ahead_bytes, CovarianceCache* covariances, Fill fill) {
  const CheckedParameters p(request.parameters);
  const std::optional<PreparedConstraints> constraints = request_constraints(request, p);
  try {
    MemoryEstimate estimate =
        checked_box_memory(request, p, cache_bytes, constraints ? &constraints->set : nullptr);
    if (ahead_bytes != 0) estimate.add("normals drawn ahead", ahead_bytes);
    check_memory(estimate, request.max_memory, "max-memory");
  } catch (const MemoryRefused& e) {
    throw BoxError(e.what());
  }
  BoxWriter writer(request);
  std::unique_ptr<float[]> storage;  // not zeroed: the library writes every sample
  try {
    storage = std::make_unique_for_overwrite<float[]>(field_size(p));
  } catch (const std::bad_alloc&) {
    throw BoxError("not enough memory for the box: " + std::to_string(field_size(p)) +
                   " floats (" + std::to_string(field_size(p) * sizeof(float) >> 20) + " MiB)");
  }
  const std::span<float> field(storage.get(), field_size(p));
  fill(p, field);
  if (!constraints) return writer.commit(field);
  // The constraints with the maths of the box, as sarvelo.json records it.
  const ConstraintRecord record =
      apply_constraints(*constraints, p, field, threads, request.maths, covariances);
  return writer.commit(field, &record);
}

// The Kaimal turbulence of a checked request.
loadcase::KaimalTurbulence kaimal_turbulence(const BoxRequest& request) {
  const hosts::Provenance& t = request.provenance;
  return {request.hosts.site->wind_speed, *t.sigma1, *t.lambda1, request.vw_coherence};
}

// What a Kaimal field needs of the request, checked; its memory: the
// extended grid's three components, the generator's work space on the
// request's threads and the host files.
MemoryEstimate kaimal_memory(const BoxRequest& request) {
  try {
    hosts::check_kaimal_choice(request.load_case, request.provenance, request.hosts,
                               request.constraints.has_value(),
                               [](std::string_view field) { return std::string(field); });
  } catch (const hosts::ChoiceError& e) {
    throw InvalidArgument(e.argument(), e.what());
  }
  const auto& grid = request.load_case.grid;
  const auto& time = request.load_case.time;
  const std::uint64_t grid_bytes = std::uint64_t{3} * std::uint64_t(time->points_x) *
                                   (std::uint64_t(grid->ny) * std::uint64_t(grid->nz) +
                                    std::uint64_t(grid->tower_points)) * sizeof(float);
  kaimal::KaimalInputs inputs = loadcase::kaimal_inputs(*grid, *time, kaimal_turbulence(request),
                                                        request.parameters.seed, request.maths);
  try {
    kaimal::check_embedding(inputs);
  } catch (const kaimal::InvalidInput& e) {
    // The grid's steps come from its spans.
    const std::string& a = e.argument();
    throw InvalidArgument(a == "dy" ? "grid_width" : a == "dz" ? "grid_height" : a, e.what());
  }
  MemoryEstimate e;
  e.add("Kaimal field", loadcase::kaimal_samples_bytes(*grid, *time));
  e.add("embedding work space", kaimal::kaimal_work_bytes(inputs, request.threads));
  e.add("host files", hosts::host_files_memory(request.hosts, grid_bytes / 3));
  return e;
}

// A Kaimal field on the request's load-case grid, made one component at a
// time and committed.
WrittenBox write_kaimal(const BoxRequest& request, int threads) {
  try {
    check_memory(kaimal_memory(request), request.max_memory, "max-memory");
  } catch (const MemoryRefused& refused) {
    throw BoxError(refused.what());
  }
  BoxWriter writer(request);
  return writer.commit_kaimal(loadcase::kaimal_samples(*request.load_case.grid,
                                                       *request.load_case.time,
                                                       kaimal_turbulence(request),
                                                       request.parameters.seed, request.maths,
                                                       threads));
}

}  // namespace

std::optional<PreparedConstraints> prepare_request_constraints(const BoxRequest& request) {
  return request_constraints(request, request.parameters);
}

MemoryEstimate box_memory(const BoxRequest& request, std::uint64_t cache_bytes,
                          const ConstraintSet* constraints) {
  if (request.model == loadcase::FieldModel::kaimal) return kaimal_memory(request);
  return checked_box_memory(request, request.parameters, cache_bytes, constraints);
}

WrittenBox generate_box(const BoxRequest& request, const SimulationOptions& options) {
  if (request.model == loadcase::FieldModel::kaimal) return write_kaimal(request, options.threads);
  SimulationOptions box_options = options;
  box_options.maths = request.maths;  // the request's maths, as sarvelo.json records it
  return write_generated(request, options.threads, 0, 0, nullptr,
                         [&](const CheckedParameters& p, std::span<float> field) {
                           simulate(p, field, box_options);
                         });
}

WrittenBox generate_box(const BoxRequest& request, BoxSeries& series,
                        CovarianceCache* covariances) {
  if (request.model == loadcase::FieldModel::kaimal)
    throw InvalidArgument("model", "the Kaimal model makes no box series; generate each field "
                                   "on its own");
  BoxRequest series_request = request;
  series_request.maths = series.maths();  // the series' maths made the bits
  return write_generated(series_request, request.threads, series.cache_bytes(),
                         series.ahead_bytes(), covariances,
                         [&](const CheckedParameters&, std::span<float> field) {
                           series.generate(request.parameters.seed, field);
                         });
}

}  // namespace sarvelo::boxfile
