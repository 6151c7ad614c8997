/*
 * Builds and reads the wave format block of audio media types. MakeAudioType fills the type's own
 * format buffer from MakeWaveFormat, and WaveFormatOf returns a pointer into such a buffer, valid
 * no longer than the block it points into.
 */
#include "AudioMediaType.h"

#include <dshow.h>

namespace {

constexpr uint16_t kBitsPerByte = 8;

// Audio subtypes are the wave format tag in the first field of a fixed GUID.
GUID SubtypeForTag(uint16_t formatTag) {
  GUID subtype = MEDIASUBTYPE_PCM;
  subtype.Data1 = formatTag;
  return subtype;
}

}  // namespace

WAVEFORMATEX MakeWaveFormat(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample) {
  WAVEFORMATEX format = {};
  format.wFormatTag = formatTag;
  format.nChannels = channels;
  format.nSamplesPerSec = sampleRate;
  format.wBitsPerSample = bitsPerSample;
  // 16-bit stereo gives 2 * 16 / 8 = 4 bytes a frame, so 48000 Hz makes 192000 bytes a second.
  format.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / kBitsPerByte);
  format.nAvgBytesPerSec = sampleRate * format.nBlockAlign;
  return format;
}

CMediaType MakeAudioType(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample) {
  CMediaType type(&MEDIATYPE_Audio);
  const GUID subtype = SubtypeForTag(formatTag);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_WaveFormatEx);
  auto* format = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  *format = MakeWaveFormat(formatTag, channels, sampleRate, bitsPerSample);
  type.SetSampleSize(format->nBlockAlign);
  return type;
}

const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE& type) {
  // A PCMWAVEFORMAT block is accepted though it ends before cbSize, so check cbFormat before
  // reading that field.
  if (type.formattype != FORMAT_WaveFormatEx || type.cbFormat < sizeof(PCMWAVEFORMAT) || type.pbFormat == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}
