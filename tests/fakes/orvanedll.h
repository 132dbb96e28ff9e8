// The library's COM server exports, reached by name as COM reaches them. (Declaring
// them extern would bind to ole32's exports of the same names.)
#ifndef ORVANE_TESTS_FAKES_ORVANEDLL_H
#define ORVANE_TESTS_FAKES_ORVANEDLL_H

#include <windows.h>

namespace fakes {

// Loads the library once for the process (a test that only reaches it by name does
// not import it) and looks an export up.
inline void* OrvaneExport(const char* name)
{
    static HMODULE dll = LoadLibraryW(L"Orvane.dll");
    return reinterpret_cast<void*>(GetProcAddress(dll, name));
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
