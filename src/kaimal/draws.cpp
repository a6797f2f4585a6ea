// Counter-based normal streams for the Kaimal fields.
#include "kaimal/draws.hpp"

#include <cmath>

namespace sarvelo::kaimal {

namespace {

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;

}  // namespace

NormalDraws::NormalDraws(std::int32_t seed, int component, std::uint32_t frequency) {
  const std::uint64_t stream = (std::uint64_t(std::uint32_t(component)) << 32) | frequency;
  key_ = mix(mix(std::uint64_t(std::uint32_t(seed)) + kGolden) ^ mix(stream + 2 * kGolden));
}

double NormalDraws::signed_uniform() {
  ++counter_;
  const std::uint64_t bits = mix(key_ + counter_ * kGolden);
  return double(std::int64_t(bits >> 11) - (std::int64_t{1} << 52)) * 0x1p-52;
}

// The polar method: pairs (x1, x2) uniform in the unit disc, s = x1^2 + x2^2,
// give the normals x1 f and x2 f, f = sqrt(-2 log(s) / s). The logarithms
// are taken together, so that lane implementations can be used.
template <class M>
void NormalDraws::fill(double* out, std::size_t count, double* work) {
  const std::size_t pairs = count / 2;
  double* s_values = work;
  double* logs = work + pairs;
  // Every attempt is written and kept only if accepted: no branch to
  // mispredict. The slot after the last pair takes a rejected final attempt,
  // so the loop stops one attempt early and finishes one by one.
  std::size_t p = 0;
  while (p + 1 < pairs) {
    const double x1 = signed_uniform(), x2 = signed_uniform();
    const double s = x1 * x1 + x2 * x2;
    out[2 * p] = x1;
    out[2 * p + 1] = x2;
    s_values[p] = s;
    p += std::size_t(s < 1.0 && s != 0.0);
  }
  while (p < pairs) {
    const double x1 = signed_uniform(), x2 = signed_uniform();
    const double s = x1 * x1 + x2 * x2;
    if (s >= 1.0 || s == 0.0) continue;
    out[2 * p] = x1;
    out[2 * p + 1] = x2;
    s_values[p] = s;
    ++p;
  }
  M::log_array(s_values, logs, pairs);
  for (std::size_t p = 0; p < pairs; ++p) {
    const double f = std::sqrt((-2.0 * logs[p]) / s_values[p]);
    out[2 * p] = out[2 * p] * f;
    out[2 * p + 1] = out[2 * p + 1] * f;
  }
}

#define INSTANTIATE(M) template void NormalDraws::fill<M>(double*, std::size_t, double*);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

}  // namespace sarvelo::kaimal
