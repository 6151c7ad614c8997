#include "cli/TempOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/CliError.h"

namespace veltrane {

namespace {

constexpr mode_t kDefaultFileMode = 0666;
constexpr mode_t kPermissionBits = 07777;
constexpr int kSignalExitBase = 128;
constexpr size_t kMaxSignalPath = 4096;

// The paths the signal handler removes, one slot per file in flight (a
// batch writes several at once): fixed buffers, because a handler may only
// call async-signal-safe functions and must not allocate. A slot is free (0),
// being filled (1) or active (2); the handler only reads active ones, and a
// lock-free atomic word is safe to read there.
constexpr int kSlotFree = 0;
constexpr int kSlotFilling = 1;
constexpr int kSlotActive = 2;
struct ActiveSlot {
  std::atomic<int> state{kSlotFree};
  char path[kMaxSignalPath] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slot states");
ActiveSlot gActive[TempOutput::kMaxInFlight];

void CleanupOnSignal(int number) {
  for (ActiveSlot& slot : gActive) {
    if (slot.state.load(std::memory_order_acquire) == kSlotActive) unlink(slot.path);
  }
  // The status a shell gives a command ended by this signal.
  _exit(kSignalExitBase + number);
}

// The signals users, shells and schedulers send to stop a run, all of which
// end the process by default. SIGQUIT's core dump would be of no use, and it
// would leave the partial file behind.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// Returns the slot now holding `path`, or -1 when none is free (the file is
// then still removed by the destructor, only not on a signal).
int ClaimSlot(const std::string& path) {
  if (path.size() >= kMaxSignalPath) return -1;
  for (int i = 0; i < TempOutput::kMaxInFlight; ++i) {
    int expected = kSlotFree;
    if (gActive[i].state.compare_exchange_strong(expected, kSlotFilling, std::memory_order_acq_rel)) {
      std::memcpy(gActive[i].path, path.c_str(), path.size() + 1);
      gActive[i].state.store(kSlotActive, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(int& slot) {
  if (slot >= 0) gActive[slot].state.store(kSlotFree, std::memory_order_release);
  slot = -1;
}

void SplitPath(const std::string& path, std::string* dir, std::string* base) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *base = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *base = path.substr(slash + 1);
  }
}

}  // namespace

TempOutput::TempOutput(const std::string& finalPath) : finalPath_(finalPath) {
  std::string dir, base;
  SplitPath(finalPath, &dir, &base);
  std::string pattern = (dir == "/" ? std::string() : dir) + "/." + base + ".veltrane-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = mkstemp(name.data());
  if (fd_ < 0) throw CliError::Io(finalPath + ": cannot create a file in " + dir + ": " + std::strerror(errno));
  tempPath_ = name.data();
  slot_ = ClaimSlot(tempPath_);

  // mkstemp creates the file private to us; the result gets the mode a new
  // file would get, or the mode of the file it replaces.
  struct stat existing;
  mode_t mode;
  if (stat(finalPath.c_str(), &existing) == 0) {
    mode = existing.st_mode & kPermissionBits;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = kDefaultFileMode & ~mask;
  }
  if (fchmod(fd_, mode) != 0) {
    const int error = errno;
    Discard();
    throw CliError::Io(finalPath + ": " + std::strerror(error));
  }
}

TempOutput::~TempOutput() {
  if (!committed_) Discard();
}

void TempOutput::Discard() {
  ReleaseSlot(slot_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
  tempPath_.clear();
}

void TempOutput::StartWriteback() {
  if (fd_ >= 0) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void TempOutput::Commit() {
  if (fsync(fd_) != 0) throw CliError::Io(finalPath_ + ": " + std::strerror(errno));
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) throw CliError::Io(finalPath_ + ": " + std::strerror(errno));
  if (rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
    throw CliError::Io(finalPath_ + ": cannot rename the finished file into place: " + std::strerror(errno));
  }
  ReleaseSlot(slot_);
  committed_ = true;
}

void TempOutput::InstallSignalCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = CleanupOnSignal;
  // One handler at a time: a second signal waits until the first has
  // removed the files and ended the process.
  sigemptyset(&action.sa_mask);
  for (const int number : kCleanupSignals) sigaddset(&action.sa_mask, number);
  for (const int number : kCleanupSignals) {
    // A signal the caller chose to ignore (nohup, a job control shell, a
    // service manager) stays ignored: replacing that choice would end the
    // run on exactly the signal it was protected from.
    struct sigaction inherited;
    if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace veltrane
