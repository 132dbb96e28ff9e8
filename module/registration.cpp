// DllRegisterServer / DllUnregisterServer: the module's registry script, the class
// table's scripts and the type library held in the library's own resources.
#include "module/registration.h"

#include "module/appid.h"
#include "module/classtable.h"
#include "module/registrar.h"

#include <oleauto.h>

#include <new>
#include <string>

namespace {

// Runs registration in the system default locale and gives the calling thread its
// own locale back on every way out.
class SystemLocaleScope
{
public:
    SystemLocaleScope() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~SystemLocaleScope() { SetThreadLocale(m_saved); }

private:
    SystemLocaleScope(const SystemLocaleScope&);
    SystemLocaleScope& operator=(const SystemLocaleScope&);

    LCID m_saved;
};

HRESULT UpdateModuleScript(BOOL doRegister)
{
    return OrvaneUpdateRegistryFromResource(ORVANE_IDR_MODULE_SCRIPT, doRegister, L"APPID",
                                            ORVANE_APPID_STRING);
}

HRESULT UpdateClassScripts(BOOL doRegister)
{
    for (const OrvaneClassEntry* entry = OrvaneClassTableBegin(); entry != OrvaneClassTableEnd();
         ++entry)
    {
        if (!entry->updateRegistry) continue;
        const HRESULT hr = entry->updateRegistry(doRegister);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The type library of this file (resource TYPELIB 1) and the file's path.
HRESULT LoadOwnTypeLib(ITypeLib** typeLib, std::wstring* path)
{
    HRESULT hr = OrvaneModuleFileName(OrvaneRegistrarModule(), path);
    if (FAILED(hr)) return hr;
    return LoadTypeLibEx(path->c_str(), REGKIND_NONE, typeLib);
}

HRESULT RegisterOwnTypeLib()
{
    std::wstring path;
    ITypeLib* typeLib = nullptr;
    HRESULT hr = LoadOwnTypeLib(&typeLib, &path);
    if (FAILED(hr)) return hr;
    // The help folder is the library file's folder.
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring helpDir =
        slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    hr = RegisterTypeLib(typeLib, const_cast<LPOLESTR>(path.c_str()),
                         helpDir.empty() ? nullptr : const_cast<LPOLESTR>(helpDir.c_str()));
    typeLib->Release();
    return hr;
}

HRESULT UnregisterOwnTypeLib()
{
    std::wstring path;
    ITypeLib* typeLib = nullptr;
    HRESULT hr = LoadOwnTypeLib(&typeLib, &path);
    if (FAILED(hr)) return hr;
    TLIBATTR* attr = nullptr;
    hr = typeLib->GetLibAttr(&attr);
    if (SUCCEEDED(hr))
    {
        // A type library that is not registered (any more) has nothing to remove;
        // unregistration goes on with the module's script.
        BSTR registeredPath = nullptr;
        if (SUCCEEDED(QueryPathOfRegTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum,
                                            attr->lcid, &registeredPath)))
        {
            SysFreeString(registeredPath);
            hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                                   attr->syskind);
        }
        typeLib->ReleaseTLibAttr(attr);
    }
    typeLib->Release();
    return hr;
}

}  // namespace

HRESULT WINAPI OrvaneFilerUpdateRegistry(BOOL doRegister)
{
    return OrvaneUpdateRegistryFromResource(ORVANE_IDR_FILER_SCRIPT, doRegister);
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    SystemLocaleScope locale;
    try
    {
        HRESULT hr = UpdateModuleScript(TRUE);
        if (SUCCEEDED(hr)) hr = UpdateClassScripts(TRUE);
        if (SUCCEEDED(hr)) hr = RegisterOwnTypeLib();
        return hr;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    SystemLocaleScope locale;
    try
    {
        HRESULT hr = UpdateClassScripts(FALSE);
        if (SUCCEEDED(hr)) hr = UnregisterOwnTypeLib();
        if (SUCCEEDED(hr)) hr = UpdateModuleScript(FALSE);
        return hr;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}
