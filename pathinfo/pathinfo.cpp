// CKvPathInfo: object data and the path decomposition operations. The text is in
// the process's ANSI code page (pathinfo/pathtext.h says how it is taken apart).
#include "orvane/pathinfo.h"

#include "pathinfo/pathtext.h"

using orvane::pathtext::AnsiLeadBytes;
using orvane::pathtext::Arg;
using orvane::pathtext::LeadBytes;
using std::string_view;

namespace {
const char kBackslash = '\\';
}

namespace orvane::pathtext {

void PathAs(std::string& result, string_view path, string_view extension, char separator,
            const LeadBytes& lead)
{
    result.clear();
    // A dot is a single-byte character, so the leading ones are bytes.
    std::size_t firstNonDot = extension.find_first_not_of('.');
    extension.remove_prefix(firstNonDot == string_view::npos ? extension.size() : firstNonDot);

    std::size_t directoryLength = DirectoryLength(path, separator, lead);
    string_view title = TitleOf(path.substr(directoryLength), lead);
    if (title.empty()) return;

    // The title follows the directory part directly, so directory and title are
    // one leading run of the path.
    result.reserve(directoryLength + title.size() + 1 + extension.size());
    result.append(path.data(), directoryLength + title.size());
    result.push_back('.');
    result.append(extension.data(), extension.size());
}

void Split(string_view path, char separator, const LeadBytes& lead,
           std::vector<std::string>& parts)
{
    Components components(path, separator, lead);
    string_view component;
    while (components.Next(component)) parts.emplace_back(component);
}

}  // namespace orvane::pathtext

CKvPathInfo::CKvPathInfo() : m_cSeparator(kBackslash) {}

CKvPathInfo::CKvPathInfo(const CKvPathInfo&) = default;

CKvPathInfo::~CKvPathInfo() = default;

const char* CKvPathInfo::getDrive(const char* path)
{
    Arg arg(path, m_strResult);
    string_view drive = orvane::pathtext::DriveOf(arg.View(), AnsiLeadBytes());
    m_strResult.assign(drive.data(), drive.size());
    return m_strResult.c_str();
}

const char* CKvPathInfo::getDirectory(const char* path)
{
    Arg arg(path, m_strResult);
    string_view directory =
        orvane::pathtext::DirectoryOf(arg.View(), m_cSeparator, AnsiLeadBytes());
    m_strResult.assign(directory.data(), directory.size());
    return m_strResult.c_str();
}

const char* CKvPathInfo::getFolder(const char* path)
{
    Arg arg(path, m_strResult);
    string_view folder = orvane::pathtext::FolderOf(arg.View(), m_cSeparator, AnsiLeadBytes());
    m_strResult.assign(folder.data(), folder.size());
    return m_strResult.c_str();
}

const char* CKvPathInfo::getName(const char* path)
{
    Arg arg(path, m_strResult);
    string_view name = orvane::pathtext::NameOf(arg.View(), m_cSeparator, AnsiLeadBytes());
    m_strResult.assign(name.data(), name.size());
    return m_strResult.c_str();
}

const char* CKvPathInfo::getTitle(const char* path)
{
    Arg arg(path, m_strResult);
    const LeadBytes& lead = AnsiLeadBytes();
    string_view title =
        orvane::pathtext::TitleOf(orvane::pathtext::NameOf(arg.View(), m_cSeparator, lead), lead);
    m_strResult.assign(title.data(), title.size());
    return m_strResult.c_str();
}

const char* CKvPathInfo::getExtention(const char* path)
{
    Arg arg(path, m_strResult);
    const LeadBytes& lead = AnsiLeadBytes();
    string_view extension = orvane::pathtext::ExtensionOf(
        orvane::pathtext::NameOf(arg.View(), m_cSeparator, lead), lead);
    m_strResult.assign(extension.data(), extension.size());
    return m_strResult.c_str();
}

const char* CKvPathInfo::getPathAs(const char* path, const char* extension)
{
    Arg pathArg(path, m_strResult);
    Arg extensionArg(extension, m_strResult);
    orvane::pathtext::PathAs(m_strResult, pathArg.View(), extensionArg.View(), m_cSeparator,
                             AnsiLeadBytes());
    return m_strResult.c_str();
}

int CKvPathInfo::doSplitPath(const std::string& path, std::vector<std::string>& parts)
{
    orvane::pathtext::Split(path, m_cSeparator, AnsiLeadBytes(), parts);
    return static_cast<int>(parts.size());
}
