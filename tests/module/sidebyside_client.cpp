// A COM client of the filer as a CAD host uses it, built in both bitnesses; the
// side-by-side and package tests run it against one prefix in every state of the
// registration. It knows the filer by its ProgIDs and by its interface only.
//   sidebyside_client served FOLDER   the filer of this bitness comes from FOLDER: by each
//                                     ProgID, through IDispatch by name, and through
//                                     proxies between apartments (STA to MTA, MTA to STA)
//   sidebyside_client none            no filer can be created (nothing of this bitness)
//   sidebyside_client foreign DLL     the filer of DLL (loaded by path) while only the type
//                                     library of the other platform is registered
//   sidebyside_client unregistered DLL  the same while no type library is registered
// GoogleTest options may come first. Exit code 0 when every check held. Two more modes
// serve the test script:
//   sidebyside_client state           prints, one line each, what of the registration
//                                     exists in both registry views (run it as 64-bit)
//   sidebyside_client lock|unlock 32|64  denies (gives back) reading the class key of
//                                     that registry view
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <sddl.h>

#include "orvane/orvane_idl.h"
#include "tests/common/dispatch.h"
#include "tests/common/wintest.h"
#include "tests/fakes/faultyistream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using testkit::ComPtr;
using testkit::Hr;
using testkit::I4;
using testkit::InvokeByName;
using testkit::kVtLongPtr;
using testkit::LongPtr;
using testkit::LongPtrOf;

namespace {

struct Config
{
    std::wstring mode;
    std::wstring argument;  // the folder or the DLL
} g_config;

constexpr unsigned kBits = sizeof(void*) * 8;

LONG_PTR AddressOf(const void* p)
{
    return reinterpret_cast<LONG_PTR>(p);
}

std::wstring FileName(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring Folder(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The file of the module whose code the object's first virtual function lies in: the
// library for the object itself, a system DLL for a proxy.
std::wstring OwningModule(IUnknown* object)
{
    void* const* vtable = *reinterpret_cast<void* const* const*>(object);
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(vtable[0]), &module))
        return L"<no module>";
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(module, path, MAX_PATH * 2);
    return path;
}

HRESULT CreateByProgId(const wchar_t* progId, REFIID iid, void** object)
{
    CLSID clsid = GUID_NULL;
    const HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}


// Waits for `handle` in a single-threaded apartment: calls into the apartment's objects
// are served meanwhile.
void WaitServingCalls(HANDLE handle)
{
    DWORD index = 0;
    ASSERT_HR(S_OK, CoWaitForMultipleHandles(0, INFINITE, 1, &handle, &index));
}

class Thread
{
public:
    explicit Thread(std::function<void()> body) : m_body(std::move(body))
    {
        m_handle = CreateThread(nullptr, 0, &Thread::Run, this, 0, nullptr);
    }
    ~Thread()
    {
        if (m_handle) CloseHandle(m_handle);
    }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    HANDLE Handle() const { return m_handle; }

private:
    static DWORD WINAPI Run(void* self)
    {
        static_cast<Thread*>(self)->m_body();
        return 0;
    }
    std::function<void()> m_body;
    HANDLE m_handle = nullptr;
};

class Event
{
public:
    Event() : m_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(m_handle); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE Handle() const { return m_handle; }
    void Set() { SetEvent(m_handle); }

private:
    HANDLE m_handle;
};

// --- In the creating apartment, by ProgID

TEST(ByProgId, EachProgIdGivesTheFilerOfThisBitnessAndItsIDispatchWorks)
{
    for (const wchar_t* progId : {L"Orvane.KvIStreamFiler.1", L"Orvane.KvIStreamFiler"})
    {
        SCOPED_TRACE(testing::Message() << kBits << "-bit client, " << testkit::Narrow(progId));
        ComPtr<IDispatch> filer;
        ASSERT_HR(S_OK, CreateByProgId(progId, IID_IDispatch, filer.PutVoid()));
        const std::wstring module = OwningModule(filer.Get());
        EXPECT_EQ(0, lstrcmpiW(Folder(module).c_str(), g_config.argument.c_str()))
            << "served by " << testkit::Narrow(module);

        ComPtr<IStream> stream;
        ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()));
        EXPECT_HR(S_OK, InvokeByName(filer.Get(), L"Attach", {LongPtr(AddressOf(stream.Get()))},
                                     nullptr));
        EXPECT_HR(S_OK, InvokeByName(filer.Get(), L"SaveLong", {I4(-2)}, nullptr));
        VARIANT detached;
        VariantInit(&detached);
        EXPECT_HR(S_OK, InvokeByName(filer.Get(), L"Detach", {}, &detached));
        EXPECT_EQ(kVtLongPtr, detached.vt);
        EXPECT_EQ(AddressOf(stream.Get()), LongPtrOf(detached));
        STATSTG stat = {};
        ASSERT_HR(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
        EXPECT_EQ(4u, stat.cbSize.QuadPart);
    }
}

TEST(NotRegistered, NoProgIdGivesAFiler)
{
    for (const wchar_t* progId : {L"Orvane.KvIStreamFiler.1", L"Orvane.KvIStreamFiler"})
    {
        SCOPED_TRACE(testing::Message() << kBits << "-bit client, " << testkit::Narrow(progId));
        ComPtr<IUnknown> filer;
        EXPECT_FALSE(SUCCEEDED(CreateByProgId(progId, IID_IUnknown, filer.PutVoid())));
        EXPECT_EQ(nullptr, filer.Get());
    }
}

// --- Through proxies between apartments

enum class Direction
{
    StaToMta,  // made in a single-threaded apartment, used from the multithreaded one
    MtaToSta   // made in the multithreaded apartment, used from a single-threaded one
};

std::ostream& operator<<(std::ostream& out, Direction d)
{
    return out << (d == Direction::StaToMta ? "made in an STA, used from the MTA"
                                            : "made in the MTA, used from an STA");
}

// What a host does with a filer it got from another apartment. Every address (the stream,
// the source and the destination of the bytes) lies above 4 GB in a 64-bit process.
void UseThroughProxy(IKvFiler* filer)
{
    EXPECT_NE(0, lstrcmpiW(L"Orvane.dll", FileName(OwningModule(filer)).c_str()))
        << "the filer is called directly, not through a proxy";
    UINT count = 0xdeadbeef;
    EXPECT_HR(S_OK, filer->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);

    fakes::HighAddressStream high;
    ASSERT_NE(nullptr, high.Stream());
    if (kBits == 64)
    {
        ASSERT_TRUE(high.Ok()) << "no memory above 4 GB";
    }
    fakes::FaultyIStream& stream = *high.Stream();
    for (int i = 0; i < 16; ++i) high.Source()[i] = static_cast<unsigned char>(0xA0 + i);

    // Saving through the virtual table.
    EXPECT_HR(S_OK, filer->Attach(AddressOf(&stream)));
    EXPECT_HR(S_OK, filer->SaveLong(-2));
    testkit::UniqueBstr text(SysAllocString(L"abc"));
    EXPECT_HR(S_OK, filer->SaveString(text.Get()));
    EXPECT_HR(S_OK, filer->SaveBuffer(AddressOf(high.Source()), 16));
    LONG_PTR detached = static_cast<LONG_PTR>(0xdeadbeefdeadbeefull);
    EXPECT_HR(S_OK, filer->Detach(&detached));
    EXPECT_EQ(AddressOf(&stream), detached) << "the stream's address did not travel whole";
    const testkit::Bytes expected = {0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0,    0,    0,    'a',  0,    'b',
                                     0,    'c',  0,    0,    0,    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                                     0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    EXPECT_EQ(expected, stream.mem.data);
    EXPECT_EQ(1, stream.refs) << "the filer took or dropped a reference on the stream";

    // Loading: the numbers and the string through the virtual table.
    stream.mem.pos = 0;
    EXPECT_HR(S_OK, filer->Attach(AddressOf(&stream)));
    LONG value = 0;
    EXPECT_HR(S_OK, filer->LoadLong(&value));
    EXPECT_EQ(-2, value);
    BSTR loaded = nullptr;
    EXPECT_HR(S_OK, filer->LoadString(&loaded));
    testkit::UniqueBstr loadedHolder(loaded);
    EXPECT_EQ(L"abc", std::wstring(loaded ? loaded : L"<null>"));

    // LoadBuffer's destination is an out parameter: a proxy does not carry the caller's
    // address to the filer, which then gets none and reads nothing, and the caller's
    // variable comes back as the filer left it. Hosts that hand the filer to another
    // apartment pass the destination by reference through IDispatch.
    LONG_PTR destination = AddressOf(high.Destination());
    EXPECT_HR(S_OK, filer->LoadBuffer(&destination, 16));
    EXPECT_EQ(16u, stream.mem.pos) << "LoadBuffer read although no destination came through";
    EXPECT_EQ(0, high.Destination()[0]);
    EXPECT_EQ(0, destination);

    // IDispatch through the proxy: LoadBuffer with its destination by reference, then
    // Detach by name.
    ComPtr<IDispatch> dispatch;
    ASSERT_HR(S_OK, filer->QueryInterface(IID_IDispatch, dispatch.PutVoid()));
    VARIANTARG byReference;
    VariantInit(&byReference);
    byReference.vt = VT_BYREF | kVtLongPtr;
    byReference.byref = &destination;
    destination = AddressOf(high.Destination());
    VARIANTARG countArg;
    VariantInit(&countArg);
    countArg.vt = VT_UI4;
    countArg.ulVal = 16;
    EXPECT_HR(S_OK, InvokeByName(dispatch.Get(), L"LoadBuffer", {byReference, countArg}, nullptr));
    EXPECT_EQ(0, std::memcmp(high.Source(), high.Destination(), 16))
        << "the bytes did not arrive at the destination";
    EXPECT_EQ(AddressOf(high.Destination()), destination);
    VARIANT detachedByName;
    VariantInit(&detachedByName);
    EXPECT_HR(S_OK, InvokeByName(dispatch.Get(), L"Detach", {}, &detachedByName));
    EXPECT_EQ(kVtLongPtr, detachedByName.vt);
    EXPECT_EQ(AddressOf(&stream), LongPtrOf(detachedByName));
}

class Proxy : public testing::TestWithParam<Direction>
{};

TEST_P(Proxy, AHostUsesTheFilerFromAnotherApartment)
{
    SCOPED_TRACE(testing::Message() << kBits << "-bit client");
    ComPtr<IStream> marshalled;
    if (GetParam() == Direction::StaToMta)
    {
        // This thread is the single-threaded apartment that makes the filer.
        ComPtr<IKvFiler> filer;
        ASSERT_HR(S_OK, CreateByProgId(L"Orvane.KvIStreamFiler", IID_IKvFiler, filer.PutVoid()));
        ASSERT_HR(S_OK, CoMarshalInterThreadInterfaceInStream(IID_IKvFiler, filer.Get(),
                                                              marshalled.Put()));
        Thread user([&] {
            ASSERT_HR(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
            {
                ComPtr<IKvFiler> proxy;
                EXPECT_HR(S_OK, CoGetInterfaceAndReleaseStream(marshalled.Detach(), IID_IKvFiler,
                                                               proxy.PutVoid()));
                if (proxy) UseThroughProxy(proxy.Get());
            }
            CoUninitialize();
        });
        ASSERT_NE(nullptr, user.Handle());
        WaitServingCalls(user.Handle());
        return;
    }
    // A thread of the multithreaded apartment makes the filer (the system puts an object
    // of the apartment model into its host apartment and hands the thread a proxy), and
    // this single-threaded apartment uses it.
    Event ready, done;
    Thread maker([&] {
        ASSERT_HR(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        {
            ComPtr<IKvFiler> filer;
            EXPECT_HR(S_OK,
                      CreateByProgId(L"Orvane.KvIStreamFiler", IID_IKvFiler, filer.PutVoid()));
            if (filer)
            {
                EXPECT_HR(S_OK, CoMarshalInterThreadInterfaceInStream(IID_IKvFiler, filer.Get(),
                                                                      marshalled.Put()));
            }
            ready.Set();
            WaitForSingleObject(done.Handle(), INFINITE);
        }
        CoUninitialize();
    });
    ASSERT_NE(nullptr, maker.Handle());
    WaitServingCalls(ready.Handle());
    {
        ComPtr<IKvFiler> proxy;
        if (marshalled)
        {
            EXPECT_HR(S_OK, CoGetInterfaceAndReleaseStream(marshalled.Detach(), IID_IKvFiler,
                                                           proxy.PutVoid()));
        }
        if (proxy)
            UseThroughProxy(proxy.Get());
        else
            ADD_FAILURE() << "no filer came from the multithreaded apartment";
    }
    done.Set();
    WaitServingCalls(maker.Handle());
}

INSTANTIATE_TEST_SUITE_P(Directions, Proxy,
                         testing::Values(Direction::StaToMta, Direction::MtaToSta));

// --- The library loaded by path, without a type library of this platform

// Whether the type library is registered for a platform (win32 or win64), by its key.
bool RegisteredFor(const wchar_t* platform)
{
    wchar_t libid[40] = {};
    StringFromGUID2(LIBID_OrvaneLib, libid, 40);
    const std::wstring path = std::wstring(L"TypeLib\\") + libid + L"\\1.0\\0\\" + platform;
    testkit::UniqueHkey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

TEST(ByPath, WithoutATypeLibraryOfThisPlatformIDispatchFailsAsUnregisteredAndTheVtableWorks)
{
    // The situation the test is about: the type library is registered for the other
    // platform only (a 64-bit lookup then finds the 32-bit library), or not at all.
    const bool own = RegisteredFor(kBits == 64 ? L"win64" : L"win32");
    const bool other = RegisteredFor(kBits == 64 ? L"win32" : L"win64");
    ASSERT_FALSE(own) << "this platform's library is registered";
    ASSERT_EQ(g_config.mode == L"foreign", other);

    HMODULE library = LoadLibraryExW(g_config.argument.c_str(), nullptr,
                                     LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(nullptr, library) << "cannot load " << testkit::Narrow(g_config.argument);
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(library, "DllGetClassObject")));
    ASSERT_NE(nullptr, getClassObject);
    {
        ComPtr<IClassFactory> factory;
        ASSERT_HR(S_OK, getClassObject(CLSID_KvIStreamFiler, IID_IClassFactory, factory.PutVoid()));
        ComPtr<IKvFiler> filer;
        ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_IKvFiler, filer.PutVoid()));

        UINT count = 0xdeadbeef;
        EXPECT_HR(S_OK, filer->GetTypeInfoCount(&count));
        EXPECT_EQ(1u, count);
        ITypeInfo* info = reinterpret_cast<ITypeInfo*>(0xdeadbeef);
        EXPECT_HR(TYPE_E_LIBNOTREGISTERED, filer->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info));
        EXPECT_EQ(nullptr, info);
        LPOLESTR names[] = {const_cast<LPOLESTR>(L"Detach")};
        DISPID id = 0x0badf00d;
        EXPECT_HR(TYPE_E_LIBNOTREGISTERED,
                  filer->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));

        fakes::HighAddressStream high;
        ASSERT_NE(nullptr, high.Stream());
        if (kBits == 64)
    {
        ASSERT_TRUE(high.Ok()) << "no memory above 4 GB";
    }
        EXPECT_HR(S_OK, filer->Attach(AddressOf(high.Stream())));
        // Detach (DISPID 10) by Invoke: refused, and no value, whole or cut, comes back.
        VARIANT result;
        VariantInit(&result);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        EXCEPINFO exception = {};
        UINT argError = 0;
        EXPECT_HR(TYPE_E_LIBNOTREGISTERED,
                  filer->Invoke(10, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result,
                                &exception, &argError));
        EXPECT_EQ(VT_EMPTY, result.vt);
        // The virtual table works regardless, with the whole address.
        LONG_PTR detached = 0;
        EXPECT_HR(S_OK, filer->Detach(&detached));
        EXPECT_EQ(AddressOf(high.Stream()), detached);
    }
    FreeLibrary(library);
}


// --- What the test script asks of the registry

const wchar_t kClassKey[] = L"CLSID\\{3212DB28-7051-4D55-9293-56BB0B330A50}";

REGSAM ViewFlag(const std::wstring& view)
{
    return view == L"32" ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// How much of a group of keys exists: "both" (all), "none", or the ones that exist.
std::string Existing(const std::vector<std::wstring>& paths, REGSAM view = 0)
{
    std::string found;
    size_t count = 0;
    for (const std::wstring& path : paths)
    {
        testkit::UniqueHkey key;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | view, key.Put()) !=
            ERROR_SUCCESS)
            continue;
        ++count;
        found += (found.empty() ? "" : " ") + testkit::Narrow(path);
    }
    return count == paths.size() ? "both" : count == 0 ? "none" : found;
}

// The default value of root\path in a view, with its type; "<error N>" when unreadable.
std::string DefaultValue(HKEY root, const std::wstring& path, REGSAM view, DWORD* type)
{
    testkit::UniqueHkey key;
    LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.Put());
    wchar_t data[1024] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExW(key.Get(), nullptr, nullptr, type, reinterpret_cast<BYTE*>(data),
                                  &size);
    if (status != ERROR_SUCCESS) return "<error " + std::to_string(status) + ">";
    return testkit::Narrow(data);
}

std::string InterfaceState(REGSAM view)
{
    wchar_t iid[40] = {}, libid[40] = {};
    StringFromGUID2(IID_IKvFiler, iid, 40);
    StringFromGUID2(LIBID_OrvaneLib, libid, 40);
    const std::wstring key = std::wstring(L"Interface\\") + iid;
    if (Existing({key}, view) == "none") return "none";
    DWORD type = 0;
    const bool marshalled =
        DefaultValue(HKEY_CLASSES_ROOT, key + L"\\ProxyStubClsid32", view, &type) ==
            "{00020424-0000-0000-C000-000000000046}" &&
        DefaultValue(HKEY_CLASSES_ROOT, key + L"\\TypeLib", view, &type) == testkit::Narrow(libid);
    return marshalled ? "marshalled" : "incomplete";
}

std::string ClassState(REGSAM view)
{
    testkit::UniqueHkey key;
    const LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, kClassKey, 0, KEY_READ | view, key.Put());
    if (status == ERROR_FILE_NOT_FOUND) return "none";
    if (status == ERROR_ACCESS_DENIED) return "unreadable";
    if (status != ERROR_SUCCESS) return "<error " + std::to_string(status) + ">";
    DWORD type = REG_NONE;
    const std::string server = DefaultValue(key.Get(), L"InprocServer32", view, &type);
    if (server.rfind("<error", 0) == 0) return "no server " + server;
    return (type == REG_EXPAND_SZ ? "REG_EXPAND_SZ " : type == REG_SZ ? "REG_SZ " : "type ") + server;
}

int PrintState()
{
    wchar_t appId[] = L"{6CE75CA4-EDCF-4C1B-8B99-C7E111580BFC}";
    wchar_t libid[40] = {};
    StringFromGUID2(LIBID_OrvaneLib, libid, 40);
    const std::wstring typeLib = std::wstring(L"TypeLib\\") + libid;
    std::string entries;
    for (const wchar_t* platform : {L"win32", L"win64"})
        if (Existing({typeLib + L"\\1.0\\0\\" + platform}) == "both")
            entries += (entries.empty() ? "" : " ") + testkit::Narrow(platform);
    if (entries.empty()) entries = Existing({typeLib}) == "none" ? "none" : "no entry";
    std::printf("ProgIDs: %s\n", Existing({L"Orvane.KvIStreamFiler", L"Orvane.KvIStreamFiler.1"}).c_str());
    std::printf("AppID: %s\n", Existing({std::wstring(L"AppID\\") + appId, L"AppID\\Orvane.DLL"}).c_str());
    std::printf("TypeLib: %s\n", entries.c_str());
    for (const wchar_t* view : {L"64", L"32"})
        std::printf("Interface, %ls-bit view: %s\n", view, InterfaceState(ViewFlag(view)).c_str());
    for (const wchar_t* view : {L"64", L"32"})
        std::printf("Class, %ls-bit view: %s\n", view, ClassState(ViewFlag(view)).c_str());
    return 0;
}

// Sets the access rules of the class key in a view: nobody may read it (but everybody
// may change the rules again), or everybody may do everything.
int SetClassKeyAccess(const std::wstring& view, bool readable)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            readable ? L"D:(A;;KA;;;WD)" : L"D:(A;;RCWD;;;WD)", SDDL_REVISION_1, &descriptor, nullptr))
        return 1;
    testkit::UniqueHkey key;
    LSTATUS status =
        RegOpenKeyExW(HKEY_CLASSES_ROOT, kClassKey, 0, WRITE_DAC | ViewFlag(view), key.Put());
    if (status == ERROR_SUCCESS)
        status = RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    if (status != ERROR_SUCCESS) std::fprintf(stderr, "error %ld setting the DACL\n", status);
    return status == ERROR_SUCCESS ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring first = argc > 1 ? argv[1] : L"";
    if (first == L"state" && argc == 2) return PrintState();
    if ((first == L"lock" || first == L"unlock") && argc == 3 &&
        (argv[2] == std::wstring(L"32") || argv[2] == std::wstring(L"64")))
        return SetClassKeyAccess(argv[2], first == L"unlock");
    testing::InitGoogleTest(&argc, argv);
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    const char* filter = nullptr;
    if (mode == L"served" && argc == 3)
        filter = "ByProgId.*:Directions/Proxy.*";
    else if (mode == L"none" && argc == 2)
        filter = "NotRegistered.*";
    else if ((mode == L"foreign" || mode == L"unregistered") && argc == 3)
        filter = "ByPath.*";
    if (!filter)
    {
        std::fprintf(stderr, "usage: sidebyside_client [gtest options] served FOLDER | none | "
                             "foreign DLL | unregistered DLL | state | lock 32|64 | unlock 32|64\n");
        return 2;
    }
    g_config.mode = mode;
    if (argc == 3) g_config.argument = argv[2];
    testing::GTEST_FLAG(filter) = filter;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
