// Registry-script registrar: applies the registry scripts that the module carries as
// REGISTRY resources, in register or unregister mode.
//
// Script syntax understood (one item per line by convention; tokens are separated
// by white space):
//
//   HKCR { <key>... }                      root HKEY_CLASSES_ROOT (also HKEY_CLASSES_ROOT)
//   [NoRemove|ForceRemove] <name> [= s <string>] [{ <key or val>... }]
//   val <name> = s <string>                named string value of the enclosing key
//
// Names and strings are quoted with single quotes when they hold special characters
// ('' stands for one quote inside a quoted token). %NAME% inside any token is replaced
// by the value of the replacement NAME, %% by one percent sign; the replaced text is
// taken literally (a quote or a brace in a path does not change the structure).
//
// Register mode: every key is created (a ForceRemove key is first deleted with
// everything below it) and its default and named values are written.
// Unregister mode: the named values are deleted and every key the script names is
// deleted once nothing is left below it, except NoRemove keys; a key that still holds
// a subkey the script does not name stays, with its remaining values. Keys or values
// that are already gone are not an error.
//
// A script is parsed completely before anything is written: a script that cannot be
// parsed, or uses a replacement that is not defined, fails with
// ORVANE_E_REGISTRY_SCRIPT and leaves the registry untouched.
#ifndef ORVANE_COM_REGISTRAR_H
#define ORVANE_COM_REGISTRAR_H

#include <windows.h>

#include "com/hresult.h"

#include <string>
#include <utility>
#include <vector>

namespace orvane::com {

// Result of a script that cannot be parsed (as the platform's registrar reports
// script errors).
#define ORVANE_E_REGISTRY_SCRIPT DISP_E_EXCEPTION

// Replacement variables, name without the percent signs -> value. Names compare
// without regard to case; a later entry of the same name wins.
typedef std::vector<std::pair<std::wstring, std::wstring>> RegReplacements;

enum class RegKeyFlag
{
    None,
    NoRemove,
    ForceRemove
};

struct RegKey
{
    std::wstring name;
    RegKeyFlag flag = RegKeyFlag::None;
    bool hasDefault = false;
    std::wstring defaultValue;
    std::vector<std::pair<std::wstring, std::wstring>> values;  // named REG_SZ values
    std::vector<RegKey> subkeys;
};

struct RegRoot
{
    HKEY root = nullptr;
    std::vector<RegKey> keys;
};

typedef std::vector<RegRoot> RegScript;

// Every function below reports a failure by throwing (com/hresult.h): ComError with the
// failure's HRESULT, or std::bad_alloc. The exports that register the server turn it
// into their HRESULT.

// A script that cannot be parsed: ORVANE_E_REGISTRY_SCRIPT, with the 1-based line of
// the offending token.
class RegistryScriptError : public ComError
{
public:
    explicit RegistryScriptError(unsigned line) noexcept
        : ComError(ORVANE_E_REGISTRY_SCRIPT), m_line(line)
    {}
    unsigned Line() const noexcept { return m_line; }

private:
    unsigned m_line;
};

// Parses a script into a tree with the replacements applied; RegistryScriptError when
// it cannot be parsed.
RegScript ParseRegistryScript(const std::wstring& text, const RegReplacements& replacements);

// Applies a parsed script. rootOverride, when given, stands in for every root key of
// the script (tests use a scratch key). Throws the first registry failure; keys written
// before it stay.
void ApplyRegistryScript(const RegScript& script, BOOL doRegister, HKEY rootOverride = nullptr);

// Parse, then apply if the parse succeeded.
void RunRegistryScript(const std::wstring& text, const RegReplacements& replacements,
                       BOOL doRegister, HKEY rootOverride = nullptr);

// The text of REGISTRY resource `id` of `module`, 8-bit text converted with the ANSI
// code page (up to a terminating zero byte, if any).
std::wstring LoadRegistryScript(HMODULE module, UINT id);

// Full path of `module` as loaded (no length limit). A null module is refused with
// E_INVALIDARG: it would name the program's file, not a library's.
std::wstring ModuleFileName(HMODULE module);

// The loaded module that holds `address`, without a reference added; the system's
// error when no module holds it.
HMODULE ModuleFromAddress(const void* address);

// The module that contains this registrar (the DLL when linked into it).
HMODULE RegistrarModule();

// Applies REGISTRY resource `id` of this module with the common replacements of the
// living module object (APPID, ...), MODULE (this module's full path) and the extra
// replacements, later entries winning.
void UpdateRegistryFromResource(UINT id, BOOL doRegister, const RegReplacements& extra = {},
                                bool perViewOnly = false);

// Same with an explicit module and a root override (tests apply scripts to a scratch key).
// With perViewOnly, only the keys that each registry view has a copy of are touched
// (see IsPerViewClassesKey).
void UpdateRegistryFromResourceEx(HMODULE module, UINT id, BOOL doRegister,
                                  const RegReplacements& extra, HKEY rootOverride,
                                  bool perViewOnly = false);

// Registry views. 64-bit Windows gives HKEY_CLASSES_ROOT two views, one for 64-bit and
// one for 32-bit programs; of the keys a COM server writes, CLSID and Interface have a
// copy in each view, while ProgIDs, AppID and TypeLib are one key seen by both. So the
// 32-bit and the 64-bit build of one class share those keys when both are registered.

// True for a top-level key of HKEY_CLASSES_ROOT that has a copy in each view.
bool IsPerViewClassesKey(const std::wstring& name);

// Drops every top-level key of the script that both views share.
void KeepPerViewKeys(RegScript* script);

// The flag that opens a key in the other registry view than this program's
// (KEY_WOW64_32KEY in a 64-bit program, KEY_WOW64_64KEY in a 32-bit one on 64-bit
// Windows), or 0 where there is only one view.
REGSAM OtherView();

// What the other registry view than this program's registers as the in-process server
// of clsid: nothing; a file that exists (the build of the other bitness, registered beside
// this one); or a file that is gone (a stale registration, whose build can serve nobody).
// The registered path is judged as a process of the other bitness would look it up: a
// REG_EXPAND_SZ path expanded with that bitness's %ProgramFiles% and %CommonProgramFiles%,
// surrounding quotes removed, System32 seen as SysWOW64 for the 32-bit view and as the
// real folder for the 64-bit view. Whatever cannot be judged counts as live: a key that
// cannot be opened or a value that cannot be read, a variable this process lacks, a bare,
// relative or UNC path, a file that cannot be looked at. A folder at the path is stale.
// Always None where there is one view (32-bit Windows).
enum class OtherViewServer
{
    None,
    Live,
    Stale
};
OtherViewServer OtherViewRegistration(REFCLSID clsid);

// Deletes `subkey` of HKEY_CLASSES_ROOT with everything below it, in the view `view`
// (0: this program's own; KEY_WOW64_32KEY or KEY_WOW64_64KEY). A key that is already gone
// is not an error.
void DeleteClassesTree(const std::wstring& subkey, REGSAM view = 0);

}  // namespace orvane::com

#endif
