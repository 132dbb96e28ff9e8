// Orvane.dll's export table, read from the loaded image: every export is by name and
// the members of the exported classes are all there.
#include <windows.h>

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace {

std::string Demangle(const char* name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && text ? text : name;
    std::free(text);
    return result;
}

struct ExportTable
{
    std::set<std::string> names;  // demangled
    DWORD functionCount = 0;
    DWORD nameCount = 0;
};

ExportTable ReadExports(HMODULE dll)
{
    ExportTable t;
    const auto* base = reinterpret_cast<const BYTE*>(dll);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
    t.functionCount = exp->NumberOfFunctions;
    t.nameCount = exp->NumberOfNames;
    for (DWORD i = 0; i < exp->NumberOfNames; ++i)
        t.names.insert(Demangle(reinterpret_cast<const char*>(base + names[i])));
    return t;
}

}  // namespace

TEST(Exports, EveryExportHasAName)
{
    const ExportTable t = ReadExports(LoadLibraryW(L"Orvane.dll"));
    EXPECT_EQ(t.functionCount, t.nameCount) << "no export by ordinal only";
}

TEST(Exports, NamesOfTheLibrary)
{
    const ExportTable t = ReadExports(LoadLibraryW(L"Orvane.dll"));
    const char* const expected[] = {
        // COM server
        "DllCanUnloadNow",
        "DllGetClassObject",
        "DllRegisterServer",
        "DllUnregisterServer",
        // CKvGlobalData
        "CKvGlobalData::GenIStreamFiler(IKvFiler**)",
        "CKvGlobalData::VersionCompare(wchar_t*, wchar_t*, long*)",
        // CKvPathInfo
        "CKvPathInfo::CKvPathInfo()",
        "CKvPathInfo::CKvPathInfo(CKvPathInfo const&)",
        "CKvPathInfo::~CKvPathInfo()",
        "CKvPathInfo::getDrive(char const*)",
        "CKvPathInfo::getDirectory(char const*)",
        "CKvPathInfo::getFolder(char const*)",
        "CKvPathInfo::getName(char const*)",
        "CKvPathInfo::getTitle(char const*)",
        "CKvPathInfo::getExtention(char const*)",
        "CKvPathInfo::getPathAs(char const*, char const*)",
        "CKvPathInfo::getAbsPath(char const*, char const*)",
        "CKvPathInfo::getRelPath(char const*, char const*)",
        "CKvPathInfo::GetFullPath(wchar_t const*, wchar_t const*, wchar_t*, unsigned int)",
        // CKvColIndexMap
        "CKvColIndexMap::CKvColIndexMap()",
        "CKvColIndexMap::~CKvColIndexMap()",
        "CKvColIndexMap::operator=(CKvColIndexMap const&)",
        "CKvColIndexMap::Init()",
        "CKvColIndexMap::GetColMap()",
        "CKvColIndexMap::GetColRGBbyIndex(int, unsigned int*)",
        "CKvColIndexMap::GetColIndexByRGB(unsigned int, int*)",
        "CKvColIndexMap::ChangeStdColorToCADColor(int, unsigned int*)",
        // exceptions
        "CKvException::CKvException(unsigned int)",
        "CKvException::CKvException(CKvException const&)",
        "CKvException::~CKvException()",
        "CKvException::operator=(CKvException const&)",
        "vtable for CKvException",
        "CKvDataBaseException::CKvDataBaseException()",
        "CKvDataBaseException::GetErrorMessage(wchar_t*, unsigned int, unsigned int*)",
        "CKvDataBaseException::GetErrorMessage(OrvaneFx::CStringW&, unsigned int*)",
        "vtable for CKvDataBaseException",
        "CKvOperationException::CKvOperationException()",
        "vtable for CKvOperationException",
        "CKvQrnException::CKvQrnException()",
        "CKvQrnException::CKvQrnException(CKvQrnException::QrnExceptionCode)",
        "CKvQrnException::SetExceptionCode(CKvQrnException::QrnExceptionCode)",
        "CKvQrnException::_exception_code() const",
        "vtable for CKvQrnException",
        // CKvTlsIndex
        "CKvTlsIndex::operator=(CKvTlsIndex const&)",
        "CKvTlsIndex::SetTlsIndex(CKvTlsIndex::TLSINDEX, unsigned long)",
        "CKvTlsIndex::GetTlsIndex(CKvTlsIndex::TLSINDEX, unsigned long*)",
        "CKvTlsIndex::RemoveTlsIndex(CKvTlsIndex::TLSINDEX)",
    };
    for (const char* name : expected)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(1u, t.names.count(name));
    }
}
