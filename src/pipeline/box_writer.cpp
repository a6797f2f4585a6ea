// The box writer: the samples that go into each file, the metadata and the
// no-overwrite rule.
#include "pipeline/box_writer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/bts.hpp"
#include "formats/sha256.hpp"
#include "common/little_endian.hpp"
#include "common/number_text.hpp"
#include "common/version.hpp"
#include "generator/requested_extent.hpp"
#include "formats/netcdf_file.hpp"

namespace sarvelo::boxfile {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Sizes and lengths of a box, axis order x, y, z.
struct Box {
  std::array<std::int32_t, 3> points;
  std::array<float, 3> lengths;
};

Box internal_box(const SimulationParameters& p) {
  const InternalBox b = sarvelo::internal_box({p.points_x, p.points_y, p.points_z},
                                              {p.length_x, p.length_y, p.length_z});
  return {b.points, {b.lengths.L1, b.lengths.L2, b.lengths.L3}};
}

Box file_box(const BoxRequest& r) {
  const SimulationParameters& p = r.parameters;
  if (r.extent == Extent::internal) return internal_box(p);
  return {{p.points_x, p.points_y, p.points_z}, {p.length_x, p.length_y, p.length_z}};
}

// The samples of component c that go into its file. For the requested extent,
// the first points_y x points_z lateral samples of the internal box at every x.
std::vector<float> file_samples(std::span<const float> field, const BoxRequest& r, int c) {
  const Box internal = internal_box(r.parameters);
  const std::size_t n1 = internal.points[0], n2 = internal.points[1], n3 = internal.points[2];
  const auto component = field.subspan(c * n1 * n2 * n3, n1 * n2 * n3);
  if (r.extent == Extent::internal) return {component.begin(), component.end()};
  std::vector<float> samples(requested_component_size(r.parameters));
  copy_requested_component(r.parameters, component, samples);
  return samples;
}

// Bytes handed to the file at a time: large sequential writes.
constexpr std::size_t kWriteBlock = std::size_t{8} << 20;

// Hands the samples to `take` as little-endian float32 in large blocks, in
// order: straight from memory where the host's byte order is that already.
template <typename Take>
void for_each_block(std::span<const float> samples, Take take) {
  constexpr std::size_t kFloats = kWriteBlock / sizeof(float);
  std::vector<std::byte> block;
  for (std::size_t at = 0; at < samples.size(); at += kFloats) {
    const auto piece = samples.subspan(at, std::min(samples.size() - at, kFloats));
    if constexpr (std::endian::native == std::endian::little) {
      take(std::as_bytes(piece));
    } else {
      block.clear();
      append_little_endian(block, piece);
      take(std::span<const std::byte>(block));
    }
  }
}

// A float as the JSON number with the float's shortest decimal text.
Json float_json(float value) {
  const std::string text = number_text(value);
  double number = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

Json floats_json(const std::array<float, 3>& values) {
  return Json::array({float_json(values[0]), float_json(values[1]), float_json(values[2])});
}

std::array<float, 3> spacing(const SimulationParameters& p) {
  return {p.length_x / static_cast<float>(p.points_x), p.length_y / static_cast<float>(p.points_y),
          p.length_z / static_cast<float>(p.points_z)};
}

// One line for the InflowWind input files and the .bts description.
std::string title(const BoxRequest& r, const std::array<std::int32_t, 3>& points) {
  const SimulationParameters& p = r.parameters;
  const std::string model =
      r.model == loadcase::FieldModel::kaimal
          ? ", Kaimal (IEC), sigma1 " + number_text(r.provenance.sigma1.value_or(0.0)) +
                " m/s, Lambda1 " + number_text(r.provenance.lambda1.value_or(0.0)) + " m"
          : ", alpha_eps " + number_text(p.alpha_eps) + ", L " + number_text(p.length_scale) +
                " m, Gamma " + number_text(p.shear_gamma);
  return std::string("Sarvelo ") + sarvelo::version + " box" +
         (r.name.empty() ? std::string() : " " + r.name) + ": " + std::to_string(points[0]) +
         " x " + std::to_string(points[1]) + " x " + std::to_string(points[2]) +
         " points, seed " + std::to_string(p.seed) + model;
}

Json metadata(const BoxRequest& r, const std::array<ComponentFile, 3>& files,
              const hosts::AppliedAdjustments& applied) {
  const SimulationParameters& p = r.parameters;
  const Box internal = internal_box(p);
  Box written = file_box(r);
  if (r.model == loadcase::FieldModel::kaimal && r.load_case.grid)
    written.points = {p.points_x, r.load_case.grid->ny, r.load_case.grid->nz};
  Json j;
  j["format"] = kFormatName;
  j["format_version"] = kFormatVersion;
  j["library_version"] = sarvelo::version;
  // The maths library that made the bits belongs here, beside the version.
  j["parameters"] = {
      {"points", {p.points_x, p.points_y, p.points_z}},
      {"lengths", floats_json({p.length_x, p.length_y, p.length_z})},
      {"length_scale", float_json(p.length_scale)},
      {"gamma", float_json(p.shear_gamma)},
      {"alpha_eps", float_json(p.alpha_eps)},
      {"seed", p.seed},
      {"alias_correction", p.alias_correction},
  };
  // Which maths library made the bits: for the platform's, its name and
  // version where they can be found.
  j["maths"] = {{"name", maths_name(r.maths)}, {"library", std::string(maths_library(r.maths))}};
  // Whether the library made these samples with these parameters.
  j["samples"] = r.user_samples ? kUserSamples : kGeneratedSamples;
  j["internal"] = {{"points", internal.points}, {"lengths", floats_json(internal.lengths)}};
  // The spacing is that of the stated box; the internal box keeps it.
  j["grid_spacing"] = floats_json(spacing(p));
  j["extent"] = extent_name(r.extent);
  j["points"] = written.points;
  j["lengths"] = floats_json(written.lengths);
  j["units"] = {{"length", "m"}, {"velocity", "m/s"}};
  j["layout"] = {
      {"sample", "float32"},
      {"byte_order", "little-endian"},
      {"order", "row-major"},
      {"axes_slowest_first", {"x", "y", "z"}},
      {"index", "(ix * points[1] + iy) * points[2] + iz"},
  };
  // Each component's raw file, when raw is written; the files list names
  // every file either way.
  const bool raw = hosts::writes_format(r.hosts, hosts::Format::raw);
  Json components = Json::array();
  for (std::size_t c = 0; c < 3; ++c) {
    Json entry = {{"name", kComponentNames[c]}, {"axis", kComponentAxes[c]}};
    if (raw) {
      entry["file"] = kComponentFiles[c];
      entry["bytes"] = files[c].bytes;
      entry["sha256"] = files[c].sha256;
    }
    components.push_back(std::move(entry));
  }
  j["components"] = std::move(components);
  // The box in its hosts: the frame, the formats written, how the turbulence
  // was chosen, the site and the adjustments of the samples.
  if (!r.name.empty()) j["name"] = r.name;
  j["title"] = title(r, written.points);
  if (!r.history.empty()) j["history"] = r.history;
  j["frame"] = hosts::frame_json();
  // Exactly the formats written, raw first when it is.
  Json formats = Json::array();
  if (raw) formats.push_back(hosts::format_name(hosts::Format::raw));
  for (hosts::Format f : r.hosts.formats)
    if (f != hosts::Format::raw) formats.push_back(hosts::format_name(f));
  j["formats"] = std::move(formats);
  j["turbulence"] = hosts::provenance_json(r.provenance);
  if (r.hosts.site) {
    hosts::HostBox grid;
    grid.points = {static_cast<std::size_t>(written.points[0]),
                   static_cast<std::size_t>(written.points[1]),
                   static_cast<std::size_t>(written.points[2])};
    grid.spacing = spacing(p);
    if (r.load_case.grid) {
      grid.points[1] = static_cast<std::size_t>(r.load_case.grid->ny);
      grid.points[2] = static_cast<std::size_t>(r.load_case.grid->nz);
    }
    j["site"] = hosts::site_json(*r.hosts.site, grid);
  } else if (r.hosts.wind_speed) {
    j["site"] = {{"wind_speed", *r.hosts.wind_speed},
                 {"time_step", static_cast<double>(spacing(p)[0]) / *r.hosts.wind_speed}};
  }
  j["adjustments"] = hosts::adjustments_json(r.adjustments, applied);
  if (r.adjustments.target_sigma)
    j["adjustments"]["scale_at"] = r.load_case.grid ? hosts::scale_at_name(r.adjustments.scale_at)
                                                    : "box";
  if (r.load_case.time || r.load_case.grid) j["load_case"] = loadcase::load_case_json(r.load_case);
  // "files" (every file with its format and x order) follows once the host
  // files are made.
  return j;
}

// The component files, the host files and, last, the metadata that marks the
// set complete.
std::vector<std::string> box_file_names(const BoxRequest& r) {
  std::vector<std::string> names;
  if (hosts::writes_format(r.hosts, hosts::Format::raw))
    names = {kComponentFiles[0], kComponentFiles[1], kComponentFiles[2]};
  for (std::string& name : hosts::host_file_names(r.hosts)) names.push_back(std::move(name));
  names.push_back(kMetadataFile);
  return names;
}

// Box files already in the directory are kept unless the caller forces; the
// check is made under the directory's claim.
StagedFiles open_staged(const BoxRequest& r) {
  StagingOptions options;
  options.replace = r.force;
  options.before_step = r.before_commit_step;
  return StagedFiles(r.directory, box_file_names(r), std::move(options));
}

// Runs job(0) ... job(8) (three for each component) at once, on threads
// where they can be started and here otherwise; rethrows the first failure.
template <typename Job>
void for_components(bool parallel, Job job) {
  std::array<std::exception_ptr, 9> failures;
  const auto run = [&](int c) {
    try {
      job(c);
    } catch (...) {
      failures[c] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    for (int c = 1; c < 9; ++c) {
      if (parallel) {
        try {
          threads.emplace_back(run, c);
          continue;
        } catch (const std::system_error&) {
          parallel = false;  // no thread to be had: the rest runs here
        }
      }
      run(c);
    }
    run(0);
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

BoxWriter::BoxWriter(BoxRequest request)
    : request_(std::move(request)), staged_(open_staged(request_)) {}

WrittenBox BoxWriter::commit(std::span<const float> field, const ConstraintRecord* constraints) {
  if (field.size() < field_size(request_.parameters))
    throw BoxError("cannot write " + request_.directory.string() + ": the field holds " +
                   std::to_string(field.size()) + " floats, the box needs " +
                   std::to_string(field_size(request_.parameters)));
  WrittenBox box;
  box.points = file_box(request_).points;
  box.internal_points = internal_box(request_.parameters).points;
  // The samples of each file: the field itself where it holds them as they
  // are (the whole internal box, not adjusted), copies otherwise.
  const bool adjusted = request_.adjustments.remove_mean || request_.adjustments.target_sigma;
  const bool in_place = request_.extent == Extent::internal && !adjusted;
  const bool parallel = request_.threads != 1;
  std::array<std::vector<float>, 3> copies;
  std::array<std::span<const float>, 3> samples;
  if (in_place) {
    const std::size_t size = field_size(request_.parameters) / 3;
    for (int c = 0; c < 3; ++c) samples[c] = field.subspan(c * size, size);
  } else {
    for_components(parallel, [&](int job) {
      if (job < 3) copies[job] = file_samples(field, request_, job);
    });
  }
  // The host grid's own samples, when the run has one.
  std::optional<loadcase::GridSamples> grid;
  if (request_.load_case.grid)
    grid = loadcase::grid_samples(request_.parameters, *request_.load_case.grid, field);
  if (!in_place) {
    try {
      box.adjustments = loadcase::adjust_samples(request_.adjustments, request_.load_case.grid, copies,
                                                 grid ? &*grid : nullptr);
    } catch (const hosts::AdjustmentError& e) {
      throw BoxError("cannot write " + request_.directory.string() + ": " + e.what());
    }
    for (int c = 0; c < 3; ++c) samples[c] = copies[c];
  }

  return write_files(std::move(box), samples, grid ? &*grid : nullptr, constraints,
                     request_.expected ? *request_.expected
                                       : expected_moments(request_.parameters, request_.threads),
                     {{"name", loadcase::field_model_name(loadcase::FieldModel::tensor)}});
}

WrittenBox BoxWriter::commit_kaimal(loadcase::KaimalSamples kaimal) {
  const loadcase::HostGrid& g = *request_.load_case.grid;
  WrittenBox box;
  box.points = {request_.parameters.points_x, g.ny, g.nz};
  box.internal_points = {kaimal.inputs.time_steps, kaimal.inputs.points_y, kaimal.inputs.points_z};
  const hosts::MetadataJson model = loadcase::kaimal_json(kaimal);
  const hosts::MetadataJson sizes = loadcase::kaimal_sizes_json(kaimal, g, spacing(request_.parameters)[0]);
  const ExpectedMoments expected{kaimal.report.expected_variances, 0.0};
  loadcase::GridSamples grid{std::move(kaimal.grid), std::move(kaimal.tower)};
  std::array<std::vector<float>, 3> no_copies;  // no raw files: the grid is all there is
  try {
    box.adjustments = loadcase::adjust_samples(request_.adjustments, request_.load_case.grid,
                                               no_copies, &grid);
  } catch (const hosts::AdjustmentError& e) {
    throw BoxError("cannot write " + request_.directory.string() + ": " + e.what());
  }
  std::array<std::span<const float>, 3> samples;
  for (int c = 0; c < 3; ++c) samples[c] = grid.grid[c];
  return write_files(std::move(box), samples, &grid, nullptr, expected, model, &sizes);
}

WrittenBox BoxWriter::write_files(WrittenBox box, const std::array<std::span<const float>, 3>& samples,
                                  const loadcase::GridSamples* grid,
                                  const ConstraintRecord* constraints,
                                  const ExpectedMoments& expected,
                                  const hosts::MetadataJson& model,
                                  const hosts::MetadataJson* sizes) {
  const bool parallel = request_.threads != 1;
  // The components at once, each raw file (when raw is written) written and
  // synced, hashed, and summarised on a thread of its own.
  const bool raw = hosts::writes_format(request_.hosts, hosts::Format::raw);
  for_components(parallel, [&](int job) {
    const int c = job % 3;
    ComponentFile& file = box.components[c];
    if (job < 6 && !raw) return;
    if (job < 3) {
      for_each_block(samples[c], [&](std::span<const std::byte> bytes) {
        staged_.append(c, bytes);
        file.bytes += bytes.size();
      });
      staged_.sync(c);
    } else if (job < 6) {
      Sha256 hash;
      for_each_block(samples[c], [&](std::span<const std::byte> bytes) { hash.update(bytes); });
      file.sha256 = hash.finish();
    } else {
      file.statistics = statistics(samples[c]);
    }
  });

  // Nothing that is not finite is called a box: a sum over the samples in
  // double is finite exactly when every sample is.
  for (int c = 0; c < 3; ++c) {
    const Statistics& s = box.components[c].statistics;
    if (std::isfinite(s.mean) && std::isfinite(s.std)) continue;
    const auto bad = std::count_if(samples[c].begin(), samples[c].end(),
                                   [](float v) { return !std::isfinite(v); });
    throw BoxError("cannot write " + request_.directory.string() + ": " + kComponentNames[c] +
                   " holds " + std::to_string(bad) + " samples that are not finite; nothing "
                   "was written");
  }

  Json files = Json::array();
  const auto listed = [&](const std::string& name, hosts::Format format, hosts::XOrder order,
                          const std::string& role, std::size_t bytes, const std::string& sha256) {
    files.push_back(hosts::file_json(name, format, order, role, bytes, sha256));
  };
  for (int c = 0; raw && c < 3; ++c)
    listed(kComponentFiles[c], hosts::Format::raw, hosts::XOrder::increasing,
           std::string(kComponentNames[c]) + " fluctuations, float32, x slowest, z fastest",
           box.components[c].bytes, box.components[c].sha256);
  hosts::HostBox host;
  for (int c = 0; c < 3; ++c) host.components[c] = samples[c];
  host.points = {static_cast<std::size_t>(box.points[0]), static_cast<std::size_t>(box.points[1]),
                 static_cast<std::size_t>(box.points[2])};
  host.spacing = spacing(request_.parameters);
  // The hosts read exactly the grid, centred on the hub, and its tower line.
  if (grid) loadcase::use_grid(host, *request_.load_case.grid, *grid);
  Json j = metadata(request_, box.components, box.adjustments);
  if (sizes)
    for (const auto& [key, value] : sizes->items()) j[key] = value;
  j["model"] = model;
  if (constraints) {
    j["constraints"] = constraint_json(*constraints);
    box.constraints = *constraints;
  }
  const auto& grid_case = request_.load_case.grid;
  j["summary"] = hosts::summary_json(
      hosts::grid_summary(host, grid_case ? grid_case->rotor_diameter : std::nullopt), host,
      request_.hosts.site, expected, box.adjustments);
  // The host files' titles name the grid they hold.
  std::array<std::int32_t, 3> host_points = box.points;
  if (grid) host_points = {box.points[0], request_.load_case.grid->ny, request_.load_case.grid->nz};
  std::vector<hosts::HostFile> host_files;
  try {
    host_files = hosts::host_files(host, request_.hosts, title(request_, host_points),
                                   hosts::metadata_attributes(j.dump()));
  } catch (const hosts::NetcdfError& e) {
    // The message starts with the file's name.
    throw BoxError("cannot write " + (request_.directory / e.what()).string());
  }
  const std::size_t first = raw ? 3 : 0;  // the staged index of the first host file
  for (std::size_t i = 0; i < host_files.size(); ++i) {
    const hosts::HostFile& f = host_files[i];
    // A header the hosts' reader refuses (a site or step out of range) is
    // found here, not by the host.
    if (f.name == hosts::kBtsFile) {
      try {
        hosts::read_bts_header(f.bytes);
      } catch (const hosts::BtsError& e) {
        throw BoxError("cannot write " + (request_.directory / f.name).string() +
                       ": it would not read back (" + e.what() + "); nothing was written");
      }
    }
    staged_.write(first + i, f.bytes);
    listed(f.name, f.format, f.x_order, f.role, f.bytes.size(), staged_.sha256(first + i));
    box.host_files.push_back(f.name);
  }
  j["files"] = std::move(files);
  const std::string json = j.dump(2) + "\n";
  staged_.write(first + host_files.size(),
                std::as_bytes(std::span(json.data(), json.size())));
  staged_.commit();
  return box;
}

std::uint64_t component_file_bytes(const BoxRequest& request) {
  const Box box = file_box(request);
  return static_cast<std::uint64_t>(box.points[0]) * box.points[1] * box.points[2] *
         sizeof(float);
}

}  // namespace sarvelo::boxfile
