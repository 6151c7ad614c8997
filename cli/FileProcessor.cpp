#include "cli/FileProcessor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/CliError.h"
#include "cli/FileIdentity.h"
#include "cli/ProgressBar.h"
#include "cli/SoundFile.h"
#include "cli/TempOutput.h"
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

}  // namespace

FileProcessor::FileProcessor(const ParamBlock& params, uint32_t tailFrames, ProgressBar* progress)
    : params_(params), tailFrames_(tailFrames), progress_(progress) {}

FileProcessor::SamplePath FileProcessor::PathFor(int32_t sfFormat, int32_t* bits) {
  switch (sfFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
      *bits = 16;
      return SamplePath::Pcm16;
    case SF_FORMAT_FLOAT:
      *bits = 32;
      return SamplePath::Float;
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      *bits = 8;
      return SamplePath::WidePcm;
    case SF_FORMAT_PCM_24:
      *bits = 24;
      return SamplePath::WidePcm;
    case SF_FORMAT_PCM_32:
      *bits = 32;
      return SamplePath::WidePcm;
    default:
      *bits = 32;
      return SamplePath::Decoded;
  }
}

ProcessReport FileProcessor::Run(const std::string& inputPath, const std::string& outputPath) {
  if (FileIdentity::Same(inputPath, outputPath)) {
    throw CliError::Usage(outputPath + ": OUTPUT is the same file as INPUT; choose another output file");
  }
  struct stat st;
  if (stat(outputPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw CliError::Usage(outputPath + ": is a directory");

  SoundFile input(inputPath);
  const SF_INFO& info = input.Info();
  if (info.channels > kMaxChannels || info.channels < 1) {
    throw CliError::Usage(inputPath + ": " + std::to_string(info.channels) +
                          " channels; only mono and stereo files are supported");
  }
  SF_INFO outInfo = {};
  outInfo.samplerate = info.samplerate;
  outInfo.channels = info.channels;
  outInfo.format = info.format;
  if (!sf_format_check(&outInfo)) {
    char format[16];
    std::snprintf(format, sizeof format, "0x%06X", static_cast<unsigned>(info.format));
    throw CliError::Usage(inputPath + ": this file's format (" + format + ") cannot be written back");
  }
  path_ = PathFor(info.format, &bits_);
  channels_ = info.channels;
  totalFrames_ = info.frames > 0 ? info.frames + tailFrames_ : 0;
  report_ = ProcessReport();
  report_.sampleRate = info.samplerate;
  report_.channels = info.channels;

  const size_t samples = static_cast<size_t>(kBlockFrames) * static_cast<size_t>(channels_);
  if (path_ == SamplePath::Pcm16) {
    in16_.assign(samples, 0);
    out16_.assign(samples, 0);
  } else {
    inFloat_.assign(samples, 0.0f);
    outFloat_.assign(samples, 0.0f);
    if (path_ == SamplePath::WidePcm) wide_.assign(samples, 0);
  }

  OpenEngine(input);
  TempOutput temp(outputPath);
  temp_ = &temp;
  struct Forget {
    TempOutput*& temp;
    ~Forget() { temp = nullptr; }
  } forget{temp_};
  {
    SoundFile output(temp.Fd(), outInfo, outputPath);
    Stream(input, output);
    output.Close();
  }
  temp.Commit();
  engine_.Close();
  return report_;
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

int64_t FileProcessor::ReadBlock(SoundFile& input) {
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

void FileProcessor::WriteBlock(SoundFile& output, uint32_t frames) {
  if (frames == 0) return;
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
    for (size_t lane = 0; lane < lanes; ++lane) {
      int32_t most = 0;
      for (size_t i = lane; i < samples; i += lanes) most = std::max(most, std::abs(static_cast<int32_t>(out16_[i])));
      largest[lane] = most;
    }
    for (size_t lane = 0; lane < lanes; ++lane) {
      track(lane, static_cast<float>(static_cast<double>(largest[lane]) / kFullScale16));
    }
    output.WriteShort(out16_.data(), frames);
  } else {
    for (size_t i = 0; i < samples; ++i) track(i, std::fabs(outFloat_[i]));
    if (path_ == SamplePath::WidePcm) {
      const WideQuantiser quantise(bits_);
      for (size_t i = 0; i < samples; ++i) wide_[i] = quantise(outFloat_[i]);
      output.WriteInt(wide_.data(), frames);
    } else {
      output.WriteFloat(outFloat_.data(), frames);
    }
  }
  report_.outputFrames += frames;
  unflushedBytes_ += static_cast<int64_t>(frames) * format_.blockAlign;
  if (unflushedBytes_ >= kWritebackBytes && temp_ != nullptr) {
    temp_->StartWriteback();
    unflushedBytes_ = 0;
  }
  if (progress_ != nullptr) progress_->Update(report_.outputFrames, totalFrames_);
}

void FileProcessor::Stream(SoundFile& input, SoundFile& output) {
  // The engine writes into the one output block, which goes to the file
  // after every pass.
  class BlockSink final : public StreamSink {
   public:
    BlockSink(FileProcessor& processor, SoundFile& file) : processor_(processor), file_(file) {}
    Result Room(uint8_t** data, uint32_t* frames) override {
      *data = processor_.EngineOutput();
      *frames = kBlockFrames;
      return kOk;
    }
    Result Take(uint32_t frames) override {
      processor_.WriteBlock(file_, frames);
      return kOk;
    }

   private:
    FileProcessor& processor_;
    SoundFile& file_;
  } sink(*this, output);
  StreamDriver driver(engine_, format_.blockAlign, kIdlePassesAllowed);
  auto check = [&](Result result, bool stalled) {
    if (result < 0) throw CliError::Io(input.Name() + ": processing failed");
    if (stalled) throw CliError::Io(input.Name() + ": the engine stopped making progress");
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
    check(result, stalled);
    mode = ModeContinue;
  }

  // The tail: the frames the discard held back, then the requested ring-out.
  const int64_t wanted = report_.inputFrames + static_cast<int64_t>(tailFrames_);
  if (report_.outputFrames < wanted) {
    bool stalled = false;
    const Result result = driver.Tail(sink, static_cast<uint64_t>(wanted - report_.outputFrames), &stalled);
    check(result, stalled);
  }
}

}  // namespace veltrane
