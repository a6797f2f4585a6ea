// Metadata sections of the host formats.
#include "pipeline/host_metadata.hpp"

#include <cmath>

namespace sarvelo::hosts {
namespace {

// Turns plain structs into ordered JSON, one function for each metadata section; no state is
// shared and no call order is needed. The sections keep the order in which keys are inserted, so
// moving an assignment changes the written file. An optional input that is not set leaves its key
// out instead of giving null, so a reader must test for the key first. Numbers derived here, such
// as expected sigmas and turbulence intensity, come only from the arguments, without reading any
// samples.
template <class T>
void put_optional(MetadataJson& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

MetadataJson triple(const std::array<double, 3>& values) {
  return MetadataJson::array({values[0], values[1], values[2]});
}

}  // namespace

// Nested braces become a JSON object when each element is a pair that starts with a string, which
// is how "axes" and the two orders get their keys. The plane rule in decreasing x, for nx = 8:
// file plane 0 is box plane 0, file plane 1 is box plane 7. In decreasing y with ny = 5, file row
// 0 is box row 4.
MetadataJson frame_json() {
  return {
      {"handedness", "right"},
      {"axes", {{"x", "along the mean wind (downwind)"},
                {"y", "to the left looking downwind"},
                {"z", "up"}}},
      {"sample_position", "x = i dx, y = j dy, z = k dz for sample (i, j, k) of the box"},
      {"periodic_x", "the box is points_x dx long; its last sample is one step short of that"},
      {"advection",
       "frozen turbulence carried by the mean wind meets a fixed rotor in decreasing x"},
      {"x_order",
       {{"increasing", "file plane p is box plane p"},
        {"decreasing",
         "file plane p is box plane (nx - p) mod nx, met by a rotor at x = 0 at t = p dx / U"}}},
      {"y_order",
       {{"increasing", "file row j is box row j"},
        {"decreasing", "file row j is box row ny - 1 - j (InflowWind's rows run from +Y)"}}},
      {"lateral_placement", "host formats centre the grid on the hub laterally and vertically"},
  };
}

// The time step is the time the mean wind takes to cross one x spacing: 2 m at 10 m/s gives 0.2 s.
// wind_speed must not be zero, as it is the divisor.
MetadataJson site_json(const Site& site, const HostBox& box) {
  return {
      {"wind_speed", site.wind_speed},
      {"hub_height", site.hub_height},
      {"shear_exponent", site.shear_exponent},
      {"mean_profile", "U (z / hub_height)^shear_exponent, added to u by the host (inflowwind, "
                       "amrwind) or in the file (bts, hh), and box.nc's mean_u"},
      {"time_step", static_cast<double>(box.spacing[0]) / site.wind_speed},
      {"grid_bottom", grid_bottom(box, site)},
  };
}

MetadataJson provenance_json(const Provenance& p) {
  MetadataJson j;
  j["given_as"] = p.given_as;
  put_optional(j, "turbulence_class", p.turbulence_class);
  put_optional(j, "reference_intensity", p.reference_intensity);
  put_optional(j, "wind_speed", p.wind_speed);
  put_optional(j, "hub_height", p.hub_height);
  put_optional(j, "sigma1", p.sigma1);
  put_optional(j, "lambda1", p.lambda1);
  if (p.fit) j["fit"] = *p.fit;
  put_optional(j, "turbulence_model", p.turbulence_model);
  put_optional(j, "turbine_class", p.turbine_class);
  put_optional(j, "edition", p.edition);
  // The levels are written only with a chosen one: without it the section is left out, even if
  // either alpha_eps is set.
  if (p.spectral_level) {
    MetadataJson level;
    level["chosen"] = *p.spectral_level;
    put_optional(level, "alpha_eps_box", p.alpha_eps_box);
    put_optional(level, "alpha_eps_annex_c", p.alpha_eps_annex_c);
    // Variance is proportional to alpha_eps, so the variance per unit times a level gives that
    // level's variance, and its root the sigma: 40 and 0.1 give a variance of 4 and a sigma of 2
    // m/s. Both levels are needed for the comparison.
    if (p.unit_variance && p.alpha_eps_box && p.alpha_eps_annex_c) {
      // The expectation behind the box level, and what each level gives this box.
      level["expected_box_variance_u_per_alpha_eps"] = *p.unit_variance;
      level["expected_box_sigma_u"] = {
          {"box", std::sqrt(*p.unit_variance * *p.alpha_eps_box)},
          {"annex-c", std::sqrt(*p.unit_variance * *p.alpha_eps_annex_c)}};
    }
    level["box"] = "alpha_eps such that this box's expected sigma_u is sigma1: the expectation "
                   "sums every wavenumber of the internal periodic box (points_x x 2 points_y x "
                   "2 points_z) from the amplitude matrices the generator draws with";
    level["annex-c"] = "alpha_eps of the continuous model with sigma_iso = 0.55 sigma1, "
                       "independent of the box";
    j["spectral_level"] = std::move(level);
  }
  return j;
}

// The two flags are written in either case, the measured numbers only for what was asked, so
// values left at their defaults in `applied` are not taken for measurements.
MetadataJson adjustments_json(const Adjustments& asked, const AppliedAdjustments& applied) {
  MetadataJson j;
  j["remove_mean"] = asked.remove_mean;
  if (asked.remove_mean) j["removed_mean"] = triple(applied.removed_mean);
  j["scale_to_target"] = asked.target_sigma.has_value();
  if (asked.target_sigma) {
    j["target_sigma"] = triple(*asked.target_sigma);
    j["scale_factors"] = triple(applied.scale_factors);
  }
  return j;
}

MetadataJson summary_json(const GridSummary& s, const HostBox& grid,
                          const std::optional<Site>& site, const ExpectedMoments& expected,
                          const AppliedAdjustments& applied) {
  const auto& f = applied.scale_factors;
  // A factor multiplies samples, so it scales sigma once and a covariance by the factors of both
  // components. A variance of 4 with factor 1.5 gives sigma 3; a u-w covariance of -1 with factors
  // 1.5 and 0.8 becomes -1.2.
  const std::array<double, 3> sigma = {std::sqrt(expected.variances[0]) * f[0],
                                       std::sqrt(expected.variances[1]) * f[1],
                                       std::sqrt(expected.variances[2]) * f[2]};
  MetadataJson hub = {
      {"at", s.hub_node ? "the hub node"
                        : "the mean of the nodes around the hub (even counts have none at it)"},
      {"mean", triple(s.hub_mean)},
      {"sigma", triple(s.hub_sigma)},
      {"uw_covariance", s.hub_uw}};
  MetadataJson expect = {{"mean", triple({0.0, 0.0, 0.0})},
                         {"sigma", triple(sigma)},
                         {"uw_covariance", expected.uw * f[0] * f[2]}};
  if (site) {
    // The samples are fluctuations, so the hub's own mean is added to the site's speed: 10 m/s
    // with a hub mean of 0.5 gives 10.5, and a sigma of 1.05 then gives an intensity of 0.1. The
    // expected mean is zero, so the expected intensity divides by the site's speed alone.
    const double speed = site->wind_speed + s.hub_mean[0];
    hub["mean_speed"] = speed;
    hub["ti"] = s.hub_sigma[0] / speed;
    expect["mean_speed"] = site->wind_speed;
    expect["ti"] = sigma[0] / site->wind_speed;
  }
  // `hub` is moved from here, so its site values must be in place before this.
  MetadataJson j = {
      {"statistics", "population moments over x of the written host grid (fluctuations, m/s)"},
      {"grid_points", MetadataJson::array({grid.points[1], grid.points[2]})},
      {"hub", std::move(hub)},
      {"sigma_over_grid", {{"min", triple(s.sigma_min)}, {"max", triple(s.sigma_max)}}}};
  if (s.rotor_diameter)
    j["rotor"] = {{"diameter", *s.rotor_diameter},
                  {"nodes", s.rotor_nodes},
                  {"sigma", triple(s.rotor_sigma)}};
  // Comes last so that the key follows "rotor" when there is one.
  j["expected"] = std::move(expect);
  return j;
}

// The x order is the caller's to give, while the y order follows from the format alone.
MetadataJson file_json(const std::string& name, Format format, XOrder order,
                       const std::string& role, std::size_t bytes, const std::string& sha256) {
  return {{"name", name},     {"format", format_name(format)}, {"x_order", x_order_name(order)},
          {"y_order", y_order_name(format)},
          {"role", role},     {"bytes", bytes},                {"sha256", sha256}};
}

}  // namespace sarvelo::hosts
