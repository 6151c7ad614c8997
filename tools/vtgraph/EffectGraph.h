#pragma once
// EffectGraph: Veltrane 1.0 as a host uses it, in the runtime's own filter
// graph manager: File Source (Async) -> WAVE Parser -> Veltrane -> Sample
// Grabber -> Null Renderer. Every link is made with ConnectDirect, so the
// graph manager never slips a converter in: a file the WAVE Parser refuses is
// "not a WAV file", and a format the filter refuses is reported as such
// instead of being silently converted to one it takes. The parser is asked
// only for the file's own types, an extensible record's plain equivalent
// first (the filter takes plain records only). Where the WAVE Parser will not
// deliver that plain type (Wine's offers a float file only as an extensible
// record), the runtime's next registered parser for WAV streams takes its
// place, held to the same types, so float files keep their float samples.
//
// The filter is created by its class id through COM, as hosts create it, so
// the DLL under test is the registered one and its registration is part of
// what runs. The graph runs without a clock (sync source none), so a file
// goes through as fast as the chain computes; Run waits for the end of the
// stream in short slices and gives up only when nothing has reached the
// grabber for a whole stall timeout, so a long file never times out and a
// wedged graph never hangs the tool.
#include <windows.h>
// The platform's other headers build on the types windows.h declares.
#include <dshow.h>
#include <qedit.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ParamAssignment.h"
#include "filter/IEffectControl.h"

namespace vtgraph {

class GrabberSink;

// A media type a pin offered, copied out of the pin's allocation: type's
// pbFormat and pUnk are unused, format holds the format block.
struct OfferedType {
  AM_MEDIA_TYPE type;
  std::vector<uint8_t> format;
};

// A type that carries the file's own samples (see FileTypesOf). type's
// pbFormat points at record when plain, else into the offered type's format:
// keep the list where it was made, with the offered types alive.
struct FileType {
  AM_MEDIA_TYPE type;
  WAVEFORMATEX record;
  bool plain;
};

class EffectGraph {
 public:
  static constexpr DWORD kStallTimeoutMs = 30000;

  // Creates the graph manager and the five filters; throws ToolError.
  EffectGraph();
  ~EffectGraph();
  EffectGraph(const EffectGraph&) = delete;
  EffectGraph& operator=(const EffectGraph&) = delete;

  // Sets each parameter through its IEffectControl setter, in order, then
  // reads the whole block back: the filter must hold exactly the values set
  // and nothing else may have moved.
  void ApplySettings(const std::vector<veltrane::ParamAssignment>& settings);

  // The filter itself, for its other faces (its persisted state).
  IBaseFilter* Filter() const { return effect_.Get(); }

  // Loads the file and connects the chain. Throws ToolError.
  void Connect(const std::wstring& input);

  // The format block of the grabber's connection: the filter's output format.
  std::vector<uint8_t> OutputFormat() const;

  // Hands the sink to the grabber (it then receives every sample that
  // reaches it), runs to the end of the stream and stops; throws ToolError on
  // a graph error or a stall. A write failure ends the wait early; the
  // caller finds it in the sink.
  void Run(GrabberSink* sink, DWORD stallTimeoutMs = kStallTimeoutMs);

  // "16-bit PCM, 2 channels, 44100 Hz" for messages and the summary.
  static std::string Describe(const uint8_t* format, size_t length);

 private:
  void Add(IBaseFilter* filter, const wchar_t* name);
  // Connect's steps: the file into the source and the WAVE Parser, the
  // parser's stream into the filter, the filter's output on to the grabber
  // and the renderer (without a clock).
  void LoadSource(const std::wstring& input);
  void ConnectEffectInput();
  void ConnectOutputs();
  // Connects a parser's output to the filter with the first of the file's
  // own types (see FileTypesOf) that the two agree on.
  HRESULT ConnectWithFileTypes(IPin* parsed, IPin* effectInput, const std::vector<FileType>& fileTypes);
  // Replaces the WAVE Parser with the first other registered parser for WAV
  // streams that connects to the file and delivers one of its own types.
  HRESULT ConnectThroughAnotherParser(const std::vector<FileType>& fileTypes);
  static std::string DescribeOffered(const std::vector<OfferedType>& offered);
  void Stop();
  void StopAndReleaseSink();

  std::string inputName_;
  Microsoft::WRL::ComPtr<IGraphBuilder> graph_;
  Microsoft::WRL::ComPtr<IBaseFilter> source_;
  Microsoft::WRL::ComPtr<IBaseFilter> parser_;
  Microsoft::WRL::ComPtr<IBaseFilter> effect_;
  Microsoft::WRL::ComPtr<IEffectControl> control_;
  Microsoft::WRL::ComPtr<IBaseFilter> grabberFilter_;
  Microsoft::WRL::ComPtr<ISampleGrabber> grabber_;
  Microsoft::WRL::ComPtr<IBaseFilter> renderer_;
  bool callbackSet_ = false;
};

}  // namespace vtgraph
