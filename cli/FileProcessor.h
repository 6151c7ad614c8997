#pragma once
// FileProcessor: runs one audio file through the engine, exactly as the filter
// runs a stream, and writes the result at the input's rate and channel count
// in the container and sample format OutputFormat chooses (by default the
// input's own). "-" as INPUT reads standard input, as OUTPUT writes standard
// output; a WAV there gets its header from WavStreamHeader.
//
// Sample paths: 16-bit PCM in and out goes through the engine's own 16-bit
// conversions, and 32-bit float through its float ones, so the samples are the
// ones the filter produces. Other PCM widths are widened to float exactly
// (every 8-, 16- and 24-bit value is a float), run through the float path and
// rounded to the output's width; anything else libsndfile decodes (double,
// compressed formats) is read as float, and float is what a float, double or
// compressed output is written from.
//
// A file that ends before its header says is processed as far as it goes;
// the report says how far (DeclaredLength), and the run still succeeds.
//
// Time alignment: the engine discards the chain's delay at a stream start,
// but it arms that compensation from the switches of the previous stream. So
// the engine is opened once with the settings and closed again before the
// real stream: then the discard matches the groups in force, output frame i is
// input frame i processed, and the end-of-stream tail delivers the frames the
// discard held back. The tail is re-armed for as long as frames are still
// owed (a 1536-frame delay needs more than one 1024-frame tail, and so does a
// long --tail), and the output is cut at exactly input frames + tail frames.
//
// Threads: with more than one, the chain runs as a StagePipeline: this
// thread reads and converts, the pipeline's threads run their groups of
// stages, and its last thread hands the output back through Write. The
// engine's block split, discard and tail are decided here either way, so the
// file is the same byte for byte for every thread count.
//
// Loudness: --measure feeds a LoudnessMeter with the input as read and one
// with the output as written. A loudness target needs the loudness of the
// whole output before its first frame can be scaled, so the run takes two
// passes: the chain runs once, its float output goes to a FloatCapture while
// a meter measures it, then the capture is read back, multiplied by the one
// gain that reaches the target (or the largest that keeps the true peak
// under the ceiling) and quantised to the output's format. The chain running
// once (rather than twice, once to measure and once to deliver) keeps the
// work of the effect the same as a plain run, lets standard input be read
// only once, and the gain is applied to the float samples, so the output is
// quantised once. The 16-bit engine path is replaced by the float one there,
// for the same reason.
//
// Memory: fixed blocks of kBlockFrames, whatever the file's length.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/BlockWriter.h"
#include "cli/LoudnessMeter.h"
#include "engine/Engine.h"
#include "engine/ParamBlock.h"
#include "engine/WaveFormat.h"

namespace veltrane {

class FloatCapture;
class OutputFormat;
class TempOutput;

class ProgressBar;
class SoundFile;
class StagePipeline;

struct LoudnessRequest {
  bool measure = false;  // measure the input and the output
  bool target = false;   // scale the output to targetLufs
  double targetLufs = 0.0;
  double ceilingDbtp = -1.0;  // with a target: the true peak's ceiling
};

// What a loudness target did.
struct LoudnessOutcome {
  bool targeted = false;
  double targetLufs = 0.0;
  double ceilingDbtp = 0.0;
  LoudnessFigures effect;       // the effect's output before the gain
  double gainDb = 0.0;          // applied after the effect
  bool ceilingLimited = false;  // the target's gain would have passed the ceiling
  bool gainApplied = false;     // false: silence, or too short to measure
};

struct ProcessReport {
  int64_t inputFrames = 0;
  int64_t outputFrames = 0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  std::array<float, 2> peak = {0.0f, 0.0f};  // linear, of the written output
  std::vector<std::string> warnings;         // a truncated input, a loudness held back by the ceiling
  std::vector<std::string> notes;            // no loudness to reach (silence, a short file)
  int32_t threads = 1;                       // the chain ran on this many
  bool inputMeasured = false;
  LoudnessFigures inputLoudness;
  bool outputMeasured = false;
  LoudnessFigures outputLoudness;  // of the samples written
  LoudnessOutcome loudness;
};

class FileProcessor : private BlockWriter {
 public:
  static constexpr uint32_t kBlockFrames = 4096;
  static constexpr int32_t kMaxChannels = 2;
  // The sample rates the effect takes, as the plugin does.
  static constexpr int32_t kMinRate = 8000;
  static constexpr int32_t kMaxRate = 384000;

  FileProcessor(const ParamBlock& params, uint32_t tailFrames, ProgressBar* progress);

  // --type and --bits (either may be empty); checked when Run chooses.
  void SetOutputRequest(const std::string& type, const std::string& bits);

  // How many threads run the chain: 1 is the single-thread path, 0 lets the
  // measured stage costs decide, using at most `cores` (0: the cores this
  // process may use).
  void SetThreads(int32_t threads, int32_t cores = 0) {
    threads_ = threads;
    cores_ = cores;
  }
  // Where the written audio is counted, in microseconds (a batch's progress
  // line adds up its files); null by default.
  void SetAudioCounter(std::atomic<int64_t>* microseconds) { audioCounter_ = microseconds; }
  void SetLoudness(const LoudnessRequest& request) { loudness_ = request; }

  // Throws CliError; on any failure a file OUTPUT is left as it was (what
  // went to standard output cannot be taken back, but nothing is sent before
  // the input and the output format have been checked).
  ProcessReport Run(const std::string& inputPath, const std::string& outputPath);

 private:
  enum class SamplePath { Pcm16, Float, WidePcm, Decoded };

  struct Destination;

  // Run's steps: where OUTPUT goes, the input checked, the run prepared and
  // its threads planned, the output written where it goes.
  Destination PlanDestination(const std::string& inputPath, const std::string& outputPath) const;
  static void CheckInputFormat(const SoundFile& input);
  void PrepareRun(const SoundFile& input, const OutputFormat& out, int64_t outputFrames);
  void PlanThreads(SoundFile& input, int64_t known);
  void WriteOutput(SoundFile& input, const OutputFormat& out, const Destination& to, int64_t outputFrames,
                   const std::string& outputPath);
  void WriteToPipe(SoundFile& input, const OutputFormat& out, const Destination& to, int64_t outputFrames);

  static SamplePath PathFor(int32_t inputFormat, int32_t outputFormat);
  void CheckLength(const SoundFile& input, int64_t declared);
  void OpenEngine(const SoundFile& input);
  // Written in order on `fd` (standard output as a pipe, a FIFO, a device);
  // `frames` is what a WAV header promises (WavStreamHeader::kUnknownFrames:
  // the streaming sizes).
  void StreamToPipe(SoundFile& input, const OutputFormat& out, int64_t frames, int fd, const std::string& name);
  // Stream through the pipeline the run planned, or on this thread alone.
  void StreamPlanned(SoundFile& input, SoundFile& output);
  void RunChain(SoundFile& input, SoundFile& output);
  void Stream(SoundFile& input, SoundFile& output, StagePipeline* pipeline);
  // The loudness target's second pass: the gain from the first pass's
  // figures, then the captured output through it into `output`.
  void DecideGain(const std::string& inputName);
  void Replay(FloatCapture& capture, SoundFile& output);
  void CaptureBlock(const float* samples, uint32_t frames);
  int64_t ReadBlock(SoundFile& input);
  int64_t ReadConverted(SoundFile& input);
  // The figures into the report, and the ceiling's warning.
  void FinishLoudness(const std::string& outputName);
  // The first ReadBlock, done early and timed: what reading costs per frame
  // is part of the first thread's work when the chain is planned. The block
  // waits for Stream's first ReadBlock.
  double ProbeRead(SoundFile& input);
  void WriteBlock(SoundFile& output, const uint8_t* engineOutput, uint32_t frames);
  // BlockWriter: the pipeline's last thread delivers here.
  void Write(const uint8_t* frames, uint32_t count) override;
  const uint8_t* EngineInput() const;
  uint8_t* EngineOutput();

  ParamBlock params_;
  uint32_t tailFrames_ = 0;
  ProgressBar* progress_ = nullptr;
  std::string outputType_;
  std::string outputBits_;
  TempOutput* temp_ = nullptr;  // the output in flight, for early write-back
  int32_t threads_ = 1;
  int32_t cores_ = 0;
  std::atomic<int64_t>* audioCounter_ = nullptr;
  SoundFile* output_ = nullptr;  // the output in flight, for Write
  int32_t plannedThreads_ = 1;   // this run's, from the options and the stage costs
  std::vector<int32_t> groups_;  // its cut of the chain, when more than one
  int64_t unflushedBytes_ = 0;
  int64_t probedFrames_ = -1;  // the block ProbeRead left, -1: none

  Engine engine_;
  WaveFormat format_;
  SamplePath path_ = SamplePath::Pcm16;
  int32_t writeBits_ = 0;  // the output's integer width, 0: written as float
  int32_t channels_ = 0;
  int64_t totalFrames_ = 0;  // for progress; 0 when unknown
  ProcessReport report_;

  std::vector<int16_t> in16_;
  std::vector<int16_t> out16_;
  std::vector<float> inFloat_;
  std::vector<float> outFloat_;
  std::vector<int32_t> wide_;     // WidePcm input, on the reading thread
  std::vector<int32_t> wideOut_;  // WidePcm output, on the writing thread
  std::vector<float> measured_;   // quantised output as floats, for the output meter

  LoudnessRequest loudness_;
  std::unique_ptr<LoudnessMeter> inputMeter_;   // on the reading thread
  std::unique_ptr<LoudnessMeter> outputMeter_;  // on the writing thread
  std::unique_ptr<LoudnessMeter> effectMeter_;  // the first pass's, on the writing thread
  FloatCapture* capture_ = nullptr;             // the first pass's destination
  int64_t capturedFrames_ = 0;
  double gain_ = 1.0;
};

}  // namespace veltrane
