#include "module/classtable.h"

#include "filer/streamfiler.h"
#if defined(ORVANE_HAS_REGISTRATION)
#include "module/registration.h"
#else
// Self-registration is not part of this build yet.
static HRESULT WINAPI OrvaneFilerUpdateRegistry(BOOL) { return E_NOTIMPL; }
extern "C" HRESULT WINAPI DllRegisterServer() { return E_NOTIMPL; }
extern "C" HRESULT WINAPI DllUnregisterServer() { return E_NOTIMPL; }
#endif

namespace {

const OrvaneClassEntry g_classes[] = {
    {&CLSID_KvIStreamFiler, OrvaneFilerUpdateRegistry, CKvIStreamFiler::CreateInstance,
     CKvIStreamFiler::ObjectMain},
};

}  // namespace

const OrvaneClassEntry* OrvaneClassTableBegin() { return g_classes; }
const OrvaneClassEntry* OrvaneClassTableEnd() { return g_classes + sizeof(g_classes) / sizeof(g_classes[0]); }
