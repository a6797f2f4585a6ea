// Bit-level text of a Mat3 and reading one from a reference row, so that a
// failed comparison shows every element's IEEE bits, signed zeros included.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "spectral/spectral_primitives.hpp"
#include "support/reference_data.hpp"

namespace sarvelo::testdata {

inline std::string hex_of(const Mat3& m) {
  std::string text;
  char word[12];
  for (float v : m.m) {
    std::snprintf(word, sizeof word, " %08x", static_cast<unsigned>(bits_of(v)));
    text += word;
  }
  return text;
}

// The nine hexadecimal fields of `row` from index `first` on.
inline Mat3 mat3_from_hex(const std::vector<std::string>& row, std::size_t first) {
  Mat3 m;
  for (int i = 0; i < 9; ++i) m.m[i] = float_from_hex(row[first + i]);
  return m;
}

}  // namespace sarvelo::testdata
