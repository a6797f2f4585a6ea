// The one error type of the library's unrecoverable conditions and their exit.
#pragma once

#include <stdexcept>
#include <string_view>

namespace sarvelo {

// An unrecoverable condition in the kernels. The exported C entry point turns
// it into the three-line report on standard error and exit status 1; our own
// tools catch it and report it their way.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The single exit of every unrecoverable condition: throws FatalError carrying
// `message` unchanged.
[[noreturn]] void fatal_error(std::string_view message);

// Writes the three-line report for `message` to standard error, exactly as the
// C entry point must show it: a banner line, the message and a newline, and a
// closing line. Three separate writes, in that order.
void write_fatal_report(std::string_view message);

}  // namespace sarvelo
