#pragma once

// Everything a filter or a COM server built on our base classes includes.
//
// Naming: the members of the base classes keep the platform's m_ style
// (m_pOutput, m_hwnd, m_bEOSDelivered), because that is how the documented
// behaviour of these classes names them and how code written against them
// expects to reach them. Every class outside baseclasses/ names its own
// members lowerCamelCase with a trailing underscore; the m_ names that appear
// there are inherited base-class members.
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
