// Settings of `sarvelo generate`: parsing option text, reading the TOML input
// file, precedence (command line over file over defaults) and the checks.
#include "cli/options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "cli/errors.hpp"
#include "common/number_text.hpp"
#include "pipeline/box_fields.hpp"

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

std::string dashed(std::string_view field) {
  std::string option(field);
  std::replace(option.begin(), option.end(), '_', '-');
  return option;
}

// Every option of `generate` but --config, without dashes: the box's fields,
// then the run's.
const std::vector<std::string>& generate_options() {
  static const std::vector<std::string> options = [] {
    std::vector<std::string> names;
    for (const char* field : hosts::kBoxFields) names.push_back(dashed(field));
    for (const char* option : kRunOptions) names.emplace_back(option);
    return names;
  }();
  return options;
}

bool is_flag(std::string_view option) {
  return option == "alias-correction" || option == "force" || option == "quiet" ||
         option == "scale-to-target" || option == "remove-mean" ||
         option == "subtract-series-mean" || option == "dry-run";
}

bool is_text(std::string_view option) {
  return option == "out" || option == "extent" || option == "name" ||
         option == "turbulence-class" || option == "x-order" || option == "constraints" ||
         option == "maths";
}

// Options holding several values, written comma-separated on the command line.
bool is_list(std::string_view option) {
  return option == "points" || option == "lengths" || option == "target-sigma" ||
         option == "format" || option == "seeds";
}

// A memory size: bytes, or a number with K, M, G or T (powers of 1024),
// optionally followed by "iB" or "B": "8G", "1.5GiB", "512M".
std::uint64_t parse_memory(const GivenValue& value) {
  constexpr const char* kExpected = "a size such as 8G, 1.5GiB or 512M (powers of 1024)";
  std::string_view text = trim(value.text);
  double scale = 1.0;
  for (std::string_view suffix : {"iB", "B"})
    if (text.size() > suffix.size() && text.ends_with(suffix)) {
      text.remove_suffix(suffix.size());
      break;
    }
  if (!text.empty()) {
    const char* units = "KMGT";
    for (int u = 0; u < 4; ++u)
      if (text.back() == units[u] || text.back() == units[u] + ('a' - 'A')) {
        scale = static_cast<double>(std::uint64_t{1} << (10 * (u + 1)));
        text.remove_suffix(1);
        break;
      }
  }
  const auto number = parse_number<double>(text);
  if (!number || !(*number > 0.0) || *number * scale >= 1.8e19)
    throw UsageError(value.source + ": expected " + kExpected);
  return static_cast<std::uint64_t>(*number * scale);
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

constexpr std::uintmax_t kMaxConfigBytes = std::uintmax_t{1} << 20;

// Values of the input file, as option text and source, by option name.
std::map<std::string, GivenValue> read_config(const std::filesystem::path& path) {
  const std::string file = path.string();
  // Only a plain file of sane size: not a directory, a device or a pipe.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status))
      throw UsageError("--config " + file + ": not a regular file");
    if (std::filesystem::file_size(path, ec) > kMaxConfigBytes)
      throw UsageError("--config " + file + ": larger than " +
                       number_text(kMaxConfigBytes >> 20) + " MiB, not an input file");
  }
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
    const auto& options = generate_options();
    const auto known = std::find_if(options.begin(), options.end(), [&](const std::string& option) {
      return name == option || name == toml_key(option);
    });
    if (known == options.end())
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
    } else if (is_text(option)) {
      if (const auto* string = node.as_string()) text = string->get();
    } else if (const auto* array = node.as_array(); array && is_list(option)) {
      // Joined as on the command line; an element that is no number becomes
      // text that the option's own check rejects.
      std::string joined;
      for (std::size_t i = 0; i < array->size(); ++i) {
        if (i) joined += ',';
        joined += scalar_text((*array)[i]).value_or("?");
      }
      text = joined;
    } else {
      text = scalar_text(node);
    }
    if (!text) {
      const char* expected = is_flag(option)   ? "true or false"
                             : is_text(option) ? "a quoted string"
                             : option == "format" ? "a quoted string or an array of them"
                             : option == "seeds"  ? "an array holding one seed"
                             : is_list(option)    ? "an array of three numbers"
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
  if (option == "extent") return hosts::kBoxDefaults.extent;
  if (option == "maths") return hosts::kBoxDefaults.maths;
  if (option == "threads") return "0";
  if (option == "format") return hosts::kBoxDefaults.format;
  if (option == "alias-correction") return d.alias_correction ? "true" : "false";
  if (option == "shear-exponent") return number_text(hosts::kBoxDefaults.shear_exponent);
  if (option == "constraints") return "none";
  if (option == "constraint-noise") return "0.001 of the model's std of u";
  if (option == "max-memory") return "the memory available";
  return "false";
}

SimulationParameters default_parameters() {
  const hosts::BoxDefaults& d = hosts::kBoxDefaults;
  SimulationParameters p;
  p.length_x = d.lengths[0];
  p.length_y = d.lengths[1];
  p.length_z = d.lengths[2];
  p.points_x = d.points[0];
  p.points_y = d.points[1];
  p.points_z = d.points[2];
  p.alias_correction = d.alias_correction;
  p.alpha_eps = d.alpha_eps;
  p.length_scale = d.length_scale;
  p.shear_gamma = d.gamma;
  p.seed = d.seed;
  return p;
}

GenerateRequest resolve_generate(const std::map<std::string, GivenValue>& given,
                                 const std::optional<std::filesystem::path>& config) {
  const std::map<std::string, GivenValue> from_file =
      config ? read_config(*config) : std::map<std::string, GivenValue>{};
  GenerateRequest request;
  request.box.parameters = default_parameters();
  SimulationParameters& p = request.box.parameters;

  // Command line first, then the file; a missing option has no value.
  const auto value_of = [&](const std::string& option) -> std::optional<GivenValue> {
    if (const auto it = given.find(option); it != given.end()) return it->second;
    if (const auto it = from_file.find(option); it != from_file.end()) return it->second;
    return std::nullopt;
  };
  hosts::BoxInputs inputs;
  boxfile::ConstraintRequest constraints;
  const auto positive_number = [](const GivenValue& value) {
    const auto number = parse_number<double>(value.text);
    if (!number) throw UsageError(value.source + ": expected a number");
    return hosts::Sourced<double>{*number, value.source};
  };
  for (const std::string& name : generate_options()) {
    const auto value = value_of(name);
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
      inputs.length_scale = value->source;
    } else if (name == "gamma") {
      p.shear_gamma = parse_float(*value);
      inputs.gamma = value->source;
    } else if (name == "alpha-eps") {
      p.alpha_eps = parse_float(*value);
      inputs.alpha_eps = value->source;
      try {
        require_shipped_level(p.alpha_eps);
      } catch (const InvalidArgument& error) {
        throw UsageError(value->source + ": " + error.what());
      }
    } else if (name == "seed" || name == "seeds") {
      constexpr const char* kSeed = "an integer from -2147483648 to 2147483647";
      if (name == "seeds") {
        const auto seeds = split(value->text, ',');
        if (seeds.size() != 1)
          throw UsageError(value->source + ": the tool makes one box; give one seed (a batch "
                                           "manifest makes several)");
        if (value_of("seed")) throw UsageError(value->source + ": give seed or seeds, not both");
      }
      p.seed = parse_int(*value, kSeed);
    } else if (name == "name") {
      request.box.name = value->text;
    } else if (name == "format") {
      std::vector<hosts::Format> formats;
      for (std::string_view part : split(value->text, ',')) {
        const auto format = hosts::parse_format(part);
        if (!format)
          throw UsageError(value->source + ": unknown format \"" + std::string(part) +
                           "\" (expected " + hosts::format_list() + ")");
        if (std::find(formats.begin(), formats.end(), *format) == formats.end())
          formats.push_back(*format);
      }
      inputs.format = {formats, value->source};
    } else if (name == "x-order") {
      const auto order = hosts::parse_x_order(value->text);
      if (!order) throw UsageError(value->source + ": expected increasing or decreasing");
      inputs.x_order = {*order, value->source};
    } else if (name == "turbulence-class") {
      inputs.turbulence_class = {value->text, value->source};
    } else if (name == "wind-speed") {
      inputs.wind_speed = positive_number(*value);
    } else if (name == "hub-height") {
      inputs.hub_height = positive_number(*value);
    } else if (name == "sigma1") {
      inputs.sigma1 = positive_number(*value);
    } else if (name == "shear-exponent") {
      inputs.shear_exponent = positive_number(*value);
    } else if (name == "target-sigma") {
      const auto target = parse_triple<double>(*value, "three standard deviations SU,SV,SW (m/s)");
      inputs.target_sigma = {target, value->source};
    } else if (name == "scale-to-target") {
      inputs.scale_to_target = {parse_flag(*value), value->source};
    } else if (name == "remove-mean") {
      inputs.remove_mean = {parse_flag(*value), value->source};
    } else if (name == "constraints") {
      if (trim(value->text).empty()) throw UsageError(value->source + ": expected a file name");
      constraints.file = value->text;
    } else if (name == "constraint-noise") {
      const auto noise = parse_number<double>(value->text);
      if (!noise || !std::isfinite(*noise) || *noise < 0.0)
        throw UsageError(value->source + ": expected a noise level in m/s, 0 or more");
      constraints.noise = *noise;
    } else if (name == "subtract-series-mean") {
      constraints.subtract_series_mean = parse_flag(*value);
    } else if (name == "alias-correction") {
      p.alias_correction = parse_flag(*value);
    } else if (name == "out") {
      if (trim(value->text).empty())
        throw UsageError(value->source + ": expected a directory name");
      request.box.directory = value->text;
    } else if (name == "extent") {
      if (value->text == "requested") {
        request.box.extent = Extent::requested;
      } else if (value->text == "internal") {
        request.box.extent = Extent::internal;
      } else {
        throw UsageError(value->source + ": expected requested or internal");
      }
    } else if (name == "maths") {
      const std::optional<Maths> maths = parse_maths(value->text);
      if (!maths) throw UsageError(value->source + ": expected portable or system");
      request.box.maths = *maths;
    } else if (name == "threads") {
      // The library's rule and message, for text that is no number too.
      const auto threads = parse_number<std::int32_t>(value->text);
      if (!threads) throw UsageError(value->source + ": " + thread_count_error(value->text));
      try {
        require_thread_count(*threads);
      } catch (const InvalidArgument& error) {
        throw UsageError(value->source + ": " + error.what());
      }
      request.box.threads = *threads;
    } else if (name == "force") {
      request.box.force = parse_flag(*value);
    } else if (name == "quiet") {
      request.quiet = parse_flag(*value);
    } else if (name == "max-memory") {
      request.box.max_memory = parse_memory(*value);
    } else if (name == "dry-run") {
      request.dry_run = parse_flag(*value);
    }
  }
  if (request.box.directory.empty() && !request.dry_run)
    throw UsageError("--out: missing; name the output directory");
  // An input file's output directory means what a manifest's does: relative
  // to the file, with {field} replaced by the field's value.
  if (!given.contains("out") && from_file.contains("out")) {
    std::string out = request.box.directory.string();
    for (const auto& [option, value] : from_file) {
      const std::string placeholder = "{" + toml_key(option) + "}";
      for (std::size_t at; (at = out.find(placeholder)) != std::string::npos;)
        out.replace(at, placeholder.size(), value.text);
    }
    if (out.find('{') != std::string::npos)
      throw UsageError(from_file.at("out").source + ": a {placeholder} names no field of the file");
    const std::filesystem::path path(out);
    request.box.directory = path.is_absolute() ? path : config->parent_path() / path;
  }

  const auto check = [&] {
    try {
      validate(p);
    } catch (const InvalidArgument& e) {
      throw UsageError(source_of(request, e) + ": " + e.what());
    }
  };
  check();  // the sizes, before the IEC route sums over the box
  const hosts::FieldName option_name = [](std::string_view field) { return "--" + dashed(field); };
  try {
    request.box.provenance = hosts::choose_turbulence(inputs, p, option_name, request.box.threads);
    const bool internal = request.box.extent == Extent::internal;
    const std::array<std::size_t, 3> written = {
        static_cast<std::size_t>(p.points_x),
        static_cast<std::size_t>(internal ? 2 * p.points_y : p.points_y),
        static_cast<std::size_t>(internal ? 2 * p.points_z : p.points_z)};
    hosts::HostChoice hosts =
        hosts::choose_hosts(inputs, p, written, request.box.provenance.sigma1, option_name);
    request.box.hosts = std::move(hosts.request);
    request.box.adjustments = hosts.adjustments;
  } catch (const hosts::ChoiceError& e) {
    throw UsageError(e.what());
  }
  check();
  if (!constraints.file.empty()) {
    // Frozen turbulence carries the box past the sensors at the mean wind speed.
    if (!inputs.wind_speed)
      throw UsageError(request.sources["constraints"] +
                       ": needs --wind-speed V, the mean wind speed (m/s) that carries the box "
                       "past the sensors");
    for (const char* option : {"remove-mean", "scale-to-target"})
      if (const auto value = value_of(option); value && parse_flag(*value))
        throw UsageError(value->source + ": moves the samples the constraints fix; not with " +
                         request.sources["constraints"]);
    constraints.wind_speed = inputs.wind_speed->value;
    request.box.constraints = constraints;
  } else {
    for (const char* option : {"constraint-noise", "subtract-series-mean"})
      if (const auto value = value_of(option))
        throw UsageError(value->source + ": only used with --constraints FILE");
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
