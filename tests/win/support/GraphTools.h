#pragma once

#include <dshow.h>
#include <qedit.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "CMediaType.h"
#include "ComRef.h"

// Small helpers the graph tests share.
// The first pin of a filter with the given direction (null when it has none).
ComRef<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction);
// A new graph manager from the runtime, unclocked once its filters are added
// (call Unclock after adding them: the graph picks a clock when it first runs).
ComRef<IGraphBuilder> NewGraph();
HRESULT Unclock(IGraphBuilder* graph);
// Runs the graph and waits for the end of the stream; the event code (EC_COMPLETE) or 0.
int32_t RunToCompletion(IGraphBuilder* graph, DWORD timeoutMilliseconds);
HRESULT StopGraph(IGraphBuilder* graph);
// Seeks the graph back to its start.
HRESULT Rewind(IGraphBuilder* graph);
// The runtime's peer filters the graph tests play files through (null when
// one cannot be made): the File Source with `path` loaded, a Sample Grabber
// that takes any audio and hands every sample to `callback` without keeping a
// copy, and a Null Renderer.
ComRef<IBaseFilter> NewFileSource(const std::wstring& path);
ComRef<IBaseFilter> NewAudioGrabber(ISampleGrabberCB* callback);
ComRef<IBaseFilter> NewNullRenderer();
// The media type a pin is connected with (empty when unconnected).
CMediaType ConnectionTypeOf(IPin* pin);
