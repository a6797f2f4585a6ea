// The rules that tie a box's fields together, and the IEC derivation.
#include "pipeline/box_choice.hpp"

#include <algorithm>
#include <cmath>

#include "generator/iec.hpp"
#include "pipeline/host_metadata.hpp"
#include "pipeline/box_fields.hpp"
#include "pipeline/fit_parameters.hpp"

namespace sarvelo::hosts {
namespace {

// Turns the optional, source-tagged inputs of a box into checked settings and refuses combinations
// that contradict each other. choose_turbulence takes the turbulence from a fit file, an IEC
// class, a given sigma1 or the direct parameters, updating the simulation parameters and returning
// a Provenance that records the route. choose_hosts settles formats, site and scaling for the
// written box, and two JSON functions carry a BoxChoice through text. Refusals are ChoiceErrors
// that name the field at fault, and the checks on inputs start their message with the source of
// the value.
void require_positive(const std::optional<Sourced<double>>& value, const char* field,
                      const char* what) {
  if (value && !(std::isfinite(value->value) && value->value > 0.0))
    throw ChoiceError(field, value->source + ": expected " + what + ", finite and positive");
}

// The name callback turns a field key into the wording shown to the user, so the same rule can be
// reported in the terms of whichever interface supplied the inputs.
std::string speed_hint(const FieldName& name) {
  return name("wind_speed") + " (the mean wind speed at the hub in m/s)";
}
std::string height_hint(const FieldName& name) {
  return name("hub_height") + " (the hub height in m)";
}

// Refuses alpha_eps, length_scale or gamma given beside `route` (its
// source), which sets all three: "derives" or "gives" them.
void refuse_direct(const BoxInputs& in, const std::string& route, const char* how) {
  // Picks the first of the three that is set. If none is, the reference ends on the empty gamma
  // and the function returns. The field name below is chosen in the same order, and the two chains
  // must stay in step or the message would blame the wrong field.
  const std::optional<std::string>& direct =
      in.alpha_eps ? in.alpha_eps : in.length_scale ? in.length_scale : in.gamma;
  if (!direct) return;
  const char* field = in.alpha_eps ? "alpha_eps" : in.length_scale ? "length_scale" : "gamma";
  throw ChoiceError(field, *direct + ": not with " + route + ", which " + how +
                               " alpha_eps, length_scale and gamma");
}

// alpha_eps, length_scale and gamma from a fit's result file, alone.
Provenance fitted_turbulence(const BoxInputs& in, SimulationParameters& p, const FieldName& name) {
  // Needs in.parameters to be set; choose_turbulence calls this only after testing it.
  const std::string& file = in.parameters->source;
  refuse_direct(in, file, "gives");
  // A fit and the IEC route would both set the same three parameters. When a class and sigma1 are
  // both present, sigma1 is the one reported, in the field and in the source alike.
  if (in.turbulence_class || in.sigma1) {
    const char* field = in.sigma1 ? "sigma1" : "turbulence_class";
    throw ChoiceError(field, (in.sigma1 ? in.sigma1->source : in.turbulence_class->source) +
                                 ": not with " + file + "; give " + name("parameters") +
                                 " or the IEC route, not both");
  }
  FitParameters fit;
  try {
    // The file is read in full before p is touched, so a file that cannot be used leaves the
    // simulation parameters as they were. The reader's InvalidArgument is turned into a
    // ChoiceError on the parameters field.
    fit = read_fit_parameters(in.parameters->value, file);
  } catch (const InvalidArgument& e) {
    throw ChoiceError("parameters", e.what());
  }
  p.alpha_eps = fit.alpha_eps;
  p.length_scale = fit.length_scale;
  p.shear_gamma = fit.gamma;
  Provenance provenance;
  provenance.given_as = "fit";
  provenance.fit = fit.record;
  // Wind speed and hub height do not influence the fitted values; they are only recorded. sigma1
  // stays unset on this route, which makes record_spectral_levels return without doing anything
  // for a fitted box.
  provenance.wind_speed = in.wind_speed ? std::optional(in.wind_speed->value) : std::nullopt;
  provenance.hub_height = in.hub_height ? std::optional(in.hub_height->value) : std::nullopt;
  return provenance;
}

// Shared by choose_turbulence and record_spectral_levels, so both store the same set of derived
// values. The box and Annex C levels are both kept, whichever of them was selected.
void put_levels(Provenance& provenance, const iec::IecParameters& derived) {
  provenance.spectral_level = iec::spectral_level_name(derived.level);
  provenance.alpha_eps_box = derived.alpha_eps_box;
  provenance.alpha_eps_annex_c = derived.alpha_eps_annex_c;
  provenance.unit_variance = derived.unit_variance;
}

}  // namespace

// Fills in the spectral levels of a provenance that already exists, without changing the box
// parameters. A known unit_variance is handed to the derivation directly; otherwise the derivation
// gets the thread count and works from the box alone.
void record_spectral_levels(Provenance& provenance, const SimulationParameters& box,
                            const std::string& level, int threads,
                            std::optional<double> unit_variance) {
  // The levels follow from sigma1 and the hub height, so without either there is nothing to
  // derive. The level text is then not checked either.
  if (!provenance.sigma1 || !provenance.hub_height) return;
  const auto parsed = iec::parse_spectral_level(level);
  if (!parsed) throw ChoiceError("spectral_level", level + ": expected box or annex-c");
  const double sigma1 = *provenance.sigma1, hub_height = *provenance.hub_height;
  try {
    put_levels(provenance,
               unit_variance
                   ? iec::iec_parameters_for_unit(sigma1, hub_height, box, *unit_variance, *parsed)
                   : iec::iec_parameters(sigma1, hub_height, box, threads, *parsed));
  } catch (const InvalidArgument& e) {
    // The field comes from the exception itself here, since no user input with a source is at
    // hand, unlike in choose_turbulence, which blames the sigma1 or class input.
    throw ChoiceError(e.argument(), e.what());
  }
}

// Builds the record from plain values, without sources, and so can be used where no BoxInputs
// exists. A turbulence class takes precedence over sigma1: with both given, the sigma1 argument is
// ignored. With neither, given_as keeps its initial value and only the wind speed and hub height
// are stored.
Provenance iec_provenance(const std::optional<std::string>& turbulence_class,
                          std::optional<double> wind_speed, std::optional<double> sigma1,
                          std::optional<double> hub_height,
                          const std::optional<std::string>& turbulence_model,
                          const std::optional<std::string>& turbine_class) {
  Provenance p;
  if (turbulence_class) {
    const auto parsed = iec::parse_turbulence_class(*turbulence_class);
    if (!parsed)
      throw ChoiceError("turbulence_class", *turbulence_class + ": expected A+, A, B or C");
    // An absent model means NTM. The error text below dereferences turbulence_model, so it relies
    // on this default being a name the parser accepts.
    const auto model = iec::parse_turbulence_model(turbulence_model.value_or("NTM"));
    if (!model)
      throw ChoiceError("turbulence_model", *turbulence_model + ": expected NTM, ETM or EWM");
    // The turbine class is optional and is passed on empty if not given; choose_turbulence insists
    // on one for ETM before it gets here.
    std::optional<iec::TurbineClass> turbine;
    if (turbine_class) {
      turbine = iec::parse_turbine_class(*turbine_class);
      if (!turbine) throw ChoiceError("turbine_class", *turbine_class + ": expected I, II or III");
      p.turbine_class = iec::turbine_class_name(*turbine);
    }
    p.given_as = "turbulence_class";
    p.turbulence_class = iec::class_name(*parsed);
    p.reference_intensity = iec::reference_intensity(*parsed);
    p.turbulence_model = iec::model_name(*model);
    p.edition = iec::edition_name(*parsed);
    // For a class, sigma1 depends on the wind speed, so without a wind speed it stays unset and
    // later steps must test for it.
    if (wind_speed) p.sigma1 = iec::model_sigma1(*model, *parsed, turbine, *wind_speed);
  } else if (sigma1) {
    p.given_as = "sigma1";
    p.sigma1 = sigma1;
  }
  p.wind_speed = wind_speed;
  p.hub_height = hub_height;
  // Lambda1 belongs to the IEC routes only. A box described by direct parameters gets none, even
  // if its hub height is known.
  if (p.given_as != "parameters" && hub_height) p.lambda1 = iec::turbulence_scale(*hub_height);
  return p;
}

// The order of the checks matters: qualifiers without a class or sigma1 are refused first, then
// the fit route branches off, then direct parameters return, and only the IEC route goes on. p is
// changed only by a fit or by a completed IEC derivation; direct parameters and the Kaimal model
// leave it alone.
Provenance choose_turbulence(const BoxInputs& in, SimulationParameters& p,
                             const FieldName& name, int threads) {
  require_positive(in.wind_speed, "wind_speed", "the mean wind speed at the hub in m/s");
  require_positive(in.hub_height, "hub_height", "the hub height in m");
  require_positive(in.sigma1, "sigma1", "the standard deviation of u in m/s");
  // Strips the source from an input, keeping absent as absent, because iec_provenance takes bare
  // values.
  const auto value = [](const auto& given) {
    return given ? std::optional(given->value) : std::nullopt;
  };
  const auto text = [](const auto& given) {
    return given ? std::optional(given->value) : std::nullopt;
  };
  if (!in.turbulence_class) {
    // The model and turbine classes qualify a turbulence class.
    for (const auto* given : {&in.turbulence_model, &in.turbine_class})
      if (*given)
        throw ChoiceError(given == &in.turbulence_model ? "turbulence_model" : "turbine_class",
                          (*given)->source + ": needs " + name("turbulence_class"));
  }
  if (in.spectral_level && !in.turbulence_class && !in.sigma1)
    throw ChoiceError("spectral_level", in.spectral_level->source + ": needs " +
                                            name("turbulence_class") + " or " + name("sigma1"));
  // Placed after the qualifier checks but before the IEC ones, so a class or sigma1 given beside a
  // fit is refused inside fitted_turbulence with a message about the fit file.
  if (in.parameters) return fitted_turbulence(in, p, name);
  if (!in.turbulence_class && !in.sigma1) {
    if (in.spectral_level)
      throw ChoiceError("spectral_level", in.spectral_level->source + ": needs " +
                                              name("turbulence_class") + " or " + name("sigma1"));
    // Neither route was chosen, so p already holds the turbulence and only the site values are
    // recorded.
    return iec_provenance(std::nullopt, value(in.wind_speed), std::nullopt, value(in.hub_height));
  }
  const auto level = iec::parse_spectral_level(in.spectral_level ? in.spectral_level->value : "box");
  if (!level)
    throw ChoiceError("spectral_level", in.spectral_level->source + ": expected box or annex-c");

  // From here on at least one of sigma1 and turbulence_class is set, which is what makes the
  // dereference on the next line valid. The pair is kept to attribute later errors to the input
  // that started the derivation.
  const char* iec_field = in.sigma1 ? "sigma1" : "turbulence_class";
  const std::string& iec_source = in.sigma1 ? in.sigma1->source : in.turbulence_class->source;
  if (in.sigma1 && in.turbulence_class)
    throw ChoiceError("sigma1", in.sigma1->source + ": give " + name("turbulence_class") +
                                    " or " + name("sigma1") + ", not both");
  refuse_direct(in, iec_source, "derives");
  if (in.turbulence_class && !iec::parse_turbulence_class(in.turbulence_class->value))
    throw ChoiceError("turbulence_class", in.turbulence_class->source + ": expected A+, A, B or C");
  // A class yields sigma1 only through the wind speed, whereas a sigma1 given directly needs none.
  // The hub height is required on both routes, for Lambda1.
  if (in.turbulence_class && !in.wind_speed)
    throw ChoiceError("wind_speed", iec_source + ": needs " + speed_hint(name));
  if (!in.hub_height) throw ChoiceError("hub_height", iec_source + ": needs " + height_hint(name));

  // iec_provenance repeats these parses, but it knows only the bare values. Checking here first
  // lets the message start with the source of the input.
  if (in.turbulence_model && !iec::parse_turbulence_model(in.turbulence_model->value))
    throw ChoiceError("turbulence_model", in.turbulence_model->source + ": expected NTM, ETM or EWM");
  if (in.turbine_class && !iec::parse_turbine_class(in.turbine_class->value))
    throw ChoiceError("turbine_class", in.turbine_class->source + ": expected I, II or III");
  if (in.turbulence_model && in.turbulence_model->value == "ETM" && !in.turbine_class)
    throw ChoiceError("turbine_class", in.turbulence_model->source + ": needs " +
                                           name("turbine_class") +
                                           " (I, II or III): the extreme turbulence model uses "
                                           "V_ave = 0.2 V_ref of the turbine class");
  Provenance provenance =
      iec_provenance(value(in.turbulence_class), value(in.wind_speed), value(in.sigma1),
                     value(in.hub_height), text(in.turbulence_model), text(in.turbine_class));
  // Returns before the derivation, so for this model p keeps its alpha_eps, length_scale and gamma
  // and the provenance has no spectral levels.
  if (in.model == loadcase::FieldModel::kaimal) return provenance;  // sigma1 and Lambda1 only
  try {
    // sigma1 is certain to be set: it was either given, or computed from the class with the wind
    // speed required above.
    const iec::IecParameters derived =
        iec::iec_parameters(*provenance.sigma1, in.hub_height->value, p, threads, *level);
    put_levels(provenance, derived);
    // The last step, so a derivation that throws leaves p untouched.
    p = iec::with_parameters(p, derived);
  } catch (const InvalidArgument& e) {
    throw ChoiceError(iec_field, iec_source + ": " + e.what());
  }
  return provenance;
}

// Uses the inputs, the box dimensions in p and the number of points actually written. sigma1 is
// passed separately from in.sigma1 so that a value derived from a turbulence class can serve as
// the scaling target too.
HostChoice choose_hosts(const BoxInputs& in, const SimulationParameters& p,
                        const std::array<std::size_t, 3>& written_points,
                        std::optional<double> sigma1, const FieldName& name) {
  require_positive(in.wind_speed, "wind_speed", "the mean wind speed at the hub in m/s");
  require_positive(in.hub_height, "hub_height", "the hub height in m");
  HostChoice choice;
  if (in.format) {
    if (in.format->value.empty())
      throw ChoiceError("format", in.format->source + ": expected one or more of " + format_list());
    choice.request.formats = in.format->value;
    // At least one format must hold the box itself. A list with raw beside the hub-height file
    // passes, while the hub-height file alone does not.
    if (std::none_of(choice.request.formats.begin(), choice.request.formats.end(), holds_box))
      throw ChoiceError("format", in.format->source +
                                      ": the hub-height file alone does not hold the box, which "
                                      "could not be read back or verified; add raw or another "
                                      "box format (inflowwind, bts, netcdf, amrwind)");
  }
  if (in.x_order) choice.request.x_order = in.x_order->value;
  if (in.shear_exponent && !std::isfinite(in.shear_exponent->value))
    throw ChoiceError("shear_exponent",
                      in.shear_exponent->source + ": expected a finite power-law exponent");

  // Runs over the final list, which is the default one when no format was given. The message reads
  // in.format, so a format that needs a site must not be among the defaults. If both site values
  // are missing, the wind speed is the one asked for.
  for (Format format : choice.request.formats)
    if (needs_site(format) && (!in.wind_speed || !in.hub_height))
      throw ChoiceError("format", in.format->source + ": " + format_name(format) + " needs " +
                                      (!in.wind_speed ? speed_hint(name) : height_hint(name)));
  if (in.hub_height) {
    HostBox grid;
    grid.points = written_points;
    // The spacing comes from the full simulated box, while the point count is that of the written
    // part, so the height tested is the one that ends up in the files.
    grid.spacing = {p.length_x / static_cast<float>(p.points_x),
                    p.length_y / static_cast<float>(p.points_y),
                    p.length_z / static_cast<float>(p.points_z)};
    // The lower edge must lie strictly above the ground: with a hub at 90 m, a half height of 90 m
    // leaves 0 and is refused, while 89 m leaves 1 m and passes.
    if (!(in.hub_height->value - half_height(grid) > 0.0))
      throw ChoiceError("hub_height",
                        in.hub_height->source + ": the grid, centred on the hub, reaches " +
                            std::to_string(half_height(grid)) +
                            " m down and would touch or cross the ground; raise the hub height "
                            "or make the box lower");
  }
  // A site exists only with both values. A shear exponent on its own has nothing to act on and is
  // refused, but without one the default exponent is used.
  if (in.wind_speed && in.hub_height) {
    choice.request.site = Site{in.wind_speed->value, in.hub_height->value,
                               in.shear_exponent ? in.shear_exponent->value
                                                 : kBoxDefaults.shear_exponent};
  } else if (in.shear_exponent) {
    throw ChoiceError("shear_exponent", in.shear_exponent->source + ": needs " + name("wind_speed") +
                                            " and " + name("hub_height"));
  }
  // Kept apart from the site, so a wind speed given without a hub height is still passed on.
  if (in.wind_speed) choice.request.wind_speed = in.wind_speed->value;

  // An option that is absent and one given as false have the same effect.
  choice.adjustments.remove_mean = in.remove_mean && in.remove_mean->value;
  choice.request.compress = in.compress && in.compress->value;
  const bool scale = in.scale_to_target && in.scale_to_target->value;
  // Targets without the switch are refused instead of being silently ignored.
  if (in.target_sigma && !scale)
    throw ChoiceError("target_sigma", in.target_sigma->source + ": needs " + name("scale_to_target"));
  if (scale) {
    // Explicit targets win over sigma1. The loop also rejects NaN and infinity, which would
    // otherwise reach the samples through the scaling factors.
    if (in.target_sigma) {
      for (double s : in.target_sigma->value)
        if (!(std::isfinite(s) && s > 0.0))
          throw ChoiceError("target_sigma", in.target_sigma->source +
                                                ": expected three standard deviations, finite "
                                                "and positive");
      choice.adjustments.target_sigma = in.target_sigma->value;
    } else if (sigma1) {
      std::array<double, 3> target{};
      // The ratios 1.0, 0.8 and 0.5 turn a sigma1 of 1.5 m/s into targets of 1.5, 1.2 and 0.75
      // m/s.
      for (int c = 0; c < 3; ++c) target[c] = kIecSigmaRatios[c] * *sigma1;
      choice.adjustments.target_sigma = target;
    } else {
      throw ChoiceError("scale_to_target", in.scale_to_target->source + ": needs a target: " +
                                               name("target_sigma") + ", " + name("sigma1") +
                                               " or " + name("turbulence_class"));
    }
  }
  if (in.scale_at) {
    // The name is parsed before the dependency is tested, so an unknown place is reported as such
    // even when scaling is off.
    const auto at = parse_scale_at(in.scale_at->value);
    if (!at) throw ChoiceError("scale_at", in.scale_at->source + ": expected box or hub");
    if (!scale)
      throw ChoiceError("scale_at", in.scale_at->source + ": needs " + name("scale_to_target"));
    choice.adjustments.scale_at = *at;
  }
  return choice;
}

namespace {

// Writes an unset value as null instead of dropping its key, so the key is present in the text
// either way.
template <class T>
MetadataJson optional_json(const std::optional<T>& value) {
  return value ? MetadataJson(*value) : MetadataJson(nullptr);
}

// Reads a missing key and a null alike as unset, which lets texts written without a key still
// load. A value of the wrong type throws the JSON library's exception, handled at the end of
// parse_box_choice_json.
template <class T>
std::optional<T> optional_value(const MetadataJson& j, const char* key) {
  if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
  return j.at(key).get<T>();
}

}  // namespace

// The inverse is parse_box_choice_json. Enumerations are written by name, not by number, so
// reordering them does not change the meaning of stored text. A key renamed here must be renamed
// there as well.
std::string box_choice_json(const BoxChoice& c) {
  const HostRequest& r = c.hosts.request;
  MetadataJson formats = MetadataJson::array();
  for (Format f : r.formats) formats.push_back(format_name(f));
  // Stays null without a site; the reader looks this key up with at(), so it has to be written
  // even then.
  MetadataJson site = nullptr;
  if (r.site)
    site = {{"wind_speed", r.site->wind_speed},
            {"hub_height", r.site->hub_height},
            {"shear_exponent", r.site->shear_exponent}};
  const Provenance& p = c.provenance;
  return MetadataJson{
      {"formats", formats},
      {"x_order", r.x_order ? MetadataJson(x_order_name(*r.x_order)) : MetadataJson(nullptr)},
      {"site", site},
      {"wind_speed", optional_json(r.wind_speed)},
      {"remove_mean", c.hosts.adjustments.remove_mean},
      {"compress", r.compress},
      {"target_sigma", optional_json(c.hosts.adjustments.target_sigma)},
      {"provenance",
       {{"given_as", p.given_as},
        {"turbulence_class", optional_json(p.turbulence_class)},
        {"reference_intensity", optional_json(p.reference_intensity)},
        {"wind_speed", optional_json(p.wind_speed)},
        {"hub_height", optional_json(p.hub_height)},
        {"sigma1", optional_json(p.sigma1)},
        {"lambda1", optional_json(p.lambda1)},
        {"fit", p.fit ? *p.fit : MetadataJson(nullptr)},
        {"turbulence_model", optional_json(p.turbulence_model)},
        {"turbine_class", optional_json(p.turbine_class)},
        {"edition", optional_json(p.edition)},
        {"spectral_level", optional_json(p.spectral_level)},
        {"alpha_eps_box", optional_json(p.alpha_eps_box)},
        {"alpha_eps_annex_c", optional_json(p.alpha_eps_annex_c)},
        {"unit_variance", optional_json(p.unit_variance)}}},
      {"load_case", loadcase::load_case_text(c.load_case)},
      {"model", loadcase::field_model_name(c.model)},
      {"vw_coherence", kaimal::vw_coherence_name(c.vw_coherence)},
      {"name", c.name},
      {"history", c.history}}
      .dump();
}

// Keys read with at() are required, while those read through optional_value, value() or contains()
// may be missing and fall back to a default.
BoxChoice parse_box_choice_json(const std::string& text) {
  BoxChoice c;
  // Empty text stands for no recorded choice and gives a default BoxChoice, not an error.
  if (text.empty()) return c;
  try {
    const MetadataJson j = MetadataJson::parse(text);
    HostRequest& r = c.hosts.request;
    // Drops whatever formats a default request starts with; otherwise the stored ones would be
    // appended to them.
    r.formats.clear();
    for (const auto& name : j.at("formats")) {
      const auto format = parse_format(name.get<std::string>());
      if (!format) throw ChoiceError("choice", "unknown format " + name.dump());
      r.formats.push_back(*format);
    }
    if (const auto order = optional_value<std::string>(j, "x_order")) {
      r.x_order = parse_x_order(*order);
      // The parser returns an empty optional for an unknown name, which would look the same as no
      // order at all, hence the check.
      if (!r.x_order) throw ChoiceError("choice", "unknown x order " + *order);
    }
    if (!j.at("site").is_null()) {
      const MetadataJson& s = j.at("site");
      r.site = Site{s.at("wind_speed").get<double>(), s.at("hub_height").get<double>(),
                    s.at("shear_exponent").get<double>()};
    }
    r.wind_speed = optional_value<double>(j, "wind_speed");
    c.hosts.adjustments.remove_mean = j.at("remove_mean").get<bool>();
    // The default applies only if the key is missing; a null or a non-boolean here throws and is
    // reported as malformed.
    r.compress = j.value("compress", false);
    c.hosts.adjustments.target_sigma = optional_value<std::array<double, 3>>(j, "target_sigma");
    const MetadataJson& p = j.at("provenance");
    c.provenance.given_as = p.at("given_as").get<std::string>();
    c.provenance.turbulence_class = optional_value<std::string>(p, "turbulence_class");
    c.provenance.reference_intensity = optional_value<double>(p, "reference_intensity");
    c.provenance.wind_speed = optional_value<double>(p, "wind_speed");
    c.provenance.hub_height = optional_value<double>(p, "hub_height");
    c.provenance.sigma1 = optional_value<double>(p, "sigma1");
    c.provenance.lambda1 = optional_value<double>(p, "lambda1");
    // The fit record is itself JSON and is copied over as it stands, without conversion to a fixed
    // type.
    if (p.contains("fit") && !p.at("fit").is_null()) c.provenance.fit = p.at("fit");
    c.provenance.turbulence_model = optional_value<std::string>(p, "turbulence_model");
    c.provenance.turbine_class = optional_value<std::string>(p, "turbine_class");
    c.provenance.edition = optional_value<std::string>(p, "edition");
    c.provenance.spectral_level = optional_value<std::string>(p, "spectral_level");
    c.provenance.alpha_eps_box = optional_value<double>(p, "alpha_eps_box");
    c.provenance.alpha_eps_annex_c = optional_value<double>(p, "alpha_eps_annex_c");
    c.provenance.unit_variance = optional_value<double>(p, "unit_variance");
    c.name = j.at("name").get<std::string>();
    if (j.contains("load_case")) {
      // The load case has its own text format, whose parser reports errors as InvalidArgument. The
      // handler outside catches only JSON exceptions, so the error is translated here.
      try {
        c.load_case = loadcase::parse_load_case_text(j.at("load_case").get<std::string>());
      } catch (const InvalidArgument& e) {
        throw ChoiceError("choice", e.what());
      }
    }
    c.history = j.value("history", std::string());
    // Choices from before the Kaimal model are the tensor model's.
    const auto model = loadcase::parse_field_model(j.value("model", std::string("tensor")));
    // A missing coherence key means none, matching the tensor default for the model. Names that
    // are present but unknown are refused, not replaced by these defaults.
    const auto coherence = kaimal::parse_vw_coherence(j.value("vw_coherence", std::string("none")));
    if (!model || !coherence) throw ChoiceError("choice", "unknown model or v and w coherence");
    c.model = *model;
    c.vw_coherence = *coherence;
  } catch (const MetadataJson::exception& e) {
    // Covers syntax errors, missing required keys and wrong types in one place. The ChoiceErrors
    // thrown above pass through with their own messages.
    throw ChoiceError("choice", std::string("malformed box choice: ") + e.what());
  }
  return c;
}

}  // namespace sarvelo::hosts
