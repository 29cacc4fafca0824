// A progress bar on standard error, for a terminal. It draws nothing until
// the work has run for a moment, so quick runs stay quiet, and then redraws
// at most ten times a second.
#ifndef ZOLCORR_PROGRESS_H
#define ZOLCORR_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace zolcorr {

// Whether standard error is a terminal.
bool stderr_is_terminal();

class ProgressBar {
 public:
  // `total` is the amount of work in `unit`s ("bytes" or "rows"); 0 when
  // unknown (the bar then shows only how much is done).
  ProgressBar(bool enabled, std::string label, uint64_t total,
              std::string unit);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(uint64_t done);
  // Clears the line if anything was drawn.
  void finish();

 private:
  void draw(uint64_t done);

  bool enabled_;
  std::string label_;
  uint64_t total_;
  std::string unit_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
  std::size_t last_length_ = 0;
};

}  // namespace zolcorr

#endif  // ZOLCORR_PROGRESS_H
