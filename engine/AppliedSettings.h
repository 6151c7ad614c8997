#pragma once
// AppliedSettings: what Engine::ApplyParams last handed to the stages and to
// the block loop, in the units the stages take (decibels, hertz, linear
// gains), worked out once from the 0..1 parameter block.

namespace veltrane {

struct AppliedSettings {
  float drive = 0.0f;     // BassExciter
  float excite = 0.0f;    // ExciterStage
  float width = 0.0f;     // StereoWidener
  float feedback = 0.0f;  // ReverbStage
  float diffusion = 0.0f;
  float mix = 0.0f;
  float threshold = 0.0f;  // LimiterStage, 10^(-limit)
  float lowGainDb = 0.0f;  // first EqBand
  float lowFrequency = 0.0f;
  float lowQ = 0.0f;
  float highGainDb = 0.0f;  // second EqBand
  float highFrequency = 0.0f;
  float highQ = 0.0f;
  bool eqOn = false;
  bool reverbOn = false;
  bool stereoOn = false;
  bool limitOn = false;
  bool bypass = false;
  float gainLeft = 0.0f;
  float gainRight = 0.0f;
};

}  // namespace veltrane
