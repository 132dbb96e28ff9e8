// The host application's five shared components, as Orvane creates and calls them:
// their class identifiers and the two interfaces Orvane uses, IMexal and
// IApiGenerator. A component library includes this header after <windows.h> to
// implement them; the identifiers are inline constants, so nothing needs to be linked.
//
// Both interfaces are dual: after the seven operations of IUnknown and IDispatch come
// their own, in the order below. Orvane calls only GetClassFactory (the fifth of
// IMexal), Prepare (the first of IApiGenerator) and GenerateApi (its third); the other
// operations keep their places in the virtual table.
#ifndef ORVANE_COMPONENTS_H
#define ORVANE_COMPONENTS_H

#include <windows.h>
#include <oaidl.h>

// Class identifiers of the components, in the order CKvGlobalData::Initialize creates
// them: the class-factory component, the font library, the print manager, the palette
// and the application-API generator. Each is created in process, asked for IUnknown.
inline const CLSID CLSID_Mexal = {
    0xE13C2E6E, 0xB314, 0x4B8B, {0x8E, 0xF3, 0x71, 0x70, 0x43, 0xB6, 0x69, 0xFE}};
inline const CLSID CLSID_Fontlib = {
    0xE0D78B90, 0xB5AE, 0x4C40, {0x98, 0xF9, 0xF4, 0xF4, 0xFA, 0xBD, 0x24, 0x8E}};
inline const CLSID CLSID_PrintManager = {
    0x9337755A, 0x98FD, 0x494E, {0x8E, 0x3D, 0x4F, 0xDE, 0x52, 0xE1, 0xB5, 0xFD}};
inline const CLSID CLSID_GiPalette = {
    0x33782675, 0x206E, 0x41E4, {0x96, 0xEC, 0x5C, 0xC3, 0xC3, 0xDF, 0x2D, 0x31}};
inline const CLSID CLSID_ApiGenerator = {
    0x8D6859C7, 0x996A, 0x4FDB, {0x9B, 0x06, 0x70, 0x9B, 0x17, 0xFD, 0xDD, 0x75}};

// {2C55B7F7-CA41-48FB-B7C0-31AF03C52006}
inline const IID IID_IMexal = {
    0x2C55B7F7, 0xCA41, 0x48FB, {0xB7, 0xC0, 0x31, 0xAF, 0x03, 0xC5, 0x20, 0x06}};
// {55468394-E6B2-4F7A-9BAD-C927754FA824}
inline const IID IID_IApiGenerator = {
    0x55468394, 0xE6B2, 0x4F7A, {0x9B, 0xAD, 0xC9, 0x27, 0x75, 0x4F, 0xA8, 0x24}};

// The class-factory component: hands out the host's class factories by name.
struct IMexal : public IDispatch
{
    // Not called by Orvane.
    virtual HRESULT STDMETHODCALLTYPE GetVersion(BSTR* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetApplicationName(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterClassFactory(BSTR appName, BSTR className,
                                                           IUnknown* factory) = 0;
    virtual HRESULT STDMETHODCALLTYPE RevokeClassFactory(BSTR appName, BSTR className) = 0;
    // The class factory registered as className of appName, with one reference added
    // for the receiver, through factory.
    virtual HRESULT STDMETHODCALLTYPE GetClassFactory(BSTR appName, BSTR className,
                                                      IUnknown** factory) = 0;
};

// The application-API generator.
struct IApiGenerator : public IDispatch
{
    // Called once by CKvGlobalData::Initialize after all five components exist.
    virtual HRESULT STDMETHODCALLTYPE Prepare() = 0;
    // Not called by Orvane.
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
#if defined(ORVANE_EARLIER_RELEASE)
    // The earlier release passes one string.
    virtual HRESULT STDMETHODCALLTYPE GenerateApi(GUID id, wchar_t* name, IUnknown* object,
                                                  IUnknown** api) = 0;
#else
    // Makes the application-API object id for object; hands it out through api.
    virtual HRESULT STDMETHODCALLTYPE GenerateApi(GUID id, wchar_t* name, wchar_t* arguments,
                                                  IUnknown* object, IUnknown** api) = 0;
#endif
};

#endif
