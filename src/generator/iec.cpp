// IEC 61400-1 normal turbulence and the alpha_eps of a box.
#include "generator/iec.hpp"

#include <cmath>

#include "common/number_text.hpp"
#include "generator/box_variance.hpp"

namespace sarvelo::iec {
namespace {

bool finite_positive(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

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
  return reference_intensity(turbulence_class) * (0.75 * wind_speed + 5.6);
}

double turbulence_scale(double hub_height) {
  if (!finite_positive(hub_height))
    throw InvalidArgument("hub_height", "hub_height must be finite and positive, got " +
                                            number_text(hub_height));
  return hub_height < 60.0 ? 0.7 * hub_height : 42.0;
}

IecParameters iec_parameters(double sigma1, double hub_height, const SimulationParameters& box,
                             int threads) {
  if (!finite_positive(sigma1))
    throw InvalidArgument("sigma1", "sigma1 must be finite and positive, got " + number_text(sigma1));
  IecParameters result;
  result.sigma1 = sigma1;
  result.hub_height = hub_height;
  result.lambda1 = turbulence_scale(hub_height);
  result.length_scale = 0.8 * result.lambda1;
  result.gamma = kGamma;
  SimulationParameters unit = box;
  unit.alpha_eps = 1.0f;
  unit.length_scale = static_cast<float>(result.length_scale);
  unit.shear_gamma = static_cast<float>(kGamma);
  unit.seed = 1;
  const double variance = expected_variances(unit, threads)[0];
  result.alpha_eps = sigma1 * sigma1 / variance;
  return result;
}

}  // namespace sarvelo::iec
