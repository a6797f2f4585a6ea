// The shortest decimal text that reads back as the same number: for messages,
// metadata and reports, never dependent on the locale.
#pragma once

#include <charconv>
#include <string>

namespace sarvelo {

template <class T>
std::string number_text(T value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace sarvelo
