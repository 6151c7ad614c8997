#include "tools/vtgraph/EffectGraph.h"

#include <mmreg.h>

#include <cstdio>
#include <cstring>

#include "CMediaType.h"
#include "engine/ParamBlock.h"
#include "engine/ParamUnits.h"
#include "tools/vtgraph/GrabberSink.h"
#include "tools/vtgraph/PeerFilterIds.h"
#include "tools/vtgraph/ToolError.h"
#include "tools/vtgraph/WideText.h"

using Microsoft::WRL::ComPtr;

namespace vtgraph {

namespace {

constexpr DWORD kEventSliceMs = 100;
constexpr size_t kWaveFormatBytes = 16;

// The IEffectControl setters, each under its accessor's name: levels take a
// float, switches one byte. Which field an accessor sets is the parameter
// table's to say (ParamUnits.h), so a setting finds its setter by the
// table's accessor name.
struct Setter {
  const char* accessor;
  HRESULT (*level)(IEffectControl*, float);
  HRESULT (*toggle)(IEffectControl*, BYTE);
};

#define VT_LEVEL(name)                                                           \
  {                                                                              \
#name, [](IEffectControl * c, float v) { return c->put_##name(v); }, nullptr \
  }
#define VT_SWITCH(name)                                                         \
  {                                                                             \
#name, nullptr, [](IEffectControl * c, BYTE v) { return c->put_##name(v); } \
  }

const Setter kSetters[] = {
    VT_LEVEL(Bass),        VT_LEVEL(Excite),         VT_LEVEL(Stereo),          VT_LEVEL(EqLow),
    VT_LEVEL(Reserved16),  VT_LEVEL(Reserved20),     VT_LEVEL(EqHigh),          VT_LEVEL(Reserved28),
    VT_LEVEL(Reserved32),  VT_LEVEL(ReverbFeedback), VT_LEVEL(ReverbDiffusion), VT_LEVEL(ReverbMix),
    VT_LEVEL(Limit),       VT_SWITCH(EqOn),          VT_SWITCH(ReverbOn),       VT_SWITCH(LimitOn),
    VT_SWITCH(StereoOn),   VT_SWITCH(Bypass),        VT_SWITCH(Link),           VT_LEVEL(VolumeLeft),
    VT_LEVEL(VolumeRight),
};

#undef VT_LEVEL
#undef VT_SWITCH

ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  for (;;) {
    ComPtr<IPin> pin;
    if (pins->Next(1, &pin, nullptr) != S_OK) return nullptr;
    PIN_DIRECTION found = PINDIR_INPUT;
    if (SUCCEEDED(pin->QueryDirection(&found)) && found == direction) return pin;
  }
}

ComPtr<IBaseFilter> Create(const CLSID& clsid, const char* name) {
  ComPtr<IBaseFilter> filter;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(filter.GetAddressOf()));
  if (FAILED(hr)) throw ToolError::Failure(std::string("cannot create the ") + name + ": " + WideText::Hresult(hr));
  return filter;
}

// The extensible wave record's layout after the 18-byte WAVEFORMATEX: valid
// bits (16-bit), channel mask (32-bit), sub-format GUID. A sub-format of the
// form {TAG-0000-0010-8000-00AA00389B71} is the plain format tag TAG.
constexpr size_t kExtensibleBytes = 40;
constexpr size_t kValidBitsOffset = 18;
constexpr size_t kSubFormatOffset = 24;
const GUID kSubFormatBase = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The plain tag (PCM or IEEE float) an extensible record stands for, when its
// samples fill their containers (valid bits = bits per sample).
bool PlainTagOf(const uint8_t* format, size_t length, uint16_t* tag) {
  if (format == nullptr || length < kExtensibleBytes) return false;
  WAVEFORMATEX record = {};
  std::memcpy(&record, format, sizeof record);
  if (record.wFormatTag != WAVE_FORMAT_EXTENSIBLE || record.cbSize < kExtensibleBytes - sizeof record) return false;
  uint16_t validBits = 0;
  std::memcpy(&validBits, format + kValidBitsOffset, sizeof validBits);
  GUID sub = {};
  std::memcpy(&sub, format + kSubFormatOffset, sizeof sub);
  const uint32_t code = sub.Data1;
  sub.Data1 = 0;
  if (sub != kSubFormatBase || validBits != record.wBitsPerSample) return false;
  if (code != WAVE_FORMAT_PCM && code != WAVE_FORMAT_IEEE_FLOAT) return false;
  *tag = static_cast<uint16_t>(code);
  return true;
}

// The plain type equivalent to an offered extensible one: the same samples,
// rate and channels under the plain tag, in an 18-byte record with no
// extension. Only for mono and stereo PCM or float whose samples fill their
// containers, where the plain record says all the extensible one does (a
// mono or stereo plain record implies the usual speaker positions). The
// record lives in *record; the type points at it.
bool PlainTypeOf(const AM_MEDIA_TYPE& offered, WAVEFORMATEX* record, AM_MEDIA_TYPE* plain) {
  uint16_t tag = 0;
  if (offered.majortype != MEDIATYPE_Audio || offered.formattype != FORMAT_WaveFormatEx ||
      !PlainTagOf(offered.pbFormat, offered.cbFormat, &tag)) {
    return false;
  }
  std::memcpy(record, offered.pbFormat, sizeof *record);
  if (record->nChannels != 1 && record->nChannels != 2) return false;
  record->wFormatTag = tag;
  record->cbSize = 0;
  *plain = offered;
  plain->subtype = kSubFormatBase;
  plain->subtype.Data1 = tag;
  plain->bFixedSizeSamples = TRUE;
  plain->lSampleSize = record->nBlockAlign;
  plain->pUnk = nullptr;
  plain->cbFormat = sizeof *record;
  plain->pbFormat = reinterpret_cast<BYTE*>(record);
  return true;
}

// The types a pin offers, in its order. Copied out before any connection is
// tried: an attempt may change what the pin offers and put a live
// enumerator out of step.
std::vector<OfferedType> OfferedTypesOf(IPin* pin) {
  std::vector<OfferedType> offered;
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types))) return offered;
  for (;;) {
    AM_MEDIA_TYPE* type = nullptr;
    if (types->Next(1, &type, nullptr) != S_OK || type == nullptr) break;
    OfferedType copy = {*type, {}};
    if (type->cbFormat != 0 && type->pbFormat != nullptr) {
      copy.format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    }
    copy.type.pbFormat = nullptr;
    copy.type.pUnk = nullptr;
    DeleteMediaType(type);
    offered.push_back(std::move(copy));
  }
  return offered;
}

// The types that carry the file's own samples, best first: each offered
// type's plain equivalent (see PlainTypeOf) before the type as offered.
// Asking for these alone, never for whatever the input pin might propose,
// keeps the samples from being converted on the way in.
std::vector<FileType> FileTypesOf(const std::vector<OfferedType>& offered) {
  std::vector<FileType> types;
  for (const OfferedType& o : offered) {
    AM_MEDIA_TYPE type = o.type;
    type.cbFormat = static_cast<ULONG>(o.format.size());
    type.pbFormat = o.format.empty() ? nullptr : const_cast<BYTE*>(o.format.data());
    FileType plain = {};
    plain.plain = PlainTypeOf(type, &plain.record, &plain.type);
    if (plain.plain) types.push_back(plain);
    types.push_back({type, {}, false});
  }
  // The plain records moved with the vector: point the types at them now.
  for (FileType& t : types) {
    if (t.plain) t.type.pbFormat = reinterpret_cast<BYTE*>(&t.record);
  }
  return types;
}

std::string GuidText(const GUID& guid) {
  wchar_t text[64] = {};
  StringFromGUID2(guid, text, 64);
  return WideText::ToUtf8(text);
}

// Whether the class has an in-process server in one registry view
// (KEY_WOW64_32KEY or KEY_WOW64_64KEY). On a 32-bit Windows both flags name
// the one view there is.
bool RegisteredInView(const GUID& clsid, REGSAM view) {
  const std::wstring key = L"Software\\Classes\\CLSID\\" + WideText::FromUtf8(GuidText(clsid)) + L"\\InprocServer32";
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

// A 32-bit and a 64-bit program each see only the registration made by the
// regsvr32 of their own bitness. When the other one is there, the user has
// registered the wrong DLL for this host: say which registration is missing
// and how to make it, instead of a bare "not registered".
std::string NotRegisteredMessage() {
  const bool is64 = sizeof(void*) == 8;
  const std::string clsid = GuidText(CLSID_VeltraneFilter);
  if (RegisteredInView(CLSID_VeltraneFilter, is64 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY)) {
    return is64 ? "Veltrane 1.0 is not registered for 64-bit programs (class " + clsid +
                      "): only the 32-bit registration is there. Register the 64-bit Veltrane.ax with the 64-bit "
                      "regsvr32 (system32): regsvr32 Veltrane.ax"
                : "Veltrane 1.0 is not registered for 32-bit programs (class " + clsid +
                      "): only the 64-bit registration is there. Register the 32-bit Veltrane.ax with the 32-bit "
                      "regsvr32 (syswow64 on a 64-bit Windows): regsvr32 Veltrane.ax";
  }
  return "Veltrane 1.0 is not registered (class " + clsid + "); register it first: regsvr32 Veltrane.ax";
}

}  // namespace

EffectGraph::EffectGraph() {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(graph_.GetAddressOf()));
  if (FAILED(hr)) throw ToolError::Failure("cannot create the filter graph manager: " + WideText::Hresult(hr));

  hr = CoCreateInstance(CLSID_VeltraneFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        reinterpret_cast<void**>(effect_.GetAddressOf()));
  if (hr == REGDB_E_CLASSNOTREG) throw ToolError::Failure(NotRegisteredMessage());
  if (FAILED(hr)) throw ToolError::Failure("cannot create Veltrane 1.0: " + WideText::Hresult(hr));
  hr = effect_->QueryInterface(IID_IEffectControl, reinterpret_cast<void**>(control_.GetAddressOf()));
  if (FAILED(hr)) throw ToolError::Failure("Veltrane 1.0 offers no IEffectControl: " + WideText::Hresult(hr));

  source_ = Create(CLSID_AsyncReader, "File Source (Async)");
  parser_ = Create(kClsidWaveParser, "WAVE Parser");
  grabberFilter_ = Create(kClsidSampleGrabber, "Sample Grabber");
  hr = grabberFilter_->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(grabber_.GetAddressOf()));
  if (FAILED(hr)) throw ToolError::Failure("the Sample Grabber offers no ISampleGrabber: " + WideText::Hresult(hr));
  renderer_ = Create(kClsidNullRenderer, "Null Renderer");
}

EffectGraph::~EffectGraph() {
  StopAndReleaseSink();
  // The graph first: it disconnects and releases the filters it holds.
  graph_.Reset();
  renderer_.Reset();
  grabber_.Reset();
  grabberFilter_.Reset();
  control_.Reset();
  effect_.Reset();
  parser_.Reset();
  source_.Reset();
}

void EffectGraph::ApplySettings(const std::vector<veltrane::ParamAssignment>& settings) {
  veltrane::ParamBlock expected;
  HRESULT hr = control_->GetParams(&expected);
  if (FAILED(hr)) throw ToolError::Failure("IEffectControl::GetParams failed: " + WideText::Hresult(hr));
  for (const veltrane::ParamAssignment& setting : settings) {
    const Setter* setter = nullptr;
    for (const Setter& s : kSetters) {
      if (std::strcmp(s.accessor, veltrane::kParamUnits[setting.field].accessor) == 0) setter = &s;
    }
    const char* name = veltrane::kParamInfo[setting.field].name;
    if (setter == nullptr) throw ToolError::Failure(std::string("no setter for ") + name);
    hr = setter->level != nullptr ? setter->level(control_.Get(), setting.value)
                                  : setter->toggle(control_.Get(), setting.value != 0.0f ? 1 : 0);
    if (FAILED(hr)) throw ToolError::Failure(std::string("setting ") + name + " failed: " + WideText::Hresult(hr));
    expected[setting.field] = setting.value;
  }
  veltrane::ParamBlock actual;
  hr = control_->GetParams(&actual);
  if (FAILED(hr)) throw ToolError::Failure("IEffectControl::GetParams failed: " + WideText::Hresult(hr));
  for (int32_t i = 0; i < veltrane::kParamCount; ++i) {
    if (actual[i] != expected[i]) {
      char text[160];
      std::snprintf(text, sizeof text, "the filter holds %s = %.9g after the settings, expected %.9g",
                    veltrane::kParamInfo[i].name, static_cast<double>(actual[i]), static_cast<double>(expected[i]));
      throw ToolError::Failure(text);
    }
  }
}

void EffectGraph::Add(IBaseFilter* filter, const wchar_t* name) {
  const HRESULT hr = graph_->AddFilter(filter, name);
  if (FAILED(hr)) throw ToolError::Failure("cannot add " + WideText::ToUtf8(name) + ": " + WideText::Hresult(hr));
}

std::string EffectGraph::Describe(const uint8_t* format, size_t length) {
  if (format == nullptr || length < kWaveFormatBytes) return "no wave format";
  WAVEFORMATEX record = {};
  std::memcpy(&record, format, length < sizeof record ? length : sizeof record);
  char kind[48];
  switch (record.wFormatTag) {
    case WAVE_FORMAT_PCM:
      std::snprintf(kind, sizeof kind, "%u-bit PCM", static_cast<unsigned>(record.wBitsPerSample));
      break;
    case WAVE_FORMAT_IEEE_FLOAT:
      std::snprintf(kind, sizeof kind, "%u-bit float", static_cast<unsigned>(record.wBitsPerSample));
      break;
    case WAVE_FORMAT_EXTENSIBLE: {
      uint16_t plainTag = 0;
      const char* sub =
          PlainTagOf(format, length, &plainTag) ? (plainTag == WAVE_FORMAT_PCM ? "PCM" : "float") : "audio";
      std::snprintf(kind, sizeof kind, "%u-bit %s in an extensible record",
                    static_cast<unsigned>(record.wBitsPerSample), sub);
      break;
    }
    default:
      std::snprintf(kind, sizeof kind, "format tag 0x%04X, %u bits", static_cast<unsigned>(record.wFormatTag),
                    static_cast<unsigned>(record.wBitsPerSample));
      break;
  }
  char text[128];
  std::snprintf(text, sizeof text, "%s, %u channel%s, %lu Hz", kind, static_cast<unsigned>(record.nChannels),
                record.nChannels == 1 ? "" : "s", static_cast<unsigned long>(record.nSamplesPerSec));
  return text;
}

std::string EffectGraph::DescribeOffered(const std::vector<OfferedType>& offered) {
  std::string text;
  for (const OfferedType& o : offered) {
    std::string one;
    if (o.type.majortype != MEDIATYPE_Audio) {
      one = "not audio";
    } else if (o.type.formattype == FORMAT_WaveFormatEx) {
      one = Describe(o.format.data(), o.format.size());
    } else {
      one = "audio without a wave format";
    }
    if (text.find(one) == std::string::npos) text += (text.empty() ? "" : "; ") + one;
  }
  return text.empty() ? "no media type" : text;
}

void EffectGraph::Connect(const std::wstring& input) {
  LoadSource(input);
  ConnectEffectInput();
  ConnectOutputs();
}

void EffectGraph::LoadSource(const std::wstring& input) {
  inputName_ = WideText::ToUtf8(input);
  ComPtr<IFileSourceFilter> file;
  HRESULT hr = source_->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(file.GetAddressOf()));
  if (FAILED(hr)) throw ToolError::Failure("the File Source offers no IFileSourceFilter: " + WideText::Hresult(hr));
  hr = file->Load(input.c_str(), nullptr);
  if (FAILED(hr)) throw ToolError::Usage(inputName_ + ": cannot open: " + WideText::Hresult(hr));

  Add(source_.Get(), L"File Source (Async)");
  Add(parser_.Get(), L"WAVE Parser");
  Add(effect_.Get(), L"Veltrane 1.0");
  Add(grabberFilter_.Get(), L"Sample Grabber");
  Add(renderer_.Get(), L"Null Renderer");

  hr = graph_->ConnectDirect(PinOf(source_.Get(), PINDIR_OUTPUT).Get(), PinOf(parser_.Get(), PINDIR_INPUT).Get(),
                             nullptr);
  if (FAILED(hr)) {
    throw ToolError::Usage(inputName_ + ": not a WAV file (the WAVE Parser refused it: " + WideText::Hresult(hr) + ")");
  }
}

void EffectGraph::ConnectEffectInput() {
  ComPtr<IPin> parsed = PinOf(parser_.Get(), PINDIR_OUTPUT);
  if (!parsed) throw ToolError::Usage(inputName_ + ": the WAVE Parser found no audio stream in it");
  const ComPtr<IPin> effectInput = PinOf(effect_.Get(), PINDIR_INPUT);
  const std::vector<OfferedType> offered = OfferedTypesOf(parsed.Get());
  const std::vector<FileType> fileTypes = FileTypesOf(offered);
  bool hasPlainEquivalent = false;
  for (const FileType& t : fileTypes) hasPlainEquivalent = hasPlainEquivalent || t.plain;
  HRESULT hr = ConnectWithFileTypes(parsed.Get(), effectInput.Get(), fileTypes);
  // Wine's WAVE Parser offers a float file only as an extensible record,
  // which the filter refuses, and will not deliver it as the plain type; the
  // runtime's other parsers for WAV streams will. They are asked only for
  // the types the WAVE Parser read from the file. Wine's parser destroys
  // its output pin when its input is disconnected, references or not, so
  // ours goes first.
  if (FAILED(hr) && hasPlainEquivalent) {
    parsed.Reset();
    hr = ConnectThroughAnotherParser(fileTypes);
  }
  if (FAILED(hr)) {
    throw ToolError::Usage(
        inputName_ + ": unsupported format (" + DescribeOffered(offered) +
        "); Veltrane takes 16-bit PCM or 32-bit float, mono or stereo, in a plain wave format record");
  }
}

void EffectGraph::ConnectOutputs() {
  AM_MEDIA_TYPE audio = {};
  audio.majortype = MEDIATYPE_Audio;
  HRESULT hr = grabber_->SetMediaType(&audio);
  if (SUCCEEDED(hr)) hr = grabber_->SetBufferSamples(FALSE);
  if (SUCCEEDED(hr)) hr = grabber_->SetOneShot(FALSE);
  if (FAILED(hr)) throw ToolError::Failure("cannot set up the Sample Grabber: " + WideText::Hresult(hr));

  hr = graph_->ConnectDirect(PinOf(effect_.Get(), PINDIR_OUTPUT).Get(), PinOf(grabberFilter_.Get(), PINDIR_INPUT).Get(),
                             nullptr);
  if (FAILED(hr)) throw ToolError::Failure("cannot connect Veltrane to the Sample Grabber: " + WideText::Hresult(hr));
  hr = graph_->ConnectDirect(PinOf(grabberFilter_.Get(), PINDIR_OUTPUT).Get(),
                             PinOf(renderer_.Get(), PINDIR_INPUT).Get(), nullptr);
  if (FAILED(hr)) {
    throw ToolError::Failure("cannot connect the Sample Grabber to the Null Renderer: " + WideText::Hresult(hr));
  }

  // No clock: the renderer must not pace the stream to real time.
  ComPtr<IMediaFilter> mediaFilter;
  hr = graph_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(mediaFilter.GetAddressOf()));
  if (SUCCEEDED(hr)) hr = mediaFilter->SetSyncSource(nullptr);
  if (FAILED(hr)) throw ToolError::Failure("cannot run the graph without a clock: " + WideText::Hresult(hr));
}

HRESULT EffectGraph::ConnectWithFileTypes(IPin* parsed, IPin* effectInput, const std::vector<FileType>& fileTypes) {
  HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
  for (const FileType& t : fileTypes) {
    hr = graph_->ConnectDirect(parsed, effectInput, &t.type);
    if (SUCCEEDED(hr)) return hr;
  }
  return hr;
}

HRESULT EffectGraph::ConnectThroughAnotherParser(const std::vector<FileType>& fileTypes) {
  ComPtr<IFilterMapper2> mapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(mapper.GetAddressOf()));
  if (FAILED(hr)) return hr;
  const GUID inputType[2] = {MEDIATYPE_Stream, MEDIASUBTYPE_WAVE};
  const GUID outputType[2] = {MEDIATYPE_Audio, GUID_NULL};
  ComPtr<IEnumMoniker> found;
  hr = mapper->EnumMatchingFilters(&found, 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, 1, inputType, nullptr, nullptr, FALSE,
                                   TRUE, 1, outputType, nullptr, nullptr);
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_CANNOT_CONNECT;

  const ComPtr<IPin> fileOutput = PinOf(source_.Get(), PINDIR_OUTPUT);
  const ComPtr<IPin> effectInput = PinOf(effect_.Get(), PINDIR_INPUT);
  graph_->Disconnect(fileOutput.Get());
  graph_->Disconnect(PinOf(parser_.Get(), PINDIR_INPUT).Get());
  hr = VFW_E_CANNOT_CONNECT;
  for (;;) {
    ComPtr<IMoniker> moniker;
    if (found->Next(1, &moniker, nullptr) != S_OK) break;
    ComPtr<IBaseFilter> candidate;
    CLSID clsid = {};
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                     reinterpret_cast<void**>(candidate.GetAddressOf()))) ||
        FAILED(candidate->GetClassID(&clsid)) || clsid == kClsidWaveParser) {
      continue;
    }
    if (FAILED(graph_->AddFilter(candidate.Get(), L"WAV splitter"))) continue;
    const ComPtr<IPin> candidateInput = PinOf(candidate.Get(), PINDIR_INPUT);
    if (candidateInput && SUCCEEDED(graph_->ConnectDirect(fileOutput.Get(), candidateInput.Get(), nullptr))) {
      const ComPtr<IPin> candidateOutput = PinOf(candidate.Get(), PINDIR_OUTPUT);
      if (candidateOutput) hr = ConnectWithFileTypes(candidateOutput.Get(), effectInput.Get(), fileTypes);
      if (candidateOutput && SUCCEEDED(hr)) {
        // The WAVE Parser leaves the graph; the one that connected takes its place.
        graph_->RemoveFilter(parser_.Get());
        parser_ = candidate;
        return hr;
      }
    }
    graph_->RemoveFilter(candidate.Get());
  }
  return hr;
}

std::vector<uint8_t> EffectGraph::OutputFormat() const {
  AM_MEDIA_TYPE type = {};
  const HRESULT hr = grabber_->GetConnectedMediaType(&type);
  if (FAILED(hr)) throw ToolError::Failure("cannot read the grabber's media type: " + WideText::Hresult(hr));
  std::vector<uint8_t> format;
  if (type.formattype == FORMAT_WaveFormatEx && type.pbFormat != nullptr) {
    format.assign(type.pbFormat, type.pbFormat + type.cbFormat);
  }
  FreeMediaType(type);
  if (format.size() < kWaveFormatBytes) throw ToolError::Failure("the grabber's media type has no wave format");
  return format;
}

void EffectGraph::Run(GrabberSink* sink, DWORD stallTimeoutMs) {
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  HRESULT hr = graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf()));
  if (SUCCEEDED(hr)) hr = graph_->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf()));
  if (FAILED(hr)) throw ToolError::Failure("the graph manager offers no media control: " + WideText::Hresult(hr));
  hr = grabber_->SetCallback(sink, 0);
  if (FAILED(hr)) throw ToolError::Failure("cannot set the Sample Grabber's callback: " + WideText::Hresult(hr));
  callbackSet_ = true;
  // However the wait ends, the graph stops and lets go of the sink before
  // the caller's sink and writer go away.
  struct StopAndRelease {
    EffectGraph* graph;
    ~StopAndRelease() { graph->StopAndReleaseSink(); }
  } stopper{this};
  hr = control->Run();
  if (FAILED(hr)) throw ToolError::Failure("the graph did not start: " + WideText::Hresult(hr));

  uint64_t seen = sink->Bytes();
  DWORD lastProgress = GetTickCount();
  for (;;) {
    LONG code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    if (events->GetEvent(&code, &param1, &param2, static_cast<LONG>(kEventSliceMs)) == S_OK) {
      events->FreeEventParams(code, param1, param2);
      if (code == EC_COMPLETE) break;
      if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_USERABORT) {
        const HRESULT reason = static_cast<HRESULT>(param1);
        throw ToolError::Failure(inputName_ + ": the graph stopped with an error" +
                                 (code == EC_USERABORT ? std::string() : ": " + WideText::Hresult(reason)));
      }
    }
    if (sink->Failed()) break;
    const uint64_t now = sink->Bytes();
    if (now != seen) {
      seen = now;
      lastProgress = GetTickCount();
    } else if (GetTickCount() - lastProgress > stallTimeoutMs) {
      char text[96];
      std::snprintf(text, sizeof text, ": the graph made no progress for %lu ms; gave up",
                    static_cast<unsigned long>(stallTimeoutMs));
      throw ToolError::Failure(inputName_ + text);
    }
  }
}

void EffectGraph::StopAndReleaseSink() {
  Stop();
  if (callbackSet_) grabber_->SetCallback(nullptr, 0);
  callbackSet_ = false;
}

void EffectGraph::Stop() {
  if (!graph_) return;
  ComPtr<IMediaControl> control;
  if (SUCCEEDED(graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf())))) {
    control->Stop();
  }
}

}  // namespace vtgraph
