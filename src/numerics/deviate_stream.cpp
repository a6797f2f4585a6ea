// Normals produced ahead: the uniform generator, the rejection loop and the
// Box-Muller factor of deviates.cpp, inlined into loops over a buffer.
#include "numerics/deviate_stream.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "common/constants.hpp"
#include "common/error.hpp"
#include "numerics/maths.hpp"

namespace sarvelo {
namespace {

constexpr std::int32_t kModulus = kGeneratorModulus;
constexpr std::uint64_t kMultiplier = kGeneratorMultiplier;

// seed := 16807 seed mod (2^31 - 1). Exact for every seed in 0 .. 2^31 - 1,
// so it equals Schrage's evaluation on every state the generator meets; the
// 64-bit product is folded with 2^31 = 1 (mod 2^31 - 1).
inline std::int32_t next_state(std::int32_t seed) {
  const std::uint64_t x = static_cast<std::uint64_t>(seed) * kMultiplier;
  std::uint64_t r = (x & 0x7FFFFFFFu) + (x >> 31);
  if (r >= static_cast<std::uint64_t>(kModulus)) r -= kModulus;
  return static_cast<std::int32_t>(r);
}

// 16807^8 mod (2^31 - 1): eight steps at once, for states below 2^31 - 1.
constexpr std::uint64_t kJumpMultiplier = [] {
  std::uint64_t m = 1;
  for (int i = 0; i < 8; ++i) m = m * kMultiplier % kModulus;
  return m;
}();

inline std::uint64_t jump_state(std::uint64_t state) {
  const std::uint64_t x = state * kJumpMultiplier;  // below 2^62
  std::uint64_t r = (x & 0x7FFFFFFFu) + (x >> 31);    // below 2^32
  r = (r & 0x7FFFFFFFu) + (r >> 31);
  if (r >= static_cast<std::uint64_t>(kModulus)) r -= kModulus;
  return r;
}

void check_even(std::size_t count) {
  if (count % 2 != 0) fatal_error("normal stream: counts must be even, got an odd count");
}

}  // namespace

NormalStream::NormalStream(std::int32_t seed, Maths maths) : maths_(maths), seed_(seed) {}

// The table fill of deviates.cpp: 0, positive seeds and -2^31 restart from 1.
void NormalStream::refill_table() {
  seed_ = (seed_ < 0 && seed_ != INT32_MIN) ? -seed_ : 1;
  for (int j = kShuffleTableSize + kGeneratorWarmUpSteps - 1; j >= 0; --j) {
    seed_ = next_state(seed_);
    if (j < kShuffleTableSize) table_[j] = seed_;
  }
  last_output_ = table_[0];
}

// The polar method's coordinate 2 u - 1 of a table output, with the uniform
// clamped below 1 as uniform_deviate clamps it.
inline float coordinate(std::int32_t value) {
  const float temp = static_cast<float>(static_cast<double>(value) * kInverseGeneratorModulus);
  const float u =
      static_cast<double>(temp) > kLargestUniform ? std::bit_cast<float>(0x3F7FFFFEu) : temp;
  return static_cast<float>(2.0 * static_cast<double>(u) - 1.0);
}

// The coordinates of the next kBlock uniforms, in order.
void NormalStream::draw_coordinates(float* out) {
  std::size_t k = 0;
  // A seed of 0 or below, or a table never filled (or filled with zeros, from
  // a seed of magnitude 2^31 - 1), restarts the generator; one at a time here.
  for (; k < kBlock && (seed_ <= 0 || last_output_ == 0); ++k) {
    if (seed_ <= 0 || last_output_ == 0) refill_table();
    seed_ = next_state(seed_);
    const std::int32_t slot = last_output_ >> 26;
    last_output_ = std::exchange(table_[slot], seed_);
    out[k] = coordinate(last_output_);
  }
  if (k == kBlock) return;
  // From a state in 1 .. 2^31 - 2 the generator stays there, and so do the
  // table entries: no restart can happen any more. The states come from
  // kChains interleaved chains stepping by 16807^kChains (the same numbers,
  // found without waiting on each other); the shuffle's chain is one table
  // load per number, and the rest of each step overlaps it.
  constexpr std::size_t kChains = 8;
  std::uint64_t lane[kChains];
  lane[0] = next_state(seed_);
  for (std::size_t c = 1; c < kChains; ++c)
    lane[c] = static_cast<std::uint64_t>(next_state(static_cast<std::int32_t>(lane[c - 1])));
  std::int32_t last = last_output_;
  std::int32_t seed = seed_;
  while (k < kBlock) {
    const std::size_t n = std::min(kChains, kBlock - k);
    for (std::size_t c = 0; c < n; ++c, ++k) {
      seed = static_cast<std::int32_t>(lane[c]);
      const std::int32_t slot = last >> 26;  // last / 67108864; last is never negative
      const std::int32_t value = table_[slot];
      table_[slot] = seed;
      last = value;
      out[k] = coordinate(value);
      lane[c] = jump_state(lane[c]);
    }
  }
  seed_ = seed;
  last_output_ = last;
}

void NormalStream::fill_pairs(float* out, std::size_t count) {
  check_even(count);
  std::size_t done = std::min(count, pending_count_ - taken_);
  std::copy_n(pending_.data() + taken_, done, out);
  taken_ += done;
  float x[kBlock];
  while (done < count) {
    draw_coordinates(x);
    // Attempts in order; an accepted one is written where the next pair goes.
    float* accepted = pending_.data();
    std::size_t n = 0;
    for (std::size_t a = 0; a < kBlock; a += 2) {
      const float x1 = x[a], x2 = x[a + 1];
      const float rsq = x1 * x1 + x2 * x2;
      accepted[n] = x1;
      accepted[n + 1] = x2;
      n += (rsq < 1.0f && rsq != 0.0f) ? 2 : 0;  // NaN cannot occur: |x| <= 1
    }
    const std::size_t take = std::min(count - done, n);
    std::copy_n(accepted, take, out + done);
    done += take;
    pending_count_ = n;
    taken_ = take;
  }
}

namespace {

// fac * x2 and fac * x1 of each pair from its logarithm, as gaussian_deviate
// forms them (and returns the second first; the first is its spare).
void finish_with_logs(float* pairs, const double* logs, std::size_t pair_count) {
  for (std::size_t i = 0; i < pair_count; ++i) {
    const float x1 = pairs[2 * i];
    const float x2 = pairs[2 * i + 1];
    const float rsq = x1 * x1 + x2 * x2;
    const double wide_rsq = static_cast<double>(rsq);
    const float fac = static_cast<float>(std::sqrt(-2.0 * logs[i] / wide_rsq));
    pairs[2 * i] = fac * x2;
    pairs[2 * i + 1] = fac * x1;
  }
}

inline double rsq_of_pair(const float* pair) {
  const float rsq = pair[0] * pair[0] + pair[1] * pair[1];
  return static_cast<double>(rsq);
}

}  // namespace

void NormalStream::finish_pairs(float* pairs, std::size_t count, Maths maths) {
  check_even(count);
  with_maths(maths, [&]<class M>(M) {
    // The logarithms apart, so that the rest runs in vector lanes.
    constexpr std::size_t kPairs = 256;
    double logs[kPairs];
    for (std::size_t start = 0; start < count; start += 2 * kPairs) {
      const std::size_t n = std::min(kPairs, (count - start) / 2);
      for (std::size_t i = 0; i < n; ++i) logs[i] = rsq_of_pair(pairs + start + 2 * i);
      M::log_array(logs, logs, n);
      finish_with_logs(pairs + start, logs, n);
    }
  });
}

void NormalStream::fill(float* out, std::size_t count) {
  fill_pairs(out, count);
  finish_pairs(out, count, maths_);
}

}  // namespace sarvelo
