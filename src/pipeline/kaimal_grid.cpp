// Kaimal wind fields on the load-case grid and their metadata.
#include "pipeline/kaimal_grid.hpp"

#include <algorithm>
#include <charconv>

#include "common/number_text.hpp"

namespace sarvelo::loadcase {

// Draws a Kaimal field on the host grid extended down by the tower's rows, splits it into grid and
// tower samples, and describes the result as JSON. kaimal_inputs sets the extended size,
// kaimal_samples generates and rearranges, and the JSON functions read the KaimalSamples it
// returns. The offset from tower_rows ties the generator's size, the cut and the memory estimate
// together, so they must change as one. Within a component time runs slowest, then y, then z.
const char* field_model_name(FieldModel model) {
  return model == FieldModel::kaimal ? "kaimal" : "tensor";
}

// The match is exact and case-sensitive; any other text gives nullopt, leaving the error to the
// caller.
std::optional<FieldModel> parse_field_model(std::string_view name) {
  if (name == "tensor") return FieldModel::tensor;
  if (name == "kaimal") return FieldModel::kaimal;
  return std::nullopt;
}

namespace {

// Rows of the extended grid below the host grid: tower point 0 is the
// grid's own bottom row.
std::int32_t tower_rows(const HostGrid& grid) { return std::max(grid.tower_points - 1, 0); }

}  // namespace

kaimal::KaimalInputs kaimal_inputs(const HostGrid& grid, const TimeAxis& axis,
                                   const KaimalTurbulence& t, std::int32_t seed, Maths maths) {
  kaimal::KaimalInputs in;
  in.points_y = grid.ny;
  // With nz = 11 and 4 tower points, 3 rows lie below the grid and the generator gets 14. No tower
  // points adds 0 rows, not -1.
  in.points_z = grid.nz + tower_rows(grid);
  in.dy = grid.dy;
  in.dz = grid.dz;
  in.time_steps = axis.points_x;
  in.dt = axis.time_step;
  in.wind_speed = t.wind_speed;
  in.sigma1 = t.sigma1;
  in.lambda1 = t.lambda1;
  in.vw_coherence = t.vw_coherence;
  in.seed = seed;
  in.maths = maths;
  return in;
}

// Counts the extended rows for all three components, since shrinking a vector in kaimal_samples
// keeps its capacity. Widening to 64 bits before multiplying keeps the product from overflowing.
// For 1024 steps, ny = nz = 11 and 4 tower points: 1892352 bytes of field and 49152 of tower.
std::uint64_t kaimal_samples_bytes(const HostGrid& grid, const TimeAxis& axis) {
  const std::uint64_t rows = std::uint64_t(grid.nz + tower_rows(grid));
  return 3 * std::uint64_t(axis.points_x) * std::uint64_t(grid.ny) * rows * sizeof(float) +
         3 * std::uint64_t(axis.points_x) * std::uint64_t(grid.tower_points) * sizeof(float);
}

KaimalSamples kaimal_samples(const HostGrid& grid, const TimeAxis& axis, const KaimalTurbulence& t,
                             std::int32_t seed, Maths maths, int threads) {
  KaimalSamples s;
  s.inputs = kaimal_inputs(grid, axis, t, seed, maths);
  // Checked before any buffer is sized from these counts.
  kaimal::validate(s.inputs);
  const std::size_t nx = std::size_t(axis.points_x), ny = std::size_t(grid.ny);
  const std::size_t nz = std::size_t(grid.nz), rows = std::size_t(s.inputs.points_z);
  const std::size_t below = std::size_t(tower_rows(grid)), towers = std::size_t(grid.tower_points);
  for (int k = 0; k < 3; ++k) {
    // The generator writes straight into the returned vector, which is then cut down in place; no
    // second field is held.
    std::vector<float>& field = s.grid[k];
    field.resize(nx * ny * rows);
    // u's report: it always has the embedding (v and w only with iec).
    const kaimal::KaimalReport report = kaimal::generate_kaimal_component(s.inputs, k, field, threads);
    if (k == 0) s.report = report;
    // The tower must be read before the rows are packed, which overwrites those below the grid.
    // Point j is row below - j: with 4 points, below is 3, so point 0 is row 3 (the grid's bottom)
    // and point 3 is row 0. j stays at or under `below`, so the unsigned difference cannot wrap.
    s.tower[k].resize(nx * towers);
    for (std::size_t t = 0; t < nx; ++t)
      for (std::size_t j = 0; j < towers; ++j)
        s.tower[k][t * towers + j] = field[(t * ny + std::size_t(grid.tower_column)) * rows + below - j];
    // The grid's rows, moved forward in place (never onto what is still to be read).
    for (std::size_t t = 0; t < nx; ++t)
      for (std::size_t iy = 0; iy < ny; ++iy)
        std::copy_n(field.begin() + std::ptrdiff_t((t * ny + iy) * rows + below), nz,
                    field.begin() + std::ptrdiff_t((t * ny + iy) * nz));
    // With 14 rows, 3 of them below the grid, column 1 has moved from offset 17 to 11. What is
    // left past the packed samples is stale and dropped here.
    field.resize(nx * ny * nz);
    // Plane i holds time (nx - i) mod nx: planes i and nx - i trade places.
    const std::size_t plane = ny * nz;
    // Stopping at i < nx - i swaps each pair once; going on would undo the swaps. For nx = 8 the
    // pairs are 1 and 7, 2 and 6, 3 and 5, while planes 0 and 4 stay.
    for (std::size_t i = 1; i < nx - i; ++i)
      std::swap_ranges(field.begin() + std::ptrdiff_t(i * plane), field.begin() + std::ptrdiff_t((i + 1) * plane),
                       field.begin() + std::ptrdiff_t((nx - i) * plane));
    std::vector<float>& tower = s.tower[k];
    // The tower gets the same exchange, so that its plane i holds the same time as the grid's.
    for (std::size_t i = 1; i < nx - i; ++i)
      std::swap_ranges(tower.begin() + std::ptrdiff_t(i * towers), tower.begin() + std::ptrdiff_t((i + 1) * towers),
                       tower.begin() + std::ptrdiff_t((nx - i) * towers));
  }
  return s;
}

// The embedding and the expected variances come from the report kept for u. The scales are
// computed again from the stored inputs, so they match the drawn field.
nlohmann::ordered_json kaimal_json(const KaimalSamples& s) {
  const kaimal::KaimalInputs& in = s.inputs;
  const kaimal::ComponentScales scales = kaimal::component_scales(in);
  const kaimal::KaimalReport& r = s.report;
  return {
      {"name", "kaimal"},
      {"standard", "IEC 61400-1 ed. 3 annex B (Kaimal spectra, exponential coherence)"},
      {"wind_speed", in.wind_speed},
      {"sigma1", in.sigma1},
      {"lambda1", in.lambda1},
      {"sigma", scales.sigma},
      {"integral_scales", scales.length},
      {"coherence_scale", scales.coherence_length},
      {"spectra", "S_k(f) = 4 sigma_k^2 (L_k / V) / (1 + 6 f L_k / V)^(5/3), one-sided"},
      {"u_coherence", "exp(-12 sqrt((f r / V)^2 + (0.12 r / L_c)^2))"},
      {"vw_coherence", kaimal::vw_coherence_name(in.vw_coherence)},
      {"frequencies", "m / (points_x dt), m = 1 .. points_x / 2 - 1 (no mean, no Nyquist term)"},
      {"time_steps", in.time_steps},
      {"time_step", in.dt},
      {"seed", in.seed},
      {"embedding",
       {{"minimal", {r.minimal_embedding.my, r.minimal_embedding.mz}},
        {"largest", {r.largest_embedding.my, r.largest_embedding.mz}},
        {"cut_off_frequencies", r.cut_off_frequencies},
        {"largest_dropped_eigenvalue", r.largest_dropped_eigenvalue},
        {"negligible_eigenvalue", kaimal::kNegligibleEigenvalue}}},
      {"expected_variances", r.expected_variances},
  };
}

namespace {

// A float as the JSON number with the float's shortest decimal text.
nlohmann::ordered_json float_number(float value) {
  // Widening 0.1f directly would print 0.10000000149011612; going through its text gives the
  // double 0.1.
  const std::string text = number_text(value);
  double number = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

nlohmann::ordered_json float_numbers(float a, float b, float c) {
  return nlohmann::ordered_json::array({float_number(a), float_number(b), float_number(c)});
}

}  // namespace

nlohmann::ordered_json kaimal_sizes_json(const KaimalSamples& s, const HostGrid& grid, float dx) {
  const kaimal::KaimalInputs& in = s.inputs;
  const float nx = static_cast<float>(in.time_steps);
  // A length is points times spacing, not the span between outer points: 11 rows of 10 m give 110
  // m though they span 100 m. The row count is the argument because the internal grid and the
  // written one differ only there: 14 rows give 140 m.
  const auto lengths = [&](std::int32_t rows) {
    return float_numbers(nx * dx, static_cast<float>(grid.ny) * grid.dy,
                         static_cast<float>(rows) * grid.dz);
  };
  const nlohmann::ordered_json points = {in.time_steps, grid.ny, grid.nz};
  return {
      {"parameters",
       {{"model", field_model_name(FieldModel::kaimal)},
        {"points", points},
        {"time_step", in.dt},
        {"grid_spacing", {float_number(grid.dy), float_number(grid.dz)}},
        {"wind_speed", in.wind_speed},
        {"sigma1", in.sigma1},
        {"lambda1", in.lambda1},
        {"vw_coherence", kaimal::vw_coherence_name(in.vw_coherence)},
        {"seed", in.seed}}},
      {"internal",
       {{"points", {in.time_steps, in.points_y, in.points_z}},
        {"lengths", lengths(in.points_z)},
        {"what", "the grid with the tower line's rows below it, on which the field is drawn: "
                 "steps x points_y x points_z"}}},
      {"grid_spacing", float_numbers(dx, grid.dy, grid.dz)},
      {"points", points},
      {"lengths", lengths(grid.nz)},
  };
}

}  // namespace sarvelo::loadcase
