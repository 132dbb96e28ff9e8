// CKvIStreamFiler's own creation function, with the class linked into the test and a
// module object of the test's own counting the locks. (The ways a client creates a
// filer, the module lock each filer holds and aggregation are tested on the library
// itself, in tests/module/module_test.cpp.)
#include "com/classtable.h"
#include "com/modulebase.h"
#include "filer/streamfiler.h"
#include "tests/common/wintest.h"

#include <gtest/gtest.h>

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

// What the creation function refuses leaves nothing behind: the out pointer is null, no
// filer and no lock is left, an outer object sees no reference. Aggregation goes
// through the new object's own IUnknown only. (The class factory
// refuses a null out pointer and aggregation through another interface itself; these
// are the creation function's own answers.)
TEST_F(FilerObject, RefusedCreationLeavesNothingBehind)
{
    struct Case
    {
        const char* what;
        bool outer;
        const IID* iid;
        bool outPointer;
        HRESULT expected;
    };
    const Case cases[] = {
        {"null out pointer", false, &IID_IKvFiler, false, E_POINTER},
        {"interface the filer lacks", false, &IID_IStream, true, E_NOINTERFACE},
        {"aggregated as IKvFiler", true, &IID_IKvFiler, true, CLASS_E_NOAGGREGATION},
        {"aggregated as IDispatch", true, &IID_IDispatch, true, CLASS_E_NOAGGREGATION},
        {"aggregated as IStream", true, &IID_IStream, true, CLASS_E_NOAGGREGATION},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Outer outer;
        void* p = reinterpret_cast<void*>(0xdeadbeef);
        EXPECT_HR(c.expected, CKvIStreamFiler::CreateInstance(c.outer ? &outer : nullptr, *c.iid,
                                                              c.outPointer ? &p : nullptr));
        if (c.outPointer)
        {
            EXPECT_EQ(nullptr, p);
        }
        EXPECT_EQ(1, outer.refs);
        EXPECT_EQ(0, module.GetLockCount()) << "a filer was left behind";
    }
}
