// What `sarvelo generate` is asked to do, once its options are resolved.
#pragma once

#include <map>
#include <string>

#include "pipeline/box_writer.hpp"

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

}  // namespace sarvelo::cli
