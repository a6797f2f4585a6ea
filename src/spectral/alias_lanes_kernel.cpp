// The alias terms of a line summed lane by lane. Compiled twice, for the
// baseline instruction set and with AVX2; SARVELO_ISA names the copy. Each
// lane adds its point's 24 terms in alias_summed_tensor's order, every
// product and sum rounded as in isotropic_amplitude, mat3_mul and mat3_add.
#include "numerics/kernel_preamble.hpp"

#include <algorithm>

#include "spectral/alias_lanes.hpp"

namespace sarvelo::SARVELO_ISA {
namespace {

void alias_sums_impl(const AliasLine& line, float* sums) {
  const std::size_t stride = line.stride;
  const float k1 = line.k1;
  for (std::size_t first = 0; first < line.count; first += kAliasBlock) {
    // The block's six sums stay in registers through all 24 terms.
    float s00[kAliasBlock] = {}, s01[kAliasBlock] = {}, s02[kAliasBlock] = {},
          s11[kAliasBlock] = {}, s12[kAliasBlock] = {}, s22[kAliasBlock] = {};
    for (int j = 0; j < 5; ++j) {
      const float w2 = line.w2[j];
      const int scale_j = line.mirrored ? 4 - j : j;
      for (int m = 0; m < 5; ++m) {
        if (j == 2 && m == 2) continue;
        const float* sc = line.scales + (scale_j * 5 + m) * stride + first;
        const float* w3s = line.w3 + m * stride + first;
        for (std::size_t i = 0; i < kAliasBlock; ++i) {
          const float s = sc[i];
          const float w3 = w3s[i];
          // isotropic_amplitude: the cross pattern of w times s, element-wise.
          const float a00 = 0.0f * s, a01 = w3 * s, a02 = -w2 * s;
          const float a10 = -w3 * s, a11 = 0.0f * s, a12 = k1 * s;
          const float a20 = w2 * s, a21 = -k1 * s, a22 = 0.0f * s;
          // isotropic_tensor, A A^T, upper triangle; then mat3_add.
          s00[i] = s00[i] + ((a00 * a00 + a01 * a01) + a02 * a02);
          s01[i] = s01[i] + ((a00 * a10 + a01 * a11) + a02 * a12);
          s02[i] = s02[i] + ((a00 * a20 + a01 * a21) + a02 * a22);
          s11[i] = s11[i] + ((a10 * a10 + a11 * a11) + a12 * a12);
          s12[i] = s12[i] + ((a10 * a20 + a11 * a21) + a12 * a22);
          s22[i] = s22[i] + ((a20 * a20 + a21 * a21) + a22 * a22);
        }
      }
    }
    const float* const block[6] = {s00, s01, s02, s11, s12, s22};
    for (int e = 0; e < 6; ++e) std::copy_n(block[e], kAliasBlock, sums + e * stride + first);
  }
}

}  // namespace

extern const AliasSumsKernel alias_sums = alias_sums_impl;

}  // namespace sarvelo::SARVELO_ISA
