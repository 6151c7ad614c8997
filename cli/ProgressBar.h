#pragma once
// ProgressBar: a one-line bar on stderr, redrawn in place while a file is
// processed, and only when stderr is a terminal: a log file or a pipe gets
// no carriage-return litter. It redraws only when the shown percentage
// changes, so its cost does not grow with the file.
#include <cstdint>
#include <cstdio>

namespace veltrane {

class ProgressBar {
 public:
  // Enabled when `stream` is a terminal.
  explicit ProgressBar(std::FILE* stream);

  bool Enabled() const { return enabled_; }
  // `total` may be 0 when the length is not known; the bar then shows frames.
  void Update(int64_t done, int64_t total);
  // A label shown after the bar from now on (a run of several passes names
  // each); the bar starts again from 0. `label` must outlive the bar.
  void SetStage(const char* label);
  // Clears the bar's line.
  void Finish();

 private:
  static constexpr int32_t kWidth = 40;
  static constexpr int32_t kPercent = 100;
  static constexpr int64_t kUnknownStep = 1 << 20;
  static constexpr int32_t kLineWidth = 79;

  std::FILE* stream_ = nullptr;
  bool enabled_ = false;
  bool drawn_ = false;
  int64_t shown_ = -1;
  const char* stage_ = "";
};

}  // namespace veltrane
