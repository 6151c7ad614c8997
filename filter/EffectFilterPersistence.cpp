// EffectFilter's persistence and preset faces: IPersistStream (the
// parameter record) and IEffectPresets. The class is declared in
// EffectFilter.h; its negotiation and streaming are in EffectFilter.cpp, the
// control faces in EffectFilterControl.cpp.
#include "engine/ParamRecord.h"
#include "engine/PresetRecord.h"
#include "filter/EffectFilter.h"

namespace {

// Reads exactly `size` bytes: a stream that reports success but delivers less
// has ended inside the record.
HRESULT ReadExactly(IStream* stream, void* data, ULONG size) {
  // The count starts at zero because it, not the result code, decides whether the read was
  // complete.
  ULONG got = 0;
  const HRESULT hr = stream->Read(data, size, &got);
  // IStream::Read may report the end of the stream with a success code such as S_FALSE, so a short
  // read gets past this test and is caught by the count below.
  if (FAILED(hr)) return hr;
  return got == size ? S_OK : E_FAIL;
}

HRESULT WriteAll(IStream* stream, const void* data, ULONG size) {
  ULONG written = 0;
  const HRESULT hr = stream->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  // A short write that claims success becomes an error here, so Save cannot go on to clear the
  // dirty flag over a truncated record.
  return written == size ? hr : STG_E_MEDIUMFULL;
}

}  // namespace

// ---- IPersistStream ----------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE EffectFilter::IsDirty() {
  // Both answers are success codes, so a caller has to compare with S_OK; SUCCEEDED would be true
  // for a clean filter as well.
  return engine_.IsDirty() ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE EffectFilter::Load(IStream* stream) {
  if (stream == nullptr) return E_POINTER;
  uint8_t record[veltrane::ParamRecord::kSize];
  // The header is read and checked on its own, so a foreign record is refused before the rest is
  // taken from the stream. The stream position is not put back on failure.
  HRESULT hr = ReadExactly(stream, record, veltrane::ParamRecord::kHeaderSize);
  if (FAILED(hr)) return hr;
  if (veltrane::ParamRecord::CheckHeader(record, veltrane::ParamRecord::kHeaderSize) !=
      veltrane::ParamRecordStatus::Ok) {
    return E_FAIL;
  }
  hr = ReadExactly(stream, record + veltrane::ParamRecord::kHeaderSize,
                   veltrane::ParamRecord::kSize - veltrane::ParamRecord::kHeaderSize);
  if (FAILED(hr)) return hr;
  // Parsing goes into a local block, so a record that is refused never reaches the engine and its
  // parameters stay as they were.
  veltrane::ParamBlock block;
  if (veltrane::ParamRecord::Parse(record, sizeof record, &block) != veltrane::ParamRecordStatus::Ok) return E_FAIL;
  hr = engine_.SetParams(&block);
  if (FAILED(hr)) return hr;
  // Posted only once the engine has accepted the block; every earlier return leaves without this
  // notification.
  engine_.Notify(veltrane::NotifyParamsLoaded);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EffectFilter::Save(IStream* stream, BOOL clearDirty) {
  if (stream == nullptr) return E_POINTER;
  veltrane::ParamBlock block;
  engine_.GetParams(&block);
  uint8_t record[veltrane::ParamRecord::kSize];
  veltrane::ParamRecord::Serialise(block, record);
  // The two writes cover the same split that Load reads, header first, and together make exactly
  // kSize bytes.
  HRESULT hr = WriteAll(stream, record, veltrane::ParamRecord::kHeaderSize);
  if (FAILED(hr)) return hr;
  hr = WriteAll(stream, record + veltrane::ParamRecord::kHeaderSize,
                veltrane::ParamRecord::kSize - veltrane::ParamRecord::kHeaderSize);
  if (FAILED(hr)) return hr;
  // Reached only after both writes succeeded, so a failed save leaves the dirty state alone.
  if (clearDirty) engine_.ClearDirty();
  return hr;
}

HRESULT STDMETHODCALLTYPE EffectFilter::GetSizeMax(ULARGE_INTEGER* size) {
  if (size == nullptr) return E_POINTER;
  // The maximum is also the exact size, since Save writes a record of fixed length whatever the
  // parameter values are.
  size->QuadPart = veltrane::ParamRecord::kSize;
  return S_OK;
}

// ---- IEffectPresets ----------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE EffectFilter::GetPresetCount(INT32* out) {
  if (out == nullptr) return E_POINTER;
  *out = veltrane::kPresetCount;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EffectFilter::GetPresetName(INT32 index, WCHAR* buffer, INT32 length) {
  // The index is checked before the buffer, so an unknown preset gives E_INVALIDARG even when the
  // buffer is null.
  const veltrane::PresetRecord* preset = veltrane::FindPreset(index);
  if (preset == nullptr) return E_INVALIDARG;
  if (buffer == nullptr) return E_POINTER;
  if (length <= 0) return E_INVALIDARG;
  // The conversion stops at the buffer's end; a name that does not fit is cut
  // and still terminated.
  const int written = MultiByteToWideChar(CP_ACP, 0, preset->name, -1, buffer, length);
  // MultiByteToWideChar returns 0 when the buffer is too small, and then does not promise a
  // terminator.
  if (written <= 0) {
    // The size asked for here includes the terminator. A ten-letter single-byte name needs 11, so
    // with length 6 the call below converts 5 characters and buffer[5] becomes the terminator.
    // With length 1 nothing is converted and the result is an empty string.
    const int needed = MultiByteToWideChar(CP_ACP, 0, preset->name, -1, nullptr, 0);
    if (needed > length) {
      MultiByteToWideChar(CP_ACP, 0, preset->name, length - 1, buffer, length);
    }
    buffer[length - 1] = L'\0';
  }
  // A cut name also returns S_OK, so the result does not tell the caller about the truncation.
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EffectFilter::SelectPreset(INT32 index) {
  const veltrane::PresetRecord* preset = veltrane::FindPreset(index);
  if (preset == nullptr) return E_INVALIDARG;
  // Takes the same SetParams path as Load, but posts no NotifyParamsLoaded of its own.
  return engine_.SetParams(&preset->params);
}
