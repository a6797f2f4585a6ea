// Duration, time step, the host grid and its tower line as generator sizes.
#include "pipeline/load_case.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/number_text.hpp"

namespace sarvelo::loadcase {
namespace {

// Turns a requested run and host grid into sizes for the generator, then takes the host's samples
// out of the periodic box it fills. time_axis and host_grid validate and derive, and
// apply_time_axis and apply_grid pass the sizes on before generation. Afterwards grid_samples cuts
// out grid and tower, adjust_samples scales them in place and use_grid hands them to the host box.
// The internal box has twice points_y and points_z samples, so cutting and sizing must agree on
// that doubling. load_case_text and parse_load_case_text carry the derived values as text, while
// load_case_json describes them for the metadata.
bool finite_positive(double value) { return std::isfinite(value) && value > 0.0; }

// Zero, negative, infinite and NaN values are all refused. The argument's name goes both into the
// exception and into its text.
void require_positive(double value, const char* argument, const char* what) {
  if (!finite_positive(value))
    throw InvalidArgument(argument, std::string(argument) + " must be " + what +
                                        ", finite and positive, got " + number_text(value));
}

// The largest power of two that a 32-bit signed count can hold, so the doubling in time_axis ends
// in range.
constexpr std::int64_t kMaxSteps = std::int64_t{1} << 30;

// Rounded to centimetres for messages, 12.3456 giving 12.35; comparisons use the unrounded values.
std::string metres(double value) { return number_text(std::round(value * 100.0) / 100.0); }

}  // namespace

TimeAxis time_axis(double duration, double time_step, double wind_speed) {
  require_positive(duration, "duration", "the run's length in s");
  require_positive(time_step, "time_step", "the time step in s");
  require_positive(wind_speed, "wind_speed", "the mean wind speed at the hub in m/s");
  const double steps = std::ceil(duration / time_step);
  // Bounds the doubling loop and the narrowing to 32 bits below. A quotient that overflows to
  // infinity is refused here too.
  if (!(steps <= static_cast<double>(kMaxSteps)))
    throw InvalidArgument("duration", "duration " + number_text(duration) + " s at time_step " +
                                          number_text(time_step) + " s needs more than 2^30 steps");
  TimeAxis axis;
  std::int64_t n = 1;
  // The product, not the quotient, decides: points_x dt >= duration exactly as stated.
  while (static_cast<double>(n) * time_step < duration) n *= 2;
  // 600 s at 0.05 s needs 12000 steps, so n doubles up to 16384 and the period is 819.2 s. At 10
  // m/s length_x is then 8192 m.
  axis.points_x = static_cast<std::int32_t>(n);
  axis.duration = duration;
  axis.time_step = time_step;
  axis.period = static_cast<double>(n) * time_step;
  axis.length_x = static_cast<float>(static_cast<double>(n) * wind_speed * time_step);
  return axis;
}

// Rounds a span in steps up to a power of two, which the internal box doubles, so the span fits in
// half a period. 11 points span 10 steps and give 16; 17 points span 16 and still give 16; 18
// points give 32. A span of zero or less gives 1.
std::int32_t half_period_points(std::int64_t span_steps) {
  return static_cast<std::int32_t>(std::bit_ceil(static_cast<std::uint64_t>(std::max<std::int64_t>(span_steps, 1))));
}

HostGrid host_grid(const GridRequest& r) {
  // At least two points are needed because the steps divide by the count less one.
  if (r.ny < 2 || r.nz < 2 || r.ny > (1 << 20) || r.nz > (1 << 20))
    throw InvalidArgument("grid_points", "grid_points must be two counts from 2 (to 2^20), got " +
                                             number_text(r.ny) + "," + number_text(r.nz));
  require_positive(r.width, "grid_width", "the span between the outer points in y (m)");
  require_positive(r.height, "grid_height", "the span between the outer points in z (m)");
  require_positive(r.hub_height, "hub_height", "the hub height in m");
  HostGrid g;
  g.ny = r.ny;
  g.nz = r.nz;
  // The steps are rounded to float here, and the half spans below are computed back from them
  // rather than from the request. Bottom, rotor check and tower thus follow the grid that is
  // really sampled.
  g.dy = static_cast<float>(r.width / (r.ny - 1));
  g.dz = static_cast<float>(r.height / (r.nz - 1));
  g.hub_height = r.hub_height;
  const double half_height = (r.nz - 1) * static_cast<double>(g.dz) / 2.0;
  const double half_width = (r.ny - 1) * static_cast<double>(g.dy) / 2.0;
  g.bottom = r.hub_height - half_height;
  // A bottom at exactly zero is refused as well. A 100 m high grid on a 90 m hub has its bottom at
  // 40 m and passes.
  if (!(g.bottom > 0.0))
    throw InvalidArgument("hub_height", "the grid, " + metres(2.0 * half_height) +
                                            " m high and centred on the hub at " +
                                            metres(r.hub_height) +
                                            " m, would touch or cross the ground");
  // Only an odd count has a middle point, so both must be odd: 11 x 11 has a hub node, 11 x 10 has
  // none.
  g.hub_node = r.ny % 2 == 1 && r.nz % 2 == 1;
  if (r.rotor_diameter) {
    const double d = *r.rotor_diameter;
    require_positive(d, "rotor_diameter", "the rotor diameter in m");
    // One step to spare on every side: the rotor and a step fit in each half.
    const double need_width = d + 2.0 * g.dy, need_height = d + 2.0 * g.dz;
    // A 100 m rotor with steps of 10 m needs 120 m each way; a span of exactly that passes.
    if (2.0 * half_width < need_width || 2.0 * half_height < need_height)
      throw InvalidArgument(
          "rotor_diameter",
          "a " + metres(d) + " m rotor needs a grid of at least " + metres(need_width) + " m x " +
              metres(need_height) + " m (one step to spare on every side); the grid spans " +
              metres(2.0 * half_width) + " m x " + metres(2.0 * half_height) + " m with steps " +
              metres(g.dy) + " m x " + metres(g.dz) + " m");
  }
  g.rotor_diameter = r.rotor_diameter;
  // The middle column for an odd count, 5 of 11; for an even one the column just on the negative y
  // side of the hub, 4 of 10.
  g.tower_column = (r.ny - 1) / 2;
  // Counts the whole steps from the bottom to the ground, plus the bottom itself: 40 m with 10 m
  // steps gives 5 points, at 40, 30, 20, 10 and 0 m.
  if (r.tower) g.tower_points = static_cast<std::int32_t>(std::floor(g.bottom / g.dz)) + 1;
  g.points_y = half_period_points(r.ny - 1);
  const std::int32_t grid_z = half_period_points(r.nz - 1);
  // Grid and tower share the half period in z, so the tower's wrapped samples cannot run into the
  // grid's top rows. With nz = 17 the grid alone takes 16; 4 rows below it make 20 steps, so
  // points_z grows to 32 and the flag below is set.
  g.points_z = half_period_points(std::int64_t{r.nz} - 1 + std::max(g.tower_points - 1, 0));
  g.z_grown_for_tower = g.points_z > grid_z;
  g.length_y = static_cast<float>(g.points_y) * g.dy;  // exact: a power of two
  g.length_z = static_cast<float>(g.points_z) * g.dz;
  return g;
}

// Sets only the x sizes, as apply_grid sets only y and z, so the two can be called in either
// order.
void apply_time_axis(const TimeAxis& axis, SimulationParameters& p) {
  p.points_x = axis.points_x;
  p.length_x = axis.length_x;
}

void apply_grid(const HostGrid& grid, SimulationParameters& p) {
  p.points_y = grid.points_y;
  p.points_z = grid.points_z;
  p.length_y = grid.length_y;
  p.length_z = grid.length_z;
}

void copy_grid_component(const SimulationParameters& p, const HostGrid& g,
                         std::span<const float> internal, std::span<float> out) {
  const std::size_t nx = p.points_x, n2 = 2 * static_cast<std::size_t>(p.points_y),
                    n3 = 2 * static_cast<std::size_t>(p.points_z);
  const std::size_t ny = g.ny, nz = g.nz;
  float* to = out.data();
  for (std::size_t i = 0; i < nx; ++i)
    for (std::size_t j = 0; j < ny; ++j, to += nz)
      std::copy_n(internal.data() + (i * n2 + j) * n3, nz, to);
}

void copy_tower_component(const SimulationParameters& p, const HostGrid& g,
                          std::span<const float> internal, std::span<float> out) {
  const std::size_t nx = p.points_x, n2 = 2 * static_cast<std::size_t>(p.points_y),
                    n3 = 2 * static_cast<std::size_t>(p.points_z);
  const std::size_t column = g.tower_column, count = g.tower_points;
  for (std::size_t i = 0; i < nx; ++i) {
    const float* line = internal.data() + (i * n2 + column) * n3;
    // Periodicity puts the samples below the grid at the far end of the line: with n3 = 32, point
    // 1 is sample 31 and point 2 is sample 30. The modulo brings point 0 back to sample 0, the
    // grid's bottom row; without it the read would fall past the line.
    for (std::size_t k = 0; k < count; ++k) out[i * count + k] = line[(n3 - k) % n3];
  }
}

GridSamples grid_samples(const SimulationParameters& p, const HostGrid& g,
                         std::span<const float> field) {
  const std::size_t nx = p.points_x;
  // The 4 is the doubling in y times the doubling in z. The components follow one another, so
  // `field` must hold three times this.
  const std::size_t each = nx * 4 * static_cast<std::size_t>(p.points_y) * p.points_z;
  GridSamples samples;
  for (std::size_t c = 0; c < 3; ++c) {
    const auto component = field.subspan(c * each, each);
    samples.grid[c].resize(nx * g.ny * g.nz);
    copy_grid_component(p, g, component, samples.grid[c]);
    samples.tower[c].resize(nx * g.tower_points);
    copy_tower_component(p, g, component, samples.tower[c]);
  }
  return samples;
}

std::array<std::vector<float>, 3> hub_series(const HostGrid& g, const GridSamples& samples) {
  // Index of the centre node in a plane: for 11 x 11 it is 5 * 11 + 5 = 60, and each further plane
  // adds 121. With an even count this is a node beside the hub, which is why adjust_samples asks
  // for hub_node first.
  const std::size_t ny = g.ny, nz = g.nz, hub = (ny / 2) * nz + nz / 2;
  std::array<std::vector<float>, 3> series;
  for (std::size_t c = 0; c < 3; ++c) {
    const std::vector<float>& grid = samples.grid[c];
    for (std::size_t at = hub; at < grid.size(); at += ny * nz) series[c].push_back(grid[at]);
  }
  return series;
}

hosts::AppliedAdjustments adjust_samples(const hosts::Adjustments& a,
                                         const std::optional<HostGrid>& host_grid,
                                         std::array<std::vector<float>, 3>& copies,
                                         GridSamples* grid) {
  // Comes before the hub check, so a hub setting with nothing to adjust is no error.
  if (!a.remove_mean && !a.target_sigma) return {};
  if (a.scale_at == hosts::ScaleAt::hub && !(grid && host_grid && host_grid->hub_node))
    throw hosts::AdjustmentError("scaling at the hub needs a host grid with a node at the hub");
  // With no grid the copies are both measured and adjusted.
  if (!grid) return hosts::apply_adjustments({copies[0], copies[1], copies[2]}, a);
  std::array<std::vector<float>, 3> hub;
  if (a.scale_at == hosts::ScaleAt::hub) hub = hub_series(*host_grid, *grid);
  // Measured once on the host grid, before any samples change, and then applied alike to the
  // copies, the grid and the tower. Separate measurements would give the tower's point 0 a
  // different value from the grid node it repeats. The hub series are empty unless scaling is at
  // the hub.
  const hosts::AppliedAdjustments applied = hosts::measure_adjustments(
      {grid->grid[0], grid->grid[1], grid->grid[2]}, {hub[0], hub[1], hub[2]}, a);
  hosts::apply_measured({copies[0], copies[1], copies[2]}, applied);
  hosts::apply_measured({grid->grid[0], grid->grid[1], grid->grid[2]}, applied);
  hosts::apply_measured({grid->tower[0], grid->tower[1], grid->tower[2]}, applied);
  return applied;
}

// Replaces the lateral sizes along with the samples, so that they agree; points[0] stays, as the
// cut keeps every x plane.
void use_grid(hosts::HostBox& host, const HostGrid& g, const GridSamples& samples) {
  for (std::size_t c = 0; c < 3; ++c) {
    host.components[c] = samples.grid[c];
    host.tower[c] = samples.tower[c];
  }
  host.points[1] = static_cast<std::size_t>(g.ny);
  host.points[2] = static_cast<std::size_t>(g.nz);
  host.tower_points = static_cast<std::size_t>(g.tower_points);
}

nlohmann::ordered_json load_case_json(const LoadCase& load_case) {
  nlohmann::ordered_json j;
  if (const auto& t = load_case.time)
    j["run"] = {{"duration", t->duration},
                {"time_step", t->time_step},
                {"points_x", t->points_x},
                {"period", t->period},
                {"rule", "points_x the smallest power of two with points_x time_step >= duration; "
                         "length_x = points_x wind_speed time_step"}};
  if (const auto& g = load_case.grid) {
    // Computed from the float steps, as in host_grid, so the limits are those of the sampled
    // points.
    const double half_width = (g->ny - 1) * static_cast<double>(g->dy) / 2.0;
    const double top = g->bottom + (g->nz - 1) * static_cast<double>(g->dz);
    j["grid"] = {
        {"points", {g->ny, g->nz}},
        {"spacing", {static_cast<double>(g->dy), static_cast<double>(g->dz)}},
        {"y", {-half_width, half_width}},
        {"z", {g->bottom, top}},
        {"y_meaning", "m from the hub, positive to the left looking downwind (InflowWind's Y)"},
        {"z_meaning", "m above the ground"},
        {"hub_height", g->hub_height},
        {"hub_node", g->hub_node},
        {"tower_points", g->tower_points},
        {"tower_column", g->tower_column},
        {"tower_z", {g->bottom, g->bottom - std::max(g->tower_points - 1, 0) * static_cast<double>(g->dz)}},
        {"internal_samples", "grid point (iy, iz) is internal sample (iy, iz); tower point k is "
                             "internal sample (tower_column, -k modulo the internal z size)"},
        {"half_period_rule", "the grid in y, and the grid with the tower line in z, span at most "
                             "half of the internal box's period"},
        {"z_grown_for_tower", g->z_grown_for_tower}};
  }
  return j;
}

// The keys must match those parse_load_case_text reads. A plain json object sorts its keys, so
// equal values give equal text whatever the order here. The float sizes survive the trip, since
// widening to double and narrowing back is exact.
std::string load_case_text(const LoadCase& load_case) {
  nlohmann::json j = nlohmann::json::object();
  if (const auto& t = load_case.time)
    j["time"] = {{"points_x", t->points_x}, {"length_x", t->length_x}, {"duration", t->duration},
                 {"time_step", t->time_step}, {"period", t->period}};
  if (const auto& g = load_case.grid)
    j["grid"] = {{"ny", g->ny}, {"nz", g->nz}, {"dy", g->dy}, {"dz", g->dz},
                 {"hub_height", g->hub_height}, {"bottom", g->bottom}, {"hub_node", g->hub_node},
                 {"tower_points", g->tower_points}, {"tower_column", g->tower_column},
                 {"points_y", g->points_y}, {"points_z", g->points_z},
                 {"length_y", g->length_y}, {"length_z", g->length_z},
                 {"z_grown_for_tower", g->z_grown_for_tower}};
  // No time and no grid give an empty text instead of "{}", which the parser takes as an empty
  // load case.
  return j.empty() ? std::string() : j.dump();
}

LoadCase parse_load_case_text(const std::string& text) {
  LoadCase load_case;
  if (text.empty()) return load_case;
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    if (j.contains("time")) {
      const auto& t = j.at("time");
      // Filled by position, so the values must stay in the order of TimeAxis's members.
      load_case.time = TimeAxis{t.at("points_x").get<std::int32_t>(), t.at("length_x").get<float>(),
                                t.at("duration").get<double>(), t.at("time_step").get<double>(),
                                t.at("period").get<double>()};
    }
    if (j.contains("grid")) {
      // Derived sizes are read as stored, not computed again or compared with each other. A
      // missing key or a wrong type throws, and the handler below turns that into InvalidArgument,
      // so callers need not know the JSON library.
      const auto& g = j.at("grid");
      HostGrid grid;
      grid.ny = g.at("ny").get<std::int32_t>();
      grid.nz = g.at("nz").get<std::int32_t>();
      grid.dy = g.at("dy").get<float>();
      grid.dz = g.at("dz").get<float>();
      grid.hub_height = g.at("hub_height").get<double>();
      grid.bottom = g.at("bottom").get<double>();
      grid.hub_node = g.at("hub_node").get<bool>();
      grid.tower_points = g.at("tower_points").get<std::int32_t>();
      grid.tower_column = g.at("tower_column").get<std::int32_t>();
      grid.points_y = g.at("points_y").get<std::int32_t>();
      grid.points_z = g.at("points_z").get<std::int32_t>();
      grid.length_y = g.at("length_y").get<float>();
      grid.length_z = g.at("length_z").get<float>();
      grid.z_grown_for_tower = g.at("z_grown_for_tower").get<bool>();
      load_case.grid = grid;
    }
  } catch (const nlohmann::json::exception& e) {
    throw InvalidArgument("load_case", std::string("malformed load case: ") + e.what());
  }
  return load_case;
}

// For 100 m x 100 m on a 90 m hub, Y runs from -50 to 50 m and Z from 40 to 140 m. Y is relative
// to the hub, Z to the ground.
std::string span_text(const HostGrid& g) {
  const double half_width = (g.ny - 1) * static_cast<double>(g.dy) / 2.0;
  const double top = g.bottom + (g.nz - 1) * static_cast<double>(g.dz);
  return "Y " + metres(-half_width) + " to " + metres(half_width) + " m, Z " + metres(g.bottom) +
         " to " + metres(top) + " m";
}

}  // namespace sarvelo::loadcase
