// Mean removal and scaling of the written samples.
#include "pipeline/adjustments.hpp"

#include <string>

#include "common/statistics.hpp"

namespace sarvelo::hosts {

AppliedAdjustments apply_adjustments(const std::array<std::span<float>, 3>& components,
                                     const Adjustments& adjustments) {
  AppliedAdjustments applied;
  if (!adjustments.remove_mean && !adjustments.target_sigma) return applied;
  const char* names[3] = {"u", "v", "w"};
  for (std::size_t c = 0; c < 3; ++c) {
    const std::span<float> x = components[c];
    if (x.empty()) continue;
    const auto [mean, spread] = statistics(x);
    const double shift = adjustments.remove_mean ? mean : 0.0;
    double factor = 1.0;
    if (adjustments.target_sigma) {
      if (!(spread > 0.0))
        throw AdjustmentError(std::string("cannot scale ") + names[c] +
                              " to a target standard deviation: its samples are all equal");
      factor = (*adjustments.target_sigma)[c] / spread;
    }
    for (float& v : x) v = static_cast<float>((v - shift) * factor);
    applied.removed_mean[c] = shift;
    applied.scale_factors[c] = factor;
  }
  return applied;
}

}  // namespace sarvelo::hosts
