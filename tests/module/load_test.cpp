// What Orvane.dll needs beside it to load: the C++ runtime DLLs, and in the earlier
// release the host's library Ivorak.dll, which that release binds at load time. The
// library is copied into a folder of its own and loaded from there with the search
// limited to that folder and the system folder.
#include <windows.h>

#include "tests/common/wintest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testkit::ProgramFolder;

bool CopyBeside(const testkit::TempDir& folder, const wchar_t* name)
{
    return CopyFileW((ProgramFolder() + name).c_str(), (folder / name).c_str(), FALSE) != FALSE;
}

// Loads Orvane.dll from the folder; the error code when it does not load.
DWORD LoadFrom(const testkit::TempDir& folder)
{
    const HMODULE dll =
        LoadLibraryExW((folder / L"Orvane.dll").c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) return GetLastError();
    FreeLibrary(dll);
    return ERROR_SUCCESS;
}

}  // namespace

TEST(LibraryLoad, NeedsIvorakOnlyInTheEarlierRelease)
{
    testkit::TempDir folder(L"orvane-load");
    ASSERT_TRUE(folder.Ok());
    ASSERT_TRUE(CopyBeside(folder, L"Orvane.dll"));
    for (const std::wstring& name : testkit::kRuntimeDlls)
        ASSERT_TRUE(CopyBeside(folder, name.c_str())) << testkit::Narrow(name);

#if defined(ORVANE_EARLIER_RELEASE)
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), LoadFrom(folder))
        << "the earlier release must not load without Ivorak.dll";
    ASSERT_TRUE(CopyBeside(folder, L"Ivorak.dll"));
#endif
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), LoadFrom(folder));
}
