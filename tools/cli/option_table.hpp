// The options of `sarvelo generate`, one entry each: the name, the kind of
// value, the help text, the default, and how the value goes into the request.
// The command-line parser, the input file reader, --help and the resolution
// all read this one table, so an option is added in one place.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/generate_request.hpp"
#include "cli/option_text.hpp"
#include "pipeline/box_choice.hpp"
#include "pipeline/constrained_box.hpp"

namespace sarvelo::cli {

// A value that goes to the box choice with where it was given.
inline hosts::Sourced<double> sourced_number(const GivenValue& value) {
  return {parse_double(value), value.source};
}
inline hosts::Sourced<std::string> sourced_text(const GivenValue& value) {
  return {value.text, value.source};
}

enum class OptionKind {
  number,  // one number
  list,    // comma-separated values; an array in the input file
  text,    // a string
  flag,    // true or false; on the command line --name (or its negation)
  config,  // --config FILE itself
};

// The request being resolved from the options' values.
struct Resolution {
  GenerateRequest request;
  hosts::BoxInputs inputs;
  boxfile::ConstraintRequest constraints;
  std::string constraints_frame = "box";  // or "host"
  // Where --model and --vw-coherence were given, if they were.
  std::string model_source, vw_coherence_source;
  std::array<std::size_t, 3> host_points{};  // the grid the host files hold

  // The value of another option (command line over input file), if given.
  std::function<std::optional<GivenValue>(const std::string& option)> value_of;
};

struct OptionSpec {
  std::string name;       // without dashes, '-' between words
  OptionKind kind;
  std::string type_name;  // for --help: "NX,NY,NZ"; empty for flags
  std::string help;       // one paragraph; --help wraps it
  // As option text, for --help and for the sources of defaults ("--points
  // 1024,32,32 (default)"); empty: "false".
  std::string default_text;
  // Puts a given value into the resolution; throws UsageError naming it.
  void (*apply)(const GivenValue& value, Resolution& resolution) = nullptr;
  std::string negation;         // a flag's off form ("no-alias-correction"), if any
  bool on_command_line = true;  // false: input file only
  // What an input-file value of the wrong type should have been, when the
  // kind does not say ("an array holding one seed").
  std::string toml_expected;
  // A number or list whose input-file values may be quoted strings ("8G",
  // ["bts", "hh"]); the others take TOML numbers only.
  bool toml_string = false;
};

// The load-case options (option_table_loadcase.cpp).
std::vector<OptionSpec> load_case_options();

// Every option in --help order.
const std::vector<OptionSpec>& generate_option_table();
// The options that are fields of a box, in --help order (cli/box_options.cpp).
std::vector<OptionSpec> box_options();
// The entry of `name`; throws std::logic_error for a name not in the table.
const OptionSpec& option_spec(std::string_view name);

// Every option but --config in the order the resolution applies them: the
// fields of a box (hosts::kBoxFields, with '-' between words), then the
// run's own.
const std::vector<std::string>& resolution_order();

}  // namespace sarvelo::cli
