// `sarvelo generate`: one box through the C++ interface, written as raw
// component files and a metadata file under temporary names, then renamed.
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/box_format.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/progress.hpp"
#include "cli/staged_files.hpp"
#include "entry/simulation.hpp"
#include "support/sha256.hpp"

#ifndef SARVELO_VERSION
#error "SARVELO_VERSION must name the project version"
#endif

namespace sarvelo::cli {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

struct ComponentFile {
  std::size_t bytes = 0;
  std::string sha256;
  Statistics statistics;
};

// Sizes and lengths of the box in the files, axis order x, y, z.
struct FileBox {
  std::array<std::int32_t, 3> points;
  std::array<float, 3> lengths;
};

FileBox internal_box(const SimulationParameters& p) {
  // The doubling the library applies: an integer sum, an exact float product.
  return {{p.points_x, p.points_y + p.points_y, p.points_z + p.points_z},
          {p.length_x, p.length_y * 2.0f, p.length_z * 2.0f}};
}

FileBox file_box(const GenerateRequest& r) {
  const SimulationParameters& p = r.parameters;
  if (r.extent == Extent::internal) return internal_box(p);
  return {{p.points_x, p.points_y, p.points_z}, {p.length_x, p.length_y, p.length_z}};
}

// The samples of component c that go into its file. For the requested extent,
// the first points_y x points_z lateral samples of the internal box at every x.
std::vector<float> file_samples(std::span<const float> field, const GenerateRequest& r, int c) {
  const FileBox internal = internal_box(r.parameters);
  const std::size_t n1 = internal.points[0], n2 = internal.points[1], n3 = internal.points[2];
  const auto component = field.subspan(c * n1 * n2 * n3, n1 * n2 * n3);
  if (r.extent == Extent::internal) return {component.begin(), component.end()};
  const std::size_t ny = r.parameters.points_y, nz = r.parameters.points_z;
  std::vector<float> samples;
  samples.reserve(n1 * ny * nz);
  for (std::size_t i1 = 0; i1 < n1; ++i1)
    for (std::size_t i2 = 0; i2 < ny; ++i2) {
      const auto row = component.subspan((i1 * n2 + i2) * n3, nz);
      samples.insert(samples.end(), row.begin(), row.end());
    }
  return samples;
}

// A float as the JSON number with the float's shortest decimal text.
Json float_json(float value) {
  const std::string text = float_text(value);
  double number = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

Json floats_json(const std::array<float, 3>& values) {
  return Json::array({float_json(values[0]), float_json(values[1]), float_json(values[2])});
}

Json metadata(const GenerateRequest& r, const std::array<ComponentFile, 3>& files) {
  const SimulationParameters& p = r.parameters;
  const FileBox internal = internal_box(p);
  const FileBox written = file_box(r);
  Json j;
  j["format"] = kFormatName;
  j["format_version"] = kFormatVersion;
  j["library_version"] = SARVELO_VERSION;
  j["parameters"] = {
      {"points", {p.points_x, p.points_y, p.points_z}},
      {"lengths", floats_json({p.length_x, p.length_y, p.length_z})},
      {"length_scale", float_json(p.length_scale)},
      {"gamma", float_json(p.shear_gamma)},
      {"alpha_eps", float_json(p.alpha_eps)},
      {"seed", p.seed},
      {"alias_correction", p.alias_correction},
  };
  j["threads"] = r.threads;
  j["internal"] = {{"points", internal.points}, {"lengths", floats_json(internal.lengths)}};
  // The spacing is that of the stated box; the internal box keeps it.
  j["grid_spacing"] = floats_json({p.length_x / static_cast<float>(p.points_x),
                                   p.length_y / static_cast<float>(p.points_y),
                                   p.length_z / static_cast<float>(p.points_z)});
  j["extent"] = r.extent == Extent::internal ? "internal" : "requested";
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
  Json components = Json::array();
  for (std::size_t c = 0; c < 3; ++c)
    components.push_back({{"name", kComponentNames[c]},
                          {"axis", kComponentAxes[c]},
                          {"file", kComponentFiles[c]},
                          {"bytes", files[c].bytes},
                          {"sha256", files[c].sha256}});
  j["components"] = std::move(components);
  return j;
}

// Box files already in the directory are kept unless the user says --force.
void refuse_overwrite(const GenerateRequest& r) {
  if (r.force) return;
  std::array<const char*, 4> names = {kComponentFiles[0], kComponentFiles[1], kComponentFiles[2],
                                      kMetadataFile};
  for (const char* name : names) {
    std::error_code ec;
    if (fs::exists(r.out / name, ec))
      throw RunError(r.out.string() + " already holds a box (" + name +
                     "); pass --force to replace it");
  }
}

std::string size_text(const std::array<std::int32_t, 3>& points) {
  return std::to_string(points[0]) + " x " + std::to_string(points[1]) + " x " +
         std::to_string(points[2]);
}

}  // namespace

int run_generate(const GenerateRequest& r) {
  const auto start = std::chrono::steady_clock::now();
  const SimulationParameters& p = r.parameters;
  refuse_overwrite(r);

  std::vector<float> field;
  try {
    field.resize(field_size(p));
  } catch (const std::bad_alloc&) {
    throw RunError("not enough memory for the box: " + std::to_string(field_size(p)) +
                   " floats (" + std::to_string(field_size(p) * sizeof(float) >> 20) + " MiB)");
  }

  const std::vector<std::string> names = {kComponentFiles[0], kComponentFiles[1],
                                          kComponentFiles[2], kMetadataFile};
  StagedFiles staged(r.out, names);
  {
    ProgressBar bar("sarvelo: generating", !r.quiet);
    SimulationOptions options;
    options.progress = [&bar](double fraction) { bar.update(fraction); };
    options.threads = r.threads;
    try {
      simulate(p, field, options);
    } catch (const InvalidArgument& e) {
      throw UsageError(source_of(r, e.argument()) + ": " + e.what());
    } catch (const FatalError& e) {
      throw RunError(e.what());
    }
  }

  std::array<ComponentFile, 3> files;
  for (int c = 0; c < 3; ++c) {
    const std::vector<float> samples = file_samples(field, r, c);
    const std::vector<std::byte> bytes = little_endian_bytes(samples);
    files[c] = {bytes.size(), support::sha256_hex(bytes), statistics(samples)};
    staged.write(c, bytes);
  }
  const std::string json = metadata(r, files).dump(2) + "\n";
  staged.write(3, std::as_bytes(std::span(json.data(), json.size())));
  staged.commit();

  if (!r.quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sarvelo: %s box (%s extent; internal %s) written to %s in %.2f s; "
                "std u %.4f, v %.4f, w %.4f m/s\n",
                size_text(file_box(r).points).c_str(),
                r.extent == Extent::internal ? "internal" : "requested",
                size_text(internal_box(p).points).c_str(), r.out.string().c_str(), seconds,
                files[0].statistics.std, files[1].statistics.std, files[2].statistics.std);
  }
  return 0;
}

}  // namespace sarvelo::cli
