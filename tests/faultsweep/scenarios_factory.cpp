// Creation scenarios: GenIStreamFiler, and the class factory of DllGetClassObject making
// plain and aggregated filers, with every allocation (and the few stream calls of a save
// through each filer) failed in turn. A creation that reports success hands out a working
// object; one that fails hands out null and names the failure.
#include <windows.h>
#include <objbase.h>

#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"
#include "tests/faultsweep/objects_win.h"
#include "tests/faultsweep/scenarios.h"

namespace faultsweep {

namespace {

// Goes through the module's own export instead of CoGetClassObject, so the factory scenarios need
// no registered class.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    const auto fn =
        reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"Orvane.dll"), "DllGetClassObject")));
    return fn(clsid, riid, ppv);
}

// A failed creation: null out, the failure an allocation's.
void CheckRefused(const char* what, HRESULT hr, void* out)
{
    // The three checks are independent, so one refusal can produce several reports. The result
    // must be exactly E_OUTOFMEMORY; another failure code is reported even when an allocation did
    // fail.
    SWEEP_EXPECT(out == nullptr, "%s failed (0x%08lX) and left %p in its out pointer", what,
                 static_cast<unsigned long>(hr), out);
    SWEEP_EXPECT(FiredKind(Kind::Allocation), "%s failed (0x%08lX) without a failed allocation",
                 what, static_cast<unsigned long>(hr));
    SWEEP_EXPECT(hr == E_OUTOFMEMORY, "%s failed with 0x%08lX, not E_OUTOFMEMORY", what,
                 static_cast<unsigned long>(hr));
}

// DllGetClassObject for the filer's class factory into *factory (prefilled before the
// call); a failure's out pointer and result are checked.
HRESULT GetFilerFactory(IClassFactory** factory)
{
    *factory = PrefilledPointer<IClassFactory>();
    const HRESULT hr = Lib([&] {
        return GetClassObject(CLSID_KvIStreamFiler, IID_IClassFactory,
                              reinterpret_cast<void**>(factory));
    });
    // Only failure codes are checked here. An unexpected success code goes back to the caller,
    // where FactoryPlain compares it with S_OK.
    if (FAILED(hr)) CheckRefused("DllGetClassObject", hr, *factory);
    return hr;
}

// Saves one Long through the filer and checks the stream got it.
void SaveThrough(IKvFiler* filer, const char* how)
{
    // The stream lives only as long as this call, so the filer has to be detached from it before
    // the function ends. CheckReleased then looks at what is left on it.
    SweepStream stream;
    HRESULT hr = Lib([&] { return filer->Attach(reinterpret_cast<LONG_PTR>(&stream)); });
    SWEEP_EXPECT(hr == S_OK, "Attach of a filer %s answered 0x%08lX", how,
                 static_cast<unsigned long>(hr));
    // S_OK is required even in a run whose stream call fails. Such a failure may show only in the
    // bytes that arrive.
    hr = Lib([&] { return filer->SaveLong(0x01020304); });
    SWEEP_EXPECT(hr == S_OK, "SaveLong of a filer %s answered 0x%08lX", how,
                 static_cast<unsigned long>(hr));
    LONG_PTR back = 0;
    Lib([&] { return filer->Detach(&back); });
    // The Long is stored little-endian, so 0x01020304 must arrive as 4, 3, 2, 1. Four different
    // bytes make a wrong order visible.
    const bool written = stream.data == std::vector<std::uint8_t>{4, 3, 2, 1};
    // Missing bytes are accepted only after a stream failure. A failed allocation is no excuse,
    // since saving a Long has to work without one.
    SWEEP_EXPECT(written || (StreamRun() && Fired()),
                 "a filer %s wrote %zu bytes for SaveLong without a stream failure", how,
                 stream.data.size());
    CheckReleased(stream);
}

// QueryInterface for `riid` of `object`: the same object answers IUnknown, IKvFiler and
// IDispatch, and nothing else.
void CheckInterfaces(IUnknown* object, const char* how)
{
    const IID* known[] = {&IID_IUnknown, &IID_IKvFiler, &IID_IDispatch};
    for (const IID* iid : known)
    {
        void* p = PrefilledPointer<void>();
        const HRESULT hr = Lib([&] { return object->QueryInterface(*iid, &p); });
        // Runs with a failed allocation get no exception: each of the three interfaces must be
        // answered once the filer exists.
        SWEEP_EXPECT(hr == S_OK && p && p != PrefilledPointer<void>(),
                     "a filer %s refused one of its interfaces (0x%08lX)", how,
                     static_cast<unsigned long>(hr));
        // Each successful QueryInterface adds a reference. Without this Release the callers' final
        // check for zero references would fail.
        if (hr == S_OK && p) Lib([&] { return static_cast<IUnknown*>(p)->Release(); });
    }
    // A refusal must also overwrite the out pointer with null, which the non-null marker makes
    // visible.
    void* p = PrefilledPointer<void>();
    const HRESULT hr = Lib([&] { return object->QueryInterface(IID_IStream, &p); });
    SWEEP_EXPECT(hr == E_NOINTERFACE && p == nullptr, "a filer %s answered IStream with 0x%08lX",
                 how, static_cast<unsigned long>(hr));
}

}  // namespace

// Creates a filer through the static function, asks it for its interfaces, saves through it and
// releases it. The helpers give back the references they take, so the final Release must answer 0.
void GenFiler()
{
    IKvFiler* filer = PrefilledPointer<IKvFiler>();
    const int made = Lib([&] { return CKvGlobalData::GenIStreamFiler(&filer); });
    if (made != 1)
    {
        SWEEP_EXPECT(made == 0, "GenIStreamFiler returned %d", made);
        // GenIStreamFiler returns an int, not an HRESULT. E_OUTOFMEMORY is passed in so that the
        // code check holds, leaving the null pointer and the failed allocation as the real tests.
        CheckRefused("GenIStreamFiler", E_OUTOFMEMORY, filer);
        return;
    }
    SWEEP_EXPECT(filer && filer != PrefilledPointer<IKvFiler>(),
                 "GenIStreamFiler returned 1 without a filer");
    CheckInterfaces(filer, "from GenIStreamFiler");
    SaveThrough(filer, "from GenIStreamFiler");
    const ULONG left = Lib([&] { return filer->Release(); });
    SWEEP_EXPECT(left == 0, "the filer kept %lu references", static_cast<unsigned long>(left));
    // A null out pointer must be answered with 0, the same value as a refused creation.
    const int refused = Lib([&] { return CKvGlobalData::GenIStreamFiler(nullptr); });
    SWEEP_EXPECT(refused == 0, "GenIStreamFiler(null) returned %d", refused);
}

// Makes a filer for each of three interfaces from one factory, then tries the factory's lock, its
// caching and the answer for an unknown class. If the factory itself is refused, GetFilerFactory
// has already checked that and nothing else runs.
void FactoryPlain()
{
    IClassFactory* factory = nullptr;
    HRESULT hr = GetFilerFactory(&factory);
    if (FAILED(hr)) return;
    SWEEP_EXPECT(hr == S_OK && factory && factory != PrefilledPointer<IClassFactory>(),
                 "DllGetClassObject answered 0x%08lX", static_cast<unsigned long>(hr));

    const IID* asked[] = {&IID_IKvFiler, &IID_IDispatch, &IID_IUnknown};
    for (const IID* iid : asked)
    {
        // The result is held as IUnknown whichever interface was asked for, which works because
        // COM interfaces derive from IUnknown.
        IUnknown* object = PrefilledPointer<IUnknown>();
        hr = Lib([&] {
            return factory->CreateInstance(nullptr, *iid, reinterpret_cast<void**>(&object));
        });
        if (FAILED(hr))
        {
            CheckRefused("CreateInstance", hr, object);
            // One refused filer does not end the loop: the factory must still be able to make the
            // others after the failure.
            continue;
        }
        SWEEP_EXPECT(object && object != PrefilledPointer<IUnknown>(),
                     "CreateInstance succeeded without an object");
        // Takes a second reference, even when IKvFiler was what CreateInstance was asked for. It
        // is released below before `object`, whose Release must then answer 0.
        IKvFiler* filer = nullptr;
        hr = Lib(
            [&] { return object->QueryInterface(IID_IKvFiler, reinterpret_cast<void**>(&filer)); });
        SWEEP_EXPECT(hr == S_OK && filer, "a filer of the factory refused IKvFiler");
        if (filer)
        {
            SaveThrough(filer, "of the factory");
            Lib([&] { return filer->Release(); });
        }
        const ULONG left = Lib([&] { return object->Release(); });
        SWEEP_EXPECT(left == 0, "a filer of the factory kept %lu references",
                     static_cast<unsigned long>(left));
    }

    // The two calls are a pair: the unlock takes back the lock, so this scenario leaves no lock on
    // the server behind.
    hr = Lib([&] { return factory->LockServer(TRUE); });
    SWEEP_EXPECT(hr == S_OK, "LockServer(TRUE) answered 0x%08lX", static_cast<unsigned long>(hr));
    hr = Lib([&] { return factory->LockServer(FALSE); });
    SWEEP_EXPECT(hr == S_OK, "LockServer(FALSE) answered 0x%08lX", static_cast<unsigned long>(hr));

    // The factory is cached: a second request hands out the same object.
    IUnknown* again = PrefilledPointer<IUnknown>();
    hr = Lib([&] {
        return GetClassObject(CLSID_KvIStreamFiler, IID_IUnknown, reinterpret_cast<void**>(&again));
    });
    // No failed allocation is accepted as a reason here. The factory exists already, so handing it
    // out again must succeed in every run.
    SWEEP_EXPECT(hr == S_OK && again == static_cast<IUnknown*>(factory),
                 "a second DllGetClassObject answered 0x%08lX with another object",
                 static_cast<unsigned long>(hr));
    if (SUCCEEDED(hr) && again) Lib([&] { return again->Release(); });
    IUnknown* none = PrefilledPointer<IUnknown>();
    hr = Lib([&] {
        // An interface id serves as the class id, since both are GUIDs. It stands for a class that
        // the module does not offer, and the out pointer must be set to null.
        return GetClassObject(IID_IKvFiler, IID_IClassFactory, reinterpret_cast<void**>(&none));
    });
    SWEEP_EXPECT(hr == CLASS_E_CLASSNOTAVAILABLE && none == nullptr,
                 "DllGetClassObject of another class answered 0x%08lX",
                 static_cast<unsigned long>(hr));
    // The count left is not checked, unlike that of a filer: the cached factory need not end with
    // this reference.
    Lib([&] { return factory->Release(); });
}

// Creates a filer inside an outer object and checks whose references are counted where. References
// on `inner` belong to the filer itself, while references through its IKvFiler belong to `outer`.
void FactoryAggregated()
{
    IClassFactory* factory = nullptr;
    HRESULT hr = GetFilerFactory(&factory);
    if (FAILED(hr)) return;
    OuterObject outer;
    // Refused outright: an outer object with any interface but IUnknown.
    IUnknown* refused = PrefilledPointer<IUnknown>();
    hr = Lib([&] {
        return factory->CreateInstance(&outer, IID_IKvFiler, reinterpret_cast<void**>(&refused));
    });
    // The refusal is required in every run, with no exception for a failed allocation, so it has
    // to be decided before anything is allocated.
    SWEEP_EXPECT(hr == CLASS_E_NOAGGREGATION && refused == nullptr,
                 "CreateInstance with an outer object and IKvFiler answered 0x%08lX",
                 static_cast<unsigned long>(hr));

    IUnknown* inner = PrefilledPointer<IUnknown>();
    // When aggregating, COM allows only IUnknown to be asked for. The pointer that comes back is
    // the filer's own IUnknown, which the outer object's side uses to control its lifetime.
    hr = Lib([&] {
        return factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner));
    });
    if (FAILED(hr))
        CheckRefused("CreateInstance (aggregated)", hr, inner);
    else
    {
        // A plain copy of the pointer without AddRef, so it must be reset before `inner` is
        // released.
        outer.inner = inner;
        IKvFiler* filer = nullptr;
        hr = Lib(
            [&] { return inner->QueryInterface(IID_IKvFiler, reinterpret_cast<void**>(&filer)); });
        SWEEP_EXPECT(hr == S_OK && filer, "an aggregated filer refused IKvFiler (0x%08lX)",
                     static_cast<unsigned long>(hr));
        if (filer)
        {
            // Its interfaces count their references on the outer object.
            SWEEP_EXPECT(outer.refs == 2,
                         "IKvFiler of an aggregated filer holds %ld references "
                         "on the outer object, not 1",
                         static_cast<long>(outer.refs - 1));
            // By COM's identity rule, the aggregated filer must answer IUnknown with the outer
            // object and not with itself, or the two would look like separate objects.
            IUnknown* controlling = nullptr;
            hr = Lib([&] {
                return filer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&controlling));
            });
            SWEEP_EXPECT(hr == S_OK && controlling == static_cast<IUnknown*>(&outer),
                         "IUnknown of an aggregated filer's IKvFiler is not the outer object");
            // This reference was counted on the outer object, so the Release brings its count back
            // to what it was before the query.
            if (controlling) controlling->Release();
            SaveThrough(filer, "aggregated");
            Lib([&] { return filer->Release(); });
        }
        // Cleared before the Release below, which ends the filer, so that `outer` is not left with
        // a pointer to a destroyed object.
        outer.inner = nullptr;
        const ULONG left = Lib([&] { return inner->Release(); });
        SWEEP_EXPECT(left == 0, "an aggregated filer kept %lu references",
                     static_cast<unsigned long>(left));
    }
    // Comes after the last Release of `inner`, when the filer can no longer hold references on the
    // outer object.
    CheckReleased(outer);
    Lib([&] { return factory->Release(); });
}

}  // namespace faultsweep
