// Settings of `sarvelo generate`: parsing option text, reading the TOML input
// file, precedence (command line over file over defaults) and the checks.
#include "cli/options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <sstream>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "cli/errors.hpp"
#include "common/number_text.hpp"

namespace sarvelo::cli {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = s.find(separator, start);
    parts.push_back(trim(s.substr(start, end - start)));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Whole-text conversions; a leading '+' is allowed, anything left over is not.
template <class T>
std::optional<T> parse_number(std::string_view s) {
  s = trim(s);
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  T value{};
  const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || result.ec != std::errc{} || result.ptr != s.data() + s.size())
    return std::nullopt;
  return value;
}

template <class T>
std::array<T, 3> parse_triple(const GivenValue& value, const char* expected) {
  const auto parts = split(value.text, ',');
  std::array<T, 3> triple{};
  if (parts.size() != 3) throw UsageError(value.source + ": expected " + expected);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto number = parse_number<T>(parts[i]);
    if (!number) throw UsageError(value.source + ": expected " + expected);
    triple[i] = *number;
  }
  return triple;
}

float parse_float(const GivenValue& value) {
  const auto number = parse_number<float>(value.text);
  if (!number)
    throw UsageError(value.source + ": expected a number within the range of a 32-bit float");
  return *number;
}

std::int32_t parse_int(const GivenValue& value, const char* expected) {
  const auto number = parse_number<std::int32_t>(value.text);
  if (!number) throw UsageError(value.source + ": expected " + expected);
  return *number;
}

bool parse_flag(const GivenValue& value) {
  if (value.text == "true") return true;
  if (value.text == "false") return false;
  throw UsageError(value.source + ": expected true or false");
}

std::string toml_key(std::string_view option) {
  std::string key(option);
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

bool is_flag(std::string_view option) {
  return option == "alias-correction" || option == "force" || option == "quiet";
}

// A TOML number as option text. Floats keep a decimal point, so that a
// float where an integer belongs is rejected as on the command line.
std::optional<std::string> scalar_text(const toml::node& node) {
  if (const auto* integer = node.as_integer()) return number_text(integer->get());
  if (const auto* real = node.as_floating_point()) {
    std::string text = number_text(real->get());
    if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
    return text;
  }
  if (const auto* string = node.as_string()) return string->get();
  return std::nullopt;
}

// Values of the input file, as option text and source, by option name.
std::map<std::string, GivenValue> read_config(const std::filesystem::path& path) {
  const std::string file = path.string();
  toml::table table;
  try {
    table = toml::parse_file(file);
  } catch (const toml::parse_error& e) {
    const auto line = e.source().begin.line;
    throw UsageError("--config " + file + ": " +
                     (line ? "line " + number_text(line) + ": " : std::string()) +
                     std::string(e.description()));
  }
  std::map<std::string, GivenValue> values;
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    const auto known = std::find_if(std::begin(kGenerateOptions), std::end(kGenerateOptions),
                                    [&](const char* option) {
                                      return name == option || name == toml_key(option);
                                    });
    if (known == std::end(kGenerateOptions))
      throw UsageError("--config " + file + ": unknown key \"" + name + "\"");
    const std::string option = *known;
    std::ostringstream shown;
    shown << name << " = " << toml::node_view<const toml::node>(node);
    GivenValue value{"", shown.str() + " in " + file};
    if (values.contains(option))
      throw UsageError(value.source + ": " + option + " is set twice");

    std::optional<std::string> text;
    if (is_flag(option)) {
      if (const auto* flag = node.as_boolean()) text = flag->get() ? "true" : "false";
    } else if (option == "out" || option == "extent") {
      if (const auto* string = node.as_string()) text = string->get();
    } else if (const auto* array = node.as_array();
               array && (option == "points" || option == "lengths")) {
      // Joined as on the command line; an element that is no number becomes
      // text that the option's own check rejects.
      std::string joined;
      for (std::size_t i = 0; i < array->size(); ++i)
        joined += (i ? "," : "") + scalar_text((*array)[i]).value_or("?");
      text = joined;
    } else {
      text = scalar_text(node);
    }
    if (!text) {
      const char* expected = is_flag(option)                          ? "true or false"
                             : option == "out" || option == "extent" ? "a quoted string"
                             : option == "points" || option == "lengths"
                                 ? "an array of three numbers"
                                 : "a number";
      throw UsageError(value.source + ": expected " + expected);
    }
    value.text = *text;
    values.emplace(option, std::move(value));
  }
  return values;
}

}  // namespace

std::string default_text(std::string_view option) {
  const SimulationParameters d = default_parameters();
  if (option == "points")
    return number_text(d.points_x) + "," + number_text(d.points_y) + "," + number_text(d.points_z);
  if (option == "lengths")
    return number_text(d.length_x) + "," + number_text(d.length_y) + "," + number_text(d.length_z);
  if (option == "length-scale") return number_text(d.length_scale);
  if (option == "gamma") return number_text(d.shear_gamma);
  if (option == "alpha-eps") return number_text(d.alpha_eps);
  if (option == "seed") return number_text(d.seed);
  if (option == "extent") return "requested";
  if (option == "threads") return "0";
  return "false";
}

SimulationParameters default_parameters() {
  SimulationParameters p;
  p.length_x = 4096.0f;
  p.length_y = 128.0f;
  p.length_z = 128.0f;
  p.points_x = 1024;
  p.points_y = 32;
  p.points_z = 32;
  p.alias_correction = false;
  p.alpha_eps = 0.1f;
  p.length_scale = 29.4f;
  p.shear_gamma = 3.9f;
  p.seed = 1;
  return p;
}

GenerateRequest resolve_generate(const std::map<std::string, GivenValue>& given,
                                 const std::optional<std::filesystem::path>& config) {
  const std::map<std::string, GivenValue> from_file =
      config ? read_config(*config) : std::map<std::string, GivenValue>{};
  GenerateRequest request;
  request.parameters = default_parameters();
  SimulationParameters& p = request.parameters;

  // Command line first, then the file; a missing option has no value.
  const auto value_of = [&](const std::string& option) -> std::optional<GivenValue> {
    if (const auto it = given.find(option); it != given.end()) return it->second;
    if (const auto it = from_file.find(option); it != from_file.end()) return it->second;
    return std::nullopt;
  };
  for (const char* option : kGenerateOptions) {
    const auto value = value_of(option);
    const std::string name = option;
    request.sources[name] =
        value ? value->source : "--" + name + " " + default_text(name) + " (default)";
    if (!value) continue;
    if (name == "points") {
      const auto points = parse_triple<std::int32_t>(*value, "three integers NX,NY,NZ");
      p.points_x = points[0];
      p.points_y = points[1];
      p.points_z = points[2];
    } else if (name == "lengths") {
      const auto lengths = parse_triple<float>(*value, "three numbers LX,LY,LZ (metres)");
      p.length_x = lengths[0];
      p.length_y = lengths[1];
      p.length_z = lengths[2];
    } else if (name == "length-scale") {
      p.length_scale = parse_float(*value);
    } else if (name == "gamma") {
      p.shear_gamma = parse_float(*value);
    } else if (name == "alpha-eps") {
      p.alpha_eps = parse_float(*value);
    } else if (name == "seed") {
      p.seed = parse_int(*value, "an integer from -2147483648 to 2147483647");
    } else if (name == "alias-correction") {
      p.alias_correction = parse_flag(*value);
    } else if (name == "out") {
      if (trim(value->text).empty())
        throw UsageError(value->source + ": expected a directory name");
      request.out = value->text;
    } else if (name == "extent") {
      if (value->text == "requested") {
        request.extent = Extent::requested;
      } else if (value->text == "internal") {
        request.extent = Extent::internal;
      } else {
        throw UsageError(value->source + ": expected requested or internal");
      }
    } else if (name == "threads") {
      constexpr const char* kThreads = "0 (all cores) or a positive number of threads";
      request.threads = parse_int(*value, kThreads);
      if (request.threads < 0) throw UsageError(value->source + ": expected " + kThreads);
    } else if (name == "force") {
      request.force = parse_flag(*value);
    } else if (name == "quiet") {
      request.quiet = parse_flag(*value);
    }
  }
  if (request.out.empty()) throw UsageError("--out: missing; name the output directory");

  try {
    validate(p);
  } catch (const InvalidArgument& e) {
    throw UsageError(source_of(request, e) + ": " + e.what());
  }
  return request;
}

std::string source_of(const GenerateRequest& request, const InvalidArgument& error) {
  std::string option = error.option();
  std::replace(option.begin(), option.end(), '_', '-');
  const auto it = request.sources.find(option);
  return it != request.sources.end() ? it->second : error.argument();
}

}  // namespace sarvelo::cli
