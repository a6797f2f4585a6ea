// A one-line progress bar on standard error, drawn only when standard error is
// a terminal, so that logs and pipes stay clean.
#pragma once

#include <string>

namespace sarvelo::cli {

class ProgressBar {
 public:
  // `enabled` false (for --quiet) draws nothing at all.
  ProgressBar(std::string label, bool enabled);
  ~ProgressBar();  // erases the bar
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Fraction of the work done, 0 to 1; redraws when the percentage changes.
  void update(double fraction);
  // Erases the bar, so that the next line starts clean.
  void finish();

 private:
  std::string label_;
  bool active_;
  int shown_percent_ = -1;
};

}  // namespace sarvelo::cli
