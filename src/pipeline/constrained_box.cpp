// Constraint files for the tools: checks before the box, the solve after it.
#include "pipeline/constrained_box.hpp"

#include <cmath>
#include <algorithm>
#include <fstream>
#include <map>
#include <iterator>
#include <vector>

#include "formats/sha256.hpp"
#include "constrain/constrain.hpp"
#include "common/number_text.hpp"
#include "generator/box_variance.hpp"

namespace sarvelo::boxfile {

namespace {

// A series of u whose mean is beyond kTotalVelocitySigmas of the model's
// sigma_u holds the total wind speed, not the fluctuations the box is.
void refuse_total_velocity(const TimeSeriesTable& table, const ConstraintRequest& request,
                           const SimulationParameters& parameters) {
  // Samples are grouped by exact (y, z), so each sensor position gets its own mean; one sum over
  // the table could let sensors of opposite sign cancel.
  std::map<std::pair<double, double>, std::pair<double, std::size_t>> sums;
  for (std::size_t i = 0; i < table.velocity.size(); ++i) {
    // A position seen for the first time starts at sum 0 and count 0, since the map
    // value-initialises new entries. The count is therefore at least 1 wherever it later divides.
    auto& [sum, count] = sums[{table.y[i], table.z[i]}];
    sum += table.velocity[i][0];
    ++count;
  }
  double largest = 0.0;
  // The magnitude counts, so a mean of -12 m/s is as telling as +12. With sigma_u 1.5 m/s the
  // limit is 4.5 m/s, and a sensor reading 9 and 11 (mean 10) is refused.
  for (const auto& [position, sum] : sums)
    largest = std::max(largest, std::fabs(sum.first / static_cast<double>(sum.second)));
  // An empty table or means of exactly zero end here, before the model's variance is worked out
  // for nothing.
  if (largest == 0.0) return;
  const double sigma_u = request.model_sigma_u ? *request.model_sigma_u
                                               : std::sqrt(expected_variances(parameters, 0)[0]);
  if (largest > kTotalVelocitySigmas * sigma_u)
    throw InvalidArgument("constraints",
                          "a series of u in " + request.file.string() + " has the mean " +
                              number_text(largest) + " m/s, beyond " +
                              number_text(kTotalVelocitySigmas) + " times the model's sigma_u (" +
                              number_text(sigma_u) +
                              " m/s): total velocity, not fluctuations; give "
                              "--subtract-series-mean to take each sensor's mean off");
}

}  // namespace

// Puts the hub at the centre of the written grid. With 5 by 5 points, steps of 2 m in y and 10 m
// in z and a hub at 90 m, half_width is 4 and bottom is 70, so the shift is {4, -70} and the hub
// (0, 90) lands on (4, 20).
std::array<double, 2> host_frame_shift(const SimulationParameters& p,
                                       const std::array<std::size_t, 3>& written,
                                       double hub_height) {
  // The steps come from the box's own lengths and counts, because `written` may cover fewer points
  // than the box.
  const double dy = p.length_y / static_cast<float>(p.points_y);
  const double dz = p.length_z / static_cast<float>(p.points_z);
  // n points span n - 1 steps. The subtraction is unsigned, so both counts must be at least 1.
  const double half_width = static_cast<double>(written[1] - 1) * dy / 2.0;
  const double bottom = hub_height - static_cast<double>(written[2] - 1) * dz / 2.0;
  return {half_width, -bottom};
}

PreparedConstraints prepare_constraints(const ConstraintRequest& request,
                                        const CheckedParameters& checked, Extent extent) {
  const SimulationParameters& parameters = checked;
  check_constraint_noise(request.noise, "constraint_noise");
  PreparedConstraints prepared;
  prepared.request = request;
  {
    // Binary mode keeps line endings untranslated, so the digest is that of the bytes on disk. The
    // block closes the file and frees its bytes before the table is read.
    std::ifstream in(request.file, std::ios::binary);
    if (!in) throw InvalidArgument("constraints", "cannot read the constraint file " + request.file.string());
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    prepared.sha256 = sha256_hex(std::as_bytes(std::span(bytes.data(), bytes.size())));
  }
  TimeSeriesTable table = read_time_series(request.file);
  // From here on the positions are in the box frame, which the grid limits below are stated in.
  for (std::size_t i = 0; i < table.y.size(); ++i) {
    table.y[i] += request.position_shift[0];
    table.z[i] += request.position_shift[1];
  }
  // Once each sensor's mean is to be taken off, a large mean does no harm, so the test is skipped.
  if (!request.subtract_series_mean) refuse_total_velocity(table, request, parameters);
  const BoxGrid grid = box_grid(parameters);
  // Along x the limit is the internal length grid.n1 for either extent; only y and z narrow to the
  // requested points when the internal box is not written.
  const ConstraintLimits limits = extent == Extent::internal
                                      ? internal_limits(grid)
                                      : ConstraintLimits{grid.n1, parameters.points_y,
                                                         parameters.points_z};
  prepared.skipped = table.skipped;
  prepared.set = constraints_from_series(table, {request.wind_speed, request.subtract_series_mean}, grid,
                                         limits);
  return prepared;
}

// Changes `field` in place, so it must run after the box is filled and before it is written.
// `constraints` must have been prepared for the same parameters, as its set was built on their
// grid.
ConstraintRecord apply_constraints(const PreparedConstraints& constraints,
                                   const CheckedParameters& parameters, std::span<float> field,
                                   int threads, Maths maths, CovarianceCache* covariances) {
  ConstrainOptions options;
  options.noise = constraints.request.noise;
  options.threads = threads;
  options.maths = maths;
  // The cache lets boxes that differ only in seed share one covariance; both calls get the same
  // options and set.
  const ConstrainReport report =
      covariances ? constrain(*covariances, parameters, field, constraints.set, options)
                  : constrain(parameters, field, constraints.set, options);
  ConstraintRecord record;
  record.file = constraints.request.file.string();
  record.sha256 = constraints.sha256;
  record.count = report.count;
  record.skipped = constraints.skipped;
  // Taken from the report, not the request, where a negative noise only stands for the default.
  record.noise = report.noise;
  record.wind_speed = constraints.request.wind_speed;
  record.subtract_series_mean = constraints.request.subtract_series_mean;
  record.frame = constraints.request.frame;
  record.solver = solver_name(report.solver);
  record.iterations = report.iterations;
  record.residual = report.residual;
  record.max_mismatch = report.max_mismatch;
  return record;
}

// Any frame other than "host" is described as the box frame. The frozen_turbulence rule means that
// at 10 m/s a sample at 3 s sits at x = -30 m, which is 970 m in a box 1000 m long.
nlohmann::ordered_json constraint_json(const ConstraintRecord& c) {
  return {{"file", c.file},
          {"sha256", c.sha256},
          {"count", c.count},
          {"skipped_missing", c.skipped},
          {"noise", c.noise},
          {"wind_speed", c.wind_speed},
          {"subtract_series_mean", c.subtract_series_mean},
          {"frame", c.frame == "host" ? "host: y from the hub (positive to the left looking "
                                        "downwind), z above the ground"
                                      : "box: metres from sample (0, 0)"},
          {"frozen_turbulence", "x = -wind_speed * time, modulo length_x"},
          {"solver", c.solver},
          {"iterations", c.iterations},
          {"residual", c.residual},
          {"max_mismatch", c.max_mismatch}};
}

}  // namespace sarvelo::boxfile
