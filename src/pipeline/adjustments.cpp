// Mean removal and scaling of the written samples.
#include "pipeline/adjustments.hpp"

#include <string>

#include "common/statistics.hpp"

namespace sarvelo::hosts {

// Measures the mean and standard deviation of three sample components and rewrites samples as (x -
// mean) * factor. Measuring and applying are separate steps joined by an AppliedAdjustments, so
// one measurement can serve several sets of samples; apply_adjustments runs both on a single box.
// ScaleAt converts to and from text here, and an unknown name gives nullopt.
std::optional<ScaleAt> parse_scale_at(std::string_view name) {
  if (name == "box") return ScaleAt::box;
  if (name == "hub") return ScaleAt::hub;
  return std::nullopt;
}

const char* scale_at_name(ScaleAt at) { return at == ScaleAt::hub ? "hub" : "box"; }

AppliedAdjustments measure_adjustments(const std::array<std::span<const float>, 3>& box,
                                       const std::array<std::span<const float>, 3>& hub,
                                       const Adjustments& adjustments) {
  AppliedAdjustments applied;
  if (!adjustments.remove_mean && !adjustments.target_sigma) return applied;
  const char* names[3] = {"u", "v", "w"};
  const bool at_hub = adjustments.scale_at == ScaleAt::hub;
  for (std::size_t c = 0; c < 3; ++c) {
    // An empty component keeps shift 0 and factor 1, which apply_measured skips as no change.
    if (box[c].empty()) continue;
    const auto [mean, spread] = statistics(box[c]);
    applied.removed_mean[c] = adjustments.remove_mean ? mean : 0.0;
    if (!adjustments.target_sigma) continue;
    const double measured = at_hub ? statistics(hub[c]).std : spread;
    // The negated test refuses a NaN spread as well as zero, ahead of the division.
    if (!(measured > 0.0))
      throw AdjustmentError(std::string("cannot scale ") + names[c] +
                            " to a target standard deviation: its samples " +
                            (at_hub ? "at the hub node " : "") + "are all equal");
    applied.scale_factors[c] = (*adjustments.target_sigma)[c] / measured;
  }
  return applied;
}

void apply_measured(const std::array<std::span<float>, 3>& components,
                    const AppliedAdjustments& applied) {
  for (std::size_t c = 0; c < 3; ++c) {
    const double shift = applied.removed_mean[c], factor = applied.scale_factors[c];
    if (shift == 0.0 && factor == 1.0) continue;
    // With mean 0.3, target 1.5 and measured 1.2 the factor is 1.25, so 2.3 becomes 2.5.
    for (float& v : components[c]) v = static_cast<float>((v - shift) * factor);
  }
}

AppliedAdjustments apply_adjustments(const std::array<std::span<float>, 3>& components,
                                     const Adjustments& adjustments) {
  const std::array<std::span<const float>, 3> box{components[0], components[1], components[2]};
  // All three components are measured before the first write, so a throw leaves the samples
  // unchanged.
  const AppliedAdjustments applied = measure_adjustments(box, box, adjustments);
  if (adjustments.remove_mean || adjustments.target_sigma) apply_measured(components, applied);
  return applied;
}

}  // namespace sarvelo::hosts
