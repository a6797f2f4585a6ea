// The two commands of the tool. Each returns the exit status of a successful
// run and throws UsageError or RunError otherwise.
#pragma once

#include <filesystem>

#include "cli/options.hpp"

namespace sarvelo::cli {

// Generates the box, writes u.bin, v.bin, w.bin and sarvelo.json into
// request.box.directory, and prints a one-line summary unless quiet.
int run_generate(const GenerateRequest& request);

// Reads the box in `directory`, verifies its checksums and prints a summary;
// for a file, reads it as a .bts file and summarises it.
int run_info(const std::filesystem::path& directory);

}  // namespace sarvelo::cli
