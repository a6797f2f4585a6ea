// The table of `sarvelo generate`'s options.
#include "cli/option_table.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/number_text.hpp"
#include "pipeline/box_fields.hpp"

namespace sarvelo::cli {
namespace {

// Each entry names only the fields it needs; the rest keep their defaults.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

using Kind = OptionKind;

// Entries for the run itself, each with a captureless lambda that becomes the plain function
// pointer in apply and writes straight into r.request. The config entry sets no apply, so the
// pointer stays null; resolution_order leaves that option out for callers that walk the order.
std::vector<OptionSpec> run_options() {
  return {
      {.name = "threads",
       .kind = Kind::number,
       .type_name = "N",
       .help = "Worker threads; 0 uses all cores. The box does not depend on it. Default 0.",
       .default_text = "0",
       .apply =
           [](const GivenValue& v, Resolution& r) {
             // The library's rule and message, for text that is no number too.
             const auto threads = parse_number<std::int32_t>(v.text);
             // "4.5" ends up here as well: the conversion stops at the point and leftover text
             // counts as no number. The message is built from the raw text because there is no
             // value to show.
             if (!threads) throw UsageError(v.source + ": " + thread_count_error(v.text));
             try {
               // InvalidArgument knows nothing of the option, so it is rethrown with the source in
               // front and as UsageError, which main turns into the status for a bad argument.
               require_thread_count(*threads);
             } catch (const InvalidArgument& error) {
               throw UsageError(v.source + ": " + error.what());
             }
             r.request.box.threads = *threads;
           }},
      {.name = "maths",
       .kind = Kind::text,
       .type_name = "portable|system",
       .help =
           "Mathematics library behind the box's bits. portable: our correctly rounded functions, "
           "the same box on every platform. system: this platform's library, the bits of the "
           "exported call here. Default portable.",
       .default_text = hosts::kBoxDefaults.maths,
       .apply =
           [](const GivenValue& v, Resolution& r) {
             const std::optional<Maths> maths = parse_maths(v.text);
             if (!maths) throw UsageError(v.source + ": expected portable or system");
             r.request.box.maths = *maths;
           }},
      {.name = "config",
       .kind = Kind::config,
       .type_name = "FILE",
       .help = "TOML input file holding any of these options; the command line overrides it."},
      {.name = "force",
       .kind = Kind::flag,
       .help = "Replace a box already in the output directory (refused otherwise).",
       .apply = [](const GivenValue& v, Resolution& r) { r.request.box.force = parse_flag(v); }},
      {.name = "quiet",
       .kind = Kind::flag,
       .help = "No progress bar and no summary line; errors are still reported.",
       .apply = [](const GivenValue& v, Resolution& r) { r.request.quiet = parse_flag(v); }},
      {.name = "max-memory",
       .kind = Kind::number,
       .type_name = "SIZE",
       .help = "Refuse a box whose estimated peak memory exceeds SIZE (8G, 1.5GiB, 512M; powers of "
               "1024). Default: the memory available.",
       .default_text = "the memory available",
       .apply = [](const GivenValue& v,
                   Resolution& r) { r.request.box.max_memory = parse_memory(v); },
       .toml_string = true},
      {.name = "dry-run",
       .kind = Kind::flag,
       .help =
           "Print the sizes, the estimated peak memory and the estimated time, and stop: nothing "
           "is generated or written (--out is not needed).",
       .apply = [](const GivenValue& v, Resolution& r) { r.request.dry_run = parse_flag(v); }},
  };
}

// The box options in the tool's help order ("maths", a field of a box, is
// listed among the run's), then the run's; every field of a box is in it.
std::vector<OptionSpec> make_table() {
  // The order of these appends is the order of --help, because main adds the options to the parser
  // as it walks this table.
  std::vector<OptionSpec> table = box_options();
  for (OptionSpec& option : load_case_options()) table.push_back(std::move(option));
  for (OptionSpec& option : run_options()) table.push_back(std::move(option));
  // A field such as length_scale must have an entry named length-scale. A field without one throws
  // while the table is being built, before main parses any argument.
  for (const char* field : hosts::kBoxFields)
    if (std::none_of(table.begin(), table.end(),
                     [&](const OptionSpec& o) { return o.name == dashed(field); }))
      throw std::logic_error(std::string("no option for the box field ") + field);
  return table;
}

}  // namespace

const std::vector<OptionSpec>& generate_option_table() {
  // Built on the first call and kept until the program ends, so references to entries stay valid.
  // If make_table throws, the static stays unset and the next call tries again.
  static const std::vector<OptionSpec> table = make_table();
  return table;
}

const OptionSpec& option_spec(std::string_view name) {
  // Exact match on the name without its dashes; the first match wins, so names must be unique in
  // the table.
  for (const OptionSpec& option : generate_option_table())
    if (option.name == name) return option;
  throw std::logic_error("no option " + std::string(name));
}

const std::vector<std::string>& resolution_order() {
  static const std::vector<std::string> order = [] {
    std::vector<std::string> names;
    // Box fields come first, in the order of kBoxFields rather than of the table.
    for (const char* field : hosts::kBoxFields) names.push_back(dashed(field));
    // The remaining options follow in table order. The search skips names the first loop added:
    // maths is a box field, so it keeps its early place although run_options lists it. Reading the
    // table here also runs its check, so each name in the result has an entry.
    for (const OptionSpec& option : generate_option_table())
      if (option.kind != OptionKind::config &&
          std::find(names.begin(), names.end(), option.name) == names.end())
        names.push_back(option.name);
    return names;
  }();
  return order;
}

}  // namespace sarvelo::cli
