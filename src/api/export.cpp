// The exported C entry point: a thin wrapper over the C++ interface that turns
// every error into the three-line report and exit status 1, as hosts expect.
#include "sarvelo.h"

#include <cstdlib>
#include <exception>
#include <limits>
#include <span>
#include <string>

#include "generator/simulation.hpp"

// Packs the eleven scalar arguments into one record, has it checked and lets the simulation fill
// the caller's buffer in place. Each handler only reports; control then falls through to the exit
// after them, so the call returns to its host only on success.
extern "C" SARVELO_API void DoTheSimulationP(float length_x, float length_y, float length_z,
                                             int32_t points_x, int32_t points_y,
                                             int32_t points_z, unsigned char alias_correction,
                                             float alpha_eps, float length_scale,
                                             float shear_gamma, int32_t seed, float* field) {
  const sarvelo::SimulationParameters parameters{
      length_x,         length_y,  length_z,     points_x,    points_y, points_z,
      alias_correction != 0, alpha_eps, length_scale, shear_gamma, seed};
  try {
    const sarvelo::CheckedParameters checked = sarvelo::CheckedParameters::for_exported_call(parameters);
    if (field == nullptr) throw sarvelo::InvalidArgument("field", "field must not be null");
    sarvelo::SimulationOptions options;
#ifdef SARVELO_EXPORT_PORTABLE_MATHS
    options.maths = sarvelo::Maths::portable;
#endif
    // The interface carries no buffer length, so the span's size comes from the parameters alone.
    // The caller must supply the internal box: 4 x 4 x 4 stated points need 3 * 4 * 8 * 8 = 768
    // floats, not 192.
    sarvelo::simulate(checked, std::span<float>(field, sarvelo::field_size(parameters)), options);
    return;
  } catch (const sarvelo::InvalidArgument& error) {
    // Handlers are tried in order, so this one stays above the general ones to keep its prefix.
    sarvelo::write_fatal_report(std::string("DoTheSimulationP: ") + error.what());
  } catch (const sarvelo::FatalError& error) {
    sarvelo::write_fatal_report(error.what());
  } catch (const std::exception& error) {
    sarvelo::write_fatal_report(error.what());
  } catch (...) {
    sarvelo::write_fatal_report("unknown error");
  }
  std::exit(1);
}
