// The module's type-information cache: one ITypeInfo per interface identifier, from
// the type library the module object names (its LIBID, version 1.0), loaded on first
// need in the locale of that request and kept until the module ends, when the
// termination list releases it.
#ifndef ORVANE_COM_TYPEINFO_H
#define ORVANE_COM_TYPEINFO_H

#include <windows.h>
#include <oaidl.h>

namespace orvane::com {

// The type information of iid with one reference added for the caller. Without a
// registered type library: the failure of the registry lookup, *ppTInfo null. A library
// registered for the other platform only (a 32-bit one in a 64-bit process, or the
// reverse) is no registration here: TYPE_E_LIBNOTREGISTERED.
HRESULT GetCachedTypeInfo(REFIID iid, LCID lcid, ITypeInfo** ppTInfo) noexcept;

}  // namespace orvane::com

#endif
