// Orvane.dll's export table, read from the loaded image and checked both ways against
// the library's interface: every name the interface lists is exported, and nothing
// else is, apart from what the GNU C++ ABI adds by itself (listed below with why).
// The same table describes both releases; the earlier release's differences are marked.
#include <windows.h>

#include "tests/common/wintest.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Marks which release a row of kInterface belongs to. A signature that differs between releases
// takes two rows, one for each, as GenVembaAPI does.
enum Release
{
    kBoth,
    kCurrentOnly,
    kEarlierOnly,
};

#if defined(ORVANE_EARLIER_RELEASE)
// The build's release is kEarlierOnly or kCurrentOnly, never kBoth, so code that selects rows has
// to accept kBoth separately.
constexpr Release kThisRelease = kEarlierOnly;
#else
constexpr Release kThisRelease = kCurrentOnly;
#endif

struct Expected
{
    // Compared as text with the output of Demangle, so spacing, "> >" and ABI tags must match the
    // demangler exactly. C functions such as DllGetClassObject stand under their plain names.
    const char* name;  // demangled
    Release release;
};

// The library's exports by name: 77 in the current release, 65 in the earlier one.
const Expected kInterface[] = {
    // COM server
    {"DllCanUnloadNow", kBoth},
    {"DllGetClassObject", kBoth},
    {"DllRegisterServer", kBoth},
    {"DllUnregisterServer", kBoth},
    // CKvGlobalData
    {"CKvGlobalData::GenIStreamFiler(IKvFiler**)", kBoth},
    {"CKvGlobalData::Initialize(void*)", kBoth},
    {"CKvGlobalData::Uninitialize()", kBoth},
    {"CKvGlobalData::GetFontlib(IUnknown**)", kBoth},
    {"CKvGlobalData::GetGiPalette(IUnknown**)", kBoth},
    {"CKvGlobalData::GetPrintManger(IUnknown**)", kBoth},
    {"CKvGlobalData::GetMexal(IUnknown**)", kBoth},
    {"CKvGlobalData::GetVmbDbCF(IUnknown**)", kBoth},
    {"CKvGlobalData::GetProfileCF(IUnknown**)", kBoth},
    {"CKvGlobalData::GetSessionCF(IUnknown**)", kBoth},
    {"CKvGlobalData::GetSupportCF(IUnknown**)", kBoth},
    {"CKvGlobalData::GenVembaAPI(_GUID, wchar_t*, wchar_t*, IUnknown*, IUnknown**)", kCurrentOnly},
    {"CKvGlobalData::GenVembaAPI(_GUID, wchar_t*, IUnknown*, IUnknown**)", kEarlierOnly},
    {"CKvGlobalData::GetKvAppID()", kBoth},
    {"CKvGlobalData::GetJxAppID()", kBoth},
    {"CKvGlobalData::GetKvFrmAssembly()", kBoth},
    // (the std::list in its type carries the C++11 string ABI tag)
    {"CKvGlobalData::s_pLstSceneDocData[abi:cxx11]", kBoth},
    {"CKvGlobalData::operator=(CKvGlobalData const&)", kBoth},
    {"CKvGlobalData::VersionCompare(wchar_t*, wchar_t*, long*)", kCurrentOnly},
    // CKvPathInfo
    {"CKvPathInfo::CKvPathInfo()", kBoth},
    {"CKvPathInfo::CKvPathInfo(CKvPathInfo const&)", kBoth},
    {"CKvPathInfo::~CKvPathInfo()", kBoth},
    {"CKvPathInfo::getDrive(char const*)", kBoth},
    {"CKvPathInfo::getDirectory(char const*)", kBoth},
    {"CKvPathInfo::getFolder(char const*)", kBoth},
    {"CKvPathInfo::getName(char const*)", kBoth},
    {"CKvPathInfo::getTitle(char const*)", kBoth},
    {"CKvPathInfo::getExtention(char const*)", kBoth},
    {"CKvPathInfo::getPathAs(char const*, char const*)", kBoth},
    {"CKvPathInfo::doSplitPath(std::__cxx11::basic_string<char, std::char_traits<char>, "
     "std::allocator<char> > const&, std::vector<std::__cxx11::basic_string<char, "
     "std::char_traits<char>, std::allocator<char> >, std::allocator<std::__cxx11::basic_string"
     "<char, std::char_traits<char>, std::allocator<char> > > >&)",
     kBoth},
    {"CKvPathInfo::getAbsPath(char const*, char const*)", kBoth},
    {"CKvPathInfo::getRelPath(char const*, char const*)", kBoth},
    {"CKvPathInfo::GetFullPath(wchar_t const*, wchar_t const*, wchar_t*, unsigned int)", kBoth},
    // CKvColIndexMap
    {"CKvColIndexMap::CKvColIndexMap()", kBoth},
    {"CKvColIndexMap::~CKvColIndexMap()", kBoth},
    {"CKvColIndexMap::operator=(CKvColIndexMap const&)", kBoth},
    {"CKvColIndexMap::Init()", kBoth},
    {"CKvColIndexMap::GetColMap()", kBoth},
    {"CKvColIndexMap::GetColRGBbyIndex(int, unsigned int*)", kBoth},
    {"CKvColIndexMap::GetColIndexByRGB(unsigned int, int*)", kBoth},
    {"CKvColIndexMap::ChangeStdColorToCADColor(int, unsigned int*)", kCurrentOnly},
    // Exceptions (the base's GetErrorMessage overloads are pure and have no code)
    {"CKvException::CKvException(unsigned int)", kBoth},
    {"CKvException::CKvException(CKvException const&)", kBoth},
    {"CKvException::~CKvException()", kBoth},
    {"CKvException::operator=(CKvException const&)", kBoth},
    {"vtable for CKvException", kBoth},
    {"CKvDataBaseException::CKvDataBaseException()", kBoth},
    {"CKvDataBaseException::CKvDataBaseException(CKvDataBaseException const&)", kBoth},
    {"CKvDataBaseException::~CKvDataBaseException()", kBoth},
    {"CKvDataBaseException::operator=(CKvDataBaseException const&)", kBoth},
    {"CKvDataBaseException::GetErrorMessage(wchar_t*, unsigned int, unsigned int*)", kBoth},
    {"CKvDataBaseException::GetErrorMessage(OrvaneFx::CStringW&, unsigned int*)", kBoth},
    {"vtable for CKvDataBaseException", kBoth},
    {"CKvOperationException::CKvOperationException()", kBoth},
    {"CKvOperationException::CKvOperationException(CKvOperationException const&)", kBoth},
    {"CKvOperationException::~CKvOperationException()", kBoth},
    {"CKvOperationException::operator=(CKvOperationException const&)", kBoth},
    {"CKvOperationException::GetErrorMessage(wchar_t*, unsigned int, unsigned int*)", kBoth},
    {"CKvOperationException::GetErrorMessage(OrvaneFx::CStringW&, unsigned int*)", kBoth},
    {"vtable for CKvOperationException", kBoth},
    {"CKvQrnException::CKvQrnException()", kCurrentOnly},
    {"CKvQrnException::CKvQrnException(CKvQrnException::QrnExceptionCode)", kCurrentOnly},
    {"CKvQrnException::CKvQrnException(CKvQrnException const&)", kCurrentOnly},
    {"CKvQrnException::~CKvQrnException()", kCurrentOnly},
    {"CKvQrnException::operator=(CKvQrnException const&)", kCurrentOnly},
    {"CKvQrnException::GetErrorMessage(wchar_t*, unsigned int, unsigned int*)", kCurrentOnly},
    {"CKvQrnException::GetErrorMessage(OrvaneFx::CStringW&, unsigned int*)", kCurrentOnly},
    {"CKvQrnException::SetExceptionCode(CKvQrnException::QrnExceptionCode)", kCurrentOnly},
    {"CKvQrnException::_exception_code() const", kCurrentOnly},
    {"vtable for CKvQrnException", kCurrentOnly},
    // CKvTlsIndex
    {"CKvTlsIndex::operator=(CKvTlsIndex const&)", kBoth},
    {"CKvTlsIndex::SetTlsIndex(CKvTlsIndex::TLSINDEX, unsigned long)", kBoth},
    {"CKvTlsIndex::GetTlsIndex(CKvTlsIndex::TLSINDEX, unsigned long*)", kBoth},
    {"CKvTlsIndex::RemoveTlsIndex(CKvTlsIndex::TLSINDEX)", kBoth},
};

// Takes the rows for both releases plus those for the one being built. The set merges repeated
// rows, so a duplicate shows up as a size too small in the test's count check.
std::set<std::string> InterfaceOfThisRelease()
{
    std::set<std::string> names;
    for (const Expected& e : kInterface)
        if (e.release == kBoth || e.release == kThisRelease) names.insert(e.name);
    return names;
}

// What the GNU C++ ABI exports besides: the run-time type information of each exported
// polymorphic class (so that a client can catch the exceptions by type), and the other
// variants of constructors and destructors (see AbiVariant).
std::set<std::string> AbiAdditions()
{
    // These names are kept apart from kInterface so that they don't enter its count. The test
    // still requires each of them to be exported, and any other ABI symbol, such as a "typeinfo
    // name for" entry, is reported as unexpected.
    std::set<std::string> names = {"typeinfo for CKvException", "typeinfo for CKvDataBaseException",
                                   "typeinfo for CKvOperationException"};
    // Follows the kCurrentOnly rows of the class in kInterface. Without the condition the earlier
    // release would fail for a missing name.
    if (kThisRelease == kCurrentOnly) names.insert("typeinfo for CKvQrnException");
    return names;
}

// A constructor is emitted as complete-object (C1) and base-object (C2) variant, a
// destructor as complete (D1), base (D2) and, when virtual, deleting (D0) variant. All
// variants of one member demangle to the same text; this gives the variant's code.
std::string AbiVariant(const std::string& mangled)
{
    // The E closes the nested name in the mangled text, and the parameters follow it. In
    // _ZN11CKvPathInfoC1Ev the search finds "C1E", and the first two characters, "C1", are
    // returned.
    for (const char* code : {"C1E", "C2E", "D0E", "D1E", "D2E"})
        if (mangled.find(code) != std::string::npos) return std::string(code, 2);
    // Ordinary functions, data, vtables and C names share the empty code, so a second export under
    // the same demangled name counts as a duplicate.
    return std::string();
}

// A name that can't be demangled, such as the plain C name DllCanUnloadNow, comes back unchanged
// and can still be looked up in the interface.
std::string Demangle(const std::string& name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    std::string result = status == 0 && text ? text : name;
    // The demangler allocates its result with malloc, so it is released with free, after the copy
    // into result. On failure text is null, which free accepts.
    std::free(text);
    return result;
}

// Holds copies of the names rather than pointers into the image. functionCount is kept beside them
// because the export directory counts functions and names separately.
struct ExportTable
{
    std::vector<std::string> mangled;
    DWORD functionCount = 0;
};

// Works on a module mapped by the loader: the handle is its base address, and the header's
// relative addresses become pointers by adding that base. A file read from disk as plain bytes
// would need its section offsets translated first. The handle must not be null and the module must
// have an export directory, as neither is checked here.
ExportTable ReadExports(HMODULE dll)
{
    ExportTable t;
    const auto* base = reinterpret_cast<const BYTE*>(dll);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // IMAGE_NT_HEADERS has the layout of this build's own bitness, which fits because a DLL loaded
    // for execution has the same bitness as its process.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    // An array of relative addresses, each leading to a zero-terminated name, so every element
    // needs the base added again.
    const auto* names = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
    t.functionCount = exp->NumberOfFunctions;
    for (DWORD i = 0; i < exp->NumberOfNames; ++i)
        t.mangled.push_back(reinterpret_cast<const char*>(base + names[i]));
    return t;
}

class Exports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, and it returns before
        // ReadExports could be given a null handle.
        ASSERT_NE(nullptr, testkit::OrvaneDll());
        table = ReadExports(testkit::OrvaneDll());
    }
    // Filled anew for each test, since every test gets its own fixture object.
    ExportTable table;
};

}  // namespace

TEST_F(Exports, EveryExportHasAName)
{
    // An export by ordinal only adds to functionCount but not to mangled, so the two numbers part.
    EXPECT_EQ(table.functionCount, table.mangled.size()) << "no export by ordinal only";
}

TEST_F(Exports, TheInterfaceIsExportedAndNothingElse)
{
    const std::set<std::string> expected = InterfaceOfThisRelease();
    // Checks the list itself before it is used: a row that is lost, duplicated or marked with the
    // wrong release changes the size. Adding an export means changing this number too.
    EXPECT_EQ(kThisRelease == kCurrentOnly ? 77u : 65u, expected.size());
    const std::set<std::string> additions = AbiAdditions();

    // A constructor exported as C1 and C2 gives one key with two codes, while a plain function
    // gives one key with the empty code.
    std::map<std::string, std::set<std::string>> variants;  // demangled -> variant codes
    for (const std::string& mangled : table.mangled)
    {
        const std::string name = Demangle(mangled);
        SCOPED_TRACE(name);
        const std::string variant = AbiVariant(mangled);
        // Insertion fails only if this name already has this code, so C1 and C2 of one constructor
        // pass and a second C1 does not.
        EXPECT_TRUE(variants[name].insert(variant).second) << "exported twice";
        // First direction: nothing may be exported that neither list names.
        EXPECT_TRUE(expected.count(name) || additions.count(name))
            << "exported, not in the interface";
    }
    for (const std::string& name : expected)
    {
        SCOPED_TRACE(name);
        // Second direction: a listed name without a key was never exported. One variant is enough
        // here, so a constructor with C1 but no C2 still passes.
        EXPECT_EQ(1u, variants.count(name)) << "missing";
    }
    // The ABI names must be present as well as permitted, or clients could not catch these
    // exceptions by type.
    for (const std::string& name : additions) EXPECT_EQ(1u, variants.count(name)) << name;
    // Only constructors and destructors come in variants.
    for (const auto& entry : variants)
    {
        // A single code, the empty one included, needs no check. With two or more, each must
        // belong to a constructor or destructor, so a set holding "" and "C1" fails on the empty
        // code.
        if (entry.second.size() == 1) continue;
        SCOPED_TRACE(entry.first);
        for (const std::string& code : entry.second)
            EXPECT_TRUE(code == "C1" || code == "C2" || code == "D0" || code == "D1" ||
                        code == "D2")
                << "variant " << code;
    }
}
