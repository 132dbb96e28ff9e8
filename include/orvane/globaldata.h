// CKvGlobalData: the library's process-wide services, all static.
#ifndef ORVANE_GLOBALDATA_H
#define ORVANE_GLOBALDATA_H

#include "orvane/config.h"

#if defined(_WIN32)
struct IKvFiler;
#endif

class ORVANE_API CKvGlobalData
{
public:
#if defined(_WIN32)
    // Creates a plain stream filer without COM activation. 1 and one reference
    // in *ppFiler on success; 0 for a null argument or when creation fails.
    static int GenIStreamFiler(IKvFiler** ppFiler);
#endif

#if !defined(ORVANE_EARLIER_RELEASE)
    // Compares two dotted version strings; see globaldata/versioncompare.cpp.
    static int VersionCompare(wchar_t* first, wchar_t* second, long* result);
#endif
};

#endif
