// vtgraph: runs a WAV file through Veltrane.ax inside a real DirectShow graph
// and writes what reaches the end of it, the way a host program uses the
// filter. The units: VtgraphOptions reads the command line, EffectGraph
// builds and runs the graph, GrabberSink and WaveWriter carry the samples
// into the output file; this file checks the paths, puts them in order and
// reports.
#include <windows.h>
// The platform's other headers build on the types windows.h declares.
#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/vtgraph/EffectGraph.h"
#include "tools/vtgraph/FilterState.h"
#include "tools/vtgraph/GrabberSink.h"
#include "tools/vtgraph/ToolError.h"
#include "tools/vtgraph/VtgraphOptions.h"
#include "tools/vtgraph/WaveWriter.h"
#include "tools/vtgraph/WideText.h"

namespace vtgraph {
namespace {

std::wstring FullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

// Both names open the same file (hard links and different spellings alike).
bool SameFile(const std::wstring& a, const std::wstring& b) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE first = CreateFileW(a.c_str(), 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (first == INVALID_HANDLE_VALUE) return false;
  HANDLE second = CreateFileW(b.c_str(), 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool same = false;
  if (second != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION x = {};
    BY_HANDLE_FILE_INFORMATION y = {};
    same = GetFileInformationByHandle(first, &x) && GetFileInformationByHandle(second, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
    CloseHandle(second);
  }
  CloseHandle(first);
  return same;
}

void CheckPaths(const std::wstring& input, const std::wstring& output) {
  const std::string in = WideText::ToUtf8(input);
  const DWORD attributes = GetFileAttributesW(input.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) throw ToolError::Usage(in + ": no such file");
    throw ToolError::Usage(in + ": cannot open: " + WideText::Hresult(HRESULT_FROM_WIN32(error)));
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw ToolError::Usage(in + ": is a directory");
  const DWORD outAttributes = GetFileAttributesW(output.c_str());
  if (outAttributes != INVALID_FILE_ATTRIBUTES && (outAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw ToolError::Usage(WideText::ToUtf8(output) + ": is a directory");
  }
  if (SameFile(input, output)) {
    throw ToolError::Usage(WideText::ToUtf8(output) + ": OUTPUT is the same file as INPUT; choose another output file");
  }
}

// COM for this thread, in the multithreaded apartment: the graph's worker
// threads then never wait for this thread to pump messages.
class ComScope {
 public:
  ComScope() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) throw ToolError::Failure("cannot initialise COM: " + WideText::Hresult(hr));
  }
  ~ComScope() { CoUninitialize(); }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
};

int Run(const std::vector<std::wstring>& args) {
  const VtgraphOptions options = VtgraphOptions::Parse(args);
  if (options.help) {
    std::fputs(VtgraphOptions::Usage().c_str(), stdout);
    return kExitOk;
  }
  for (const veltrane::ParamAssignment& setting : options.settings) {
    if (!setting.warning.empty()) std::fprintf(stderr, "vtgraph: warning: %s\n", setting.warning.c_str());
  }
  const std::wstring input = FullPath(options.input);
  const std::wstring output = FullPath(options.output);
  CheckPaths(input, output);

  ComScope com;
  EffectGraph graph;
  if (!options.loadState.empty()) FilterState::Load(graph.Filter(), FullPath(options.loadState));
  graph.ApplySettings(options.settings);
  if (!options.saveState.empty()) FilterState::Save(graph.Filter(), FullPath(options.saveState));
  graph.Connect(input);
  const std::vector<uint8_t> format = graph.OutputFormat();
  WaveWriter writer(output, format);
  GrabberSink sink(&writer);
  graph.Run(&sink);
  if (sink.Failed() && !writer.Failed()) {
    throw ToolError::Failure(WideText::ToUtf8(input) + ": a sample reached the grabber without readable data");
  }
  writer.Commit();
  std::printf("%lu frames written (%s): %s\n", static_cast<unsigned long>(writer.Frames()),
              EffectGraph::Describe(format.data(), format.size()).c_str(), WideText::ToUtf8(output).c_str());
  return kExitOk;
}

}  // namespace
}  // namespace vtgraph

int wmain(int argc, wchar_t** argv) {
  // Binary streams: messages end in "\n" only, also when a Linux shell reads them.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  try {
    return vtgraph::Run(args);
  } catch (const vtgraph::ToolError& e) {
    std::fprintf(stderr, "vtgraph: %s\n", e.what());
    return e.ExitCode();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vtgraph: %s\n", e.what());
    return vtgraph::kExitFailure;
  }
}
