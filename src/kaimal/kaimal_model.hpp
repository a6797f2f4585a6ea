// The Kaimal turbulence model of IEC 61400-1 (annex B): the inputs of a
// Kaimal wind field, their checks, the one-sided spectra of u, v and w and
// the exponential coherence of u between points of the rotor plane.
//
// The caller chooses sigma1 and Lambda1 (class, turbulence model, wind speed
// and hub height); this layer takes them as given.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "numerics/maths.hpp"

namespace sarvelo::kaimal {

// Coherence between points for v and w: none (independent points, the
// common practice, the standard being silent) or the u coherence's form.
enum class VwCoherence : std::uint8_t { none, iec };
const char* vw_coherence_name(VwCoherence coherence);
std::optional<VwCoherence> parse_vw_coherence(std::string_view name);

// Everything a Kaimal field depends on. The grid is points_y x points_z
// points of the rotor plane, dy and dz apart; each point gets a series of
// time_steps values dt apart, periodic over time_steps dt.
struct KaimalInputs {
  std::int32_t points_y = 0, points_z = 0;  // 1 .. kMaxGridPoints each
  double dy = 0.0, dz = 0.0;                // m, finite and positive
  std::int32_t time_steps = 0;              // a power of two, 4 .. 2^30
  double dt = 0.0;                          // s, finite and positive
  double wind_speed = 0.0;                  // V_hub, m/s
  double sigma1 = 0.0;                      // m/s, the standard deviation of u
  double lambda1 = 0.0;                     // m, the turbulence scale parameter
  VwCoherence vw_coherence = VwCoherence::none;
  std::int32_t seed = 0;                    // any value
  Maths maths = Maths::portable;
};

inline constexpr std::int32_t kMaxGridPoints = 4096;

// A rejected input; what() names it and its value ("wind_speed must be
// finite and positive, got -3").
class InvalidInput : public std::invalid_argument {
 public:
  InvalidInput(std::string argument, const std::string& message);
  const std::string& argument() const { return argument_; }

 private:
  std::string argument_;
};

// Throws InvalidInput for the first input out of its range (in the order of
// KaimalInputs), or for a field of 2^60 floats or more.
void validate(const KaimalInputs& inputs);

// Floats of the field: 3 time_steps points_y points_z.
std::size_t field_size(const KaimalInputs& inputs);

// Standard deviation and integral scale of each component (u, v, w):
// sigma_v = 0.8 sigma1, sigma_w = 0.5 sigma1; L_u = 8.1, L_v = 2.7 and
// L_w = 0.66 Lambda1. The coherence scale L_c is 8.1 Lambda1.
struct ComponentScales {
  std::array<double, 3> sigma{}, length{};
  double coherence_length = 0.0;
};
ComponentScales component_scales(const KaimalInputs& inputs);

// S_k(f) = 4 sigma_k^2 (L_k / V) / (1 + 6 f L_k / V)^(5/3), one-sided, in
// (m/s)^2 / Hz; double precision throughout.
template <class M>
double kaimal_spectrum(double sigma, double length, double wind_speed, double frequency);

// The decay rate kappa(f) = 12 sqrt((f / V)^2 + (0.12 / L_c)^2), 1/m, of the
// coherence Coh(r, f) = exp(-kappa(f) r): the same as
// exp(-12 sqrt((f r / V)^2 + (0.12 r / L_c)^2)) for every separation r.
double coherence_decay(double frequency, double wind_speed, double coherence_length);

// Frequency m of the field, m / (time_steps dt), Hz.
double frequency(const KaimalInputs& inputs, std::int32_t m);

// The expected variance of each component of a field: the sum of S_k df
// over the frequencies it holds, 1 .. time_steps / 2 - 1 (no mean, no
// Nyquist term), df = 1 / (time_steps dt).
std::array<double, 3> expected_variances(const KaimalInputs& inputs);

}  // namespace sarvelo::kaimal
