/*
 * Lends a media sample's memory through Room and delivers it through Take. Room must have
 * succeeded before each Take; repeated Room calls without one lend the same sample.
 */
#include "filter/OutputSampleSink.h"

veltrane::Result OutputSampleSink::Room(uint8_t** data, uint32_t* frames) {
  if (held_ == nullptr) {
    const HRESULT hr = pin_->GetDeliveryBuffer(&held_, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      held_ = nullptr;
      roomFailure_ = hr;
      return hr;
    }
  }
  BYTE* pointer = nullptr;
  held_->GetPointer(&pointer);
  *data = pointer;
  *frames = frameBytes_ != 0 ? static_cast<uint32_t>(held_->GetSize()) / frameBytes_ : 0;
  return S_OK;
}

veltrane::Result OutputSampleSink::Take(uint32_t frames) {
  if (marks_ == nullptr) {
    held_->SetTime(nullptr, nullptr);
    held_->SetMediaTime(nullptr, nullptr);
    held_->SetDiscontinuity(FALSE);
    held_->SetSyncPoint(FALSE);
  } else if (frames > 0) {
    // An empty delivery skips this branch, so pending marks wait for a sample with data.
    if (marks_->discontinuityPending) {
      held_->SetDiscontinuity(TRUE);
      held_->SetTime(&marks_->start, &marks_->stop);
      held_->SetMediaTime(&marks_->mediaStart, &marks_->mediaStop);
      marks_->discontinuityPending = false;
    }
    if (marks_->syncPointPending) {
      held_->SetSyncPoint(TRUE);
      marks_->syncPointPending = false;
    }
  }
  held_->SetActualDataLength(static_cast<LONG>(frames * frameBytes_));
  const HRESULT hr = pin_->Deliver(held_);
  // The reference is dropped whatever Deliver returned; clearing held_ makes the next Room fetch a
  // new sample and keeps the destructor from releasing this one twice.
  held_->Release();
  held_ = nullptr;
  if (FAILED(hr)) deliveryFailure_ = hr;
  return hr;
}
