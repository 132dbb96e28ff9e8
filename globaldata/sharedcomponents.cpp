// CKvGlobalData's holders of the host's shared components.
//
// The shared components' state is private to this file (it is not part of the exported
// interface): the host pointer, the five owning component pointers and the five
// constant strings. They are static objects in the library's load order: the holders
// (empty) in their slot, then the strings, each group in the order below; at unload
// the strings are freed first ("Support" first), then every component still held is
// released (the application-API generator first, the font library last).
#include "orvane/globaldata.h"

#include "com/comptr.h"
#include "com/hresult.h"
#include "com/modulebase.h"
#include "com/unique.h"
#include "globaldata/sharedcomponents.h"
#include "orvane/components.h"
#include "support/initorder.h"

#include <utility>

using orvane::com::ComPtr;
using orvane::com::ConstantBstr;

namespace orvane::globaldata {

void* s_pFrmAssembly = nullptr;

ComPtr<IUnknown> s_spFontlib ORVANE_INIT_PRIORITY(ORVANE_INIT_COMPONENTS);
ComPtr<IUnknown> s_spPrintManger ORVANE_INIT_PRIORITY(ORVANE_INIT_COMPONENTS);
ComPtr<IUnknown> s_spGiPalette ORVANE_INIT_PRIORITY(ORVANE_INIT_COMPONENTS);
ComPtr<IUnknown> s_spMexal ORVANE_INIT_PRIORITY(ORVANE_INIT_COMPONENTS);
ComPtr<IUnknown> s_spApiGenerator ORVANE_INIT_PRIORITY(ORVANE_INIT_COMPONENTS);

namespace {

// A string that cannot be allocated makes DllMain refuse the load.
void ReportStringFailure() noexcept
{
    orvane::com::RecordStaticInitFailure();
}

}  // namespace

const ConstantBstr s_bstrVemba ORVANE_INIT_PRIORITY(ORVANE_INIT_STRINGS){L"Vemba",
                                                                         ReportStringFailure};
const ConstantBstr s_bstrVembaDB ORVANE_INIT_PRIORITY(ORVANE_INIT_STRINGS){L"VembaDB",
                                                                           ReportStringFailure};
const ConstantBstr s_bstrProfile ORVANE_INIT_PRIORITY(ORVANE_INIT_STRINGS){L"Profile",
                                                                           ReportStringFailure};
const ConstantBstr s_bstrSession ORVANE_INIT_PRIORITY(ORVANE_INIT_STRINGS){L"Session",
                                                                           ReportStringFailure};
const ConstantBstr s_bstrSupport ORVANE_INIT_PRIORITY(ORVANE_INIT_STRINGS){L"Support",
                                                                           ReportStringFailure};

namespace {

// Releases every held component (not the scene-document list, not the host pointer), in
// the order of ReleaseComponents.
void ReleaseHeldComponents()
{
    s_spApiGenerator.Reset();
    s_spFontlib.Reset();
    s_spPrintManger.Reset();
    s_spGiPalette.Reset();
    s_spMexal.Reset();
}

}  // namespace

void CreateComponents()
{
    // What an earlier call left is released before the first creation, so that a call
    // failing part-way holds only components of its own: the ones before the failing one.
    ReleaseHeldComponents();
    // One CoCreateInstance each, in this order, straight into the holder; the first
    // failure ends the call and the components created before it stay held.
    const std::pair<ComPtr<IUnknown>*, const CLSID*> components[] = {
        {&s_spMexal, &CLSID_Mexal},
        {&s_spFontlib, &CLSID_Fontlib},
        {&s_spPrintManger, &CLSID_PrintManager},
        {&s_spGiPalette, &CLSID_GiPalette},
        {&s_spApiGenerator, &CLSID_ApiGenerator},
    };
    for (const auto& component : components)
        orvane::com::ThrowIfFailed(CoCreateInstance(*component.second, nullptr,
                                                    CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                    component.first->PutVoid()));
    // The generator's result is not examined; without IApiGenerator there is nothing
    // to prepare.
    ComPtr<IApiGenerator> generator;
    if (SUCCEEDED(s_spApiGenerator.Query(IID_IApiGenerator, &generator))) generator->Prepare();
}

void ReleaseComponents()
{
    // Each holder is emptied before its reference is released.
    s_spApiGenerator.Reset();
    delete std::exchange(CKvGlobalData::s_pLstSceneDocData, nullptr);
    s_spFontlib.Reset();
    s_spPrintManger.Reset();
    s_spGiPalette.Reset();
    s_spMexal.Reset();
    s_pFrmAssembly = nullptr;
}

namespace {

int HandOut(const ComPtr<IUnknown>& component, IUnknown** out)
{
    if (!out) return 0;
    component.CopyTo(out);
    return component ? 1 : 0;
}

// The exported boundary of the four named class-factory requests. The out pointer goes
// to the component untouched and its result is not examined: 1. Without the component or
// its IMexal, or when the component throws (which stays here), 0 with null stored:
// whatever it may have written before it threw is replaced.
int RequestClassFactory(const ConstantBstr& className, IUnknown** out)
{
    if (!out) return 0;
    bool asked = false;
    const HRESULT hr = orvane::com::HResultFrom([&] {
        ComPtr<IMexal> mexal;
        if (FAILED(s_spMexal.Query(IID_IMexal, &mexal))) return;
        mexal->GetClassFactory(s_bstrVemba.Get(), className.Get(), out);
        asked = true;
    });
    if (SUCCEEDED(hr) && asked) return 1;
    *out = nullptr;
    return 0;
}

}  // namespace

}  // namespace orvane::globaldata

using namespace orvane::globaldata;

std::list<unsigned long>* CKvGlobalData::s_pLstSceneDocData = nullptr;

// (The earlier release has its own Initialize, Uninitialize and GenVembaAPI: nesting.cpp.)
#if !defined(ORVANE_EARLIER_RELEASE)
int CKvGlobalData::Initialize(void* pFrmAssembly)
{
    s_pFrmAssembly = pFrmAssembly;
    // The exported boundary: a failed creation, or anything thrown while the components
    // are created, is the result 0.
    return SUCCEEDED(orvane::com::HResultFrom(CreateComponents)) ? 1 : 0;
}

void CKvGlobalData::Uninitialize()
{
    ReleaseComponents();
}

int CKvGlobalData::GenVembaAPI(GUID id, wchar_t* name, wchar_t* arguments, IUnknown* object,
                               IUnknown** ppApi)
{
    return ForwardToGenerator(ppApi, [&](IApiGenerator* generator) {
        generator->GenerateApi(id, name, arguments, object, ppApi);
    });
}
#endif

int CKvGlobalData::GetFontlib(IUnknown** ppUnknown)
{
    return HandOut(s_spFontlib, ppUnknown);
}

int CKvGlobalData::GetGiPalette(IUnknown** ppUnknown)
{
    return HandOut(s_spGiPalette, ppUnknown);
}

int CKvGlobalData::GetPrintManger(IUnknown** ppUnknown)
{
    return HandOut(s_spPrintManger, ppUnknown);
}

int CKvGlobalData::GetMexal(IUnknown** ppUnknown)
{
    return HandOut(s_spMexal, ppUnknown);
}

int CKvGlobalData::GetVmbDbCF(IUnknown** ppFactory)
{
    return RequestClassFactory(s_bstrVembaDB, ppFactory);
}

int CKvGlobalData::GetProfileCF(IUnknown** ppFactory)
{
    return RequestClassFactory(s_bstrProfile, ppFactory);
}

int CKvGlobalData::GetSessionCF(IUnknown** ppFactory)
{
    return RequestClassFactory(s_bstrSession, ppFactory);
}

int CKvGlobalData::GetSupportCF(IUnknown** ppFactory)
{
    return RequestClassFactory(s_bstrSupport, ppFactory);
}

GUID CKvGlobalData::GetKvAppID()
{
    // {DA6666E6-F6EB-45D0-AC40-063E16A243CA}
    return {0xDA6666E6, 0xF6EB, 0x45D0, {0xAC, 0x40, 0x06, 0x3E, 0x16, 0xA2, 0x43, 0xCA}};
}

GUID CKvGlobalData::GetJxAppID()
{
    // {388879E9-E4DD-49DD-A12B-9FDF6B128FF0}
    return {0x388879E9, 0xE4DD, 0x49DD, {0xA1, 0x2B, 0x9F, 0xDF, 0x6B, 0x12, 0x8F, 0xF0}};
}

void* CKvGlobalData::GetKvFrmAssembly()
{
    return s_pFrmAssembly;
}
