// A box in load-case terms: how long the run lasts and its time step, and the
// grid a host sees around the rotor (its points, spans, the hub, the tower
// line below it), turned into the generator's points and lengths. The rules
// depend on no turbulence model.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "generator/simulation.hpp"
#include "formats/host_box.hpp"
#include "pipeline/adjustments.hpp"

namespace sarvelo::loadcase {

// The time step when none is given: 20 samples a second, fine enough for the
// blade-passing harmonics of a large rotor.
inline constexpr double kDefaultTimeStep = 0.05;  // s

// The box's x axis for a run: points_x the smallest power of two with
// points_x dt >= duration, length_x = points_x U dt (in double, rounded once),
// so the box's period covers the run and its time step dx / U is dt.
struct TimeAxis {
  std::int32_t points_x = 0;
  float length_x = 0.0f;   // m
  double duration = 0.0;   // s, as asked
  double time_step = 0.0;  // s, as asked
  double period = 0.0;     // s, points_x dt: the box repeats after it
};

// Throws InvalidArgument naming "duration", "time_step" or "wind_speed" for
// a value that is not finite and positive, or a run beyond 2^30 steps.
TimeAxis time_axis(double duration, double time_step, double wind_speed);

// The grid a host reads: ny x nz points (any counts from 2; an odd count puts
// a node at the hub), spanning width x height between the outer points and
// centred on the hub.
struct GridRequest {
  std::int32_t ny = 0, nz = 0;
  double width = 0.0, height = 0.0;  // m
  double hub_height = 0.0;           // m
  std::optional<double> rotor_diameter;  // m; checked against the grid when given
  bool tower = true;  // tower points below the grid when its bottom is above ground
};

// The grid and where its samples lie in the generator's internal box: grid
// point (iy, iz) is internal sample (iy, iz); tower point k (at height bottom -
// k dz) is internal sample (tower_column, -k modulo the internal z size), so
// tower point 0 is the grid's own bottom sample of that column. The stated
// box's lateral sizes are the smallest powers of two under the half-period
// rule: every written extent (the grid in y; the grid and the tower line in z)
// spans at most half the internal period, so no two written points are closer
// through the periodic wrap than directly.
struct HostGrid {
  std::int32_t ny = 0, nz = 0;
  float dy = 0.0f, dz = 0.0f;  // m, width / (ny - 1) and height / (nz - 1) in float
  double hub_height = 0.0, bottom = 0.0;  // m; bottom = hub - (nz - 1) dz / 2
  bool hub_node = false;                  // ny and nz odd
  std::int32_t tower_points = 0;  // floor(bottom / dz) + 1, or 0 without a tower
  std::int32_t tower_column = 0;  // (ny - 1) / 2: the hub's column, or the one beside it
  std::int32_t points_y = 0, points_z = 0;  // the stated box; internal twice as many
  float length_y = 0.0f, length_z = 0.0f;   // points dy and points dz, exact
  bool z_grown_for_tower = false;  // the tower needed a larger points_z than the grid alone
  std::optional<double> rotor_diameter;  // m, as checked: the summary's rotor disc
};

// Throws InvalidArgument naming "grid_points", "grid_width", "grid_height",
// "hub_height" (a grid reaching the ground) or "rotor_diameter" (a grid that
// does not cover the rotor with at least one step to spare on every side; the
// message names the sizes in one line).
HostGrid host_grid(const GridRequest& request);

// The smallest power of two n with 2 n >= 2 span, i.e. n >= span steps: the
// stated size whose internal box (2 n points) holds `span` steps within half
// its period.
std::int32_t half_period_points(std::int64_t span_steps);

// Sets the x axis or the lateral sizes of `parameters`.
void apply_time_axis(const TimeAxis& axis, SimulationParameters& parameters);
void apply_grid(const HostGrid& grid, SimulationParameters& parameters);

// The grid's samples of one component: points_x x ny x nz floats (x slowest,
// z fastest) copied from its internal block (points_x x 2 points_y x 2
// points_z floats) of `parameters`.
void copy_grid_component(const SimulationParameters& parameters, const HostGrid& grid,
                         std::span<const float> internal, std::span<float> out);
// The tower line's samples of one component: points_x x tower_points floats,
// point index fastest.
void copy_tower_component(const SimulationParameters& parameters, const HostGrid& grid,
                          std::span<const float> internal, std::span<float> out);

// The host grid's samples of a whole field (three internal components, as
// simulate() fills it): the grid and the tower line of each component.
struct GridSamples {
  std::array<std::vector<float>, 3> grid, tower;
};
GridSamples grid_samples(const SimulationParameters& parameters, const HostGrid& grid,
                         std::span<const float> field);
// The series of the grid's hub node (points_x floats per component): the
// centre node of a grid with odd counts. Only for grid.hub_node.
std::array<std::vector<float>, 3> hub_series(const HostGrid& grid, const GridSamples& samples);

// Applies `adjustments` to the file copies and the grid's samples alike,
// measured on what the hosts read: the grid when there is one (its hub node's
// series for scaling at the hub), else the copies. Throws
// hosts::AdjustmentError.
hosts::AppliedAdjustments adjust_samples(const hosts::Adjustments& adjustments,
                                         const std::optional<HostGrid>& host_grid,
                                         std::array<std::vector<float>, 3>& copies,
                                         GridSamples* grid);

// Points `host` (the box's spacing) at the grid's samples and tower line.
void use_grid(hosts::HostBox& host, const HostGrid& grid, const GridSamples& samples);

// A run in load-case terms, as far as it was given: its time axis and its
// host grid.
struct LoadCase {
  std::optional<TimeAxis> time;
  std::optional<HostGrid> grid;
};

// The load case for sarvelo.json: the run (duration, time step, period) and
// the grid (points, spacing, spans around the hub, the hub node, the tower
// line, where the grid lies in the internal box and the half-period rule).
nlohmann::ordered_json load_case_json(const LoadCase& load_case);

// The load case as plain JSON text that travels with a box's choice (to batch
// workers, through the Python package), and back; empty text is no load case.
// The parse throws InvalidArgument("load_case") for malformed text.
std::string load_case_text(const LoadCase& load_case);
LoadCase parse_load_case_text(const std::string& text);

// "Y -62 to 62 m, Z 28 to 152 m" (Y from the hub, Z above ground), for messages.
std::string span_text(const HostGrid& grid);

}  // namespace sarvelo::loadcase
