// Arguments near the functions' traps: exact and midpoint results of pow,
// over- and underflow thresholds, arguments next to multiples of pi/2 or to
// one, subnormals, and the generator's fixed arguments (twiddle angles).
// Shared by tools/mathcheck and the sampled test.
#pragma once

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "numerics/portable_math.hpp"

namespace sarvelo::mathcheck {

using FloatPairs = std::vector<std::pair<float, float>>;
using DoublePairs = std::vector<std::pair<double, double>>;

// Steps through the bit pattern as an integer, so one step is one representable value. Positive
// steps move away from zero for either sign. A negative count wraps modulo 2^32 and so subtracts:
// next_float(1.0f, -1) is 1 - 2^-24, while +1 gives 1 + 2^-23. Nothing stops a walk past zero or
// infinity; callers limit the steps where that matters.
inline float next_float(float x, int steps) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(std::bit_cast<std::uint32_t>(x) + steps));
}
inline double next_double(double x, int steps) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(std::bit_cast<std::uint64_t>(x) + steps));
}

// The list is built on the first call and kept for the program's life, so callers may hold the
// reference and read it from several threads.
inline const FloatPairs& powf_hard_cases() {
  static const FloatPairs cases = [] {
    FloatPairs v;
    // a^n with 25 significant bits is a midpoint between two floats.
    for (std::uint32_t a = 4097; a < 5793; a += 2) {
      // 4097^2 = 16785409 is just above 2^24 and 5791^2 = 33535681 just below 2^25, which is why a
      // stops there. Scaling by 2^k moves the same midpoints to other exponents without rounding
      // x.
      for (int k : {-60, -1, 0, 7, 50}) {
        const float x = static_cast<float>(a) * sarvelo::portable::powf(2.0f, static_cast<float>(k));
        v.push_back({x, 2.0f});
        v.push_back({-x, 2.0f});
        // x * x is rounded to a float here, so the true root lies just beside x, not on it.
        v.push_back({x * x, 0.5f});
        v.push_back({x * x, 1.5f});
      }
    }
    // 257^3 = 16974593 to 321^3 = 33076161 also lie between 2^24 and 2^25, so these odd cubes are
    // midpoints too.
    for (std::uint32_t a = 257; a < 324; a += 2) v.push_back({static_cast<float>(a), 3.0f});
    // Small odd bases give exact results while a^n fits 24 bits: 3^15 = 14348907 does, 3^16 does
    // not. The largest fourth power, 59^4 = 12117361, fits as well, so its roots are exact.
    for (std::uint32_t a = 3; a < 60; a += 2) {
      for (int n = 1; n < 20; ++n) v.push_back({static_cast<float>(a), static_cast<float>(n)});
      v.push_back({static_cast<float>(a * a), 0.5f});
      v.push_back({static_cast<float>(a * a * a * a), 0.25f});
      v.push_back({static_cast<float>(a * a * a * a), 0.75f});
      v.push_back({static_cast<float>(a * a), -0.5f});
    }
    // Powers of two at the subnormal and overflow ends: 2^-150 ties to 0.
    for (float y = -160.0f; y <= 130.0f; y += 0.5f) {
      // This and the next two pairs reach the same value, 2^y, from three bases.
      v.push_back({2.0f, y});
      v.push_back({0.5f, -y});
      v.push_back({4.0f, y * 0.5f});
      // A negative base has a real result only for whole y, with the sign following y's parity;
      // the half steps between ask for NaN.
      v.push_back({-2.0f, y});
      v.push_back({next_float(2.0f, 1), y});
      v.push_back({next_float(2.0f, -1), y});
    }
    for (int s = -40; s <= 40; ++s) {
      // Near one, a huge exponent magnifies each step of the base: one step below gives about
      // e^-59.6, two steps underflow to zero, and one step above overflows.
      v.push_back({next_float(1.0f, s), 1e9f});
      v.push_back({next_float(1.0f, s), -3e8f});
      v.push_back({next_float(1.0f, s), 0.16666667f});
      v.push_back({next_float(1.0f, s), -0.6666667f});
      v.push_back({next_float(1.0f, s), next_float(1.0f, s)});
    }
    return v;
  }();
  return cases;
}

inline const FloatPairs& atan2f_hard_cases() {
  static const FloatPairs cases = [] {
    FloatPairs v;
    const float mags[] = {1e-45f, 1.1754942e-38f, 1.1754944e-38f, 1e-30f, 3e-8f, 1.0f,
                          3.4028235e38f, 1e30f, 0.5f, 2.0f, 7.0f};
    for (float a : mags) {
      for (float b : mags) {
        for (int s = -3; s <= 3; ++s) {
          for (int sy : {1, -1}) {
            // 1e-45f has bit pattern 1, so two steps down would wrap to a NaN pattern; its
            // downward steps are replaced by none. The two signs cover all four quadrants.
            for (int sx : {1, -1}) v.push_back({sy * next_float(a, s < 0 && a == 1e-45f ? 0 : s), sx * b});
          }
        }
      }
    }
    for (std::uint32_t i = 1; i < 3000; ++i) {  // y/x close to 1 and to i/64
      const float x = 1.0f + static_cast<float>(i) * 0x1p-12f;
      v.push_back({next_float(x, 1), x});
      v.push_back({next_float(x, -1), -x});
      // i % 65 runs from 0 to 64, so the quotient takes in both ends, 0 and 1.
      v.push_back({x * (static_cast<float>(i % 65) / 64.0f), x});
    }
    return v;
  }();
  return cases;
}

inline const DoublePairs& pow_hard_cases() {
  static const DoublePairs cases = [] {
    DoublePairs v;
    for (std::uint64_t a = 67108865; a < 67108865 + 4000; a += 2) {  // a^2 has 54 bits
      // The outer scales leave x * x near 2^-948 and 2^852, still normal, while its power 1.5
      // underflows or overflows.
      for (int k : {-500, -1, 0, 3, 400}) {
        const double x = static_cast<double>(a) * sarvelo::portable::pow(2.0, static_cast<double>(k));
        v.push_back({x, 2.0});
        v.push_back({-x, 2.0});
        v.push_back({x * x, 0.5});
        v.push_back({x * x, 1.5});
      }
    }
    for (std::uint64_t a = 3; a < 200; a += 2) {
      // n ends at 33 because 3^33 is the last power of three below 2^53, and so exact in a double.
      for (int n = 1; n < 34; ++n) v.push_back({static_cast<double>(a), static_cast<double>(n)});
      v.push_back({static_cast<double>(a * a), 0.5});
      v.push_back({static_cast<double>(a * a * a * a), 0.75});
      v.push_back({static_cast<double>(a * a), -0.5});
    }
    // Runs past both ends: 2^-1075 is half the smallest subnormal, and 2^1024 overflows.
    for (double y = -1080.0; y <= 1030.0; y += 0.5) {
      v.push_back({2.0, y});
      v.push_back({0.5, -y});
      v.push_back({next_double(2.0, 1), y});
      v.push_back({next_double(2.0, -1), y});
    }
    for (int s = -40; s <= 40; ++s) {
      // Each step above one adds about 22.2 to the result's logarithm, so the sweep crosses into
      // overflow at s = 32.
      v.push_back({next_double(1.0, s), 1e17});
      v.push_back({next_double(1.0, s), -3e15});
      v.push_back({next_double(1.0, s), -2.8333332538604736});
      v.push_back({next_double(1.0, s), -1.5});
    }
    return v;
  }();
  return cases;
}

// The second member of each pair is filler: sin takes one argument, but sharing the pair type lets
// one loop in mathcheck serve sin, log and pow.
inline const DoublePairs& sin_hard_cases() {
  static const DoublePairs cases = [] {
    DoublePairs v;
    // The double closest to a multiple of pi/2 (about 2^-61 off it).
    const double worst = 6381956970095103.0 * sarvelo::portable::pow(2.0, 797.0);
    for (int s = -5; s <= 5; ++s) v.push_back({next_double(worst, s), 0.0});
    for (int k = 1; k < 2000; ++k) {  // next to k pi/2
      // The constant and the product are both rounded, so the neighbours on each side are taken as
      // well.
      const double x = static_cast<double>(k) * 1.5707963267948966;
      for (int s = -2; s <= 2; ++s) v.push_back({next_double(x, s), 0.0});
    }
    // The transforms' twiddle angles: theta = +-6.28318530717959 / n and theta / 2.
    for (int n = 1; n <= 70000; ++n) {
      const double theta = 6.28318530717959 / static_cast<double>(n);
      for (double t : {theta, -theta, 0.5 * theta, -0.5 * theta}) v.push_back({t, 0.0});
    }
    for (int s = -3; s <= 3; ++s) {
      v.push_back({next_double(0x1p-26, s), 0.0});
      v.push_back({next_double(0.7853981633974483, s), 0.0});
      v.push_back({next_double(0x1p20, s), 0.0});
      // A step up from the largest double is infinity, so upward steps are held at zero.
      v.push_back({next_double(1.7976931348623157e308, s < 0 ? s : 0), 0.0});
    }
    return v;
  }();
  return cases;
}

inline const DoublePairs& log_hard_cases() {
  static const DoublePairs cases = [] {
    DoublePairs v;
    // Close to one the logarithm is tiny, and any cancellation shows up as a large relative error.
    for (int s = -3000; s <= 3000; ++s) v.push_back({next_double(1.0, s), 0.0});
    // Bit patterns 1 to 2999 are the smallest subnormals, s * 2^-1074.
    for (int s = 1; s < 3000; ++s) v.push_back({std::bit_cast<double>(static_cast<std::uint64_t>(s)), 0.0});
    for (int e = -1074; e <= 1023; ++e) {
      const double x = sarvelo::portable::pow(2.0, static_cast<double>(e));
      // At e = -1074 the step down lands on zero, so that argument is covered too.
      for (int s = -1; s <= 1; ++s) v.push_back({next_double(x, s), 0.0});
    }
    // One float step below one is 2^29 double steps, so these reach about 6e-5 under one, far
    // beyond the first loop.
    for (int s = -1000; s <= 0; ++s) v.push_back({static_cast<double>(next_float(1.0f, s)), 0.0});
    return v;
  }();
  return cases;
}

}  // namespace sarvelo::mathcheck
