// IDispatch scenarios: GetIDsOfNames and Invoke of a filer, answered from the registered
// type library (the group registers the library first), with every allocation (and the
// stream calls of the invoked methods) failed in turn. Each run loads the library afresh,
// so each run loads the type information again. A call that answers S_OK has done its
// work; a failure is a failure code.
#include <windows.h>
#include <oleauto.h>

#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"
#include "tests/common/dispatch.h"
#include "tests/faultsweep/objects_win.h"
#include "tests/faultsweep/scenarios.h"

#include <cstring>

namespace faultsweep {

namespace {

// Finds the export by name in the copy of Orvane.dll that is already loaded. GetModuleHandleW
// takes no reference, so there is nothing to free afterwards. An export that isn't found comes
// back as E_FAIL, which the callers' S_OK checks then report.
HRESULT CallExport(const char* name)
{
    const auto fn = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"Orvane.dll"), name)));
    return fn ? fn() : E_FAIL;
}

// On success the caller owns the one reference and has to release it. Null means the creation was
// refused and that refusal has already been checked, so callers simply return. The out pointer
// starts at a non-null marker, so the null check passes only if the failed call wrote null itself.
IKvFiler* NewFiler()
{
    IKvFiler* filer = PrefilledPointer<IKvFiler>();
    const int made = Lib([&] { return CKvGlobalData::GenIStreamFiler(&filer); });
    if (made == 1) return filer;
    SWEEP_EXPECT(made == 0 && filer == nullptr && FiredKind(Kind::Allocation),
                 "GenIStreamFiler returned %d and %p", made, static_cast<void*>(filer));
    return nullptr;
}

// Invokes method `id` with up to two arguments in the method's order.
HRESULT Invoke(IDispatch* object, DISPID id, VARIANT* result, VARIANTARG a = VARIANTARG(),
               int count = 0, VARIANTARG b = VARIANTARG())
{
    // IDispatch wants positional arguments in reverse, so with two arguments rgvarg[0] is b and
    // rgvarg[1] is a. With one argument the pointer below starts at args + 1, so a alone is passed
    // and the empty b is skipped.
    VARIANTARG args[2] = {b, a};  // last first
    DISPPARAMS params = {count ? (count == 2 ? args : args + 1) : nullptr, nullptr,
                         static_cast<UINT>(count), 0};
    EXCEPINFO exception = {};
    UINT argError = 0;
    // The old value is overwritten here without being cleared, so a caller that reuses a result
    // must clear it first. In return, the VARIANT can be cleared even when Invoke fails before
    // writing it.
    if (result) VariantInit(result);
    const HRESULT hr = Lib([&] {
        return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                              &exception, &argError);
    });
    // The caller owns the strings of an EXCEPINFO. SysFreeString accepts null, so this needs no
    // test for whether an exception was filled in.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return hr;
}

// A failure may come only from a failed allocation.
bool Succeeded(HRESULT hr, const char* what)
{
    // Only S_OK counts. Another success code such as S_FALSE is reported by the first check below,
    // and the caller is still told false so that it does not look at the outputs.
    if (hr == S_OK) return true;
    SWEEP_EXPECT(FAILED(hr), "%s answered 0x%08lX", what, static_cast<unsigned long>(hr));
    SWEEP_EXPECT(FiredKind(Kind::Allocation), "%s failed (0x%08lX) without a failed allocation",
                 what, static_cast<unsigned long>(hr));
    return false;
}

}  // namespace

// Has to run before DispatchNames and DispatchInvoke, whose type information comes from the
// library registered here. DispatchTearDown undoes it once they are done.
void DispatchSetUp()
{
    const HRESULT hr = CallExport("DllRegisterServer");
    SWEEP_EXPECT(hr == S_OK, "DllRegisterServer for the IDispatch scenarios answered 0x%08lX",
                 static_cast<unsigned long>(hr));
}

void DispatchTearDown()
{
    const HRESULT hr = CallExport("DllUnregisterServer");
    SWEEP_EXPECT(hr == S_OK, "DllUnregisterServer after the IDispatch scenarios answered 0x%08lX",
                 static_cast<unsigned long>(hr));
}

// Asks one filer for its type information, then for known names, then for an unknown one. A failed
// call does not end the run: the later calls must still behave after it, and only a missing filer
// stops the scenario.
void DispatchNames()
{
    IKvFiler* filer = NewFiler();
    if (!filer) return;
    UINT count = kPrefill;
    HRESULT hr = Lib([&] { return filer->GetTypeInfoCount(&count); });
    // There is no exception for a failed allocation here: the count must be 1 with S_OK in every
    // run.
    SWEEP_EXPECT(hr == S_OK && count == 1, "GetTypeInfoCount answered 0x%08lX and %u",
                 static_cast<unsigned long>(hr), count);
    ITypeInfo* info = PrefilledPointer<ITypeInfo>();
    hr = Lib([&] { return filer->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info); });
    if (Succeeded(hr, "GetTypeInfo"))
    {
        SWEEP_EXPECT(info && info != PrefilledPointer<ITypeInfo>(), "GetTypeInfo gave no object");
        // A successful GetTypeInfo hands over a reference, which is given back here.
        if (info) info->Release();
    }
    else
        SWEEP_EXPECT(info == nullptr, "a failed GetTypeInfo left %p", static_cast<void*>(info));

    // names[0] is a method and the names after it are parameters of that method; ids holds the
    // expected answers in the same order. Entries past count are null and zero and are not
    // compared.
    struct Lookup
    {
        const wchar_t* names[3];
        UINT count;
        DISPID ids[3];
    };
    // In the last row the method LoadBuffer has id 8, and its parameters are numbered by position:
    // o_pBuffer is 0 and i_ulNum is 1.
    const Lookup lookups[] = {
        {{L"SaveDouble"}, 1, {1}},
        {{L"LoadSIZE_T"}, 1, {14}},
        {{L"LoadBuffer", L"o_pBuffer", L"i_ulNum"}, 3, {8, 0, 1}},
    };
    for (const Lookup& l : lookups)
    {
        DISPID ids[3] = {static_cast<DISPID>(kPrefill), static_cast<DISPID>(kPrefill),
                         static_cast<DISPID>(kPrefill)};
        LPOLESTR names[3] = {const_cast<LPOLESTR>(l.names[0]), const_cast<LPOLESTR>(l.names[1]),
                             const_cast<LPOLESTR>(l.names[2])};
        hr = Lib([&] {
            return filer->GetIDsOfNames(IID_NULL, names, l.count, LOCALE_USER_DEFAULT, ids);
        });
        // After a failure the ids are not compared, and the next name is still tried.
        if (!Succeeded(hr, "GetIDsOfNames")) continue;
        for (UINT i = 0; i < l.count; ++i)
            SWEEP_EXPECT(ids[i] == l.ids[i], "GetIDsOfNames gave %ld for %ls, not %ld",
                         static_cast<long>(ids[i]), l.names[i], static_cast<long>(l.ids[i]));
    }
    DISPID unknown = static_cast<DISPID>(kPrefill);
    LPOLESTR name = const_cast<LPOLESTR>(L"NoSuchMethod");
    hr = Lib(
        [&] { return filer->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &unknown); });
    // The right answer is itself a failure code, so Succeeded cannot be used. Another failure code
    // is accepted only when an allocation was failed in this run.
    SWEEP_EXPECT(hr == DISP_E_UNKNOWNNAME || (FAILED(hr) && FiredKind(Kind::Allocation)),
                 "GetIDsOfNames of an unknown name answered 0x%08lX",
                 static_cast<unsigned long>(hr));
    const ULONG left = Lib([&] { return filer->Release(); });
    SWEEP_EXPECT(left == 0, "the filer kept %lu references", static_cast<unsigned long>(left));
}

// Uses one filer for two streams: it is attached to `out` for the saves, detached, then attached
// to `in` for the loads. The methods are called by their numeric ids.
void DispatchInvoke()
{
    IKvFiler* filer = NewFiler();
    if (!filer) return;

    // Saves: each that answers S_OK has written its record.
    SweepStream out;
    // Grows only by the records of saves that answered S_OK while a stream was attached, so it
    // stays comparable when one call in the middle fails.
    std::vector<std::uint8_t> expected;
    VARIANT result;
    const bool attached =
        Succeeded(Invoke(filer, 9, nullptr, testkit::LongPtr(reinterpret_cast<LONG_PTR>(&out)), 1),
                  "Invoke(Attach)");
    auto saved = [&](HRESULT hr, const char* what, std::vector<std::uint8_t> record) {
        if (Succeeded(hr, what) && attached)
            expected.insert(expected.end(), record.begin(), record.end());
    };
    // The record is the value as four little-endian bytes, so 7 gives 7, 0, 0, 0.
    saved(Invoke(filer, 2, nullptr, testkit::I4(7), 1), "Invoke(SaveLong)", {7, 0, 0, 0});
    VARIANTARG d;
    VariantInit(&d);
    d.vt = VT_R8;
    d.dblVal = 1.5;
    // As a double, 1.5 has the bits 0x3FF8000000000000, so in little-endian order only the last
    // two bytes, F8 and 3F, are not zero.
    saved(Invoke(filer, 1, nullptr, d, 1), "Invoke(SaveDouble)", {0, 0, 0, 0, 0, 0, 0xF8, 0x3F});
    VARIANTARG text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"abc");
    // The length counts the terminator: (3 + 1) characters of 2 bytes give 8, followed by those 8
    // bytes.
    saved(Invoke(filer, 11, nullptr, text, 1), "Invoke(SaveString)",
          {8, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0});
    // The argument still belongs to the caller after Invoke, so its string is freed here.
    VariantClear(&text);
    HRESULT hr = Invoke(filer, 10, &result);
    if (Succeeded(hr, "Invoke(Detach)"))
        SWEEP_EXPECT(result.vt == testkit::kVtLongPtr &&
                         testkit::LongPtrOf(result) ==
                             (attached ? reinterpret_cast<LONG_PTR>(&out) : 0),
                     "Invoke(Detach) gave another value");
    VariantClear(&result);
    // A save can answer S_OK although the stream took fewer bytes, so the contents are compared
    // only when no stream failure has fired. Runs with a failed allocation are still compared.
    if (!(StreamRun() && Fired()))
        SWEEP_EXPECT(out.data == expected,
                     "the stream holds %zu bytes, the saves that answered "
                     "S_OK wrote %zu",
                     out.data.size(), expected.size());

    // Loads: each that answers S_OK hands out its value.
    SweepStream in;
    // Holds the Long 7 in 4 bytes, then "abc" as its length 8 and 8 bytes of text. The loads below
    // must follow this order.
    in.data = {7, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};
    const bool attachedIn =
        Succeeded(Invoke(filer, 9, nullptr, testkit::LongPtr(reinterpret_cast<LONG_PTR>(&in)), 1),
                  "Invoke(Attach)");
    // (A stream failure puts the later records out of reach; an allocation failure only
    // touches the call it happens in.)
    bool inStep = attachedIn && !(StreamRun() && Fired());
    // Comparing Fired() before and after the call tells whether the failure struck inside this
    // very call. If it did, the value is not judged.
    bool firedBefore = Fired();
    hr = Invoke(filer, 6, &result);
    bool clean = Fired() == firedBefore;
    if (Succeeded(hr, "Invoke(LoadLong)") && inStep && clean)
        SWEEP_EXPECT(result.vt == VT_I4 && result.lVal == 7, "Invoke(LoadLong) gave another value");
    // If LoadLong did not go through, its 4 bytes may still be unread and LoadString would start
    // at the wrong place, so its value is then not compared.
    inStep = inStep && hr == S_OK && clean;
    VariantClear(&result);
    firedBefore = Fired();
    hr = Invoke(filer, 12, &result);
    clean = Fired() == firedBefore;
    if (Succeeded(hr, "Invoke(LoadString)") && inStep && clean)
        SWEEP_EXPECT(result.vt == VT_BSTR && result.bstrVal &&
                         std::wcscmp(result.bstrVal, L"abc") == 0,
                     "Invoke(LoadString) gave another value");
    VariantClear(&result);
    LONG_PTR back = 0;
    // Called on the interface directly, not through Invoke, so that the filer lets go of the
    // stream before its last Release and before the stream checks.
    Lib([&] { return filer->Detach(&back); });
    const ULONG left = Lib([&] { return filer->Release(); });
    SWEEP_EXPECT(left == 0, "the filer kept %lu references", static_cast<unsigned long>(left));
    CheckReleased(out, "stream saved to");
    CheckReleased(in, "stream loaded from");
}

}  // namespace faultsweep
