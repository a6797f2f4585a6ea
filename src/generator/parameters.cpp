// The checks of a box's parameters and of a thread count.
#include "generator/parameters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "common/number_text.hpp"
#include "numerics/maths.hpp"
#include "numerics/thread_pool.hpp"

namespace sarvelo {
namespace {

void check_points(const char* name, std::int32_t points) {
  if (points < 1)
    throw InvalidArgument(name, std::string(name) + " must be at least 1, got " + number_text(points));
  if ((points & (points - 1)) != 0)
    throw InvalidArgument(name,
                          std::string(name) + " must be a power of two, got " + number_text(points));
}

void check_positive(const char* name, float value) {
  if (!(std::isfinite(value) && value > 0.0f))
    throw InvalidArgument(name,
                          std::string(name) + " must be finite and positive, got " + number_text(value));
}

// The lateral lengths are doubled in float; the doubled value must stay finite.
void check_doubled_length(const char* name, float value) {
  check_positive(name, value);
  if (!std::isfinite(value * 2.0f))
    throw InvalidArgument(name, std::string(name) + " must be at most " +
                                    number_text(std::numeric_limits<float>::max() / 2.0f) +
                                    " (the box is twice as wide), got " + number_text(value));
}

std::string option_of(const std::string& argument) {
  if (argument.starts_with("points_")) return "points";
  if (argument.starts_with("length_") && argument != "length_scale") return "lengths";
  if (argument == "shear_gamma") return "gamma";
  return argument;
}

double box_floats(const SimulationParameters& p) {
  return 3.0 * p.points_x * (2.0 * p.points_y) * (2.0 * p.points_z);
}

std::string size_description(const SimulationParameters& p) {
  return number_text(box_floats(p)) + " for points " + number_text(p.points_x) + " x " +
         number_text(p.points_y) + " x " + number_text(p.points_z);
}

}  // namespace

InvalidArgument::InvalidArgument(std::string argument, const std::string& message)
    : std::invalid_argument(message), argument_(std::move(argument)),
      option_(option_of(argument_)) {}

namespace {

constexpr double kPi = 3.14159265358979323846;

// The Nyquist wavenumbers of the three axes together (rad/m).
double largest_wavenumber(const SimulationParameters& p) {
  const double kx = kPi * p.points_x / p.length_x, ky = kPi * p.points_y / p.length_y,
               kz = kPi * p.points_z / p.length_z;
  return std::sqrt(kx * kx + ky * ky + kz * kz);
}

// The spectral density per unit alpha_eps, (1/L^2 + k^2)^(-17/6) / (4 pi).
double unit_density(double length_scale, double k) {
  return PortableMaths::pow(1.0 / (length_scale * length_scale) + k * k, -17.0 / 6.0) /
         (4.0 * kPi);
}

void check_model_range(const SimulationParameters& p) {
  const double length_limit = length_scale_limit(p);
  if (static_cast<double>(p.length_scale) >= length_limit) {
    const double k_max = largest_wavenumber(p);
    throw InvalidArgument("length_scale",
                          "length_scale must stay below " + number_text(static_cast<float>(length_limit)) +
                              " for this grid (its largest wavenumber " + number_text(k_max) +
                              " rad/m times the length scale is squared in single precision), got " +
                              number_text(p.length_scale));
  }
  const double alpha_limit = alpha_eps_limit(p);
  if (static_cast<double>(p.alpha_eps) >= alpha_limit)
    throw InvalidArgument("alpha_eps",
                          "alpha_eps must stay below " + number_text(static_cast<float>(alpha_limit)) +
                              " for this grid and length scale (the spectral density and tensor, "
                              "proportional to it, must stay within single precision), got " +
                              number_text(p.alpha_eps));
}

// The checks of validate, with the largest number of floats a box may hold,
// short of the model's range.
void validate_below(const SimulationParameters& p, double floats_limit, const char* limit_text) {
  check_positive("length_x", p.length_x);
  check_doubled_length("length_y", p.length_y);
  check_doubled_length("length_z", p.length_z);
  check_points("points_x", p.points_x);
  check_points("points_y", p.points_y);
  check_points("points_z", p.points_z);
  // Sizes up to 2^30 make the product reach 3 x 2^92, beyond 64-bit
  // integers; in double it is exact, since every factor is 3 or a power of two.
  if (box_floats(p) >= floats_limit)
    throw InvalidArgument("points_x", std::string("3 x points_x x 2 points_y x 2 points_z must stay below ") +
                                          limit_text + " floats, got " + size_description(p));
  if (!(std::isfinite(p.alpha_eps) && p.alpha_eps >= 0.0f))
    throw InvalidArgument("alpha_eps", "alpha_eps must be finite and not negative, got " +
                                           number_text(p.alpha_eps));
  check_positive("length_scale", p.length_scale);
  if (!std::isfinite(p.shear_gamma))
    throw InvalidArgument("shear_gamma", "shear_gamma must be finite, got " + number_text(p.shear_gamma));
}

}  // namespace

double length_scale_limit(const SimulationParameters& p) {
  return 0x1p64 * 0.99 / largest_wavenumber(p);  // a margin for the float rounding of k
}

double alpha_eps_limit(const SimulationParameters& p) {
  const double length = p.length_scale;
  const double longest = std::max({static_cast<double>(p.length_x), 2.0 * p.length_y, 2.0 * p.length_z});
  const double k_min = kPi / longest;
  const double k_peak = std::max(k_min, std::sqrt(6.0 / 11.0) / length);
  const double peak = std::max(unit_density(length, k_min),
                               unit_density(length, k_peak) * k_peak * k_peak);
  return 0x1p108 / peak;
}

// Offsets into the buffer are 64-bit; the bytes of the box stay addressable.
void validate(const SimulationParameters& p) {
  validate_below(p, 0x1p60, "2^60");
  check_model_range(p);
}

// The export's callers index the box with 32-bit signed offsets.
void validate_for_export(const SimulationParameters& p) {
  validate_below(p, 0x1p31, "2^31");
  check_model_range(p);
}

// Hosts have had from the exported function every box the model makes, at
// any level or length scale: it keeps the sizes' rule and leaves a box the
// model overflows to the finite check after it.
void validate_exported_call(const SimulationParameters& p) { validate_below(p, 0x1p31, "2^31"); }

void require_shipped_level(float alpha_eps) {
  if (alpha_eps == 0.0f)
    throw InvalidArgument("alpha_eps",
                          "alpha_eps must be positive: 0 selects the tabulated spectral level, "
                          "which this build does not ship");
}

std::string thread_count_error(const std::string& given) {
  return "threads must be 0 (all cores) or 1 to " + number_text(kMaxThreads) + ", got " + given;
}

void require_thread_count(std::int64_t threads) {
  if (threads < 0 || threads > std::int64_t{kMaxThreads})
    throw InvalidArgument("threads", thread_count_error(number_text(threads)));
}

std::size_t field_size(const SimulationParameters& p) {
  return std::size_t{3} * static_cast<std::size_t>(p.points_x) *
         (2 * static_cast<std::size_t>(p.points_y)) * (2 * static_cast<std::size_t>(p.points_z));
}

CheckedParameters::CheckedParameters(const SimulationParameters& parameters)
    : parameters_(parameters) {
  validate(parameters_);
}

CheckedParameters CheckedParameters::for_export(const SimulationParameters& parameters) {
  validate_for_export(parameters);
  return {parameters, Checked{}};
}

CheckedParameters CheckedParameters::for_exported_call(const SimulationParameters& parameters) {
  validate_exported_call(parameters);
  return {parameters, Checked{}};
}

}  // namespace sarvelo
