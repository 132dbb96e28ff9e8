#include "module/orvanemodule.h"

#include "filer/streamfiler.h"
#include "module/appid.h"
#include "module/registration.h"
#include "orvane/orvane_idl.h"
#include "support/initorder.h"

namespace {

const orvane::com::ClassEntry g_classEntries[] = {
    {&CLSID_KvIStreamFiler, UpdateFilerRegistry, CKvIStreamFiler::CreateInstance,
     CKvIStreamFiler::ObjectMain},
};

// The framework's class table with its lock and cached factories: constructed before
// every other static object of the library, destroyed last.
orvane::com::StaticClassTable<1> g_classTable ORVANE_INIT_PRIORITY(ORVANE_INIT_FRAMEWORK){
    g_classEntries};

}  // namespace

orvane::com::ClassTable& OrvaneClassTable() noexcept
{
    return g_classTable;
}

COrvaneModule::COrvaneModule() noexcept : ModuleBase(LIBID_OrvaneLib, g_classTable) {}

void COrvaneModule::AddCommonRGSReplacements(orvane::com::RegReplacements* replacements)
{
    replacements->emplace_back(L"APPID", ORVANE_APPID_STRING);
}

namespace {

// Constructed after every other static object of the library, destroyed first.
COrvaneModule g_module ORVANE_INIT_PRIORITY(ORVANE_INIT_MODULE);

}  // namespace
