#pragma once
// ToolError: a failure vtgraph reports as one line on stderr and an exit
// status. Problems with what the user gave (a bad option, a missing or
// unreadable input, a file that is not a WAV or holds a format the filter does
// not take) exit with 2; failures of the environment (the filter not
// registered, the graph failing or stalling, the output not writable) exit
// with 1. Nothing of it crosses a COM interface: the grabber callback records
// its failures instead of throwing.
#include <stdexcept>
#include <string>

namespace vtgraph {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

class ToolError : public std::runtime_error {
 public:
  ToolError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

  static ToolError Usage(const std::string& message) { return ToolError(kExitUsage, message); }
  static ToolError Failure(const std::string& message) { return ToolError(kExitFailure, message); }

 private:
  int exitCode_ = kExitUsage;
};

}  // namespace vtgraph
