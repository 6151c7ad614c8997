#pragma once
// ChildProcess: runs a program to its end with stdin from NUL and stdout and
// stderr together in a file, and hands back its exit status and what it
// wrote. A program that outlives the timeout is killed and reported, so a
// hung child never hangs the test.
#include <windows.h>

#include <string>

class ChildProcess {
 public:
  static constexpr DWORD kTimeoutMs = 60000;

  struct Outcome {
    DWORD exitCode = 0xFFFFFFFFu;
    std::string output;  // stdout and stderr together, or why it did not run
  };

  // A whole file as bytes (the capture, a program's output file), or
  // "<missing>" when it cannot be opened.
  static std::string ReadText(const std::wstring& path);

  // capturePath L"NUL" discards the output.
  static Outcome Run(const std::wstring& commandLine, const std::wstring& capturePath, DWORD timeoutMs = kTimeoutMs);
};
