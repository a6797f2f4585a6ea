// Seeded random deviates: a shuffled minimal-standard uniform generator and a
// polar Box-Muller normal generator on top of it.
//
// The same starting seed gives the same sequence on every platform. A seed of
// 0 or below restarts the generator (0 as 1); the seed is advanced in place.
#pragma once

#include <array>
#include <cstdint>

#include "numerics/maths.hpp"

namespace sarvelo {

// Generator state shared by successive draws of one thread.
struct DeviateState {
  std::array<std::int32_t, 32> shuffle_table{};
  std::int32_t last_output = 0;  // 0: the table was never filled
  std::int32_t has_spare = 0;    // 1 while `spare` waits to be handed out
  float spare = 0.0f;
};

// The calling thread's state; starts zeroed, as after loading the library.
DeviateState& thread_deviate_state();

// Uniform float in (0, 1), never above 0x3F7FFFFE (0.99999988).
float uniform_deviate(std::int32_t& seed, DeviateState& state);
float uniform_deviate(std::int32_t& seed);

// Standard normal float; a negative seed also discards a pending spare. M is
// the maths policy of its logarithm (numerics/maths.hpp).
template <class M>
float gaussian_deviate(std::int32_t& seed, DeviateState& state);
template <class M>
float gaussian_deviate(std::int32_t& seed);

}  // namespace sarvelo
