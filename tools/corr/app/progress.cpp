/*
 * A one-line progress display on standard error, redrawn in place with a carriage return. update
 * throttles the drawing, draw builds the line and blanks over a longer earlier one, and finish
 * erases it. The destructor calls finish, so a bar that was drawn is cleared when it goes out of
 * scope.
 */
#include "app/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zolcorr {
namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(300);
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

std::string amount(uint64_t n, const std::string& unit) {
  char buffer[48];
  if (unit == "bytes") {
    // Bytes are shown as decimal megabytes, so 2500000 gives "2.5 MB"; any other unit is shown as
    // a plain count followed by the unit's name.
    std::snprintf(buffer, sizeof buffer, "%.1f MB", n / 1e6);
  } else {
    std::snprintf(buffer, sizeof buffer, "%llu %s",
                  static_cast<unsigned long long>(n), unit.c_str());
  }
  return buffer;
}

}  // namespace

bool stderr_is_terminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

ProgressBar::ProgressBar(bool enabled, std::string label, uint64_t total,
                         std::string unit)
    : enabled_(enabled),
      label_(std::move(label)),
      total_(total),
      unit_(std::move(unit)),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(uint64_t done) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - start_ < kQuietStart) return;
  // Nothing is drawn in the first kQuietStart; after that, a drawn bar is redrawn at most once per
  // kRedraw.
  if (drawn_ && now - last_draw_ < kRedraw) return;
  last_draw_ = now;
  draw(done);
}

void ProgressBar::draw(uint64_t done) {
  std::string line = "\r" + label_ + " ";
  if (total_ > 0) {
    // Clamped at 1.0 so a count past the total still draws a full bar. For example, 15 of 60 gives
    // 0.25, which is 7 of 30 marks and 25%.
    double fraction = done >= total_ ? 1.0 : static_cast<double>(done) / total_;
    int filled = static_cast<int>(fraction * kBarWidth);
    line += "[" + std::string(filled, '#') +
            std::string(kBarWidth - filled, '-') + "] ";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%",
                  static_cast<int>(fraction * 100));
    line += percent;
    line += "  " + amount(done, unit_) + " of " + amount(total_, unit_);
  } else {
    line += amount(done, unit_);
  }
  // Blanks over what is left of a longer earlier line; no terminal escapes,
  // so a Windows console shows the same.
  std::size_t length = line.size();
  if (length < last_length_) line.append(last_length_ - length, ' ');
  last_length_ = length;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::finish() {
  if (!drawn_) return;
  // The second carriage return leaves the cursor at the start of the blanked line.
  std::string blank = "\r" + std::string(last_length_, ' ') + "\r";
  std::fputs(blank.c_str(), stderr);
  last_length_ = 0;
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace zolcorr
