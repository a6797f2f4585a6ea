// Optional changes to the written samples: removing each component's mean
// over the written box, and scaling each component to a target standard
// deviation. Neither is on by default; the metadata records what was done.
//
// The internal box has zero mean by construction (its k = 0 mode is zero),
// but the requested sub-box, a quarter of its lateral extent, does not.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

namespace sarvelo::hosts {

// IEC 61400-1 ratios sigma_v / sigma1 and sigma_w / sigma1 for the default
// targets of the lateral and vertical components.
inline constexpr std::array<double, 3> kIecSigmaRatios = {1.0, 0.8, 0.5};

// Where the scaling factors are measured: over the written box (the host
// grid when there is one), or on the hub node's series alone, so that the
// series a host reads at the hub has the target sigmas.
enum class ScaleAt { box, hub };
std::optional<ScaleAt> parse_scale_at(std::string_view name);
const char* scale_at_name(ScaleAt at);

struct Adjustments {
  bool remove_mean = false;
  std::optional<std::array<double, 3>> target_sigma;  // m/s, per component
  ScaleAt scale_at = ScaleAt::box;
};

struct AppliedAdjustments {
  std::array<double, 3> removed_mean{};              // m/s, 0 when not removed
  std::array<double, 3> scale_factors{1.0, 1.0, 1.0};
};

// A component that cannot be scaled (all its samples equal).
class AdjustmentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Applies `adjustments` to the three components in place: x -> (x - mean) f,
// each in double and rounded once to float; f = target / std of the
// (mean-free) samples. Throws AdjustmentError for a component without spread.
AppliedAdjustments apply_adjustments(const std::array<std::span<float>, 3>& components,
                                     const Adjustments& adjustments);

// The same in two steps, for samples that go to several files: the mean and
// factors measured on `box` (the factor on `hub` instead for ScaleAt::hub,
// the hub node's series), then applied alike to any samples.
AppliedAdjustments measure_adjustments(const std::array<std::span<const float>, 3>& box,
                                       const std::array<std::span<const float>, 3>& hub,
                                       const Adjustments& adjustments);
void apply_measured(const std::array<std::span<float>, 3>& components,
                    const AppliedAdjustments& applied);

}  // namespace sarvelo::hosts
