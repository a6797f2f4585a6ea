// Turbulence parameters from a fit's result file (`python3 -m sarvelo fit
// --out`): alpha_eps, length_scale and gamma, and what a box's metadata
// records of where they came from.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sarvelo::hosts {

struct FitParameters {
  float alpha_eps = 0.0f, length_scale = 0.0f, gamma = 0.0f;
  // For sarvelo.json: the file, its SHA-256, the uncertainties, the parameters
  // held fixed or at a bound, and what was fitted.
  nlohmann::ordered_json record;
};

// Reads and checks the file (a JSON object of at most 16 MiB holding finite
// alpha_eps > 0, length_scale > 0 and gamma >= 0, each rounded once to
// single precision). Throws InvalidArgument("parameters") whose message
// starts with `source`.
FitParameters read_fit_parameters(const std::string& path, const std::string& source);

}  // namespace sarvelo::hosts
