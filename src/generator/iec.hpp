// Turbulence parameters of a box after IEC 61400-1 (ed. 3, normal turbulence
// model and the uniform-shear model of annex C), for the tools and the Python
// package alike.
//
// Gamma = 3.9 and L = 0.8 Lambda1, with the longitudinal turbulence scale
// parameter Lambda1 = 0.7 z below 60 m hub height and 42 m above. sigma1 =
// I_ref (0.75 V_hub + 5.6 m/s) for the turbulence classes A+, A, B and C.
// A finite periodic box holds less variance than the continuous model, so the
// spectral level alpha_eps is chosen for the generator's discrete box: its
// expected sigma_u equals sigma1 (expected_variances, which is linear in
// alpha_eps).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "generator/simulation.hpp"

namespace sarvelo::iec {

inline constexpr double kGamma = 3.9;

enum class TurbulenceClass { a_plus, a, b, c };

// "A+", "A", "B" or "C"; nothing for any other text.
std::optional<TurbulenceClass> parse_turbulence_class(std::string_view name);
std::string class_name(TurbulenceClass turbulence_class);
// I_ref: 0.18, 0.16, 0.14, 0.12.
double reference_intensity(TurbulenceClass turbulence_class);

// I_ref (0.75 V + 5.6). Throws InvalidArgument("wind_speed") unless V is
// finite and positive.
double normal_turbulence_sigma1(TurbulenceClass turbulence_class, double wind_speed);

// Lambda1 = 0.7 z below 60 m, else 42 m. Throws InvalidArgument("hub_height")
// unless z is finite and positive.
double turbulence_scale(double hub_height);

struct IecParameters {
  double sigma1 = 0.0;      // m/s, the target standard deviation of u
  double hub_height = 0.0;  // m
  double lambda1 = 0.0;     // m
  double length_scale = 0.0;  // m, 0.8 lambda1
  double gamma = kGamma;
  double alpha_eps = 0.0;   // m^(4/3)/s^2, for the box
};

// The parameters that give `box` (its points, lengths and alias correction;
// the other fields are not used) the expected sigma_u = sigma1. Throws
// InvalidArgument naming "sigma1", "hub_height" or a box argument.
IecParameters iec_parameters(double sigma1, double hub_height, const SimulationParameters& box,
                             int threads = 1);

}  // namespace sarvelo::iec
