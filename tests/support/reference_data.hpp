// Readers for the independently computed reference values in tests/data.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace sarvelo::testdata {

// Tab-separated rows of a reference file, comment lines (#) skipped.
std::vector<std::vector<std::string>> read_reference_rows(const std::string& file_name);

// The float whose IEEE bits are the hexadecimal text `hex`.
inline float float_from_hex(const std::string& hex) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
}
inline std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

}  // namespace sarvelo::testdata
