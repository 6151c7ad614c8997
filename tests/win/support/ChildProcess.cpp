/*
 * Starts a program with redirected standard handles, waits for it within a time limit and collects
 * its exit code and output. Run reads the capture back through ReadText once the process has
 * ended.
 */
#include "ChildProcess.h"

#include <cstdio>

std::string ChildProcess::ReadText(const std::wstring& path) {
  std::string text;
  FILE* in = _wfopen(path.c_str(), L"rb");
  if (in == nullptr) return "<missing>";
  char buffer[256];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
  std::fclose(in);
  return text;
}

ChildProcess::Outcome ChildProcess::Run(const std::wstring& commandLine, const std::wstring& capturePath,
                                        DWORD timeoutMs) {
  Outcome outcome;
  // The TRUE makes both handles inheritable; without it the child could not use them as its
  // standard streams.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  // Shared for everything: a helper the program starts may hold it a little longer.
  HANDLE capture =
      CreateFileW(capturePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE nothing =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  if (capture == INVALID_HANDLE_VALUE || nothing == INVALID_HANDLE_VALUE) {
    if (capture != INVALID_HANDLE_VALUE) CloseHandle(capture);
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    outcome.output = "cannot create the capture file: error " + std::to_string(GetLastError());
    return outcome;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = capture;
  startup.hStdError = capture;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into its command line, so it gets a modifiable copy.
  std::wstring command = commandLine;
  const BOOL started =
      CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // A started child has its own inherited handles, so the parent's are closed on success and
  // failure alike.
  CloseHandle(capture);
  CloseHandle(nothing);
  if (!started) {
    outcome.output = "cannot start the program: error " + std::to_string(GetLastError());
    return outcome;
  }
  if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 0xFFFFFFFFu);
    // Termination is asynchronous, so the exit code is read after a second wait, again bounded by
    // the timeout.
    WaitForSingleObject(process.hProcess, timeoutMs);
    outcome.output = "timed out; ";
  }
  GetExitCodeProcess(process.hProcess, &outcome.exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // Appending keeps the timeout note in front of whatever the program managed to write.
  if (capturePath != L"NUL") outcome.output += ReadText(capturePath);
  return outcome;
}
