// The fields that describe one box, with one set of defaults, for the tool's
// input file (`sarvelo generate --config`), its options, the batch manifests
// and the Python package alike.
#pragma once

#include <array>
#include <cstdint>

namespace sarvelo::hosts {

// Every field of a box, as a manifest entry and the tool's input file name
// them; the tool's options are the same names with '-' between words.
inline constexpr const char* kBoxFields[] = {
    "name",          "out",           "seed",           "seeds",
    "points",        "lengths",       "alias_correction", "extent",
    "alpha_eps",     "length_scale",  "gamma",          "parameters",     "sigma1",
    "turbulence_class", "wind_speed", "hub_height",     "shear_exponent",
    "format",        "x_order",       "scale_to_target", "target_sigma",
    "remove_mean",   "constraints",   "constraint_noise", "subtract_series_mean",
    "maths",         "compress",
    // In load-case terms.
    "duration",      "time_step",     "grid_points",    "grid_width",  "grid_height",
    "rotor_diameter", "tower",        "turbulence_model", "turbine_class", "spectral_level",
    "scale_at",
    // The model of the field (tensor or kaimal) and a Kaimal field's v and w coherence.
    "model",         "vw_coherence"};

struct BoxDefaults {
  std::array<std::int32_t, 3> points{1024, 32, 32};
  std::array<float, 3> lengths{4096.0f, 128.0f, 128.0f};
  // The lateral aliases carry a large share of the energy above a fraction
  // of a hertz on grids of a few metres; without them the rotor harmonics
  // see too little turbulence.
  bool alias_correction = true;
  // The tool's turbulence when none is given (a manifest entry must give it).
  float alpha_eps = 0.1f;
  float length_scale = 29.4f;
  float gamma = 3.9f;
  std::int32_t seed = 1;
  const char* extent = "requested";
  const char* format = "raw";
  double shear_exponent = 0.2;  // IEC normal wind profile
  // Our correctly rounded maths: the same bits on every platform.
  const char* maths = "portable";
};

inline constexpr BoxDefaults kBoxDefaults{};

}  // namespace sarvelo::hosts
