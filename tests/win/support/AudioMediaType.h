#pragma once

#include <windows.h>

#include <mmreg.h>

#include <cstdint>

#include "CMediaType.h"

// A wave format record with consistent block alignment and byte rate (no
// extra bytes), as a WAV file or a media type carries it.
WAVEFORMATEX MakeWaveFormat(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample);
// A complete audio media type (major audio, subtype from the tag, wave format
// block with consistent block alignment and byte rate) for tests to offer.
CMediaType MakeAudioType(uint16_t formatTag, uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample);
// The wave format of a type, or null when it has none.
const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE& type);
