// CKvPathInfo: conversion between absolute and relative paths. Purely textual;
// the paths need not exist.
//
// Both operations work on the components of the path's directory part (L) and of
// the base directory (K), each without a leading "." component; the path's file
// name N is appended last. The components are walked in place rather than copied
// into lists.
#include "orvane/pathinfo.h"

#include "pathinfo/pathtext.h"

#include <algorithm>

#if defined(_WIN32)
#include <string.h>  // NOLINT(modernize-deprecated-headers): _strnicmp
#endif

using orvane::pathtext::AnsiLeadBytes;
using orvane::pathtext::Arg;
using orvane::pathtext::Components;
using orvane::pathtext::LeadBytes;
using std::string_view;

namespace {

unsigned char FoldAscii(char c)
{
    unsigned char b = static_cast<unsigned char>(c);
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

// The preparation both conversions share: the path's file name, and the components
// of its directory part and of the base directory, each without a leading ".".
struct Prepared
{
    Prepared(string_view text, string_view baseText, char separator, const LeadBytes& lead)
        : nameStart(orvane::pathtext::DirectoryLength(text, separator, lead)),
          name(text.substr(nameStart)),
          baseDirectory(orvane::pathtext::DirectoryOf(baseText, separator, lead)),
          directory(text.substr(0, nameStart), separator, lead),
          base(baseDirectory, separator, lead)
    {
        // Nothing to convert when the path or the base directory has no component.
        empty = Components(text, separator, lead).None() || base.None();
        directory.SkipLeadingDot();
        base.SkipLeadingDot();
    }

    std::size_t nameStart;
    string_view name;
    string_view baseDirectory;
    Components directory;
    Components base;
    bool empty;
};

}  // namespace

namespace orvane::pathtext {

bool SameComponent(string_view a, string_view b, const LeadBytes& lead)
{
    if (a.size() != b.size()) return false;
    // Most components of a common prefix are written alike.
    if (a == b) return true;
    if (!lead.Any())
    {
#if defined(_WIN32)
        return _strnicmp(a.data(), b.data(), a.size()) == 0;
#else
        // As _strnicmp does in a single-byte code page: ASCII letters fold.
        for (std::size_t i = 0; i < a.size(); ++i)
            if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
        return true;
#endif
    }
    // Character by character along a: the two texts agree up to i, so a character
    // that begins at i in a begins there in b too.
    for (std::size_t i = 0; i < a.size();)
    {
        if (lead.CharSize(a, i) == 2)
        {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            i += 2;
        }
        else
        {
            if (FoldAscii(a[i]) != FoldAscii(b[i]) || lead.CharSize(b, i) == 2) return false;
            ++i;
        }
    }
    return true;
}

void AbsolutePath(std::string& result, string_view text, string_view baseText, char separator,
                  const LeadBytes& lead)
{
    result.clear();
    if (FindFirst(text, ':', lead) != string_view::npos)
    {
        result.assign(text.data(), text.size());
        return;
    }

    Prepared p(text, baseText, separator, lead);
    if (p.empty) return;
    Components& directory = p.directory;
    Components& base = p.base;
    const string_view name = p.name;

    // Each leading ".." of the path consumes one trailing component of the base.
    std::size_t ups = 0;
    std::size_t rest = directory.Position();
    string_view component;
    while (directory.Next(component) && component == "..")
    {
        ++ups;
        rest = directory.Position();
    }
    directory.Rewind(rest);

    result.reserve(p.baseDirectory.size() + text.size());
    std::size_t kept = base.CountRemaining();
    kept = ups < kept ? kept - ups : 0;
    for (std::size_t i = 0; i < kept && base.Next(component); ++i)
    {
        result.append(component.data(), component.size());
        result.push_back(separator);
    }
    while (directory.Next(component))
    {
        result.append(component.data(), component.size());
        result.push_back(separator);
    }
    result.append(name.data(), name.size());
}

void RelativePath(std::string& result, string_view text, string_view baseText, char separator,
                  const LeadBytes& lead)
{
    result.clear();
    if (FindFirst(text, ':', lead) == string_view::npos)
    {
        result.assign(text.data(), text.size());
        return;
    }

    Prepared p(text, baseText, separator, lead);
    if (p.empty) return;
    Components& directory = p.directory;
    Components& base = p.base;
    const string_view name = p.name;

    // Common leading components; both cursors end up before the first difference.
    // The components of the longest run written byte for byte alike on both sides,
    // up to its last separator, are common without a comparison each.
    std::size_t common = 0;
    {
        const string_view mine = directory.Rest();
        const string_view theirs = base.Rest();
        const std::size_t length = std::min(mine.size(), theirs.size());
        std::size_t alike = 0;
        while (alike < length && mine[alike] == theirs[alike]) ++alike;
        std::size_t last = FindLast(mine.substr(0, alike), separator, lead);
        if (last != string_view::npos)
        {
            if (mine.substr(0, last).find_first_not_of(separator) != string_view::npos) common = 1;
            directory.Skip(last + 1);
            base.Skip(last + 1);
        }
    }
    for (;;)
    {
        std::size_t directoryAt = directory.Position();
        std::size_t baseAt = base.Position();
        string_view mine, theirs;
        bool more = directory.Next(mine);
        if (!base.Next(theirs) || !more || !SameComponent(mine, theirs, lead))
        {
            directory.Rewind(directoryAt);
            base.Rewind(baseAt);
            break;
        }
        ++common;
    }
    if (common == 0)
    {
        result.assign(text.data(), text.size());
        return;
    }

    std::size_t ups = base.CountRemaining();
    result.reserve(ups * 3 + text.size());
    for (std::size_t i = 0; i < ups; ++i)
    {
        result.append(2, '.');
        result.push_back(separator);
    }
    string_view component;
    while (directory.Next(component))
    {
        result.append(component.data(), component.size());
        result.push_back(separator);
    }
    result.append(name.data(), name.size());
    if (result.empty())
    {
        // The path names the base directory itself.
        result.push_back('.');
        result.push_back(separator);
    }
}

}  // namespace orvane::pathtext

const char* CKvPathInfo::getAbsPath(const char* path, const char* basePath)
{
    Arg pathArg(path, m_strResult);
    Arg baseArg(basePath, m_strResult);
    orvane::pathtext::AbsolutePath(m_strResult, pathArg.View(), baseArg.View(), m_cSeparator,
                                   AnsiLeadBytes());
    return m_strResult.c_str();
}

const char* CKvPathInfo::getRelPath(const char* path, const char* basePath)
{
    Arg pathArg(path, m_strResult);
    Arg baseArg(basePath, m_strResult);
    orvane::pathtext::RelativePath(m_strResult, pathArg.View(), baseArg.View(), m_cSeparator,
                                   AnsiLeadBytes());
    return m_strResult.c_str();
}
