// The registry-script registrar against a scratch key under HKEY_CURRENT_USER.
#include "com/registrar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/registration.h"
#include "tests/module/registration_testing.h"
#include "tests/common/wintest.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace orvane::com;

namespace {

// The default set for Update, for scripts that refer to %APPID%.
const RegReplacements kAppIdReplacement = {{L"APPID", regtest::kAppId}};

// Lines of the scratch tree with the scratch prefix removed (see regtest::Snapshot).
class RegistrarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_path = L"Software\\OrvaneTests\\Registrar-" + std::to_wstring(GetCurrentProcessId());
        // Process ids are reused, so a run that was cut short may have left a key of this name.
        // Each test has to start from an empty tree.
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, m_root.Put(), nullptr));
    }

    void TearDown() override
    {
        // The handle is closed before the delete, because a registry key that is still open is
        // only marked for deletion and lingers until its last handle goes.
        m_root.Reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    }

    // The registrar throws its failures; the registration exports return them as their
    // HRESULT, as HResultFrom does here.
    HRESULT Run(const std::wstring& script, BOOL doRegister,
                const RegReplacements& replacements = {})
    {
        // The lambda returns nothing, so a script that runs through gives S_OK. m_root takes the
        // place of the HKCR root that the scripts name.
        return HResultFrom(
            [&] { RunRegistryScript(script, replacements, doRegister, m_root.Get()); });
    }

    HRESULT Update(HMODULE dll, UINT id, BOOL doRegister,
                   const RegReplacements& extra = kAppIdReplacement)
    {
        return HResultFrom(
            [&] { UpdateRegistryFromResourceEx(dll, id, doRegister, extra, m_root.Get()); });
    }

    // Makes expectations independent of the process id: "K Software\OrvaneTests\Registrar-7\Outer"
    // becomes "K Outer". A line that lacks the prefix with its backslash, as one for the scratch
    // key itself would, is dropped, so an untouched scratch key compares as empty.
    std::vector<std::wstring> Tree() const
    {
        std::vector<std::wstring> lines = regtest::Snapshot(HKEY_CURRENT_USER, {m_path});
        std::vector<std::wstring> relative;
        const std::wstring prefix = m_path + L"\\";
        for (const std::wstring& line : lines)
        {
            const size_t at = line.find(prefix);
            if (at != std::wstring::npos)
                relative.push_back(line.substr(0, at) + line.substr(at + prefix.size()));
        }
        return relative;
    }

    void CreateKey(const std::wstring& path)
    {
        // The holder closes the key on return, so no handle is left open when a test deletes the
        // tree. An ASSERT here leaves only this helper, but the failure is still recorded.
        UniqueHkey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(m_root.Get(), path.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, key.Put(), nullptr));
    }

    // A null name sets the key's default value. RegSetKeyValueW also creates the key when it does
    // not exist yet.
    void SetValue(const std::wstring& path, const wchar_t* name, const std::wstring& data)
    {
        // The registry wants the size in bytes with the terminator included: "old" is 3 + 1
        // characters, so 8 bytes.
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetKeyValueW(m_root.Get(), path.c_str(), name, REG_SZ, data.c_str(),
                                  static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))));
    }

    std::wstring m_path;
    UniqueHkey m_root;
};

TEST_F(RegistrarTest, RegisterWritesKeysDefaultsAndNamedValues)
{
    // Covers the forms the parser accepts: keys with and without a default, both flags, braces
    // inside a plain name, a quoted name with a space, a doubled quote that stands for one, and an
    // empty value.
    const wchar_t script[] =
        L"HKCR\r\n"
        L"{\r\n"
        L"\tPlain.Name = s 'Default text'\r\n"
        L"\t{\r\n"
        L"\t\tCLSID = s '{00000000-0000-0000-0000-000000000001}'\r\n"
        L"\t}\r\n"
        L"\tNoRemove Outer\r\n"
        L"\t{\r\n"
        L"\t\tForceRemove {00000000-0000-0000-0000-000000000002} = s 'With ''quotes'''\r\n"
        L"\t\t{\r\n"
        L"\t\t\t'Quoted Name'\r\n"
        L"\t\t\tval Named = s 'value'\r\n"
        L"\t\t\tval 'Spaced Name' = s ''\r\n"
        L"\t\t}\r\n"
        L"\t}\r\n"
        L"}\r\n";
    ASSERT_HR(S_OK, Run(script, TRUE));
    // The keys come first, then the values, each group in sorted order. A backslash sorts before a
    // bar, so the value of Plain.Name\CLSID precedes the one of Plain.Name itself. Outer has a K
    // line but no @ line, because the script gives it no default.
    EXPECT_THAT(Tree(),
                ElementsAre(L"K Outer", L"K Outer\\{00000000-0000-0000-0000-000000000002}",
                            L"K Outer\\{00000000-0000-0000-0000-000000000002}\\Quoted Name",
                            L"K Plain.Name", L"K Plain.Name\\CLSID",
                            L"V Outer\\{00000000-0000-0000-0000-000000000002}|@=With 'quotes'",
                            L"V Outer\\{00000000-0000-0000-0000-000000000002}|Named=value",
                            L"V Outer\\{00000000-0000-0000-0000-000000000002}|Spaced Name=",
                            L"V Plain.Name\\CLSID|@={00000000-0000-0000-0000-000000000001}",
                            L"V Plain.Name|@=Default text"));
}

// Every script starts with keys that would be written before the faulty token; a
// script that fails to parse must leave nothing behind.
TEST_F(RegistrarTest, UnparsableScriptFailsCleanlyAndWritesNothing)
{
    struct Case
    {
        const char* what;
        // The rest of the script after the common head. The root's brace is still open there, so a
        // tail closes it itself unless a wrong brace is the fault being tested.
        std::wstring tail;
    };
    const std::wstring head =
        L"HKCR\r\n{\r\n\tWritten = s 'x'\r\n\t{\r\n\t\tSub = s 'y'\r\n\t}\r\n";
    const std::vector<Case> cases = {
        {"missing closing brace", L"\tLast = s 'z'\r\n"},
        {"stray closing brace", L"}\r\n}\r\n"},
        {"unterminated quote", L"\tBad = s 'open\r\n}\r\n"},
        {"text glued to a quoted token", L"\t'Bad'x\r\n}\r\n"},
        {"quote inside a plain token", L"\tBa'd\r\n}\r\n"},
        {"value type other than s", L"\tBad = d '1'\r\n}\r\n"},
        {"assignment without value", L"\tBad = s\r\n}\r\n"},
        {"assignment without type", L"\tBad = 'text'\r\n}\r\n"},
        {"backslash in a key name", L"\t'Bad\\Key'\r\n}\r\n"},
        {"empty key name", L"\t''\r\n}\r\n"},
        {"named value on the root", L"\tval Bad = s 'x'\r\n}\r\n"},
        {"unsupported Delete keyword", L"\tDelete Bad\r\n}\r\n"},
        {"two flags on one key", L"\tNoRemove ForceRemove Bad\r\n}\r\n"},
        {"unknown replacement", L"\tBad = s '%NOSUCH%'\r\n}\r\n"},
        {"lone percent sign", L"\tBad = s '50%'\r\n}\r\n"},
        {"second root other than HKCR", L"}\r\nHKLM\r\n{\r\n\tBad\r\n}\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::wstring script = head + c.tail;
        // Both start with values that fail the checks below, so a script that parses by mistake
        // cannot pass.
        HRESULT parsed = S_OK;
        unsigned line = 0;
        try
        {
            // The parser is called directly because the exception carries the line of the error,
            // while Run gives back only the HRESULT.
            ParseRegistryScript(script, {});
        }
        catch (const RegistryScriptError& e)
        {
            parsed = e.Code();
            line = e.Line();
        }
        EXPECT_HR(ORVANE_E_REGISTRY_SCRIPT, parsed);
        EXPECT_GE(line, 7u);  // the error lies after the six good lines
        EXPECT_HR(ORVANE_E_REGISTRY_SCRIPT, Run(script, TRUE));
        EXPECT_THAT(Tree(), IsEmpty());
        // Unregistering parses the same text and must refuse it in the same way.
        EXPECT_HR(ORVANE_E_REGISTRY_SCRIPT, Run(script, FALSE));
    }
}

TEST_F(RegistrarTest, ForceRemoveReplacesTheKeyWithEverythingBelowIt)
{
    struct Case
    {
        const char* what;
        // The flag is pasted directly in front of the key name, so it brings its own trailing
        // space.
        const wchar_t* flag;
        bool staleSurvives;
    };
    const std::vector<Case> cases = {{"no flag", L"", true},
                                     {"NoRemove", L"NoRemove ", true},
                                     {"ForceRemove", L"ForceRemove ", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Creates Target, Stale and Deeper in one call, so two levels of old keys are there to be
        // removed or kept.
        CreateKey(L"Target\\Stale\\Deeper");
        SetValue(L"Target", L"StaleValue", L"old");
        // The old default must give way to 'new' in all three cases, whether or not the key is
        // replaced as a whole.
        SetValue(L"Target", nullptr, L"old default");
        // The script stands on a single line, which shows that line breaks are not needed to
        // separate its tokens.
        const std::wstring script =
            L"HKCR { " + std::wstring(c.flag) + L"Target = s 'new' { Fresh { val V = s '1' } } }";
        ASSERT_HR(S_OK, Run(script, TRUE));
        std::vector<std::wstring> expected = {L"K Target", L"K Target\\Fresh",
                                              L"V Target\\Fresh|V=1", L"V Target|@=new"};
        // Without ForceRemove the script merges into the existing key: Stale, Deeper and
        // StaleValue stay beside the new entries.
        if (c.staleSurvives)
            expected = {L"K Target",
                        L"K Target\\Fresh",
                        L"K Target\\Stale",
                        L"K Target\\Stale\\Deeper",
                        L"V Target\\Fresh|V=1",
                        L"V Target|@=new",
                        L"V Target|StaleValue=old"};
        EXPECT_EQ(expected, Tree());
        // Each case has to begin without Target, or the keys written by the previous one would
        // show up in its snapshot.
        RegDeleteTreeW(m_root.Get(), L"Target");
    }
}

TEST_F(RegistrarTest, UnregisterRemovesWhatTheScriptNamesExceptNoRemoveAndForeignSubkeys)
{
    // Kept is marked NoRemove, Owned and Gone are free to go, and Shared and WithForeignValue get
    // foreign content after registration. Owned is ForceRemove, which matters when registering and
    // does not keep the key when unregistering.
    const wchar_t script[] = L"HKCR\r\n"
                             L"{\r\n"
                             L"\tNoRemove Kept = s 'kept default'\r\n"
                             L"\t{\r\n"
                             L"\t\tForceRemove Owned = s 'owned'\r\n"
                             L"\t\t{\r\n"
                             L"\t\t\tInner = s 'inner'\r\n"
                             L"\t\t\tval Named = s 'v'\r\n"
                             L"\t\t}\r\n"
                             L"\t\tShared = s 'shared'\r\n"
                             L"\t\t{\r\n"
                             L"\t\t\tval Named = s 'v'\r\n"
                             L"\t\t\tMine\r\n"
                             L"\t\t}\r\n"
                             L"\t\tWithForeignValue\r\n"
                             L"\t}\r\n"
                             L"\tGone = s 'gone'\r\n"
                             L"}\r\n";
    ASSERT_HR(S_OK, Run(script, TRUE));
    CreateKey(L"Kept\\Shared\\Foreign");                    // a sibling the script does not name
    SetValue(L"Kept\\Shared", L"Other", L"foreign value");  // a value the script does not name
    SetValue(L"Kept\\WithForeignValue", L"Other", L"foreign value");
    SetValue(L"Kept", L"Other", L"foreign value");

    ASSERT_HR(S_OK, Run(script, FALSE));
    // Kept is NoRemove; Shared stays for its foreign subkey (its named value and its own
    // subkey go); a foreign value alone does not keep a key.
    EXPECT_THAT(Tree(),
                ElementsAre(L"K Kept", L"K Kept\\Shared", L"K Kept\\Shared\\Foreign",
                            L"V Kept\\Shared|@=shared", L"V Kept\\Shared|Other=foreign value",
                            L"V Kept|@=kept default", L"V Kept|Other=foreign value"));

    // What is already gone is no failure.
    EXPECT_HR(S_OK, Run(script, FALSE));
    // With Kept gone too, the last run finds nothing that the script names. The empty tree
    // afterwards shows that unregistering does not create keys, not even the NoRemove one.
    RegDeleteTreeW(m_root.Get(), L"Kept");
    EXPECT_HR(S_OK, Run(script, FALSE));
    EXPECT_THAT(Tree(), IsEmpty());
}

TEST_F(RegistrarTest, ReplacementsAreTakenLiterally)
{
    struct Case
    {
        const char* what;
        std::wstring module;
    };
    // Characters that mean something in a script must lose that meaning when they come from a
    // replacement. The quote must not end the token, the braces must not open a level, and the
    // percent sign must not start another replacement.
    const std::vector<Case> cases = {
        {"plain path", L"C:\\Orvane\\Orvane.dll"},
        {"spaces", L"C:\\Program Files\\Orvane Suite\\Orvane.dll"},
        {"non-ASCII letters", L"C:\\Zeichnungen \u00c4\u00df\\\u7c7b\u578b\u5e93\\Orvane.dll"},
        {"quote, braces and percent", L"C:\\O'Brien {x} 100%\\Orvane.dll"},
    };
    // The name is written in upper and lower case while the table below says Module, so matching
    // must ignore case. A doubled percent sign stands for a single one.
    const std::wstring script =
        L"HKCR { Server = s '%MODULE%' { val Path = s '<%module%>' val Pct = s '%%' } }";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::wstring module = c.module;
        // Two entries match the same name and the later one has to win: "unused" must not show up
        // in any value.
        ASSERT_HR(S_OK, Run(script, TRUE, {{L"MODULE", L"unused"}, {L"Module", module}}));
        EXPECT_EQ(module, regtest::ReadString(m_root.Get(), L"Server"));
        EXPECT_EQ(L"<" + module + L">", regtest::ReadString(m_root.Get(), L"Server", L"Path"));
        EXPECT_EQ(L"%", regtest::ReadString(m_root.Get(), L"Server", L"Pct"));
        // Removed so that the next path is read from a freshly written key.
        RegDeleteTreeW(m_root.Get(), L"Server");
    }
}

TEST_F(RegistrarTest, ReplacedKeyNameIsOneToken)
{
    // Replacing comes after the split into tokens. The spaces and braces therefore become part of
    // one key name and do not close the root or open a level.
    ASSERT_HR(S_OK, Run(L"HKCR { %NAME% = s 'v' }", TRUE, {{L"NAME", L"Two Words } {"}}));
    EXPECT_THAT(Tree(), ElementsAre(L"K Two Words } {", L"V Two Words } {|@=v"));
    // A replacement that would turn the name into a path is a script error.
    EXPECT_HR(ORVANE_E_REGISTRY_SCRIPT, Run(L"HKCR { %NAME% }", TRUE, {{L"NAME", L"A\\B"}}));
}

// The library's own scripts, applied to the scratch key instead of HKEY_CLASSES_ROOT.
// (This process has no module object: the AppID comes as an extra replacement.)
TEST_F(RegistrarTest, LibraryScriptsWriteTheRegistrationTable)
{
    const HMODULE dll = regtest::OrvaneDll();
    ASSERT_NE(nullptr, dll);
    const std::wstring module = regtest::OrvaneDllPath();
    for (UINT id : {ORVANE_IDR_MODULE_SCRIPT, ORVANE_IDR_FILER_SCRIPT})
        ASSERT_HR(S_OK, Update(dll, id, TRUE)) << id;

    std::vector<std::wstring> written;
    // The two container keys are left out of the comparison, as they are not part of the expected
    // table. They are checked by themselves after unregistration.
    for (const std::wstring& line : Tree())
        if (line != L"K AppID" && line != L"K CLSID") written.push_back(line);
    EXPECT_EQ(regtest::ExpectedRegistration(module), written);

    // Unregistered in the reverse of the order in which they were registered.
    for (UINT id : {ORVANE_IDR_FILER_SCRIPT, ORVANE_IDR_MODULE_SCRIPT})
        ASSERT_HR(S_OK, Update(dll, id, FALSE)) << id;
    EXPECT_THAT(Tree(), ElementsAre(L"K AppID", L"K CLSID"));  // the NoRemove keys
}

// A library installed under a path longer than MAX_PATH is registered with its whole
// path: the registrar's buffer for the module's file name grows until the name fits.
TEST_F(RegistrarTest, ModuleUnderAPathLongerThanMaxPathIsRegisteredWithItsWholePath)
{
    testkit::TempDir temp;
    ASSERT_TRUE(temp.Ok());
    // Over twice MAX_PATH, so that the buffer has to grow more than once. Such paths are
    // made in their extended-length form (\\?\ prefix).
    const std::wstring extended = L"\\\\?\\";
    std::wstring folder = temp.Path();
    // Each round adds 102 characters while the level has one digit: a 20-character start, the
    // digit, a space and 80 letters. From a temporary path of 50 characters, five rounds give 560,
    // which is past 520. The folders are made one by one because CreateDirectoryW does not create
    // missing parents.
    for (int level = 0; folder.size() <= 2 * MAX_PATH; ++level)
    {
        folder += L"\\Orvane long folder " + std::to_wstring(level) + L' ' + std::wstring(80, L'x');
        ASSERT_TRUE(CreateDirectoryW((extended + folder).c_str(), nullptr)) << GetLastError();
    }
    const std::wstring copy = folder + L"\\Orvane.dll";
    ASSERT_TRUE(
        CopyFileW((extended + regtest::OrvaneDllPath()).c_str(), (extended + copy).c_str(), FALSE))
        << GetLastError();
    const HMODULE dll = LoadLibraryW((extended + copy).c_str());
    ASSERT_NE(nullptr, dll) << GetLastError();

    // The name as the system reports it, read with room to spare: the whole path.
    std::wstring loaded(4 * MAX_PATH, L'\0');
    // The return value is the length without the terminator, so the resize cuts the padding off.
    // The buffer holds 1040 characters.
    loaded.resize(GetModuleFileNameW(dll, &loaded[0], static_cast<DWORD>(loaded.size())));
    // The reported name may or may not carry the prefix. It is stripped for this one comparison,
    // while the checks below use the name exactly as reported.
    const bool isExtended = loaded.compare(0, extended.size(), extended) == 0;
    EXPECT_EQ(testkit::Narrow(copy),
              testkit::Narrow(loaded.substr(isExtended ? extended.size() : 0)));

    EXPECT_EQ(loaded, ModuleFileName(dll));
    EXPECT_HR(S_OK, Update(dll, ORVANE_IDR_FILER_SCRIPT, TRUE));
    EXPECT_EQ(loaded, regtest::ReadString(m_root.Get(), regtest::ClassKey() + L"\\InprocServer32"));
    // Unloaded before temp goes out of scope, since the file of a loaded library cannot be
    // deleted.
    FreeLibrary(dll);
}

TEST_F(RegistrarTest, MissingScriptResourceFails)
{
    const HMODULE dll = regtest::OrvaneDll();
    ASSERT_NE(nullptr, dll);
    // The library itself is valid and only the resource is missing, so the error must be that of
    // the resource lookup, passed on as an HRESULT.
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND), Update(dll, 999, TRUE, {}));
    EXPECT_THAT(Tree(), IsEmpty());
}

}  // namespace

namespace {

// It exists only for its address, which lies inside the program's own image.
void FunctionOfThisProgram() {}

}  // namespace

// The module that a registry script names is looked up by an address inside it; an
// address that no module holds is an error of its own, never the program's module.
TEST(RegistrarModule, FoundByAnAddressInsideItOrAnError)
{
    const HMODULE program = GetModuleHandleW(nullptr);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(nullptr, kernel);
    // Memory from the heap belongs to no loaded module, which makes it an address that the lookup
    // has to reject.
    const std::vector<char> heapBlock(64);
    struct Case
    {
        const char* what;
        const void* address;
        HRESULT expected;
        HMODULE module;
    };
    const Case cases[] = {
        {"a function of the program", reinterpret_cast<const void*>(&FunctionOfThisProgram), S_OK,
         program},
        {"a function of a library",
         reinterpret_cast<const void*>(GetProcAddress(kernel, "GetModuleHandleExW")), S_OK, kernel},
        {"a heap block", heapBlock.data(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Reset for each case, so that after a failed lookup it must still be null and cannot hold
        // the module of the case before.
        HMODULE module = nullptr;
        EXPECT_HR(c.expected, HResultFrom([&] { module = ModuleFromAddress(c.address); }));
        EXPECT_EQ(c.module, module);
    }

    // Linked into this program, the registrar is the program's.
    EXPECT_EQ(program, RegistrarModule());

    // A null module would be the program's file: refused.
    EXPECT_HR(E_INVALIDARG, HResultFrom([] { ModuleFileName(nullptr); }));
    // The resource id and the replacements are the ones used elsewhere for a valid module, so the
    // refusal expected here comes down to the null module.
    EXPECT_HR(E_INVALIDARG, HResultFrom([] {
                  UpdateRegistryFromResourceEx(nullptr, ORVANE_IDR_MODULE_SCRIPT, TRUE,
                                               kAppIdReplacement, HKEY_CURRENT_USER);
              }));
}
