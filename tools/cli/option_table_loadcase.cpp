// The options that give a box in load-case terms: the run's duration and time
// step, the host grid around the rotor and its tower line, and the IEC
// turbulence model, spectral level and where scaling is measured.
#include "cli/option_table.hpp"

#include "common/number_text.hpp"
#include "pipeline/kaimal_grid.hpp"
#include "pipeline/load_case.hpp"

namespace sarvelo::cli {
namespace {

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

using Kind = OptionKind;

// The run's duration and time step, and the host grid with its tower line.
std::vector<OptionSpec> run_and_grid_options() {
  // One string serves both the help text and default_text, so the two cannot disagree. The
  // samples-a-second figure in the help is fixed text and has to be changed by hand with the
  // constant.
  const std::string time_step = number_text(loadcase::kDefaultTimeStep);
  // These entries write to r.inputs, not to the request, and keep each value together with its
  // source so that a later message can still name the option. The lambdas check the form of their
  // own value only: none of them calls value_of, so the rules in the help that tie options
  // together, such as duration needing a wind speed, are not tested at this point.
  return {
      {.name = "duration",
       .kind = Kind::number,
       .type_name = "SECONDS",
       .help = "Length of the run in s, with --wind-speed: the box lasts at least this long "
               "before it repeats (points_x the smallest power of two with points_x x time step "
               ">= SECONDS, length_x = points_x x V x time step). Not with --points or --lengths.",
       .apply = [](const GivenValue& v, Resolution& r) { r.inputs.duration = sourced_number(v); }},
      {.name = "time-step",
       .kind = Kind::number,
       .type_name = "SECONDS",
       .help = "Time step of the run in s, with --duration: the box's dx / V. Default " +
               time_step + " (20 samples a second).",
       .default_text = time_step,
       .apply = [](const GivenValue& v, Resolution& r) { r.inputs.time_step = sourced_number(v); }},
      {.name = "grid-points",
       .kind = Kind::list,
       .type_name = "NY,NZ",
       .help = "The host grid: NY x NZ points (any counts from 2; odd counts put a node at the "
               "hub) centred on the hub, which the host files hold exactly; the tool chooses the "
               "library's lateral sizes (powers of two) so that the grid spans at most half the "
               "internal box's period. With --grid-width and --hub-height; not with --points or "
               "--lengths. The raw files keep the stated box.",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // split trims each part, so "33, 17" reads the same as "33,17". A trailing comma
             // yields a third, empty part, and "33,17," is therefore refused by the size test
             // below.
             const auto parts = split(v.text, ',');
             // The size is tested before parts is indexed, since "33" gives a single part and
             // parts[1] would be out of bounds. With the wrong number of parts both counts come
             // out empty, so one test covers a wrong length and a bad number alike.
             const auto ny = parts.size() == 2 ? parse_number<std::int32_t>(parts[0]) : std::nullopt;
             const auto nz = parts.size() == 2 ? parse_number<std::int32_t>(parts[1]) : std::nullopt;
             // This tests the form only: two whole numbers that fit in 32 bits. The least count
             // stated in the help is not compared here.
             if (!ny || !nz) throw UsageError(v.source + ": expected two counts NY,NZ");
             // The inner braces hold the counts, y before z, and the outer pair adds the source.
             r.inputs.grid_points = {{*ny, *nz}, v.source};
           },
       .toml_expected = "an array of two counts"},
      {.name = "grid-width",
       .kind = Kind::number,
       .type_name = "W",
       .help = "Span of the host grid in y between its outer points, m.",
       .apply = [](const GivenValue& v, Resolution& r) { r.inputs.grid_width = sourced_number(v); }},
      {.name = "grid-height",
       .kind = Kind::number,
       .type_name = "H",
       .help = "Span of the host grid in z between its outer points, m. Default: the width.",
       .default_text = "the grid width",
       .apply = [](const GivenValue& v, Resolution& r) { r.inputs.grid_height = sourced_number(v); }},
      {.name = "rotor-diameter",
       .kind = Kind::number,
       .type_name = "D",
       .help = "Rotor diameter in m: the run is refused unless the grid covers the rotor with at "
               "least one step to spare on every side.",
       .apply = [](const GivenValue& v, Resolution& r) { r.inputs.rotor_diameter = sourced_number(v); }},
      {.name = "tower",
       .kind = Kind::flag,
       .help = "Tower points in the .bts file: the hub's column from the grid bottom down to the "
               "ground at spacing dz, from the same internal box (whose z size grows if the "
               "half-period rule needs it). Default on when the grid bottom is above ground "
               "and bts is among the formats; refused without bts.",
       .default_text = "with bts",
       .apply = [](const GivenValue& v,
                   Resolution& r) { r.inputs.tower = hosts::Sourced<bool>{parse_flag(v), v.source}; },
       .negation = "no-tower"},
  };
}

// The IEC turbulence model, the spectral level, where scaling is measured,
// the constraints' frame and the turbulence model of the field.
std::vector<OptionSpec> turbulence_options() {
  // Two patterns meet in this list. The first four entries store the text unchecked with its
  // source, so editing their type_name or help changes what --help shows and not what is accepted.
  // The last three check the text at once and throw a UsageError that lists the accepted words; a
  // new choice there needs the check, the message and the help changed together.
  return {
      {.name = "turbulence-model",
       .kind = Kind::text,
       .type_name = "NTM|ETM|EWM",
       .help = "IEC 61400-1 turbulence model for --turbulence-class: NTM (DLC 1.1, 1.2), ETM "
               "(DLC 1.3; needs --turbine-class: sigma1 = c I_ref (0.072 (V_ave / c + 3)(V / c - "
               "4) + 10), c = 2 m/s, V_ave = 0.2 V_ref) or EWM (sigma1 = 0.11 V). Default NTM.",
       .default_text = "NTM",
       .apply = [](const GivenValue& v,
                   Resolution& r) { r.inputs.turbulence_model = sourced_text(v); }},
      {.name = "turbine-class",
       .kind = Kind::text,
       .type_name = "I|II|III",
       .help = "IEC wind turbine class (V_ref 50, 42.5, 37.5 m/s), for the extreme turbulence "
               "model.",
       .apply = [](const GivenValue& v,
                   Resolution& r) { r.inputs.turbine_class = sourced_text(v); }},
      {.name = "spectral-level",
       .kind = Kind::text,
       .type_name = "box|annex-c",
       .help = "How the IEC route sets alpha_eps. box: this box's expected sigma_u is sigma1 (the "
               "expectation over every wavenumber of the internal box). annex-c: the continuous "
               "model's level with sigma_iso = 0.55 sigma1, the same for every box (a finite box "
               "then holds less than sigma1). Both are recorded. Default box.",
       .default_text = "box",
       .apply = [](const GivenValue& v,
                   Resolution& r) { r.inputs.spectral_level = sourced_text(v); }},
      {.name = "scale-at",
       .kind = Kind::text,
       .type_name = "box|hub",
       .help = "Where --scale-to-target measures: box (over the written box, the host grid when "
               "there is one) or hub (one factor per component so that the hub node's series has "
               "the targets; needs odd --grid-points). Default box.",
       .default_text = "box",
       .apply = [](const GivenValue& v, Resolution& r) { r.inputs.scale_at = sourced_text(v); }},
      {.name = "constraints-frame",
       .kind = Kind::text,
       .type_name = "box|host",
       .help = "Frame of the constraint positions. box: metres from sample (0, 0). host: Y as "
               "InflowWind's lateral coordinate (m from the hub, positive to the left looking "
               "downwind) and Z the height above ground; needs --hub-height. Default box.",
       .default_text = "box",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // The comparison is exact: "Box" or a value with a space around it is refused. The
             // frame stays a string in the resolution, which starts as "box", so leaving the
             // option out has the same effect as giving box.
             if (v.text != "box" && v.text != "host")
               throw UsageError(v.source + ": expected box or host");
             r.constraints_frame = v.text;
           }},
      {.name = "model",
       .kind = Kind::text,
       .type_name = "tensor|kaimal",
       .help = "The turbulence model. tensor: the uniform-shear spectral tensor's box, frozen "
               "turbulence. kaimal: IEC 61400-1 Kaimal spectra and exponential coherence, a "
               "series at each point of the host grid (exact coherence by circulant embedding); "
               "needs --grid-points, --duration, the IEC turbulence and host formats. Default "
               "tensor.",
       .default_text = "tensor",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // An unknown word gives an empty result, and the throw on the next line leaves the
             // request untouched.
             const auto model = loadcase::parse_field_model(v.text);
             if (!model) throw UsageError(v.source + ": expected tensor or kaimal, got " + v.text);
             // The request's field has no room for a source, so that goes into model_source beside
             // it. The string stays empty unless the option is given, which lets an explicit
             // "--model tensor" be told apart from the default.
             r.request.box.model = *model;
             r.model_source = v.source;
           }},
      {.name = "vw-coherence",
       .kind = Kind::text,
       .type_name = "none|iec",
       .help = "Coherence of v and w between the points of a Kaimal field: none (independent "
               "points, the common practice; the standard is silent) or iec (the form of u's). "
               "Default none.",
       .default_text = "none",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // Same pattern as model: parse first, then store the value in the request and the
             // source in the resolution, so both are set or neither is.
             const auto coherence = kaimal::parse_vw_coherence(v.text);
             if (!coherence) throw UsageError(v.source + ": expected none or iec, got " + v.text);
             r.request.box.vw_coherence = *coherence;
             // Set even when the value given is the default none; an empty string means that the
             // option was not given.
             r.vw_coherence_source = v.source;
           }},
  };
}

}  // namespace

// Grid entries come before turbulence entries, and make_table places the whole group between the
// box options and the run's. For those that are not box fields this is also their order in
// resolution_order, so moving an entry can change when its value is applied as well as where
// --help shows it.
std::vector<OptionSpec> load_case_options() {
  std::vector<OptionSpec> options = run_and_grid_options();
  // The returned vector lives until the loop ends and is used nowhere else, so its entries can be
  // moved from instead of copying their strings.
  for (OptionSpec& option : turbulence_options()) options.push_back(std::move(option));
  return options;
}

}  // namespace sarvelo::cli
