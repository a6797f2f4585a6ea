// The random numbers of a Kaimal field: one stream of unit normals per
// component and frequency, keyed by the seed, so that every frequency draws
// the same numbers whichever thread takes it and in whatever order.
//
// A field of 128 x 128 points and 2^14 steps needs about 10^9 normals per
// component, beyond the period of the 31-bit generator of the tensor boxes,
// so each stream here is a 64-bit counter-based generator (the splitmix64
// finaliser of a key plus a counter) feeding the polar method. Integer
// operations and IEEE basic operations only, with the logarithm of the
// chosen maths: the same numbers on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "numerics/maths.hpp"

namespace sarvelo::kaimal {

class NormalDraws {
 public:
  // The stream of `component` (0, 1, 2 for u, v, w) at frequency index
  // `frequency` of the box with this seed.
  NormalDraws(std::int32_t seed, int component, std::uint32_t frequency);

  // The next `count` normals (count even), double precision. `work` holds
  // count doubles.
  template <class M>
  void fill(double* out, std::size_t count, double* work);

  // A uniform double on [-1, 1), a multiple of 2^-52.
  double signed_uniform();

 private:
  std::uint64_t key_, counter_ = 0;
};

}  // namespace sarvelo::kaimal
