// The progress bar: carriage-return redraws of one line on standard error.
#include "cli/progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#define SARVELO_ISATTY _isatty
#define SARVELO_FILENO _fileno
#else
#include <unistd.h>
#define SARVELO_ISATTY isatty
#define SARVELO_FILENO fileno
#endif

namespace sarvelo::cli {
namespace {
constexpr int kBarWidth = 40;
}

// The terminal test runs once, here; with standard error redirected to a file, every later call
// returns at its first line.
ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)), active_(enabled && SARVELO_ISATTY(SARVELO_FILENO(stderr))) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(double fraction) {
  if (!active_) return;
  // NaN and both infinities count as 0; a NaN would pass through the clamp and have no defined
  // conversion to int.
  const double done = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
  const int percent = static_cast<int>(done * 100.0);
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  // Rounds down: 0.5 gives 20 marks and 20 dots.
  const int filled = static_cast<int>(done * kBarWidth);
  const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
  std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
  std::fflush(stderr);
}

void ProgressBar::finish() {
  // A negative percentage means nothing is drawn, so the destructor may follow an explicit call.
  if (!active_ || shown_percent_ < 0) return;
  // Blank the whole line, then return to its start.
  const std::string blank(label_.size() + kBarWidth + 8, ' ');
  // The 8 covers " [", "] " and "100%".
  std::fprintf(stderr, "\r%s\r", blank.c_str());
  std::fflush(stderr);
  // Lets a later update draw again, even at the same percentage.
  shown_percent_ = -1;
}

}  // namespace sarvelo::cli
