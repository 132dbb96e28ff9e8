// DllRegisterServer / DllUnregisterServer: the module's registry script, the class
// table's scripts and the type library held in the library's own resources.
#include "module/registration.h"

#include "com/comptr.h"
#include "com/hresult.h"
#include "com/registrar.h"
#include "com/unique.h"
#include "module/appid.h"
#include "module/orvanemodule.h"
#include "orvane/orvane_idl.h"
#include "support/staticmutex.h"

#include <oleauto.h>

#include <cwchar>

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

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
    explicit LibAttr(ITypeLib* library) : m_library(library)
    {
        com::ThrowIfFailed(m_library->GetLibAttr(&m_attr));
    }
    ~LibAttr()
    {
        if (TLIBATTR* attr = std::exchange(m_attr, nullptr)) m_library->ReleaseTLibAttr(attr);
    }
    LibAttr(const LibAttr&) = delete;
    LibAttr& operator=(const LibAttr&) = delete;

    const TLIBATTR* operator->() const { return m_attr; }
    const TLIBATTR& operator*() const { return *m_attr; }

private:
    ITypeLib* m_library;
    TLIBATTR* m_attr = nullptr;
};

// The 32-bit and the 64-bit build register the same class, ProgIDs, AppID and type
// library. Only the class key and the interface key have a copy per registry view; the
// rest is one set of keys for both builds, and the system's type-library registration
// writes the interface key into both views. So while the build of the other bitness is
// registered, unregistering this one removes only its own: the class key of its own
// view and the type library's entry for its own platform; the shared keys and the
// interface keys of both views stay for the other build. A registration of the other
// bitness whose file is gone serves nobody: it does not keep the shared keys alive.
//
// One unregistration judges the other build once, before its first step, and every step
// acts on that answer: judged again per step, a registration that could not be read for
// one step (and so counted as live) and could for the next would make the steps disagree,
// and the unregistration would answer S_OK with ProgIDs, interface keys or the AppID left
// that no build serves.
//
// The exports run one at a time (g_registrationLock), so the judgement of the running
// unregistration can be kept in a plain static that only the thread holding the lock
// sets and reads. (Not a thread_local: clang's CodeView for an emulated thread-local
// variable names a symbol that does not exist, and the i686 link fails.)
orvane::StaticMutex g_registrationLock;
const bool* s_otherBuildLive = nullptr;  // guarded by g_registrationLock

bool OtherBuildLive()
{
    if (s_otherBuildLive) return *s_otherBuildLive;
    return com::OtherViewRegistration(CLSID_KvIStreamFiler) == com::OtherViewServer::Live;
}

// Judges the other build for the unregistration that the calling thread runs while it
// holds g_registrationLock.
class OtherBuildJudged
{
public:
    OtherBuildJudged() : m_live(OtherBuildLive()) { s_otherBuildLive = &m_live; }
    ~OtherBuildJudged() { s_otherBuildLive = nullptr; }
    OtherBuildJudged(const OtherBuildJudged&) = delete;
    OtherBuildJudged& operator=(const OtherBuildJudged&) = delete;

private:
    bool m_live;
};

// Every step below throws its failure (com/hresult.h); the two exports turn the first
// one into their result.

void UpdateModuleScript(BOOL doRegister)
{
    // The module script writes the AppID only, which both views share.
    if (!doRegister && OtherBuildLive()) return;
    com::UpdateRegistryFromResource(ORVANE_IDR_MODULE_SCRIPT, doRegister,
                                    {{L"APPID", ORVANE_APPID_STRING}});
}

void UpdateClassScripts(BOOL doRegister)
{
    for (const com::ClassEntry& entry : OrvaneClassTable())
        if (entry.updateRegistry) entry.updateRegistry(doRegister);
}

// The type library of this file (resource TYPELIB 1), loaded from the file's path.
struct OwnTypeLib
{
    std::wstring path;
    com::ComPtr<ITypeLib> library;
};

OwnTypeLib LoadOwnTypeLib()
{
    OwnTypeLib own;
    own.path = com::ModuleFileName(com::RegistrarModule());
    com::ThrowIfFailed(LoadTypeLibEx(own.path.c_str(), REGKIND_NONE, own.library.Put()));
    return own;
}

// What the registry holds of the type library for its own platform (win32 or win64),
// TypeLib\{libid}\<major>.<minor>\<lcid>\<platform>: nothing; a registration, whose
// default value names the library file; or the remains of a registration that stopped
// before it wrote that path (the key without a path, or with an empty one), which only
// needs deleting: the system's unregistration, which loads the library from that path,
// would fail on it. A key that cannot be read throws TYPE_E_REGISTRYACCESS, as the
// system's type-library functions report it.
enum class OwnTypeLibEntry
{
    None,
    Registered,
    Remains
};

OwnTypeLibEntry TypeLibEntryFor(const TLIBATTR& attr)
{
    wchar_t libid[40] = {};
    if (StringFromGUID2(attr.guid, libid, 40) == 0) throw com::ComError(E_UNEXPECTED);
    // The version key is read first, as the system's own functions read it: one that
    // cannot be read is an unreadable registration even when the entry below it could
    // be opened by its full path.
    wchar_t version[80] = {};
    // (Both buffers hold the longest text these formats can give.)
    (void)swprintf(version, 80, L"TypeLib\\%ls\\%x.%x", libid, attr.wMajorVerNum,
                   attr.wMinorVerNum);
    wchar_t entry[40] = {};
    (void)swprintf(entry, 40, L"%lx\\%ls", static_cast<unsigned long>(attr.lcid),
                   attr.syskind == SYS_WIN64 ? L"win64" : L"win32");
    com::UniqueHkey versionKey, entryKey;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, version, 0, KEY_READ, versionKey.Put());
    if (status == ERROR_SUCCESS)
        status = RegOpenKeyExW(versionKey.Get(), entry, 0, KEY_READ, entryKey.Put());
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND)
        return OwnTypeLibEntry::None;
    if (status != ERROR_SUCCESS) throw com::ComError(TYPE_E_REGISTRYACCESS);
    // The path: a string value of at least one character (the size counts the terminator).
    DWORD size = 0;
    status = RegGetValueW(entryKey.Get(), nullptr, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                          RRF_NOEXPAND, nullptr, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE ||
        (status == ERROR_SUCCESS && size <= sizeof(wchar_t)))
        return OwnTypeLibEntry::Remains;
    if (status != ERROR_SUCCESS) throw com::ComError(TYPE_E_REGISTRYACCESS);
    return OwnTypeLibEntry::Registered;
}

std::wstring GuidText(REFGUID guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// TypeLib\{libid}\<major>.<minor>
std::wstring TypeLibVersionKey(const TLIBATTR& attr)
{
    wchar_t version[16] = {};
    (void)swprintf(version, 16, L"%x.%x", attr.wMajorVerNum, attr.wMinorVerNum);
    return L"TypeLib\\" + GuidText(attr.guid) + L"\\" + version;
}

// The names of the subkeys of HKEY_CLASSES_ROOT\path; false when the key cannot be read.
bool SubkeyNames(const std::wstring& path, std::vector<std::wstring>* names)
{
    names->clear();
    com::UniqueHkey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return false;
    for (DWORD i = 0;; ++i)
    {
        wchar_t name[256];
        DWORD length = 256;
        const LSTATUS status =
            RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return true;
        if (status != ERROR_SUCCESS) return false;
        names->emplace_back(name, length);
    }
}

// Deletes HKEY_CLASSES_ROOT\path (with the subkeys named in `allowed`) when it holds no
// other subkey. Returns whether the key is gone.
bool DeleteIfOnly(const std::wstring& path, std::initializer_list<const wchar_t*> allowed)
{
    std::vector<std::wstring> names;
    if (!SubkeyNames(path, &names)) return true;  // gone already (or not ours to judge)
    for (const std::wstring& name : names)
    {
        bool known = false;
        for (const wchar_t* a : allowed) known = known || lstrcmpiW(name.c_str(), a) == 0;
        if (!known) return false;
    }
    com::DeleteClassesTree(path);
    return true;
}

// The dual and oleautomation interfaces of `library`: those whose interface keys the
// system's type-library registration writes.
std::vector<GUID> MarshalledInterfaces(ITypeLib* library)
{
    std::vector<GUID> iids;
    const UINT count = library->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i)
    {
        com::ComPtr<ITypeInfo> info;
        com::ThrowIfFailed(library->GetTypeInfo(i, info.Put()));
        TYPEATTR* typeAttr = nullptr;
        com::ThrowIfFailed(info->GetTypeAttr(&typeAttr));
        const GUID iid = typeAttr->guid;
        const bool marshalled = typeAttr->typekind == TKIND_DISPATCH ||
                                (typeAttr->typekind == TKIND_INTERFACE &&
                                 (typeAttr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION) != 0);
        info->ReleaseTypeAttr(typeAttr);
        if (marshalled) iids.push_back(iid);
    }
    return iids;
}

// Deletes the interface keys of the marshalled interfaces of `library` in registry view
// `view` (0: this program's own).
void DeleteInterfaceKeys(ITypeLib* library, REGSAM view)
{
    for (const GUID& iid : MarshalledInterfaces(library))
        com::DeleteClassesTree(L"Interface\\" + GuidText(iid), view);
}

// Whether HKEY_CLASSES_ROOT\path in `view` holds the string value `name` (null: the
// default value), not empty.
bool HasString(const std::wstring& path, const wchar_t* name, REGSAM view)
{
    com::UniqueHkey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | view, key.Put()) !=
        ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    return RegGetValueW(key.Get(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) ==
               ERROR_SUCCESS &&
           size > sizeof(wchar_t);
}

// The system's type-library registration writes, for each marshalled interface and in
// each registry view, the interface key with the interface's name, ProxyStubClsid and
// ProxyStubClsid32 (the marshaler) and TypeLib (the library and its Version). Wine's
// RegisterTypeLib answers S_OK when it could not write them; without them the filer cannot
// be marshalled to another apartment, so the registration fails instead of reporting
// success (a clean unregistration then removes what it wrote).
bool InterfaceKeysWritten(const std::wstring& key, REGSAM view)
{
    return HasString(key, nullptr, view) && HasString(key + L"\\ProxyStubClsid", nullptr, view) &&
           HasString(key + L"\\ProxyStubClsid32", nullptr, view) &&
           HasString(key + L"\\TypeLib", nullptr, view) &&
           HasString(key + L"\\TypeLib", L"Version", view);
}

void CheckInterfaceKeys(ITypeLib* library)
{
    std::vector<REGSAM> views = {0};
    if (com::OtherView() != 0) views.push_back(com::OtherView());
    for (const GUID& iid : MarshalledInterfaces(library))
    {
        const std::wstring key = L"Interface\\" + GuidText(iid);
        if (!std::all_of(views.begin(), views.end(),
                         [&](REGSAM view) { return InterfaceKeysWritten(key, view); }))
            throw com::ComError(TYPE_E_REGISTRYACCESS);
    }
}

void RegisterOwnTypeLib()
{
    const OwnTypeLib own = LoadOwnTypeLib();
    // The help folder is the library file's folder.
    const size_t slash = own.path.find_last_of(L"\\/");
    const std::wstring helpDir =
        slash == std::wstring::npos ? std::wstring() : own.path.substr(0, slash);
    com::ThrowIfFailed(
        RegisterTypeLib(own.library.Get(), const_cast<LPOLESTR>(own.path.c_str()),
                        helpDir.empty() ? nullptr : const_cast<LPOLESTR>(helpDir.c_str())));
    CheckInterfaceKeys(own.library.Get());
}

// Removes what is left of the type library's registration once no build of either
// bitness serves it: the entry of a build of the other platform whose file is gone, this
// platform's entry left without a path by a registration that stopped half-way, the
// keys above them that are then empty, and the interface keys of both views (the system's
// unregistration removes them from its own view, not always from the other). Other
// locales' entries of the library, if anybody registered such, stay with their keys.
void RemoveTypeLibRemains(ITypeLib* library, const TLIBATTR& attr)
{
    const std::wstring versionKey = TypeLibVersionKey(attr);
    wchar_t lcid[16] = {};
    (void)swprintf(lcid, 16, L"\\%lx", static_cast<unsigned long>(attr.lcid));
    const std::wstring localeKey = versionKey + lcid;
    for (const wchar_t* platform : {L"\\win32", L"\\win64"})
        com::DeleteClassesTree(localeKey + platform);
    DeleteIfOnly(localeKey, {});
    const bool versionGone = DeleteIfOnly(versionKey, {L"FLAGS", L"HELPDIR"});
    DeleteIfOnly(L"TypeLib\\" + GuidText(attr.guid), {});
    if (!versionGone) return;
    DeleteInterfaceKeys(library, 0);
    if (com::OtherView() != 0) DeleteInterfaceKeys(library, com::OtherView());
}

void UnregisterOwnTypeLib()
{
    const OwnTypeLib own = LoadOwnTypeLib();
    const LibAttr attr(own.library.Get());
    // A type library that is not registered (any more) for this build's platform has
    // nothing of its own to remove. A registration that cannot be read is
    // unregistration's failure. (The system's path lookup is not asked: it answers with
    // the other platform's entry of a library that the build of the other bitness
    // registered.)
    const OwnTypeLibEntry entry = TypeLibEntryFor(*attr);
    if (OtherBuildLive())
    {
        // Only this platform's entry goes. The system's unregistration would take the
        // interface keys of both views with it, and the other build could then no
        // longer be marshalled to another apartment.
        if (entry == OwnTypeLibEntry::None) return;
        wchar_t platform[40] = {};
        (void)swprintf(platform, 40, L"\\%lx\\%ls", static_cast<unsigned long>(attr->lcid),
                       attr->syskind == SYS_WIN64 ? L"win64" : L"win32");
        com::DeleteClassesTree(TypeLibVersionKey(*attr) + platform);
        return;
    }
    // The remains of a registration that stopped half-way are deleted with the rest.
    if (entry == OwnTypeLibEntry::Registered)
        com::ThrowIfFailed(UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum,
                                             attr->lcid, attr->syskind));
    RemoveTypeLibRemains(own.library.Get(), *attr);
}

}  // namespace

void UpdateFilerRegistry(BOOL doRegister)
{
    // The ProgIDs stay for the other build; the class key is this view's own.
    const bool perViewOnly = !doRegister && OtherBuildLive();
    com::UpdateRegistryFromResource(ORVANE_IDR_FILER_SCRIPT, doRegister, {}, perViewOnly);
}

// The two exports: each step in order, stopping at the first failure, whose HRESULT
// they return.
extern "C" HRESULT WINAPI DllRegisterServer()
{
    const std::lock_guard<orvane::StaticMutex> serialised(g_registrationLock);
    SystemLocaleScope locale;
    return com::HResultFrom([] {
        UpdateModuleScript(TRUE);
        UpdateClassScripts(TRUE);
        RegisterOwnTypeLib();
    });
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    const std::lock_guard<orvane::StaticMutex> serialised(g_registrationLock);
    SystemLocaleScope locale;
    return com::HResultFrom([] {
        const OtherBuildJudged judged;
        UpdateClassScripts(FALSE);
        UnregisterOwnTypeLib();
        UpdateModuleScript(FALSE);
    });
}
