// CKvPathInfo: conversion between absolute and relative paths. Purely textual;
// the paths need not exist.
//
// Both operations work on the components of the path's directory part (L) and of
// the base directory (K), each without a leading "." component; the path's file
// name N is appended last. The components are walked in place rather than copied
// into lists.
#include "orvane/pathinfo.h"

#include "pathinfo/pathtext.h"

#if defined(_WIN32)
#include <string.h>  // NOLINT(modernize-deprecated-headers): _strnicmp
#endif

using orvane::pathtext::Arg;
using orvane::pathtext::Components;
using std::string_view;

namespace {

// Equal length and equal without regard to letter case.
bool SameComponent(string_view a, string_view b)
{
    if (a.size() != b.size()) return false;
#if defined(_WIN32)
    return _strnicmp(a.data(), b.data(), a.size()) == 0;
#else
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
#endif
}

// The preparation both conversions share: the path's file name, and the components
// of its directory part and of the base directory, each without a leading ".".
struct Prepared
{
    Prepared(string_view text, string_view baseText, char separator)
        : nameStart(orvane::pathtext::DirectoryLength(text, separator)),
          name(text.substr(nameStart)),
          baseDirectory(orvane::pathtext::DirectoryOf(baseText, separator)),
          directory(text.substr(0, nameStart), separator), base(baseDirectory, separator)
    {
        // Nothing to convert when the path or the base directory has no component.
        empty = Components(text, separator).None() || base.None();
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

const char* CKvPathInfo::getAbsPath(const char* path, const char* basePath)
{
    Arg pathArg(path, m_strResult);
    Arg baseArg(basePath, m_strResult);
    m_strResult.clear();

    const string_view text = pathArg.View();
    if (text.find(':') != string_view::npos)
    {
        m_strResult.assign(text.data(), text.size());
        return m_strResult.c_str();
    }

    Prepared p(text, baseArg.View(), m_cSeparator);
    if (p.empty) return m_strResult.c_str();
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

    m_strResult.reserve(p.baseDirectory.size() + text.size());
    std::size_t kept = base.CountRemaining();
    kept = ups < kept ? kept - ups : 0;
    for (std::size_t i = 0; i < kept && base.Next(component); ++i)
    {
        m_strResult.append(component.data(), component.size());
        m_strResult.push_back(m_cSeparator);
    }
    while (directory.Next(component))
    {
        m_strResult.append(component.data(), component.size());
        m_strResult.push_back(m_cSeparator);
    }
    m_strResult.append(name.data(), name.size());
    return m_strResult.c_str();
}

const char* CKvPathInfo::getRelPath(const char* path, const char* basePath)
{
    Arg pathArg(path, m_strResult);
    Arg baseArg(basePath, m_strResult);
    m_strResult.clear();

    const string_view text = pathArg.View();
    if (text.find(':') == string_view::npos)
    {
        m_strResult.assign(text.data(), text.size());
        return m_strResult.c_str();
    }

    Prepared p(text, baseArg.View(), m_cSeparator);
    if (p.empty) return m_strResult.c_str();
    Components& directory = p.directory;
    Components& base = p.base;
    const string_view name = p.name;

    // Common leading components; both cursors end up before the first difference.
    std::size_t common = 0;
    for (;;)
    {
        std::size_t directoryAt = directory.Position();
        std::size_t baseAt = base.Position();
        string_view mine, theirs;
        bool more = directory.Next(mine);
        if (!base.Next(theirs) || !more || !SameComponent(mine, theirs))
        {
            directory.Rewind(directoryAt);
            base.Rewind(baseAt);
            break;
        }
        ++common;
    }
    if (common == 0)
    {
        m_strResult.assign(text.data(), text.size());
        return m_strResult.c_str();
    }

    std::size_t ups = base.CountRemaining();
    m_strResult.reserve(ups * 3 + text.size());
    for (std::size_t i = 0; i < ups; ++i)
    {
        m_strResult.append(2, '.');
        m_strResult.push_back(m_cSeparator);
    }
    string_view component;
    while (directory.Next(component))
    {
        m_strResult.append(component.data(), component.size());
        m_strResult.push_back(m_cSeparator);
    }
    m_strResult.append(name.data(), name.size());
    if (m_strResult.empty())
    {
        // The path names the base directory itself.
        m_strResult.push_back('.');
        m_strResult.push_back(m_cSeparator);
    }
    return m_strResult.c_str();
}
