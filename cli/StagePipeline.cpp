#include "cli/StagePipeline.h"

#include <chrono>
#include <stdexcept>

#include "cli/BlockWriter.h"
#include "engine/ParamBlock.h"

namespace veltrane {

namespace {

// How long a thread that finds its ring empty keeps asking before it yields,
// and before it naps. A nap is far shorter than the pool takes to drain, so
// a napping consumer never starves its producer's successor.
constexpr uint32_t kSpinRounds = 256;
constexpr uint32_t kYieldRounds = 512;
constexpr std::chrono::microseconds kNap{50};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

StagePipeline::StagePipeline(Engine& front, const std::vector<int32_t>& groups, BlockWriter& writer)
    : groups_(groups), writer_(writer), free_(kBlocksPerThread * static_cast<uint32_t>(groups.size()) + 1) {
  const int32_t threads = Threads();
  if (threads < 1 || groups_.front() != 0 || groups_.back() != Engine::kChainSteps) {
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

  const uint32_t pool = free_.Capacity();
  storage_.assign(static_cast<size_t>(pool) * 2 * Engine::kBlockSamples, 0.0f);
  blocks_.resize(pool);
  carries_.resize(pool);
  for (uint32_t i = 0; i < pool; ++i) {
    blocks_[i].carry = &carries_[i];
    blocks_[i].signal = storage_.data() + static_cast<size_t>(2 * i) * Engine::kBlockSamples;
    blocks_[i].spare = blocks_[i].signal + Engine::kBlockSamples;
    free_.TryPush(&blocks_[i]);
  }
  for (int32_t k = 0; k + 1 < threads; ++k) links_.push_back(std::make_unique<Ring>(pool));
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
    } else if (round < kYieldRounds) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(kNap);
    }
  }
}

// Every ring has room for the whole pool, so this never finds one full; the
// wait only covers a mistake in that accounting instead of losing a block.
void StagePipeline::Push(Ring& ring, Block* block) {
  WaitFor([&] { return ring.TryPush(block); });
}

float* StagePipeline::NextBlock() {
  Block* block = nullptr;
  if (!WaitFor([&] { return free_.TryPop(&block); })) {
    filling_ = nullptr;
    return scratch_.data();
  }
  filling_ = block;
  return block->signal;
}

void StagePipeline::EndBlock(uint32_t frames, bool output) {
  Block* block = filling_;
  filling_ = nullptr;
  if (block == nullptr) return;
  block->frames = frames;
  block->output = output;
  block->end = false;
  RunGroup(0, block);
  if (Threads() == 1) {
    // The caller is the last thread too; the writer's error must not unwind
    // through the engine that is calling us.
    try {
      Deliver(block);
    } catch (...) {
      errors_[0] = std::current_exception();
      Stop();
    }
    free_.TryPush(block);
    return;
  }
  Push(*links_[0], block);
}

void StagePipeline::RunGroup(int32_t thread, Block* block) {
  const int32_t first = groups_[static_cast<size_t>(thread)];
  const int32_t end = groups_[static_cast<size_t>(thread) + 1];
  if (first == end) return;
  float* result = engines_[static_cast<size_t>(thread)]->RunSteps(first, end, block->signal, block->spare,
                                                                  *block->carry, block->frames);
  if (result != block->signal) std::swap(block->signal, block->spare);
}

// On the last thread: the output gains and conversion, into the run that
// goes to the writer when the next block would not fit.
void StagePipeline::Deliver(Block* block) {
  if (!block->output || block->frames == 0) return;
  if (outputFrames_ + block->frames > kOutputFrames) FlushOutput();
  engines_.back()->FinishBlock(block->signal, block->spare,
                               output_.data() + static_cast<size_t>(outputFrames_) * frameBytes_, block->frames);
  outputFrames_ += block->frames;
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
      Block* block = nullptr;
      if (!WaitFor([&] { return in.TryPop(&block); })) return;
      if (block->end) {
        if (last) {
          FlushOutput();
          Push(free_, block);
        } else {
          Push(*links_[static_cast<size_t>(thread)], block);
        }
        return;
      }
      RunGroup(thread, block);
      if (last) {
        Deliver(block);
        Push(free_, block);
      } else {
        Push(*links_[static_cast<size_t>(thread)], block);
      }
    }
  } catch (...) {
    errors_[static_cast<size_t>(thread)] = std::current_exception();
    Stop();
  }
}

void StagePipeline::Finish() {
  if (finished_) return;
  if (Threads() == 1) {
    if (!Stopped()) {
      try {
        FlushOutput();
      } catch (...) {
        errors_[0] = std::current_exception();
        Stop();
      }
    }
  } else {
    Block* end = nullptr;
    if (WaitFor([&] { return free_.TryPop(&end); })) {
      end->end = true;
      end->frames = 0;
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
