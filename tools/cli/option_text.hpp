// Option text as the command line and the input file give it: whole-text
// numbers, comma-separated triples, flags and memory sizes, each refused with
// a UsageError naming where the text came from.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/errors.hpp"

namespace sarvelo::cli {

// One option as the command line or the input file gave it: its value as
// text ("true" or "false" for a flag) and how the user wrote it, for messages.
struct GivenValue {
  std::string text;
  std::string source;
};

std::string_view trim(std::string_view s);
// The parts between `separator`s, each trimmed.
std::vector<std::string_view> split(std::string_view s, char separator);

// Whole-text conversions; a leading '+' is allowed, anything left over is not.
template <class T>
std::optional<T> parse_number(std::string_view s) {
  s = trim(s);
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  T value{};
  const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || result.ec != std::errc{} || result.ptr != s.data() + s.size())
    return std::nullopt;
  return value;
}

// Three comma-separated numbers; `expected` says what they are for the message.
template <class T>
std::array<T, 3> parse_triple(const GivenValue& value, const char* expected) {
  const auto parts = split(value.text, ',');
  std::array<T, 3> triple{};
  if (parts.size() != 3) throw UsageError(value.source + ": expected " + expected);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto number = parse_number<T>(parts[i]);
    if (!number) throw UsageError(value.source + ": expected " + expected);
    triple[i] = *number;
  }
  return triple;
}

float parse_float(const GivenValue& value);
double parse_double(const GivenValue& value);
std::int32_t parse_int(const GivenValue& value, const char* expected);
bool parse_flag(const GivenValue& value);
// A memory size: bytes, or a number with K, M, G or T (powers of 1024),
// optionally followed by "iB" or "B": "8G", "1.5GiB", "512M".
std::uint64_t parse_memory(const GivenValue& value);

// "length-scale" <-> "length_scale": option names use '-', TOML keys and box
// fields '_'.
std::string toml_key(std::string_view option);
std::string dashed(std::string_view field);

}  // namespace sarvelo::cli
