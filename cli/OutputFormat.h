#pragma once
// OutputFormat: which file the tool writes. The container comes from --type,
// else from OUTPUT's extension where it names one libsndfile writes, else
// (an unknown extension) from the input; standard output gets WAV unless
// --type says otherwise. The sample format comes from --bits, else the
// input's where the container holds it, else the container's best (24-bit
// for FLAC, float for the uncompressed containers, the codec for the
// compressed ones). Everything is decided and checked here, before a frame is
// processed, so that a format that cannot be written (Opus at 44100 Hz,
// 32-bit FLAC, AIFF into a pipe) is refused before any work and any output.
//
// A WAV that would pass 4 GiB cannot be written correctly (its sizes are
// 32-bit), so such an output becomes RF64 with a note. When the length is not
// known in advance (a pipe as input), a WAV file is started as RF64 and
// libsndfile turns it back into a plain WAV at the end if it stayed small.
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veltrane {

class OutputFormat {
 public:
  static constexpr int64_t kUnknownLength = -1;

  // Throws CliError (exit status 2) when `type` or `bits` is not one the tool
  // knows; checked at option parsing, before any file is touched.
  static void CheckType(const std::string& type);
  static void CheckBits(const std::string& bits);
  // "wav, w64, rf64, ..." for help texts.
  static std::string TypeList();
  // Every file name extension the tool reads as one of its containers (the
  // names and their aliases: "wav", ..., "aif", "oga"), for shell completion.
  static std::vector<std::string> Extensions();

  // Decides the output for `input` (its SF_INFO) and `frames` output frames
  // (kUnknownLength when not known). `toStdout`: OUTPUT is "-" (WAV unless
  // --type says otherwise); `toPipe`: the output is written in order and
  // cannot seek (standard output not redirected to a file, a FIFO, a device).
  // Throws CliError (exit status 2) naming OUTPUT or the option when the
  // combination cannot be written.
  static OutputFormat Choose(const SF_INFO& input, int64_t frames, const std::string& outputPath, bool toStdout,
                             bool toPipe, const std::string& type, const std::string& bits);

  // For a run whose output has no frames at all: throws CliError (exit
  // status 2) naming `shown` when this container cannot hold an empty stream.
  void CheckEmpty(const std::string& shown) const;

  SF_INFO info = {};           // what to open the output with
  std::string name;            // the container as users name it ("wav", "flac")
  std::string note;            // a remark for the user (RF64 instead of WAV), or empty
  bool rf64Downgrade = false;  // RF64 for an unknown length, WAV again if small
  int32_t pcmBits = 0;         // integer PCM width of the output, 0 for float or compressed

  // The container written by hand on a pipe (libsndfile writes WAV and RF64
  // only to files it can seek): true for both.
  bool WavFamily() const;
};

}  // namespace veltrane
