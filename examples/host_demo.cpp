// A small host program: loads Orvane.dll, creates stream filers the three ways a
// client can (class factory, CKvGlobalData::GenIStreamFiler, ProgID after
// registration), saves values into a memory stream and a file, loads them back and
// shows the bytes.
#include <windows.h>
#include <shlwapi.h>

#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

template <class T>
struct Ref
{
    T* p = nullptr;
    ~Ref()
    {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    void** out() { return reinterpret_cast<void**>(&p); }
};

struct Str
{
    BSTR b = nullptr;
    ~Str() { SysFreeString(b); }
};

int Fail(const char* what, HRESULT hr)
{
    std::printf("FAILED: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

void HexDump(const std::vector<unsigned char>& bytes)
{
    for (size_t i = 0; i < bytes.size(); i += 16)
    {
        std::printf("  %04zx ", i);
        for (size_t j = i; j < i + 16; ++j)
        {
            if (j < bytes.size())
                std::printf(" %02x", bytes[j]);
            else
                std::printf("   ");
        }
        std::printf("  ");
        for (size_t j = i; j < i + 16 && j < bytes.size(); ++j)
            std::putchar(bytes[j] >= 0x20 && bytes[j] < 0x7f ? bytes[j] : '.');
        std::printf("\n");
    }
}

// Prints text with code units outside ASCII as \uXXXX (the console's code page may not
// hold them).
void PrintText(const wchar_t* text)
{
    if (!text)
    {
        std::printf("(null)");
        return;
    }
    std::putchar('"');
    for (; *text; ++text)
    {
        if (*text >= 0x20 && *text < 0x7f)
            std::putchar(static_cast<char>(*text));
        else
            std::printf("\\u%04x", static_cast<unsigned>(*text));
    }
    std::putchar('"');
}

std::vector<unsigned char> StreamBytes(IStream* s)
{
    STATSTG st = {};
    s->Stat(&st, STATFLAG_NONAME);
    std::vector<unsigned char> bytes(static_cast<size_t>(st.cbSize.QuadPart));
    LARGE_INTEGER zero = {};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    if (!bytes.empty()) s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return bytes;
}

void Save(IKvFiler* f, IStream* s, const wchar_t* label)
{
    f->Attach(reinterpret_cast<LONG_PTR>(s));
    f->SaveDouble(1.5);
    f->SaveLong(-2);
    f->SaveInt(7);
    f->SaveSIZE_T(4294967295u);
    const unsigned char block[4] = {0xCA, 0xFE, 0xBA, 0xBE};
    f->SaveBuffer(reinterpret_cast<LONG_PTR>(block), sizeof block);
    BSTR text = SysAllocString(label);
    BSTR empty = SysAllocString(L"");
    f->SaveString(nullptr);
    f->SaveString(empty);
    f->SaveString(text);
    SysFreeString(text);
    SysFreeString(empty);
    LONG_PTR detached = 0;
    f->Detach(&detached);
}

void Load(IKvFiler* f, IStream* s)
{
    f->Attach(reinterpret_cast<LONG_PTR>(s));
    double d = 0;
    LONG l = 0;
    int i = 0;
    ULONG_PTR z = 0;
    unsigned char block[4] = {};
    LONG_PTR where = reinterpret_cast<LONG_PTR>(block);
    Str a, b, c;
    f->LoadDouble(&d);
    f->LoadLong(&l);
    f->LoadInt(&i);
    f->LoadSIZE_T(&z);
    f->LoadBuffer(&where, sizeof block);
    f->LoadString(&a.b);
    f->LoadString(&b.b);
    f->LoadString(&c.b);
    LONG_PTR detached = 0;
    f->Detach(&detached);
    std::printf("  loaded: double %g, long %ld, int %d, size_t %lu, buffer %02x%02x%02x%02x\n", d,
                static_cast<long>(l), i, static_cast<unsigned long>(z), block[0], block[1],
                block[2], block[3]);
    std::printf("  strings: %s, %s (%u chars), ", a.b ? "non-null" : "null", b.b ? "empty" : "null",
                b.b ? SysStringLen(b.b) : 0u);
    PrintText(c.b);
    std::printf("\n");
}

typedef HRESULT(WINAPI* ServerFn)();
typedef HRESULT(WINAPI* GetClassObjectFn)(REFCLSID, REFIID, void**);

template <class F>
F Export(HMODULE dll, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

}  // namespace

int main()
{
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return Fail("CoInitializeEx", hr);

    HMODULE dll = GetModuleHandleW(L"Orvane.dll");
    wchar_t dllPath[MAX_PATH] = {};
    GetModuleFileNameW(dll, dllPath, MAX_PATH);
    std::printf("Orvane.dll loaded from %ls\n", dllPath);
    auto canUnload = Export<ServerFn>(dll, "DllCanUnloadNow");
    auto getClassObject = Export<GetClassObjectFn>(dll, "DllGetClassObject");
    auto registerServer = Export<ServerFn>(dll, "DllRegisterServer");

    // 1. Through the class factory, into a memory stream.
    {
        Ref<IClassFactory> factory;
        hr = getClassObject(CLSID_KvIStreamFiler, IID_IClassFactory, factory.out());
        if (FAILED(hr)) return Fail("DllGetClassObject", hr);
        Ref<IKvFiler> filer;
        hr = factory->CreateInstance(nullptr, IID_IKvFiler, filer.out());
        if (FAILED(hr)) return Fail("IClassFactory::CreateInstance", hr);
        Ref<IStream> stream;
        hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream.p);
        if (FAILED(hr)) return Fail("CreateStreamOnHGlobal", hr);

        std::printf("\n[1] filer from the class factory, memory stream\n");
        Save(filer.p, stream.p, L"Drawing 1");
        HexDump(StreamBytes(stream.p));
        Load(filer.p, stream.p);
        std::printf("  DllCanUnloadNow while the filer lives: %s\n",
                    canUnload() == S_OK ? "S_OK" : "S_FALSE");
    }

    // 2. Through CKvGlobalData::GenIStreamFiler, into a file.
    {
        Ref<IKvFiler> filer;
        if (!CKvGlobalData::GenIStreamFiler(&filer.p)) return Fail("GenIStreamFiler", E_FAIL);
        wchar_t dir[MAX_PATH], path[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        GetTempFileNameW(dir, L"kvd", 0, path);
        {
            Ref<IStream> file;
            hr = SHCreateStreamOnFileEx(path, STGM_CREATE | STGM_WRITE, FILE_ATTRIBUTE_NORMAL, TRUE,
                                        nullptr, &file.p);
            if (FAILED(hr)) return Fail("SHCreateStreamOnFileEx (write)", hr);
            std::printf("\n[2] filer from CKvGlobalData::GenIStreamFiler, file %ls\n", path);
            Save(filer.p, file.p, L"\x56fe\x7eb8 2");  // "drawing" in Chinese, then 2
        }
        Ref<IStream> file;
        hr =
            SHCreateStreamOnFileEx(path, STGM_READ, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &file.p);
        if (FAILED(hr)) return Fail("SHCreateStreamOnFileEx (read)", hr);
        HexDump(StreamBytes(file.p));
        Load(filer.p, file.p);
        file.p->Release();
        file.p = nullptr;
        DeleteFileW(path);
    }

    // 3. Registered in this prefix, created by ProgID and driven through IDispatch.
    {
        hr = registerServer();
        std::printf("\n[3] DllRegisterServer: 0x%08lX\n", static_cast<unsigned long>(hr));
        if (FAILED(hr)) return Fail("DllRegisterServer", hr);
        CLSID clsid;
        hr = CLSIDFromProgID(L"Orvane.KvIStreamFiler", &clsid);
        if (FAILED(hr)) return Fail("CLSIDFromProgID", hr);
        Ref<IDispatch> disp;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, disp.out());
        if (FAILED(hr)) return Fail("CoCreateInstance by ProgID", hr);
        Ref<IStream> stream;
        CreateStreamOnHGlobal(nullptr, TRUE, &stream.p);

        auto call = [&](const wchar_t* name, VARIANTARG* args, UINT count, VARIANT* result) {
            LPOLESTR n = const_cast<LPOLESTR>(name);
            DISPID id = 0;
            HRESULT h = disp->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
            if (FAILED(h)) return h;
            DISPPARAMS dp = {args, nullptr, count, 0};
            std::printf("  %ls (DISPID %ld)\n", name, static_cast<long>(id));
            return disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, result,
                                nullptr, nullptr);
        };
        VARIANTARG arg;
        VariantInit(&arg);
        arg.vt = VT_I4;
        arg.lVal = reinterpret_cast<LONG_PTR>(stream.p);
        hr = call(L"Attach", &arg, 1, nullptr);
        if (FAILED(hr)) return Fail("Invoke Attach", hr);
        arg.vt = VT_I4;
        arg.lVal = 0x12345678;
        hr = call(L"SaveLong", &arg, 1, nullptr);
        if (FAILED(hr)) return Fail("Invoke SaveLong", hr);
        VARIANT detached;
        VariantInit(&detached);
        hr = call(L"Detach", nullptr, 0, &detached);
        if (FAILED(hr)) return Fail("Invoke Detach", hr);
        HexDump(StreamBytes(stream.p));
    }

    CoUninitialize();
    std::printf("\nDllCanUnloadNow at the end: %s\n", canUnload() == S_OK ? "S_OK" : "S_FALSE");
    return 0;
}
