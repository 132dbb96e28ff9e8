// The CAD host, end to end: what a host application and its add-ins do with Orvane.dll
// during one session. Every step prints one line, or a small table.
//
//   1  register the library (as an installer would)
//   2  start the shared components (CKvGlobalData::Initialize)
//   3  an add-in asks for a named class factory
//   4  save a small drawing through a stream filer into a file
//   5  reload it and compare
//   6  the external-reference path: relative, absolute, resolved on disk
//   7  colour indices to RGB and back
//   8  compare two versions
//   9  shut the components down (CKvGlobalData::Uninitialize)
//  10  unregister the library
//
// The host's components are stood in for by OrvaneFakeComponents.dll, installed beside
// this program. Run under Wine by scripts/build-and-demo.sh.
//   host_demo [copy-of-the-drawing]    (keeps a copy of the saved drawing there)
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "com/comptr.h"
#include "com/unique.h"
#include "orvane/colindexmap.h"
#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"
#include "orvane/pathinfo.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using orvane::com::ComPtr;
using orvane::com::UniqueBstr;

namespace {

int g_failures = 0;

void Step(int number, const char* what, bool ok, const std::string& detail)
{
    std::printf("%2d  %-34s %-4s %s\n", number, what, ok ? "ok" : "FAIL", detail.c_str());
    if (!ok) ++g_failures;
}

std::string Hex(HRESULT hr)
{
    char text[16];
    (void)std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return out;
}

std::string RgbText(unsigned int rgb)
{
    char text[16];
    // 0x00BBGGRR: red in the low byte.
    (void)std::snprintf(text, sizeof(text), "#%02X%02X%02X", rgb & 0xFF, (rgb >> 8) & 0xFF,
                        (rgb >> 16) & 0xFF);
    return text;
}

std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring text = path;
    return text.substr(0, text.find_last_of(L'\\') + 1);
}

// A server DLL's DllRegisterServer or DllUnregisterServer, by name.
HRESULT CallServer(const wchar_t* dll, const char* function)
{
    HMODULE module = LoadLibraryW((ProgramFolder() + dll).c_str());
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    // (Through void*: a direct cast between function types warns, -Wcast-function-type.)
    void* const address = reinterpret_cast<void*>(GetProcAddress(module, function));
    auto call = reinterpret_cast<HRESULT(WINAPI*)()>(address);
    const HRESULT hr = call ? call() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    FreeLibrary(module);
    return hr;
}

// One entity of the drawing.
struct Entity
{
    std::wstring kind;
    int colour;  // palette index
    std::wstring layer;
    double x1, y1, x2, y2;
};

// What the drawing file holds: the entities and the path of an external reference,
// stored relative to the drawing.
struct Drawing
{
    std::vector<Entity> entities;
    std::wstring xrefPath;
};

// The stored layout (kvdump reads it as "l N(s i s d d d d) s" for N entities):
//   Long count, then per entity String kind, Int colour, String layer, 4 Doubles,
//   then String external reference.
void SaveDrawing(IKvFiler* filer, const Drawing& drawing)
{
    filer->SaveLong(static_cast<LONG>(drawing.entities.size()));
    for (const Entity& e : drawing.entities)
    {
        filer->SaveString(UniqueBstr::Copy(e.kind.c_str()).Get());
        filer->SaveInt(e.colour);
        filer->SaveString(UniqueBstr::Copy(e.layer.c_str()).Get());
        for (double v : {e.x1, e.y1, e.x2, e.y2}) filer->SaveDouble(v);
    }
    filer->SaveString(UniqueBstr::Copy(drawing.xrefPath.c_str()).Get());
}

std::wstring LoadText(IKvFiler* filer)
{
    UniqueBstr text;
    filer->LoadString(text.Put());
    return text.Get() ? std::wstring(text.Get(), text.Length()) : std::wstring();
}

Drawing LoadDrawing(IKvFiler* filer)
{
    Drawing drawing;
    LONG count = 0;
    filer->LoadLong(&count);
    for (LONG i = 0; i < count && i < 1000; ++i)
    {
        Entity e{};  // zeros: a stream that ends early leaves the numbers untouched
        e.kind = LoadText(filer);
        filer->LoadInt(&e.colour);
        e.layer = LoadText(filer);
        for (double* v : {&e.x1, &e.y1, &e.x2, &e.y2}) filer->LoadDouble(v);
        drawing.entities.push_back(e);
    }
    drawing.xrefPath = LoadText(filer);
    return drawing;
}

bool Same(const Drawing& a, const Drawing& b)
{
    if (a.xrefPath != b.xrefPath || a.entities.size() != b.entities.size()) return false;
    for (size_t i = 0; i < a.entities.size(); ++i)
    {
        const Entity& p = a.entities[i];
        const Entity& q = b.entities[i];
        if (p.kind != q.kind || p.colour != q.colour || p.layer != q.layer || p.x1 != q.x1 ||
            p.y1 != q.y1 || p.x2 != q.x2 || p.y2 != q.y2)
            return false;
    }
    return true;
}

// Saves through a file stream and loads back; the file's size in *bytes.
bool WriteFile(const std::wstring& path, const Drawing& drawing, ULONGLONG* bytes)
{
    ComPtr<IKvFiler> filer;
    ComPtr<IStream> file;
    if (!CKvGlobalData::GenIStreamFiler(filer.Put())) return false;
    if (FAILED(SHCreateStreamOnFileEx(path.c_str(), STGM_CREATE | STGM_WRITE, FILE_ATTRIBUTE_NORMAL,
                                      TRUE, nullptr, file.Put())))
        return false;
    filer->Attach(reinterpret_cast<LONG_PTR>(file.Get()));
    SaveDrawing(filer.Get(), drawing);
    LONG_PTR detached = 0;
    filer->Detach(&detached);
    STATSTG stat = {};
    file->Stat(&stat, STATFLAG_NONAME);
    *bytes = stat.cbSize.QuadPart;
    return true;
}

bool ReadFile(const std::wstring& path, Drawing* drawing)
{
    ComPtr<IKvFiler> filer;
    ComPtr<IStream> file;
    if (!CKvGlobalData::GenIStreamFiler(filer.Put())) return false;
    if (FAILED(SHCreateStreamOnFileEx(path.c_str(), STGM_READ, FILE_ATTRIBUTE_NORMAL, FALSE,
                                      nullptr, file.Put())))
        return false;
    filer->Attach(reinterpret_cast<LONG_PTR>(file.Get()));
    *drawing = LoadDrawing(filer.Get());
    LONG_PTR detached = 0;
    filer->Detach(&detached);
    return true;
}

}  // namespace

int main()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    std::printf("Orvane host demo: a CAD host and one add-in using Orvane.dll\n\n");

    // 1. Registration, as an installer does it (regsvr32 calls the same export).
    HRESULT hr = CallServer(L"Orvane.dll", "DllRegisterServer");
    CLSID clsid = {};
    const bool byProgId = SUCCEEDED(CLSIDFromProgID(L"Orvane.KvIStreamFiler", &clsid)) &&
                          IsEqualCLSID(clsid, CLSID_KvIStreamFiler);
    Step(1, "register Orvane.dll", SUCCEEDED(hr) && byProgId,
         "DllRegisterServer " + Hex(hr) + "; ProgID Orvane.KvIStreamFiler resolves");

    // 2. The host starts the shared components.
    const HRESULT components = CallServer(L"OrvaneFakeComponents.dll", "DllRegisterServer");
    int frameAssembly = 0;  // the host's frame object, opaque to the library
    const int initialized = CKvGlobalData::Initialize(&frameAssembly);
    Step(2, "start the shared components", SUCCEEDED(components) && initialized == 1,
         "Initialize -> " + std::to_string(initialized) +
             " (class factories, fonts, printing, palette, API generator)");

    // 3. An add-in asks for a named class factory.
    {
        ComPtr<IUnknown> factory;
        const int got = CKvGlobalData::GetProfileCF(factory.Put());
        ComPtr<IClassFactory> classFactory;
        const bool isFactory = SUCCEEDED(factory.Query(IID_IClassFactory, &classFactory));
        Step(3, R"(add-in asks for "Vemba"/"Profile")", got == 1 && isFactory,
             std::string("GetProfileCF -> ") + std::to_string(got) +
                 (isFactory ? ", an IClassFactory" : ", no class factory"));
    }

    // 4. Save a small drawing.
    Drawing drawing;
    drawing.entities = {
        {L"LINE", 1, L"Walls", 0.0, 0.0, 12.5, 0.0},
        {L"CIRCLE", 5, L"Columns", 3.0, 4.0, 0.25, 0.0},
        {L"TEXT", 7, L"Annotation", 1.0, 9.5, 2.5, 0.0},
    };
    // The project on disk: plans\ holds the drawing, xref\ the referenced one.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring project = std::wstring(temp) + L"orvane-demo-site";
    for (const wchar_t* folder : {L"", L"\\plans", L"\\xref"})
        CreateDirectoryW((project + folder).c_str(), nullptr);
    const std::wstring file = project + L"\\plans\\ground-floor.kvd";
    const std::string drawingPath = Narrow(file);
    const std::string xrefAbsolute = Narrow(project) + "\\xref\\grid.kvd";
    CKvPathInfo paths;
    const std::string xrefRelative = paths.getRelPath(xrefAbsolute.c_str(), drawingPath.c_str());
    drawing.xrefPath = std::wstring(xrefRelative.begin(), xrefRelative.end());

    ULONGLONG bytes = 0;
    const bool saved = WriteFile(file, drawing, &bytes);
    Step(4, "save the drawing", saved,
         std::to_string(drawing.entities.size()) + " entities, " + std::to_string(bytes) +
             " bytes in " + drawingPath);
    std::printf("      %-7s %-11s %-7s %-8s %s\n", "entity", "layer", "colour", "RGB",
                "from -> to");
    for (const Entity& e : drawing.entities)
    {
        unsigned int rgb = 0;
        CKvColIndexMap::GetColRGBbyIndex(e.colour, &rgb);
        std::printf("      %-7s %-11s %-7d %-8s (%g, %g) -> (%g, %g)\n", Narrow(e.kind).c_str(),
                    Narrow(e.layer).c_str(), e.colour, RgbText(rgb).c_str(), e.x1, e.y1, e.x2,
                    e.y2);
    }
    std::printf("      read it with: kvdump \"l 3(s i s d d d d) s\" <file>\n");

    // 5. Reload and compare.
    Drawing reloaded;
    const bool read = ReadFile(file, &reloaded);
    Step(5, "reload and compare", read && Same(drawing, reloaded),
         read ? std::to_string(reloaded.entities.size()) + " entities and the reference, " +
                    (Same(drawing, reloaded) ? "identical" : "DIFFERENT")
              : "could not read the file");

    // 6. The external reference: stored relative, made absolute again, resolved on disk.
    const std::string narrowReloaded = Narrow(reloaded.xrefPath);
    const std::string absolute = paths.getAbsPath(narrowReloaded.c_str(), drawingPath.c_str());
    wchar_t resolved[MAX_PATH] = {};
    const int full =
        CKvPathInfo::GetFullPath(file.c_str(), reloaded.xrefPath.c_str(), resolved, MAX_PATH);
    Step(6, "external reference path",
         absolute == xrefAbsolute && full == 1 && Narrow(resolved) == xrefAbsolute,
         "stored " + narrowReloaded + ", absolute " + absolute + ", GetFullPath agrees");
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc > 1) CopyFileW(file.c_str(), argv[1], FALSE);
    LocalFree(static_cast<void*>(argv));
    DeleteFileW(file.c_str());
    for (const wchar_t* folder : {L"\\plans", L"\\xref", L""})
        RemoveDirectoryW((project + folder).c_str());

    // 7. Colours: index to RGB and back, and a standard colour.
    {
        std::string detail;
        bool ok = true;
        for (const Entity& e : drawing.entities)
        {
            unsigned int rgb = 0;
            int back = 0;
            ok = ok && CKvColIndexMap::GetColRGBbyIndex(e.colour, &rgb) == 1 &&
                 CKvColIndexMap::GetColIndexByRGB(rgb, &back) == 1 && back == e.colour;
            detail += std::to_string(e.colour) + " -> " + RgbText(rgb) + " -> " +
                      std::to_string(back) + "; ";
        }
        unsigned int standard = 0;
        ok = ok && CKvColIndexMap::ChangeStdColorToCADColor(0, &standard) == 1;
        detail += "standard colour 0 -> " + RgbText(standard);
        Step(7, "colour indices and RGB", ok, detail);
    }

    // 8. Versions.
    {
        wchar_t mine[] = L"10.3.0.121", theirs[] = L"10.0.3.0";
        long result = 0;
        const int compared = CKvGlobalData::VersionCompare(mine, theirs, &result);
        Step(8, "compare versions", compared == 1 && result == 3,
             "10.3.0.121 vs 10.0.3.0: " + std::string(result == 3   ? "newer or equal"
                                                      : result == 2 ? "older"
                                                                    : "?"));
    }

    // 9. Shut down.
    CKvGlobalData::Uninitialize();
    ComPtr<IUnknown> gone;
    Step(9, "shut the components down",
         CKvGlobalData::GetMexal(gone.Put()) == 0 && CKvGlobalData::GetKvFrmAssembly() == nullptr,
         "Uninitialize: every component released");

    // 10. Unregister.
    CallServer(L"OrvaneFakeComponents.dll", "DllUnregisterServer");
    hr = CallServer(L"Orvane.dll", "DllUnregisterServer");
    const bool gonePid = FAILED(CLSIDFromProgID(L"Orvane.KvIStreamFiler", &clsid));
    Step(10, "unregister Orvane.dll", SUCCEEDED(hr) && gonePid,
         "DllUnregisterServer " + Hex(hr) + "; the ProgID is gone");

    CoUninitialize();
    std::printf("\n%s\n", g_failures == 0 ? "All steps passed." : "Some steps FAILED.");
    return g_failures == 0 ? 0 : 1;
}
