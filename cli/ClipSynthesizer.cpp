#include "cli/ClipSynthesizer.h"

#include <cmath>

namespace veltrane {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kEighthSeconds = 0.25;  // 120 beats per minute
constexpr int32_t kEighthsPerBar = 8;
constexpr int32_t kBars = 5;
constexpr double kBarSeconds = kEighthSeconds * kEighthsPerBar;
constexpr double kEdgeFadeSeconds = 0.01;
constexpr double kConcertA = 440.0;
constexpr int32_t kConcertANote = 69;
constexpr int32_t kSemitones = 12;

// One bar per chord: the three notes of the pad and the bass root (MIDI numbers).
struct Chord {
  int32_t notes[3];
  int32_t bassRoot;
};
constexpr Chord kProgression[kBars] = {
    {{57, 60, 64}, 33},  // A minor
    {{57, 60, 65}, 29},  // F major
    {{55, 60, 64}, 36},  // C major
    {{55, 59, 62}, 31},  // G major
    {{57, 60, 64}, 33},  // A minor
};

// The bass line, in semitones above the bar's root, one entry per eighth.
constexpr int32_t kBassPattern[kEighthsPerBar] = {0, 0, 12, 0, 7, 0, 12, 7};
// Drum hits per eighth of a bar.
constexpr bool kKick[kEighthsPerBar] = {true, false, false, false, true, true, false, false};
constexpr bool kSnare[kEighthsPerBar] = {false, false, true, false, false, false, true, false};
constexpr int32_t kOpenHatEighth = 7;

// Mix levels, chosen so the loudest coincidence (kick, bass and pad) stays
// below full scale.
constexpr double kKickLevel = 0.42;
constexpr double kSnareLevel = 0.22;
constexpr double kHatLevel = 0.07;
constexpr double kBassLevel = 0.20;
constexpr double kPadLevel = 0.055;
constexpr int32_t kBassHarmonics = 6;
constexpr int32_t kPadHarmonics = 4;
constexpr double kPadDetune = 1.003;  // right-channel detune: the pad's width

// Voice shapes: envelope attack and decay times in seconds, pitches in Hz.
constexpr double kKickLowHz = 50.0;
constexpr double kKickSweepHz = 100.0;  // the kick starts at kKickLowHz + kKickSweepHz
constexpr double kKickSweepSeconds = 0.03;
constexpr double kKickAttack = 0.002;
constexpr double kKickDecay = 0.12;
constexpr double kSnareToneHz = 190.0;
constexpr double kSnareToneShare = 0.5;
constexpr double kSnareAttack = 0.001;
constexpr double kSnareToneDecay = 0.05;
constexpr double kSnareNoiseDecay = 0.08;
constexpr double kHatAttack = 0.0005;
constexpr double kHatClosedDecay = 0.025;
constexpr double kHatOpenDecay = 0.12;
constexpr double kHatLeftShare = 0.7;
constexpr double kBassAttack = 0.004;
constexpr double kBassDecay = 0.18;
constexpr double kPadAttack = 0.25;
constexpr double kPadDecay = 1.6;

double Envelope(double t, double attack, double decay) {
  if (t < 0.0) return 0.0;
  const double rise = t < attack ? t / attack : 1.0;
  return rise * std::exp(-t / decay);
}

double NoteHz(int32_t midiNote) {
  return kConcertA * std::pow(2.0, static_cast<double>(midiNote - kConcertANote) / kSemitones);
}

// A fixed integer hash of the frame index, mapped to -1..1.
double Noise(int64_t n) {
  uint64_t x = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<double>(x >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

// The voices, each at `sinceStep` seconds after the start of its eighth.

// Kick: a sine swept down from 150 Hz to 50 Hz (the phase is the integral
// of the exponentially falling frequency).
double Kick(double sinceStep) {
  const double phase = kTwoPi * (kKickLowHz * sinceStep +
                                 kKickSweepHz * kKickSweepSeconds * (1.0 - std::exp(-sinceStep / kKickSweepSeconds)));
  return kKickLevel * Envelope(sinceStep, kKickAttack, kKickDecay) * std::sin(phase);
}

// Snare: a short tone under a burst of noise.
double Snare(int64_t n, double sinceStep) {
  const double tone = Envelope(sinceStep, kSnareAttack, kSnareToneDecay) * std::sin(kTwoPi * kSnareToneHz * sinceStep);
  const double noise = Envelope(sinceStep, kSnareAttack, kSnareNoiseDecay) * Noise(n);
  return kSnareLevel * (kSnareToneShare * tone + noise);
}

// Hi-hat: differenced noise (bright), open on the bar's last eighth.
double HiHat(int64_t n, int32_t eighth, double sinceStep) {
  const double decay = eighth == kOpenHatEighth ? kHatOpenDecay : kHatClosedDecay;
  return kHatLevel * Envelope(sinceStep, kHatAttack, decay) * (Noise(n + 1) - Noise(n));
}

// Bass: a band-limited sawtooth.
double Bass(int32_t note, double sinceStep) {
  const double hz = NoteHz(note);
  double saw = 0.0;
  for (int32_t k = 1; k <= kBassHarmonics; ++k) saw += std::sin(kTwoPi * k * hz * sinceStep) / k;
  return kBassLevel * Envelope(sinceStep, kBassAttack, kBassDecay) * saw;
}

// Pad: the bar's triad, slowly swelling, detuned a little between channels;
// added harmonic by harmonic to what the frame already holds.
void AddPad(const Chord& chord, double inBar, double t, double& left, double& right) {
  const double swell = Envelope(inBar, kPadAttack, kPadDecay);
  for (int32_t note : chord.notes) {
    const double hz = NoteHz(note);
    for (int32_t k = 1; k <= kPadHarmonics; ++k) {
      const double weight = kPadLevel * swell / (k * k);
      left += weight * std::sin(kTwoPi * k * hz * t);
      right += weight * std::sin(kTwoPi * k * hz * kPadDetune * t);
    }
  }
}

// Short fades at both ends, so the clip starts and stops without a click.
double EdgeFade(int64_t n) {
  const double fadeFrames = kEdgeFadeSeconds * ClipSynthesizer::kSampleRate;
  const double fromEnd = static_cast<double>(ClipSynthesizer::kFrames - 1 - n);
  return std::fmin(1.0, std::fmin(static_cast<double>(n), fromEnd) / fadeFrames);
}

}  // namespace

ClipSynthesizer::Frame ClipSynthesizer::At(int64_t n) const {
  const double t = static_cast<double>(n) / kSampleRate;
  const int32_t bar = static_cast<int32_t>(t / kBarSeconds);
  const Chord& chord = kProgression[bar < kBars ? bar : kBars - 1];
  const double inBar = t - bar * kBarSeconds;
  const int32_t eighth = static_cast<int32_t>(inBar / kEighthSeconds) % kEighthsPerBar;
  const double sinceStep = inBar - eighth * kEighthSeconds;
  Frame f;
  if (kKick[eighth]) {
    const double k = Kick(sinceStep);
    f.left += k;
    f.right += k;
  }
  if (kSnare[eighth]) {
    const double s = Snare(n, sinceStep);
    f.left += s;
    f.right += s;
  }
  // The hi-hat on every eighth, a little right of centre.
  const double h = HiHat(n, eighth, sinceStep);
  f.left += kHatLeftShare * h;
  f.right += h;
  // The bass, one note per eighth.
  const double b = Bass(chord.bassRoot + kBassPattern[eighth], sinceStep);
  f.left += b;
  f.right += b;
  AddPad(chord, inBar, t, f.left, f.right);
  const double fade = EdgeFade(n);
  f.left *= fade;
  f.right *= fade;
  return f;
}

void ClipSynthesizer::Render(int64_t first, int64_t count, float* stereo) const {
  for (int64_t i = 0; i < count; ++i) {
    const Frame f = At(first + i);
    stereo[2 * i] = static_cast<float>(std::fmax(-1.0, std::fmin(1.0, f.left)));
    stereo[2 * i + 1] = static_cast<float>(std::fmax(-1.0, std::fmin(1.0, f.right)));
  }
}

}  // namespace veltrane
