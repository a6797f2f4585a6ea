// The Kaimal model's inputs, checks, spectra and coherence decay.
#include "kaimal/kaimal_model.hpp"

#include <cmath>
#include <utility>

#include "common/number_text.hpp"

namespace sarvelo::kaimal {

// Turns the inputs of a wind field into the numbers the generator works with: scales per
// component, the frequency grid, spectra, the coherence decay and the variances these imply. Each
// function works from its arguments alone and keeps no state. validate must come first, since the
// later functions divide by wind_speed, lambda1 and time_steps dt without checking them.
const char* vw_coherence_name(VwCoherence coherence) {
  return coherence == VwCoherence::iec ? "iec" : "none";
}

// Matches the exact lower-case names; "IEC" or an empty name gives nullopt, leaving the error to
// the caller.
std::optional<VwCoherence> parse_vw_coherence(std::string_view name) {
  if (name == "none") return VwCoherence::none;
  if (name == "iec") return VwCoherence::iec;
  return std::nullopt;
}

InvalidInput::InvalidInput(std::string argument, const std::string& message)
    : std::invalid_argument(message), argument_(std::move(argument)) {}

namespace {

void check_positive(const char* name, double value) {
  if (!(std::isfinite(value) && value > 0.0))
    throw InvalidInput(name, std::string(name) + " must be finite and positive, got " +
                                 number_text(value));
}

void check_count(const char* name, std::int32_t count) {
  if (count < 1 || count > kMaxGridPoints)
    throw InvalidInput(name, std::string(name) + " must be 1 to " + number_text(kMaxGridPoints) +
                                 ", got " + number_text(count));
}

}  // namespace

void validate(const KaimalInputs& in) {
  check_count("points_y", in.points_y);
  check_count("points_z", in.points_z);
  check_positive("dy", in.dy);
  check_positive("dz", in.dz);
  // n & (n - 1) clears the lowest set bit: 16 & 15 is 0 and passes, 12 & 11 is 8 and is refused.
  const std::int32_t n = in.time_steps;
  // At least one frequency lies between the mean and the Nyquist frequency.
  if (n < 4 || n > (1 << 30) || (n & (n - 1)) != 0)
    throw InvalidInput("time_steps", "time_steps must be a power of two from 4 to 2^30, got " +
                                         number_text(n));
  check_positive("dt", in.dt);
  check_positive("wind_speed", in.wind_speed);
  check_positive("sigma1", in.sigma1);
  check_positive("lambda1", in.lambda1);
  // Exact in double: every factor is below 2^31.
  const double floats = 3.0 * double(n) * double(in.points_y) * double(in.points_z);
  if (floats >= 0x1p60)
    throw InvalidInput("time_steps", "3 x time_steps x points_y x points_z must stay below 2^60 "
                                     "floats, got " + number_text(floats));
}

std::size_t field_size(const KaimalInputs& in) {
  // Widened before multiplying: 2^30 steps times 4096 points would overflow 32 bits.
  return std::size_t{3} * static_cast<std::size_t>(in.time_steps) *
         static_cast<std::size_t>(in.points_y) * static_cast<std::size_t>(in.points_z);
}

ComponentScales component_scales(const KaimalInputs& in) {
  ComponentScales s;
  s.sigma = {in.sigma1, 0.8 * in.sigma1, 0.5 * in.sigma1};
  s.length = {8.1 * in.lambda1, 2.7 * in.lambda1, 0.66 * in.lambda1};
  s.coherence_length = 8.1 * in.lambda1;
  return s;
}

// Falls with frequency from 4 sigma^2 T at 0, T = length / wind_speed. With sigma = 2 and T = 34
// that is 544; where 6 f T = 7 the divisor is 8^(5/3) = 32, giving 17.
template <class M>
double kaimal_spectrum(double sigma, double length, double wind_speed, double frequency) {
  const double time_scale = length / wind_speed;
  const double numerator = (4.0 * (sigma * sigma)) * time_scale;
  return numerator / M::pow(1.0 + (6.0 * frequency) * time_scale, 5.0 / 3.0);
}

// The separation is factored out, so one rate serves a whole grid. It stays above 1.44 /
// coherence_length, 0.01 for 144 m, hence never the 0 that embedding_eigenvalues reads as no
// second covariance.
double coherence_decay(double frequency, double wind_speed, double coherence_length) {
  const double a = frequency / wind_speed, b = 0.12 / coherence_length;
  return 12.0 * std::sqrt(a * a + b * b);
}

double frequency(const KaimalInputs& in, std::int32_t m) {
  return double(m) / (double(in.time_steps) * in.dt);
}

// Each sum stays below sigma^2, the spectrum's integral, because it takes a falling curve at the
// right end of each step and stops short of Nyquist.
std::array<double, 3> expected_variances(const KaimalInputs& in) {
  const ComponentScales s = component_scales(in);
  const double df = frequency(in, 1);
  std::array<double, 3> sum{};
  with_maths(in.maths, [&](auto policy) {
    using M = decltype(policy);
    for (std::int32_t m = 1; m < in.time_steps / 2; ++m)
      for (int k = 0; k < 3; ++k)
        sum[k] += kaimal_spectrum<M>(s.sigma[k], s.length[k], in.wind_speed, frequency(in, m)) * df;
  });
  return sum;
}

// The template's body is visible only here, so callers elsewhere link against these
// instantiations.
#define INSTANTIATE(M) template double kaimal_spectrum<M>(double, double, double, double);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

}  // namespace sarvelo::kaimal
