// OrvaneFakeComponents.dll: the host's five components as counted, recording test
// doubles, served by the library's own COM layer.
#include "tests/fakes/components/fakecomponents.h"

#include "com/classtable.h"
#include "com/comptr.h"
#include "com/hresult.h"
#include "com/modulebase.h"
#include "com/registrar.h"
#include "orvane/components.h"
#include "support/initorder.h"

#include <new>
#include <stdexcept>
#include <string>

using orvane::com::ComPtr;

namespace {

// Shared by every object of the DLL and reached from outside through FakeComponentsState. The
// doubles write their counts and calls here, and read from it the failures they have to act out.
fakes::ComponentsState g_state;

// Marks a call into the fakes for the test's onCall function.
class CallScope
{
public:
    CallScope()
    {
        if (g_state.onCall) g_state.onCall(true);
    }
    ~CallScope()
    {
        if (g_state.onCall) g_state.onCall(false);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

// A null pointer cannot build a wstring; the marker also keeps it distinct from empty text in the
// recordings.
std::wstring TextOf(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring(L"(null)");
}

// IUnknown with a reference count that the state sees, for every object of the DLL.
template <class Base>
class Counted : public Base
{
public:
    explicit Counted(fakes::Kind kind) : m_kind(kind) { ++g_state.objects[kind]; }
    virtual ~Counted()
    {
        // Only kinds below kComponentCount enter the destruction list. The callback runs before
        // the entry is added and before the object count drops, so it still sees this object
        // counted as alive.
        if (m_kind < fakes::kComponentCount)
        {
            if (g_state.onDestroyed) g_state.onDestroyed(m_kind);
            g_state.destroyed.push_back(m_kind);
        }
        --g_state.objects[m_kind];
    }

    STDMETHODIMP_(ULONG) AddRef() override
    {
        ++g_state.references[m_kind];
        return ++m_refs;
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        CallScope call;
        --g_state.references[m_kind];
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

protected:
    // Answers IUnknown and, unless it is refused, the object's own interface.
    HRESULT Answer(REFIID riid, REFIID own, bool refusable, void** ppv)
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // refusable also marks the dual interfaces, so IDispatch counts as their own. Plain passes
        // IID_IUnknown with false and answers nothing else.
        const bool isOwn = IsEqualIID(riid, own) || (refusable && IsEqualIID(riid, IID_IDispatch));
        // IUnknown is still answered in this mode, so an object can be created and held while its
        // real interface is missing.
        if (isOwn && refusable && g_state.refuseOwnInterfaces) return E_NOINTERFACE;
        if (!IsEqualIID(riid, IID_IUnknown) && !isOwn) return E_NOINTERFACE;
        *ppv = static_cast<Base*>(this);
        AddRef();
        return S_OK;
    }

private:
    const fakes::Kind m_kind;
    // Starts at 0, not 1: the creator has to take a reference before anything calls Release.
    ULONG m_refs = 0;
};

// IDispatch of the dual interfaces: no type information.
template <class Interface>
class NoDispatch : public Interface
{
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        UINT*) override
    {
        return E_NOTIMPL;
    }
};

// Serves the components that need no methods of their own, and the api object that ApiGenerator
// hands out.
class Plain : public Counted<IUnknown>
{
public:
    explicit Plain(fakes::Kind kind) : Counted(kind) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return Answer(riid, IID_IUnknown, false, ppv);
    }
};

// Can be requested, held and counted, but creates nothing; LockServer succeeds without changing
// any count.
class Factory : public Counted<IClassFactory>
{
public:
    Factory() : Counted(fakes::kFactory) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return Answer(riid, IID_IClassFactory, false, ppv);
    }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// A request that throws, as a host library written in C++ may, once it has written
// something through its out pointer.
void ThrowIfSteered(IUnknown** out)
{
    if (!g_state.throwFromRequests) return;
    *out = fakes::kThrownOut;
    throw std::runtime_error("the host's component failed");
}

// Hands out a new object of the given kind through out, one reference for the receiver.
template <class T, class... Args>
void HandOutNew(IUnknown** out, Args... args)
{
    // Relies on ComPtr adding a reference to the raw pointer: the count goes from 0 to 1,
    // QueryInterface makes it 2, and the holder's release leaves 1 with the receiver.
    ComPtr<T> object(new T(args...));
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

class Mexal : public Counted<NoDispatch<IMexal>>
{
public:
    Mexal() : Counted(fakes::kMexal) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return Answer(riid, IID_IMexal, true, ppv);
    }
    STDMETHODIMP GetVersion(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetApplicationName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP RegisterClassFactory(BSTR, BSTR, IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP RevokeClassFactory(BSTR, BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetClassFactory(BSTR appName, BSTR className, IUnknown** factory) override
    {
        CallScope call;
        g_state.classFactoryRequests.push_back(
            {TextOf(appName), TextOf(className), factory == nullptr});
        if (!factory) return E_POINTER;
        ThrowIfSteered(factory);
        if (FAILED(g_state.classFactoryResult)) return g_state.classFactoryResult;
        HandOutNew<Factory>(factory);
        return S_OK;
    }
};

class ApiGenerator : public Counted<NoDispatch<IApiGenerator>>
{
public:
    ApiGenerator() : Counted(fakes::kApiGenerator) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return Answer(riid, IID_IApiGenerator, true, ppv);
    }
    STDMETHODIMP Prepare() override
    {
        CallScope call;
        ++g_state.prepareCalls;
        if (g_state.throwFromPrepare) throw std::bad_alloc();
        return S_OK;
    }
    STDMETHODIMP Reset() override { return E_NOTIMPL; }
#if defined(ORVANE_EARLIER_RELEASE)
    STDMETHODIMP GenerateApi(GUID id, wchar_t* name, IUnknown* object, IUnknown** api) override
    {
        return Record(4, id, name, nullptr, object, api);
    }
#else
    STDMETHODIMP GenerateApi(GUID id, wchar_t* name, wchar_t* arguments, IUnknown* object,
                             IUnknown** api) override
    {
        return Record(5, id, name, arguments, object, api);
    }
#endif

private:
    HRESULT Record(int count, GUID id, wchar_t* name, wchar_t* arguments, IUnknown* object,
                   IUnknown** api)
    {
        CallScope call;
        g_state.generateApiCalls.push_back({count, id, name, arguments, TextOf(name),
                                            TextOf(arguments), object, api,
                                            static_cast<IApiGenerator*>(this)});
        if (!api) return E_POINTER;
        ThrowIfSteered(api);
        if (FAILED(g_state.generateResult)) return g_state.generateResult;
        HandOutNew<Plain>(api, fakes::kApi);
        return S_OK;
    }
};

// Creation functions of the class table, one per component.
template <int Component>
HRESULT WINAPI Create(IUnknown* outer, REFIID riid, void** ppv) noexcept
{
    CallScope call;
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (g_state.failCreationOf == Component) return E_FAIL;
    return orvane::com::HResultFrom([&] {
        wchar_t directory[MAX_PATH * 2] = {};
        GetCurrentDirectoryW(MAX_PATH * 2, directory);
        g_state.created.push_back(Component);
        g_state.directoryAtCreation.push_back(directory);
        ComPtr<IUnknown> object;
        switch (Component)
        {
        case fakes::kMexal:
            object = ComPtr<IUnknown>(static_cast<IMexal*>(new Mexal));
            break;
        case fakes::kApiGenerator:
            object = ComPtr<IUnknown>(static_cast<IApiGenerator*>(new ApiGenerator));
            break;
        default:
            object = ComPtr<IUnknown>(new Plain(static_cast<fakes::Kind>(Component)));
            break;
        }
        return object->QueryInterface(riid, ppv);
    });
}

void WINAPI NoHook(bool) {}

// Read by g_classes to serve class objects and by FakeComponentsRegister to write the keys, so a
// new entry is registered as well. The 5 in the type of g_classes has to match the number of
// entries.
const orvane::com::ClassEntry kClasses[] = {
    {&CLSID_Mexal, nullptr, Create<fakes::kMexal>, NoHook},
    {&CLSID_Fontlib, nullptr, Create<fakes::kFontlib>, NoHook},
    {&CLSID_PrintManager, nullptr, Create<fakes::kPrintManager>, NoHook},
    {&CLSID_GiPalette, nullptr, Create<fakes::kGiPalette>, NoHook},
    {&CLSID_ApiGenerator, nullptr, Create<fakes::kApiGenerator>, NoHook},
};

orvane::com::StaticClassTable<5> g_classes ORVANE_INIT_PRIORITY(ORVANE_INIT_FRAMEWORK){kClasses};

// Adds no common replacements: the one the script uses, MODULE, is passed directly to
// RunRegistryScript.
class FakeModule : public orvane::com::ModuleBase
{
public:
    FakeModule() noexcept : ModuleBase(GUID_NULL, g_classes) {}
    void AddCommonRGSReplacements(orvane::com::RegReplacements*) override {}
};

FakeModule g_module ORVANE_INIT_PRIORITY(ORVANE_INIT_MODULE);

std::wstring GuidText(REFGUID guid)
{
    // A GUID in braces takes 38 characters and the terminator, 39 in all, so 40 is enough.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

}  // namespace

// Gives the live state, not a copy; the pointer must not be used after the DLL is unloaded.
fakes::ComponentsState* FakeComponentsState()
{
    return &g_state;
}

HRESULT FakeComponentsRegister(BOOL doRegister)
{
    return orvane::com::HResultFrom([&] {
        const std::wstring module = orvane::com::ModuleFileName(orvane::com::RegistrarModule());
        // NoRemove keeps the CLSID key, which other classes share, when the script is run to
        // unregister; the class keys below it are the ones removed.
        std::wstring script = L"HKCR\r\n{\r\n\tNoRemove CLSID\r\n\t{\r\n";
        for (const orvane::com::ClassEntry& entry : kClasses)
        {
            script += L"\t\tForceRemove " + GuidText(*entry.clsid) +
                      L" = s 'Orvane test component'\r\n\t\t{\r\n"
                      L"\t\t\tInprocServer32 = s '%MODULE%'\r\n\t\t\t{\r\n"
                      L"\t\t\t\tval ThreadingModel = s 'Apartment'\r\n\t\t\t}\r\n\t\t}\r\n";
        }
        script += L"\t}\r\n}\r\n";
        // One script serves both directions, so unregistering covers the same keys that
        // registering wrote. %MODULE% becomes the path found above.
        orvane::com::RunRegistryScript(script, {{L"MODULE", module}}, doRegister);
    });
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    CallScope call;
    return g_classes.GetClassObject(clsid, riid, ppv);
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    CallScope call;
    return g_module.GetLockCount() == 0 && g_state.LiveReferences() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI DllRegisterServer()
{
    return FakeComponentsRegister(TRUE);
}

extern "C" HRESULT WINAPI DllUnregisterServer()
{
    return FakeComponentsRegister(FALSE);
}
