// SHA-256 of a byte buffer, as lowercase hexadecimal: box checksums for the
// command-line tool and whole-box checks in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sarvelo::boxfile {

std::string sha256_hex(std::span<const std::byte> bytes);

}  // namespace sarvelo::boxfile
