// The `sarvelo` command: arguments, dispatch to `generate` and `info`, and
// every failure turned into one line on standard error and an exit status
// (2 for a bad or missing argument, 1 for a failed run).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/options.hpp"
#include "common/version.hpp"

namespace {

const char* kGenerateFooter =
    "Output: u.bin, v.bin and w.bin hold the velocity components along x, y and z as raw\n"
    "little-endian float32, row-major with x slowest and z fastest; sarvelo.json records\n"
    "every parameter, the internal and written sizes and lengths, the grid spacing, the\n"
    "layout, the frame, how the turbulence was chosen, and every file with its format,\n"
    "x order and SHA-256. --format adds host files beside them: inflowwind (InflowWind\n"
    "WindType 5 files and inflowwind.dat), bts (box.bts, total velocity, and\n"
    "inflowwind_bts.dat), netcdf (box.nc), hh (box.hh, the hub node's total velocity,\n"
    "and inflowwind_hh.dat), amrwind (box_amrwind.nc, AMR-Wind's synthetic-turbulence\n"
    "layout). Files are written under temporary names and renamed when complete.\n"
    "\n"
    "Frame: x along the mean wind, z up, y to the left looking downwind; sample (i, j, k)\n"
    "at (i dx, j dy, k dz). A fixed rotor meets the planes of frozen turbulence in\n"
    "decreasing x; hosts read planes in increasing order as time. raw and netcdf keep the\n"
    "box's order; inflowwind, bts, hh and amrwind are written decreasing unless --x-order\n"
    "says otherwise.\n"
    "\n"
    "Constraints: with --constraints FILE the box is the generated box constrained to pass\n"
    "through the time series (b + sum R w, R the model's covariance of this box); the\n"
    "file's y and z are metres in the frame above, from sample (0, 0), and its values\n"
    "fluctuations in m/s. sarvelo.json records the file's SHA-256, the count, the noise,\n"
    "the solver and its relative residual.\n"
    "\n"
    "Input file (--config): TOML with the options above as keys (the fields of a batch\n"
    "manifest's box; out is relative to the file), for example\n"
    "  points = [1024, 32, 32]\n"
    "  lengths = [4096.0, 128.0, 128.0]\n"
    "  length_scale = 29.4\n"
    "  turbulence_class = \"B\"\n"
    "  wind_speed = 11.4\n"
    "  hub_height = 90.0\n"
    "  format = [\"inflowwind\", \"bts\"]\n"
    "  out = \"box\"\n"
    "Options given on the command line override the file.\n"
    "\n"
    "Exit status: 0 done; 1 the run failed (output directory, disk, memory, or a fatal\n"
    "condition in the library); 2 a bad or missing argument.";

// Help text broken at spaces into lines of at most `width` characters; CLI11
// indents each continuation line under the first.
std::string wrap(const std::string& text, std::size_t width = 47) {
  std::string wrapped, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      wrapped += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return wrapped + line;
}

int report(const std::string& message, int status) {
  std::fprintf(stderr, "sarvelo: %s\n", message.c_str());
  return status;
}

// The status of a command whose printed output did not all reach standard
// output (a full disk, a closed pipe) is a failure.
int finish_output(int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return report(std::string("cannot write to standard output: ") +
                      std::strerror(errno ? errno : EIO),
                  sarvelo::cli::kExitFailure);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sarvelo::cli;

  CLI::App app{"Synthetic turbulent velocity boxes in uniform mean shear.", "sarvelo"};
  app.set_version_flag("--version", sarvelo::version);
  app.require_subcommand(1);
  app.get_formatter()->column_width(33);
  app.footer("Run 'sarvelo generate --help' for the parameters of a box.");

  CLI::App* generate = app.add_subcommand("generate", "Generate a box and write it as files.");
  generate->footer(kGenerateFooter);
  std::map<std::string, std::string> text;
  std::map<std::string, CLI::Option*> given_options;
  const auto value_option = [&](const char* name, const char* type, const std::string& help) {
    given_options[name] =
        generate->add_option(std::string("--") + name, text[name], wrap(help))
            ->type_name(type)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);  // the last one wins
  };
  value_option("points", "NX,NY,NZ",
               "Grid points along x, y and z, each a power of two. The library works on a box "
               "with twice as many points along y and z. Default " + default_text("points") + ".");
  value_option("lengths", "LX,LY,LZ",
               "Box lengths along x, y and z in metres. The internal box is twice as long along "
               "y and z, with the same grid spacing. Default " + default_text("lengths") + ".");
  value_option("length-scale", "L",
               "Turbulence length scale L in metres. Default " + default_text("length-scale") +
                   ".");
  value_option("gamma", "G",
               "Shear distortion parameter Gamma (dimensionless). Default " +
                   default_text("gamma") + ".");
  value_option("alpha-eps", "A",
               "Spectral level alpha*epsilon^(2/3) in m^(4/3)/s^2; the velocity variance is "
               "proportional to it. Default " + default_text("alpha-eps") + ".");
  value_option("seed", "S",
               "Seed of the random generator, a 32-bit integer; S and -S give the same box, and "
               "so do 1, -1 and 0. Default " + default_text("seed") + ".");
  value_option("turbulence-class", "A+|A|B|C",
               "IEC 61400-1 turbulence class: sigma1 = I_ref (0.75 V + 5.6) from --wind-speed; "
               "with --hub-height derives Gamma 3.9, L = 0.8 Lambda1 and the alpha_eps that "
               "gives this box the expected sigma_u = sigma1.");
  value_option("sigma1", "S",
               "Target standard deviation of u in m/s, instead of a class; with --hub-height.");
  value_option("wind-speed", "V", "Mean wind speed at the hub in m/s.");
  value_option("hub-height", "H",
               "Hub height in m; the host formats centre the grid on it, which must stay above "
               "the ground.");
  value_option("shear-exponent", "A",
               "Power-law exponent of the mean wind profile of the host formats. Default " +
                   default_text("shear-exponent") + ".");
  value_option("format", "LIST",
               "Host files to write beside the box, comma-separated: raw (the box files "
               "alone), inflowwind, bts, netcdf, hh, amrwind. inflowwind, bts and hh need "
               "--wind-speed and --hub-height. Default raw.");
  value_option("x-order", "increasing|decreasing",
               "Order of the x planes in the host files. Default: decreasing for inflowwind, "
               "bts, hh and amrwind (the order a rotor meets them), increasing for netcdf.");
  value_option("target-sigma", "SU,SV,SW",
               "Standard deviations for --scale-to-target, m/s. Default 1, 0.8 and 0.5 times "
               "sigma1.");
  value_option("name", "NAME", "Name of the box, recorded in sarvelo.json and the host files.");
  value_option("constraints", "FILE",
               "Time series the box must pass through: CSV with the header time,y,z,u or "
               "time,y,z,u,v,w (s, m, m/s), or netCDF with those variables. y and z are metres "
               "in the box frame, from sample (0,0); the velocities are fluctuations. Frozen "
               "turbulence at --wind-speed V puts time t at x = -V t (modulo the box length): "
               "t = 0 on plane 0, then planes NX-1, NX-2, ... Samples go to the nearest grid "
               "point; points outside the written box are refused.");
  value_option("constraint-noise", "S",
               "Measurement noise of the constraints in m/s: the box matches the data within "
               "about S. Default 0.001 of the model's standard deviation of u.");
  bool alias_correction = false, force = false, quiet = false, scale = false, remove_mean = false;
  bool subtract_series_mean = false;
  CLI::Option* alias_option = generate->add_flag(
      "--alias-correction,!--no-alias-correction", alias_correction,
      wrap("Sum the spectral tensor over aliased lateral wavenumbers, which keeps the energy of "
           "the small eddies (slower). Default on."));
  CLI::Option* scale_option = generate->add_flag(
      "--scale-to-target", scale,
      wrap("Rescale each written component to its target standard deviation; the factors are "
           "recorded. Default off."));
  CLI::Option* remove_mean_option = generate->add_flag(
      "--remove-mean", remove_mean,
      wrap("Remove each component's mean over the written box (a sub-box of the internal one "
           "keeps a mean). Default off."));
  CLI::Option* subtract_option = generate->add_flag(
      "--subtract-series-mean", subtract_series_mean,
      wrap("Take each sensor's mean off its constraint series (for series of the full wind "
           "speed). Default off."));
  value_option("out", "DIR",
               "Output directory, created if missing. Required (here or in the input file).");
  value_option("extent", "requested|internal",
               "requested: points NX x NY x NZ per component, the first NY x NZ lateral points of "
               "the internal box at every x. internal: the whole NX x 2NY x 2NZ internal box, "
               "exactly as the library returns it. Default requested.");
  value_option("threads", "N",
               "Worker threads; 0 uses all cores. The box does not depend on it. Default 0.");
  value_option("maths", "portable|system",
               "Mathematics library behind the box's bits. portable: our correctly rounded "
               "functions, the same box on every platform. system: this platform's library, "
               "the bits of the exported call here. Default portable.");
  std::string config;
  CLI::Option* config_option =
      generate->add_option("--config", config,
                           wrap("TOML input file holding any of these options; the command "
                                "line overrides it."))
          ->type_name("FILE");
  CLI::Option* force_option = generate->add_flag(
      "--force", force, wrap("Replace a box already in the output directory (refused otherwise)."));
  CLI::Option* quiet_option = generate->add_flag(
      "--quiet", quiet, wrap("No progress bar and no summary line; errors are still reported."));
  value_option("max-memory", "SIZE",
               "Refuse a box whose estimated peak memory exceeds SIZE (8G, 1.5GiB, 512M; powers "
               "of 1024). Default: the memory available.");
  bool dry_run = false;
  CLI::Option* dry_run_option = generate->add_flag(
      "--dry-run", dry_run,
      wrap("Print the sizes, the estimated peak memory and the estimated time, and stop: "
           "nothing is generated or written (--out is not needed)."));

  CLI::App* info = app.add_subcommand(
      "info", "Verify a box directory against its checksums and summarise it, or summarise a "
              ".bts file.");
  std::string directory;
  info->add_option("PATH", directory,
                   "Directory written by 'sarvelo generate', or a TurbSim-format .bts file.")
      ->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    return report(e.what(), kExitUsage);
  }

  try {
    if (*info) return finish_output(run_info(directory));

    std::map<std::string, GivenValue> given;
    for (const auto& [name, option] : given_options)
      if (option->count()) given[name] = {text[name], "--" + name + " " + text[name]};
    if (alias_option->count())
      given["alias-correction"] = {
          alias_correction ? "true" : "false",
          alias_correction ? "--alias-correction" : "--no-alias-correction"};
    if (force_option->count()) given["force"] = {"true", "--force"};
    if (scale_option->count()) given["scale-to-target"] = {"true", "--scale-to-target"};
    if (remove_mean_option->count()) given["remove-mean"] = {"true", "--remove-mean"};
    if (subtract_option->count())
      given["subtract-series-mean"] = {"true", "--subtract-series-mean"};
    if (quiet_option->count()) given["quiet"] = {"true", "--quiet"};
    if (dry_run_option->count()) given["dry-run"] = {"true", "--dry-run"};
    const std::optional<std::filesystem::path> config_path =
        config_option->count() ? std::optional<std::filesystem::path>(config) : std::nullopt;
    return finish_output(run_generate(resolve_generate(given, config_path)));
  } catch (const UsageError& e) {
    return report(e.what(), kExitUsage);
  } catch (const RunError& e) {
    return report(e.what(), kExitFailure);
  } catch (const std::bad_alloc&) {
    return report("out of memory", kExitFailure);
  } catch (const std::exception& e) {
    return report(e.what(), kExitFailure);
  }
}
