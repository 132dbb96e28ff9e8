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

namespace {

using namespace regtest;

class RegistrationFree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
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
        CoUninitialize();
    }

    std::wstring m_dll;
    HANDLE m_context = INVALID_HANDLE_VALUE;
};

// Runs first in this process: the filer's type information, once loaded, is kept until
// the module ends. Without a registered type library the dispatch side reports the
// registry lookup's failure, while the virtual-table methods work as ever.
TEST(UnregisteredTypeLibrary, DispatchFailsButVtableMethodsWork)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibid));
    IKvFiler* filer = nullptr;
    ASSERT_EQ(1, CKvGlobalData::GenIStreamFiler(&filer));

    UINT count = 0;
    EXPECT_EQ(S_OK, filer->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(0xdeadbeef);
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, filer->GetTypeInfo(0, 0, &info));
    EXPECT_EQ(nullptr, info);
    LPOLESTR name = const_cast<LPOLESTR>(L"SaveLong");
    DISPID id = 0;
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, filer->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));

    IStream* stream = nullptr;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    EXPECT_EQ(S_OK, filer->Attach(reinterpret_cast<LONG_PTR>(stream)));
    EXPECT_EQ(S_OK, filer->SaveLong(-2));
    STATSTG st = {};
    ASSERT_EQ(S_OK, stream->Stat(&st, STATFLAG_NONAME));
    EXPECT_EQ(4u, st.cbSize.QuadPart);
    LONG_PTR detached = 0;
    filer->Detach(&detached);
    filer->Release();
    stream->Release();
    CoUninitialize();
}

TEST_F(RegistrationFree, ManifestLetsCoCreateInstanceFindTheFiler)
{
    IKvFiler* filer = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER, IID_IKvFiler,
                               reinterpret_cast<void**>(&filer)));

    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(m_context, &cookie));
    const HRESULT hr = CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IKvFiler, reinterpret_cast<void**>(&filer));
    DeactivateActCtx(0, cookie);
    ASSERT_EQ(S_OK, hr);

    // The object works: one SaveLong into a memory stream.
    IStream* stream = nullptr;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    EXPECT_EQ(S_OK, filer->Attach(reinterpret_cast<LONG_PTR>(stream)));
    EXPECT_EQ(S_OK, filer->SaveLong(7));
    LONG_PTR detached = 0;
    EXPECT_EQ(S_OK, filer->Detach(&detached));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(stream), detached);
    STATSTG stat = {};
    ASSERT_EQ(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
    EXPECT_EQ(4u, stat.cbSize.QuadPart);
    filer->Release();
    stream->Release();

    // Nothing was registered along the way.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey()));
}

// The manifest's typelib element makes the type library available to the filer's
// IDispatch while the context is active.
TEST_F(RegistrationFree, ManifestProvidesTheTypeLibrary)
{
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(ActivateActCtx(m_context, &cookie));
    ITypeLib* lib = nullptr;
    const HRESULT loaded = LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, &lib);
    IDispatch* filer = nullptr;
    const HRESULT created = CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IDispatch, reinterpret_cast<void**>(&filer));
    DISPID id = 0;
    HRESULT named = E_FAIL;
    if (SUCCEEDED(created))
    {
        LPOLESTR name = const_cast<LPOLESTR>(L"LoadSIZE_T");
        named = filer->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
        filer->Release();
    }
    DeactivateActCtx(0, cookie);

    ASSERT_EQ(S_OK, loaded);
    lib->Release();
    ASSERT_EQ(S_OK, created);
    EXPECT_EQ(S_OK, named);
    EXPECT_EQ(14, id);
}

}  // namespace
