// x^y's accurate path in float: pow's, rounded to float.
#include "numerics/portable_powf.hpp"

#include "numerics/portable_accurate.hpp"

namespace sarvelo::portable::detail {

float accurate_powf(float x, float y) {
  return static_cast<float>(pow_rounded(x, y, kFloatFormat));
}

}  // namespace sarvelo::portable::detail
