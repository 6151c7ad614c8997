// SoundFile's ownership of descriptors: libsndfile closes the descriptor it
// is handed when it cannot open the audio, so a failed open must still leave
// the caller's descriptor open (in a batch, another thread's file may have
// taken its number by the time anyone closes it again).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cli/CliError.h"
#include "cli/SoundFile.h"

namespace veltrane {
namespace {

bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(SoundFile, AFailedOpenLeavesTheCallersDescriptorOpen) {
  // Reading: a pipe whose bytes are no audio.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string junk(400, 'x');
  ASSERT_EQ(write(p[1], junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  close(p[1]);
  EXPECT_THROW(SoundFile(p[0], "pipe"), CliError);
  EXPECT_TRUE(IsOpen(p[0])) << "reading: the caller's descriptor was closed";
  close(p[0]);

  // Writing: a format libsndfile refuses to write.
  char name[] = "/tmp/veltrane-soundfile-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  SF_INFO refused = {};
  refused.samplerate = 44100;
  refused.channels = 2;
  refused.format = SF_FORMAT_FLAC | SF_FORMAT_FLOAT;
  EXPECT_THROW(SoundFile(fd, refused, "out.flac"), CliError);
  EXPECT_TRUE(IsOpen(fd)) << "writing: the caller's descriptor was closed";
  close(fd);
}

}  // namespace
}  // namespace veltrane
