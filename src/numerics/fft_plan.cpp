// The transform's plan: the butterfly twiddles of each line length and the
// split step's, by the recurrence rlft3 uses, in its order.
#include "numerics/fft_plan.hpp"

#include <cstddef>
#include <string>

#include "common/error.hpp"
#include "numerics/fft_twiddle.hpp"

namespace sarvelo {
namespace {

// The split step in fft_kernels.cpp has its own copy of this sign, and the two must agree.
constexpr int kDirection = -1;

LineTwiddles line_twiddles(std::uint32_t n, Maths maths) {
  LineTwiddles t;
  t.n = n;
  while ((std::uint32_t{1} << t.log2n) < n) ++t.log2n;
  // Spans 1, 2, .. n/2 need n - 1 complex factors in total; n = 1 leaves the table empty.
  t.pairs.resize(2 * (n - 1));
  for (std::size_t span = 1; span < n; span *= 2) {
    const double theta = (kDirection * kFftTwoPi) / static_cast<double>(2 * span);
    const TwiddleStep step = twiddle_step(theta, maths);
    double wr = 1.0;
    double wi = 0.0;
    // Span s starts at float 2(s - 1), where transform_rows looks for it: for n = 8 the passes
    // begin at 0, 2 and 6.
    float* out = t.pairs.data() + 2 * (span - 1);
    for (std::size_t m = 0; m < span; ++m) {
      // Only the stored copy is rounded to float; the recurrence runs on in double.
      out[2 * m] = static_cast<float>(wr);
      out[2 * m + 1] = static_cast<float>(wi);
      advance_twiddle(wr, wi, step);
    }
  }
  t.reversed.resize(n);
  for (std::uint32_t j = 0; j < n; ++j) {
    std::uint32_t r = 0;
    // Reverses the low log2n bits: with n = 8, j = 3 (011) gives 6 (110).
    for (int b = 0; b < t.log2n; ++b) r = (r << 1) | ((j >> b) & 1u);
    t.reversed[j] = r;
  }
  return t;
}

}  // namespace

InverseRealPlan make_inverse_real_plan(std::uint32_t n1, std::uint32_t n2, std::uint32_t n3,
                                       Maths maths) {
  if (!is_power_of_two(n1) || !is_power_of_two(n2) || !is_power_of_two(n3) || n3 < 2)
    fatal_error("inverse real transform: sizes must be powers of two with n3 at least 2, got " +
                std::to_string(n1) + " x " + std::to_string(n2) + " x " + std::to_string(n3));
  InverseRealPlan plan;
  plan.n1 = n1;
  plan.n2 = n2;
  plan.n3 = n3;
  plan.along_x = line_twiddles(n1, maths);
  plan.along_y = line_twiddles(n2, maths);
  plan.along_z = line_twiddles(n3 / 2, maths);
  const double theta = (kFftTwoPi / static_cast<double>(n3)) * kDirection;
  const TwiddleStep step = twiddle_step(theta, maths);
  double wr = 1.0;
  double wi = 0.0;
  // split_plane reads these doubles at index 2(i3 - 1), starting from i3 = 2, so the first pair
  // (1, 0) just keeps the indexing aligned; n3 = 8 gives three pairs.
  for (std::uint32_t i3 = 1; i3 <= n3 / 4 + 1; ++i3) {
    plan.split.push_back(wr);
    plan.split.push_back(wi);
    advance_twiddle(wr, wi, step);
  }
  return plan;
}

}  // namespace sarvelo
