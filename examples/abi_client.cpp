// A client that includes only <windows.h> and the C++ library, declares Orvane's
// classes itself, as a host module written from the interface description would, and
// links Orvane.dll through its import library. It proves the exported names, types and
// layouts are what such a client expects. Run under Wine; it prints PASS or FAIL lines.
// Built with clang (as the library) and with g++ (abi_client_gnu); each add-in DLL named on
// the command line (examples/abi_addin.cpp, built with either compiler) throws each of the
// library's exception classes, which this client catches by its class and by the base.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <list>
#include <map>
#include <string>
#include <vector>

// Hand-written import declarations let main call the library as a foreign module would, and each
// outcome goes through Check, which prints a line and feeds the two counters behind the exit code.
// main runs in a straight line: paths, colours, slots, versions, the CKvGlobalData registry, then
// exceptions. The registry part depends on its order, since Initialize sets state that the getters
// read and Uninitialize clears. Exceptions are thrown first by this program itself, then by each
// add-in named on the command line, in CatchWhatTheAddinThrows.
struct IKvFiler;

// Apart from the assignment operator, everything here is static, so calls need no object; main
// makes two objects just to exercise the assignment.
class __declspec(dllimport) CKvGlobalData
{
public:
    static int Initialize(void* frmAssembly);
    static void Uninitialize();
    static int GetFontlib(IUnknown** unknown);
    static int GetGiPalette(IUnknown** unknown);
    static int GetPrintManger(IUnknown** unknown);
    static int GetMexal(IUnknown** unknown);
    static int GetVmbDbCF(IUnknown** factory);
    static int GetProfileCF(IUnknown** factory);
    static int GetSessionCF(IUnknown** factory);
    static int GetSupportCF(IUnknown** factory);
#if defined(ORVANE_EARLIER_RELEASE)
    // Parameter types are part of the exported name, so a build with the wrong setting of
    // ORVANE_EARLIER_RELEASE fails to link here instead of passing shifted arguments at run time.
    // The return type is not part of the name under the g++ naming scheme, so a mistake there
    // would go unnoticed by the linker.
    static int GenVembaAPI(GUID id, wchar_t* name, IUnknown* object, IUnknown** api);
#else
    static int GenVembaAPI(GUID id, wchar_t* name, wchar_t* arguments, IUnknown* object,
                           IUnknown** api);
    static int VersionCompare(wchar_t* first, wchar_t* second, long* result);
#endif
    static GUID GetKvAppID();
    static GUID GetJxAppID();
    static void* GetKvFrmAssembly();
    static int GenIStreamFiler(IKvFiler** ppFiler);
    // Imported data, not a function: the client writes the library's own pointer. The list is
    // created on this side and destroyed on the other, so both must agree on the layout of
    // std::list and on the heap.
    static std::list<unsigned long>* s_pLstSceneDocData;
    CKvGlobalData& operator=(const CKvGlobalData&);
};

class __declspec(dllimport) CKvPathInfo
{
public:
    CKvPathInfo();
    CKvPathInfo(const CKvPathInfo&);
    ~CKvPathInfo();
    const char* getDrive(const char* path);
    const char* getDirectory(const char* path);
    const char* getFolder(const char* path);
    const char* getName(const char* path);
    const char* getTitle(const char* path);
    const char* getExtention(const char* path);
    const char* getPathAs(const char* path, const char* extension);
    const char* getAbsPath(const char* path, const char* basePath);
    const char* getRelPath(const char* path, const char* basePath);
    static int GetFullPath(const wchar_t* basePath, const wchar_t* path, wchar_t* buffer,
                           unsigned int bufferSize);

    // (Private in the library's header; access is not part of the ABI, and calling it here
    // passes a std::string and a std::vector of them across the boundary.)
    int doSplitPath(const std::string& path, std::vector<std::string>& parts);

private:
    // Not read here, but the fields must stay, in this order and with these types: main puts the
    // object on its own stack and the library's constructor fills it, so a missing field would
    // make the object too small.
    char m_cSeparator;
    std::string m_strResult;
};

class __declspec(dllimport) CKvColIndexMap
{
public:
    CKvColIndexMap();
    ~CKvColIndexMap();
    CKvColIndexMap& operator=(const CKvColIndexMap&);
    static std::map<int, unsigned int>& GetColMap();
    static int GetColRGBbyIndex(int index, unsigned int* rgb);
    static int GetColIndexByRGB(unsigned int rgb, int* index);
    static int ChangeStdColorToCADColor(int position, unsigned int* rgb);

private:
    static void Init();
};

class __declspec(dllimport) CKvTlsIndex
{
public:
    // The name of the enum goes into the exported function names, its enumerators do not. A client
    // can therefore declare a key of its own without the library knowing it. The fixed int type
    // keeps the argument's size the same on both sides.
    enum TLSINDEX : int
    {
        TLS_FIRST_KEY_OF_THIS_CLIENT = 0x4242
    };
    CKvTlsIndex& operator=(const CKvTlsIndex&);
    static int SetTlsIndex(TLSINDEX key, DWORD index);
    static int GetTlsIndex(TLSINDEX key, DWORD* index);
    static void RemoveTlsIndex(TLSINDEX key);
};

// The virtual destructor puts a table pointer ahead of m_nType, and the order of virtual functions
// fixes their slots. Adding, removing or reordering one here would make calls land in the wrong
// slot of the library's table.
class __declspec(dllimport) CKvException
{
public:
    explicit CKvException(unsigned int type);
    CKvException(const CKvException&);
    virtual ~CKvException();
    CKvException& operator=(const CKvException&);
    unsigned int m_nType;
};

class __declspec(dllimport) CKvOperationException : public CKvException
{
public:
    CKvOperationException();
    CKvOperationException(const CKvOperationException&);
    ~CKvOperationException() override;
    // New in this class, not an override: the base declares no GetErrorMessage, so a handler that
    // catches CKvException can read m_nType but cannot ask for the message.
    virtual int GetErrorMessage(wchar_t* buffer, unsigned int size, unsigned int* help);
};

class __declspec(dllimport) CKvDataBaseException : public CKvException
{
public:
    CKvDataBaseException();
    CKvDataBaseException(const CKvDataBaseException&);
    ~CKvDataBaseException() override;
    virtual int GetErrorMessage(wchar_t* buffer, unsigned int size, unsigned int* help);
};

#if !defined(ORVANE_EARLIER_RELEASE)
// The copy constructor is the sole constructor declared, so this client can catch such an
// exception but not create one; the add-ins throw it.
class __declspec(dllimport) CKvQrnException : public CKvException
{
public:
    // Empty on purpose of use: with int as the fixed underlying type, the enum can hold a value
    // that has no name, such as the 42 the add-in throws.
    enum QrnExceptionCode : int
    {
    };
    CKvQrnException(const CKvQrnException&);
    ~CKvQrnException() override;
    virtual int GetErrorMessage(wchar_t* buffer, unsigned int size, unsigned int* help);
    QrnExceptionCode _exception_code() const;
};
#endif

namespace {

int g_passes = 0;
int g_failures = 0;

void Check(bool ok, const char* what)
{
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", what);
    // Both branches are int variables, so the conditional yields the variable itself and the
    // increment changes the chosen counter.
    ++(ok ? g_passes : g_failures);
}

// Each exception class thrown by an add-in (by another compiler, maybe), caught by its
// class and by the base class, intact: its kind, its detail code, its virtual table.
void CatchWhatTheAddinThrows(const char* addin)
{
    const std::string from = std::string(" from ") + addin;
    HMODULE module = LoadLibraryA(addin);
    // (Through void*: a direct cast between function types warns, -Wcast-function-type.)
    void* const address =
        module ? reinterpret_cast<void*>(GetProcAddress(module, "OrvaneAddinThrow")) : nullptr;
    auto throwKind = reinterpret_cast<void (*)(int)>(address);
    // One check covers two failures, a DLL that does not load and one without the export, since
    // both leave the pointer null. The remaining checks are then skipped, not counted as failed.
    Check(throwKind != nullptr, (std::string(addin) + " loaded").c_str());
    if (throwKind)
    {
        wchar_t buffer[4] = {};
        unsigned int help = 0;
        bool ok = false;
        try
        {
            throwKind(0);
        }
        catch (CKvDataBaseException& e)
        {
            // The call goes through the table pointer that the add-in's throw left in the object,
            // so it tests the virtual table as well as the field. The 4 is the length of buffer in
            // wide characters.
            ok = e.m_nType == 0 && e.GetErrorMessage(buffer, 4, &help) == 1;
        }
        Check(ok, ("CKvDataBaseException" + from + " caught by its class").c_str());
        // Cleared before each throw; otherwise the success of the previous kind would hide a call
        // that returned without throwing.
        ok = false;
        try
        {
            throwKind(1);
        }
        catch (CKvOperationException& e)
        {
            ok = e.m_nType == 1 && e.GetErrorMessage(buffer, 4, &help) == 1;
        }
        Check(ok, ("CKvOperationException" + from + " caught by its class").c_str());
#if !defined(ORVANE_EARLIER_RELEASE)
        ok = false;
        try
        {
            throwKind(2);
        }
        catch (const CKvQrnException& e)
        {
            ok = e.m_nType == 2 && e._exception_code() == 42;
        }
        Check(ok, ("CKvQrnException" + from + " caught by its class").c_str());
        // Must match the add-in's switch: if the add-in is built with ORVANE_EARLIER_RELEASE and
        // this client is not, kind 2 falls to its default branch, throws nothing and fails the
        // checks.
        const int kinds = 3;
#else
        const int kinds = 2;
#endif
        for (int kind = 0; kind < kinds; ++kind)
        {
            // 99 survives when nothing is thrown. Like 98 below, it lies outside the kinds 0 to 2,
            // so either outcome fails the comparison, which relies on the add-in's kind number
            // being equal to m_nType.
            unsigned int caught = 99;
            try
            {
                throwKind(kind);
            }
            catch (const CKvException& e)
            {
                caught = e.m_nType;
            }
            catch (...)
            {
                caught = 98;  // thrown, but not as a CKvException
            }
            Check(caught == static_cast<unsigned int>(kind),
                  ("kind " + std::to_string(kind) + from + " caught as CKvException").c_str());
        }
    }
    // Comes after the last handler has ended, when the thrown objects are already destroyed and
    // nothing needs the add-in's code any more.
    if (module) FreeLibrary(module);
}

}  // namespace

int main(int argc, char** argv)
{
    CKvPathInfo path;
    Check(std::string(path.getName(R"(C:\a\b\c.txt)")) == "c.txt", "CKvPathInfo::getName");
    // The base is a file, so the path is relative to its folder C:\a\b: one step up to C:\a, then
    // x\d.txt.
    Check(std::string(path.getRelPath(R"(C:\a\x\d.txt)", R"(C:\a\b\base.dwg)")) == R"(..\x\d.txt)",
          "CKvPathInfo::getRelPath");
    // Starts with one element to show that the split appends. The path has four parts, so the size
    // and the returned total are both 5, and the library has to grow a buffer that this client
    // allocated.
    std::vector<std::string> parts{"kept"};
    Check(path.doSplitPath(std::string(R"(C:\plans\ground floor\level 1.dwg)"), parts) == 5 &&
              parts.size() == 5 && parts[0] == "kept" && parts[1] == "C:" &&
              parts[3] == "ground floor" && parts[4] == "level 1.dwg",
          "CKvPathInfo::doSplitPath takes a std::string and fills a std::vector of them");
    CKvPathInfo copy(path);
    // Just the last extension is dropped: archive.tar.gz gives archive.tar.
    Check(std::string(copy.getTitle("C:\\a\\archive.tar.gz")) == "archive.tar",
          "CKvPathInfo copy and getTitle");
    wchar_t full[MAX_PATH] = {};
    // The second path is already absolute, on another drive, so the base has no effect and the
    // path comes back unchanged.
    Check(CKvPathInfo::GetFullPath(L"C:\\a\\b\\doc.dwg", L"D:\\y\\x.txt", full, MAX_PATH) == 1 &&
              std::wcscmp(full, L"D:\\y\\x.txt") == 0,
          "CKvPathInfo::GetFullPath");

    CKvColIndexMap colours;
    unsigned int rgb = 0;
    int index = 0;
    Check(CKvColIndexMap::GetColMap().size() == 255, "CKvColIndexMap fills its std::map");
    // This grey, like the white below, has three equal bytes, so the expected values hold
    // whichever end red is stored at.
    Check(CKvColIndexMap::GetColRGBbyIndex(8, &rgb) == 1 && rgb == 0x808080,
          "CKvColIndexMap::GetColRGBbyIndex");
    Check(CKvColIndexMap::GetColIndexByRGB(0xFFFFFF, &index) == 1 && index == 7,
          "CKvColIndexMap::GetColIndexByRGB");

    CKvColIndexMap otherColours;
    // The operator must return its left operand by reference, which the address comparison shows;
    // the call also makes the linker resolve the exported operator.
    Check(&(colours = otherColours) == &colours, "CKvColIndexMap assignment");

    DWORD slot = 0;
    // The 5 is merely a number to store and read back; no thread-local slot is allocated. Since
    // slot starts at 0, a 5 can come from nowhere but the lookup.
    CKvTlsIndex::SetTlsIndex(CKvTlsIndex::TLS_FIRST_KEY_OF_THIS_CLIENT, 5);
    Check(CKvTlsIndex::GetTlsIndex(CKvTlsIndex::TLS_FIRST_KEY_OF_THIS_CLIENT, &slot) == 1 &&
              slot == 5,
          "CKvTlsIndex with DWORD");
    CKvTlsIndex slots;
    const CKvTlsIndex otherSlots{};
    Check(&(slots = otherSlots) == &slots, "CKvTlsIndex assignment");

#if !defined(ORVANE_EARLIER_RELEASE)
    // Arrays, because the parameters are pointers to non-const text and a literal would not
    // convert. The second part decides, 3 against 0, although the third is lower, 0 against 3; the
    // result 3 stands for newer or equal.
    wchar_t first[] = L"10.3.0.121", second[] = L"10.0.3.0";
    long result = 0;
    Check(CKvGlobalData::VersionCompare(first, second, &result) == 1 && result == 3,
          "CKvGlobalData::VersionCompare");
#endif

    // The registry without COM initialised on this thread: no component can be created,
    // and everything answers safely.
    int host = 0;
    // The call is expected to return 0 and still keep the frame pointer, which the next check
    // reads back. An int serves as the host because its address alone is compared.
    Check(CKvGlobalData::Initialize(&host) == 0, "CKvGlobalData::Initialize without COM");
    Check(CKvGlobalData::GetKvFrmAssembly() == &host, "CKvGlobalData::GetKvFrmAssembly");
    // A non-null marker, never dereferenced: the null test right after GetFontlib proves that a
    // failing getter clears the out parameter instead of leaving it alone.
    IUnknown* component = reinterpret_cast<IUnknown*>(1);
    Check(CKvGlobalData::GetFontlib(&component) == 0 && component == nullptr &&
              CKvGlobalData::GetGiPalette(&component) == 0 &&
              CKvGlobalData::GetPrintManger(&component) == 0 &&
              CKvGlobalData::GetMexal(&component) == 0,
          "CKvGlobalData getters with nothing held");
    Check(CKvGlobalData::GetVmbDbCF(&component) == 0 &&
              CKvGlobalData::GetProfileCF(&component) == 0 &&
              CKvGlobalData::GetSessionCF(&component) == 0 &&
              CKvGlobalData::GetSupportCF(&component) == 0 && component == nullptr,
          "CKvGlobalData class factories with nothing held");
#if defined(ORVANE_EARLIER_RELEASE)
    Check(CKvGlobalData::GenVembaAPI(GUID(), nullptr, nullptr, &component) == 0,
          "CKvGlobalData::GenVembaAPI with nothing held");
#else
    Check(CKvGlobalData::GenVembaAPI(GUID(), nullptr, nullptr, nullptr, &component) == 0,
          "CKvGlobalData::GenVembaAPI with nothing held");
#endif
    const GUID kv = CKvGlobalData::GetKvAppID();
    const GUID jx = CKvGlobalData::GetJxAppID();
    Check(kv.Data1 == 0xDA6666E6 && jx.Data1 == 0x388879E9, "CKvGlobalData application GUIDs");
    // Ownership passes to the library here: Uninitialize is expected to delete the list and null
    // the pointer, so the client must not delete it as well. It also drops the frame pointer,
    // hence its place after the getter checks.
    CKvGlobalData::s_pLstSceneDocData = new std::list<unsigned long>{1, 2, 3};
    CKvGlobalData::Uninitialize();
    Check(CKvGlobalData::s_pLstSceneDocData == nullptr &&
              CKvGlobalData::GetKvFrmAssembly() == nullptr,
          "CKvGlobalData::Uninitialize destroys the client's list");
    CKvGlobalData a;
    const CKvGlobalData b{};
    Check(&(a = b) == &a, "CKvGlobalData assignment");

    // The throw and the handler are both in this program, so this tests the imported constructor
    // and type information without an add-in.
    bool caught = false;
    try
    {
        throw CKvOperationException();
    }
    catch (const CKvException& e)
    {
        caught = e.m_nType == 1;
    }
    Check(caught, "CKvOperationException caught as CKvException");
    // Starts at 1 because argv[0] is the program itself. Without arguments no add-in is tested and
    // the total is simply lower.
    for (int i = 1; i < argc; ++i) CatchWhatTheAddinThrows(argv[i]);

    std::printf("%d passed, %d failed\n", g_passes, g_failures);
    return g_failures == 0 ? 0 : 1;
}
