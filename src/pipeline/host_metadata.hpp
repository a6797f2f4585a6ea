// The parts of a box's metadata (sarvelo.json) that say how it stands in a
// host: the frame, the site, how the turbulence parameters were chosen, the
// adjustments made to the samples, and every file with its format and x
// order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "formats/grid_summary.hpp"
#include "generator/box_variance.hpp"
#include "pipeline/adjustments.hpp"
#include "formats/host_box.hpp"
#include "formats/host_files.hpp"

namespace sarvelo::hosts {

using MetadataJson = nlohmann::ordered_json;

// How the turbulence parameters were chosen: "parameters" (alpha_eps,
// length_scale and gamma as given), "sigma1" (IEC with a given sigma1),
// "turbulence_class" (IEC normal turbulence from the class and wind speed) or
// "fit" (from a fit's result file, which `fit` describes).
struct Provenance {
  std::string given_as = "parameters";
  std::optional<std::string> turbulence_class;
  std::optional<double> reference_intensity, wind_speed, hub_height, sigma1, lambda1;
  std::optional<MetadataJson> fit;
  // The IEC model behind sigma1 ("NTM", "ETM", "EWM"), the turbine class
  // (ETM) and the edition that defines them, for a class.
  std::optional<std::string> turbulence_model, turbine_class, edition;
  // The spectral level chosen ("box" or "annex-c"), both levels, and this
  // box's expected variance of u per unit alpha_eps behind the box level.
  std::optional<std::string> spectral_level;
  std::optional<double> alpha_eps_box, alpha_eps_annex_c, unit_variance;
};

MetadataJson frame_json();
// The site, with the time step dx / U and the grid's lowest height.
MetadataJson site_json(const Site& site, const HostBox& box);
MetadataJson provenance_json(const Provenance& provenance);
MetadataJson adjustments_json(const Adjustments& asked, const AppliedAdjustments& applied);
// The summary of the written host grid ("summary"): the hub's mean, sigma,
// u-w covariance and, with the site, its mean speed and turbulence intensity
// sigma_u / (U + mean u); sigma's least and greatest over the grid's nodes;
// the rotor disc's average when its diameter is known; and beside them the
// values the model expects at a point of this box (its amplitude matrices'
// one-point moments), scaled as the samples were.
MetadataJson summary_json(const GridSummary& summary, const HostBox& grid,
                          const std::optional<Site>& site, const ExpectedMoments& expected,
                          const AppliedAdjustments& applied);

MetadataJson file_json(const std::string& name, Format format, XOrder order,
                       const std::string& role, std::size_t bytes, const std::string& sha256);

}  // namespace sarvelo::hosts
