// CKvIStreamFiler's creation function and identity, with the class linked into the
// test and a module object of the test's own counting the locks.
#include "com/classtable.h"
#include "com/module.h"
#include "filer/streamfiler.h"
#include "tests/common/wintest.h"

#include <gtest/gtest.h>

using testkit::ComPtr;

namespace {

const orvane::com::ClassEntry kFilerEntry[] = {
    {&CLSID_KvIStreamFiler, nullptr, CKvIStreamFiler::CreateInstance, CKvIStreamFiler::ObjectMain},
};

class FilerModule : public orvane::com::ModuleBase
{
public:
    explicit FilerModule(const orvane::com::ClassTable& classes)
        : ModuleBase(LIBID_OrvaneLib, classes)
    {}
    void AddCommonRGSReplacements(orvane::com::RegReplacements*) override {}
};

// A controlling outer object on the test's stack that counts its references.
class Outer : public IUnknown
{
public:
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!IsEqualIID(riid, IID_IUnknown))
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

class FilerObject : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(0, module.GetLockCount()) << "a filer was left alive"; }

    orvane::com::StaticClassTable<1> table{kFilerEntry};
    FilerModule module{table};
};

}  // namespace

// Aggregation goes through the new object's own IUnknown only; asked for any other
// interface together with an outer object, the creation function refuses and creates
// nothing (the outer object sees no reference and no filer is left behind).
TEST_F(FilerObject, OuterObjectWithAnInterfaceOtherThanIUnknownIsRefused)
{
    const IID* const refused[] = {&IID_IKvFiler, &IID_IDispatch, &IID_IStream};
    for (const IID* iid : refused)
    {
        Outer outer;
        void* p = reinterpret_cast<void*>(0xdeadbeef);
        EXPECT_HR(CLASS_E_NOAGGREGATION, CKvIStreamFiler::CreateInstance(&outer, *iid, &p));
        EXPECT_EQ(nullptr, p);
        EXPECT_EQ(1, outer.refs);
        EXPECT_EQ(0, module.GetLockCount());
    }
}

TEST_F(FilerObject, AggregatedThroughIUnknownDelegatesToTheOuterObject)
{
    Outer outer;
    ComPtr<IUnknown> inner;
    ASSERT_HR(S_OK, CKvIStreamFiler::CreateInstance(&outer, IID_IUnknown, inner.PutVoid()));
    EXPECT_EQ(1, outer.refs);
    EXPECT_EQ(1, module.GetLockCount());

    ComPtr<IKvFiler> filer;
    ASSERT_HR(S_OK, inner.Query(IID_IKvFiler, &filer));
    EXPECT_EQ(2, outer.refs) << "the filer's reference belongs to the outer object";
    EXPECT_EQ(1u, testkit::RefCount(inner.Get()));
    filer.Reset();
    EXPECT_EQ(1, outer.refs);
}

TEST_F(FilerObject, PlainFilerHoldsOneModuleLockForItsLifetime)
{
    ComPtr<IKvFiler> a, b;
    ASSERT_HR(S_OK, CKvIStreamFiler::CreateInstance(nullptr, IID_IKvFiler, a.PutVoid()));
    ASSERT_HR(S_OK, CKvIStreamFiler::CreateInstance(nullptr, IID_IDispatch, b.PutVoid()));
    EXPECT_EQ(2, module.GetLockCount());
    EXPECT_EQ(1u, testkit::RefCount(a.Get()));
    a.Reset();
    EXPECT_EQ(1, module.GetLockCount());

    EXPECT_HR(E_POINTER, CKvIStreamFiler::CreateInstance(nullptr, IID_IKvFiler, nullptr));
    void* p = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_HR(E_NOINTERFACE, CKvIStreamFiler::CreateInstance(nullptr, IID_IStream, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(1, module.GetLockCount()) << "the refused object is gone again";
}
