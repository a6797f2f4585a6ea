// `sarvelo info`: reads a box directory's metadata, verifies every data file
// against its size and SHA-256, and prints a summary with per-component
// statistics.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "boxfile/box_format.hpp"
#include "boxfile/sha256.hpp"
#include "hosts/bts.hpp"

namespace sarvelo::cli {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using boxfile::floats_from_little_endian;
using boxfile::kFormatName;
using boxfile::kMetadataFile;
using boxfile::Statistics;
using boxfile::statistics;

namespace {

std::vector<std::byte> read_file(const fs::path& path) {
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  errno = 0;
  const std::unique_ptr<std::FILE, Closer> file(std::fopen(path.string().c_str(), "rb"));
  if (!file) throw RunError("cannot read " + path.string() + ": " + std::strerror(errno));
  std::vector<std::byte> bytes;
  std::error_code ec;
  if (const auto size = fs::file_size(path, ec); !ec) bytes.reserve(size);
  std::byte chunk[1 << 16];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  if (std::ferror(file.get()))
    throw RunError("cannot read " + path.string() + ": " + std::strerror(errno));
  return bytes;
}

std::string triple_text(const Json& values, const char* unit = "") {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? " x " : "") + values.at(i).dump();
  return text + unit;
}

struct VerifiedComponent {
  std::string name;
  std::string file;
  Statistics statistics;
};

VerifiedComponent verify(const fs::path& directory, const Json& entry, std::uint64_t samples) {
  VerifiedComponent component{entry.at("name").get<std::string>(),
                              entry.at("file").get<std::string>(), {}};
  // Only plain file names inside the box directory.
  if (component.file.empty() || fs::path(component.file).filename() != component.file)
    throw RunError((directory / kMetadataFile).string() + ": bad file name \"" + component.file +
                   "\"");
  const fs::path path = directory / component.file;
  const std::vector<std::byte> bytes = read_file(path);
  if (bytes.size() != samples * sizeof(float))
    throw RunError(path.string() + ": " + std::to_string(bytes.size()) + " bytes, expected " +
                   std::to_string(samples * sizeof(float)) +
                   " (the file is truncated or not this box's)");
  const std::string expected = entry.at("sha256").get<std::string>();
  const std::string actual = boxfile::sha256_hex(bytes);
  if (actual != expected)
    throw RunError(path.string() + ": checksum mismatch, SHA-256 " + actual + " but " +
                   kMetadataFile + " records " + expected +
                   " (the file is corrupted or was changed)");
  component.statistics = statistics(floats_from_little_endian(bytes));
  return component;
}

// The host files listed beside the components, each against its size and
// SHA-256; their names.
std::vector<std::string> verify_host_files(const fs::path& directory, const Json& metadata) {
  std::vector<std::string> names;
  if (!metadata.contains("files")) return names;
  for (const Json& entry : metadata.at("files")) {
    if (entry.at("format").get<std::string>() == "raw") continue;
    const std::string name = entry.at("name").get<std::string>();
    if (name.empty() || fs::path(name).filename() != name)
      throw RunError((directory / kMetadataFile).string() + ": bad file name \"" + name + "\"");
    const std::vector<std::byte> bytes = read_file(directory / name);
    if (bytes.size() != entry.at("bytes").get<std::uint64_t>() ||
        boxfile::sha256_hex(bytes) != entry.at("sha256").get<std::string>())
      throw RunError((directory / name).string() + ": size or checksum differs from what " +
                     kMetadataFile + " records (the file is corrupted or was changed)");
    names.push_back(name + " (" + entry.at("x_order").get<std::string>() + " x)");
  }
  return names;
}

// `sarvelo info FILE.bts`: the header and each component's statistics.
int run_bts_info(const fs::path& path) {
  hosts::BtsFile f;
  try {
    f = hosts::read_bts(read_file(path));
  } catch (const hosts::BtsError& e) {
    throw RunError(path.string() + ": " + e.what());
  }
  std::printf("file         %s (TurbSim-format full field, %s)\n", path.string().c_str(),
              f.id == hosts::kBtsPeriodic ? "periodic" : "not periodic");
  std::printf("grid         %d x %d points (y x z), dy %g m, dz %g m, bottom at %g m, "
              "%d tower points\n",
              f.ny, f.nz, f.dy, f.dz, f.grid_bottom, f.tower_points);
  std::printf("time         %d steps of %g s (%g s)\n", f.steps, f.dt,
              static_cast<double>(f.steps) * f.dt);
  std::printf("hub          %g m, mean wind speed %g m/s\n", f.hub_height, f.hub_speed);
  std::printf("description  %s\n", f.description.c_str());
  const char* names[3] = {"u", "v", "w"};
  for (int c = 0; c < 3; ++c) {
    const Statistics s = statistics(f.velocity[c]);
    std::printf("%-12s mean %+.4f m/s, std %.4f m/s (total velocity)\n", names[c], s.mean, s.std);
  }
  return 0;
}

}  // namespace

int run_info(const fs::path& directory) {
  std::error_code ec;
  if (fs::is_regular_file(directory, ec)) return run_bts_info(directory);
  const fs::path metadata_path = directory / kMetadataFile;
  const std::vector<std::byte> text = read_file(metadata_path);
  Json j;
  try {
    j = Json::parse(reinterpret_cast<const char*>(text.data()),
                    reinterpret_cast<const char*>(text.data()) + text.size());
  } catch (const Json::parse_error& e) {
    throw RunError(metadata_path.string() + ": not valid JSON: " + e.what());
  }

  try {
    if (!j.is_object() || j.value("format", "") != kFormatName)
      throw RunError(metadata_path.string() + ": not a sarvelo box description");
    const auto points = j.at("points").get<std::array<std::int64_t, 3>>();
    std::uint64_t samples = 1;
    for (std::int64_t n : points) {
      if (n < 1) throw RunError(metadata_path.string() + ": bad points " + j.at("points").dump());
      samples *= static_cast<std::uint64_t>(n);
    }
    const Json& components = j.at("components");
    if (!components.is_array() || components.size() != 3)
      throw RunError(metadata_path.string() + ": expected three components");
    std::vector<VerifiedComponent> verified;
    for (const Json& entry : components) verified.push_back(verify(directory, entry, samples));
    const std::vector<std::string> host_files = verify_host_files(directory, j);

    const Json& p = j.at("parameters");
    const Json& internal = j.at("internal");
    std::printf("box          %s\n", directory.string().c_str());
    std::printf("samples      %s per component (%s extent; internal box %s)\n",
                triple_text(j.at("points")).c_str(), j.at("extent").get<std::string>().c_str(),
                triple_text(internal.at("points")).c_str());
    std::printf("lengths      %s (internal %s), grid spacing %s\n",
                triple_text(j.at("lengths"), " m").c_str(),
                triple_text(internal.at("lengths"), " m").c_str(),
                triple_text(j.at("grid_spacing"), " m").c_str());
    std::printf("parameters   points %s, lengths %s, length scale %s m, gamma %s, alpha_eps %s, "
                "seed %s, alias correction %s\n",
                triple_text(p.at("points")).c_str(), triple_text(p.at("lengths"), " m").c_str(),
                p.at("length_scale").dump().c_str(), p.at("gamma").dump().c_str(),
                p.at("alpha_eps").dump().c_str(), p.at("seed").dump().c_str(),
                p.at("alias_correction").get<bool>() ? "on" : "off");
    std::printf("library      sarvelo %s\n", j.at("library_version").get<std::string>().c_str());
    std::printf("checksums    %s %s %s: SHA-256 verified\n", verified[0].file.c_str(),
                verified[1].file.c_str(), verified[2].file.c_str());
    if (!host_files.empty()) {
      std::string list;
      for (const std::string& name : host_files) list += (list.empty() ? "" : ", ") + name;
      std::printf("host files   %s: SHA-256 verified\n", list.c_str());
    }
    if (j.contains("turbulence") && j.at("turbulence").at("given_as") != "parameters") {
      const Json& t = j.at("turbulence");
      std::printf("turbulence   IEC 61400-1%s, sigma1 %s m/s, hub height %s m\n",
                  t.contains("turbulence_class")
                      ? (" class " + t.at("turbulence_class").get<std::string>() + " at " +
                         t.at("wind_speed").dump() + " m/s").c_str()
                      : "",
                  t.at("sigma1").dump().c_str(), t.at("hub_height").dump().c_str());
    }
    if (j.contains("constraints")) {
      const Json& c = j.at("constraints");
      std::printf("constraints  %s samples of %s (SHA-256 %s) at %s m/s, noise %.3g m/s, "
                  "relative residual %.2g\n",
                  c.at("count").dump().c_str(), c.at("file").get<std::string>().c_str(),
                  c.at("sha256").get<std::string>().substr(0, 12).c_str(),
                  c.at("wind_speed").dump().c_str(), c.at("noise").get<double>(),
                  c.at("residual").get<double>());
    }
    for (const VerifiedComponent& c : verified)
      std::printf("%-12s mean %+.4e m/s, std %.4f m/s\n", c.name.c_str(), c.statistics.mean,
                  c.statistics.std);
  } catch (const Json::exception& e) {
    throw RunError(metadata_path.string() + ": malformed metadata: " + e.what());
  }
  return 0;
}

}  // namespace sarvelo::cli
