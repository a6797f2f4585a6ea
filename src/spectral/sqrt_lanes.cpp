// Symmetric square roots four at a time: the choice of kernel and the groups
// of four, the last one padded with zero tensors (which converge at once).
#include "spectral/sqrt_lanes.hpp"

#include <algorithm>

namespace sarvelo {

void symmetric_sqrt_lanes(const Mat3* in, Mat3* out, std::size_t count, bool baseline_only) {
  SqrtLanesKernel kernel = isa_baseline::sqrt_four;
#ifdef SARVELO_HAVE_AVX2_KERNELS
  static const bool have_avx2 = __builtin_cpu_supports("avx2");
  if (have_avx2 && !baseline_only) kernel = isa_avx2::sqrt_four;
#endif
  (void)baseline_only;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) kernel(in + i, out + i);
  if (i < count) {
    Mat3 group[4]{};
    std::copy(in + i, in + count, group);
    kernel(group, group);
    std::copy(group, group + (count - i), out + i);
  }
}

}  // namespace sarvelo
