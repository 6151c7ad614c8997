#pragma once
// OutputSampleSink: the filter's side of the stream driver. It hands the
// driver the buffer of an output media sample (taking one from the output
// pin when it holds none), and delivers the sample when a pass has written
// frames into it. With Marks it puts a pending discontinuity (and the times
// of the input sample that began it) and a pending sync point on the first
// sample it delivers with data; without, as for the tail, every sample goes
// out with no times and no marks. Holds at most one sample, released by the
// destructor if still held.
#include <dshow.h>
#include <windows.h>

#include "CBaseOutputPin.h"
#include "engine/StreamSink.h"

class OutputSampleSink final : public veltrane::StreamSink {
 public:
  struct Marks {
    bool discontinuityPending = false;
    bool syncPointPending = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
  };

  // `held` is a sample already taken from the pin (or null); `marks` null
  // means the samples carry none.
  OutputSampleSink(CBaseOutputPin* pin, IMediaSample* held, UINT frameBytes, Marks* marks)
      : pin_(pin), held_(held), frameBytes_(frameBytes), marks_(marks) {}
  ~OutputSampleSink() {
    if (held_ != nullptr) held_->Release();
  }
  OutputSampleSink(const OutputSampleSink&) = delete;
  OutputSampleSink& operator=(const OutputSampleSink&) = delete;

  veltrane::Result Room(uint8_t** data, uint32_t* frames) override;
  veltrane::Result Take(uint32_t frames) override;

  // The failure of taking a sample from the pin, and that of a delivery.
  HRESULT RoomFailure() const { return roomFailure_; }
  HRESULT DeliveryFailure() const { return deliveryFailure_; }

 private:
  CBaseOutputPin* pin_;
  IMediaSample* held_;
  UINT frameBytes_;
  Marks* marks_;
  HRESULT roomFailure_ = S_OK;
  HRESULT deliveryFailure_ = S_OK;
};
