// The box writer: the samples that go into each file, the metadata, the
// no-overwrite rule, and generation followed by writing.
#include "boxfile/box_writer.hpp"

#include <charconv>
#include <new>
#include <vector>

#include <nlohmann/json.hpp>

#include "boxfile/sha256.hpp"
#include "common/number_text.hpp"
#include "common/version.hpp"
#include "hosts/netcdf_file.hpp"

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
  // Qualified because the function being defined hides the library's one of the same name. A
  // stated 64 x 32 x 32 box gives 64 x 64 x 64 points, with the y and z lengths doubled as well.
  const InternalBox b = sarvelo::internal_box({p.points_x, p.points_y, p.points_z},
                                              {p.length_x, p.length_y, p.length_z});
  return {b.points, {b.lengths.L1, b.lengths.L2, b.lengths.L3}};
}

// The sizes that the metadata and the host files state for the written samples. file_samples makes
// the same choice from the extent, so the two must change together.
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
  // Components lie one after another in the field: with 4 x 8 x 8 internal points, each takes 256
  // floats and component 2 starts at 512.
  const auto component = field.subspan(c * n1 * n2 * n3, n1 * n2 * n3);
  if (r.extent == Extent::internal) return {component.begin(), component.end()};
  const std::size_t ny = r.parameters.points_y, nz = r.parameters.points_z;
  std::vector<float> samples;
  samples.reserve(n1 * ny * nz);
  for (std::size_t i1 = 0; i1 < n1; ++i1)
    for (std::size_t i2 = 0; i2 < ny; ++i2) {
      // The strides are the internal n2 and n3; only the length taken is the stated nz. With n2 =
      // n3 = 8 and ny = nz = 4, the row at i1 = 1, i2 = 2 starts at (1 * 8 + 2) * 8 = 80 and gives
      // 4 samples.
      const auto row = component.subspan((i1 * n2 + i2) * n3, nz);
      samples.insert(samples.end(), row.begin(), row.end());
    }
  return samples;
}

// A float as the JSON number with the float's shortest decimal text.
Json float_json(float value) {
  // The detour through text keeps the metadata readable: 0.1f widened straight to double would
  // print as 0.10000000149011612, while its text parses to the double that prints as 0.1.
  const std::string text = number_text(value);
  double number = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

Json floats_json(const std::array<float, 3>& values) {
  return Json::array({float_json(values[0]), float_json(values[1]), float_json(values[2])});
}

std::array<float, 3> spacing(const SimulationParameters& p) {
  // Divides by the number of points, not by one less: 128 m over 32 points is 4 m, so the last
  // sample lies one spacing short of the full length.
  return {p.length_x / static_cast<float>(p.points_x), p.length_y / static_cast<float>(p.points_y),
          p.length_z / static_cast<float>(p.points_z)};
}

// One line for the InflowWind input files and the .bts description.
std::string title(const BoxRequest& r, const std::array<std::int32_t, 3>& points) {
  const SimulationParameters& p = r.parameters;
  // The sizes are those passed in, which commit takes from the written box, while the rest comes
  // from the request. An empty name drops its leading space too.
  return std::string("Sarvelo ") + sarvelo::version + " box" +
         (r.name.empty() ? std::string() : " " + r.name) + ": " + std::to_string(points[0]) +
         " x " + std::to_string(points[1]) + " x " + std::to_string(points[2]) +
         " points, seed " + std::to_string(p.seed) + ", alpha_eps " + number_text(p.alpha_eps) +
         ", L " + number_text(p.length_scale) + " m, Gamma " + number_text(p.shear_gamma);
}

Json constraint_json(const ConstraintRecord& c) {
  // The frozen_turbulence text is fixed and states how a time maps to x; the other values are
  // copied from the record. By that rule, 3 s at 10 m/s in a box 100 m long is x = -30, which
  // wraps to 70.
  return {{"file", c.file},
          {"sha256", c.sha256},
          {"count", c.count},
          {"noise", c.noise},
          {"wind_speed", c.wind_speed},
          {"subtract_series_mean", c.subtract_series_mean},
          {"frozen_turbulence", "x = -wind_speed * time, modulo length_x"},
          {"solver", c.solver},
          {"iterations", c.iterations},
          {"residual", c.residual},
          {"max_mismatch", c.max_mismatch}};
}

// Builds all the metadata but "constraints" and "files", which commit adds. The component sizes
// and checksums must be final before the call. The JSON type keeps insertion order, so the order
// of these statements is the order of keys on disk.
Json metadata(const BoxRequest& r, const std::array<ComponentFile, 3>& files,
              const hosts::AppliedAdjustments& applied) {
  const SimulationParameters& p = r.parameters;
  const Box internal = internal_box(p);
  const Box written = file_box(r);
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
  j["internal"] = {{"points", internal.points}, {"lengths", floats_json(internal.lengths)}};
  // The spacing is that of the stated box; the internal box keeps it.
  j["grid_spacing"] = floats_json(spacing(p));
  j["extent"] = r.extent == Extent::internal ? "internal" : "requested";
  j["points"] = written.points;
  j["lengths"] = floats_json(written.lengths);
  j["units"] = {{"length", "m"}, {"velocity", "m/s"}};
  // In the index formula, points means the top-level entry, the written box, not the internal one.
  // For 64 x 32 x 32 written points, sample (1, 2, 3) has index (1 * 32 + 2) * 32 + 3 = 1091 and
  // so starts at byte 4364 of its file.
  j["layout"] = {
      {"sample", "float32"},
      {"byte_order", "little-endian"},
      {"order", "row-major"},
      {"axes_slowest_first", {"x", "y", "z"}},
      {"index", "(ix * points[1] + iy) * points[2] + iz"},
  };
  Json components = Json::array();
  for (std::size_t c = 0; c < 3; ++c)
    components.push_back({{"name", kComponentNames[c]},
                          {"axis", kComponentAxes[c]},
                          {"file", kComponentFiles[c]},
                          {"bytes", files[c].bytes},
                          {"sha256", files[c].sha256}});
  j["components"] = std::move(components);
  // The box in its hosts: the frame, the formats written, how the turbulence
  // was chosen, the site and the adjustments of the samples.
  if (!r.name.empty()) j["name"] = r.name;
  j["frame"] = hosts::frame_json();
  // Raw comes first and once, whether or not the request names it, because the component files are
  // written in every case.
  Json formats = Json::array({hosts::format_name(hosts::Format::raw)});
  for (hosts::Format f : r.hosts.formats)
    if (f != hosts::Format::raw) formats.push_back(hosts::format_name(f));
  j["formats"] = std::move(formats);
  j["turbulence"] = hosts::provenance_json(r.provenance);
  if (r.hosts.site) {
    // Only the sizes and the spacing are filled in here; no samples are attached to this grid.
    hosts::HostBox grid;
    grid.points = {static_cast<std::size_t>(written.points[0]),
                   static_cast<std::size_t>(written.points[1]),
                   static_cast<std::size_t>(written.points[2])};
    grid.spacing = spacing(p);
    j["site"] = hosts::site_json(*r.hosts.site, grid);
  } else if (r.hosts.wind_speed) {
    // A site takes precedence; a wind speed alone still fixes the time step, as the x spacing over
    // the speed: 4 m at 10 m/s is 0.4 s.
    j["site"] = {{"wind_speed", *r.hosts.wind_speed},
                 {"time_step", static_cast<double>(spacing(p)[0]) / *r.hosts.wind_speed}};
  }
  j["adjustments"] = hosts::adjustments_json(r.adjustments, applied);
  // "files" (every file with its format and x order) follows once the host
  // files are made.
  return j;
}

// The component files, the host files and, last, the metadata that marks the
// set complete.
std::vector<std::string> box_file_names(const BoxRequest& r) {
  // The position of a name here is its index in the staged files: components 0 to 2, host files
  // from 3, metadata last. commit writes by these numbers, so a change of order must be made in
  // both places.
  std::vector<std::string> names = {kComponentFiles[0], kComponentFiles[1], kComponentFiles[2]};
  for (std::string& name : hosts::host_file_names(r.hosts)) names.push_back(std::move(name));
  names.push_back(kMetadataFile);
  return names;
}

// Box files already in the directory are kept unless the caller forces.
StagedFiles open_staged(const BoxRequest& r) {
  // The check covers the host files of this request and the metadata as well as the components;
  // one existing name is enough to refuse.
  if (!r.force)
    for (const std::string& name : box_file_names(r)) {
      std::error_code ec;
      if (fs::exists(r.directory / name, ec))
        throw BoxError(r.directory.string() + " already holds a box (" + name +
                       "); pass --force to replace it");
    }
  return StagedFiles(r.directory, box_file_names(r));
}

}  // namespace

// staged_ is built from request_, not from the argument, which has been moved from by then;
// request_ must therefore stay declared before staged_. An existing box or an unwritable directory
// is reported here, before any samples are needed.
BoxWriter::BoxWriter(BoxRequest request)
    : request_(std::move(request)), staged_(open_staged(request_)) {}

// Crops and adjusts the samples, stages the component files, then the host files, then the
// metadata, and renames the set at the end. A throw before that leaves the temporary files to the
// destructor of staged_. A writer serves for one commit, since the staged files are closed by it.
WrittenBox BoxWriter::commit(std::span<const float> field, const ConstraintRecord* constraints) {
  // file_samples cuts the field by the internal sizes and subspan checks no bounds, so a short
  // field must stop here. A longer one is accepted and its tail ignored.
  if (field.size() < field_size(request_.parameters))
    throw BoxError("cannot write " + request_.directory.string() + ": the field holds " +
                   std::to_string(field.size()) + " floats, the box needs " +
                   std::to_string(field_size(request_.parameters)));
  WrittenBox box;
  box.points = file_box(request_).points;
  box.internal_points = internal_box(request_.parameters).points;
  std::array<std::vector<float>, 3> samples;
  for (int c = 0; c < 3; ++c) samples[c] = file_samples(field, request_, c);
  try {
    // Comes before the bytes, checksums, statistics and host files are made, so that all of them
    // are taken from the same samples.
    box.adjustments =
        hosts::apply_adjustments({samples[0], samples[1], samples[2]}, request_.adjustments);
  } catch (const hosts::AdjustmentError& e) {
    throw BoxError("cannot write " + request_.directory.string() + ": " + e.what());
  }

  Json files = Json::array();
  // Adds one entry to the file list, in call order, and returns the checksum so that the component
  // records need not hash the same bytes again.
  const auto listed = [&](const std::string& name, hosts::Format format, hosts::XOrder order,
                          const std::string& role, std::span<const std::byte> bytes) {
    const std::string sha256 = sha256_hex(bytes);
    files.push_back(hosts::file_json(name, format, order, role, bytes.size(), sha256));
    return sha256;
  };
  for (int c = 0; c < 3; ++c) {
    const std::vector<std::byte> bytes = little_endian_bytes(samples[c]);
    const std::string sha256 =
        listed(kComponentFiles[c], hosts::Format::raw, hosts::XOrder::increasing,
               std::string(kComponentNames[c]) + " fluctuations, float32, x slowest, z fastest",
               bytes);
    box.components[c] = {bytes.size(), sha256, statistics(samples[c])};
    staged_.write(c, bytes);
  }
  Json j = metadata(request_, box.components, box.adjustments);
  if (constraints) {
    j["constraints"] = constraint_json(*constraints);
    box.constraints = *constraints;
  }

  hosts::HostBox host;
  for (int c = 0; c < 3; ++c) host.components[c] = samples[c];
  host.points = {static_cast<std::size_t>(box.points[0]), static_cast<std::size_t>(box.points[1]),
                 static_cast<std::size_t>(box.points[2])};
  host.spacing = spacing(request_.parameters);
  std::vector<hosts::HostFile> host_files;
  try {
    // The host files are given the metadata as it stands now, constraints included. The "files"
    // list cannot be in that text, as it holds the checksums of the host files themselves.
    host_files = hosts::host_files(host, request_.hosts, title(request_, box.points),
                                   hosts::metadata_attributes(j.dump()));
  } catch (const hosts::NetcdfError& e) {
    throw BoxError("cannot write " + (request_.directory / hosts::kNetcdfFile).string() + ": " +
                   e.what());
  }
  for (std::size_t i = 0; i < host_files.size(); ++i) {
    const hosts::HostFile& f = host_files[i];
    listed(f.name, f.format, f.x_order, f.role, f.bytes);
    // Relies on host_files returning its files in the order of host_file_names, since the index
    // alone picks the name on disk.
    staged_.write(3 + i, f.bytes);
    box.host_files.push_back(f.name);
  }
  // Moves the list away, so listed() must not be called after this. The metadata file has no entry
  // of its own: it could not contain its own checksum.
  j["files"] = std::move(files);
  const std::string json = j.dump(2) + "\n";
  // The index after the last host file is the metadata's: with two host files they take 3 and 4,
  // and this is 5.
  staged_.write(3 + host_files.size(), std::as_bytes(std::span(json.data(), json.size())));
  staged_.commit();
  return box;
}

namespace {

// Opens the writer, fills a field with `fill`, constrains it when asked and
// commits it. The constraint file is read and checked before anything is
// written.
template <typename Fill>
WrittenBox write_generated(const BoxRequest& request, int threads, Fill fill) {
  const SimulationParameters& p = request.parameters;
  validate(p);  // field_size is only meaningful for valid sizes
  std::optional<PreparedConstraints> constraints;
  if (request.constraints) {
    if (request.adjustments.remove_mean || request.adjustments.target_sigma)
      throw InvalidArgument("constraints", "constraints fix samples that removing the mean or "
                                           "scaling to a target would move; not both");
    constraints = prepare_constraints(*request.constraints, p, request.extent);
  }
  // Opened before the field is allocated and filled, so a refused directory costs no computing
  // time. If a later step throws, the writer's destruction removes what was staged.
  BoxWriter writer(request);
  std::vector<float> field;
  try {
    field.resize(field_size(p));
  } catch (const std::bad_alloc&) {
    // The product is formed before the shift, giving whole MiB rounded down: 786432 floats are
    // 3145728 bytes, or 3 MiB.
    throw BoxError("not enough memory for the box: " + std::to_string(field_size(p)) +
                   " floats (" + std::to_string(field_size(p) * sizeof(float) >> 20) + " MiB)");
  }
  fill(std::span<float>(field));
  if (!constraints) return writer.commit(field);
  // Works on the full internal field; cropping to the requested extent comes later, in commit.
  const ConstraintRecord record = apply_constraints(*constraints, p, field, threads);
  return writer.commit(field, &record);
}

}  // namespace

// The thread count of the options serves both the simulation and the constraints.
WrittenBox generate_box(const BoxRequest& request, const SimulationOptions& options) {
  return write_generated(request, options.threads, [&](std::span<float> field) {
    simulate(request.parameters, field, options);
  });
}

// Only the seed reaches the series, while the metadata records all the request's parameters, so
// the series must have been set up with the same ones. Threads for the constraints come from the
// request.
WrittenBox generate_box(const BoxRequest& request, BoxSeries& series) {
  return write_generated(request, request.threads, [&](std::span<float> field) {
    series.generate(request.parameters.seed, field);
  });
}

}  // namespace sarvelo::boxfile
