// Settings of `sarvelo generate`: reading the TOML input file, precedence
// (command line over file over defaults) and the checks across options.
#include "cli/options.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <sstream>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "cli/errors.hpp"
#include "cli/option_table.hpp"
#include "common/number_text.hpp"
#include "pipeline/box_fields.hpp"
#include "pipeline/kaimal_choice.hpp"

namespace sarvelo::cli {
namespace {

// A TOML number as option text. Floats keep a decimal point, so that a
// float where an integer belongs is rejected as on the command line.
std::optional<std::string> number_node_text(const toml::node& node) {
  if (const auto* integer = node.as_integer()) return number_text(integer->get());
  if (const auto* real = node.as_floating_point()) {
    std::string text = number_text(real->get());
    if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
    return text;
  }
  return std::nullopt;
}

// 2^20 bytes, or 1 MiB; the error message shifts it back by 20 bits to print the 1.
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
    const auto& options = generate_option_table();
    const auto known = std::find_if(options.begin(), options.end(), [&](const OptionSpec& definition) {
      return definition.kind != OptionKind::config && (name == definition.name || name == toml_key(definition.name));
    });
    if (known == options.end())
      throw UsageError("--config " + file + ": unknown key \"" + name + "\"");
    const OptionSpec& definition = *known;
    const std::string& option = definition.name;
    std::ostringstream shown;
    shown << name << " = " << toml::node_view<const toml::node>(node);
    GivenValue value{"", shown.str() + " in " + file};
    if (values.contains(option))
      throw UsageError(value.source + ": " + option + " is set twice");

    std::optional<std::string> text;
    if (definition.kind == OptionKind::flag) {
      if (const auto* flag = node.as_boolean()) text = flag->get() ? "true" : "false";
    } else if (definition.kind == OptionKind::text) {
      if (const auto* string = node.as_string()) text = string->get();
    } else if (const auto* array = node.as_array(); array && definition.kind == OptionKind::list) {
      // Joined as on the command line; an element of the wrong type refuses
      // the whole value.
      std::string joined;
      bool wrong_element = false;
      for (std::size_t i = 0; i < array->size(); ++i) {
        if (i) joined += ',';
        const toml::node& node_i = (*array)[i];
        const auto* string = node_i.as_string();
        const std::optional<std::string> element =
            string && definition.toml_string ? std::optional<std::string>(string->get())
                                       : number_node_text(node_i);
        if (!element) {
          wrong_element = true;
          break;
        }
        joined += *element;
      }
      if (!wrong_element) text = joined;
    } else if (const auto* string = node.as_string(); string && definition.toml_string) {
      text = string->get();
    } else {
      text = number_node_text(node);
    }
    if (!text) {
      const std::string expected = !definition.toml_expected.empty()    ? definition.toml_expected
                                   : definition.kind == OptionKind::flag ? "true or false"
                                   : definition.kind == OptionKind::text ? "a quoted string"
                                   : definition.kind == OptionKind::list ? "an array of three numbers"
                                                                   : "a number";
      throw UsageError(value.source + ": expected " + expected);
    }
    value.text = *text;
    values.emplace(option, std::move(value));
  }
  return values;
}

// An input file's output directory means what a manifest's does: relative to
// the file, with {field} replaced by the field's value.
std::filesystem::path directory_from_file(const std::filesystem::path& config,
                                          const std::map<std::string, GivenValue>& from_file) {
  // One pass, left to right, as the batch does: a value put in is never
  // looked into again (out = "{out}" or name = "x{name}" end, not loop).
  const std::string& given = from_file.at("out").text;
  std::string out;
  for (std::size_t at = 0; at < given.size();) {
    const std::size_t open = given.find('{', at);
    if (open == std::string::npos) {
      out.append(given, at);
      break;
    }
    out.append(given, at, open - at);
    const std::size_t close = given.find('}', open);
    const std::string key =
        close == std::string::npos ? std::string() : given.substr(open + 1, close - open - 1);
    const auto field = std::find_if(from_file.begin(), from_file.end(),
                                    [&](const auto& entry) { return toml_key(entry.first) == key; });
    if (key.empty() || field == from_file.end())
      throw UsageError(from_file.at("out").source + ": a {placeholder} names no field of the file");
    out += field->second.text;
    at = close + 1;
  }
  const std::filesystem::path path(out);
  return path.is_absolute() ? path : config.parent_path() / path;
}

// `derived_from`: the option the IEC route derived the parameters from, if it did.
void check_parameters(const GenerateRequest& request, const std::string& derived_from = "") {
  try {
    validate(request.box.parameters);
  } catch (const InvalidArgument& e) {
    const std::string option = source_of(request, e);
    if (!derived_from.empty() && option.ends_with("(default)"))
      throw UsageError(derived_from + " (through the IEC route): " + e.what());
    throw UsageError(option + ": " + e.what());
  }
}

// The turbulence (given, or by the IEC route), the host files and the
// adjustments, checked against each other.
void choose_box(Resolution& r) {
  GenerateRequest& request = r.request;
  const SimulationParameters& p = request.box.parameters;
  const hosts::FieldName option_name = [](std::string_view field) { return "--" + dashed(field); };
  r.inputs.model = request.box.model;
  try {
    request.box.load_case = hosts::choose_load_case(
        r.inputs, request.box.parameters, option_name,
        r.inputs.format ? r.inputs.format->value : hosts::HostRequest{}.formats);
    request.box.provenance =
        hosts::choose_turbulence(r.inputs, request.box.parameters, option_name, request.box.threads);
    const bool internal = request.box.extent == Extent::internal;
    std::array<std::size_t, 3> written = {
        static_cast<std::size_t>(p.points_x),
        static_cast<std::size_t>(internal ? 2 * p.points_y : p.points_y),
        static_cast<std::size_t>(internal ? 2 * p.points_z : p.points_z)};
    if (const auto& grid = request.box.load_case.grid)
      written = {written[0], static_cast<std::size_t>(grid->ny), static_cast<std::size_t>(grid->nz)};
    r.host_points = written;
    hosts::HostChoice hosts =
        hosts::choose_hosts(r.inputs, p, written, request.box.provenance.sigma1, option_name);
    request.box.hosts = std::move(hosts.request);
    request.box.adjustments = hosts.adjustments;
  } catch (const hosts::ChoiceError& e) {
    throw UsageError(e.what());
  }
}

// The Kaimal model's needs, each refused in one line naming the options
// that give it; --vw-coherence only with it.
// Before the box is chosen, so that the missing run is named first.
void require_model_inputs(const Resolution& r) {
  if (r.request.box.model != loadcase::FieldModel::kaimal) {
    if (!r.vw_coherence_source.empty())
      throw UsageError(r.vw_coherence_source + ": only used with --model kaimal");
    return;
  }
  if (!r.inputs.grid_points || !r.inputs.duration)
    throw UsageError(r.model_source + ": the Kaimal model needs the host grid and the run: "
                                      "--grid-points NY,NZ, --grid-width, --hub-height, "
                                      "--duration and --wind-speed");
}

void choose_model(const Resolution& r) {
  const boxfile::BoxRequest& b = r.request.box;
  if (b.model != loadcase::FieldModel::kaimal) return;
  if (b.extent == Extent::internal)
    throw UsageError(r.request.sources.at("extent") + ": a Kaimal field is the host grid's; it "
                                                      "has no internal extent");
  try {
    hosts::check_kaimal_choice(b.load_case, b.provenance, b.hosts, !r.constraints.file.empty(),
                               [](std::string_view field) { return "--" + dashed(field); });
  } catch (const hosts::ChoiceError& e) {
    throw UsageError(r.model_source + ": " + e.what());
  }
}

// Constraints need the wind speed and refuse the adjustments; their own
// options need them.
void choose_constraints(Resolution& r) {
  GenerateRequest& request = r.request;
  if (r.constraints.file.empty()) {
    for (const char* option : {"constraint-noise", "subtract-series-mean", "constraints-frame"})
      if (const auto value = r.value_of(option))
        throw UsageError(value->source + ": only used with --constraints FILE");
    return;
  }
  // Frozen turbulence carries the box past the sensors at the mean wind speed.
  if (!r.inputs.wind_speed)
    throw UsageError(request.sources["constraints"] +
                     ": needs --wind-speed V, the mean wind speed (m/s) that carries the box "
                     "past the sensors");
  for (const char* option : {"remove-mean", "scale-to-target"})
    if (const auto value = r.value_of(option); value && parse_flag(*value))
      throw UsageError(value->source + ": moves the samples the constraints fix; not with " +
                       request.sources["constraints"]);
  r.constraints.wind_speed = r.inputs.wind_speed->value;
  if (r.constraints_frame == "host") {
    if (!r.inputs.hub_height)
      throw UsageError(request.sources["constraints-frame"] +
                       ": needs --hub-height (Z is the height above the ground)");
    r.constraints.position_shift =
        boxfile::host_frame_shift(request.box.parameters, r.host_points, r.inputs.hub_height->value);
    r.constraints.frame = "host";
  }
  // The model's sigma_u the series are checked against, when the IEC route knows it.
  const hosts::Provenance& provenance = request.box.provenance;
  if (provenance.unit_variance)
    r.constraints.model_sigma_u =
        std::sqrt(*provenance.unit_variance * static_cast<double>(request.box.parameters.alpha_eps));
  request.box.constraints = r.constraints;
}

}  // namespace

std::string default_text(std::string_view option) {
  const std::string& text = option_spec(option).default_text;
  return text.empty() ? "false" : text;
}

SimulationParameters default_parameters() {
  // Copies the shared box defaults into the library's parameter structure; index 0 is x, 1 is y
  // and 2 is z.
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
  Resolution r;
  r.request.box.parameters = default_parameters();
  // Command line first, then the file; a missing option has no value.
  r.value_of = [&](const std::string& option) -> std::optional<GivenValue> {
    if (const auto it = given.find(option); it != given.end()) return it->second;
    if (const auto it = from_file.find(option); it != from_file.end()) return it->second;
    return std::nullopt;
  };
  for (const std::string& name : resolution_order()) {
    const auto value = r.value_of(name);
    r.request.sources[name] =
        value ? value->source : "--" + name + " " + default_text(name) + " (default)";
    if (value) option_spec(name).apply(*value, r);
  }
  GenerateRequest& request = r.request;
  if (request.box.directory.empty() && !request.dry_run)
    throw UsageError("--out: missing; name the output directory");
  if (!given.contains("out") && from_file.contains("out"))
    request.box.directory = directory_from_file(*config, from_file);

  check_parameters(request);  // the sizes, before the IEC route sums over the box
  require_model_inputs(r);
  choose_box(r);
  // The IEC route's parameters are named by what they came from.
  const auto iec = r.inputs.sigma1 ? r.value_of("sigma1") : r.value_of("turbulence-class");
  check_parameters(request, request.box.provenance.sigma1 && iec ? iec->source : "");
  choose_constraints(r);
  choose_model(r);
  return std::move(r.request);
}

// Finds the words to quote for a library error. The library's option name may contain underscores,
// while the keys of sources have dashes, so length_scale is looked up as length-scale. A name that
// is not among them falls back to the error's own argument.
std::string source_of(const GenerateRequest& request, const InvalidArgument& error) {
  std::string option = error.option();
  std::replace(option.begin(), option.end(), '_', '-');
  const auto it = request.sources.find(option);
  return it != request.sources.end() ? it->second : error.argument();
}

}  // namespace sarvelo::cli
