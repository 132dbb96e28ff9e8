// CKvGlobalData::GenIStreamFiler: a filer without COM activation.
#include "orvane/globaldata.h"

#include "filer/streamfiler.h"

// Creates an unaggregated filer and hands the caller its one reference; a failed creation gives 0
// and a null pointer.
int CKvGlobalData::GenIStreamFiler(IKvFiler** ppFiler)
{
    if (!ppFiler) return 0;
    *ppFiler = nullptr;
    void* p = nullptr;
    if (FAILED(CKvIStreamFiler::CreateInstance(nullptr, IID_IKvFiler, &p))) return 0;
    *ppFiler = static_cast<IKvFiler*>(p);
    return 1;
}
