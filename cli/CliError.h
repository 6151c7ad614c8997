#pragma once
// CliError: a failure the tool reports to its user as one line on stderr and
// an exit status. Usage and input problems (bad option, bad value, a file that
// cannot be read or is not audio the engine takes) exit with 2; failures to
// write or rename (disk full, no permission) exit with 1.
#include <stdexcept>
#include <string>

namespace veltrane {

constexpr int kExitOk = 0;
constexpr int kExitIoFailure = 1;
constexpr int kExitUsage = 2;

class CliError : public std::runtime_error {
 public:
  CliError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

  static CliError Usage(const std::string& message) { return CliError(kExitUsage, message); }
  static CliError Io(const std::string& message) { return CliError(kExitIoFailure, message); }
  // An I/O failure that needs no message: the reader of standard output went
  // away, which the user already knows.
  static CliError Quiet() { return CliError(kExitIoFailure, ""); }

 private:
  int exitCode_ = kExitUsage;
};

}  // namespace veltrane
