// Boxes through measured time series, as every tool makes them: the
// constraint file read and checked before any box is made, the box
// constrained after it is generated, and what was done recorded in the box's
// metadata.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "constrain/time_series.hpp"
#include "generator/requested_extent.hpp"
#include "generator/simulation.hpp"

namespace sarvelo::boxfile {

struct ConstraintRequest {
  std::filesystem::path file;  // CSV or netCDF time series (see constrain/time_series.hpp)
  double wind_speed = 0.0;     // m/s, carries the box past the sensors (frozen turbulence)
  double noise = -1.0;         // m/s; negative: kDefaultNoiseFraction of the model's std of u
  bool subtract_series_mean = false;  // take each sensor's mean off its series
};

// What constraining did, for sarvelo.json.
struct ConstraintRecord {
  std::string file, sha256;
  std::size_t count = 0;
  double noise = 0.0, wind_speed = 0.0;
  bool subtract_series_mean = false;
  std::string solver;
  int iterations = 0;
  double residual = 0.0, max_mismatch = 0.0;
};

// The record as sarvelo.json holds it ("constraints").
nlohmann::ordered_json constraint_json(const ConstraintRecord& record);

// The checked constraints of one request for boxes of one parameter set.
struct PreparedConstraints {
  ConstraintRequest request;
  std::string sha256;
  ConstraintSet set;
};

// Reads and checks the file against the box written at `extent` (its samples
// must lie in the part of the box that is written). Throws InvalidArgument
// naming "constraints", "wind_speed" or "constraint_noise".
PreparedConstraints prepare_constraints(const ConstraintRequest& request,
                                        const CheckedParameters& parameters, Extent extent);

// Constrains the internal box `field` (as simulate() fills it with `maths`)
// in place, with the covariance of `covariances` when given (the same bits).
// Throws FatalError when the solver does not converge.
ConstraintRecord apply_constraints(const PreparedConstraints& constraints,
                                   const CheckedParameters& parameters, std::span<float> field,
                                   int threads, Maths maths, CovarianceCache* covariances = nullptr);

}  // namespace sarvelo::boxfile
