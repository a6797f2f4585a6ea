// IEC 61400-1 normal turbulence and the alpha_eps of a box.
#include "generator/iec.hpp"

#include <cmath>

#include "common/number_text.hpp"
#include "generator/box_variance.hpp"
#include "numerics/maths.hpp"

namespace sarvelo::iec {
namespace {

// Derives the spectrum parameters of a turbulence box from a target standard deviation sigma1 and
// a hub height. The lookups turn text into classes and classes into constants, which
// normal_turbulence_sigma1 and model_sigma1 combine with a wind speed into sigma1. iec_parameters
// then computes the box's u variance at alpha_eps 1, and iec_parameters_for_unit scales that to
// sigma1 or takes the closed formula of annex_c_alpha_eps instead. with_parameters writes the
// result into a box request, and simulate_iec hands this chain to simulate_derived as a callback.
bool finite_positive(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

// The match is exact and case-sensitive: "a" gives nullopt, which the caller must handle.
std::optional<TurbulenceClass> parse_turbulence_class(std::string_view name) {
  if (name == "A+") return TurbulenceClass::a_plus;
  if (name == "A") return TurbulenceClass::a;
  if (name == "B") return TurbulenceClass::b;
  if (name == "C") return TurbulenceClass::c;
  return std::nullopt;
}

std::string class_name(TurbulenceClass turbulence_class) {
  switch (turbulence_class) {
    case TurbulenceClass::a_plus: return "A+";
    case TurbulenceClass::a: return "A";
    case TurbulenceClass::b: return "B";
    case TurbulenceClass::c: return "C";
  }
  return "?";
}

double reference_intensity(TurbulenceClass turbulence_class) {
  switch (turbulence_class) {
    case TurbulenceClass::a_plus: return 0.18;
    case TurbulenceClass::a: return 0.16;
    case TurbulenceClass::b: return 0.14;
    case TurbulenceClass::c: return 0.12;
  }
  return 0.0;
}

double normal_turbulence_sigma1(TurbulenceClass turbulence_class, double wind_speed) {
  if (!finite_positive(wind_speed))
    throw InvalidArgument("wind_speed", "wind_speed must be finite and positive, got " +
                                            number_text(wind_speed));
  // Class A at 10 m/s gives 0.16 * (7.5 + 5.6) = 2.096 m/s.
  return reference_intensity(turbulence_class) * (0.75 * wind_speed + 5.6);
}

double turbulence_scale(double hub_height) {
  if (!finite_positive(hub_height))
    throw InvalidArgument("hub_height", "hub_height must be finite and positive, got " +
                                            number_text(hub_height));
  // The branches meet at 60 m, where 0.7 * 60 = 42, so the scale has no jump; a hub at 50 m gives
  // 35.
  return hub_height < 60.0 ? 0.7 * hub_height : 42.0;
}

std::optional<TurbulenceModel> parse_turbulence_model(std::string_view name) {
  if (name == "NTM") return TurbulenceModel::ntm;
  if (name == "ETM") return TurbulenceModel::etm;
  if (name == "EWM") return TurbulenceModel::ewm;
  return std::nullopt;
}

std::string model_name(TurbulenceModel model) {
  switch (model) {
    case TurbulenceModel::ntm: return "NTM";
    case TurbulenceModel::etm: return "ETM";
    case TurbulenceModel::ewm: return "EWM";
  }
  return "?";
}

std::optional<TurbineClass> parse_turbine_class(std::string_view name) {
  if (name == "I") return TurbineClass::i;
  if (name == "II") return TurbineClass::ii;
  if (name == "III") return TurbineClass::iii;
  return std::nullopt;
}

std::string turbine_class_name(TurbineClass turbine_class) {
  switch (turbine_class) {
    case TurbineClass::i: return "I";
    case TurbineClass::ii: return "II";
    case TurbineClass::iii: return "III";
  }
  return "?";
}

double reference_wind_speed(TurbineClass turbine_class) {
  switch (turbine_class) {
    case TurbineClass::i: return 50.0;
    case TurbineClass::ii: return 42.5;
    case TurbineClass::iii: return 37.5;
  }
  return 0.0;
}

std::string edition_name(TurbulenceClass turbulence_class) {
  return turbulence_class == TurbulenceClass::a_plus ? "IEC 61400-1 ed. 4"
                                                     : "IEC 61400-1 ed. 3 and 4";
}

double model_sigma1(TurbulenceModel model, TurbulenceClass turbulence_class,
                    std::optional<TurbineClass> turbine_class, double wind_speed) {
  if (model == TurbulenceModel::ntm) return normal_turbulence_sigma1(turbulence_class, wind_speed);
  if (!finite_positive(wind_speed))
    throw InvalidArgument("wind_speed", "wind_speed must be finite and positive, got " +
                                            number_text(wind_speed));
  // Neither class enters here: a wind speed of 50 m/s gives 5.5 m/s whatever they are.
  if (model == TurbulenceModel::ewm) return 0.11 * wind_speed;
  if (!turbine_class)
    throw InvalidArgument("turbine_class",
                          "the extreme turbulence model needs the turbine class (I, II or III), "
                          "whose V_ave = 0.2 V_ref it uses");
  constexpr double c = 2.0;  // m/s
  const double v_ave = 0.2 * reference_wind_speed(*turbine_class);
  return c * reference_intensity(turbulence_class) *
         (0.072 * (v_ave / c + 3.0) * (wind_speed / c - 4.0) + 10.0);
}

std::optional<SpectralLevel> parse_spectral_level(std::string_view name) {
  if (name == "box") return SpectralLevel::box;
  if (name == "annex-c") return SpectralLevel::annex_c;
  return std::nullopt;
}

std::string spectral_level_name(SpectralLevel level) {
  return level == SpectralLevel::annex_c ? "annex-c" : "box";
}

double annex_c_alpha_eps(double sigma1, double length_scale) {
  if (!finite_positive(sigma1))
    throw InvalidArgument("sigma1", "sigma1 must be finite and positive, got " + number_text(sigma1));
  if (!finite_positive(length_scale))
    throw InvalidArgument("length_scale", "length_scale must be finite and positive, got " +
                                              number_text(length_scale));
  const double sigma_iso = 0.55 * sigma1;
  // Solves sigma_iso^2 = K * alpha_eps * L^(2/3) / 3 for alpha_eps, with K the kVonKarmanIntegral.
  // Doubling sigma1 therefore gives four times the level.
  return 3.0 * (sigma_iso * sigma_iso) /
         (kVonKarmanIntegral * PortableMaths::pow(length_scale, 2.0 / 3.0));
}

namespace {

// The box at the unit level with the route's length scale and gamma: its
// expected variance of u is the unit_variance of IecParameters.
SimulationParameters unit_box(double sigma1, double hub_height, const SimulationParameters& box) {
  // Only sigma1 is tested here; turbulence_scale below tests the hub height, so when both are
  // wrong sigma1 is the one reported.
  if (!finite_positive(sigma1))
    throw InvalidArgument("sigma1", "sigma1 must be finite and positive, got " + number_text(sigma1));
  SimulationParameters unit = box;
  unit.alpha_eps = 1.0f;
  unit.length_scale = static_cast<float>(0.8 * turbulence_scale(hub_height));
  unit.shear_gamma = static_cast<float>(kGamma);
  return unit;
}

}  // namespace

IecParameters iec_parameters(double sigma1, double hub_height, const SimulationParameters& box,
                             int threads, SpectralLevel level) {
  SimulationParameters unit = unit_box(sigma1, hub_height, box);
  // The seed does not enter the expected variance, so a fixed one replaces the caller's.
  unit.seed = 1;
  return iec_parameters_for_unit(sigma1, hub_height, box, expected_variances(unit, threads)[0],
                                 level);
}

// unit_variance must be the u variance of this same box and hub height at alpha_eps 1; it is used
// as given. It does not depend on sigma1, so one value serves different sigma1 on the same box.
IecParameters iec_parameters_for_unit(double sigma1, double hub_height,
                                      const SimulationParameters& box, double unit_variance,
                                      SpectralLevel level) {
  unit_box(sigma1, hub_height, box);  // the same checks in the same order
  IecParameters result;
  result.sigma1 = sigma1;
  result.hub_height = hub_height;
  result.lambda1 = turbulence_scale(hub_height);
  result.length_scale = 0.8 * result.lambda1;
  result.gamma = kGamma;
  result.level = level;
  result.unit_variance = unit_variance;
  // Variance is proportional to alpha_eps, so dividing by the variance at level 1 gives the level
  // needed: sigma1 2 with a unit variance of 50 gives 4 / 50 = 0.08.
  result.alpha_eps_box = sigma1 * sigma1 / result.unit_variance;
  result.alpha_eps_annex_c = annex_c_alpha_eps(sigma1, result.length_scale);
  result.alpha_eps = level == SpectralLevel::annex_c ? result.alpha_eps_annex_c : result.alpha_eps_box;
  // alpha_eps grows as sigma1^2: the limit of the level is one of sigma1.
  const double limit = alpha_eps_limit(with_parameters(box, result));
  if (result.alpha_eps >= limit) {
    // Inverts the square law: an alpha_eps at four times the limit puts the sigma1 bound at half
    // the given value.
    const float sigma1_limit = static_cast<float>(sigma1 * std::sqrt(limit / result.alpha_eps));
    throw InvalidArgument("sigma1", "sigma1 must stay below " + number_text(sigma1_limit) +
                                        " for this box and hub height (its alpha_eps would pass " +
                                        number_text(static_cast<float>(limit)) + "), got " +
                                        number_text(sigma1));
  }
  return result;
}

// The other fields of box pass through unchanged, the seed included; the derived doubles are
// narrowed to float here.
SimulationParameters with_parameters(const SimulationParameters& box, const IecParameters& derived) {
  SimulationParameters p = box;
  p.alpha_eps = static_cast<float>(derived.alpha_eps);
  p.length_scale = static_cast<float>(derived.length_scale);
  p.shear_gamma = static_cast<float>(derived.gamma);
  return p;
}

IecParameters simulate_iec(double sigma1, double hub_height, const SimulationParameters& box,
                           std::span<float> field, const SimulationOptions& options,
                           SpectralLevel level) {
  IecParameters derived;
  // unit_box is evaluated first, so a bad sigma1 or hub height throws before simulate_derived
  // starts. The callback fills derived by reference, using the thread count it is handed, and
  // returns the checked request with the derived level in place of 1.
  simulate_derived(unit_box(sigma1, hub_height, box), field, options, [&](int threads) {
    derived = iec_parameters(sigma1, hub_height, box, threads, level);
    return CheckedParameters(with_parameters(box, derived));
  });
  return derived;
}

}  // namespace sarvelo::iec
