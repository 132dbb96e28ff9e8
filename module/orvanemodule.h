// The module object of Orvane.dll and the library's class table.
#ifndef ORVANE_MODULE_ORVANEMODULE_H
#define ORVANE_MODULE_ORVANEMODULE_H

#include <windows.h>

#include "com/modulebase.h"

// The DLL's module object: the framework's module with the library's type library
// (LIBID_OrvaneLib) and AppID. It adds no state of its own.
class COrvaneModule : public orvane::com::ModuleBase
{
public:
    COrvaneModule() noexcept;

    // Adds APPID: the library's AppID in registry form.
    void AddCommonRGSReplacements(orvane::com::RegReplacements* replacements) override;
};

// The library's class table: one entry, the stream filer.
orvane::com::ClassTable& OrvaneClassTable() noexcept;

#endif
