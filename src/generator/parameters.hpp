// A box's parameters as the caller states them, their one check, and the
// checked value that the functions below the check take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace sarvelo {

// The twelve arguments of the C entry point but the buffer. Lengths and sizes
// are those the caller states; the generator works on a box twice as long,
// with twice as many points, along y and z.
struct SimulationParameters {
  float length_x = 0.0f, length_y = 0.0f, length_z = 0.0f;  // metres (any one unit)
  std::int32_t points_x = 0, points_y = 0, points_z = 0;    // powers of two
  bool alias_correction = false;
  float alpha_eps = 0.0f;     // spectral level alpha eps^(2/3); 0 selects the tabulated level
  float length_scale = 0.0f;  // turbulence length scale L
  float shear_gamma = 0.0f;   // shear distortion parameter Gamma
  std::int32_t seed = 0;
};

// A rejected argument; what() names the argument and its value.
class InvalidArgument : public std::invalid_argument {
 public:
  InvalidArgument(std::string argument, const std::string& message);
  // The argument of SimulationParameters (or "field"), e.g. "points_y".
  const std::string& argument() const { return argument_; }
  // The option the user sets it through, named alike in the tool (with '-'
  // for '_'), the Python package and the manifests: "points" for points_x/y/z,
  // "lengths" for length_x/y/z, "gamma" for shear_gamma, else the argument.
  const std::string& option() const { return option_; }

 private:
  std::string argument_, option_;
};

// Throws InvalidArgument for a size that is not a power of two of at least 1,
// a box of 3 n1 n2 n3 floats from 2^60 on (beyond any memory), a length or
// length_scale that is not finite and positive, an alpha_eps that is negative
// or not finite, a shear_gamma that is not finite, and beyond the range of
// the single-precision model: a length_scale from length_scale_limit() on, an
// alpha_eps from alpha_eps_limit() on. Boxes beyond 2^31 floats are fine
// here: every offset is 64-bit.
void validate(const SimulationParameters& parameters);

// The model squares k L in single precision: the length scale must stay below
// 2^64 over the grid's largest wavenumber (the Nyquist wavenumbers of the
// three axes together), less 1% for the rounding of k. Of the points and
// lengths, which must be valid.
double length_scale_limit(const SimulationParameters& parameters);
// The spectral density (largest at the grid's smallest wavenumber, half the
// smallest step of the internal box, as the cell averages near the origin
// reach it) and the spectral tensor (the density times k^2, largest at k L =
// sqrt(6/11) or the smallest wavenumber beyond it) are single-precision values
// proportional to alpha_eps: alpha_eps times the larger of the two at unit
// level must stay below 2^108, which leaves 2^20 for the shear's distortion,
// the alias sums and the square roots. Infinity when no float alpha_eps comes
// near. Of the points, lengths and length scale, which must be valid.
double alpha_eps_limit(const SimulationParameters& parameters);

// validate() and the exported function's own rule: its callers index the box
// with 32-bit signed offsets, so the whole box stays below 2^31 floats.
void validate_for_export(const SimulationParameters& parameters);

// The exported function's check: validate_for_export() short of the model's
// range (the level and length scale the single-precision model holds), since
// hosts have had every box the model makes; a box it overflows is caught
// after it as not finite.
void validate_exported_call(const SimulationParameters& parameters);

// The rule of every interface but the export: alpha_eps 0 selects a tabulated
// spectral level that this build does not ship (the export answers it with a
// fatal report). Throws InvalidArgument naming alpha_eps.
void require_shipped_level(float alpha_eps);

// The rule of every interface for a thread count (the tool's --threads, the C
// API's options.threads, the Python package's threads=): 0 for all the cores
// this process may use, or 1 to kMaxThreads (numerics/thread_pool.hpp), never
// more, however many are asked for. Throws InvalidArgument naming threads.
void require_thread_count(std::int64_t threads);
// Its message for a count given as `given` (a number, or text that is none).
std::string thread_count_error(const std::string& given);

// Floats the output buffer holds: 3 * points_x * (2 points_y) * (2 points_z).
std::size_t field_size(const SimulationParameters& parameters);

// Parameters that validate() accepted: the type of every function below the
// check. Plain parameters become checked parameters where a caller hands
// them over (the conversion is the check and throws InvalidArgument), so a
// box is checked once on its way down however many rooms it passes.
class CheckedParameters {
 public:
  CheckedParameters(const SimulationParameters& parameters);  // NOLINT: implicit on purpose
  // validate_for_export(), for the faces that promise the export's rule.
  static CheckedParameters for_export(const SimulationParameters& parameters);
  // validate_exported_call(), for the exported function alone.
  static CheckedParameters for_exported_call(const SimulationParameters& parameters);

  const SimulationParameters& get() const { return parameters_; }
  operator const SimulationParameters&() const { return parameters_; }
  const SimulationParameters* operator->() const { return &parameters_; }

 private:
  struct Checked {};
  CheckedParameters(const SimulationParameters& parameters, Checked) : parameters_(parameters) {}

  SimulationParameters parameters_;
};

}  // namespace sarvelo
