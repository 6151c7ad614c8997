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
// Memory: fixed blocks of kBlockFrames, whatever the file's length.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/BlockWriter.h"
#include "engine/Engine.h"
#include "engine/ParamBlock.h"
#include "engine/WaveFormat.h"

namespace veltrane {

class OutputFormat;
class TempOutput;

class ProgressBar;
class SoundFile;
class StagePipeline;

struct ProcessReport {
  int64_t inputFrames = 0;
  int64_t outputFrames = 0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  std::array<float, 2> peak = {0.0f, 0.0f};  // linear, of the written output
  std::vector<std::string> warnings;         // a truncated input
  int32_t threads = 1;                       // the chain ran on this many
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

  // Throws CliError; on any failure a file OUTPUT is left as it was (what
  // went to standard output cannot be taken back, but nothing is sent before
  // the input and the output format have been checked).
  ProcessReport Run(const std::string& inputPath, const std::string& outputPath);

 private:
  enum class SamplePath { Pcm16, Float, WidePcm, Decoded };

  static SamplePath PathFor(int32_t inputFormat, int32_t outputFormat);
  void CheckLength(const SoundFile& input, int64_t declared);
  void OpenEngine(const SoundFile& input);
  // Standard output as a pipe; `frames` is what a WAV header promises
  // (WavStreamHeader::kUnknownFrames: the streaming sizes).
  void StreamToPipe(SoundFile& input, const OutputFormat& out, int64_t frames);
  // Stream through the pipeline the run planned, or on this thread alone.
  void StreamPlanned(SoundFile& input, SoundFile& output);
  void Stream(SoundFile& input, SoundFile& output, StagePipeline* pipeline);
  int64_t ReadBlock(SoundFile& input);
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
};

}  // namespace veltrane
