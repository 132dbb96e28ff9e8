// DllRegisterServer / DllUnregisterServer: the module's registry script, the class
// table's scripts and the type library held in the library's own resources.
#include "module/registration.h"

#include "com/comptr.h"
#include "com/hresult.h"
#include "com/registrar.h"
#include "com/unique.h"
#include "module/appid.h"
#include "module/module.h"

#include <oleauto.h>

#include <string>

namespace com = orvane::com;

namespace {

// Runs registration in the system default locale and gives the calling thread its
// own locale back on every way out.
class SystemLocaleScope
{
public:
    SystemLocaleScope() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~SystemLocaleScope() { SetThreadLocale(m_saved); }
    SystemLocaleScope(const SystemLocaleScope&) = delete;
    SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

private:
    LCID m_saved;
};

// The library attributes of a type library, handed back to it when done.
class LibAttr
{
public:
    explicit LibAttr(ITypeLib* library) : m_library(library) {}
    ~LibAttr()
    {
        if (TLIBATTR* attr = std::exchange(m_attr, nullptr)) m_library->ReleaseTLibAttr(attr);
    }
    LibAttr(const LibAttr&) = delete;
    LibAttr& operator=(const LibAttr&) = delete;

    HRESULT Load() { return m_library->GetLibAttr(&m_attr); }
    const TLIBATTR* operator->() const { return m_attr; }

private:
    ITypeLib* m_library;
    TLIBATTR* m_attr = nullptr;
};

HRESULT UpdateModuleScript(BOOL doRegister)
{
    return com::UpdateRegistryFromResource(ORVANE_IDR_MODULE_SCRIPT, doRegister,
                                           {{L"APPID", ORVANE_APPID_STRING}});
}

HRESULT UpdateClassScripts(BOOL doRegister)
{
    for (const com::ClassEntry& entry : OrvaneClassTable())
    {
        if (!entry.updateRegistry) continue;
        const HRESULT hr = entry.updateRegistry(doRegister);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The type library of this file (resource TYPELIB 1) and the file's path.
HRESULT LoadOwnTypeLib(com::ComPtr<ITypeLib>* library, std::wstring* path)
{
    const HRESULT hr = com::ModuleFileName(com::RegistrarModule(), path);
    if (FAILED(hr)) return hr;
    return LoadTypeLibEx(path->c_str(), REGKIND_NONE, library->Put());
}

HRESULT RegisterOwnTypeLib()
{
    std::wstring path;
    com::ComPtr<ITypeLib> library;
    const HRESULT hr = LoadOwnTypeLib(&library, &path);
    if (FAILED(hr)) return hr;
    // The help folder is the library file's folder.
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring helpDir =
        slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    return RegisterTypeLib(library.Get(), const_cast<LPOLESTR>(path.c_str()),
                           helpDir.empty() ? nullptr : const_cast<LPOLESTR>(helpDir.c_str()));
}

HRESULT UnregisterOwnTypeLib()
{
    std::wstring path;
    com::ComPtr<ITypeLib> library;
    HRESULT hr = LoadOwnTypeLib(&library, &path);
    if (FAILED(hr)) return hr;
    LibAttr attr(library.Get());
    hr = attr.Load();
    if (FAILED(hr)) return hr;
    // A type library that is not registered (any more) has nothing to remove;
    // unregistration goes on with the module's script. Any other failure of the query
    // (the registration cannot be read, say) is unregistration's failure.
    com::UniqueBstr registeredPath;
    hr = QueryPathOfRegTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                               registeredPath.Put());
    if (hr == TYPE_E_LIBNOTREGISTERED || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
        hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        return S_OK;
    if (FAILED(hr)) return hr;
    return UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                             attr->syskind);
}

}  // namespace

HRESULT WINAPI UpdateFilerRegistry(BOOL doRegister)
{
    return com::UpdateRegistryFromResource(ORVANE_IDR_FILER_SCRIPT, doRegister);
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    SystemLocaleScope locale;
    return com::HResultFrom([] {
        HRESULT hr = UpdateModuleScript(TRUE);
        if (SUCCEEDED(hr)) hr = UpdateClassScripts(TRUE);
        if (SUCCEEDED(hr)) hr = RegisterOwnTypeLib();
        return hr;
    });
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    SystemLocaleScope locale;
    return com::HResultFrom([] {
        HRESULT hr = UpdateClassScripts(FALSE);
        if (SUCCEEDED(hr)) hr = UnregisterOwnTypeLib();
        if (SUCCEEDED(hr)) hr = UpdateModuleScript(FALSE);
        return hr;
    });
}
