/*
 * Converts strings between UTF-16 and UTF-8 and turns an HRESULT into one line of text. Both
 * conversions call the system twice, first to measure and then to fill, and give an empty string
 * when measuring fails.
 */
#include "tools/vtgraph/WideText.h"

#include <cstdio>

namespace vtgraph {

std::string WideText::ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The explicit length keeps embedded nulls and leaves the terminator out of size; the API
  // rejects a zero length, hence the early return.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
  return out;
}

std::wstring WideText::FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
  return out;
}

std::string WideText::Hresult(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = code;
  wchar_t* message = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in message, hence the cast;
  // LocalFree must release it.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length > 0 && message != nullptr) {
    std::wstring description(message, length);
    // System messages usually end in a line break, so "Access is denied.\r\n" becomes "0x80070005
    // (Access is denied)".
    while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                    description.back() == L' ' || description.back() == L'.')) {
      description.pop_back();
    }
    if (!description.empty()) text += " (" + ToUtf8(description) + ")";
  }
  if (message != nullptr) LocalFree(message);
  return text;
}

}  // namespace vtgraph
