// Engine, the parameter store: the live block with its change and dirty
// flags under the lock, and the snapshot's mapping into the settings the
// stages and the block loop take.
#include "engine/Engine.h"
#include "engine/ParamUnits.h"

namespace veltrane {

Engine::Engine() {
  // Starts from all zeros, not from ParamBlock::Defaults, so each switch reads as off until a
  // value is written.
  for (auto& v : live_) v.store(0.0f, std::memory_order_relaxed);
}

Result Engine::SetLevel(int32_t field, float value) {
  if (field < 0 || field >= kParamCount) return kInvalidArg;
  const float clamped = ClampParam(value);
  EngineLock::Guard guard(lock_);
  // The comparison is made after clamping, so writing 1.5 over a stored 1.0 raises neither flag.
  if (live_[field].load(std::memory_order_relaxed) != clamped) {
    live_[field].store(clamped, std::memory_order_relaxed);
    // The two flags are cleared separately: SnapshotParams takes paramsChanged_, while dirty_
    // stays up until ClearDirty.
    paramsChanged_ = true;
    dirty_ = true;
  }
  return kOk;
}

Result Engine::SetSwitch(int32_t field, uint8_t value) {
  // Any non-zero byte is stored as exactly 1.0, so 1 followed by 7 counts as no change.
  return SetLevel(field, value != 0 ? 1.0f : 0.0f);
}

// Reads one atomic without the lock, which is enough for a single field; GetParams locks because
// its values must belong together.
Result Engine::GetLevel(int32_t field, float* out) const {
  if (out == nullptr) return kPointer;
  if (field < 0 || field >= kParamCount) return kInvalidArg;
  *out = live_[field].load(std::memory_order_relaxed);
  return kOk;
}

Result Engine::GetSwitch(int32_t field, uint8_t* out) const {
  if (out == nullptr) return kPointer;
  if (field < 0 || field >= kParamCount) return kInvalidArg;
  *out = live_[field].load(std::memory_order_relaxed) != 0.0f ? 1 : 0;
  return kOk;
}

Result Engine::GetParams(ParamBlock* out) {
  if (out == nullptr) return kPointer;
  // Holding the lock across the loop keeps a concurrent SetParams from leaving a mix of old and
  // new fields in the copy.
  EngineLock::Guard guard(lock_);
  for (int32_t i = 0; i < kParamCount; ++i) out->values[i] = live_[i].load(std::memory_order_relaxed);
  return kOk;
}

Result Engine::SetParams(const ParamBlock* in) {
  if (in == nullptr) return kPointer;
  EngineLock::Guard guard(lock_);
  for (int32_t i = 0; i < kParamCount; ++i) live_[i].store(ClampParam(in->values[i]), std::memory_order_relaxed);
  // Unlike SetLevel, a whole block raises both flags even when its values equal the stored ones.
  paramsChanged_ = true;
  dirty_ = true;
  return kOk;
}

// Copying and clearing under one lock means a concurrent write is either in this copy or leaves
// the flag raised for the next; clearing outside it could lose a change.
bool Engine::SnapshotParams(ParamBlock* out) {
  EngineLock::Guard guard(lock_);
  for (int32_t i = 0; i < kParamCount; ++i) out->values[i] = live_[i].load(std::memory_order_relaxed);
  const bool changed = paramsChanged_;
  paramsChanged_ = false;
  return changed;
}

bool Engine::ParamsChanged() {
  EngineLock::Guard guard(lock_);
  return paramsChanged_;
}

bool Engine::IsDirty() {
  EngineLock::Guard guard(lock_);
  return dirty_;
}

void Engine::ClearDirty() {
  EngineLock::Guard guard(lock_);
  dirty_ = false;
}

// Works from the caller's snapshot and takes no lock, so later writes to the live block cannot mix
// into one set of settings. ChainLatency reads the same applied_, so the delay it reports follows
// the switches set here.
Result Engine::ApplyParams(const ParamBlock& p) {
  AppliedSettings& a = applied_;
  a.drive = StageValue(kBass, p[kBass]);
  a.excite = StageValue(kExcite, p[kExcite]);
  a.width = StageValue(kStereo, p[kStereo]);
  a.feedback = StageValue(kReverbFeedback, p[kReverbFeedback]);
  a.diffusion = StageValue(kReverbDiffusion, p[kReverbDiffusion]);
  a.mix = StageValue(kReverbMix, p[kReverbMix]);
  a.threshold = StageValue(kLimit, p[kLimit]);
  a.lowGainDb = StageValue(kEqLow, p[kEqLow]);
  // Only the gain comes from the block; the band's frequency and Q are fixed by the unit table.
  a.lowFrequency = kParamUnits[kEqLow].bandHz;
  a.lowQ = kParamUnits[kEqLow].bandQ;
  a.highGainDb = StageValue(kEqHigh, p[kEqHigh]);
  a.highFrequency = kParamUnits[kEqHigh].bandHz;
  a.highQ = kParamUnits[kEqHigh].bandQ;
  a.eqOn = p[kEqOn] != 0.0f;
  a.reverbOn = p[kReverbOn] != 0.0f;
  a.stereoOn = p[kStereoOn] != 0.0f;
  a.limitOn = p[kLimitOn] != 0.0f;
  a.bypass = p[kBypass] != 0.0f;
  a.gainLeft = StageValue(kVolumeLeft, p[kVolumeLeft]);
  a.gainRight = StageValue(kVolumeRight, p[kVolumeRight]);

  // A closed engine only keeps the values for the next Open.
  chain_.Apply(a);
  applyOk_ = true;
  return kOk;
}
}  // namespace veltrane
