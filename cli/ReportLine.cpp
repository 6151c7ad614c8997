/*
 * Builds the summary text from a finished report. Format works out the audio length, then joins
 * the speed, peaks and optional loudness, leaving the number formatting to Speed, Decibels and
 * LoudnessReport.
 */
#include "cli/ReportLine.h"

#include <cmath>
#include <cstdio>

#include "cli/LoudnessReport.h"

namespace veltrane {

std::string ReportLine::Decibels(float peak) {
  // Written as a negated test so that NaN lands here along with zero and negative peaks, before
  // the logarithm. A peak of 0.5 goes on to give "-6.0 dBFS".
  if (!(peak > 0.0f)) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
  return text;
}

std::string ReportLine::Speed(double audioSeconds, double wallSeconds) {
  // The negated test turns away NaN too, and keeps zero out of the division below.
  if (!(wallSeconds > 0.0)) return "real time factor not measurable";
  char text[48];
  std::snprintf(text, sizeof text, "%.1fx real time", audioSeconds / wallSeconds);
  return text;
}

std::string ReportLine::Format(const ProcessReport& report, double wallSeconds) {
  const double audioSeconds =
      report.sampleRate > 0 ? static_cast<double>(report.outputFrames) / report.sampleRate : 0.0;
  const std::string peaks = report.channels == 2
                                ? "peak L " + Decibels(report.peak[0]) + ", R " + Decibels(report.peak[1])
                                : "peak " + Decibels(report.peak[0]);
  char text[96];
  std::snprintf(text, sizeof text, "%.3f s of audio in %.3f s (", audioSeconds, wallSeconds);
  const std::string threads = report.threads > 1 ? " on " + std::to_string(report.threads) + " threads" : "";
  std::string line = text + Speed(audioSeconds, wallSeconds) + threads + "), " + peaks;
  if (report.outputMeasured) {
    line += ", integrated " + LoudnessReport::Level(report.outputLoudness.integrated, "LUFS");
    // Looked at only for a measured output: the level above comes from outputLoudness, the target
    // from loudness.
    if (report.loudness.ceilingLimited) {
      line +=
          " (held below the target " + LoudnessReport::Level(report.loudness.targetLufs, "LUFS") + " by the ceiling)";
    }
    line += ", true peak " + LoudnessReport::Level(LoudnessFigures::Decibels(report.outputLoudness.truePeak), "dBTP");
  }
  return line;
}

}  // namespace veltrane
