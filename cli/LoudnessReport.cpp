/*
 * Renders measured loudness for people and for scripts, and delivers the scripts' version. Level,
 * Block and Blocks build plain text with one decimal; Json builds the whole document as one
 * string, passing text through Quoted and levels through Number, and Write then sends that
 * finished string to standard output or a file. Nothing is kept between calls, so each result
 * depends on its arguments alone.
 */
#include "cli/LoudnessReport.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "cli/CliError.h"
#include "cli/Options.h"

namespace veltrane {

namespace {

// Escapes the quote, the backslash and the control bytes below 0x20; the rest is copied byte for
// byte, so a UTF-8 file name keeps its encoding. The unsigned cast matters: where char is signed,
// bytes from 0x80 up would be negative and wrongly count as control bytes.
std::string Quoted(const std::string& text) {
  std::string q = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      q += '\\';
      q += ch;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      q += escape;
    } else {
      q += ch;
    }
  }
  return q + "\"";
}

std::string Number(double v) {
  // JSON has no token for infinity or NaN, so both become null.
  if (!std::isfinite(v)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  // A tiny negative such as -0.004 rounds to "-0.00"; the sign is dropped.
  return std::string(text) == "-0.00" ? "0.00" : text;
}

std::string FiguresJson(const LoudnessFigures& f) {
  // Default figures have a sample rate of 0, which must not be divided by. 66150 frames at 44100
  // Hz give 1.500.
  const double seconds = f.sampleRate > 0 ? static_cast<double>(f.frames) / f.sampleRate : 0.0;
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f", seconds);
  return "{\"integrated_lufs\": " + Number(f.integrated) + ", \"range_lu\": " + Number(f.range) +
         ", \"sample_peak_dbfs\": " + Number(LoudnessFigures::Decibels(f.samplePeak)) +
         ", \"true_peak_dbtp\": " + Number(LoudnessFigures::Decibels(f.truePeak)) + ", \"seconds\": " + duration + "}";
}

}  // namespace

std::string LoudnessReport::Level(double db, const char* unit) {
  char text[48];
  if (std::isfinite(db)) {
    std::snprintf(text, sizeof text, "%.1f %s", db, unit);
  } else {
    std::snprintf(text, sizeof text, "-inf %s", unit);
  }
  return text;
}

std::string LoudnessReport::Block(const std::string& title, const LoudnessFigures& f) {
  char text[256];
  auto column = [](double v) {
    char c[16];
    if (std::isfinite(v)) {
      std::snprintf(c, sizeof c, "%6.1f", v);
    } else {
      std::snprintf(c, sizeof c, "%6s", "-inf");
    }
    return std::string(c);
  };
  // The strings that column returns live until this whole statement ends, so their c_str()
  // pointers stay valid during the call.
  std::snprintf(
      text, sizeof text, "  integrated  %s LUFS\n  range       %s LU\n  sample peak %s dBFS\n  true peak   %s dBTP\n",
      column(f.integrated).c_str(), column(f.range).c_str(), column(LoudnessFigures::Decibels(f.samplePeak)).c_str(),
      column(LoudnessFigures::Decibels(f.truePeak)).c_str());
  return title + "\n" + text;
}

std::string LoudnessReport::Blocks(const Entry& entry) {
  std::string text;
  if (entry.report.inputMeasured) text += Block("input " + entry.input, entry.report.inputLoudness);
  if (entry.report.outputMeasured) text += Block("output " + entry.output, entry.report.outputLoudness);
  return text;
}

std::string LoudnessReport::Json(const std::vector<Entry>& entries) {
  std::string json = "{\"files\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const ProcessReport& r = e.report;
    json += i == 0 ? "\n  {" : ",\n  {";
    json += "\"input\": " + Quoted(e.input);
    json += ", \"output\": " + (e.output.empty() ? std::string("null") : Quoted(e.output));
    // A failed file closes its object here and gets no figures.
    if (!e.error.empty()) {
      json += ", \"error\": " + Quoted(e.error) + "}";
      continue;
    }
    if (r.inputMeasured) json += ",\n   \"input_loudness\": " + FiguresJson(r.inputLoudness);
    if (r.outputMeasured) json += ",\n   \"output_loudness\": " + FiguresJson(r.outputLoudness);
    if (r.loudness.targeted) {
      const LoudnessOutcome& t = r.loudness;
      json += ",\n   \"target\": {\"integrated_lufs\": " + Number(t.targetLufs) +
              ", \"true_peak_ceiling_dbtp\": " + Number(t.ceilingDbtp) +
              ", \"effect_integrated_lufs\": " + Number(t.effect.integrated) +
              ", \"effect_true_peak_dbtp\": " + Number(LoudnessFigures::Decibels(t.effect.truePeak)) +
              ", \"gain_db\": " + Number(t.gainDb) + ", \"gain_applied\": " + (t.gainApplied ? "true" : "false") +
              ", \"limited_by_ceiling\": " + (t.ceilingLimited ? "true" : "false") + "}";
    }
    json += "}";
  }
  json += entries.empty() ? "]}\n" : "\n]}\n";
  return json;
}

void LoudnessReport::Write(const std::string& where, const std::string& json) {
  if (where == Options::kReportStdout) {
    // Cleared so that an older error is not reported; EIO stands in when the failure sets none.
    // The flush makes a buffered write fail here, while it can still be reported.
    errno = 0;
    if (std::fputs(json.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
      throw CliError::Io(std::string("standard output: write failed (") + std::strerror(errno != 0 ? errno : EIO) +
                         ")");
    }
    return;
  }
  std::FILE* f = std::fopen(where.c_str(), "w");
  if (f == nullptr) throw CliError::Io(where + ": cannot write the report (" + std::strerror(errno) + ")");
  const bool written = std::fwrite(json.data(), 1, json.size(), f) == json.size();
  // Saved before fclose can overwrite it. fclose comes first in the test below, so the file is
  // closed even after a short write, and its own failure counts too, since buffered data may reach
  // the disk only then.
  const int error = errno;
  if (std::fclose(f) != 0 || !written) {
    throw CliError::Io(where + ": cannot write the report (" + std::strerror(written ? errno : error) + ")");
  }
}

}  // namespace veltrane
