// The library's COM server exports, reached by name as COM reaches them. (Declaring
// them extern would bind to ole32's exports of the same names.)
#ifndef ORVANE_TESTS_FAKES_ORVANEDLL_H
#define ORVANE_TESTS_FAKES_ORVANEDLL_H

#include <windows.h>

namespace fakes {

inline FARPROC OrvaneExport(const char* name)
{
    return GetProcAddress(GetModuleHandleW(L"Orvane.dll"), name);
}

inline HRESULT OrvaneCanUnloadNow()
{
    typedef HRESULT(WINAPI * Fn)();
    return reinterpret_cast<Fn>(OrvaneExport("DllCanUnloadNow"))();
}

inline HRESULT OrvaneGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    typedef HRESULT(WINAPI * Fn)(REFCLSID, REFIID, void**);
    return reinterpret_cast<Fn>(OrvaneExport("DllGetClassObject"))(clsid, riid, ppv);
}

}  // namespace fakes

#endif
