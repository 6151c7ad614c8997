#pragma once
// ReportLine: the one-line account of a processed file that the tool prints
// when it is done: the audio's length, the wall time, the speed as a multiple
// of real time (and the threads, when the chain ran on more than one), the
// output's peaks and, when it was measured, its integrated loudness and true
// peak.
#include <string>

#include "cli/FileProcessor.h"

namespace veltrane {

class ReportLine {
 public:
  static std::string Format(const ProcessReport& report, double wallSeconds);
  // "N.N dBFS", or "-inf dBFS" for silence.
  static std::string Decibels(float peak);
  // "N.Nx real time", or a note that the time was too short to tell.
  static std::string Speed(double audioSeconds, double wallSeconds);
};

}  // namespace veltrane
