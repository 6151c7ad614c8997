/*
 * Copies a filter's persisted record between a disk file and the filter through a memory stream.
 * Load reads the file whole, rewinds the stream over those bytes and lets the filter parse them;
 * Save has the filter fill an empty stream and then writes the stream's memory out. Errors leave
 * as ToolError: an unusable input record counts as a usage error, a missing interface or an
 * unwritable output as a failure.
 */
#include "tools/vtgraph/FilterState.h"

#include <wrl/client.h>

#include <vector>

#include "tools/vtgraph/ToolError.h"
#include "tools/vtgraph/WideText.h"

using Microsoft::WRL::ComPtr;

namespace vtgraph {
namespace {

// A saved record is 104 bytes; anything far larger is not one of ours.
constexpr DWORD kLargestStateFile = 64 * 1024;

ComPtr<IPersistStream> PersistOf(IUnknown* filter) {
  ComPtr<IPersistStream> persist;
  const HRESULT hr = filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(persist.GetAddressOf()));
  if (FAILED(hr)) throw ToolError::Failure("Veltrane 1.0 offers no IPersistStream: " + WideText::Hresult(hr));
  return persist;
}

std::string Win32Error(DWORD error) {
  return WideText::Hresult(HRESULT_FROM_WIN32(error));
}

}  // namespace

void FilterState::Load(IUnknown* filter, const std::wstring& path) {
  const std::string name = WideText::ToUtf8(path);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw ToolError::Usage(name + ": cannot open: " + Win32Error(GetLastError()));
  const DWORD size = GetFileSize(file, nullptr);
  // Zero-length, unsizable and oversized files all end up as an empty vector, which the next test
  // rejects without reading.
  std::vector<BYTE> bytes(size == INVALID_FILE_SIZE || size > kLargestStateFile ? 0 : size);
  DWORD read = 0;
  const bool ok = !bytes.empty() && ReadFile(file, bytes.data(), size, &read, nullptr) && read == size;
  // Closed before the check, so the throw below cannot leak the handle.
  CloseHandle(file);
  if (!ok) throw ToolError::Usage(name + ": not a saved Veltrane 1.0 state");

  ComPtr<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf());
  if (SUCCEEDED(hr)) hr = stream->Write(bytes.data(), size, nullptr);
  const LARGE_INTEGER start = {};
  // Write leaves the position at the end; without the rewind the filter would find nothing to
  // read.
  if (SUCCEEDED(hr)) hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) throw ToolError::Failure("cannot make a memory stream: " + WideText::Hresult(hr));
  hr = PersistOf(filter)->Load(stream.Get());
  if (FAILED(hr)) throw ToolError::Usage(name + ": Veltrane 1.0 refuses the saved state: " + WideText::Hresult(hr));
}

void FilterState::Save(IUnknown* filter, const std::wstring& path) {
  const std::string name = WideText::ToUtf8(path);
  ComPtr<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf());
  if (FAILED(hr)) throw ToolError::Failure("cannot make a memory stream: " + WideText::Hresult(hr));
  // FALSE leaves the filter's dirty flag as it was.
  hr = PersistOf(filter)->Save(stream.Get(), FALSE);
  if (FAILED(hr)) throw ToolError::Failure("Veltrane 1.0 cannot save its state: " + WideText::Hresult(hr));
  HGLOBAL memory = nullptr;
  STATSTG stat = {};
  hr = GetHGlobalFromStream(stream.Get(), &memory);
  if (SUCCEEDED(hr)) hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) throw ToolError::Failure("cannot read the saved state back: " + WideText::Hresult(hr));
  // The length comes from the stream, since the memory block behind it can be larger than what was
  // written.
  const DWORD size = static_cast<DWORD>(stat.cbSize.QuadPart);

  // Opened only after the filter has saved, because CREATE_ALWAYS empties an existing file.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw ToolError::Failure(name + ": cannot write: " + Win32Error(GetLastError()));
  const void* bytes = GlobalLock(memory);
  DWORD written = 0;
  const bool ok = bytes != nullptr && WriteFile(file, bytes, size, &written, nullptr) && written == size;
  // Taken before the cleanup calls, which may overwrite the thread's last error.
  const DWORD error = GetLastError();
  GlobalUnlock(memory);
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(path.c_str());
    throw ToolError::Failure(name + ": cannot write: " + Win32Error(error));
  }
}

}  // namespace vtgraph
