/*
 * Holds the constant array of class entries and exposes it as a half-open range, so callers walk
 * it without knowing its size.
 */
#include "module/classtable.h"

#include "filer/streamfiler.h"
#include "module/registration.h"

namespace {

const OrvaneClassEntry g_classes[] = {
    {&CLSID_KvIStreamFiler, OrvaneFilerUpdateRegistry, CKvIStreamFiler::CreateInstance,
     CKvIStreamFiler::ObjectMain},
};

}  // namespace

const OrvaneClassEntry* OrvaneClassTableBegin()
{
    return g_classes;
}
const OrvaneClassEntry* OrvaneClassTableEnd()
{
    return g_classes + sizeof(g_classes) / sizeof(g_classes[0]);
}
