#pragma once
// TempOutput: a file written beside its final path and moved into place only
// when complete. Until Commit the final path is never touched, so a failure,
// an interrupt or a full disk never leaves a partial or truncated file there
// and never destroys one that was there before. The destructor removes an
// uncommitted temporary file; InstallSignalCleanup does the same when the
// process is interrupted, for up to kMaxInFlight files written at once.
#include <string>

namespace veltrane {

class TempOutput {
 public:
  static constexpr int kMaxInFlight = 64;

  // Creates the temporary file; throws CliError (I/O failure) when it cannot.
  explicit TempOutput(const std::string& finalPath);
  ~TempOutput();
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  int Fd() const { return fd_; }
  const std::string& TempPath() const { return tempPath_; }
  const std::string& FinalPath() const { return finalPath_; }

  // Starts writing what has been written so far to disk without waiting for
  // it, so that the flush in Commit finds little left to do and the disk works
  // while the audio is processed. Best effort: a failure shows up in Commit.
  void StartWriteback();

  // Flushes the file to disk and renames it over the final path.
  void Commit();

  // SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM: remove the
  // temporary files in flight, then exit with 128 + the signal's number, as a
  // shell reports a command the signal ended. A signal the process inherited
  // as ignored stays ignored.
  // SIGXFSZ is ignored, so exceeding a file-size limit is a write error that
  // is reported and cleaned up like a full disk rather than a silent kill.
  static void InstallSignalCleanup();

 private:
  void Discard();

  std::string finalPath_;
  std::string tempPath_;
  int fd_ = -1;
  int slot_ = -1;  // in the signal handler's table
  bool committed_ = false;
};

}  // namespace veltrane
