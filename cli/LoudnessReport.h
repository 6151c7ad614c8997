#pragma once
// LoudnessReport: the loudness figures as people and scripts read them. For
// people, a block of labelled lines under a title:
//
//   output out.wav
//     integrated   -14.0 LUFS
//     range          6.2 LU
//     sample peak   -1.9 dBFS
//     true peak     -1.0 dBTP
//
// for scripts, one JSON document with an entry per file ({"files": [...]}),
// levels in dB with two decimals and null where there is no level (the
// integrated loudness of silence, the peak of digital zero).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/FileProcessor.h"
#include "cli/LoudnessMeter.h"

namespace veltrane {

class LoudnessReport {
 public:
  struct Entry {
    std::string input;
    std::string output;  // empty: measured only
    std::string error;   // the file failed
    ProcessReport report;
  };

  static std::string Block(const std::string& title, const LoudnessFigures& figures);
  // The blocks of one file: its input's and its output's, as far as measured.
  static std::string Blocks(const Entry& entry);
  // "-14.0 LUFS" or "-inf LUFS".
  static std::string Level(double db, const char* unit);
  static std::string Json(const std::vector<Entry>& entries);
  // `where` is Options::kReportStdout or a file name; throws CliError when
  // the file cannot be written.
  static void Write(const std::string& where, const std::string& json);
};

}  // namespace veltrane
