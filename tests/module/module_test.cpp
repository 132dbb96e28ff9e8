// The library's lock count, cached class factory and COM server exports, as seen by a
// process that loaded the real Orvane.dll.
#include <windows.h>

#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"
#include "tests/common/wintest.h"

#include <gtest/gtest.h>

#include <functional>

using testkit::ComPtr;

namespace {

typedef HRESULT(WINAPI* CanUnloadFn)();
typedef HRESULT(WINAPI* GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);

// Reaches the exports by name, as COM does.
class ModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dll = GetModuleHandleW(L"Orvane.dll");
        ASSERT_NE(nullptr, dll);
        canUnload = reinterpret_cast<CanUnloadFn>(testkit::OrvaneExport("DllCanUnloadNow"));
        getClassObject =
            reinterpret_cast<GetClassObjectFn>(testkit::OrvaneExport("DllGetClassObject"));
        ASSERT_NE(nullptr, canUnload);
        ASSERT_NE(nullptr, getClassObject);
        ASSERT_HR(S_OK, canUnload()) << "previous scenario left a lock";
    }
    void TearDown() override { EXPECT_HR(S_OK, canUnload()) << "scenario left a lock"; }

    HRESULT Factory(ComPtr<IClassFactory>& f)
    {
        return getClassObject(CLSID_KvIStreamFiler, IID_IClassFactory, f.PutVoid());
    }

    // The library's lock count as a client can read it, without the class factory's own
    // lock: with the factory held, LockServer(FALSE) until DllCanUnloadNow answers S_OK,
    // then as many LockServer(TRUE) again.
    int LocksHeld()
    {
        ComPtr<IClassFactory> f;
        if (FAILED(Factory(f))) return -1;
        int count = 0;
        for (; count < 64 && canUnload() != S_OK; ++count) f->LockServer(FALSE);
        for (int i = 0; i < count; ++i) f->LockServer(TRUE);
        return count - 1;
    }

    testkit::ComInit com;
    HMODULE dll = nullptr;
    CanUnloadFn canUnload = nullptr;
    GetClassObjectFn getClassObject = nullptr;
};

// A controlling outer object that counts its references.
class Outer : public IUnknown
{
public:
    LONG refs = 1;
    IUnknown* inner = nullptr;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown))
        {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

}  // namespace

// Every way a client gets a filer from the library. Each filer holds exactly one module
// lock of its own, from its creation to its last release, whoever else holds one.
TEST_F(ModuleTest, EveryFilerHoldsOneModuleLockUntilReleased)
{
    ComPtr<IClassFactory> f;
    ASSERT_HR(S_OK, Factory(f));
    Outer outer;
    struct Way
    {
        const char* what;
        // Creates a filer; *object receives what the client holds: the filer's interface,
        // or an aggregated filer's own IUnknown.
        std::function<HRESULT(IUnknown** object)> create;
    };
    const Way ways[] = {
        {"class factory, plain",
         [&](IUnknown** object) {
             return f->CreateInstance(nullptr, IID_IKvFiler, reinterpret_cast<void**>(object));
         }},
        {"class factory, plain, asked for IDispatch",
         [&](IUnknown** object) {
             return f->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(object));
         }},
        {"class factory, aggregated",
         [&](IUnknown** object) {
             return f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(object));
         }},
        {"GenIStreamFiler",
         [](IUnknown** object) {
             return CKvGlobalData::GenIStreamFiler(reinterpret_cast<IKvFiler**>(object)) == 1
                        ? S_OK
                        : E_FAIL;
         }},
    };
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.what);
        IUnknown* first = nullptr;
        IUnknown* second = nullptr;
        ASSERT_HR(S_OK, way.create(&first));
        ASSERT_HR(S_OK, way.create(&second));
        EXPECT_NE(first, second);
        EXPECT_EQ(1u, testkit::RefCount(first)) << "the client's reference only";
        EXPECT_EQ(1, outer.refs) << "an aggregated filer does not reference its outer object";
        EXPECT_EQ(2, LocksHeld());

        EXPECT_EQ(0u, first->Release());
        EXPECT_EQ(1, LocksHeld()) << "the second filer keeps its own";
        EXPECT_EQ(0u, second->Release());
        EXPECT_EQ(0, LocksHeld());
    }
    f.Reset();
    EXPECT_HR(S_OK, canUnload());
}

TEST_F(ModuleTest, HeldFactoryLocksAndIsTheSameObject)
{
    ComPtr<IClassFactory> first, second;
    ASSERT_HR(S_OK, Factory(first));
    EXPECT_HR(S_FALSE, canUnload());
    EXPECT_HR(S_OK, Factory(second));
    EXPECT_EQ(first.Get(), second.Get());
    second.Reset();
    EXPECT_HR(S_FALSE, canUnload());
    first.Reset();
    EXPECT_HR(S_OK, canUnload());

    ComPtr<IUnknown> unk;
    ASSERT_HR(S_OK, getClassObject(CLSID_KvIStreamFiler, IID_IUnknown, unk.PutVoid()));
    ASSERT_HR(S_OK, Factory(second));
    EXPECT_EQ(static_cast<IUnknown*>(second.Get()), unk.Get());
}

TEST_F(ModuleTest, LockServerCountsBothWays)
{
    ComPtr<IClassFactory> f;
    ASSERT_HR(S_OK, Factory(f));
    IClassFactory* raw = f.Get();
    raw->AddRef();  // keep the object while the client reference is dropped
    f.Reset();
    // raw now holds a client reference: release it after the lock checks.
    EXPECT_HR(S_OK, raw->LockServer(TRUE));
    raw->Release();
    EXPECT_HR(S_FALSE, canUnload());
    EXPECT_HR(S_OK, raw->LockServer(FALSE));
    EXPECT_HR(S_OK, canUnload());

    // An unmatched FALSE drives the count negative; it is not "unloadable" until balanced.
    EXPECT_HR(S_OK, raw->LockServer(FALSE));
    EXPECT_HR(S_FALSE, canUnload());
    EXPECT_HR(S_OK, raw->LockServer(TRUE));
}

TEST_F(ModuleTest, GetClassObjectErrors)
{
    void* p = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, getClassObject(IID_IKvFiler, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, getClassObject(GUID_NULL, IID_IClassFactory, &p));
    EXPECT_HR(E_POINTER, getClassObject(CLSID_KvIStreamFiler, IID_IClassFactory, nullptr));
    p = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_HR(E_NOINTERFACE, getClassObject(CLSID_KvIStreamFiler, IID_IKvFiler, &p));
    EXPECT_EQ(nullptr, p);
}

TEST_F(ModuleTest, CreateInstanceContract)
{
    ComPtr<IClassFactory> f;
    ASSERT_HR(S_OK, Factory(f));
    EXPECT_HR(E_POINTER, f->CreateInstance(nullptr, IID_IKvFiler, nullptr));

    void* p = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_HR(E_NOINTERFACE, f->CreateInstance(nullptr, IID_IStream, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_HR(S_FALSE, canUnload()) << "the factory is still held";

    Outer outer;
    p = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_HR(CLASS_E_NOAGGREGATION, f->CreateInstance(&outer, IID_IKvFiler, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(1, outer.refs);
}

// An aggregated filer (created through the class factory, the one way to aggregate it)
// hands out its interfaces with the outer object's identity and references.
TEST_F(ModuleTest, AggregatedFilerDelegatesToItsOuterObject)
{
    ComPtr<IClassFactory> f;
    ASSERT_HR(S_OK, Factory(f));
    Outer outer;
    IUnknown* inner = nullptr;
    ASSERT_HR(S_OK, f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
    f.Reset();
    outer.inner = inner;

    struct Delegating
    {
        const char* what;
        const IID* iid;
    };
    const Delegating interfaces[] = {{"IKvFiler", &IID_IKvFiler}, {"IDispatch", &IID_IDispatch}};
    for (const Delegating& d : interfaces)
    {
        SCOPED_TRACE(d.what);
        IUnknown* asked = nullptr;
        ASSERT_HR(S_OK, inner->QueryInterface(*d.iid, reinterpret_cast<void**>(&asked)));
        EXPECT_EQ(2, outer.refs) << "its reference goes to the outer object";
        EXPECT_EQ(1u, testkit::RefCount(inner)) << "not to the inner IUnknown";

        IUnknown* identity = nullptr;
        ASSERT_HR(S_OK, asked->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
        EXPECT_EQ(static_cast<IUnknown*>(&outer), identity) << "identity is the outer's";
        EXPECT_EQ(3, outer.refs);
        identity->Release();
        asked->Release();
        EXPECT_EQ(1, outer.refs);
    }

    EXPECT_HR(S_FALSE, canUnload());
    EXPECT_EQ(0u, inner->Release());
    EXPECT_HR(S_OK, canUnload());
}
