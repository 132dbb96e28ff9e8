// The sweep's self-test: faults planted on purpose in the use of the library, each of
// which the sweep's checks must report (faultsweep --selftest), and a control run of the
// same steps without them, which must report nothing.
#include <windows.h>
#include <oleauto.h>

#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"
#include "tests/faultsweep/objects_win.h"
#include "tests/faultsweep/scenarios.h"

namespace faultsweep {

namespace {

enum class Plant
{
    None,
    Leak,
    BstrOverrun
};

// Saves "abc", loads it back and frees it (the control); the plants leave the loaded string
// unfreed, or write past its terminator.
void SaveAndLoad(Plant plant)
{
    SweepStream stream;
    IKvFiler* filer = nullptr;
    if (Lib([&] { return CKvGlobalData::GenIStreamFiler(&filer); }) != 1) return;
    Lib([&] { return filer->Attach(reinterpret_cast<LONG_PTR>(&stream)); });
    BSTR text = SysAllocString(L"abc");
    Lib([&] { return filer->SaveString(text); });
    SysFreeString(text);
    stream.pos = 0;
    BSTR loaded = nullptr;
    Lib([&] { return filer->LoadString(&loaded); });
    SWEEP_EXPECT(loaded && SysStringLen(loaded) == 3, "the string did not come back");
    LONG_PTR back = 0;
    Lib([&] { return filer->Detach(&back); });
    Lib([&] { return filer->Release(); });
    if (plant == Plant::BstrOverrun && loaded)
        reinterpret_cast<char*>(loaded)[SysStringByteLen(loaded) + 2] = 'X';
    if (plant != Plant::Leak) SysFreeString(loaded);
}

}  // namespace

void PlantedControl()
{
    SaveAndLoad(Plant::None);
}

void PlantedLeak()
{
    SaveAndLoad(Plant::Leak);
}

void PlantedBstrOverrun()
{
    SaveAndLoad(Plant::BstrOverrun);
}

// An aggregated filer whose IKvFiler (a reference on the outer object) is never released.
void PlantedReference()
{
    const auto getClassObject =
        reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"Orvane.dll"), "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    if (FAILED(Lib([&] {
            return getClassObject(CLSID_KvIStreamFiler, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
        })))
        return;
    OuterObject outer;
    IUnknown* inner = nullptr;
    Lib([&] {
        return factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner));
    });
    if (inner)
    {
        IKvFiler* filer = nullptr;
        Lib([&] { return inner->QueryInterface(IID_IKvFiler, reinterpret_cast<void**>(&filer)); });
        Lib([&] { return inner->Release(); });
    }
    Lib([&] { return factory->Release(); });
    CheckReleased(outer);
}

}  // namespace faultsweep
