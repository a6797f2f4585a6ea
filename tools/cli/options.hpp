// The settings of `sarvelo generate`: defaults, values from a TOML input file,
// and values from the command line, which win. Everything is checked here,
// before the tool touches the file system.
#pragma once

#include <filesystem>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cli/option_text.hpp"
#include "generator/simulation.hpp"
#include "pipeline/box_writer.hpp"
#include "pipeline/box_choice.hpp"

namespace sarvelo::cli {

struct GenerateRequest {
  // What the box writer makes: parameters, directory, extent, threads (0: all
  // cores), maths, force, name, host files, provenance, adjustments,
  // constraints and the memory limit.
  boxfile::BoxRequest box;
  bool quiet = false;
  bool dry_run = false;  // print sizes, memory and time; make nothing
  // Where each setting came from, for messages: "--points 1000,32,32",
  // "points = [ 1000, 32, 32 ] in box.toml" or "--points 1024,32,32
  // (default)". Keyed by option name without dashes.
  std::map<std::string, std::string> sources;
};

// The field `sarvelo generate` makes when nothing else is asked for.
SimulationParameters default_parameters();
// The default of an option as option text ("1024,32,32" for points), from
// the option table.
std::string default_text(std::string_view option);

// Merges defaults, the TOML file `config` (if any) and the command-line values
// `given` (keyed by option name), and checks the result, including the
// library's own argument checks. Throws UsageError naming the option, its
// value and where it came from.
GenerateRequest resolve_generate(const std::map<std::string, GivenValue>& given,
                                 const std::optional<std::filesystem::path>& config);

// Where the option behind a library InvalidArgument came from (points_y: the
// source of --points), for reporting it.
std::string source_of(const GenerateRequest& request, const InvalidArgument& error);

}  // namespace sarvelo::cli
