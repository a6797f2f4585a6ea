// Boxes and calls the C API's tests share: a small box, options, sizes, a
// buffer of a recognisable pattern, and a box through the C API and the export.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "sarvelo.h"
#include "sarvelo/api.h"

namespace sarvelo::api_test {

// A quiet NaN, unequal even to itself, so compare bits rather than floats to find unwritten
// elements.
inline constexpr std::uint32_t untouched_bits = 0x7fc0dead;

inline sarvelo_box small_box(int seed = 17) {
  sarvelo_box box;
  // Must come before the assignments; fields not assigned below keep what it sets.
  sarvelo_box_init(&box);
  box.length_x = 300.0f;
  box.length_y = 40.0f;
  box.length_z = 30.0f;
  box.points_x = 8;
  box.points_y = 4;
  box.points_z = 4;
  box.alpha_eps = 0.8f;
  box.length_scale = 12.0f;
  box.shear_gamma = 3.9f;
  box.seed = seed;
  return box;
}

inline sarvelo_options options_with(int threads) {
  sarvelo_options options;
  sarvelo_options_init(&options);
  options.threads = threads;
  return options;
}

// Size buffers with this, not from the points: small_box() without options takes 3 x 8 x 8 x 8 =
// 1536 floats, though it asks for 8 x 4 x 4 points. A failed call is recorded but does not end the
// test.
inline std::size_t size_of(const sarvelo_box& box, const sarvelo_options* options = nullptr) {
  std::size_t floats = 0;
  EXPECT_EQ(sarvelo_field_size(&box, options, &floats, nullptr), SARVELO_OK);
  return floats;
}

inline std::vector<float> untouched(std::size_t n) {
  return std::vector<float>(n, std::bit_cast<float>(untouched_bits));
}

inline std::vector<float> generate(const sarvelo_box& box, const sarvelo_options* options = nullptr) {
  // Starting from the pattern leaves any float the call did not write recognisable in the result.
  std::vector<float> field = untouched(size_of(box, options));
  sarvelo_error error;
  EXPECT_EQ(sarvelo_generate(&box, options, field.data(), field.size(), &error), SARVELO_OK)
      << error.message;
  EXPECT_EQ(error.status, SARVELO_OK);
  EXPECT_STREQ(error.message, "");
  return field;
}

inline std::vector<float> exported(const sarvelo_box& b) {
  // The export takes neither options nor a buffer length, so the size is the one for null options.
  std::vector<float> field(size_of(b));
  DoTheSimulationP(b.length_x, b.length_y, b.length_z, b.points_x, b.points_y, b.points_z,
                   static_cast<unsigned char>(b.alias_correction != 0), b.alpha_eps,
                   b.length_scale, b.shear_gamma, b.seed, field.data());
  return field;
}

}  // namespace sarvelo::api_test
