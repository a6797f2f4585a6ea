// Which mathematics library makes a box's bits: `system`, the platform's
// sinf, atan2f, powf, expf, sin, log and pow (bits as on the export's
// platform), or `portable`, our correctly rounded ones (numerics/
// portable_math.hpp: the same bits on every IEEE-754 machine).
//
// The choice is made per box: simulate(), simulate_reference() and BoxSeries
// hold a MathsScope for the span of the box, and the thread pool carries it
// to its workers, like the instruction-set override. Every maths call of the
// generator goes through the functions below.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "numerics/portable_lanes.hpp"
#include "numerics/portable_math.hpp"

namespace sarvelo {

enum class Maths : std::uint8_t { system, portable };

// "system" or "portable".
const char* maths_name(Maths maths);
std::optional<Maths> parse_maths(std::string_view name);

// The maths of the calling thread's box (system outside any scope).
Maths current_maths();

class MathsScope {
 public:
  explicit MathsScope(Maths maths);
  ~MathsScope();
  MathsScope(const MathsScope&) = delete;
  MathsScope& operator=(const MathsScope&) = delete;

 private:
  Maths previous_;
};

// For `system`, the platform's maths library and its version where it can be
// found (e.g. "glibc 2.36"), else its family ("mingw-w64 msvcrt", "unknown");
// for `portable`, "sarvelo portable (correctly rounded)".
std::string_view maths_library(Maths maths);

// A test-only build (SARVELO_MATHS_MPFR) sends the portable calls to MPFR's
// correctly rounded functions instead, to prove they give the same boxes.
#ifdef SARVELO_MATHS_MPFR
namespace mpfr_maths {
float expf(float x);
float sinf(float x);
float atan2f(float y, float x);
float powf(float x, float y);
double sin(double x);
double log(double x);
double pow(double x, double y);
}  // namespace mpfr_maths
namespace chosen_portable = mpfr_maths;
#else
namespace chosen_portable = portable;
#endif

namespace maths {

inline bool portable_chosen() { return current_maths() == Maths::portable; }

inline float expf(float x) { return portable_chosen() ? chosen_portable::expf(x) : ::expf(x); }
inline float sinf(float x) { return portable_chosen() ? chosen_portable::sinf(x) : ::sinf(x); }
inline float atan2f(float y, float x) {
  return portable_chosen() ? chosen_portable::atan2f(y, x) : ::atan2f(y, x);
}
inline float powf(float x, float y) {
  return portable_chosen() ? chosen_portable::powf(x, y) : ::powf(x, y);
}
inline double sin(double x) { return portable_chosen() ? chosen_portable::sin(x) : std::sin(x); }
inline double log(double x) { return portable_chosen() ? chosen_portable::log(x) : std::log(x); }
inline double pow(double x, double y) {
  return portable_chosen() ? chosen_portable::pow(x, y) : std::pow(x, y);
}

// out[i] = pow(x[i], y) (x and out may be the same), in vector lanes for
// the portable maths.
inline void pow_array(const double* x, double y, double* out, std::size_t count) {
#ifndef SARVELO_MATHS_MPFR
  if (portable_chosen()) {
    portable::pow_lanes(x, y, out, count);
    return;
  }
#endif
  for (std::size_t i = 0; i < count; ++i) out[i] = pow(x[i], y);
}

inline void log_array(const double* x, double* out, std::size_t count) {
#ifndef SARVELO_MATHS_MPFR
  if (portable_chosen()) {
    portable::log_lanes(x, out, count);
    return;
  }
#endif
  for (std::size_t i = 0; i < count; ++i) out[i] = log(x[i]);
}

}  // namespace maths
}  // namespace sarvelo
