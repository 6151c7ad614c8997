#pragma once

#include <unknwn.h>

// Owns one reference to a COM interface and drops it when it goes away, so a
// failing assertion in a test cannot leak the graph it was checking.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller already owns.
  explicit ComRef(T* owned) : pointer(owned) {}
  ComRef(const ComRef& other) : pointer(other.pointer) {
    if (pointer != nullptr) pointer->AddRef();
  }
  ComRef& operator=(const ComRef& other) {
    if (this != &other) {
      if (other.pointer != nullptr) other.pointer->AddRef();
      Reset();
      pointer = other.pointer;
    }
    return *this;
  }
  ~ComRef() { Reset(); }

  void Reset() {
    if (pointer != nullptr) {
      T* old = pointer;
      pointer = nullptr;
      old->Release();
    }
  }
  T* Get() const { return pointer; }
  T* operator->() const { return pointer; }
  explicit operator bool() const { return pointer != nullptr; }
  // For out-parameters: drops what is held and gives the slot.
  T** Out() {
    Reset();
    return &pointer;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }

  // Queries another interface of the same object.
  template <typename U>
  ComRef<U> As(REFIID iid) const {
    ComRef<U> other;
    if (pointer != nullptr) pointer->QueryInterface(iid, other.OutVoid());
    return other;
  }

 private:
  T* pointer = nullptr;
};
