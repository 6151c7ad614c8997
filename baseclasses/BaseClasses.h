#pragma once

// Everything a filter or a COM server built on our base classes includes.
#include <windows.h>
#include <dshow.h>

#include "AMovieSetup.h"
#include "CAutoLock.h"
#include "CBaseFilter.h"
#include "CBaseInputPin.h"
#include "CBaseOutputPin.h"
#include "CBasePin.h"
#include "CClassFactory.h"
#include "CCritSec.h"
#include "CEnumMediaTypes.h"
#include "CEnumPins.h"
#include "CFactoryTemplate.h"
#include "CMediaType.h"
#include "CSeekingPassThru.h"
#include "CTransformFilter.h"
#include "CTransformInputPin.h"
#include "CTransformOutputPin.h"
#include "CUnknown.h"
#include "ComServer.h"
