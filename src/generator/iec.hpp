// Turbulence parameters of a box after IEC 61400-1 (the normal, extreme and
// extreme-wind turbulence models of editions 3 and 4, and the uniform-shear
// model of annex C), for the tools and the Python package alike.
//
// Gamma = 3.9 and L = 0.8 Lambda1, with the longitudinal turbulence scale
// parameter Lambda1 = 0.7 z below 60 m hub height and 42 m above. sigma1 =
// I_ref (0.75 V_hub + 5.6 m/s) for the turbulence classes A+, A, B and C.
// A finite periodic box holds less variance than the continuous model, so the
// spectral level alpha_eps is chosen for the generator's discrete box: its
// expected sigma_u equals sigma1 (expected_variances, which is linear in
// alpha_eps), unless the continuous model's level is asked for.
#pragma once

#include <optional>
#include <span>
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

// The turbulence models of the design load cases: normal (NTM, DLC 1.1 and
// 1.2), extreme (ETM, DLC 1.3) and the turbulent extreme wind model (EWM).
enum class TurbulenceModel { ntm, etm, ewm };
// "NTM", "ETM" or "EWM"; nothing for any other text.
std::optional<TurbulenceModel> parse_turbulence_model(std::string_view name);
std::string model_name(TurbulenceModel model);

// Wind turbine classes I, II and III: V_ref 50, 42.5 and 37.5 m/s.
enum class TurbineClass { i, ii, iii };
std::optional<TurbineClass> parse_turbine_class(std::string_view name);
std::string turbine_class_name(TurbineClass turbine_class);
double reference_wind_speed(TurbineClass turbine_class);

// The edition that defines a class: "IEC 61400-1 ed. 4" for A+ (added by
// edition 4), "IEC 61400-1 ed. 3 and 4" for the others, whose models the two
// editions share.
std::string edition_name(TurbulenceClass turbulence_class);

// sigma1 of the model at the hub: NTM I_ref (0.75 V + 5.6); ETM c I_ref
// (0.072 (V_ave / c + 3)(V / c - 4) + 10) with c = 2 m/s and V_ave = 0.2 V_ref
// of the turbine class; EWM 0.11 V (the class plays no part). Throws
// InvalidArgument naming "wind_speed", or "turbine_class" for ETM without one.
double model_sigma1(TurbulenceModel model, TurbulenceClass turbulence_class,
                    std::optional<TurbineClass> turbine_class, double wind_speed);

// How alpha_eps is set. box: this box's expected sigma_u equals sigma1 (the
// expectation sums every wavenumber of the internal periodic box, from the
// amplitude matrices the generator draws with). annex_c: the continuous model
// with sigma_iso = 0.55 sigma1, the same for every box.
enum class SpectralLevel { box, annex_c };
std::optional<SpectralLevel> parse_spectral_level(std::string_view name);
std::string spectral_level_name(SpectralLevel level);  // "box" or "annex-c"

// The continuous model's level: the von Karman spectrum holds sigma_iso^2 =
// (2/3) alpha_eps L^(2/3) Gamma(5/2) Gamma(1/3) / (2 Gamma(17/6)) per
// component, so alpha_eps = 3 sigma_iso^2 / (kVonKarmanIntegral L^(2/3)), with
// L^(2/3) from the portable pow. Throws InvalidArgument naming "sigma1" or
// "length_scale".
inline constexpr double kVonKarmanIntegral = 2.0650318278429425;  // Gamma(5/2) Gamma(1/3) / Gamma(17/6)
double annex_c_alpha_eps(double sigma1, double length_scale);

struct IecParameters {
  double sigma1 = 0.0;      // m/s, the target standard deviation of u
  double hub_height = 0.0;  // m
  double lambda1 = 0.0;     // m
  double length_scale = 0.0;  // m, 0.8 lambda1
  double gamma = kGamma;
  double alpha_eps = 0.0;   // m^(4/3)/s^2, for the box: that of `level`
  SpectralLevel level = SpectralLevel::box;
  double alpha_eps_box = 0.0, alpha_eps_annex_c = 0.0;  // both levels
  // The box's expected variance of u per unit alpha_eps (m^2/s^2 per
  // m^(4/3)/s^2): alpha_eps_box = sigma1^2 / it.
  double unit_variance = 0.0;
};

// The parameters that give `box` (its points, lengths and alias correction;
// the other fields are not used) the expected sigma_u = sigma1 (level box) or
// the continuous model's level (annex_c); both levels are computed. Throws
// InvalidArgument naming "sigma1" (also for a sigma1 whose alpha_eps would
// pass alpha_eps_limit(), with the limit of sigma1), "hub_height" or a box
// argument.
IecParameters iec_parameters(double sigma1, double hub_height, const SimulationParameters& box,
                             int threads = 1, SpectralLevel level = SpectralLevel::box);

// The same from the box's expected variance of u per unit alpha_eps, taken
// from an earlier result for the same points, lengths, alias correction and
// hub height (IecParameters::unit_variance): for callers that derive many
// sigma1 on one box, which then sum over it once.
IecParameters iec_parameters_for_unit(double sigma1, double hub_height,
                                      const SimulationParameters& box, double unit_variance,
                                      SpectralLevel level = SpectralLevel::box);

// `box` with the derived alpha_eps, length_scale and gamma, each rounded to
// float once.
SimulationParameters with_parameters(const SimulationParameters& box, const IecParameters& derived);

// iec_parameters() and the box with them (`box`'s points, lengths, alias
// correction and seed) into `field`, as simulate() makes it: with more than
// one thread the box's normal stream is drawn while the expected variance is
// summed (simulate_derived, and its memory), so that the route costs about
// one box where the stream is the longer part. The same parameters and bits
// as iec_parameters() followed by simulate(). Throws as the two do.
IecParameters simulate_iec(double sigma1, double hub_height, const SimulationParameters& box,
                           std::span<float> field, const SimulationOptions& options = {},
                           SpectralLevel level = SpectralLevel::box);

}  // namespace sarvelo::iec
