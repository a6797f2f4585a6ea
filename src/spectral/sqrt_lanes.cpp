// Symmetric square roots a vector's lanes at a time: the choice of kernel and
// the groups, the last one padded with zero tensors (which converge at once).
#include "spectral/sqrt_lanes.hpp"

#include <algorithm>

namespace sarvelo {

void symmetric_sqrt_lanes(const Mat3* in, Mat3* out, std::size_t count, bool baseline_only) {
  const SqrtLanesKernel* kernel = &isa_baseline::sqrt_lanes;
#ifdef SARVELO_HAVE_AVX2_KERNELS
  static const bool have_avx2 = __builtin_cpu_supports("avx2");
  if (have_avx2 && !baseline_only) kernel = &isa_avx2::sqrt_lanes;
#endif
  (void)baseline_only;
  const std::size_t lanes = kernel->lanes;
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) kernel->run(in + i, out + i);
  if (i < count) {
    Mat3 group[8]{};
    std::copy(in + i, in + count, group);
    kernel->run(group, group);
    std::copy(group, group + (count - i), out + i);
  }
}

}  // namespace sarvelo
