// sin x's accurate path in float: sin's fixed-point path, rounded to float.
#include "numerics/portable_sinf.hpp"

#include "numerics/portable_accurate.hpp"

namespace sarvelo::portable::detail {

float accurate_sinf(float x) {
  return static_cast<float>(ziv(kFloatFormat, [&](int n) { return sin_fixed(n, x); }));
}

}  // namespace sarvelo::portable::detail
