// Summary statistics of samples: the box files' summaries and the
// adjustments of written samples use the same sums.
#pragma once

#include <span>

namespace sarvelo {

struct Statistics {
  double mean = 0.0;
  double std = 0.0;  // population standard deviation
};

// Mean and standard deviation, accumulated in double: the mean first, then
// the squared deviations from it.
Statistics statistics(std::span<const float> samples);

}  // namespace sarvelo
