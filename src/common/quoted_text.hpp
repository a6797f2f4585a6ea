// Text from a user's file as a message may quote it: printable ASCII as it
// is, every other byte as \xNN (a terminal would act on control bytes, and a
// binary file's bytes mean nothing), cut after `limit` bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sarvelo {

inline std::string quoted_text(std::string_view text, std::size_t limit = 80) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (std::size_t n = 0; n < text.size() && n < limit; ++n) {
    const auto byte = static_cast<unsigned char>(text[n]);
    if (byte >= 0x20 && byte < 0x7f) {
      shown.push_back(static_cast<char>(byte));
    } else {
      shown += "\\x";
      shown.push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 15]);
    }
  }
  if (text.size() > limit) shown += "...";
  return shown;
}

}  // namespace sarvelo
