// Self-registration through regsvr32 and the two exports, read back from
// HKEY_CLASSES_ROOT, and the resources of the library file.
#include <windows.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "module/registration.h"
#include "orvane/orvane_idl.h"
#include "registration_testing.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using namespace regtest;

// Signature shared by DllRegisterServer and DllUnregisterServer. Calling the exports in this
// process shows the exact HRESULT and the thread's locale afterwards, while the regsvr32 tests
// compare only its result with 0.
typedef HRESULT(WINAPI* ServerExport)();

ServerExport Export(const char* name)
{
    return testkit::OrvaneExport<ServerExport>(name);
}

using testkit::Narrow;

// Key whose default value holds the path of the type library file. Below the library id come the
// version (1.0), the locale (0, neutral) and the platform name of this build.
std::wstring TypeLibPathKey()
{
    return std::wstring(L"TypeLib\\") + kLibid + L"\\1.0\\0\\" + testkit::kTypeLibPlatform;
}

// An unregistered library gives an empty list. Entries are text: "K path" for a key and "V
// path|name=data" for a value, with @ as the name of the default value.
std::vector<std::wstring> Registered()
{
    return Snapshot(HKEY_CLASSES_ROOT, RegisteredPaths());
}

// The tests work on the prefix's real HKEY_CLASSES_ROOT, so they share state and must not run side
// by side. There is no per-test teardown: whatever a test leaves registered is removed by the next
// SetUp, and after the last test by TearDownTestSuite.
class ServerRegistration : public ::testing::Test
{
protected:
    // Static, so it cannot use m_dll and asks for the path again.
    static void TearDownTestSuite() { Regsvr32(OrvaneDllPath(), false); }

    void SetUp() override
    {
        m_dll = OrvaneDllPath();
        ASSERT_FALSE(m_dll.empty());
        // Every test starts from an unregistered library; unregistering what is not
        // registered succeeds.
        ASSERT_EQ(0u, Regsvr32(m_dll, false));
        // The exit code only tells that unregistration succeeded. A key kept because of a foreign
        // subkey would still be there, so the snapshot must be empty too; a failed ASSERT here
        // keeps the test body from running.
        ASSERT_THAT(Registered(), IsEmpty());
    }

    std::wstring m_dll;
};

// The other tests build key paths and expected values from these text constants; this one ties the
// constants to the binary GUIDs that COM calls use.
TEST_F(ServerRegistration, IdentifiersMatchTheGeneratedDefinitions)
{
    EXPECT_EQ(kClsid, GuidString(CLSID_KvIStreamFiler));
    EXPECT_EQ(kIid, GuidString(IID_IKvFiler));
    EXPECT_EQ(kLibid, GuidString(LIBID_OrvaneLib));
    EXPECT_STREQ(kAppId, ORVANE_APPID_STRING);
}

TEST_F(ServerRegistration, Regsvr32WritesExactlyTheRegistrationTable)
{
    ASSERT_EQ(0u, Regsvr32(m_dll, true));
    // The whole lists are compared, so an extra entry below the snapshot's paths fails the test
    // just as a missing one does.
    EXPECT_EQ(ExpectedRegistration(m_dll), Registered());

    // The system's type-library registration: the library file, and IKvFiler as a
    // dual interface marshalled by the automation marshaler.
    EXPECT_EQ(m_dll, ReadString(HKEY_CLASSES_ROOT, TypeLibPathKey()));
    const std::wstring interfaceKey = std::wstring(L"Interface\\") + kIid;
    EXPECT_EQ(L"IKvFiler", ReadString(HKEY_CLASSES_ROOT, interfaceKey));
    EXPECT_EQ(kAutomationMarshaler,
              ReadString(HKEY_CLASSES_ROOT, interfaceKey + L"\\ProxyStubClsid32"));
    EXPECT_EQ(kLibid, ReadString(HKEY_CLASSES_ROOT, interfaceKey + L"\\TypeLib"));
}

TEST_F(ServerRegistration, RegisteringTwiceLeavesExactlyOneSet)
{
    ASSERT_EQ(0u, Regsvr32(m_dll, true));
    // Leftovers below the class key, which registration replaces as a whole.
    const std::wstring cls = ClassKey();
    // RegSetKeyValueW creates the missing subkey and sets the value in one call. The size is in
    // bytes and includes the terminator: L"x" is two characters of two bytes, hence 4.
    for (const std::wstring& stale : {cls + L"\\Stale", cls + L"\\Programmable\\Leftover"})
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetKeyValueW(HKEY_CLASSES_ROOT, stale.c_str(), L"Old", REG_SZ, L"x", 4));
    // This value sits directly on the class key, so clearing only the subkeys would not remove it.
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueW(HKEY_CLASSES_ROOT, cls.c_str(), L"Old", REG_SZ, L"x", 4));

    ASSERT_EQ(0u, Regsvr32(m_dll, true));
    // Equality proves both halves: the stale keys and values are gone, and the second run wrote
    // everything again.
    EXPECT_EQ(ExpectedRegistration(m_dll), Registered());
}

TEST_F(ServerRegistration, UnregisterRemovesEverythingButTheAppIdAndClsidKeys)
{
    ASSERT_EQ(0u, Regsvr32(m_dll, true));
    ASSERT_EQ(0u, Regsvr32(m_dll, false));
    EXPECT_THAT(Registered(), IsEmpty());
    // AppID and CLSID are shared by every COM class in the prefix; the scripts mark them NoRemove
    // so that unregistering takes away only the entries below them.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibid));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"Interface\\") + kIid));
}

TEST_F(ServerRegistration, ForeignSubkeyKeepsItsParentKey)
{
    struct Case
    {
        std::wstring parent;
        std::wstring foreign;
    };
    // One ProgID key and the class key itself: the first is a plain key in the script, the second
    // is marked ForceRemove, and both must spare a subkey they do not name.
    const std::vector<Case> cases = {
        {L"Orvane.KvIStreamFiler", L"Extra"},
        {ClassKey(), L"Implemented Categories"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.parent));
        ASSERT_EQ(0u, Regsvr32(m_dll, true));
        testkit::UniqueHkey key;
        const std::wstring foreignPath = c.parent + L"\\" + c.foreign;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, foreignPath.c_str(), 0, nullptr,
                                                 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr));
        key.Reset();

        // Leaving a key behind because of a foreign subkey still counts as success.
        ASSERT_EQ(0u, Regsvr32(m_dll, false));
        // The parent stays with the foreign subkey and its default value; everything
        // else the scripts name is gone.
        EXPECT_THAT(Registered(), ElementsAre(L"K " + c.parent, L"K " + foreignPath,
                                              L"V " + c.parent + L"|@=KvIStreamFiler Class"));
        // Unregistration will not remove this parent while the foreign subkey exists, so the test
        // deletes the tree itself. Otherwise the first case's keys would turn up in the second
        // case's snapshot, and the next SetUp would not find an empty one.
        RegDeleteTreeW(HKEY_CLASSES_ROOT, c.parent.c_str());
    }
}

// The registered path is the library file as loaded, whatever folder it lies in.
TEST_F(ServerRegistration, ModulePathWithSpaceAndNonAsciiLetters)
{
    testkit::TempDir temp;
    ASSERT_TRUE(temp.Ok());
    // A path cut at the space, or converted through a code page that lacks some of these letters,
    // would no longer equal the copy's path in the checks below.
    const std::wstring folder = temp / L"Orvane Reg \u00c4\u00df \u6d4b\u8bd5";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring copy = folder + L"\\Orvane.dll";
    ASSERT_TRUE(CopyFileW(m_dll.c_str(), copy.c_str(), FALSE));
    // The runtime libraries travel with the library file (and the earlier release's
    // Ivorak.dll, which it binds at load time).
    std::vector<std::wstring> beside = testkit::kRuntimeDlls;
#if ORVANE_EARLIER_RELEASE
    beside.push_back(L"Ivorak.dll");
#endif
    for (const std::wstring& name : beside)
        ASSERT_TRUE(
            CopyFileW((ProgramFolder() + name).c_str(), (folder + L"\\" + name).c_str(), FALSE));

    // The checks from here on are EXPECTs, so a mismatch does not skip the unregistration at the
    // end.
    EXPECT_EQ(0u, Regsvr32(copy, true));
    EXPECT_EQ(copy, ReadString(HKEY_CLASSES_ROOT, ClassKey() + L"\\InprocServer32"));
    EXPECT_EQ(ExpectedRegistration(copy), Registered());
    EXPECT_EQ(copy, ReadString(HKEY_CLASSES_ROOT, TypeLibPathKey()));

    // This must happen while the copy still lies at the registered path: a registered type library
    // whose file is missing makes unregistration fail, as the "unregister fails" case below relies
    // on.
    EXPECT_EQ(0u, Regsvr32(copy, false));
    EXPECT_THAT(Registered(), IsEmpty());
}

namespace {

// Sets the access rules (an SDDL DACL) of an existing key below HKEY_CLASSES_ROOT.
::testing::AssertionResult SetKeyDacl(const std::wstring& path, const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return ::testing::AssertionFailure() << "bad SDDL";
    testkit::UniqueHkey key;
    // The key is opened for WRITE_DAC alone, so the call also works on a key whose current rules
    // deny reading. That is what allows the access to be opened again later.
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, WRITE_DAC, key.Put());
    if (status == ERROR_SUCCESS)
        status = RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor);
    // The conversion allocated the descriptor with LocalAlloc. It is freed before the status is
    // examined, so both outcomes release it.
    LocalFree(descriptor);
    if (status != ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "error " << status << " setting the DACL";
    return ::testing::AssertionSuccess();
}

}  // namespace

// Only a type library that is not registered counts as nothing to remove: when its
// registration cannot be read, unregistration fails with that error and stops there,
// instead of reporting success with the type library still registered.
TEST_F(ServerRegistration, UnreadableTypeLibRegistrationFailsUnregistration)
{
    // The exports are called directly because the test checks for one particular HRESULT.
    const ServerExport registerServer = Export("DllRegisterServer");
    const ServerExport unregisterServer = Export("DllUnregisterServer");
    ASSERT_NE(nullptr, registerServer);
    ASSERT_NE(nullptr, unregisterServer);
    ASSERT_HR(S_OK, registerServer());
    const std::wstring versionKey = std::wstring(L"TypeLib\\") + kLibid + L"\\1.0";
    // Everyone may change the rules again, no one may read the key; on every way out of
    // the test everyone may do everything again.
    struct OpenAgain
    {
        // Holds a reference, so versionKey has to be declared before this object; locals are
        // destroyed in reverse order, and the path is still alive when the destructor runs.
        const std::wstring& path;
        ~OpenAgain() { SetKeyDacl(path, L"D:(A;;KA;;;WD)"); }
    } openAgain{versionKey};
    // RC and WD in the rights field grant reading the security descriptor and changing the DACL;
    // the last WD names Everyone. No right to query values or enumerate subkeys remains, while
    // SetKeyDacl can still open the key.
    ASSERT_TRUE(SetKeyDacl(versionKey, L"D:(A;;RCWD;;;WD)"));
    // KeyExists also answers false for a key that exists but cannot be opened. Without this check,
    // an account that ignores the DACL would make the next expectation fail for a misleading
    // reason.
    ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, versionKey)) << "the key can still be read";

    EXPECT_HR(TYPE_E_REGISTRYACCESS, unregisterServer());
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + kAppId))
        << "the module's script comes after the failing step";

    // The path value lies below the locked key, so access is restored before the value is read.
    ASSERT_TRUE(SetKeyDacl(versionKey, L"D:(A;;KA;;;WD)"));
    EXPECT_EQ(m_dll, ReadString(HKEY_CLASSES_ROOT, TypeLibPathKey())) << "still registered";
    // The first attempt stopped partway, so this call also shows that unregistration can be
    // repeated and then finishes the remaining steps.
    EXPECT_HR(S_OK, unregisterServer());
    EXPECT_THAT(Registered(), IsEmpty());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibid));
}

// The registry views the system's type-library registration writes interface keys into:
// this program's own and, on 64-bit Windows, the other one.
std::vector<REGSAM> InterfaceViews()
{
#if defined(_WIN64)
    return {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
#else
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64)
        return {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
    return {0};
#endif
}

bool InterfaceKeyIn(REGSAM view)
{
    testkit::UniqueHkey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(L"Interface\\") + kIid).c_str(), 0,
                         KEY_READ | view, key.Put()) == ERROR_SUCCESS;
}

// The system's type-library registration may fail to write the interface keys and still
// answer S_OK (Wine's does; the fault-injection sweep found it with any of those writes
// failing). The registration then fails with TYPE_E_REGISTRYACCESS instead of reporting a
// registration through which the filer cannot be marshalled; once the key can be written
// again, unregistration leaves nothing and registration completes.
TEST_F(ServerRegistration, InterfaceKeyThatCannotBeWrittenFailsTheRegistration)
{
    const ServerExport registerServer = Export("DllRegisterServer");
    const ServerExport unregisterServer = Export("DllUnregisterServer");
    ASSERT_NE(nullptr, registerServer);
    ASSERT_NE(nullptr, unregisterServer);
    const std::wstring interfaceKey = std::wstring(L"Interface\\") + kIid;
    {
        testkit::UniqueHkey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, interfaceKey.c_str(), 0,
                                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(),
                                                 nullptr));
    }
    struct OpenAgain
    {
        const std::wstring& path;
        ~OpenAgain()
        {
            SetKeyDacl(path, L"D:(A;;KA;;;WD)");
            RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
        }
    } openAgain{interfaceKey};
    // Everyone may read the key and change its rules, no one may write it.
    ASSERT_TRUE(SetKeyDacl(interfaceKey, L"D:(A;;KRRCWD;;;WD)"));

    EXPECT_HR(TYPE_E_REGISTRYACCESS, registerServer());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, interfaceKey + L"\\ProxyStubClsid32"));

    ASSERT_TRUE(SetKeyDacl(interfaceKey, L"D:(A;;KA;;;WD)"));
    EXPECT_HR(S_OK, unregisterServer());
    EXPECT_THAT(Registered(), IsEmpty());
    for (REGSAM view : InterfaceViews())
        EXPECT_FALSE(InterfaceKeyIn(view)) << "view " << view;
    EXPECT_HR(S_OK, registerServer());
    EXPECT_EQ(ExpectedRegistration(m_dll), Registered());
    for (REGSAM view : InterfaceViews())
        EXPECT_TRUE(InterfaceKeyIn(view)) << "view " << view;
    EXPECT_EQ(kAutomationMarshaler,
              ReadString(HKEY_CLASSES_ROOT, interfaceKey + L"\\ProxyStubClsid32"));
    EXPECT_HR(S_OK, unregisterServer());
}

// A registration that stopped inside the system's type-library registration, after it
// made this platform's entry and before it wrote the library's path there, leaves the
// entry without a path, and nothing that comes after it (no FLAGS or HELPDIR key, no
// interface keys). Unregistration takes that entry for remains to delete, not for a
// registration that the system must unregister (which loads the library from the path,
// and would fail with TYPE_E_INVALIDSTATE every time): it succeeds and leaves nothing,
// and registering again completes the registration.
TEST_F(ServerRegistration, TypeLibEntryWithoutAPathIsRemovedWithTheRest)
{
    const ServerExport registerServer = Export("DllRegisterServer");
    const ServerExport unregisterServer = Export("DllUnregisterServer");
    ASSERT_NE(nullptr, registerServer);
    ASSERT_NE(nullptr, unregisterServer);
    struct Case
    {
        const char* what;
        std::function<LSTATUS(HKEY)> leave;  // what the entry is left with
    };
    const std::vector<Case> cases = {
        {"no path", [](HKEY entry) { return RegDeleteValueW(entry, nullptr); }},
        {"an empty path",
         [](HKEY entry) { return RegSetValueExW(entry, nullptr, 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(L""), 2); }},
    };
    const std::wstring typeLib = std::wstring(L"TypeLib\\") + kLibid;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_HR(S_OK, registerServer());
        // The state the system's registration leaves when it stops at the path.
        for (const wchar_t* later : {L"\\1.0\\FLAGS", L"\\1.0\\HELPDIR"})
            ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, (typeLib + later).c_str()));
        for (const REGSAM view : InterfaceViews())
        {
            testkit::UniqueHkey interfaces;
            ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Interface", 0,
                                                   KEY_ALL_ACCESS | view, interfaces.Put()));
            ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(interfaces.Get(), kIid));
        }
        {
            testkit::UniqueHkey entry;
            ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, TypeLibPathKey().c_str(), 0,
                                                   KEY_ALL_ACCESS, entry.Put()));
            ASSERT_EQ(ERROR_SUCCESS, c.leave(entry.Get()));
        }

        EXPECT_HR(S_OK, unregisterServer());
        EXPECT_THAT(Registered(), IsEmpty());
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, typeLib));

        EXPECT_HR(S_OK, registerServer()) << "registering again";
        EXPECT_EQ(ExpectedRegistration(m_dll), Registered());
        EXPECT_EQ(m_dll, ReadString(HKEY_CLASSES_ROOT, TypeLibPathKey()));
        for (const REGSAM view : InterfaceViews()) EXPECT_TRUE(InterfaceKeyIn(view)) << view;
        EXPECT_HR(S_OK, unregisterServer());
        EXPECT_THAT(Registered(), IsEmpty());
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, typeLib));
        for (const REGSAM view : InterfaceViews()) EXPECT_FALSE(InterfaceKeyIn(view)) << view;
    }
}

// The exports run in the system default locale and give the caller's thread its
// locale back, whether they succeed or fail.
TEST_F(ServerRegistration, ThreadLocaleIsRestoredOnSuccessAndFailure)
{
    const ServerExport registerServer = Export("DllRegisterServer");
    const ServerExport unregisterServer = Export("DllUnregisterServer");
    ASSERT_NE(nullptr, registerServer);
    ASSERT_NE(nullptr, unregisterServer);
    const std::wstring appIdKey = std::wstring(L"AppID\\") + kAppId;

    // One run of an export: arrange prepares the registry, call is the export under test, and
    // check verifies the result and clears what the next case must not find.
    struct Case
    {
        const char* what;
        ServerExport call;
        // Returns a result instead of asserting, since gtest's fatal assertions need a function
        // returning void; the loop's ASSERT_TRUE then reports the message.
        std::function<::testing::AssertionResult()> arrange;
        HRESULT expected;  // S_OK, or a failure code (E_FAIL stands for any failure)
        std::function<void()> check;
    };
    // The order matters, as the cases share the registry. The first starts from SetUp's
    // unregistered state and leaves the library registered for the second, which removes it. The
    // last two arrange their own start by calling the opposite export.
    const std::vector<Case> cases = {
        {"register succeeds", registerServer, [] { return ::testing::AssertionSuccess(); }, S_OK,
         [&] { EXPECT_EQ(ExpectedRegistration(m_dll), Registered()); }},
        {"unregister succeeds", unregisterServer, [] { return ::testing::AssertionSuccess(); },
         S_OK, [] { EXPECT_THAT(Registered(), IsEmpty()); }},
        {"register fails", registerServer,
         [&] {
             // A volatile ProgID key cannot receive the script's non-volatile CLSID subkey.
             if (FAILED(unregisterServer()))
                 return ::testing::AssertionFailure() << "could not unregister first";
             testkit::UniqueHkey key;
             // The volatile key outlives this handle. Registration then opens the existing key
             // instead of creating its own, and creating the CLSID subkey in it fails with
             // ERROR_CHILD_MUST_BE_VOLATILE.
             if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Orvane.KvIStreamFiler.1", 0, nullptr,
                                 REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, key.Put(),
                                 nullptr) != ERROR_SUCCESS)
                 return ::testing::AssertionFailure() << "could not create the volatile key";
             return ::testing::AssertionSuccess();
         },
         HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE),
         [&] {
             // Stopped at the failing step; the module script before it stays applied.
             EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, appIdKey));
             // The ProgID is the first entry of the class script, so the failure comes before the
             // class key is written, and the type library is not registered either.
             EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey()));
             EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kLibid));
             // The volatile key must go, or the next case's registration would fail on it as well.
             RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Orvane.KvIStreamFiler.1");
         }},
        {"unregister fails", unregisterServer,
         [&] {
             // The registered type library points at a file that does not exist, so
             // the system cannot unregister it.
             if (FAILED(registerServer()))
                 return ::testing::AssertionFailure() << "could not register first";
             const wchar_t missing[] = L"C:\\no such folder\\Orvane.dll";
             // The null value name selects the default value. sizeof applies to the array, so it
             // gives the size in bytes including the terminator.
             if (RegSetKeyValueW(HKEY_CLASSES_ROOT, TypeLibPathKey().c_str(), nullptr, REG_SZ,
                                 missing, sizeof(missing)) != ERROR_SUCCESS)
                 return ::testing::AssertionFailure() << "could not damage the type library path";
             return ::testing::AssertionSuccess();
         },
         E_FAIL,
         [&] {
             // The class script ran before the failing step, the module script not.
             EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey()));
             EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, appIdKey));
             // With the damaged registration removed, the type library counts as not registered,
             // and the next call can pass that step and reach the module script.
             RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"TypeLib\\") + kLibid).c_str());
             EXPECT_HR(S_OK, unregisterServer());
         }},
    };
    const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
    // If the system default were German too, an export that left the thread in the system locale
    // would look as if it had restored it.
    ASSERT_NE(german, GetSystemDefaultLCID());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.arrange());
        // Set after arrange, which may call an export itself, so that the locale check concerns
        // only the call below.
        ASSERT_TRUE(SetThreadLocale(german));
        const HRESULT hr = c.call();
        EXPECT_EQ(german, GetThreadLocale());
        if (c.expected == E_FAIL)
        {
            EXPECT_TRUE(FAILED(hr)) << testkit::Hr{hr};
        }
        else
        {
            EXPECT_HR(c.expected, hr);
        }
        c.check();
    }
    // Later tests on this thread should not run under the German locale.
    SetThreadLocale(GetUserDefaultLCID());
}

// ---------------------------------------------------------------------------
// Resources of the library file

const WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// Copies the resource out of the loaded module. A missing resource gives an empty string, so a
// comparison with expected text fails instead of crashing.
std::string ResourceBytes(const wchar_t* type, const wchar_t* name, WORD language)
{
    const HMODULE dll = OrvaneDll();
    HRSRC info = FindResourceExW(dll, type, name, language);
    if (!info) return std::string();
    const char* data = static_cast<const char*>(LockResource(LoadResource(dll, info)));
    // Resource data has no terminator, so the length must come from SizeofResource.
    return std::string(data, SizeofResource(dll, info));
}

// Lines as (depth, text): one tab per level, every line ending in CR LF.
std::string ScriptText(const std::vector<std::pair<int, std::string>>& lines)
{
    std::string text;
    // For example, {2, "{"} becomes two tabs, the brace, CR and LF.
    for (const auto& line : lines) text += std::string(line.first, '\t') + line.second + "\r\n";
    return text;
}

TEST(LibraryResources, RegistryScriptsAreTheShippedText)
{
    const std::string clsid = "{3212DB28-7051-4D55-9293-56BB0B330A50}";
    // The %APPID% and %MODULE% placeholders are part of the stored text; their values are filled
    // in only when the script is run.
    const std::string module = ScriptText({
        {0, "HKCR"},
        {0, "{"},
        {1, "NoRemove AppID"},
        {1, "{"},
        {2, "'%APPID%' = s 'Orvane'"},
        {2, "'Orvane.DLL'"},
        {2, "{"},
        {3, "val AppID = s '%APPID%'"},
        {2, "}"},
        {1, "}"},
        {0, "}"},
    });
    // The keywords explain results seen above: ForceRemove clears the class key before writing it,
    // which removes the stale entries on a second registration, and NoRemove keeps CLSID itself on
    // unregistration.
    const std::string filer = ScriptText({
        {0, "HKCR"},
        {0, "{"},
        {1, "Orvane.KvIStreamFiler.1 = s 'KvIStreamFiler Class'"},
        {1, "{"},
        {2, "CLSID = s '" + clsid + "'"},
        {1, "}"},
        {1, "Orvane.KvIStreamFiler = s 'KvIStreamFiler Class'"},
        {1, "{"},
        {2, "CLSID = s '" + clsid + "'"},
        {2, "CurVer = s 'Orvane.KvIStreamFiler.1'"},
        {1, "}"},
        {1, "NoRemove CLSID"},
        {1, "{"},
        {2, "ForceRemove " + clsid + " = s 'KvIStreamFiler Class'"},
        {2, "{"},
        {3, "ProgID = s 'Orvane.KvIStreamFiler.1'"},
        {3, "VersionIndependentProgID = s 'Orvane.KvIStreamFiler'"},
        {3, "ForceRemove 'Programmable'"},
        {3, "InprocServer32 = s '%MODULE%'"},
        {3, "{"},
        {4, "val ThreadingModel = s 'Apartment'"},
        {3, "}"},
        {3, "val AppID = s '%APPID%'"},
        {3, "'TypeLib' = s '{304D66EC-4F7E-4334-97C8-E1A773128EBC}'"},
        {2, "}"},
        {1, "}"},
        {0, "}"},
    });
    // The comparison is byte for byte, so a change in indentation or line endings fails as well.
    EXPECT_EQ(module,
              ResourceBytes(L"REGISTRY", MAKEINTRESOURCEW(ORVANE_IDR_MODULE_SCRIPT), kChinesePrc));
    EXPECT_EQ(filer,
              ResourceBytes(L"REGISTRY", MAKEINTRESOURCEW(ORVANE_IDR_FILER_SCRIPT), kChinesePrc));
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param)
{
    // The enumeration passes its LONG_PTR through untouched; here it carries the address of the
    // caller's vector. Returning TRUE keeps the enumeration going, so further languages are seen
    // too.
    reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
    return TRUE;
}

TEST(LibraryResources, EachResourceExistsOnceInItsLanguage)
{
    struct Case
    {
        const char* what;
        const wchar_t* type;
        const wchar_t* name;
        WORD language;
    };
    const WORD usEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    // Strings are stored in blocks of 16, and the resource name is the block number counted from
    // 1. For id 100 that is 100 / 16 + 1 = 7, the block for ids 96 to 111.
    const std::vector<Case> cases = {
        {"registry script 101", L"REGISTRY", MAKEINTRESOURCEW(101), kChinesePrc},
        {"registry script 102", L"REGISTRY", MAKEINTRESOURCEW(102), kChinesePrc},
        {"type library", L"TYPELIB", MAKEINTRESOURCEW(1), kChinesePrc},
        {"string table block of 100", MAKEINTRESOURCEW(6) /* RT_STRING */,
         MAKEINTRESOURCEW(100 / 16 + 1), kChinesePrc},
        {"version", MAKEINTRESOURCEW(16) /* RT_VERSION */, MAKEINTRESOURCEW(1), kChinesePrc},
        {"manifest", MAKEINTRESOURCEW(24) /* RT_MANIFEST */, MAKEINTRESOURCEW(2), usEnglish},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<WORD> languages;
        // The return value is not needed: if the resource is missing, the vector stays empty and
        // the expectation below fails.
        EnumResourceLanguagesW(OrvaneDll(), c.type, c.name, CollectLanguage,
                               reinterpret_cast<LONG_PTR>(&languages));
        EXPECT_THAT(languages, ElementsAre(c.language));
    }
}

TEST(LibraryResources, StringTableHoldsTheProjectName)
{
    wchar_t text[64] = {};
    // LoadStringW returns the number of characters copied, which is 0 when the string does not
    // exist.
    ASSERT_GT(LoadStringW(OrvaneDll(), ORVANE_IDS_PROJNAME, text, 64), 0);
    EXPECT_STREQ(L"Orvane", text);
}

TEST(LibraryResources, VersionResource)
{
    const std::wstring path = OrvaneDllPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    // VerQueryValueW returns pointers into this block, so it must outlive fixed, translation and
    // each value read below.
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
#if ORVANE_EARLIER_RELEASE
    const DWORD versionMs = MAKELONG(0, 10), versionLs = MAKELONG(0, 3), flags = 0;
#else
    const DWORD versionMs = MAKELONG(3, 10), versionLs = MAKELONG(121, 0), flags = VS_FF_PRERELEASE;
#endif
    EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
    EXPECT_EQ(versionMs, fixed->dwFileVersionMS);
    EXPECT_EQ(versionLs, fixed->dwFileVersionLS);
    EXPECT_EQ(versionMs, fixed->dwProductVersionMS);
    EXPECT_EQ(versionLs, fixed->dwProductVersionLS);
    EXPECT_EQ(0x3Fu, fixed->dwFileFlagsMask);
    EXPECT_EQ(flags, fixed->dwFileFlags);
    EXPECT_EQ(static_cast<DWORD>(VOS__WINDOWS32), fixed->dwFileOS);
    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // The length is in bytes, and one translation is two WORDs.
    ASSERT_EQ(4u, length);  // exactly one language and code page
    EXPECT_EQ(0x0804, translation[0]);
    EXPECT_EQ(936, translation[1]);

    struct Entry
    {
        const wchar_t* key;
        const wchar_t* expected;  // nullptr: absent; empty: any non-empty text
    };
    const std::vector<Entry> entries = {
#if ORVANE_EARLIER_RELEASE
        {L"FileVersion", L"10.0.3.0"},
        {L"ProductVersion", L"10.0.3.0"},
        {L"BuildVersion", nullptr},
#else
        {L"FileVersion", L"10.3.0.121"},
        {L"ProductVersion", L"10.3"},
        {L"BuildVersion", L"121"},
#endif
        {L"InternalName", L"Orvane.dll"},
        {L"OriginalFilename", L"Orvane.dll"},
        {L"CompanyName", L""},
        {L"FileDescription", L""},
        {L"ProductName", L""},
        {L"LegalCopyright", L""},
    };
    for (const Entry& e : entries)
    {
        SCOPED_TRACE(Narrow(e.key));
        // The block name is the translation pair in hexadecimal: language 0x0804, then code page
        // 936, which is 0x03A8.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\080403a8\\") + e.key;
        wchar_t* value = nullptr;
        const BOOL found =
            VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length);
        // The null case must be handled first, because the test for empty text dereferences the
        // pointer.
        if (!e.expected)
        {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        if (*e.expected)
        {
            EXPECT_STREQ(e.expected, value);
        }
        else
        {
            EXPECT_GT(wcslen(value), 0u);
        }
    }
}

TEST(LibraryResources, ManifestDescribesTheFilerForRegistrationFreeActivation)
{
    std::string manifest = ResourceBytes(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(2),
                                         MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    // One space for every run of white space, so attributes can be looked up in order.
    std::string text;
    for (char c : manifest)
    {
        // Leading white space is dropped, and a run such as CR, LF and two tabs between attributes
        // becomes one space, so the expected parts do not depend on the manifest's line breaks.
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!space)
            text += c;
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    }
    // The assembly names the processor architecture of the build.
    const std::string architecture = sizeof(void*) == 8 ? "amd64" : "x86";
    // Listed in the order in which they must appear. Adjacent literals join into one part, so the
    // commas mark where a part ends.
    const std::vector<std::string> parts = {
        "<assemblyIdentity type=\"win32\" name=\"Orvane\" version=\"1.0.0.0\" "
        "processorArchitecture=\"" +
            architecture + "\"/>",
        "<file name=\"Orvane.dll\" hashalg=\"SHA1\">",
        "<comClass clsid=\"{3212DB28-7051-4D55-9293-56BB0B330A50}\" "
        "tlbid=\"{304D66EC-4F7E-4334-97C8-E1A773128EBC}\" description=\"KvIStreamFiler Class\"/>",
        "<typelib tlbid=\"{304D66EC-4F7E-4334-97C8-E1A773128EBC}\" version=\"1.0\" helpdir=\"\" "
        "flags=\"HASDISKIMAGE\"/>",
        "</file>",
        "<comInterfaceExternalProxyStub name=\"IKvFiler\" "
        "iid=\"{592CCA62-02D7-4EA2-A855-AD294ED88F35}\" "
        "tlbid=\"{304D66EC-4F7E-4334-97C8-E1A773128EBC}\" "
        "proxyStubClsid32=\"{00020424-0000-0000-C000-000000000046}\"/>",
    };
    size_t from = 0;
    for (const std::string& part : parts)
    {
        SCOPED_TRACE(part);
        const size_t at = text.find(part, from);
        // Must be fatal: npos plus the part's length would wrap around to a meaningless start for
        // the next search.
        ASSERT_NE(std::string::npos, at) << text;
        // Each search starts behind the previous match, which enforces the order: comClass and
        // typelib have to stand between the opening and closing file tags, and the proxy stub
        // entry after them.
        from = at + part.size();
    }
}

}  // namespace
