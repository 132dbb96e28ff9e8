// CKvPathInfo: object data and the path decomposition operations.
#include "orvane/pathinfo.h"

#include "pathinfo/pathtext.h"

using orvane::pathtext::Arg;
using std::string_view;

namespace {
const char kBackslash = '\\';
}

CKvPathInfo::CKvPathInfo() : m_cSeparator(kBackslash) {}

CKvPathInfo::CKvPathInfo(const CKvPathInfo&) = default;

CKvPathInfo::~CKvPathInfo() = default;

// Takes the one character before the first colon: "C:\a" gives "C" and "ab:c" gives "b". Without a
// colon, or with one in first place, the result is empty. As with the other getters, the pointer
// returned is the text of m_strResult, so the next operation on this object overwrites it.
const char* CKvPathInfo::getDrive(const char* path)
{
    Arg arg(path, m_strResult);
    string_view text = arg.View();
    // Safe only after arg is built: path may be an earlier result, and Arg has then already copied
    // it.
    m_strResult.clear();
    std::size_t colon = text.find(':');
    if (colon != string_view::npos && colon >= 1) m_strResult.assign(1, text[colon - 1]);
    return m_strResult.c_str();
}

const char* CKvPathInfo::getDirectory(const char* path)
{
    Arg arg(path, m_strResult);
    string_view directory = orvane::pathtext::DirectoryOf(arg.View(), m_cSeparator);
    m_strResult.assign(directory.data(), directory.size());
    return m_strResult.c_str();
}

// For "C:\a\b.txt" the directory is "C:\a\", last is 4, previous is 2, and the result is the one
// character "a". "a\b.txt" has no earlier separator and gives an empty result.
const char* CKvPathInfo::getFolder(const char* path)
{
    Arg arg(path, m_strResult);
    string_view directory = orvane::pathtext::DirectoryOf(arg.View(), m_cSeparator);
    m_strResult.clear();
    // A non-empty directory part ends with the separator; the folder is the text
    // between that one and the separator before it.
    if (directory.size() >= 2)
    {
        // The size check keeps last at 1 or more; with a lone separator last - 1 would wrap round.
        std::size_t last = directory.size() - 1;
        std::size_t previous = directory.rfind(m_cSeparator, last - 1);
        if (previous != string_view::npos)
            m_strResult.assign(directory.data() + previous + 1, last - previous - 1);
    }
    return m_strResult.c_str();
}

const char* CKvPathInfo::getName(const char* path)
{
    Arg arg(path, m_strResult);
    string_view name = orvane::pathtext::NameOf(arg.View(), m_cSeparator);
    m_strResult.assign(name.data(), name.size());
    return m_strResult.c_str();
}

// Only the last dot counts: "a.tar.gz" gives "a.tar", and ".cfg" gives an empty title.
const char* CKvPathInfo::getTitle(const char* path)
{
    Arg arg(path, m_strResult);
    string_view title =
        orvane::pathtext::TitleOf(orvane::pathtext::NameOf(arg.View(), m_cSeparator));
    m_strResult.assign(title.data(), title.size());
    return m_strResult.c_str();
}

const char* CKvPathInfo::getExtention(const char* path)
{
    // The name is cut out first, so a dot in a folder is not taken for an extension: "C:\a.b\c"
    // gives an empty result.
    Arg arg(path, m_strResult);
    string_view extension =
        orvane::pathtext::ExtensionOf(orvane::pathtext::NameOf(arg.View(), m_cSeparator));
    m_strResult.assign(extension.data(), extension.size());
    return m_strResult.c_str();
}

// Replaces the extension, or adds one: "C:\a.b\c.txt" with "..bak" gives "C:\a.b\c.bak". An empty
// extension still leaves the final dot, and a path without a title gives an empty result.
const char* CKvPathInfo::getPathAs(const char* path, const char* extension)
{
    Arg pathArg(path, m_strResult);
    // Both arguments must be captured before the clear below, since either may point into
    // m_strResult.
    Arg extensionArg(extension, m_strResult);
    m_strResult.clear();

    string_view newExtension = extensionArg.View();
    std::size_t firstNonDot = newExtension.find_first_not_of('.');
    newExtension.remove_prefix(firstNonDot == string_view::npos ? newExtension.size()
                                                                : firstNonDot);

    string_view text = pathArg.View();
    std::size_t directoryLength = orvane::pathtext::DirectoryLength(text, m_cSeparator);
    string_view title = orvane::pathtext::TitleOf(text.substr(directoryLength));
    if (title.empty()) return m_strResult.c_str();

    // The title follows the directory part directly, so directory and title are
    // one leading run of the path.
    m_strResult.reserve(directoryLength + title.size() + 1 + newExtension.size());
    m_strResult.append(text.data(), directoryLength + title.size());
    m_strResult.push_back('.');
    m_strResult.append(newExtension.data(), newExtension.size());
    return m_strResult.c_str();
}

// Appends to parts without clearing it, so the count returned includes entries the caller already
// had there.
int CKvPathInfo::doSplitPath(const std::string& path, std::vector<std::string>& parts)
{
    orvane::pathtext::Components components(path, m_cSeparator);
    string_view component;
    while (components.Next(component)) parts.emplace_back(component);
    return static_cast<int>(parts.size());
}
