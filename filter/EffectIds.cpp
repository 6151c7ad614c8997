// The one place the filter's class and interface ids are defined (the header
// only declares them elsewhere). The platform headers come first so that only
// our own ids are instantiated here.
#include <windows.h>

#include <mmreg.h>
#include <unknwn.h>

#include <initguid.h>

#include "engine/ControlInterfaceId.h"
#include "filter/IEffectControl.h"

// The control interface's id is the one that marks every settings record.
extern "C" const GUID IID_IEffectControl = {
    veltrane::kControlInterfaceId.data1,
    veltrane::kControlInterfaceId.data2,
    veltrane::kControlInterfaceId.data3,
    {veltrane::kControlInterfaceId.data4[0], veltrane::kControlInterfaceId.data4[1],
     veltrane::kControlInterfaceId.data4[2], veltrane::kControlInterfaceId.data4[3],
     veltrane::kControlInterfaceId.data4[4], veltrane::kControlInterfaceId.data4[5],
     veltrane::kControlInterfaceId.data4[6], veltrane::kControlInterfaceId.data4[7]}};
