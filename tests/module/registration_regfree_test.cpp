// Registration-free activation: in a Wine prefix where nothing of the library is
// registered, an activation context made from the library's own manifest resource lets
// COM create the filer.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"
#include "registration_testing.h"
#include "tests/common/wintest.h"

namespace {

using namespace regtest;
using testkit::ComPtr;

class RegistrationFree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_HR(S_OK, m_com.hr);
        // Precondition: nothing registered in this prefix.
        ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey()))
            << "the filer is registered in this prefix; the test needs a prefix of its own";
        ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibid));

        m_dll = OrvaneDllPath();
        ACTCTXW context = {};
        context.cbSize = sizeof(context);
        context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        context.lpSource = m_dll.c_str();
        context.lpResourceName = MAKEINTRESOURCEW(2);
        m_context = CreateActCtxW(&context);
        ASSERT_NE(INVALID_HANDLE_VALUE, m_context) << "CreateActCtxW failed: " << GetLastError();
    }

    void TearDown() override
    {
        if (m_context != INVALID_HANDLE_VALUE) ReleaseActCtx(m_context);
    }

    testkit::ComInit m_com;
    std::wstring m_dll;
    HANDLE m_context = INVALID_HANDLE_VALUE;
};

// Runs first in this process: the filer's type information, once loaded, is kept until
// the module ends. Without a registered type library the dispatch side reports the
// registry lookup's failure, while the virtual-table methods work as ever.
TEST(UnregisteredTypeLibrary, DispatchFailsButVtableMethodsWork)
{
    testkit::ComInit com;
    ASSERT_HR(S_OK, com.hr);
    ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibid));
    ComPtr<IKvFiler> filer;
    ASSERT_EQ(1, CKvGlobalData::GenIStreamFiler(filer.Put()));

    UINT count = 0;
    EXPECT_HR(S_OK, filer->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(0xdeadbeef);
    EXPECT_HR(TYPE_E_LIBNOTREGISTERED, filer->GetTypeInfo(0, 0, &info));
    EXPECT_EQ(nullptr, info);
    LPOLESTR name = const_cast<LPOLESTR>(L"SaveLong");
    DISPID id = 0;
    EXPECT_HR(TYPE_E_LIBNOTREGISTERED, filer->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));

    ComPtr<IStream> stream;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()));
    EXPECT_HR(S_OK, filer->Attach(reinterpret_cast<LONG_PTR>(stream.Get())));
    EXPECT_HR(S_OK, filer->SaveLong(-2));
    LONG_PTR detached = 0;
    filer->Detach(&detached);
    EXPECT_EQ(4u, testkit::StreamBytes(stream.Get()).size());
}

TEST_F(RegistrationFree, ManifestLetsCoCreateInstanceFindTheFiler)
{
    ComPtr<IKvFiler> filer;
    EXPECT_HR(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER, IID_IKvFiler,
                               filer.PutVoid()));

    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(m_context, &cookie));
    const HRESULT hr = CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IKvFiler, filer.PutVoid());
    DeactivateActCtx(0, cookie);
    ASSERT_HR(S_OK, hr);

    // The object works: one SaveLong into a memory stream.
    ComPtr<IStream> stream;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()));
    EXPECT_HR(S_OK, filer->Attach(reinterpret_cast<LONG_PTR>(stream.Get())));
    EXPECT_HR(S_OK, filer->SaveLong(7));
    LONG_PTR detached = 0;
    EXPECT_HR(S_OK, filer->Detach(&detached));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(stream.Get()), detached);
    EXPECT_EQ((testkit::Bytes{7, 0, 0, 0}), testkit::StreamBytes(stream.Get()));

    // Nothing was registered along the way.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey()));
}

// The manifest's typelib element makes the type library available to the filer's
// IDispatch while the context is active.
TEST_F(RegistrationFree, ManifestProvidesTheTypeLibrary)
{
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(m_context, &cookie));
    ComPtr<ITypeLib> lib;
    const HRESULT loaded = LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.Put());
    ComPtr<IDispatch> filer;
    const HRESULT created = CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IDispatch, filer.PutVoid());
    DISPID id = 0;
    HRESULT named = E_FAIL;
    if (SUCCEEDED(created))
    {
        LPOLESTR name = const_cast<LPOLESTR>(L"LoadSIZE_T");
        named = filer->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
        filer.Reset();
    }
    DeactivateActCtx(0, cookie);

    ASSERT_HR(S_OK, loaded);
    ASSERT_HR(S_OK, created);
    EXPECT_HR(S_OK, named);
    EXPECT_EQ(14, id);
}

}  // namespace
