// Seeded random deviates: the shuffled minimal-standard uniform generator and
// the polar Box-Muller normal generator built on it.
#include "numerics/deviates.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/constants.hpp"
#include "numerics/maths.hpp"

namespace sarvelo {
namespace {

constexpr std::int32_t kModulus = kGeneratorModulus;
constexpr std::int32_t kMultiplier = kGeneratorMultiplier;
constexpr std::int32_t kSchrageQ = kModulus / kMultiplier;  // 127773
constexpr std::int32_t kSchrageR = kModulus % kMultiplier;  // 2836
// 1 + (kModulus - 1) / kShuffleTableSize: maps a table entry to a slot 0 .. 31.
constexpr std::int32_t kSlotDivisor = 1 + (kModulus - 1) / kShuffleTableSize;
static_assert(kSlotDivisor == 67108864);

// seed := 16807 * seed mod (2^31 - 1) by Schrage's decomposition, so that no
// intermediate value leaves 32-bit signed range.
void generator_step(std::int32_t& seed) {
  const std::int32_t k = seed / kSchrageQ;
  seed = kMultiplier * (seed - k * kSchrageQ) - kSchrageR * k;
  if (seed < 0) seed += kModulus;
}

// Restarts from |seed|; 0, positive seeds and -2^31 (whose magnitude does not
// fit) all restart from 1.
void fill_table(std::int32_t& seed, DeviateState& state) {
  seed = (seed < 0 && seed != INT32_MIN) ? -seed : 1;
  for (int j = kShuffleTableSize + kGeneratorWarmUpSteps - 1; j >= 0; --j) {
    generator_step(seed);
    if (j < kShuffleTableSize) state.shuffle_table[j] = seed;
  }
  state.last_output = state.shuffle_table[0];
}

}  // namespace

DeviateState& thread_deviate_state() {
  thread_local DeviateState state;
  return state;
}

float uniform_deviate(std::int32_t& seed, DeviateState& state) {
  if (seed <= 0 || state.last_output == 0) fill_table(seed, state);
  generator_step(seed);
  // Bays-Durham shuffle: the previous output picks the slot to hand out.
  const std::int32_t slot = state.last_output / kSlotDivisor;
  const std::int32_t out = state.shuffle_table[slot];
  state.shuffle_table[slot] = seed;
  state.last_output = out;
  const float temp = static_cast<float>(static_cast<double>(out) * kInverseGeneratorModulus);
  if (static_cast<double>(temp) > kLargestUniform) return std::bit_cast<float>(0x3F7FFFFEu);
  return temp;
}

float uniform_deviate(std::int32_t& seed) { return uniform_deviate(seed, thread_deviate_state()); }

template <class M>
float gaussian_deviate(std::int32_t& seed, DeviateState& state) {
  if (seed < 0) {
    state.has_spare = 0;  // a restart must not hand out the old sequence's spare
  } else if (state.has_spare == 1) {
    state.has_spare = 0;
    return state.spare;
  }
  float x1 = 0.0f;
  float x2 = 0.0f;
  float rsq = 0.0f;
  do {
    x1 = static_cast<float>(2.0 * static_cast<double>(uniform_deviate(seed, state)) - 1.0);
    x2 = static_cast<float>(2.0 * static_cast<double>(uniform_deviate(seed, state)) - 1.0);
    rsq = x1 * x1 + x2 * x2;
  } while (rsq >= 1.0f || rsq == 0.0f);
  const double wide_rsq = static_cast<double>(rsq);
  const float fac = static_cast<float>(std::sqrt(-2.0 * M::log(wide_rsq) / wide_rsq));
  state.spare = fac * x1;
  state.has_spare = 1;
  return fac * x2;
}

template <class M>
float gaussian_deviate(std::int32_t& seed) {
  return gaussian_deviate<M>(seed, thread_deviate_state());
}

#define INSTANTIATE(M)                                              \
  template float gaussian_deviate<M>(std::int32_t&, DeviateState&); \
  template float gaussian_deviate<M>(std::int32_t&);
SARVELO_FOR_EACH_MATHS(INSTANTIATE)
#undef INSTANTIATE

}  // namespace sarvelo
