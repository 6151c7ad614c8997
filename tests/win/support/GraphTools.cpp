/*
 * Builds, runs and inspects DirectShow graphs for the tests. Interfaces are held in ComRef, so
 * each early return releases what was acquired before it. A typical test makes a graph and its
 * filters, joins the pins PinOf finds, calls Unclock, then RunToCompletion and StopGraph, with
 * Rewind before another pass.
 */
#include "GraphTools.h"

#include "CMediaType.h"
#include "TestGuids.h"

ComRef<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComRef<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Out()))) return {};
  for (;;) {
    ComRef<IPin> pin;
    ULONG fetched = 0;
    // The enumerator hands out a referenced pin; a pin that does not match is released when the
    // loop body ends.
    if (pins->Next(1, pin.Out(), &fetched) != S_OK || fetched != 1) return {};
    PIN_DIRECTION found = PINDIR_INPUT;
    if (SUCCEEDED(pin->QueryDirection(&found)) && found == direction) return pin;
  }
}

ComRef<IGraphBuilder> NewGraph() {
  ComRef<IGraphBuilder> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.OutVoid());
  return graph;
}

HRESULT Unclock(IGraphBuilder* graph) {
  ComRef<IMediaFilter> mediaFilter;
  const HRESULT hr = graph->QueryInterface(IID_IMediaFilter, mediaFilter.OutVoid());
  if (FAILED(hr)) return hr;
  // Without a clock renderers do not wait for sample times, so a stream runs as fast as its
  // filters allow.
  return mediaFilter->SetSyncSource(nullptr);
}

int32_t RunToCompletion(IGraphBuilder* graph, DWORD timeoutMilliseconds) {
  ComRef<IMediaControl> control;
  ComRef<IMediaEvent> events;
  if (FAILED(graph->QueryInterface(IID_IMediaControl, control.OutVoid()))) return 0;
  if (FAILED(graph->QueryInterface(IID_IMediaEvent, events.OutVoid()))) return 0;
  // Events of an earlier run (its EC_COMPLETE among them) must not end this one.
  LONG code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) events->FreeEventParams(code, param1, param2);
  if (FAILED(control->Run())) return 0;
  // Read the queue rather than WaitForCompletion: the completion must be this run's.
  const DWORD deadline = GetTickCount() + timeoutMilliseconds;
  for (;;) {
    const DWORD now = GetTickCount();
    // The signed difference survives the wrap of the tick count: a deadline of 0x10 seen at
    // 0xFFFFFFF0 leaves 32 ms. Timeouts must therefore stay below 2^31 ms; INFINITE would count as
    // already expired.
    if (static_cast<int32_t>(deadline - now) <= 0) return 0;
    if (events->GetEvent(&code, &param1, &param2, static_cast<LONG>(deadline - now)) != S_OK) return 0;
    events->FreeEventParams(code, param1, param2);
    if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) return static_cast<int32_t>(code);
  }
}

HRESULT StopGraph(IGraphBuilder* graph) {
  ComRef<IMediaControl> control;
  const HRESULT hr = graph->QueryInterface(IID_IMediaControl, control.OutVoid());
  if (FAILED(hr)) return hr;
  return control->Stop();
}

HRESULT Rewind(IGraphBuilder* graph) {
  ComRef<IMediaSeeking> seeking;
  if (graph == nullptr || FAILED(graph->QueryInterface(IID_IMediaSeeking, seeking.OutVoid()))) return E_NOINTERFACE;
  LONGLONG zero = 0;
  // The stop position is left as it was; the start alone moves to zero.
  return seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

ComRef<IBaseFilter> NewFileSource(const std::wstring& path) {
  ComRef<IBaseFilter> source;
  if (FAILED(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.OutVoid()))) {
    return {};
  }
  ComRef<IFileSourceFilter> file = source.As<IFileSourceFilter>(IID_IFileSourceFilter);
  if (!file || FAILED(file->Load(path.c_str(), nullptr))) return {};
  return source;
}

ComRef<IBaseFilter> NewAudioGrabber(ISampleGrabberCB* callback) {
  ComRef<IBaseFilter> grabber;
  if (FAILED(
          CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.OutVoid()))) {
    return {};
  }
  ComRef<ISampleGrabber> grab = grabber.As<ISampleGrabber>(IID_ISampleGrabber);
  if (!grab) return {};
  const CMediaType audio(&MEDIATYPE_Audio);
  grab->SetMediaType(&audio);
  grab->SetBufferSamples(FALSE);
  // Method 0 selects SampleCB, which receives the media sample itself, rather than BufferCB.
  grab->SetCallback(callback, 0);
  return grabber;
}

ComRef<IBaseFilter> NewNullRenderer() {
  ComRef<IBaseFilter> renderer;
  CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.OutVoid());
  return renderer;
}

CMediaType ConnectionTypeOf(IPin* pin) {
  AM_MEDIA_TYPE type{};
  CMediaType result;
  if (SUCCEEDED(pin->ConnectionMediaType(&type))) {
    result = type;
    // The caller of ConnectionMediaType owns the format block it returns, so it is freed here once
    // result has been assigned.
    FreeMediaType(type);
  }
  return result;
}
