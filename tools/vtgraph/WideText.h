#pragma once
// WideText: the few conversions between the platform's UTF-16 strings and the
// UTF-8 the tool prints and the core's parser reads, plus the text of an
// HRESULT for error messages.
#include <windows.h>

#include <string>

namespace vtgraph {

class WideText {
 public:
  static std::string ToUtf8(const std::wstring& text);
  static std::wstring FromUtf8(const std::string& text);
  // "0x80070057" followed by the system's own description when it has one.
  static std::string Hresult(HRESULT hr);
  WideText() = delete;
};

}  // namespace vtgraph
