/*
 * Draws one status line that overwrites itself with carriage returns. Update compares the new
 * percentage or step with shown_ and prints only on a change; SetStage and Finish put shown_ back
 * to -1, so that even a count of 0 draws again.
 */
#include "cli/ProgressBar.h"

#include <unistd.h>

#include <cinttypes>

namespace veltrane {

ProgressBar::ProgressBar(std::FILE* stream) : stream_(stream), enabled_(isatty(fileno(stream)) != 0) {}

void ProgressBar::Update(int64_t done, int64_t total) {
  if (!enabled_) return;
  if (total <= 0) {
    const int64_t step = done / kUnknownStep;
    if (step == shown_) return;
    shown_ = step;
    std::fprintf(stream_, "\r%" PRId64 " frames%s%s", done, *stage_ != 0 ? " " : "", stage_);
  } else {
    const int64_t percent = done >= total ? kPercent : done * kPercent / total;
    if (percent == shown_) return;
    shown_ = percent;
    // Rounded down: 37 percent gives 37 * 40 / 100 = 14 marks and 26 dots.
    const int32_t filled = static_cast<int32_t>(percent * kWidth / kPercent);
    char bar[kWidth + 1];
    for (int32_t i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    std::fprintf(stream_, "\r[%s] %3" PRId64 "%%%s%s", bar, percent, *stage_ != 0 ? " " : "", stage_);
  }
  std::fflush(stream_);
  drawn_ = true;
}

void ProgressBar::SetStage(const char* label) {
  stage_ = label;
  shown_ = -1;
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  std::fprintf(stream_, "\r%*s\r", kLineWidth, "");
  std::fflush(stream_);
  drawn_ = false;
  shown_ = -1;
}

}  // namespace veltrane
