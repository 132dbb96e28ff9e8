// The files of a kvdump run: the input's opening, the output (-o), and the wording of their
// messages.
#ifndef ORVANE_TOOLS_KVDUMP_OUTPUT_H
#define ORVANE_TOOLS_KVDUMP_OUTPUT_H

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace orvane::kvdump::detail {

// Characters of an echoed argument a message shows.
constexpr std::size_t kShownChars = 60;

// Text for a one-line message: control characters become '?'; beyond limit characters,
// the first ones (UTF-8 sequences kept whole) and "...".
std::string Printable(const std::string& text, std::size_t limit = static_cast<std::size_t>(-1));
inline std::string Quoted(const std::string& name)  // 'name', printable
{
    return "'" + Printable(name) + "'";
}
inline std::string Reason(int error)  // strerror's words (EIO for 0)
{
    return std::strerror(error != 0 ? error : EIO);
}
// A file named in UTF-8 (on Windows through the wide API); errno set on failure.
std::FILE* OpenFile(const std::string& name, const char* mode);
bool IsDirectory(const std::string& name);
#ifdef _WIN32
std::string Utf8(const wchar_t* wide);  // the wide command line's arguments, final paths
#endif

// Where the output goes: standard output, a device or other special file as it is, or a
// temporary file beside the target (FILE, or the file a symbolic link FILE names) that
// replaces the target on Commit. Every failure is a message; empty means it went well.
class Output
{
public:
    ~Output() { Discard(); }

    std::string Open(std::FILE* standardOutput, const std::string& name);
    std::FILE* File() const { return m_file; }
    // Ends a run whose output is complete (how its writes went: writeError 0 or an errno
    // value): the result replaces the target.
    std::string Commit(int writeError);
    // Ends a failed run: standard output and special files keep what they were sent, a
    // temporary file is removed and the target left as it was.
    void Discard();
    std::string WriteError(int error) const;

private:
    std::string Refused(const std::string& why) const
    {
        return "cannot write " + m_shown + ": " + why;
    }
    // Opens the next temporary name beside the target; errno set on failure.
    bool CreateTemporary(bool keepMode, unsigned mode);

    std::FILE* m_file = nullptr;
    bool m_owned = false;  // a file this run opened
    std::string m_shown;
    std::string m_target;  // FILE, or the file a link FILE names (UTF-8)
    std::string m_temporary;
};

}  // namespace orvane::kvdump::detail

#endif
