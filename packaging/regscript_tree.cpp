// regscript_tree: the registry scripts of a built Orvane.dll as the library's registrar
// reads them, for the package build (packaging/make-msi.py).
//
//   regscript_tree <Orvane.dll> <output file> <MODULE>
//
// Loads the DLL as a data file (either bitness), takes its registry scripts (REGISTRY
// resources ORVANE_IDR_MODULE_SCRIPT and ORVANE_IDR_FILER_SCRIPT) through the registrar's
// own LoadRegistryScript and ParseRegistryScript, with the replacements that the library's
// registration gives them: APPID (module/appid.h) and MODULE (the third argument; the
// package passes a reference to the installed file). Writes the parsed key trees as JSON:
//
//   {"scripts": [{"id": 101, "roots": [{"root": "HKCR", "keys": [KEY...]}]}, ...]}
//   KEY: {"name": "...", "flag": "" | "NoRemove" | "ForceRemove", "default": "..." | null,
//         "values": [["name", "value"]...], "subkeys": [KEY...]}
//
// Text outside printable ASCII is written as \uXXXX escapes. Exit code 0 on success, 1
// with a message on standard error otherwise.
//
// Why a Windows program run under Wine at build time: the registry-script grammar then
// has one implementation, com/registrar.cpp, which the package and regsvr32 both follow.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>
#include <string>

#include "com/registrar.h"
#include "com/unique.h"
#include "module/appid.h"
#include "module/registration.h"

namespace {

namespace com = orvane::com;

std::string Json(const std::wstring& text)
{
    std::string out = "\"";
    for (const wchar_t c : text)
    {
        if (c == L'"' || c == L'\\')
        {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c >= 0x20 && c < 0x7F)
        {
            out += static_cast<char>(c);
        }
        else
        {
            char escape[8];
            (void)std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out + "\"";
}

const char* FlagName(com::RegKeyFlag flag)
{
    switch (flag)
    {
    case com::RegKeyFlag::NoRemove:
        return "NoRemove";
    case com::RegKeyFlag::ForceRemove:
        return "ForceRemove";
    case com::RegKeyFlag::None:
        break;
    }
    return "";
}

std::string Json(const com::RegKey& key)
{
    std::string out = R"({"name": )" + Json(key.name) + R"(, "flag": ")" + FlagName(key.flag) +
                      R"(", "default": )" +
                      (key.hasDefault ? Json(key.defaultValue) : std::string("null")) +
                      R"(, "values": [)";
    for (size_t i = 0; i < key.values.size(); ++i)
        out +=
            (i ? ", [" : "[") + Json(key.values[i].first) + ", " + Json(key.values[i].second) + "]";
    out += R"(], "subkeys": [)";
    for (size_t i = 0; i < key.subkeys.size(); ++i) out += (i ? ", " : "") + Json(key.subkeys[i]);
    return out + "]}";
}

int Fail(const std::wstring& what, HRESULT hr)
{
    (void)std::fwprintf(stderr, L"regscript_tree: %ls (0x%08lX)\n", what.c_str(),
                        static_cast<unsigned long>(hr));
    return 1;
}

// The library, loaded as a data file, is freed on every way out.
struct ModuleTraits
{
    using Type = HMODULE;
    static constexpr HMODULE Invalid() noexcept { return nullptr; }
    static void Close(HMODULE value) noexcept { FreeLibrary(value); }
};
using UniqueModule = com::UniqueAny<ModuleTraits>;

// What the library's REGISTRY resource `id` holds, as the registrar parses it.
// Throws what the registrar throws.
com::RegScript ReadScript(HMODULE module, UINT id, const com::RegReplacements& replacements)
{
    return com::ParseRegistryScript(com::LoadRegistryScript(module, id), replacements);
}

int Run(const std::wstring& dll, const std::wstring& output, const std::wstring& moduleValue)
{
    // As a data file: the resources only, nothing of the library runs, and a library of
    // the other bitness loads as well.
    UniqueModule module(LoadLibraryExW(dll.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module) return Fail(L"cannot load " + dll, HRESULT_FROM_WIN32(GetLastError()));

    const com::RegReplacements replacements = {{L"APPID", ORVANE_APPID_STRING},
                                               {L"MODULE", moduleValue}};
    std::string json = R"({"scripts": [)";
    const UINT ids[] = {ORVANE_IDR_MODULE_SCRIPT, ORVANE_IDR_FILER_SCRIPT};
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i)
    {
        const std::wstring what = L"REGISTRY " + std::to_wstring(ids[i]);
        com::RegScript script;
        try
        {
            script = ReadScript(module.Get(), ids[i], replacements);
        }
        catch (const com::RegistryScriptError& error)
        {
            return Fail(what + L": error in line " + std::to_wstring(error.Line()),
                        error.Code());
        }
        catch (const com::ComError& error)
        {
            return Fail(what + L" cannot be read", error.Code());
        }
        json += (i ? ", " : "") + std::string(R"({"id": )") + std::to_string(ids[i]) +
                R"(, "roots": [)";
        for (size_t r = 0; r < script.size(); ++r)
        {
            // The registrar reads HKEY_CLASSES_ROOT scripts only.
            json += std::string(r ? ", " : "") + R"({"root": "HKCR", "keys": [)";
            for (size_t k = 0; k < script[r].keys.size(); ++k)
                json += (k ? ", " : "") + Json(script[r].keys[k]);
            json += "]}";
        }
        json += "]}";
    }
    json += "]}\n";

    FILE* file = _wfopen(output.c_str(), L"wb");
    if (!file) return Fail(L"cannot write " + output, E_FAIL);
    const bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
    if (std::fclose(file) != 0 || !written) return Fail(L"cannot write " + output, E_FAIL);
    return 0;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 4)
    {
        (void)std::fputs("usage: regscript_tree <Orvane.dll> <output file> <MODULE>\n", stderr);
        return 2;
    }
    int result = 0;
    try
    {
        result = Run(argv[1], argv[2], argv[3]);
    }
    catch (const std::exception& error)
    {
        (void)std::fprintf(stderr, "regscript_tree: %s\n", error.what());
        result = 1;
    }
    LocalFree(static_cast<void*>(argv));
    return result;
}
