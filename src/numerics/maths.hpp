// Which mathematics library makes a box's bits: `system`, the platform's
// sinf, atan2f, powf, expf, sin, log and pow (bits as on the export's
// platform), or `portable`, our correctly rounded ones (numerics/
// portable_math.hpp: the same bits on every IEEE-754 machine).
//
// The choice is a value passed down with the box (SimulationOptions::maths,
// AmplitudeGrid::maths, ...), never state of a thread. Code that calls the
// maths once per point is a template on a policy, SystemMaths or
// PortableMaths, so its loops carry no test of the choice; code that calls
// it once per array, line or transform plan takes the Maths value and turns
// it into a policy with with_maths(), the one place the choice is tested.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "numerics/narrowed_pow.hpp"
#include "numerics/portable_lanes.hpp"
#include "numerics/portable_math.hpp"

namespace sarvelo {

enum class Maths : std::uint8_t { system, portable };

// "system" or "portable".
const char* maths_name(Maths maths);
std::optional<Maths> parse_maths(std::string_view name);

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

// The array forms of a policy's pow and log: out[i] = pow(x[i], y) and
// out[i] = log(x[i]) (x and out may be the same), one call per element
// unless the policy has lanes for them; and out[i] = float((pow(x[i], y) *
// a) * b), each step in double, with work[0 .. count) as scratch (which
// may be x).
template <class M>
struct MathsArrays {
  static void pow_array(const double* x, double y, double* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = M::pow(x[i], y);
  }
  static void narrowed_pow_array(const double* x, double y, double a, double b, double* work,
                                 float* out, std::size_t count) {
    M::pow_array(x, y, work, count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>((work[i] * a) * b);
  }
  static void log_array(const double* x, double* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = M::log(x[i]);
  }
};

// The platform's functions.
struct SystemMaths : MathsArrays<SystemMaths> {
  static constexpr Maths choice = Maths::system;
  static float expf(float x) { return ::expf(x); }
  static float sinf(float x) { return ::sinf(x); }
  static float atan2f(float y, float x) { return ::atan2f(y, x); }
  static float powf(float x, float y) { return ::powf(x, y); }
  static double sin(double x) { return std::sin(x); }
  static double log(double x) { return std::log(x); }
  static double pow(double x, double y) { return std::pow(x, y); }
  // The platform's bits, from our pow in lanes nearly always (narrowed_pow.hpp).
  static void narrowed_pow_array(const double* x, double y, double a, double b, double*,
                                 float* out, std::size_t count) {
    system_narrowed_pow(x, y, a, b, out, count);
  }
};

// Our correctly rounded functions (MPFR's in the test-only build), pow and
// log of arrays in vector lanes.
struct PortableMaths : MathsArrays<PortableMaths> {
  static constexpr Maths choice = Maths::portable;
  static float expf(float x) { return chosen_portable::expf(x); }
  static float sinf(float x) { return chosen_portable::sinf(x); }
  static float atan2f(float y, float x) { return chosen_portable::atan2f(y, x); }
  static float powf(float x, float y) { return chosen_portable::powf(x, y); }
  static double sin(double x) { return chosen_portable::sin(x); }
  static double log(double x) { return chosen_portable::log(x); }
  static double pow(double x, double y) { return chosen_portable::pow(x, y); }
#ifndef SARVELO_MATHS_MPFR
  static void pow_array(const double* x, double y, double* out, std::size_t count) {
    portable::pow_lanes(x, y, out, count);
  }
  static void log_array(const double* x, double* out, std::size_t count) {
    portable::log_lanes(x, out, count);
  }
#endif
};

// f(SystemMaths{}) or f(PortableMaths{}) for `maths`: the one test of the
// choice, made once for the work f does.
template <class F>
decltype(auto) with_maths(Maths maths, F&& f) {
  if (maths == Maths::portable) return std::forward<F>(f)(PortableMaths{});
  return std::forward<F>(f)(SystemMaths{});
}

}  // namespace sarvelo

// X(M) for each policy: the explicit instantiations of a file's templates,
//   #define INSTANTIATE(M) template float f<M>(float);
//   SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#define SARVELO_FOR_EACH_MATHS(X) X(::sarvelo::SystemMaths) X(::sarvelo::PortableMaths)
