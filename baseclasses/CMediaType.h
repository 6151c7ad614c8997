#pragma once

#include <windows.h>

#include <dshow.h>

#include <cstdint>

// CMediaType is an AM_MEDIA_TYPE that owns its format block (task memory, so
// a copy can be handed across an interface and freed by the receiver) and its
// pUnk reference. Copies are deep. A default-constructed type is empty: all
// GUIDs null, no format block, fixed-size samples of size 1.
class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majorType);
  CMediaType(const AM_MEDIA_TYPE& other);  // NOLINT: implicit like the platform's record
  CMediaType(const CMediaType& other);
  ~CMediaType();

  CMediaType& operator=(const AM_MEDIA_TYPE& other);
  CMediaType& operator=(const CMediaType& other);
  // Same major type, subtype, format type and format block bytes.
  bool operator==(const CMediaType& other) const;
  bool operator!=(const CMediaType& other) const { return !(*this == other); }

  // Deep copy; E_OUTOFMEMORY when the format block cannot be allocated.
  HRESULT Set(const AM_MEDIA_TYPE& other);
  // Back to the empty state of the default constructor.
  void InitMediaType();

  bool IsValid() const { return majortype != GUID_NULL; }
  const GUID* Type() const { return &majortype; }
  const GUID* Subtype() const { return &subtype; }
  const GUID* FormatType() const { return &formattype; }
  void SetType(const GUID* type) { majortype = *type; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  void SetFormatType(const GUID* type) { formattype = *type; }

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Replaces the format block with a copy of length bytes; false when out of memory.
  bool SetFormat(const BYTE* format, ULONG length);
  // A zero-filled block of length bytes (the old one is freed); null when out of memory.
  BYTE* AllocFormatBuffer(ULONG length);
  void ResetFormatBuffer();

  bool IsTemporalCompressed() const { return bTemporalCompression != FALSE; }
  void SetTemporalCompression(bool compressed) { bTemporalCompression = compressed ? TRUE : FALSE; }
  bool IsFixedSize() const { return bFixedSizeSamples != FALSE; }
  ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
  void SetSampleSize(ULONG size);
  void SetVariableSize();

  // A null major type, subtype or format type leaves that part open.
  bool IsPartiallySpecified() const;
  // Whether this type satisfies every part that partial specifies.
  bool MatchesPartial(const CMediaType* partial) const;
};

// Helpers for AM_MEDIA_TYPE records handed across interfaces (task memory).
void FreeMediaType(AM_MEDIA_TYPE& type);
void DeleteMediaType(AM_MEDIA_TYPE* type);
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
