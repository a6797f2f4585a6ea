// The platform's pow narrowed to float, without calling it for nearly every
// base. Monotony does the work: for a > 0 and b > 0 the map p -> float((p *
// a) * b) never decreases, so if it sends both ends of an interval that holds
// the platform's pow(x, y) to the same float, that float is the result.
//
// The interval: our x^y in vector lanes (narrowed_pow_kernel.cpp, within
// 2^-52.3 relative) times 1 -+ 2^-48. It holds the platform's result
// whenever that is within 2^-48.1 of x^y, some 15 to 30 ulps.
// ASSUMPTION: the platform's pow is within 1 ulp (2^-52 relative) of x^y;
// glibc documents its pow below 1 ulp (0.52 in round to nearest) and so does
// the Windows UCRT. Where the ends narrow apart (the product lies within
// 2^-48 of a float rounding boundary: about one base in 2^23), where x is not
// a positive normal double or x^y not a normal one, and for exponents and
// factors the kernel does not take, the platform's pow is called.
#include "numerics/narrowed_pow.hpp"

#include <algorithm>
#include <cmath>

#include "numerics/isa.hpp"

namespace sarvelo {
namespace {

float narrowed(double p, double a, double b) { return static_cast<float>((p * a) * b); }

bool kernel_takes(double y, double a, double b) {
  const double ay = std::fabs(y);
  return ay >= 1.0 && ay < 4.0 && static_cast<double>(static_cast<float>(y)) == y && a > 0.0 &&
         b > 0.0 && std::isfinite(a) && std::isfinite(b);
}

}  // namespace

std::size_t system_narrowed_pow(const double* x, double y, double a, double b, float* out,
                                std::size_t count) {
  if (!kernel_takes(y, a, b)) {
    for (std::size_t i = 0; i < count; ++i) out[i] = narrowed(std::pow(x[i], y), a, b);
    return count;
  }
  constexpr std::size_t kChunk = 256;
  bool decided[kChunk];
  std::size_t called = 0;
  for (std::size_t first = 0; first < count; first += kChunk) {
    const std::size_t n = std::min(kChunk, count - first);
    SARVELO_KERNEL(narrowed_pow).run(NarrowedPow{x + first, y, a, b, out + first, decided, n});
    for (std::size_t i = 0; i < n; ++i) {
      if (decided[i]) continue;
      out[first + i] = narrowed(std::pow(x[first + i], y), a, b);
      ++called;
    }
  }
  return called;
}

}  // namespace sarvelo
