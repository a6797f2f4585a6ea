// Constraint files for the tools: checks before the box, the solve after it.
#include "pipeline/constrained_box.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "formats/sha256.hpp"
#include "constrain/constrain.hpp"

namespace sarvelo::boxfile {

PreparedConstraints prepare_constraints(const ConstraintRequest& request,
                                        const CheckedParameters& checked, Extent extent) {
  const SimulationParameters& parameters = checked;
  check_constraint_noise(request.noise, "constraint_noise");
  PreparedConstraints prepared;
  prepared.request = request;
  {
    std::ifstream in(request.file, std::ios::binary);
    if (!in) throw InvalidArgument("constraints", "cannot read the constraint file " + request.file.string());
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    prepared.sha256 = sha256_hex(std::as_bytes(std::span(bytes.data(), bytes.size())));
  }
  const TimeSeriesTable table = read_time_series(request.file);
  const BoxGrid grid = box_grid(parameters);
  const ConstraintLimits limits = extent == Extent::internal
                                      ? internal_limits(grid)
                                      : ConstraintLimits{grid.n1, parameters.points_y,
                                                         parameters.points_z};
  prepared.set = constraints_from_series(table, {request.wind_speed, request.subtract_series_mean}, grid,
                                         limits);
  return prepared;
}

ConstraintRecord apply_constraints(const PreparedConstraints& constraints,
                                   const CheckedParameters& parameters, std::span<float> field,
                                   int threads, Maths maths, CovarianceCache* covariances) {
  ConstrainOptions options;
  options.noise = constraints.request.noise;
  options.threads = threads;
  options.maths = maths;
  const ConstrainReport report =
      covariances ? constrain(*covariances, parameters, field, constraints.set, options)
                  : constrain(parameters, field, constraints.set, options);
  ConstraintRecord record;
  record.file = constraints.request.file.string();
  record.sha256 = constraints.sha256;
  record.count = report.count;
  record.noise = report.noise;
  record.wind_speed = constraints.request.wind_speed;
  record.subtract_series_mean = constraints.request.subtract_series_mean;
  record.solver = solver_name(report.solver);
  record.iterations = report.iterations;
  record.residual = report.residual;
  record.max_mismatch = report.max_mismatch;
  return record;
}

nlohmann::ordered_json constraint_json(const ConstraintRecord& c) {
  return {{"file", c.file},
          {"sha256", c.sha256},
          {"count", c.count},
          {"noise", c.noise},
          {"wind_speed", c.wind_speed},
          {"subtract_series_mean", c.subtract_series_mean},
          {"frozen_turbulence", "x = -wind_speed * time, modulo length_x"},
          {"solver", c.solver},
          {"iterations", c.iterations},
          {"residual", c.residual},
          {"max_mismatch", c.max_mismatch}};
}

}  // namespace sarvelo::boxfile
