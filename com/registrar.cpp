// Registry-script registrar (see registrar.h for the syntax and the two modes).
#include "com/registrar.h"

#include "com/modulebase.h"
#include "com/unique.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace orvane::com {

namespace {

// ---------------------------------------------------------------------------
// Tokens

struct Token
{
    std::wstring text;
    // Set when the token was written in quotes. The parser takes a quoted token as plain text, so
    // '{' or 'NoRemove' in quotes can be a key name or a string, while the same text without
    // quotes is structure or a keyword.
    bool quoted = false;
    // The line the token starts on, counted from 1. A token cannot span lines, so this is also the
    // line it ends on; the parser reports it for a syntax error.
    unsigned line = 0;
};

bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

// Ordinal comparison does not depend on the user's locale, so keywords and replacement names match
// the same way on every system. The length of a is passed explicitly; b is read up to its
// terminating zero.
bool EqualsNoCase(const std::wstring& a, const wchar_t* b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

// Turns the script text into tokens in one pass, expanding replacements on the way, so the parser
// never sees a percent variable. It keeps references to the text and the replacements, which must
// outlive it, and its position is not reset, so one object serves one run.
class Lexer
{
public:
    Lexer(const std::wstring& text, const RegReplacements& replacements)
        : m_text(text), m_replacements(replacements)
    {}

    // Splits the whole text into tokens; false (with errorLine set) on a lexical error.
    bool Run(std::vector<Token>* tokens)
    {
        const size_t n = m_text.size();
        while (true)
        {
            while (m_pos < n && IsSpace(m_text[m_pos]))
            {
                if (m_text[m_pos] == L'\n') ++m_line;
                ++m_pos;
            }
            if (m_pos == n) return true;

            Token tok;
            tok.line = m_line;
            if (m_text[m_pos] == L'\'')
            {
                tok.quoted = true;
                ++m_pos;
                while (true)
                {
                    // Refusing a line break here stops a forgotten closing quote from swallowing
                    // the following lines. It also leaves m_line on the line where the faulty
                    // token began.
                    if (m_pos == n || m_text[m_pos] == L'\n' || m_text[m_pos] == L'\r')
                        return false;  // unterminated quoted token
                    const wchar_t c = m_text[m_pos];
                    if (c == L'\'')
                    {
                        // Two quotes in a row are one literal quote and the token goes on: 'it''s'
                        // gives it's. A single quote closes the token.
                        if (m_pos + 1 < n && m_text[m_pos + 1] == L'\'')
                        {
                            tok.text += L'\'';
                            m_pos += 2;
                            continue;
                        }
                        ++m_pos;
                        break;
                    }
                    if (c == L'%')
                    {
                        // Expand appends the value straight to the token and moves m_pos past the
                        // closing percent sign, so the value is not scanned again. Spaces, quotes
                        // or percent signs inside it neither end the token nor start another
                        // expansion.
                        if (!Expand(&tok.text)) return false;
                        continue;
                    }
                    tok.text += c;
                    ++m_pos;
                }
                // A quoted token ends at its closing quote; something glued to it is an error.
                if (m_pos < n && !IsSpace(m_text[m_pos])) return false;
            }
            else
            {
                while (m_pos < n && !IsSpace(m_text[m_pos]))
                {
                    const wchar_t c = m_text[m_pos];
                    if (c == L'\'') return false;  // quote in the middle of a plain token
                    if (c == L'%')
                    {
                        if (!Expand(&tok.text)) return false;
                        continue;
                    }
                    tok.text += c;
                    ++m_pos;
                }
            }
            // The token is stored even when its text is empty, as for '' or a replacement with an
            // empty value. The parser decides where that is acceptable: as a string value, but not
            // as the name of a key or of a named value.
            tokens->push_back(std::move(tok));
        }
    }

    // Meaningful after Run has returned false: m_line is advanced only between tokens, so it still
    // names the line of the token that failed.
    unsigned ErrorLine() const { return m_line; }

private:
    // At a '%': appends the replacement of %NAME% (or one '%' for %%) and moves past it.
    bool Expand(std::wstring* out)
    {
        const size_t n = m_text.size();
        // Looks for the closing percent sign. For %MODULE% starting at position 0, end stops at 7,
        // the name is the 6 characters from position 1, and m_pos becomes 8. A space, a quote or
        // the end of the text before the closing sign is an error, so a lone percent sign must be
        // written twice.
        size_t end = m_pos + 1;
        while (end < n && m_text[end] != L'%' && m_text[end] != L'\'' && !IsSpace(m_text[end]))
            ++end;
        if (end == n || m_text[end] != L'%') return false;
        const std::wstring name = m_text.substr(m_pos + 1, end - m_pos - 1);
        m_pos = end + 1;
        if (name.empty())
        {
            *out += L'%';
            return true;
        }
        const std::wstring* value = nullptr;
        // The loop runs to the end without stopping at a match; that is what makes a later entry
        // override an earlier one of the same name.
        for (const auto& r : m_replacements)
            if (EqualsNoCase(r.first, name.c_str())) value = &r.second;
        if (!value) return false;
        *out += *value;
        return true;
    }

    const std::wstring& m_text;
    const RegReplacements& m_replacements;
    size_t m_pos = 0;
    unsigned m_line = 1;
};

// ---------------------------------------------------------------------------
// Parser: builds the key tree from the tokens.

const size_t kMaxKeyNameLength = 255;

// Recursive descent over the token list: Run reads the roots, Body the contents of a pair of
// braces, and Key one key, calling Body again for its subkeys. Methods return false at the first
// error and leave m_pos where reading stopped, from which ErrorLine takes the line. The token
// vector is held by reference and must outlive the parser.
class Parser
{
public:
    explicit Parser(const std::vector<Token>& tokens) : m_tokens(tokens) {}

    bool Run(RegScript* script)
    {
        // A text without tokens skips the loop and gives an empty script, which is a success and
        // changes nothing when applied.
        while (m_pos < m_tokens.size())
        {
            const Token& rootTok = m_tokens[m_pos];
            if (rootTok.quoted || !(EqualsNoCase(rootTok.text, L"HKCR") ||
                                    EqualsNoCase(rootTok.text, L"HKEY_CLASSES_ROOT")))
                return false;
            ++m_pos;
            RegRoot root;
            root.root = HKEY_CLASSES_ROOT;
            if (!Expect(L"{")) return false;
            if (!Body(&root.keys, nullptr)) return false;
            script->push_back(std::move(root));
        }
        return true;
    }

    unsigned ErrorLine() const
    {
        // When the tokens ran out, as with a missing closing brace, m_pos is past the end and the
        // last token's line is reported instead.
        if (m_tokens.empty()) return 1;
        return m_tokens[m_pos < m_tokens.size() ? m_pos : m_tokens.size() - 1].line;
    }

private:
    bool AtEnd() const { return m_pos >= m_tokens.size(); }

    bool IsPunct(const wchar_t* p) const
    {
        return !AtEnd() && !m_tokens[m_pos].quoted && m_tokens[m_pos].text == p;
    }

    bool IsKeyword(const wchar_t* word) const
    {
        return !AtEnd() && !m_tokens[m_pos].quoted && EqualsNoCase(m_tokens[m_pos].text, word);
    }

    // Guards the places where a name or a string must follow, so that "val = s x" fails at the
    // equals sign instead of taking it for the name.
    bool IsStructural() const { return IsPunct(L"{") || IsPunct(L"}") || IsPunct(L"="); }

    bool Expect(const wchar_t* p)
    {
        if (!IsPunct(p)) return false;
        ++m_pos;
        return true;
    }

    // "= s <string>"
    bool StringAssignment(std::wstring* value)
    {
        if (!Expect(L"=")) return false;
        if (!IsKeyword(L"s")) return false;  // only string values are supported
        ++m_pos;
        if (AtEnd() || IsStructural()) return false;
        *value = m_tokens[m_pos++].text;
        return true;
    }

    bool KeyName(std::wstring* name)
    {
        if (AtEnd() || IsStructural()) return false;
        const std::wstring& text = m_tokens[m_pos].text;
        // Each name must address exactly one direct child of its parent. An empty name would
        // address the parent itself in the registry calls, and a backslash would create or open
        // several levels at once, of which unregistering would delete only the last.
        if (text.empty() || text.size() > kMaxKeyNameLength ||
            text.find(L'\\') != std::wstring::npos)
            return false;
        *name = text;
        ++m_pos;
        return true;
    }

    // Keys (and, inside a key, named values) up to and including the closing brace.
    bool Body(std::vector<RegKey>* keys, RegKey* owner)
    {
        while (true)
        {
            if (AtEnd()) return false;
            if (Expect(L"}")) return true;
            // Tested before Key is tried, so an unquoted val is read as the start of a named
            // value; a key of that name has to be quoted.
            if (IsKeyword(L"val"))
            {
                if (!owner) return false;  // values only belong to keys, never to a root
                ++m_pos;
                if (AtEnd() || IsStructural()) return false;
                std::wstring name = m_tokens[m_pos++].text;
                if (name.empty()) return false;
                std::wstring value;
                if (!StringAssignment(&value)) return false;
                owner->values.emplace_back(std::move(name), std::move(value));
                continue;
            }
            if (!Key(keys)) return false;
        }
    }

    bool Key(std::vector<RegKey>* keys)
    {
        RegKey key;
        if (IsKeyword(L"NoRemove"))
        {
            key.flag = RegKeyFlag::NoRemove;
            ++m_pos;
        }
        else if (IsKeyword(L"ForceRemove"))
        {
            key.flag = RegKeyFlag::ForceRemove;
            ++m_pos;
        }
        // Keywords of the full syntax that this registrar does not support.
        if (IsKeyword(L"Delete") || IsKeyword(L"val") || IsKeyword(L"NoRemove") ||
            IsKeyword(L"ForceRemove"))
            return false;
        if (!KeyName(&key.name)) return false;
        if (IsPunct(L"="))
        {
            if (!StringAssignment(&key.defaultValue)) return false;
            key.hasDefault = true;
        }
        // The braces are optional: a key without them has no values or subkeys. Body gets this key
        // as owner, so val lines inside attach to it and nested keys go into its subkeys.
        if (Expect(L"{"))
        {
            if (!Body(&key.subkeys, &key)) return false;
        }
        // The key joins its parent's list only once it is complete. Until then it is a local
        // object, so the pointers handed to Body stay valid however the lists grow.
        keys->push_back(std::move(key));
        return true;
    }

    const std::vector<Token>& m_tokens;
    size_t m_pos = 0;
};

// ---------------------------------------------------------------------------
// Applying the tree

void SetString(HKEY key, const wchar_t* name, const std::wstring& value)
{
    // The size is in bytes and includes the terminating zero, as REG_SZ data requires: a value of
    // 3 characters is written as 8 bytes.
    const DWORD bytes = static_cast<DWORD>(value.size() + 1) * DWORD{sizeof(wchar_t)};
    ThrowIfWin32Error(
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes));
}

// A registry status where a key or value that is already gone counts as success.
void ThrowUnlessGone(LSTATUS status)
{
    if (status != ERROR_FILE_NOT_FOUND) ThrowIfWin32Error(status);
}

// Works from the top down, because subkeys are created through the handle of their parent. Values
// and subkeys that exist but are not named in the script stay, unless ForceRemove cleared the key
// first.
void RegisterKey(HKEY parent, const RegKey& key)
{
    if (key.flag == RegKeyFlag::ForceRemove)
        ThrowUnlessGone(RegDeleteTreeW(parent, key.name.c_str()));
    UniqueHkey handle;
    ThrowIfWin32Error(RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_READ | KEY_WRITE, nullptr, handle.Put(), nullptr));
    if (key.hasDefault) SetString(handle.Get(), nullptr, key.defaultValue);
    for (const auto& value : key.values) SetString(handle.Get(), value.first.c_str(), value.second);
    for (const RegKey& subkey : key.subkeys) RegisterKey(handle.Get(), subkey);
}

// Works from the bottom up: the named subkeys go first, then the values, then the key itself if
// nothing is left below it. A NoRemove key is still entered, so what the script names inside it is
// removed while the key stays.
void UnregisterKey(HKEY parent, const RegKey& key)
{
    DWORD subkeyCount = 0;
    {
        // The inner block closes the handle before the key is deleted through its parent.
        UniqueHkey handle;
        const LSTATUS status =
            RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_READ | KEY_WRITE, handle.Put());
        if (status == ERROR_FILE_NOT_FOUND) return;  // nothing left to remove
        ThrowIfWin32Error(status);

        for (const RegKey& subkey : key.subkeys) UnregisterKey(handle.Get(), subkey);
        for (const auto& value : key.values)
            ThrowUnlessGone(RegDeleteValueW(handle.Get(), value.first.c_str()));
        // Counted after the recursion, so it covers just the subkeys that survived it. If the
        // script names B below A and another program added C, B is deleted, the count is 1 and A
        // stays. For a NoRemove key the count is not read and stays 0, which is why the flag is
        // tested again below.
        if (key.flag != RegKeyFlag::NoRemove)
            ThrowIfWin32Error(RegQueryInfoKeyW(handle.Get(), nullptr, nullptr, nullptr,
                                               &subkeyCount, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr));
    }

    // A key that still holds subkeys the script does not name stays.
    if (key.flag == RegKeyFlag::NoRemove || subkeyCount != 0) return;
    ThrowUnlessGone(RegDeleteKeyW(parent, key.name.c_str()));
}

// Exists for its address alone, which RegistrarModule uses to find the binary this code is linked
// into.
void AnchorFunction() {}

}  // namespace

RegScript ParseRegistryScript(const std::wstring& text, const RegReplacements& replacements)
{
    std::vector<Token> tokens;
    Lexer lexer(text, replacements);
    if (!lexer.Run(&tokens)) throw RegistryScriptError(lexer.ErrorLine());
    RegScript script;
    Parser parser(tokens);
    if (!parser.Run(&script)) throw RegistryScriptError(parser.ErrorLine());
    return script;
}

void ApplyRegistryScript(const RegScript& script, BOOL doRegister, HKEY rootOverride)
{
    for (const RegRoot& root : script)
    {
        const HKEY parent = rootOverride ? rootOverride : root.root;
        for (const RegKey& key : root.keys)
        {
            if (doRegister)
                RegisterKey(parent, key);
            else
                UnregisterKey(parent, key);
        }
    }
}

void RunRegistryScript(const std::wstring& text, const RegReplacements& replacements,
                       BOOL doRegister, HKEY rootOverride)
{
    ApplyRegistryScript(ParseRegistryScript(text, replacements), doRegister, rootOverride);
}

std::wstring LoadRegistryScript(HMODULE module, UINT id)
{
    // The lookup uses the resource type name REGISTRY and a numeric id. The data belongs to the
    // loaded module, so nothing is freed here.
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
    if (!info) throw ComError(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
    HGLOBAL loaded = LoadResource(module, info);
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!data) throw ComError(HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND));
    DWORD size = SizeofResource(module, info);
    if (const void* zero = std::memchr(data, 0, size))
        size = static_cast<DWORD>(static_cast<const char*>(zero) - data);
    std::wstring text;
    // An empty resource has to return here, because MultiByteToWideChar fails when given a length
    // of 0.
    if (size == 0) return text;
    // The first call only measures. As the length is passed explicitly and excludes any zero byte,
    // the count has no terminator in it and the string gets exactly the converted characters.
    const int count = MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), nullptr, 0);
    if (count <= 0) ThrowLastError();
    text.resize(static_cast<size_t>(count));
    MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), &text[0], count);
    return text;
}

std::wstring ModuleFileName(HMODULE module)
{
    // The system reads a null module as the program's own file.
    if (!module) throw ComError(E_INVALIDARG);
    std::wstring buffer(MAX_PATH, L'\0');
    while (true)
    {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(module, &buffer[0], size);
        if (length == 0) ThrowLastError();
        // A truncated path fills the whole buffer and returns its size, so only a length below the
        // size proves that the path is complete.
        if (length < size)
        {
            buffer.resize(length);
            return buffer;
        }
        // The buffer doubles from 260 to 520, 1040 and so on; the last attempt uses 33280
        // characters, the first size not below 0x8000. A path that does not fit even then is
        // reported as too long.
        if (size >= 0x8000) throw ComError(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
        buffer.assign(std::size_t{size} * 2, L'\0');
    }
}

HMODULE ModuleFromAddress(const void* address)
{
    HMODULE module = nullptr;
    // The address is passed in the parameter that otherwise takes a module name; the first flag
    // says so. With the reference count unchanged, the caller must not free the handle, and it is
    // valid only while the module stays loaded.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        ThrowLastError();
    return module;
}

HMODULE RegistrarModule()
{
    return ModuleFromAddress(reinterpret_cast<const void*>(&AnchorFunction));
}

void UpdateRegistryFromResourceEx(HMODULE module, UINT id, BOOL doRegister,
                                  const RegReplacements& extra, HKEY rootOverride, bool perViewOnly)
{
    const std::wstring modulePath = ModuleFileName(module);
    const std::wstring text = LoadRegistryScript(module, id);

    RegReplacements replacements;
    // Without a living module object the common replacements are absent, and a script that uses
    // one fails to parse unless extra supplies it. The order of the three sources matters, since
    // the last entry of a name wins: extra overrides MODULE, and both override the common ones.
    if (ModuleBase* owner = CurrentModule()) owner->AddCommonRGSReplacements(&replacements);
    replacements.emplace_back(L"MODULE", modulePath);
    replacements.insert(replacements.end(), extra.begin(), extra.end());
    RegScript script = ParseRegistryScript(text, replacements);
    // Filtering comes after parsing, so the whole script must be valid even when only part of it
    // is applied.
    if (perViewOnly) KeepPerViewKeys(&script);
    ApplyRegistryScript(script, doRegister, rootOverride);
}

void UpdateRegistryFromResource(UINT id, BOOL doRegister, const RegReplacements& extra,
                                bool perViewOnly)
{
    UpdateRegistryFromResourceEx(RegistrarModule(), id, doRegister, extra, nullptr, perViewOnly);
}

bool IsPerViewClassesKey(const std::wstring& name)
{
    return EqualsNoCase(name, L"CLSID") || EqualsNoCase(name, L"Interface");
}

void KeepPerViewKeys(RegScript* script)
{
    for (RegRoot& root : *script)
    {
        std::vector<RegKey>& keys = root.keys;
        keys.erase(std::remove_if(keys.begin(), keys.end(),
                                  [](const RegKey& key) { return !IsPerViewClassesKey(key.name); }),
                   keys.end());
    }
}

namespace {

// The other build's registration is judged as a process of its own bitness would read
// it, since that process is the one that loads the file: COM expands a REG_EXPAND_SZ
// path with that process's environment, and a 32-bit process on 64-bit Windows finds
// System32 redirected to SysWOW64.

#if !defined(_WIN64)
// Lets a 32-bit program look at the file system as a 64-bit one does (System32 is then
// the real folder) for as long as it lives.
class FileSystemRedirectionOff
{
public:
    FileSystemRedirectionOff() : m_off(Wow64DisableWow64FsRedirection(&m_saved) != FALSE) {}
    ~FileSystemRedirectionOff()
    {
        // Reverted only if switching off succeeded; otherwise m_saved holds no state to restore.
        // The setting belongs to the thread, so the object must be destroyed on the thread that
        // created it.
        if (m_off) Wow64RevertWow64FsRedirection(m_saved);
    }
    FileSystemRedirectionOff(const FileSystemRedirectionOff&) = delete;
    FileSystemRedirectionOff& operator=(const FileSystemRedirectionOff&) = delete;

private:
    // Must be declared before m_off. Members initialise in declaration order, and the initialiser
    // of m_off stores the old state here; in the reverse order the null would overwrite it.
    PVOID m_saved = nullptr;
    bool m_off;
};
#endif

// The environment variables whose value differs between a 32-bit and a 64-bit process,
// and the variable that holds the other bitness's value in this process.
struct OtherBitnessVariable
{
    const wchar_t* name;
    const wchar_t* valueIn;
};
#if defined(_WIN64)
const OtherBitnessVariable kOtherBitnessVariables[] = {
    {L"ProgramFiles", L"ProgramFiles(x86)"},
    {L"CommonProgramFiles", L"CommonProgramFiles(x86)"},
};
#else
const OtherBitnessVariable kOtherBitnessVariables[] = {
    {L"ProgramFiles", L"ProgramW6432"},
    {L"CommonProgramFiles", L"CommonProgramW6432"},
};
#endif

// This process's value of an environment variable; false when it is not defined.
bool EnvironmentValue(const wchar_t* name, std::wstring* value)
{
    value->assign(64, L'\0');
    while (true)
    {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(name, &(*value)[0],
                                                     static_cast<DWORD>(value->size()));
        if (length == 0)
        {
            value->clear();
            return GetLastError() == ERROR_SUCCESS;  // defined and empty
        }
        if (length < value->size())
        {
            value->resize(length);
            return true;
        }
        value->assign(length, L'\0');  // length counts the terminator here
    }
}

// Expands the %NAME% references of a REG_EXPAND_SZ path with the values a process of the
// other bitness has. False when a reference cannot be resolved: a variable that is not
// defined here, or a lone or doubled percent sign (what that process makes of it cannot
// be known).
bool ExpandForOtherBitness(const std::wstring& text, std::wstring* expanded)
{
    expanded->clear();
    size_t pos = 0;
    while (pos < text.size())
    {
        const size_t open = text.find(L'%', pos);
        if (open == std::wstring::npos)
        {
            expanded->append(text, pos, std::wstring::npos);
            break;
        }
        const size_t close = text.find(L'%', open + 1);
        if (close == std::wstring::npos || close == open + 1) return false;
        expanded->append(text, pos, open - pos);
        const std::wstring name = text.substr(open + 1, close - open - 1);
        const wchar_t* lookup = name.c_str();
        for (const OtherBitnessVariable& v : kOtherBitnessVariables)
            if (EqualsNoCase(name, v.name)) lookup = v.valueIn;
        std::wstring value;
        if (!EnvironmentValue(lookup, &value)) return false;
        expanded->append(value);
        pos = close + 1;
    }
    return true;
}

#if defined(_WIN64)
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix)
{
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// A path as a 32-bit process opens it: System32 (and anything below it) is SysWOW64.
// False when the Windows folder cannot be read.
bool AsA32BitProcessSeesIt(std::wstring* path)
{
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return false;
    std::wstring windows(folder, length);
    if (!windows.empty() && windows.back() == L'\\') windows.pop_back();
    const std::wstring system32 = windows + L"\\System32";
    if (StartsWithNoCase(*path, system32) &&
        (path->size() == system32.size() || (*path)[system32.size()] == L'\\'))
        *path = windows + L"\\SysWOW64" + path->substr(system32.size());
    return true;
}
#endif

enum class ServerFile
{
    Present,
    Gone,
    Unknown  // cannot be told from here
};

// Whether the file that an in-process server path of the other view names is there, as
// the other bitness would look it up. The value is taken as COM takes it: REG_EXPAND_SZ
// expanded (with the other bitness's values), surrounding quotes removed. Only a full
// path with a drive letter can be judged: a bare or relative name (which the system
// would look up along its search path) and a UNC path (whose server may be away) are
// Unknown, and so is a file that cannot be looked at. A folder at the path is no
// server file.
ServerFile OtherViewServerFile(std::wstring path, DWORD type)
{
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
        path = path.substr(1, path.size() - 2);
    if (type == REG_EXPAND_SZ)
    {
        std::wstring expanded;
        if (!ExpandForOtherBitness(path, &expanded)) return ServerFile::Unknown;
        path = std::move(expanded);
    }
    std::replace(path.begin(), path.end(), L'/', L'\\');
    const bool full = path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
                      ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    if (!full) return ServerFile::Unknown;
#if defined(_WIN64)
    if (!AsA32BitProcessSeesIt(&path)) return ServerFile::Unknown;
#else
    FileSystemRedirectionOff redirection;  // as a 64-bit process sees it
#endif
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ServerFile::Gone : ServerFile::Present;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ServerFile::Gone
                                                                          : ServerFile::Unknown;
}

// The default value of `key` as stored (REG_SZ or REG_EXPAND_SZ, not expanded); false
// when it is missing, of another type or cannot be read.
bool ReadServerPath(HKEY key, std::wstring* path, DWORD* type)
{
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD size = 0;
    if (RegGetValueW(key, nullptr, nullptr, flags, type, nullptr, &size) != ERROR_SUCCESS ||
        size < sizeof(wchar_t))
        return false;
    path->assign(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, nullptr, flags, type, &(*path)[0], &size) != ERROR_SUCCESS)
        return false;
    path->resize(wcsnlen(path->c_str(), path->size()));
    return true;
}

}  // namespace

REGSAM OtherView()
{
#if defined(_WIN64)
    return KEY_WOW64_32KEY;
#else
    // A 32-bit program sees the other view only on 64-bit Windows.
    BOOL wow64 = FALSE;
    // If the query itself fails, the result is 0, as on a system with a single view.
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? KEY_WOW64_64KEY : 0;
#endif
}

OtherViewServer OtherViewRegistration(REFCLSID clsid)
{
    const REGSAM otherView = OtherView();
    if (otherView == 0) return OtherViewServer::None;
    wchar_t guid[40] = {};
    if (StringFromGUID2(clsid, guid, 40) == 0) return OtherViewServer::Live;
    // The class key, then its server key: either one missing is no registration; either
    // one that cannot be opened is a registration that cannot be judged.
    UniqueHkey classKey, serverKey;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + guid).c_str(),
                                   0, KEY_READ | otherView, classKey.Put());
    if (status == ERROR_SUCCESS)
        status = RegOpenKeyExW(classKey.Get(), L"InprocServer32", 0, KEY_READ | otherView,
                               serverKey.Put());
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND)
        return OtherViewServer::None;
    if (status != ERROR_SUCCESS) return OtherViewServer::Live;
    std::wstring server;
    DWORD type = REG_NONE;
    if (!ReadServerPath(serverKey.Get(), &server, &type)) return OtherViewServer::Live;
    return OtherViewServerFile(std::move(server), type) == ServerFile::Gone ? OtherViewServer::Stale
                                                                           : OtherViewServer::Live;
}

void DeleteClassesTree(const std::wstring& subkey, REGSAM view)
{
    // Splits off the last component: CLSID\X gives the parent CLSID and the leaf X. RegDeleteTreeW
    // has no parameter for the view, so the view is chosen when the parent is opened and the leaf
    // is deleted through that handle.
    const size_t slash = subkey.find_last_of(L'\\');
    const std::wstring parentPath = slash == std::wstring::npos ? std::wstring() : subkey.substr(0, slash);
    const std::wstring leaf = slash == std::wstring::npos ? subkey : subkey.substr(slash + 1);
    UniqueHkey parent;
    LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, parentPath.empty() ? nullptr : parentPath.c_str(),
                                   0, KEY_READ | KEY_WRITE | DELETE | view, parent.Put());
    if (status == ERROR_SUCCESS) status = RegDeleteTreeW(parent.Get(), leaf.c_str());
    // Covers both calls: a missing parent and a missing leaf equally mean that there is nothing to
    // delete.
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return;
    ThrowIfWin32Error(status);
}

}  // namespace orvane::com
