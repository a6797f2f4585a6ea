// The options of `sarvelo generate` that are the fields of a box, by group.
#include <algorithm>
#include <cmath>

#include "cli/option_table.hpp"
#include "common/number_text.hpp"
#include "pipeline/box_fields.hpp"

namespace sarvelo::cli {
namespace {

// Each entry names only the fields it needs; the rest keep their defaults.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

using Kind = OptionKind;

// The options below turn given text into values of one Resolution, and this reference lets their
// apply functions write straight into the request's simulation parameters. Values that need more
// work, such as the site data and the host formats, go to r.inputs instead, and the constraint
// settings go to r.constraints. An apply function reports bad text by throwing a UsageError that
// starts with the value's source, so the user learns which setting was wrong.
SimulationParameters& parameters(Resolution& r) { return r.request.box.parameters; }

// The commas have no spaces around them, the same form as the NX,NY,NZ that a user types. The
// parameter is auto because the points and the lengths hold different number types; anything with
// three indexable elements will do.
std::string triple_text(const auto& values) {
  return number_text(values[0]) + "," + number_text(values[1]) + "," + number_text(values[2]);
}

// A file's name as given; empty text is refused.
std::string file_name(const GivenValue& value) {
  // Trimming serves this test alone: a name of blanks is refused, but an accepted name is returned
  // with its outer spaces, since they may belong to it.
  if (trim(value.text).empty()) throw UsageError(value.source + ": expected a file name");
  return value.text;
}

// The grid and the spectral model.
std::vector<OptionSpec> grid_options() {
  // The help and default_text are both made from kBoxDefaults, so a changed default shows up in
  // both without an edit here.
  const hosts::BoxDefaults& d = hosts::kBoxDefaults;
  const std::string points = triple_text(d.points), lengths = triple_text(d.lengths);
  const std::string length_scale = number_text(d.length_scale), gamma = number_text(d.gamma);
  const std::string alpha_eps = number_text(d.alpha_eps);
  // Designated initializers must follow the order in which OptionSpec declares its fields. A new
  // entry that names them in another order does not compile.
  return {
      {.name = "points",
       .kind = Kind::list,
       .type_name = "NX,NY,NZ",
       .help = "Grid points along x, y and z, each a power of two. The library works on a box with "
               "twice as many points along y and z. Default " +
               points + ".",
       .default_text = points,
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // The three numbers are parsed before the first field is written, so text that
             // parse_triple refuses by throwing leaves the old grid whole.
             const auto n = parse_triple<std::int32_t>(v, "three integers NX,NY,NZ");
             // The numbers go to the parameters and only their origin goes to r.inputs. The two
             // must be set together, or the recorded source would not belong to the value in use.
             r.inputs.points = v.source;
             parameters(r).points_x = n[0];
             parameters(r).points_y = n[1];
             parameters(r).points_z = n[2];
           }},
      {.name = "lengths",
       .kind = Kind::list,
       .type_name = "LX,LY,LZ",
       .help =
           "Box lengths along x, y and z in metres. The internal box is twice as long along y and "
           "z, with the same grid spacing. Default " +
           lengths + ".",
       .default_text = lengths,
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // Lengths are parsed directly as float, the precision in which the parameters hold
             // them, so no double is rounded later.
             const auto l = parse_triple<float>(v, "three numbers LX,LY,LZ (metres)");
             r.inputs.lengths = v.source;
             parameters(r).length_x = l[0];
             parameters(r).length_y = l[1];
             parameters(r).length_z = l[2];
           }},
      {.name = "length-scale",
       .kind = Kind::number,
       .type_name = "L",
       .help = "Turbulence length scale L in metres. Default " + length_scale + ".",
       .default_text = length_scale,
       .apply =
           [](const GivenValue& v, Resolution& r) {
             parameters(r).length_scale = parse_float(v);
             // L, Gamma and alpha_eps can also come from a fit file or the IEC route, as the help
             // of parameters says, so the source of a directly given value is kept beside it.
             r.inputs.length_scale = v.source;
           }},
      {.name = "gamma",
       .kind = Kind::number,
       .type_name = "G",
       .help = "Shear distortion parameter Gamma (dimensionless). Default " + gamma + ".",
       .default_text = gamma,
       .apply =
           [](const GivenValue& v, Resolution& r) {
             parameters(r).shear_gamma = parse_float(v);
             r.inputs.gamma = v.source;
           }},
      {.name = "alpha-eps",
       .kind = Kind::number,
       .type_name = "A",
       .help = "Spectral level alpha*epsilon^(2/3) in m^(4/3)/s^2; the velocity variance is "
               "proportional to it. Default " +
               alpha_eps + ".",
       .default_text = alpha_eps,
       .apply =
           [](const GivenValue& v, Resolution& r) {
             parameters(r).alpha_eps = parse_float(v);
             r.inputs.alpha_eps = v.source;
             // The level check reports an InvalidArgument that knows nothing of options, so it is
             // turned into a UsageError that names the source. The refused level is already stored
             // at this point; code that catches the error must not go on with this Resolution.
             try {
               require_shipped_level(parameters(r).alpha_eps);
             } catch (const InvalidArgument& error) {
               throw UsageError(v.source + ": " + error.what());
             }
           }},
      {.name = "parameters",
       .kind = Kind::text,
       .type_name = "FILE",
       .help = "alpha_eps, length scale and Gamma from the JSON result of python3 -m sarvelo fit "
               "--out FILE (instead of --alpha-eps, --length-scale and --gamma or the IEC "
               "route); sarvelo.json records the file, its SHA-256 and the fit's "
               "uncertainties.",
       .default_text = "none",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // Only the name and its source are kept. The file is not opened here, so a missing or
             // malformed file does not show up at this step.
             r.inputs.parameters = hosts::Sourced<std::string>{file_name(v), v.source};
           }},
  };
}

// The seed, or the one seed of an input file's list.
std::vector<OptionSpec> seed_options() {
  const std::string seed = number_text(hosts::kBoxDefaults.seed);
  return {
      {.name = "seed",
       .kind = Kind::number,
       .type_name = "S",
       .help =
           "Seed of the random generator, a 32-bit integer; S and -S give the same box, and so do "
           "1, -1 and 0. Default " +
           seed + ".",
       .default_text = seed,
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // The seed is written to the parameters alone, with no source in r.inputs; the seeds
             // option below finds out through value_of whether it was given.
             parameters(r).seed = parse_int(v, "an integer from -2147483648 to 2147483647");
           }},
      {.name = "seeds",
       .kind = Kind::list,
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // The text is split just to count its parts: "7" gives one and passes, while "7,8"
             // gives two and is refused. The whole text then goes to parse_int.
             if (split(v.text, ',').size() != 1)
               throw UsageError(v.source +
                                ": the tool makes one box; give one seed (a batch "
                                "manifest makes several)");
             // The parameter holds a number whether or not a seed was given, so the clash cannot
             // be seen there and is looked up by option name. Renaming the seed option means
             // changing this string too.
             if (r.value_of("seed")) throw UsageError(v.source + ": give seed or seeds, not both");
             parameters(r).seed = parse_int(v, "an integer from -2147483648 to 2147483647");
           },
       .on_command_line = false,
       .toml_expected = "an array holding one seed"},
  };
}

// The IEC route, the site and the host formats.
std::vector<OptionSpec> site_options() {
  const hosts::BoxDefaults& d = hosts::kBoxDefaults;
  const std::string shear_exponent = number_text(d.shear_exponent);
  return {
      {.name = "turbulence-class",
       .kind = Kind::text,
       .type_name = "A+|A|B|C",
       .help =
           "IEC 61400-1 turbulence class: sigma1 = I_ref (0.75 V + 5.6) from --wind-speed; with "
           "--hub-height derives Gamma 3.9, L = 0.8 Lambda1 and the alpha_eps that gives this box "
           "the expected sigma_u = sigma1.",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // The class is stored as written; this step does not compare it with the four names
             // shown in type_name.
             r.inputs.turbulence_class = {v.text, v.source};
           }},
      {.name = "sigma1",
       .kind = Kind::number,
       .type_name = "S",
       .help = "Target standard deviation of u in m/s, instead of a class; with --hub-height.",
       .apply = [](const GivenValue& v, Resolution& r) { r.inputs.sigma1 = sourced_number(v); }},
      {.name = "wind-speed",
       .kind = Kind::number,
       .type_name = "V",
       .help = "Mean wind speed at the hub in m/s.",
       .apply = [](const GivenValue& v,
                   Resolution& r) { r.inputs.wind_speed = sourced_number(v); }},
      {.name = "hub-height",
       .kind = Kind::number,
       .type_name = "H",
       .help = "Hub height in m; the host formats centre the grid on it, which must stay above the "
               "ground.",
       .apply = [](const GivenValue& v,
                   Resolution& r) { r.inputs.hub_height = sourced_number(v); }},
      {.name = "shear-exponent",
       .kind = Kind::number,
       .type_name = "A",
       .help = "Power-law exponent of the mean wind profile of the host formats. Default " +
               shear_exponent + ".",
       .default_text = shear_exponent,
       .apply = [](const GivenValue& v,
                   Resolution& r) { r.inputs.shear_exponent = sourced_number(v); }},
      {.name = "format",
       .kind = Kind::list,
       .type_name = "LIST",
       .help = "Host files to write beside the box, comma-separated: raw (the box files alone), "
               "inflowwind, bts, netcdf, hh, amrwind. inflowwind, bts and hh need --wind-speed and "
               "--hub-height. Default raw.",
       .default_text = d.format,
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // The list is built in a local and stored after the loop, so one unknown name refuses
             // the whole option and leaves the earlier formats in place.
             std::vector<hosts::Format> formats;
             for (std::string_view part : split(v.text, ',')) {
               const auto format = hosts::parse_format(part);
               if (!format)
                 throw UsageError(v.source + ": unknown format \"" + std::string(part) +
                                  "\" (expected " + hosts::format_list() + ")");
               // Repeats are dropped and the order of first mention is kept: "bts,netcdf,bts"
               // becomes bts, netcdf. Without this test a format named twice would be in the list
               // twice.
               if (std::find(formats.begin(), formats.end(), *format) == formats.end())
                 formats.push_back(*format);
             }
             r.inputs.format = {formats, v.source};
           },
       .toml_expected = "a quoted string or an array of them",
       .toml_string = true},
      {.name = "x-order",
       .kind = Kind::text,
       .type_name = "increasing|decreasing",
       .help =
           "Order of the x planes in the host files. Default: decreasing for inflowwind, bts, hh "
               "and amrwind (the order a rotor meets them), increasing for netcdf.",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // This option has no default_text because its default depends on the host format, as
             // the help explains; a single word there would be wrong for some of them.
             const auto order = hosts::parse_x_order(v.text);
             if (!order) throw UsageError(v.source + ": expected increasing or decreasing");
             r.inputs.x_order = {*order, v.source};
           }},
      {.name = "target-sigma",
       .kind = Kind::list,
       .type_name = "SU,SV,SW",
       .help =
           "Standard deviations for --scale-to-target, m/s. Default 1, 0.8 and 0.5 times sigma1.",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // The three values are stored in the order u, v, w with one shared source. Their sign
             // and size are not tested at this step.
             r.inputs.target_sigma = {
                 parse_triple<double>(v, "three standard deviations SU,SV,SW (m/s)"), v.source};
           }},
  };
}

// The box's name and its constraints.
std::vector<OptionSpec> constraint_options() {
  return {
      {.name = "name",
       .kind = Kind::text,
       .type_name = "NAME",
       .help = "Name of the box, recorded in sarvelo.json and the host files.",
       .apply = [](const GivenValue& v, Resolution& r) { r.request.box.name = v.text; }},
      {.name = "constraints",
       .kind = Kind::text,
       .type_name = "FILE",
       .help =
           "Time series the box must pass through: CSV with the header time,y,z,u or "
           "time,y,z,u,v,w (s, m, m/s), or netCDF with those variables. y and z are metres in the "
           "box frame, from sample (0,0); the velocities are fluctuations. Frozen turbulence at "
           "--wind-speed V puts time t at x = -V t (modulo the box length): t = 0 on plane 0, then "
           "planes NX-1, NX-2, ... Samples go to the nearest grid point; points outside the "
           "written "
           "box are refused.",
       .default_text = "none",
       .apply =
           [](const GivenValue& v, Resolution& r) { r.constraints.file = file_name(v); }},
      {.name = "constraint-noise",
       .kind = Kind::number,
       .type_name = "S",
       .help =
           "Measurement noise of the constraints in m/s: the box matches the data within about S. "
           "Default 0.001 of the model's standard deviation of u.",
       .default_text = "0.001 of the model's std of u",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // parse_number returns an empty optional for text that is no number, so that test
             // must come before the dereferences. The isfinite test is needed because NaN < 0.0 is
             // false and infinity is positive, so both would pass the sign test. Thus "0" and
             // "0.05" are accepted, "-0.1" is not.
             const auto noise = parse_number<double>(v.text);
             if (!noise || !std::isfinite(*noise) || *noise < 0.0)
               throw UsageError(v.source + ": expected a noise level in m/s, 0 or more");
             // The default depends on the model's standard deviation of u, which is not known
             // while options are read; default_text therefore describes it in words.
             r.constraints.noise = *noise;
           }},
  };
}

// Alias correction, the adjustments and what is written where.
std::vector<OptionSpec> output_options() {
  const hosts::BoxDefaults& d = hosts::kBoxDefaults;
  return {
      {.name = "alias-correction",
       .kind = Kind::flag,
       .help = "Sum the spectral tensor over aliased lateral wavenumbers, which keeps the energy "
               "of the "
               "small eddies (slower). Default on.",
       .default_text = d.alias_correction ? "true" : "false",
       .apply = [](const GivenValue& v,
                   Resolution& r) { parameters(r).alias_correction = parse_flag(v); },
       .negation = "no-alias-correction"},
      {.name = "scale-to-target",
       .kind = Kind::flag,
       .help = "Rescale each written component to its target standard deviation; the factors are "
               "recorded. Default off.",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // The flag is stored with its source even when it is false, so an explicit "off"
             // still carries where it was given.
             r.inputs.scale_to_target = {parse_flag(v), v.source};
           }},
      {.name = "remove-mean",
       .kind = Kind::flag,
       .help =
           "Remove each component's mean over the written box (a sub-box of the internal one keeps "
           "a mean). Default off.",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             r.inputs.remove_mean = {parse_flag(v), v.source};
           }},
      {.name = "compress",
       .kind = Kind::flag,
       .help = "Deflate (with the byte shuffle) the velocities of the netCDF files (netcdf, "
               "amrwind): about a sixth smaller, some 1.6 s more to write and 0.2 s more to read "
               "per 100 MB. Default off.",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             r.inputs.compress = {parse_flag(v), v.source};
           }},
      {.name = "subtract-series-mean",
       .kind = Kind::flag,
       .help =
           "Take each sensor's mean off its constraint series (for series of the full wind speed). "
           "Default off.",
       .apply = [](const GivenValue& v,
                   Resolution& r) { r.constraints.subtract_series_mean = parse_flag(v); }},
      {.name = "out",
       .kind = Kind::text,
       .type_name = "DIR",
       .help = "Output directory, created if missing. Required (here or in the input file).",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // As with file names, blank text is refused and other text is kept untrimmed. The
             // check sees only a value that was given; a missing out has to be noticed elsewhere.
             if (trim(v.text).empty()) throw UsageError(v.source + ": expected a directory name");
             r.request.box.directory = v.text;
           }},
      {.name = "extent",
       .kind = Kind::text,
       .type_name = "requested|internal",
       .help =
           "requested: points NX x NY x NZ per component, the first NY x NZ lateral points of the "
           "internal box at every x. internal: the whole NX x 2NY x 2NZ internal box, exactly as "
           "the library returns it. Default requested.",
       .default_text = d.extent,
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // The choice changes the size of the output fourfold. For a grid of 64 x 32 x 32,
             // requested means 65536 points per component and internal, at 64 x 64 x 64, means
             // 262144.
             const std::optional<Extent> extent = parse_extent(v.text);
             if (!extent) throw UsageError(v.source + ": expected requested or internal");
             r.request.box.extent = *extent;
           }},
  };
}

}  // namespace

// Joins the groups into one table, in the order of the list in the loop and, within a group, in
// the order written there. Nothing here looks for two options of the same name, so a new entry
// needs a name that no group uses yet.
std::vector<OptionSpec> box_options() {
  std::vector<OptionSpec> options;
  // The braces form a list of plain function pointers of one type, so a new group must also take
  // no arguments and return a vector of OptionSpec.
  for (auto group :
       {grid_options, seed_options, site_options, constraint_options, output_options})
    for (OptionSpec& option : group()) options.push_back(std::move(option));
  return options;
}

}  // namespace sarvelo::cli
