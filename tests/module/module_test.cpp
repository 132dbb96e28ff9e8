// The library's lock count, cached class factory and COM server exports, as seen by a
// process that loaded the real Orvane.dll.
#include <windows.h>

#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"
#include "tests/common/wintest.h"

#include <gtest/gtest.h>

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

TEST_F(ModuleTest, FilersHoldTheModuleUntilReleased)
{
    ComPtr<IClassFactory> f;
    ASSERT_HR(S_OK, Factory(f));
    ComPtr<IKvFiler> viaFactory;
    ASSERT_HR(S_OK, f->CreateInstance(nullptr, IID_IKvFiler, viaFactory.PutVoid()));
    f.Reset();
    EXPECT_HR(S_FALSE, canUnload());
    viaFactory.Reset();
    EXPECT_HR(S_OK, canUnload());

    ComPtr<IKvFiler> direct;
    ASSERT_EQ(1, CKvGlobalData::GenIStreamFiler(direct.Put()));
    EXPECT_HR(S_FALSE, canUnload());
    direct.Reset();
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

TEST_F(ModuleTest, AggregatedFilerDelegatesToItsOuterObject)
{
    ComPtr<IClassFactory> f;
    ASSERT_HR(S_OK, Factory(f));
    Outer outer;
    IUnknown* inner = nullptr;
    ASSERT_HR(S_OK, f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
    f.Reset();
    outer.inner = inner;
    EXPECT_EQ(1, outer.refs) << "the inner IUnknown does not reference the outer";

    IKvFiler* filer = nullptr;
    ASSERT_HR(S_OK, inner->QueryInterface(IID_IKvFiler, reinterpret_cast<void**>(&filer)));
    EXPECT_EQ(2, outer.refs) << "the filer's references go to the outer object";

    IUnknown* viaFiler = nullptr;
    ASSERT_HR(S_OK, filer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaFiler)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), viaFiler) << "identity is the outer's";
    EXPECT_EQ(3, outer.refs);
    viaFiler->Release();
    filer->Release();
    EXPECT_EQ(1, outer.refs);

    EXPECT_HR(S_FALSE, canUnload());
    EXPECT_EQ(0u, inner->Release());
    EXPECT_HR(S_OK, canUnload());
}
