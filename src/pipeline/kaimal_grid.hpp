// A Kaimal wind field on a load-case grid: the host grid's samples and its
// tower line, as the host files take them, and what sarvelo.json records of
// the model that made them.
//
// The field is drawn on the grid extended downwards by the tower line's rows
// (tower point k, at height bottom - k dz, is that grid's sample in the
// tower's column), so the tower points are coherent with the grid as the
// grid's own points are. Plane i of the samples holds time (points_x - i)
// modulo points_x, the frozen-turbulence convention x = -U t of the tensor
// boxes: the host files, written in decreasing x, hold the series in time
// order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaimal/kaimal_field.hpp"
#include "pipeline/load_case.hpp"

namespace sarvelo::loadcase {

// The model that makes the wind field: the uniform-shear spectral tensor (a
// box, frozen turbulence) or the IEC Kaimal model (a series at each point of
// the load-case grid).
enum class FieldModel : std::uint8_t { tensor, kaimal };
const char* field_model_name(FieldModel model);
std::optional<FieldModel> parse_field_model(std::string_view name);

// The turbulence of a Kaimal run, as the IEC choice gives it.
struct KaimalTurbulence {
  double wind_speed = 0.0;  // V_hub, m/s
  double sigma1 = 0.0;      // m/s
  double lambda1 = 0.0;     // m
  kaimal::VwCoherence vw_coherence = kaimal::VwCoherence::none;
};

// The generator's inputs for the grid (extended by the tower rows) and time axis.
kaimal::KaimalInputs kaimal_inputs(const HostGrid& grid, const TimeAxis& axis,
                                   const KaimalTurbulence& turbulence, std::int32_t seed, Maths maths);

struct KaimalSamples {
  // points_x x ny x nz floats per component (x slowest, z fastest), and
  // points_x x tower_points.
  std::array<std::vector<float>, 3> grid, tower;
  kaimal::KaimalInputs inputs;
  kaimal::KaimalReport report;
};

// One component at a time, so the peak is the three components of the
// extended grid. Throws kaimal::InvalidInput and FatalError as the generator.
KaimalSamples kaimal_samples(const HostGrid& grid, const TimeAxis& axis,
                             const KaimalTurbulence& turbulence, std::int32_t seed, Maths maths,
                             int threads);

// Bytes kaimal_samples holds at its peak.
std::uint64_t kaimal_samples_bytes(const HostGrid& grid, const TimeAxis& axis);

// The model section of sarvelo.json: the model, its parameters, the
// frequencies, the embedding and the expected variances.
nlohmann::ordered_json kaimal_json(const KaimalSamples& samples);

// The sizes sarvelo.json gives a Kaimal field in place of a tensor box's:
// "parameters" (the model, steps x grid points, time step, grid spacing,
// turbulence, v and w coherence and seed), "internal" (the grid with the
// tower line's rows, on which the field is drawn), "points", "lengths" and
// "grid_spacing" of the written grid (x = -V t: dx = V dt, the hosts' x
// spacing; each length is its points times its spacing, as for a box).
// `dx` is the hosts' x spacing, m.
nlohmann::ordered_json kaimal_sizes_json(const KaimalSamples& samples, const HostGrid& grid,
                                         float dx);

}  // namespace sarvelo::loadcase
