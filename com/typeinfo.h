// The module's type-information cache: one ITypeInfo per interface identifier, from
// the type library the module object names (its LIBID, version 1.0), loaded on first
// need in the locale of that request and kept until the module ends, when the
// termination list releases it.
#ifndef ORVANE_COM_TYPEINFO_H
#define ORVANE_COM_TYPEINFO_H

#include <windows.h>
#include <oaidl.h>

#include "com/comptr.h"

namespace orvane::com {

// The type information of iid, with a reference of the caller's own. Throws (see
// com/hresult.h) E_UNEXPECTED without an initialised module object and, without a
// registered type library, the failure of the registry lookup. A library registered
// for the other platform only (a 32-bit one in a 64-bit process, or the reverse) is no
// registration here: TYPE_E_LIBNOTREGISTERED.
ComPtr<ITypeInfo> GetCachedTypeInfo(REFIID iid, LCID lcid);

}  // namespace orvane::com

#endif
