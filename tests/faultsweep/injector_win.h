// The Windows injector of faultsweep.exe: import-table hooks on the library, the C++
// runtime and oleaut32, and the BSTRs they guard (the rest of the injector, with the Host
// the scenarios see: injector.h).
#ifndef ORVANE_TESTS_FAULTSWEEP_INJECTOR_WIN_H
#define ORVANE_TESTS_FAULTSWEEP_INJECTOR_WIN_H

#include <windows.h>

#include "tests/faultsweep/injector.h"

namespace faultsweep::win {

// Patches the import tables of the modules that stay loaded for the whole sweep
// (libstdc++-6.dll, oleaut32.dll). False, with a message, when one is missing.
bool InstallProcessHooks();

// Patches a freshly loaded library's import table; the number of slots patched.
int PatchLibrary(HMODULE library);

// A run: counters and findings reset, the call to fail chosen; EndRun adds the leaks and
// overruns of the blocks the library got and hands the findings over.
void BeginRun(Kind kind, int at, const char* description);
void EndRun(RunOutcome* outcome);

}  // namespace faultsweep::win

#endif
