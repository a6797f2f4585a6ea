// Cubic-spline evaluation and the tabulated level and stretch lookups, which
// clamp to the end values outside the tabulated kL range [0.005, 100].
#include "numerics/spline.hpp"

#include <cmath>

#include "common/error.hpp"
#include "numerics/maths.hpp"

namespace sarvelo {
namespace {

constexpr std::int32_t kKnots = 100;
// Ends of the tabulated range; the bounds themselves are interpolated.
constexpr float kLowestKL = 0.005f;   // bits 0x3BA3D70A
constexpr float kHighestKL = 100.0f;

}  // namespace

void splint(const float* xa, const float* y, const float* y2, std::int32_t n, float x,
            float& result) {
  // Knot numbers k run 1 .. n as in the formulas; knot k is element k - 1.
  std::int32_t lo = 1, hi = n;
  while (hi - lo > 1) {
    const std::int32_t mid = (hi + lo) >> 1;
    // A NaN x is never "less", so it walks to the last interval.
    if (xa[mid - 1] > x)
      hi = mid;
    else
      lo = mid;
  }
  const float h = xa[hi - 1] - xa[lo - 1];
  if (h == 0.0f) fatal_error("Bad xa input to routine splint");
  const float a = (xa[hi - 1] - x) / h;
  const float b = (x - xa[lo - 1]) / h;
  const float linear = a * y[lo - 1] + b * y[hi - 1];
  float bend = ((a * a) * a - a) * y2[lo - 1] + ((b * b) * b - b) * y2[hi - 1];
  bend = bend * (h * h);
  result = static_cast<float>(static_cast<double>(linear) + static_cast<double>(bend) / 6.0);
}

float tabulated_level(float x) {
  const SplineTables& t = spline_tables;
  if (x < kLowestKL) return level_factor * t.level_y[0];
  if (x > kHighestKL) return level_factor * t.level_y[kKnots - 1];
  float v;
  splint(t.level_xa.data(), t.level_y.data(), t.level_y2.data(), kKnots, x, v);
  return level_factor * v;
}

template <class M>
float tabulated_stretch(float x, std::int32_t selector) {
  const SplineTables& t = spline_tables;
  // The tables hold natural logarithms of the factors; the selector picks a
  // block of 100 without a range test (callers pass 0 or 1).
  const float* Y = t.stretch_y.data() + std::ptrdiff_t{selector} * kKnots;
  const float* Y2 = t.stretch_y2.data() + std::ptrdiff_t{selector} * kKnots;
  if (x < kLowestKL) return M::expf(Y[0]);
  if (x > kHighestKL) return M::expf(Y[kKnots - 1]);
  float v;
  splint(t.stretch_xa.data(), Y, Y2, kKnots, x, v);
  return M::expf(v);
}

#define INSTANTIATE(M) template float tabulated_stretch<M>(float, std::int32_t);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

}  // namespace sarvelo
