// The Windows injector of faultsweep.exe: import-table hooks on the library, the C++
// runtime and oleaut32, the guarded blocks they hand out, and the Host the scenarios see.
#ifndef ORVANE_TESTS_FAULTSWEEP_INJECTOR_WIN_H
#define ORVANE_TESTS_FAULTSWEEP_INJECTOR_WIN_H

#include <windows.h>

#include "tests/faultsweep/sweep.h"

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

const Host* TheHost();
void AddFinding(Finding finding, const char* what);

}  // namespace faultsweep::win

#endif
