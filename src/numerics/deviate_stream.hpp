// The normals of gaussian_deviate, produced ahead into buffers.
//
// A box draws its normals in one serial stream from a fresh generator state.
// NormalStream yields exactly that stream, bit for bit, without a call per
// number. Its work splits into a serial part, the shuffled uniform generator
// and the polar method's rejection test, and a part that any thread can do
// later, the logarithm and square root of each accepted pair.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "numerics/maths.hpp"

namespace sarvelo {

class NormalStream {
 public:
  // The stream gaussian_deviate gives for this seed from a zeroed
  // DeviateState, as at the start of every box, its logarithms by `maths`.
  NormalStream(std::int32_t seed, Maths maths);

  // The next `count` normals (count even: the stream is made of pairs).
  void fill(float* out, std::size_t count);

  // The serial part alone: the next count / 2 accepted pairs (x1, x2), which
  // finish_pairs turns in place into the normals that fill would have written
  // (with the stream's maths).
  void fill_pairs(float* out, std::size_t count);
  static void finish_pairs(float* pairs, std::size_t count, Maths maths);

 private:
  static constexpr std::size_t kBlock = 512;  // uniforms per round of attempts

  void refill_table();
  void draw_coordinates(float* out);

  Maths maths_;
  // The uniform generator: the seed, the shuffle table and its last output.
  std::int32_t seed_;
  std::int32_t last_output_ = 0;
  std::array<std::int32_t, 32> table_{};
  // Accepted pairs drawn ahead of the caller: pending_[taken_ .. pending_count_).
  std::array<float, kBlock> pending_{};
  std::size_t pending_count_ = 0, taken_ = 0;
};

}  // namespace sarvelo
