// Normals produced ahead: the uniform generator, the rejection loop and the
// Box-Muller factor of deviates.cpp, inlined into loops over a buffer.
#include "numerics/deviate_stream.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "numerics/offset_array.hpp"

namespace sarvelo {
namespace {

constexpr std::int32_t kModulus = 2147483647;  // 2^31 - 1
constexpr std::uint64_t kMultiplier = 16807;
constexpr int kTableSize = 32;
constexpr int kWarmUpSteps = 8;
constexpr double kInverseModulus = 1.0 / 2147483647.0;
constexpr double kLargestUniform = 1.0 - 1.2e-7;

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
  for (int i = 0; i < 8; ++i) m = m * kMultiplier % 2147483647u;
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

NormalStream::NormalStream(std::int32_t seed) : seed_(seed) {}

// The table fill of deviates.cpp: 0, positive seeds and -2^31 restart from 1.
void NormalStream::refill_table() {
  seed_ = (seed_ < 0 && seed_ != INT32_MIN) ? -seed_ : 1;
  for (int j = kTableSize + kWarmUpSteps - 1; j >= 0; --j) {
    seed_ = next_state(seed_);
    if (j < kTableSize) table_[j] = seed_;
  }
  last_output_ = table_[0];
}

// The next `count` table outputs of the shuffled generator, as integers.
void NormalStream::draw_uniforms(std::int32_t* out, std::size_t count) {
  std::size_t k = 0;
  // A seed of 0 or below, or a table never filled (or filled with zeros, from
  // a seed of magnitude 2^31 - 1), restarts the generator; one at a time here.
  for (; k < count && (seed_ <= 0 || last_output_ == 0); ++k) {
    refill_table();
    seed_ = next_state(seed_);
    const std::int32_t slot = last_output_ >> 26;
    out[k] = last_output_ = std::exchange(table_[slot], seed_);
  }
  // From a state in 1 .. 2^31 - 2 the generator stays there, and so do the
  // table entries: no restart can happen any more. The states come first, in
  // kChains interleaved chains that step by 16807^kChains (the same numbers,
  // found without waiting on each other), then the shuffle, whose chain is a
  // table load per number.
  constexpr std::size_t kChains = 8;
  constexpr std::size_t kBlock = 512;
  std::int32_t states[kBlock];
  std::int32_t last = last_output_;
  while (k < count) {
    const std::size_t n = std::min(kBlock, count - k);
    std::uint64_t lane[kChains];
    lane[0] = next_state(seed_);
    for (std::size_t c = 1; c < kChains; ++c)
      lane[c] = static_cast<std::uint64_t>(next_state(static_cast<std::int32_t>(lane[c - 1])));
    for (std::size_t i = 0; i < n; i += kChains)
      for (std::size_t c = 0; c < kChains; ++c) {
        states[i + c] = static_cast<std::int32_t>(lane[c]);
        lane[c] = jump_state(lane[c]);
      }
    seed_ = states[n - 1];
    for (std::size_t i = 0; i < n; ++i, ++k) {
      const std::int32_t slot = last >> 26;  // last / 67108864; last is never negative
      const std::int32_t value = table_[slot];
      table_[slot] = states[i];
      last = value;
      out[k] = value;
    }
  }
  last_output_ = last;
}

// One block of attempts: the uniforms to floats, the polar method's test, and
// the accepted pairs appended to pending_ in order.
void NormalStream::accept_pairs() {
  constexpr std::size_t kAttempts = 256;
  std::int32_t values[2 * kAttempts];
  draw_uniforms(values, 2 * kAttempts);
  auto uniform = [](std::int32_t value) {
    const float temp = static_cast<float>(static_cast<double>(value) * kInverseModulus);
    return static_cast<double>(temp) > kLargestUniform ? std::bit_cast<float>(0x3F7FFFFEu) : temp;
  };
  // Every attempt first (a loop without branches), then the accepted ones.
  float x[2 * kAttempts];
  for (std::size_t i = 0; i < 2 * kAttempts; ++i)
    x[i] = static_cast<float>(2.0 * static_cast<double>(uniform(values[i])) - 1.0);
  const std::size_t start = pending_.size();
  pending_.resize(start + 2 * kAttempts);
  float* out = pending_.data() + start;
  std::size_t accepted = 0;
  for (std::size_t a = 0; a < kAttempts; ++a) {
    const float x1 = x[2 * a], x2 = x[2 * a + 1];
    const float rsq = x1 * x1 + x2 * x2;
    out[2 * accepted] = x1;
    out[2 * accepted + 1] = x2;
    accepted += (rsq < 1.0f && rsq != 0.0f) ? 1 : 0;  // NaN cannot occur: |x| <= 1
  }
  pending_.resize(start + 2 * accepted);
}

void NormalStream::fill_pairs(float* out, std::size_t count) {
  check_even(count);
  std::size_t done = 0;
  while (done < count) {
    if (taken_ == pending_.size()) {
      pending_.clear();
      taken_ = 0;
      accept_pairs();
    }
    const std::size_t n = std::min(count - done, pending_.size() - taken_);
    std::copy_n(pending_.data() + taken_, n, out + done);
    taken_ += n;
    done += n;
  }
}

void NormalStream::finish_pairs(float* pairs, std::size_t count) {
  check_even(count);
  // The logarithms apart, so that the rest runs in vector lanes.
  constexpr std::size_t kBlock = 256;
  double logs[kBlock];
  for (std::size_t start = 0; start < count; start += 2 * kBlock) {
    float* block = pairs + start;
    const std::size_t n = std::min(kBlock, (count - start) / 2);
    for (std::size_t i = 0; i < n; ++i) {
      const float rsq = block[2 * i] * block[2 * i] + block[2 * i + 1] * block[2 * i + 1];
      logs[i] = std::log(static_cast<double>(rsq));
    }
    for (std::size_t i = 0; i < n; ++i) {
      const float x1 = block[2 * i];
      const float x2 = block[2 * i + 1];
      const float rsq = x1 * x1 + x2 * x2;
      const double wide_rsq = static_cast<double>(rsq);
      const float fac = static_cast<float>(std::sqrt(-2.0 * logs[i] / wide_rsq));
      // gaussian_deviate returns the second before the first (its spare).
      block[2 * i] = fac * x2;
      block[2 * i + 1] = fac * x1;
    }
  }
}

void NormalStream::fill(float* out, std::size_t count) {
  fill_pairs(out, count);
  finish_pairs(out, count);
}

}  // namespace sarvelo
