/*
 * Declares the ids and the two abstract interfaces through which a host or property page reaches
 * the filter. A caller can move the whole parameter block at once or work on single values through
 * get and put pairs, while presets are listed and chosen through a separate interface. Both derive
 * from IUnknown, so their own methods begin at slot 3. The DEFINE_GUID lines only declare the ids
 * unless initguid.h was included first, as EffectIds.cpp does; the control interface's id is
 * defined there by hand from the core's constant.
 */
#pragma once
// The filter's own COM faces: IEffectControl (parameters, meters, format,
// window notifications) and IEffectPresets (the built-in presets). The slot
// order of both vtables is part of the contract with hosts and must never
// change: the volumes come before the switches, and stereoOn before limitOn.
#include <windows.h>

#include <mmreg.h>
#include <unknwn.h>

#include "engine/ParamBlock.h"

// {3f09bf25-5b62-40b6-88eb-ca5cc6434984}
DEFINE_GUID(CLSID_VeltraneFilter, 0x3f09bf25, 0x5b62, 0x40b6, 0x88, 0xeb, 0xca, 0x5c, 0xc6, 0x43, 0x49, 0x84);
// {9b79abfc-28a2-493f-8229-b0baaf403068}
DEFINE_GUID(CLSID_VeltranePropertyPage, 0x9b79abfc, 0x28a2, 0x493f, 0x82, 0x29, 0xb0, 0xba, 0xaf, 0x40, 0x30, 0x68);
// {835fe1b5-40b9-4619-88f0-3447c81c3078}
DEFINE_GUID(IID_IEffectPresets, 0x835fe1b5, 0x40b9, 0x4619, 0x88, 0xf0, 0x34, 0x47, 0xc8, 0x1c, 0x30, 0x78);

// IID_IEffectControl is the same id that marks the persisted settings record;
// it lives with the record in the portable core.
extern "C" const GUID IID_IEffectControl;

// Each level takes two slots, get then put, so the pair with zero-based position n starts at 7 +
// 2n. VolumeLeft is at position 13, which gives 33 for its getter and 34 for its setter.
// Inserting, removing or reordering a method shifts every slot after it, and hosts already built
// would then call the wrong one.
struct IEffectControl : public IUnknown {
  // 3..6
  virtual HRESULT STDMETHODCALLTYPE GetParams(veltrane::ParamBlock* out) = 0;
  // The block crosses the interface by pointer with no size or version beside it, so the caller
  // and the filter must agree on its layout.
  virtual HRESULT STDMETHODCALLTYPE SetParams(const veltrane::ParamBlock* in) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* out, INT32 pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterNotify(HWND window, UINT32 id) = 0;
  // 7..36: levels
  virtual HRESULT STDMETHODCALLTYPE get_Bass(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bass(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Excite(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Excite(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Stereo(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Stereo(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EqLow(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_EqLow(float value) = 0;
  // The reserved pairs hold their slots even though their names give them no role. Dropping this
  // one would move get_EqHigh from slot 19 to 17.
  virtual HRESULT STDMETHODCALLTYPE get_Reserved16(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Reserved16(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Reserved20(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Reserved20(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EqHigh(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_EqHigh(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Reserved28(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Reserved28(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Reserved32(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Reserved32(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReverbFeedback(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReverbFeedback(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReverbDiffusion(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReverbDiffusion(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReverbMix(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReverbMix(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Limit(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Limit(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VolumeLeft(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_VolumeLeft(float value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VolumeRight(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_VolumeRight(float value) = 0;
  // 37..48: switches
  virtual HRESULT STDMETHODCALLTYPE get_EqOn(BYTE* out) = 0;
  // Switches travel as BYTE, unlike the float levels. The type is part of the slot's contract too:
  // on x64 a float argument is passed in a different kind of register from an integer one.
  virtual HRESULT STDMETHODCALLTYPE put_EqOn(BYTE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReverbOn(BYTE* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReverbOn(BYTE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StereoOn(BYTE* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StereoOn(BYTE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LimitOn(BYTE* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_LimitOn(BYTE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bypass(BYTE* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bypass(BYTE value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Link(BYTE* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Link(BYTE value) = 0;
  // 49..51
  virtual HRESULT STDMETHODCALLTYPE get_PeakLeft(float* out) = 0;
  // The last three methods have no setter, so from 49 on each value takes a single slot.
  virtual HRESULT STDMETHODCALLTYPE get_PeakRight(float* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SampleRate(UINT32* out) = 0;
};

// A separate interface with its own id and vtable, its methods in slots 3 to 5, so it does not
// disturb the numbering of IEffectControl.
struct IEffectPresets : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPresetCount(INT32* out) = 0;
  // The length counts WCHARs, not bytes, and includes room for the terminator; zero or less is
  // refused.
  virtual HRESULT STDMETHODCALLTYPE GetPresetName(INT32 index, WCHAR* buffer, INT32 length) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectPreset(INT32 index) = 0;
};
