// Failures of the command-line tool, by exit status: 2 for a bad or missing
// argument, 1 for anything that goes wrong while the tool runs.
#pragma once

#include <stdexcept>

namespace sarvelo::cli {

// A bad or missing argument; what() is one line naming the option and value.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure of the run itself: files, memory, the library's fatal conditions.
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kExitUsage = 2;
inline constexpr int kExitFailure = 1;

}  // namespace sarvelo::cli
