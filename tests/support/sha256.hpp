// SHA-256 of a byte buffer, as lowercase hexadecimal, for whole-box checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sarvelo::testdata {

std::string sha256_hex(std::span<const std::byte> bytes);

}  // namespace sarvelo::testdata
