// The double-precision twiddle recurrence shared by every transform, so that
// the plain and the fast paths step their twiddle factors identically.
#pragma once

#include <cmath>
#include <cstdint>

#include "numerics/maths.hpp"

namespace sarvelo {

// The double nearest 6.28318530717959, slightly off the double nearest 2 pi;
// the twiddle factors, and hence the last bits of every result, depend on it.
inline constexpr double kFftTwoPi = 6.28318530717959;

inline bool is_power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Sines of the recurrence w <- w + w * (wpr + i wpi), which steps w by
// exp(i theta) with less drift than repeated multiplication.
struct TwiddleStep {
  double wpr, wpi;
};

// With the sines of `maths`: they make the last bits of every transform.
inline TwiddleStep twiddle_step(double theta, Maths maths) {
  return with_maths(maths, [theta]<class M>(M) {
    const double s = M::sin(0.5 * theta);
    return TwiddleStep{(s * -2.0) * s, M::sin(theta)};
  });
}

// Both new values come from the old pair.
inline void advance_twiddle(double& wr, double& wi, TwiddleStep step) {
  const double old_wr = wr;
  wr = wr + (wr * step.wpr - wi * step.wpi);
  wi = wi + (wi * step.wpr + old_wr * step.wpi);
}

}  // namespace sarvelo
