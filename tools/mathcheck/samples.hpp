// Random arguments of the maths checks: uniform bit patterns, the ranges the
// generator uses, and arguments near one or near integers. Counter-based, so
// a sample is fixed by (seed, index) alone, whatever the thread.
#pragma once

#include <bit>
#include <cstdint>
#include <utility>

#include "numerics/portable_math.hpp"

namespace sarvelo::mathcheck {

namespace pm = sarvelo::portable;

// Splitmix64: a stateless counter-based generator, so every thread's stream
// is reproducible from the seed and the index.
inline std::uint64_t mix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

inline double unit(std::uint64_t r) { return static_cast<double>(r >> 11) * 0x1p-53; }
// Log-uniform magnitude in [2^lo, 2^hi), random sign if signed.
inline double log_uniform(std::uint64_t r, double lo, double hi, bool with_sign) {
  const double e = lo + (hi - lo) * unit(r);
  double v = pm::pow(2.0, e);
  if (with_sign && (r & 1u)) v = -v;
  return v;
}

inline float float_of(std::uint64_t i) { return std::bit_cast<float>(static_cast<std::uint32_t>(i)); }

// Arguments (a, b) of atan2f(a, b) or powf(a, b).
inline std::pair<float, float> float_pair_sample(bool is_atan, std::uint64_t i, std::uint64_t seed) {
  float a, b;
  const std::uint64_t r1 = mix(seed * 0x100000000ull + 2 * i), r2 = mix(seed * 0x100000000ull + 2 * i + 1);
  switch (i % 4) {
    case 0:  // any bit patterns
      a = float_of(r1 >> 32);
      b = float_of(r2 >> 32);
      break;
    case 1:  // the generator's magnitudes
      a = static_cast<float>(log_uniform(r1, -40, 40, true));
      b = static_cast<float>(is_atan ? log_uniform(r2, -40, 40, true)
                                     : log_uniform(r2, -8, 5, true));
      break;
    case 2:  // near one
      a = static_cast<float>(is_atan ? log_uniform(r1, -3, 3, true)
                                     : 1.0 + (unit(r1) - 0.5) * 0x1p-8);
      b = float_of(r2 >> 32);
      break;
    default:  // integers and halves for pow, close ratios for atan2
      a = float_of(r1 >> 32);
      b = is_atan ? std::bit_cast<float>(std::bit_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(r2 % 64) - 32u)
                  : static_cast<float>(static_cast<int>(r2 % 129) - 64) * ((r2 >> 40) & 1u ? 0.5f : 1.0f);
      break;
  }
  return {a, b};
}

// Arguments of sin(a) (which 0), log(a) (1) or pow(a, b) (2).
inline std::pair<double, double> double_sample(int which, std::uint64_t i, std::uint64_t seed) {
  double a = 0.0, b = 0.0;
  const std::uint64_t r1 = mix(seed * 0x1000000000ull + 2 * i), r2 = mix(seed * 0x1000000000ull + 2 * i + 1);
  switch (i % 4) {
    case 0:
      a = std::bit_cast<double>(r1);
      b = std::bit_cast<double>(r2);
      break;
    case 1:  // sin: |x| < 8; log: floats in (0, 1) widened; pow: the generator's bases and exponents
      if (which == 0) a = (unit(r1) - 0.5) * 16.0;
      if (which == 1) a = static_cast<double>(static_cast<float>(unit(r1)));
      if (which == 2) {
        a = log_uniform(r1, -60, 60, false);
        const double ys[] = {-2.8333332538604736, -1.5, 0.5, 2.0, -0.6666666865348816, 0.1666666716337204};
        b = ys[r2 % 6];
      }
      break;
    case 2:  // near the reduction boundaries / one
      if (which == 0) a = log_uniform(r1, -30, 1024, true);
      if (which == 1) a = 1.0 + (unit(r1) - 0.5) * 0x1p-6;
      if (which == 2) {
        a = 1.0 + (unit(r1) - 0.5) * 0x1p-6;
        b = log_uniform(r2, -10, 20, true);
      }
      break;
    default:
      if (which == 0) a = log_uniform(r1, -26, 30, true);
      if (which == 1) a = log_uniform(r1, -1074, 1024, false);
      if (which == 2) {
        a = log_uniform(r1, -1074, 1024, false);
        b = log_uniform(r2, -12, 4, true);
      }
      break;
  }
  return {a, b};
}

}  // namespace sarvelo::mathcheck
