// Mean and standard deviation of samples.
#include "common/statistics.hpp"

#include <cmath>

namespace sarvelo {

// Takes mean and deviation in two passes, dividing by the full count: 1 and 3 give 2 and 1, and
// empty input gives zeros.
Statistics statistics(std::span<const float> samples) {
  if (samples.empty()) return {};
  double sum = 0.0;
  for (float x : samples) sum += x;
  const double mean = sum / static_cast<double>(samples.size());
  double squares = 0.0;
  for (float x : samples) squares += (x - mean) * (x - mean);
  return {mean, std::sqrt(squares / static_cast<double>(samples.size()))};
}

}  // namespace sarvelo
