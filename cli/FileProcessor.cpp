#include "cli/FileProcessor.h"

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/CliError.h"
#include "cli/FileIdentity.h"
#include "cli/ProgressBar.h"
#include "cli/SoundFile.h"
#include "cli/StagePipeline.h"
#include "cli/StagePlan.h"
#include "cli/TempOutput.h"

namespace veltrane {

namespace {

constexpr double kFullScale16 = 32768.0;
constexpr double kIntScale = 2147483648.0;  // libsndfile's int samples are left-justified 32-bit
constexpr int32_t kIntBits = 32;
// A call that neither consumes nor produces is normal once (the call that
// ends a zero-frame discard, the call that ends a tail); more in a row would
// mean the loop can never finish.
constexpr int32_t kMaxIdleCalls = 2;
// How much output may pile up in the page cache before its write-back starts.
constexpr int64_t kWritebackBytes = 2 << 20;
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
    if (path_ == SamplePath::WidePcm) {
      wide_.assign(samples, 0);
      wideOut_.assign(samples, 0);
    }
  }

  OpenEngine(input);
  // The stage costs decide the groups, and the thread count when it is not
  // given; a short file is done before a pipeline would have paid for itself.
  int32_t threads = 1;
  std::vector<int32_t> groups;
  const bool shortFile = info.frames > 0 && info.frames < kPipelineMinFrames;
  if (threads_ > 1 || (threads_ == 0 && !shortFile)) {
    const StagePlan plan = StagePlan::Measure(format_, params_);
    threads = threads_ > 1 ? std::min(threads_, StagePlan::kMaxThreads)
                           : plan.DefaultThreads(cores_ > 0 ? cores_ : StagePlan::AvailableCores());
    groups = plan.Groups(threads);
  }
  report_.threads = threads;
  TempOutput temp(outputPath);
  temp_ = &temp;
  struct Forget {
    TempOutput*& temp;
    SoundFile*& output;
    ~Forget() {
      temp = nullptr;
      output = nullptr;
    }
  } forget{temp_, output_};
  {
    SoundFile output(temp.Fd(), outInfo, outputPath);
    output_ = &output;
    if (threads > 1) {
      StagePipeline pipeline(engine_, groups, *this);
      Stream(input, output, &pipeline);
      pipeline.Finish();
    } else {
      Stream(input, output, nullptr);
    }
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
  // The priming open: it applies the settings, so the compensation armed by
  // the second open follows the groups that are on.
  Result result = engine_.Open(&format_, &format_);
  engine_.Close();
  if (result >= 0) result = engine_.Open(&format_, &format_);
  if (result < 0) {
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

void FileProcessor::Write(const uint8_t* frames, uint32_t count) {
  WriteBlock(*output_, frames, count);
}

void FileProcessor::WriteBlock(SoundFile& output, const uint8_t* engineOutput, uint32_t frames) {
  if (frames == 0) return;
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
    output.WriteShort(out16, frames);
  } else {
    for (size_t i = 0; i < samples; ++i) track(i, std::fabs(outFloat[i]));
    if (path_ == SamplePath::WidePcm) {
      const WideQuantiser quantise(bits_);
      for (size_t i = 0; i < samples; ++i) wideOut_[i] = quantise(outFloat[i]);
      output.WriteInt(wideOut_.data(), frames);
    } else {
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

void FileProcessor::Stream(SoundFile& input, SoundFile& output, StagePipeline* pipeline) {
  const uint32_t frameBytes = format_.blockAlign;
  int32_t mode = ModeDiscontinuity;
  int32_t idle = 0;
  // Frames the engine has produced; with a pipeline they are written later,
  // on its last thread, so the loop counts them here.
  int64_t delivered = 0;
  auto noteProgress = [&](uint32_t consumed, uint32_t produced) {
    idle = consumed == 0 && produced == 0 ? idle + 1 : 0;
    if (idle > kMaxIdleCalls) throw CliError::Io(input.Name() + ": the engine stopped making progress");
  };
  // One engine call; false once the pipeline has stopped on an error, which
  // its Finish reports.
  auto process = [&](int32_t callMode, const uint8_t* in, uint32_t* consumed, uint32_t* produced) {
    Result result;
    if (pipeline != nullptr) {
      result = engine_.ProcessBufferTo(callMode, in, consumed, produced, *pipeline);
    } else {
      result = engine_.ProcessBuffer(callMode, in, consumed, EngineOutput(), produced);
    }
    if (result < 0) throw CliError::Io(input.Name() + ": processing failed");
    if (result == kTailDone) *produced = 0;
    if (pipeline == nullptr) WriteBlock(output, EngineOutput(), *produced);
    delivered += *produced;
    return pipeline == nullptr || !pipeline->Stopped();
  };

  // The stream: every produced frame belongs to the aligned output, and the
  // engine never produces more frames than it consumed.
  for (;;) {
    const int64_t got = ReadBlock(input);
    if (got <= 0) break;
    report_.inputFrames += got;
    uint32_t offset = 0;
    while (offset < static_cast<uint32_t>(got)) {
      uint32_t consumed = static_cast<uint32_t>(got) - offset;
      uint32_t produced = kBlockFrames;
      if (!process(mode, EngineInput() + static_cast<size_t>(offset) * frameBytes, &consumed, &produced)) return;
      mode = ModeContinue;
      offset += consumed;
      noteProgress(consumed, produced);
    }
  }

  // The tail: the frames the discard held back, then the requested ring-out.
  const int64_t wanted = report_.inputFrames + static_cast<int64_t>(tailFrames_);
  while (delivered < wanted) {
    if (!engine_.TailActive()) engine_.BeginTail();
    const int64_t owed = wanted - delivered;
    uint32_t produced = owed < kBlockFrames ? static_cast<uint32_t>(owed) : kBlockFrames;
    if (!process(ModeTail, nullptr, nullptr, &produced)) return;
    noteProgress(0, produced);
  }
}

}  // namespace veltrane
