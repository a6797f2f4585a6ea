// The fatal-error exit and its report.
#include "common/error.hpp"

#include <cstdio>
#include <string>

namespace sarvelo {

// Raises an error as an exception and separately prints a report, which copies the view first
// because %s needs a terminated string.
void fatal_error(std::string_view message) { throw FatalError(std::string(message)); }

void write_fatal_report(std::string_view message) {
  const std::string text(message);
  std::fprintf(stderr, "Numerical Recipes run-time error...\n");
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fprintf(stderr, "...now exiting to system...\n");
  std::fflush(stderr);
}

}  // namespace sarvelo
