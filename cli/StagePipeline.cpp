#include "cli/StagePipeline.h"

#include <chrono>
#include <stdexcept>

#include "cli/BlockWriter.h"
#include "engine/ParamBlock.h"

namespace veltrane {

namespace {

// How long a thread that finds its ring empty keeps asking before it naps.
// A nap is far shorter than the pool takes to drain, so a napping consumer
// never starves its producer's successor. No yielding in between: on a busy
// machine a yield hands the processor to another program for its whole time
// slice, again and again, and the pipeline would crawl (several times slower
// than one thread with every core taken); a thread waking from a nap is run
// again promptly.
constexpr uint32_t kSpinRounds = 256;
constexpr std::chrono::microseconds kNap{50};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

StagePipeline::StagePipeline(Engine& front, const std::vector<int32_t>& groups, BlockWriter& writer)
    : groups_(groups), writer_(writer), free_(kBatchesPerThread * static_cast<uint32_t>(groups.size())) {
  const int32_t threads = Threads();
  if (threads < 1 || groups_.front() != 0 || groups_.back() != Engine::StepCount()) {
    throw std::invalid_argument("stage pipeline: the groups must cover the chain");
  }
  for (size_t i = 1; i < groups_.size(); ++i) {
    if (groups_[i] < groups_[i - 1]) throw std::invalid_argument("stage pipeline: the groups must ascend");
  }
  const WaveFormat* format = front.InputFormat();
  if (!front.IsOpen() || format == nullptr) throw std::invalid_argument("stage pipeline: the front engine is closed");

  // The other threads' engines take the front's settings; opening applies
  // them, which is all RunSteps and FinishBlock read.
  ParamBlock params;
  front.GetParams(&params);
  engines_.push_back(&front);
  for (int32_t k = 1; k < threads; ++k) {
    owned_.push_back(std::make_unique<Engine>());
    Engine& engine = *owned_.back();
    engine.SetParams(&params);
    if (engine.Open(format, front.OutputFormat()) < 0)
      throw std::runtime_error("stage pipeline: cannot open an engine");
    engines_.push_back(&engine);
  }

  const uint32_t pool = kBatchesPerThread * static_cast<uint32_t>(groups_.size());
  const size_t blocks = static_cast<size_t>(pool) * kBlocksPerBatch;
  storage_.assign(blocks * 2 * Engine::kBlockSamples, 0.0f);
  carries_.resize(blocks);
  batches_.resize(pool);
  for (uint32_t i = 0; i < pool; ++i) {
    for (uint32_t b = 0; b < kBlocksPerBatch; ++b) {
      const size_t index = static_cast<size_t>(i) * kBlocksPerBatch + b;
      Block& block = batches_[i].blocks[b];
      block.signal = storage_.data() + 2 * index * Engine::kBlockSamples;
      block.spare = block.signal + Engine::kBlockSamples;
      block.carry = &carries_[index];
    }
    free_.TryPush(&batches_[i]);
  }
  for (int32_t k = 0; k + 1 < threads; ++k) links_.push_back(std::make_unique<Ring>(free_.Capacity()));
  scratch_.assign(Engine::kBlockSamples, 0.0f);
  frameBytes_ = format->blockAlign;
  output_.assign(static_cast<size_t>(kOutputFrames) * frameBytes_, 0);
  errors_.resize(static_cast<size_t>(threads));

  try {
    for (int32_t k = 1; k < threads; ++k) threads_.emplace_back(&StagePipeline::RunThread, this, k);
  } catch (...) {
    Stop();
    Join();
    throw;
  }
}

StagePipeline::~StagePipeline() {
  if (!finished_) Stop();
  Join();
}

void StagePipeline::Stop() {
  stop_.store(true, std::memory_order_release);
}

void StagePipeline::Join() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

template <typename Attempt>
bool StagePipeline::WaitFor(Attempt attempt) {
  for (uint32_t round = 0;; ++round) {
    if (Stopped()) return false;
    if (attempt()) return true;
    if (round < kSpinRounds) {
      CpuRelax();
    } else {
      std::this_thread::sleep_for(kNap);
    }
  }
}

// Every ring has room for the whole pool, so this never finds one full; the
// wait only covers a mistake in that accounting instead of losing a batch.
void StagePipeline::Push(Ring& ring, Batch* batch) {
  WaitFor([&] { return ring.TryPush(batch); });
}

float* StagePipeline::NextBlock() {
  if (filling_ == nullptr) {
    Batch* batch = nullptr;
    if (!WaitFor([&] { return free_.TryPop(&batch); })) {
      lending_ = true;
      return scratch_.data();
    }
    batch->count = 0;
    batch->end = false;
    filling_ = batch;
  }
  lending_ = false;
  return filling_->blocks[filling_->count].signal;
}

void StagePipeline::EndBlock(uint32_t frames, bool output) {
  if (lending_ || filling_ == nullptr) {
    lending_ = false;
    return;
  }
  Block& block = filling_->blocks[filling_->count++];
  block.frames = frames;
  block.output = output;
  RunGroup(0, block);
  if (filling_->count == kBlocksPerBatch) SendFilling();
}

void StagePipeline::SendFilling() {
  Batch* batch = filling_;
  filling_ = nullptr;
  if (batch == nullptr) return;
  if (Threads() == 1) {
    // The caller is the last thread too; the writer's error must not unwind
    // through the engine that is calling us.
    try {
      for (uint32_t b = 0; b < batch->count; ++b) Deliver(batch->blocks[b]);
    } catch (...) {
      errors_[0] = std::current_exception();
      Stop();
    }
    free_.TryPush(batch);
    return;
  }
  Push(*links_[0], batch);
}

void StagePipeline::RunGroup(int32_t thread, Block& block) {
  const int32_t first = groups_[static_cast<size_t>(thread)];
  const int32_t end = groups_[static_cast<size_t>(thread) + 1];
  if (first == end) return;
  float* result = engines_[static_cast<size_t>(thread)]->RunSteps(first, end, block.signal, block.spare, *block.carry,
                                                                  block.frames);
  if (result != block.signal) std::swap(block.signal, block.spare);
}

// On the last thread: the output gains and conversion, into the run that
// goes to the writer when the next block would not fit.
void StagePipeline::Deliver(const Block& block) {
  if (!block.output || block.frames == 0) return;
  if (outputFrames_ + block.frames > kOutputFrames) FlushOutput();
  engines_.back()->FinishBlock(block.signal, block.spare,
                               output_.data() + static_cast<size_t>(outputFrames_) * frameBytes_, block.frames);
  outputFrames_ += block.frames;
}

void StagePipeline::FlushOutput() {
  if (outputFrames_ == 0) return;
  const uint32_t frames = outputFrames_;
  outputFrames_ = 0;
  writer_.Write(output_.data(), frames);
}

void StagePipeline::RunThread(int32_t thread) {
  const bool last = thread == Threads() - 1;
  Ring& in = *links_[static_cast<size_t>(thread) - 1];
  try {
    for (;;) {
      Batch* batch = nullptr;
      if (!WaitFor([&] { return in.TryPop(&batch); })) return;
      if (batch->end) {
        if (last) {
          FlushOutput();
          Push(free_, batch);
        } else {
          Push(*links_[static_cast<size_t>(thread)], batch);
        }
        return;
      }
      for (uint32_t b = 0; b < batch->count; ++b) {
        RunGroup(thread, batch->blocks[b]);
        if (last) Deliver(batch->blocks[b]);
      }
      Push(last ? free_ : *links_[static_cast<size_t>(thread)], batch);
    }
  } catch (...) {
    errors_[static_cast<size_t>(thread)] = std::current_exception();
    Stop();
  }
}

void StagePipeline::Finish() {
  if (finished_) return;
  if (Threads() == 1) {
    if (!Stopped()) SendFilling();
    if (!Stopped()) {
      try {
        FlushOutput();
      } catch (...) {
        errors_[0] = std::current_exception();
        Stop();
      }
    }
  } else {
    if (!Stopped()) SendFilling();
    Batch* end = nullptr;
    if (WaitFor([&] { return free_.TryPop(&end); })) {
      end->end = true;
      end->count = 0;
      Push(*links_[0], end);
    }
  }
  Join();
  finished_ = true;
  for (const std::exception_ptr& error : errors_) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace veltrane
