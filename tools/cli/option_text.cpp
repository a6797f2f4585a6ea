// Parsing option text.
#include "cli/option_text.hpp"

#include <algorithm>

namespace sarvelo::cli {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  // Blank text must return here: substr would throw on a start of npos.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  // The parts are views into the caller's text, which must outlive them. There is always at least
  // one, and "a,,b" gives three with the middle one empty.
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = s.find(separator, start);
    // At the last part end is npos, and substr cuts the oversized count to what is left.
    parts.push_back(trim(s.substr(start, end - start)));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

float parse_float(const GivenValue& value) {
  // "1e39" is refused here although parse_double takes it.
  const auto number = parse_number<float>(value.text);
  if (!number)
    throw UsageError(value.source + ": expected a number within the range of a 32-bit float");
  return *number;
}

double parse_double(const GivenValue& value) {
  const auto number = parse_number<double>(value.text);
  if (!number) throw UsageError(value.source + ": expected a number");
  return *number;
}

std::int32_t parse_int(const GivenValue& value, const char* expected) {
  const auto number = parse_number<std::int32_t>(value.text);
  if (!number) throw UsageError(value.source + ": expected " + expected);
  return *number;
}

bool parse_flag(const GivenValue& value) {
  if (value.text == "true") return true;
  if (value.text == "false") return false;
  throw UsageError(value.source + ": expected true or false");
}

std::uint64_t parse_memory(const GivenValue& value) {
  constexpr const char* kExpected = "a size such as 8G, 1.5GiB or 512M (powers of 1024)";
  std::string_view text = trim(value.text);
  double scale = 1.0;
  // "iB" goes first: stripping only "B" from "1.5GiB" would leave "1.5Gi", whose last letter is no
  // unit.
  for (std::string_view suffix : {"iB", "B"})
    if (text.size() > suffix.size() && text.ends_with(suffix)) {
      text.remove_suffix(suffix.size());
      break;
    }
  if (!text.empty()) {
    const char* units = "KMGT";
    for (int u = 0; u < 4; ++u)
      if (text.back() == units[u] || text.back() == units[u] + ('a' - 'A')) {
        // G is index 2, hence 2^30, and "1.5GiB" becomes 1610612736.
        scale = static_cast<double>(std::uint64_t{1} << (10 * (u + 1)));
        text.remove_suffix(1);
        break;
      }
  }
  const auto number = parse_number<double>(text);
  // The negated comparison also refuses NaN. The upper bound lies just under 2^64, because
  // converting a larger double to 64 bits is undefined.
  if (!number || !(*number > 0.0) || *number * scale >= 1.8e19)
    throw UsageError(value.source + ": expected " + kExpected);
  return static_cast<std::uint64_t>(*number * scale);
}

std::string toml_key(std::string_view option) {
  std::string key(option);
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

std::string dashed(std::string_view field) {
  std::string option(field);
  std::replace(option.begin(), option.end(), '_', '-');
  return option;
}

}  // namespace sarvelo::cli
