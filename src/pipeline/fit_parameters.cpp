// Reading a fit's result file for the turbulence parameters of a box.
#include "pipeline/fit_parameters.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <system_error>
#include <filesystem>

#include "formats/sha256.hpp"
#include "generator/parameters.hpp"

namespace sarvelo::hosts {
namespace {

// 16 x 1,048,576 = 16,777,216 bytes; a file of exactly this size still passes.
constexpr std::uintmax_t kMaxBytes = 16u << 20;

// The JSON key, the wording for error messages and the range test, which sees the double before it
// is rounded.
struct Field {
  const char* name;
  const char* wanted;
  bool (*valid)(double);
};

// The order must match `targets` in read_fit_parameters, which pairs them by index.
constexpr Field kFields[] = {
    {"alpha_eps", "a number above 0 (m^(4/3)/s^2)", [](double v) { return v > 0.0; }},
    {"length_scale", "a number above 0 (m)", [](double v) { return v > 0.0; }},
    {"gamma", "a number of 0 or more", [](double v) { return v >= 0.0; }},
};

}  // namespace

FitParameters read_fit_parameters(const std::string& path, const std::string& source) {
  // Always throws, and the code below relies on that: after a failed test nothing further runs.
  const auto fail = [&](const std::string& what) {
    throw InvalidArgument("parameters", source + ": " + what);
  };
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) fail("no readable file");
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // The size is tested before reading, so an oversized file is never loaded.
  if (error || size > kMaxBytes) fail("not a fit's result (more than 16 MiB)");
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read the buffer directly and leave the stream's state alone, so this catches a
  // file that did not open.
  if (!in.good() && !in.eof()) fail("cannot be read");

  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception&) {
    fail("not JSON; expected the file python3 -m sarvelo fit --out writes");
  }
  if (!j.is_object()) fail("expected a JSON object with alpha_eps, length_scale and gamma");

  FitParameters fit;
  float* targets[] = {&fit.alpha_eps, &fit.length_scale, &fit.gamma};
  fit.record["file"] = std::filesystem::absolute(path, error).lexically_normal().string();
  // Hashes the very text that was parsed, so the digest and the values belong together.
  fit.record["sha256"] = boxfile::sha256_hex(std::as_bytes(std::span(text.data(), text.size())));
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    const Field& field = kFields[i];
    const auto entry = j.find(field.name);
    // The end test must come first, as `entry` may not be dereferenced there. A number in quotes
    // is refused too.
    if (entry == j.end() || !entry->is_number())
      fail(std::string("expected ") + field.name + ", " + field.wanted);
    const double value = entry->get<double>();
    const float rounded = static_cast<float>(value);
    if (!std::isfinite(value) || !field.valid(value))
      fail(std::string(field.name) + " " + entry->dump() + ": expected " + field.wanted);
    // A finite double can still be too large for a float, whose limit is about 3.4e38: 1e39 is
    // refused here.
    if (!std::isfinite(rounded))
      fail(std::string(field.name) + " " + entry->dump() + ": beyond single precision");
    *targets[i] = rounded;
    // Uncertainties are optional and copied as they stand; they only inform the metadata.
    const std::string spread = std::string(field.name) + "_uncertainty";
    if (j.contains(spread)) fit.record[spread] = j[spread];
  }
  for (const char* key : {"held_fixed", "at_bound", "k1_range", "sigma_iso"})
    if (j.contains(key)) fit.record[key] = j[key];
  // Only the kind is kept, and a missing or differently shaped entry is passed over without an
  // error.
  if (j.contains("data") && j["data"].is_object() && j["data"].contains("kind"))
    fit.record["data"] = j["data"]["kind"];
  if (j.contains("model") && j["model"].is_object() && j["model"].contains("kind"))
    fit.record["model"] = j["model"]["kind"];
  return fit;
}

}  // namespace sarvelo::hosts
