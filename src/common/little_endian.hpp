// Float samples as raw little-endian float32 bytes, whatever the host's byte
// order: the box files and the host formats' float files alike.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace sarvelo {

std::vector<std::byte> little_endian_bytes(std::span<const float> samples);
// The same, appended to `bytes`.
void append_little_endian(std::vector<std::byte>& bytes, std::span<const float> samples);
// The inverse; a trailing partial float is ignored.
std::vector<float> floats_from_little_endian(std::span<const std::byte> bytes);

}  // namespace sarvelo
