// The settings of `sarvelo generate`: defaults, values from a TOML input file,
// and values from the command line, which win. Everything is checked here,
// before the tool touches the file system.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cli/generate_request.hpp"
#include "cli/option_text.hpp"
#include "generator/simulation.hpp"

namespace sarvelo::cli {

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
