#include "cli/FileProcessor.h"

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/CliError.h"
#include "cli/DeclaredLength.h"
#include "cli/FileIdentity.h"
#include "cli/FloatCapture.h"
#include "cli/OutputFormat.h"
#include "cli/OutputTarget.h"
#include "cli/ProgressBar.h"
#include "cli/SoundFile.h"
#include "cli/StagePipeline.h"
#include "cli/StagePlan.h"
#include "cli/TempOutput.h"
#include "cli/WavStreamHeader.h"
#include "engine/StreamDriver.h"

namespace veltrane {

namespace {

constexpr double kFullScale16 = 32768.0;
constexpr double kIntScale = 2147483648.0;  // libsndfile's int samples are left-justified 32-bit
constexpr int32_t kIntBits = 32;
// A call that neither consumes nor produces is normal once (the call that
// ends a zero-frame discard, the call that ends a tail); the tool stops with
// an error after more than two in a row, which would mean the loop can never
// finish.
constexpr int32_t kIdlePassesAllowed = 2;
// How much output may pile up in the page cache before its write-back starts.
constexpr int64_t kWritebackBytes = 2 << 20;
constexpr const char* kStdStream = "-";
constexpr const char* kStdinName = "standard input";
constexpr const char* kStdoutName = "standard output";

void WriteAll(int fd, const std::string& name, const uint8_t* bytes, size_t length) {
  size_t written = 0;
  while (written < length) {
    const ssize_t n = write(fd, bytes + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) throw CliError::Quiet();
    if (n <= 0) throw CliError::Io(name + ": write failed (" + std::strerror(n < 0 ? errno : EIO) + ")");
    written += static_cast<size_t>(n);
  }
}

bool Uncompressed(int32_t sub) {
  switch (sub) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
      return true;
    default:
      return false;
  }
}

int32_t BytesPerSample(int32_t sub) {
  switch (sub) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
      return 1;
    case SF_FORMAT_PCM_16:
      return 2;
    case SF_FORMAT_PCM_24:
      return 3;
    case SF_FORMAT_DOUBLE:
      return 8;
    default:
      return 4;
  }
}
constexpr int64_t kMicroseconds = 1000000;
// Below this many frames (about 12 s at 44100 Hz) the default is one thread:
// measuring the stages, opening an engine per thread and starting the threads
// take a few milliseconds, about what a pipeline saves on such a file.
constexpr int64_t kPipelineMinFrames = int64_t{1} << 19;

// Rounds float samples to a `bits`-wide integer and left-justifies them the
// way libsndfile expects; values beyond full scale saturate.
class WideQuantiser {
 public:
  explicit WideQuantiser(int32_t bits) : scale_(std::ldexp(1.0, bits - 1)), justify_(int64_t{1} << (kIntBits - bits)) {}
  int32_t operator()(float x) const {
    double q = std::floor(static_cast<double>(x) * scale_ + 0.5);
    if (q > scale_ - 1.0) q = scale_ - 1.0;
    if (q < -scale_) q = -scale_;
    return static_cast<int32_t>(static_cast<int64_t>(q) * justify_);
  }

 private:
  double scale_;
  int64_t justify_;
};

// The largest magnitude of each channel of interleaved 16-bit samples (both
// in largest[0] for mono). Eight samples at a time the running maximum and
// minimum of each lane go along (even lanes left, odd lanes right), and the
// magnitude is taken once at the end, widened, so -32768 counts as 32768 as
// it does sample by sample.
void LargestMagnitudes16(const int16_t* samples, size_t count, bool stereo, int32_t largest[2]) {
  int32_t most[2] = {0, 0};
  size_t i = 0;
#if defined(__SSE2__)
  constexpr size_t kLanes = 8;
  __m128i high = _mm_set1_epi16(0);
  __m128i low = _mm_set1_epi16(0);
  for (; i + kLanes <= count; i += kLanes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    high = _mm_max_epi16(high, v);
    low = _mm_min_epi16(low, v);
  }
  int16_t highs[kLanes];
  int16_t lows[kLanes];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(highs), high);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lows), low);
  for (size_t lane = 0; lane < kLanes; ++lane) {
    int32_t& m = most[stereo ? lane & 1u : 0];
    m = std::max(m, std::max(static_cast<int32_t>(highs[lane]), -static_cast<int32_t>(lows[lane])));
  }
#endif
  for (; i < count; ++i) {
    int32_t& m = most[stereo ? i & 1u : 0];
    m = std::max(m, std::abs(static_cast<int32_t>(samples[i])));
  }
  largest[0] = most[0];
  largest[1] = stereo ? most[1] : most[0];
}

}  // namespace

FileProcessor::FileProcessor(const ParamBlock& params, uint32_t tailFrames, ProgressBar* progress)
    : params_(params), tailFrames_(tailFrames), progress_(progress) {}

void FileProcessor::SetOutputRequest(const std::string& type, const std::string& bits) {
  outputType_ = type;
  outputBits_ = bits;
}

FileProcessor::SamplePath FileProcessor::PathFor(int32_t inputFormat, int32_t outputFormat) {
  const int32_t out = outputFormat & SF_FORMAT_SUBMASK;
  switch (inputFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
      return out == SF_FORMAT_PCM_16 ? SamplePath::Pcm16 : SamplePath::WidePcm;
    case SF_FORMAT_FLOAT:
      return SamplePath::Float;
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
      return SamplePath::WidePcm;
    default:
      return SamplePath::Decoded;
  }
}

void FileProcessor::CheckLength(const SoundFile& input, int64_t declared) {
  const int64_t read = report_.inputFrames;
  const bool shortOfHeader = declared > 0 && read + DeclaredLength::Tolerance(input.Info()) < declared;
  if (!shortOfHeader && input.ReadError().empty()) return;
  std::string warning = input.Name() + ": input ends early: " + std::to_string(read);
  warning += declared > 0 ? " of " + std::to_string(declared) + " frames" : " frames";
  if (!input.ReadError().empty()) warning += " (" + input.ReadError() + ")";
  warning += "; the output holds what was read";
  report_.warnings.push_back(warning);
}

// Where OUTPUT goes and how it is written: a regular file replaced whole
// through a temporary, standard output redirected to a file finished like
// one, and a pipe, FIFO, device or socket written in place, in order.
struct FileProcessor::Destination {
  bool fromStdin = false;
  bool toStdout = false;
  bool seekableStdout = false;
  bool toPipe = false;
  OutputTarget target;
  std::string outputName;
};

ProcessReport FileProcessor::Run(const std::string& inputPath, const std::string& outputPath) {
  const Destination to = PlanDestination(inputPath, outputPath);

  // Standard input redirected from a file is read like that file; any input
  // that is not a regular file is read once, in order, as a pipe.
  std::unique_ptr<SoundFile> inputFile =
      to.fromStdin ? std::make_unique<SoundFile>(STDIN_FILENO, kStdinName) : std::make_unique<SoundFile>(inputPath);
  SoundFile& input = *inputFile;
  CheckInputFormat(input);
  const bool fromPipe = !input.Regular();
  const SF_INFO& info = input.Info();
  // What the header promises, and what will be written: the input's frames
  // (as far as libsndfile finds them in a file) plus the tail. A pipe's
  // header promises nothing reliable: writers that cannot seek back put an
  // estimate or a placeholder there (sox decoding an MP3 into a pipe writes
  // its guess), so a piped input's length counts as unknown.
  const int64_t declared = fromPipe ? DeclaredLength::kUnknown : DeclaredLength::OfFile(input.Fd(), input.Base(), info);
  // A FLAC file whose writer could not seek back (one written to a pipe)
  // declares no length: libsndfile gives the largest count there is.
  const bool counted = info.frames > 0 && info.frames != SF_COUNT_MAX;
  const int64_t known = fromPipe || !counted ? DeclaredLength::kUnknown : info.frames;
  const int64_t outputFrames = known >= 0 ? known + tailFrames_ : OutputFormat::kUnknownLength;
  const OutputFormat out =
      OutputFormat::Choose(info, outputFrames, outputPath, to.toStdout, to.toPipe, outputType_, outputBits_);

  PrepareRun(input, out, outputFrames);
  OpenEngine(input);
  PlanThreads(input, known);
  // The first block is read before any output exists: an input with no
  // audio at all (and no tail to write) is refused here where the container
  // cannot hold an empty stream, before a byte is written.
  if (probedFrames_ < 0) ProbeRead(input);
  if (probedFrames_ == 0 && tailFrames_ == 0) out.CheckEmpty(to.outputName);
  // Said at once: the run that follows may be long.
  if (!out.note.empty()) std::fprintf(stderr, "veltrane: note: %s\n", out.note.c_str());

  WriteOutput(input, out, to, outputFrames, outputPath);
  engine_.Close();
  CheckLength(input, declared);
  FinishLoudness(to.outputName);
  return report_;
}

FileProcessor::Destination FileProcessor::PlanDestination(const std::string& inputPath,
                                                          const std::string& outputPath) const {
  Destination to;
  to.fromStdin = inputPath == kStdStream;
  to.toStdout = outputPath == kStdStream;
  // Standard output redirected to a file can be finished like any file.
  struct stat outStat;
  to.seekableStdout = to.toStdout && fstat(STDOUT_FILENO, &outStat) == 0 && S_ISREG(outStat.st_mode) &&
                      lseek(STDOUT_FILENO, 0, SEEK_CUR) == 0;
  // A FIFO, a device or a socket as OUTPUT is written in place, as a pipe is.
  if (!to.toStdout) to.target = OutputTarget::Find(outputPath);
  to.toPipe = to.toStdout ? !to.seekableStdout : to.target.Streamed();
  to.outputName = to.toStdout ? kStdoutName : outputPath;
  if (!to.fromStdin && !to.toStdout && FileIdentity::Same(inputPath, outputPath)) {
    throw CliError::Usage(outputPath + ": OUTPUT is the same file as INPUT; choose another output file");
  }
  if (to.toStdout && isatty(STDOUT_FILENO)) {
    throw CliError::Usage(
        "- as OUTPUT: standard output is a terminal; redirect it (> out.wav, | ...) or give OUTPUT "
        "a file name");
  }
  return to;
}

void FileProcessor::CheckInputFormat(const SoundFile& input) {
  const SF_INFO& info = input.Info();
  if (info.channels > kMaxChannels || info.channels < 1) {
    throw CliError::Usage(input.Name() + ": " + std::to_string(info.channels) +
                          " channels; only mono and stereo files are supported");
  }
  // The stages are designed for audio rates: far below 8000 Hz their
  // corners pass half the rate and a file comes out silent. The plugin takes
  // the same range.
  if (info.samplerate < kMinRate || info.samplerate > kMaxRate) {
    throw CliError::Usage(input.Name() + ": " + std::to_string(info.samplerate) + " Hz; the effect takes " +
                          std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) + " Hz (resample it first)");
  }
}

// The sample route from the input's format to the output's, the report, the
// meters and the buffers of this run.
void FileProcessor::PrepareRun(const SoundFile& input, const OutputFormat& out, int64_t outputFrames) {
  const SF_INFO& info = input.Info();
  path_ = PathFor(info.format, out.info.format);
  // A target scales the effect's float output before the one quantisation.
  if (loudness_.target && path_ == SamplePath::Pcm16) path_ = SamplePath::WidePcm;
  writeBits_ = path_ == SamplePath::Pcm16 ? 16 : out.pcmBits;
  channels_ = info.channels;
  totalFrames_ = outputFrames > 0 ? outputFrames : 0;
  report_ = ProcessReport();
  probedFrames_ = -1;
  report_.sampleRate = info.samplerate;
  report_.channels = info.channels;
  inputMeter_.reset();
  outputMeter_.reset();
  effectMeter_.reset();
  if (loudness_.measure) inputMeter_ = std::make_unique<LoudnessMeter>(info.channels, info.samplerate);
  if (loudness_.measure || loudness_.target) {
    outputMeter_ = std::make_unique<LoudnessMeter>(info.channels, info.samplerate);
  }
  if (loudness_.target) effectMeter_ = std::make_unique<LoudnessMeter>(info.channels, info.samplerate);
  capturedFrames_ = 0;
  gain_ = 1.0;

  const size_t samples = static_cast<size_t>(kBlockFrames) * static_cast<size_t>(channels_);
  if (path_ == SamplePath::Pcm16) {
    in16_.assign(samples, 0);
    out16_.assign(samples, 0);
  } else {
    inFloat_.assign(samples, 0.0f);
    outFloat_.assign(samples, 0.0f);
    wide_.assign(samples, 0);
    wideOut_.assign(samples, 0);
  }
  measured_.assign(outputMeter_ != nullptr && writeBits_ > 0 ? samples : 0, 0.0f);
}

void FileProcessor::PlanThreads(SoundFile& input, int64_t known) {
  // The stage costs decide the groups, and the thread count when it is not
  // given; a short file is done before a pipeline would have paid for itself.
  plannedThreads_ = 1;
  groups_.clear();
  const bool shortFile = known >= 0 && known < kPipelineMinFrames;
  if (threads_ > 1 || (threads_ == 0 && !shortFile)) {
    const StagePlan plan = StagePlan::Measure(format_, params_, ProbeRead(input));
    plannedThreads_ = threads_ > 1 ? std::min(threads_, StagePlan::MaxThreads())
                                   : plan.DefaultThreads(cores_ > 0 ? cores_ : StagePlan::AvailableCores());
    groups_ = plan.Groups(plannedThreads_);
  }
  report_.threads = plannedThreads_;
}

void FileProcessor::WriteOutput(SoundFile& input, const OutputFormat& out, const Destination& to, int64_t outputFrames,
                                const std::string& outputPath) {
  if (to.seekableStdout) {
    SoundFile output(STDOUT_FILENO, out.info, kStdoutName);
    if (out.rf64Downgrade) output.AllowRf64Downgrade();
    StreamPlanned(input, output);
    output.Close();
    return;
  }
  if (to.toPipe) {
    WriteToPipe(input, out, to, outputFrames);
    return;
  }
  // A link is written through: its target is replaced, the link stays.
  TempOutput temp(to.target.resolved);
  temp_ = &temp;
  struct Forget {
    TempOutput*& temp;
    ~Forget() { temp = nullptr; }
  } forget{temp_};
  {
    SoundFile output(temp.Fd(), out.info, outputPath);
    if (out.rf64Downgrade) output.AllowRf64Downgrade();
    StreamPlanned(input, output);
    output.Close();
  }
  temp.Commit();
}

void FileProcessor::WriteToPipe(SoundFile& input, const OutputFormat& out, const Destination& to,
                                int64_t outputFrames) {
  const SF_INFO& info = input.Info();
  // Exact sizes only where the input's length is exact: a file of plain
  // samples, whose frames libsndfile counted from its size. A decoder's
  // count (an MP3's estimate, a cut FLAC's stream info) could promise
  // frames that never come, so those get the streaming sizes.
  const int32_t inputSub = info.format & SF_FORMAT_SUBMASK;
  const bool exact = input.Regular() && Uncompressed(inputSub) && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC;
  const int64_t promised = exact ? outputFrames : WavStreamHeader::kUnknownFrames;
  if (to.toStdout) {
    StreamToPipe(input, out, promised, STDOUT_FILENO, to.outputName);
  } else {
    struct Descriptor {
      int fd;
      ~Descriptor() {
        if (fd >= 0) close(fd);
      }
    } stream{to.target.OpenStream()};
    StreamToPipe(input, out, promised, stream.fd, to.outputName);
    const int fd = stream.fd;
    stream.fd = -1;
    if (close(fd) != 0 && errno != EINTR) {
      throw CliError::Io(to.outputName + ": write failed (" + std::strerror(errno) + ")");
    }
  }
}

void FileProcessor::FinishLoudness(const std::string& outputName) {
  if (inputMeter_ != nullptr) {
    report_.inputMeasured = true;
    report_.inputLoudness = inputMeter_->Figures();
  }
  if (outputMeter_ != nullptr) {
    report_.outputMeasured = true;
    report_.outputLoudness = outputMeter_->Figures();
  }
  const LoudnessOutcome& outcome = report_.loudness;
  if (outcome.targeted && outcome.ceilingLimited) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s: the true-peak ceiling of %.1f dBTP holds the gain at %+.1f dB: integrated loudness "
                  "%.1f LUFS instead of the target %.1f LUFS",
                  outputName.c_str(), outcome.ceilingDbtp, outcome.gainDb, report_.outputLoudness.integrated,
                  outcome.targetLufs);
    report_.warnings.push_back(text);
  }
}

void FileProcessor::StreamToPipe(SoundFile& input, const OutputFormat& out, int64_t frames, int fd,
                                 const std::string& name) {
  SF_INFO pipeInfo = out.info;
  int32_t bytesPerSample = 0;
  if (out.WavFamily()) {
    // Our own header, then the samples as raw little-endian data.
    int32_t sub = out.info.format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_PCM_S8) sub = SF_FORMAT_PCM_U8;  // WAV's 8-bit samples are unsigned
    bytesPerSample = BytesPerSample(sub);
    const bool floatSamples = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    const bool rf64 = (out.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64;
    const std::vector<uint8_t> header =
        WavStreamHeader::Build(out.info.channels, out.info.samplerate, bytesPerSample, floatSamples, frames, rf64);
    WriteAll(fd, name, header.data(), header.size());
    pipeInfo.format = SF_FORMAT_RAW | sub | SF_ENDIAN_LITTLE;
  }
  SoundFile output(fd, pipeInfo, name);
  StreamPlanned(input, output);
  output.Close();
  // A RIFF chunk of odd length is followed by one pad byte.
  const int64_t dataBytes = report_.outputFrames * bytesPerSample * channels_;
  if (out.WavFamily() && (dataBytes & 1) != 0) {
    const uint8_t pad = 0;
    WriteAll(fd, name, &pad, 1);
  }
}

void FileProcessor::OpenEngine(const SoundFile& input) {
  const SF_INFO& info = input.Info();
  const bool pcm16 = path_ == SamplePath::Pcm16;
  const uint16_t bytesPerSample = pcm16 ? 2 : 4;
  format_ = WaveFormat();
  format_.formatTag = pcm16 ? kFormatPcm : kFormatIeeeFloat;
  format_.channels = static_cast<uint16_t>(info.channels);
  format_.samplesPerSec = static_cast<uint32_t>(info.samplerate);
  format_.blockAlign = static_cast<uint16_t>(bytesPerSample * info.channels);
  format_.avgBytesPerSec = format_.samplesPerSec * format_.blockAlign;
  format_.bitsPerSample = static_cast<uint16_t>(8 * bytesPerSample);

  engine_.SetParams(&params_);
  if (StreamDriver::OpenPrimed(engine_, &format_, &format_) < 0) {
    throw CliError::Usage(input.Name() + ": the engine cannot process this stream (" + std::to_string(info.samplerate) +
                          " Hz, " + std::to_string(info.channels) + " channels)");
  }
}

const uint8_t* FileProcessor::EngineInput() const {
  return path_ == SamplePath::Pcm16 ? reinterpret_cast<const uint8_t*>(in16_.data())
                                    : reinterpret_cast<const uint8_t*>(inFloat_.data());
}

uint8_t* FileProcessor::EngineOutput() {
  return path_ == SamplePath::Pcm16 ? reinterpret_cast<uint8_t*>(out16_.data())
                                    : reinterpret_cast<uint8_t*>(outFloat_.data());
}

double FileProcessor::ProbeRead(SoundFile& input) {
  const auto start = std::chrono::steady_clock::now();
  probedFrames_ = -1;
  const int64_t frames = ReadBlock(input);
  probedFrames_ = frames;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return frames > 0 ? seconds / static_cast<double>(frames) : 0.0;
}

int64_t FileProcessor::ReadBlock(SoundFile& input) {
  if (probedFrames_ >= 0) {
    const int64_t frames = probedFrames_;
    probedFrames_ = -1;
    return frames;
  }
  const int64_t frames = ReadConverted(input);
  if (inputMeter_ != nullptr && frames > 0) {
    if (path_ == SamplePath::Pcm16) {
      inputMeter_->AddShort(in16_.data(), static_cast<size_t>(frames));
    } else {
      inputMeter_->AddFloat(inFloat_.data(), static_cast<size_t>(frames));
    }
  }
  return frames;
}

int64_t FileProcessor::ReadConverted(SoundFile& input) {
  switch (path_) {
    case SamplePath::Pcm16:
      return input.ReadShort(in16_.data(), kBlockFrames);
    case SamplePath::WidePcm: {
      const int64_t frames = input.ReadInt(wide_.data(), kBlockFrames);
      const int64_t samples = frames * channels_;
      for (int64_t i = 0; i < samples; ++i) {
        inFloat_[static_cast<size_t>(i)] =
            static_cast<float>(static_cast<double>(wide_[static_cast<size_t>(i)]) / kIntScale);
      }
      return frames;
    }
    case SamplePath::Float:
    case SamplePath::Decoded:
      break;
  }
  return input.ReadFloat(inFloat_.data(), kBlockFrames);
}

void FileProcessor::Write(const uint8_t* frames, uint32_t count) {
  WriteBlock(*output_, frames, count);
}

void FileProcessor::CaptureBlock(const float* samples, uint32_t frames) {
  effectMeter_->AddFloat(samples, frames);
  capture_->Append(samples, static_cast<size_t>(frames) * static_cast<size_t>(channels_));
  capturedFrames_ += frames;
  if (progress_ != nullptr) progress_->Update(capturedFrames_, totalFrames_);
}

void FileProcessor::WriteBlock(SoundFile& output, const uint8_t* engineOutput, uint32_t frames) {
  if (frames == 0) return;
  if (capture_ != nullptr) {
    CaptureBlock(reinterpret_cast<const float*>(engineOutput), frames);
    return;
  }
  const int16_t* out16 = reinterpret_cast<const int16_t*>(engineOutput);
  const float* outFloat = reinterpret_cast<const float*>(engineOutput);
  const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
  auto track = [&](size_t i, float magnitude) {
    float& peak = report_.peak[channels_ == 2 ? i & 1u : 0];
    if (magnitude > peak) peak = magnitude;
  };
  if (path_ == SamplePath::Pcm16) {
    // The largest magnitude first, scaled once: dividing every sample would
    // give the same peak (the scaling is monotonic) at a division per sample.
    const size_t lanes = channels_ == 2 ? 2 : 1;
    int32_t largest[2] = {0, 0};
    LargestMagnitudes16(out16, samples, lanes == 2, largest);
    for (size_t lane = 0; lane < lanes; ++lane) {
      track(lane, static_cast<float>(static_cast<double>(largest[lane]) / kFullScale16));
    }
    if (outputMeter_ != nullptr) outputMeter_->AddShort(out16, frames);
    output.WriteShort(out16, frames);
  } else {
    for (size_t i = 0; i < samples; ++i) track(i, std::fabs(outFloat[i]));
    if (writeBits_ > 0) {
      const WideQuantiser quantise(writeBits_);
      for (size_t i = 0; i < samples; ++i) wideOut_[i] = quantise(outFloat[i]);
      if (outputMeter_ != nullptr) {
        // What is written: the quantised samples, not the floats before.
        for (size_t i = 0; i < samples; ++i) {
          measured_[i] = static_cast<float>(static_cast<double>(wideOut_[i]) / kIntScale);
        }
        outputMeter_->AddFloat(measured_.data(), frames);
      }
      output.WriteInt(wideOut_.data(), frames);
    } else {
      if (outputMeter_ != nullptr) outputMeter_->AddFloat(outFloat, frames);
      output.WriteFloat(outFloat, frames);
    }
  }
  report_.outputFrames += frames;
  unflushedBytes_ += static_cast<int64_t>(frames) * format_.blockAlign;
  if (unflushedBytes_ >= kWritebackBytes && temp_ != nullptr) {
    temp_->StartWriteback();
    unflushedBytes_ = 0;
  }
  if (progress_ != nullptr) progress_->Update(report_.outputFrames, totalFrames_);
  if (audioCounter_ != nullptr && report_.sampleRate > 0) {
    audioCounter_->fetch_add(static_cast<int64_t>(frames) * kMicroseconds / report_.sampleRate,
                             std::memory_order_relaxed);
  }
}

void FileProcessor::StreamPlanned(SoundFile& input, SoundFile& output) {
  output_ = &output;
  struct Forget {
    SoundFile*& output;
    ~Forget() { output = nullptr; }
  } forget{output_};
  if (!loudness_.target) {
    RunChain(input, output);
    return;
  }
  FloatCapture capture;
  capture_ = &capture;
  struct Detach {
    FloatCapture*& capture;
    ~Detach() { capture = nullptr; }
  } detach{capture_};
  if (progress_ != nullptr) progress_->SetStage("pass 1 of 2: effect");
  RunChain(input, output);
  capture_ = nullptr;
  DecideGain(input.Name());
  if (progress_ != nullptr) progress_->SetStage("pass 2 of 2: loudness gain");
  Replay(capture, output);
}

void FileProcessor::DecideGain(const std::string& inputName) {
  LoudnessOutcome& outcome = report_.loudness;
  outcome = LoudnessOutcome();
  outcome.targeted = true;
  outcome.targetLufs = loudness_.targetLufs;
  outcome.ceilingDbtp = loudness_.ceilingDbtp;
  outcome.effect = effectMeter_->Figures();
  gain_ = 1.0;
  if (!outcome.effect.HasLoudness()) {
    report_.notes.push_back(inputName +
                            (outcome.effect.Short()
                                 ? ": shorter than the 400 ms gating block, so it has no loudness to measure"
                                 : ": silent (nothing above the -70 LUFS gate), so it has no loudness to measure") +
                            "; no gain applied, the output is the effect's");
    return;
  }
  double gainDb = loudness_.targetLufs - outcome.effect.integrated;
  const double peakDb = LoudnessFigures::Decibels(outcome.effect.truePeak);
  if (peakDb + gainDb > loudness_.ceilingDbtp) {
    gainDb = loudness_.ceilingDbtp - peakDb;
    outcome.ceilingLimited = true;
  }
  outcome.gainDb = gainDb;
  outcome.gainApplied = true;
  gain_ = std::pow(10.0, gainDb / 20.0);
}

void FileProcessor::Replay(FloatCapture& capture, SoundFile& output) {
  capture.Rewind();
  // The chain is done: its output block is free for the replay.
  float* block = outFloat_.data();
  const size_t blockSamples = static_cast<size_t>(kBlockFrames) * static_cast<size_t>(channels_);
  for (;;) {
    const size_t got = capture.Read(block, blockSamples);
    const uint32_t frames = static_cast<uint32_t>(got / static_cast<size_t>(channels_));
    if (frames == 0) break;
    if (report_.loudness.gainApplied) {
      for (size_t i = 0; i < got; ++i) block[i] = static_cast<float>(static_cast<double>(block[i]) * gain_);
    }
    WriteBlock(output, reinterpret_cast<const uint8_t*>(block), frames);
  }
}

void FileProcessor::RunChain(SoundFile& input, SoundFile& output) {
  if (plannedThreads_ > 1) {
    StagePipeline pipeline(engine_, groups_, *this);
    Stream(input, output, &pipeline);
    pipeline.Finish();
  } else {
    Stream(input, output, nullptr);
  }
}

void FileProcessor::Stream(SoundFile& input, SoundFile& output, StagePipeline* pipeline) {
  // On one thread the engine writes into the one output block, which goes to
  // the file after every pass. With a pipeline the engine hands its converted
  // blocks to the pipeline, whose last thread writes; the sink only counts
  // what was produced (the writer's own count lives on that thread) and stops
  // the driver once a thread has failed, for Finish to report.
  class OutputSink final : public StreamSink {
   public:
    OutputSink(FileProcessor& processor, SoundFile& file, StagePipeline* pipeline)
        : processor_(processor), file_(file), pipeline_(pipeline) {}
    Result Room(uint8_t** data, uint32_t* frames) override {
      *data = processor_.EngineOutput();
      *frames = kBlockFrames;
      return kOk;
    }
    Result Take(uint32_t frames) override {
      produced += frames;
      if (pipeline_ != nullptr) return pipeline_->Stopped() ? kFail : kOk;
      processor_.WriteBlock(file_, processor_.EngineOutput(), frames);
      return kOk;
    }
    BlockSink* Blocks() override { return pipeline_; }
    int64_t produced = 0;

   private:
    FileProcessor& processor_;
    SoundFile& file_;
    StagePipeline* pipeline_;
  } sink(*this, output, pipeline);
  StreamDriver driver(engine_, format_.blockAlign, kIdlePassesAllowed);
  // False once the pipeline has stopped on an error, which Finish rethrows.
  auto check = [&](Result result, bool stalled) {
    if (pipeline != nullptr && pipeline->Stopped()) return false;
    if (result < 0) throw CliError::Io(input.Name() + ": processing failed");
    if (stalled) throw CliError::Io(input.Name() + ": the engine stopped making progress");
    return true;
  };

  // The stream: every produced frame belongs to the aligned output, and the
  // engine never produces more frames than it consumed.
  int32_t mode = ModeDiscontinuity;
  for (;;) {
    const int64_t got = ReadBlock(input);
    if (got <= 0) break;
    report_.inputFrames += got;
    bool stalled = false;
    const Result result = driver.Feed(mode, EngineInput(), static_cast<uint32_t>(got), sink, &stalled);
    if (!check(result, stalled)) return;
    mode = ModeContinue;
  }

  // The tail: the frames the discard held back, then the requested ring-out.
  const int64_t wanted = report_.inputFrames + static_cast<int64_t>(tailFrames_);
  if (sink.produced < wanted) {
    bool stalled = false;
    const Result result = driver.Tail(sink, static_cast<uint64_t>(wanted - sink.produced), &stalled);
    check(result, stalled);
  }
}

}  // namespace veltrane
