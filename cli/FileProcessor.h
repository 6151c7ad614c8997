#pragma once
// FileProcessor: runs one audio file through the engine, exactly as the filter
// runs a stream, and writes the result in the input's own container, rate,
// channel count and sample format.
//
// Sample paths: 16-bit PCM and 32-bit float go through the engine's own 16-bit
// and float conversions, so the samples are the ones the filter produces.
// Other PCM widths are widened to float exactly (every 8- and 24-bit value is
// a float), run through the float path and rounded back to their own width;
// anything else libsndfile decodes (double, compressed formats) is read and
// written as float by libsndfile itself.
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
  int32_t threads = 1;                       // the chain ran on this many
};

class FileProcessor : private BlockWriter {
 public:
  static constexpr uint32_t kBlockFrames = 4096;
  static constexpr int32_t kMaxChannels = 2;

  FileProcessor(const ParamBlock& params, uint32_t tailFrames, ProgressBar* progress);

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

  // Throws CliError; on any failure OUTPUT is left as it was.
  ProcessReport Run(const std::string& inputPath, const std::string& outputPath);

 private:
  enum class SamplePath { Pcm16, Float, WidePcm, Decoded };

  static SamplePath PathFor(int32_t sfFormat, int32_t* bits);
  void OpenEngine(const SoundFile& input);
  void Stream(SoundFile& input, SoundFile& output, StagePipeline* pipeline);
  int64_t ReadBlock(SoundFile& input);
  void WriteBlock(SoundFile& output, const uint8_t* engineOutput, uint32_t frames);
  // BlockWriter: the pipeline's last thread delivers here.
  void Write(const uint8_t* frames, uint32_t count) override;
  const uint8_t* EngineInput() const;
  uint8_t* EngineOutput();

  ParamBlock params_;
  uint32_t tailFrames_ = 0;
  ProgressBar* progress_ = nullptr;
  int32_t threads_ = 1;
  int32_t cores_ = 0;
  std::atomic<int64_t>* audioCounter_ = nullptr;
  SoundFile* output_ = nullptr;  // the output in flight, for Write
  TempOutput* temp_ = nullptr;   // the output in flight, for early write-back
  int64_t unflushedBytes_ = 0;

  Engine engine_;
  WaveFormat format_;
  SamplePath path_ = SamplePath::Pcm16;
  int32_t bits_ = 16;  // WidePcm: the file's own width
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
