// Symmetric square roots without heap work: one tensor on the stack, or a
// vector's lanes at a time (the choice of kernel and the groups, the last one
// padded with zero tensors, which converge at once).
#include "spectral/sqrt_lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "numerics/isa.hpp"
#include "numerics/jacobi.hpp"

namespace sarvelo {

void symmetric_sqrt_lanes(const Mat3* in, Mat3* out, std::size_t count) {
  const SqrtLanesKernel* kernel = &SARVELO_KERNEL(sqrt_lanes);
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

Mat3 symmetric_sqrt_fast(const Mat3& tensor) {
  float a[3][3], v[3][3], d[3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = tensor(i, j);
  float base[3], delta[3];
  std::int32_t rotations = 0;
  jacobi_sweeps(a, 0, 3, d, v, base, delta, rotations);
  Mat3 roots{};
  for (int i = 0; i < 3; ++i) roots(i, i) = d[i] > 0.0f ? sqrtf(d[i]) : 0.0f;
  Mat3 vectors;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) vectors(i, j) = v[i][j];
  return mat3_mul(mat3_mul(vectors, roots), mat3_transpose(vectors));
}

}  // namespace sarvelo
