// Boxes through measured time series, as every tool makes them: the
// constraint file read and checked before any box is made, the box
// constrained after it is generated, and what was done recorded in the box's
// metadata.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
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
  // Added to the file's (y, z) to give box-frame positions: {0, 0} for the
  // box frame, host_frame_shift for the host frame.
  std::array<double, 2> position_shift{0.0, 0.0};
  std::string frame = "box";  // as given, for the metadata
  // The model's standard deviation of u, against which a series mean beyond
  // kTotalVelocitySigmas of it is refused as total velocity (unless its mean
  // is subtracted); computed from the box's expectation when not given.
  std::optional<double> model_sigma_u;
};

inline constexpr double kTotalVelocitySigmas = 3.0;

// The shift from the host frame (Y m from the hub, positive to the left
// looking downwind; Z m above the ground) to the box frame for the grid of
// `written` points the host files hold, centred on the hub: y = Y + (ny - 1)
// dy / 2, z = Z - (hub - (nz - 1) dz / 2).
std::array<double, 2> host_frame_shift(const SimulationParameters& parameters,
                                       const std::array<std::size_t, 3>& written, double hub_height);

// What constraining did, for sarvelo.json.
struct ConstraintRecord {
  std::string file, sha256;
  std::size_t count = 0;
  std::size_t skipped = 0;  // samples of the file left out as missing values
  double noise = 0.0, wind_speed = 0.0;
  bool subtract_series_mean = false;
  std::string frame = "box";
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
  std::size_t skipped = 0;  // samples of the file left out as missing values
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
