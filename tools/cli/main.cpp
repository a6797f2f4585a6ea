// The `sarvelo` command: arguments, dispatch to `generate` and `info`, and
// every failure turned into one line on standard error and an exit status
// (2 for a bad or missing argument, 1 for a failed run).
#include <csignal>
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
#include "cli/option_table.hpp"
#include "cli/options.hpp"
#include "common/version.hpp"

namespace {

// The command as a shell would take it again, for the box's history: words
// with anything but letters, digits and -_=,./:+ in single quotes.
std::string command_line(int argc, char** argv) {
  std::string text = "sarvelo";
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool plain = !word.empty() && word.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=,./:+") ==
        std::string::npos;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += ' ';
    text += plain ? word : quoted + "'";
  }
  return text;
}

const char* kGenerateFooter =
    "Output: sarvelo.json records every parameter, the internal and written sizes and\n"
    "lengths, the grid spacing, the layout, the frame, how the turbulence was chosen, and\n"
    "every file with its format, x order and SHA-256; --format lists the files beside it\n"
    "(default raw): raw (u.bin, v.bin and w.bin, the velocity components along x, y and z\n"
    "as little-endian float32, row-major with x slowest and z fastest), inflowwind\n"
    "(InflowWind WindType 5 files and inflowwind.dat), bts (box.bts, total velocity, and\n"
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
  // Greedy filling: a word joins the current line if the line, one space and the word fit in
  // width. With a width of 10, "one two three" puts "one two" (7 characters) on the first line,
  // and since 7 + 1 + 5 is 13, "three" starts the next. A word longer than width gets a line of
  // its own and is not cut.
  std::string wrapped, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    // The last word has no space after it, so the end of the text closes it; start then moves past
    // the size and the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      wrapped += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  // The loop stores a line only when the next word does not fit, so the last line is still pending
  // here. Empty text gives an empty result.
  return wrapped + line;
}

// Gives back the status it was passed, so that a caller can print the message and leave in one
// return statement.
int report(const std::string& message, int status) {
  std::fprintf(stderr, "sarvelo: %s\n", message.c_str());
  return status;
}

// The status of a command whose printed output did not all reach standard
// output (a full disk, a closed pipe) is a failure.
int finish_output(int status) {
  // Cleared first, so that a value left by some earlier call is not reported as the reason for a
  // failed write.
  errno = 0;
  // Both tests are needed. A printf whose buffer spilled may have failed long before this point;
  // fflush can then succeed with nothing left to write, while the stream's error flag is still
  // set. errno may be 0 in that case, and EIO stands in to give the message a reason. The failure
  // status replaces the command's own.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return report(std::string("cannot write to standard output: ") +
                      std::strerror(errno ? errno : EIO),
                  sarvelo::cli::kExitFailure);
  return status;
}

// "--seed given 2 times (1, 2); give it once", the values as given.
std::string repeated_option(const std::string& name, const CLI::Option& option) {
  std::string values;
  if (sarvelo::cli::option_spec(name).kind != sarvelo::cli::OptionKind::flag)
    for (const std::string& value : option.results())
      values += (values.empty() ? " (" : ", ") + value;
  return "--" + name + " given " + std::to_string(option.count()) + " times" +
         (values.empty() ? "" : values + ")") + "; give it once";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sarvelo::cli;
  // Past a file-size limit a write fails with EFBIG, reported with the file's
  // name, rather than the signal ending the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);

  CLI::App app{"Synthetic turbulent velocity boxes in uniform mean shear.", "sarvelo"};
  app.set_version_flag("--version", sarvelo::version);
  app.require_subcommand(1);
  app.get_formatter()->column_width(33);
  app.footer("Run 'sarvelo generate --help' for the parameters of a box.");

  CLI::App* generate = app.add_subcommand("generate", "Generate a box and write it as files.");
  generate->footer(kGenerateFooter);
  // The options from their table, in its order; the values stay text until
  // resolve_generate reads them with the input file's.
  std::map<std::string, std::string> text;
  std::map<std::string, bool> flags;
  std::map<std::string, CLI::Option*> given_options;
  std::string config;
  CLI::Option* config_option = nullptr;
  for (const OptionSpec& definition : generate_option_table()) {
    if (!definition.on_command_line) continue;
    const std::string name = "--" + definition.name;
    if (definition.kind == OptionKind::config) {
      config_option = generate->add_option(name, config, wrap(definition.help))->type_name(definition.type_name);
    } else if (definition.kind == OptionKind::flag) {
      const std::string names = definition.negation.empty() ? name : name + ",!--" + definition.negation;
      given_options[definition.name] = generate->add_flag(names, flags[definition.name], wrap(definition.help));
    } else {
      given_options[definition.name] =
          generate->add_option(name, text[definition.name], wrap(definition.help))
              ->type_name(definition.type_name)
              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);  // refused below
    }
  }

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
    for (const auto& [name, option] : given_options) {
      if (!option->count()) continue;
      // One value an option: a second one is more likely a slip than an override.
      if (option->count() > 1) throw UsageError(repeated_option(name, *option));

      if (option_spec(name).kind != OptionKind::flag) {
        given[name] = {text[name], "--" + name + " " + text[name]};
      } else {
        const bool on = flags[name];
        given[name] = {on ? "true" : "false", "--" + (on ? name : option_spec(name).negation)};
      }
    }
    const std::optional<std::filesystem::path> config_path =
        config_option->count() ? std::optional<std::filesystem::path>(config) : std::nullopt;
    GenerateRequest request = resolve_generate(given, config_path);
    request.box.history = command_line(argc, argv);
    return finish_output(run_generate(request));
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
