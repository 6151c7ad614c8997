#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstdint>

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
// The media type a pin is connected with (empty when unconnected).
CMediaType ConnectionTypeOf(IPin* pin);
