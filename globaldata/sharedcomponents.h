// The shared components' state and its two halves of Initialize/Uninitialize, shared by the
// releases' own versions of those functions.
#ifndef ORVANE_GLOBALDATA_SHAREDCOMPONENTS_H
#define ORVANE_GLOBALDATA_SHAREDCOMPONENTS_H

#include <windows.h>
#include <unknwn.h>

#include "com/comptr.h"
#include "com/hresult.h"
#include "orvane/components.h"

namespace orvane::globaldata {

extern void* s_pFrmAssembly;
extern com::ComPtr<IUnknown> s_spFontlib;
extern com::ComPtr<IUnknown> s_spPrintManger;
extern com::ComPtr<IUnknown> s_spGiPalette;
extern com::ComPtr<IUnknown> s_spMexal;
extern com::ComPtr<IUnknown> s_spApiGenerator;

// Releases the components still held (nothing else), then creates the five into their
// holders and prepares the generator. At the first failure it throws ComError with the
// creation's HRESULT (com/hresult.h): the ones created before it stay held, the later
// ones are empty. Initialize, the exported boundary, turns that into its 0.
void CreateComponents();

// GenVembaAPI of either release, the exported boundary: hands the generator's
// IApiGenerator to `generate`, which forwards the caller's arguments to GenerateApi, and
// returns 1. Returns 0, with null stored through ppApi where it can, when ppApi is null
// or the generator is not held or lacks the interface; and when the component throws
// (a host library written in C++), which stays here: whatever it may have written
// through ppApi before is replaced by null.
template <class Generate>
int ForwardToGenerator(IUnknown** ppApi, Generate&& generate)
{
    if (!ppApi) return 0;
    bool forwarded = false;
    const HRESULT hr = com::HResultFrom([&] {
        com::ComPtr<IApiGenerator> generator;
        if (FAILED(s_spApiGenerator.Query(IID_IApiGenerator, &generator))) return;
        generate(generator.Get());
        forwarded = true;
    });
    if (SUCCEEDED(hr) && forwarded) return 1;
    *ppApi = nullptr;
    return 0;
}

// Releases every held component and destroys the scene-document list, in the order
// generator, list, font library, print manager, palette, class-factory component; the
// host pointer becomes null.
void ReleaseComponents();

}  // namespace orvane::globaldata

#endif
