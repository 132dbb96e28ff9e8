// Text helpers shared by the CKvPathInfo operations: views of the arguments, the
// characters of a path in the process's ANSI code page, and every operation on
// plain views, so that it can be run with any code page's lead bytes. Internal to
// pathinfo/.
//
// A path is text in the ANSI code page. In a double-byte code page (932, 936, 950)
// a lead byte and the byte after it are one character, and the second byte may
// well be 0x5C, the backslash: so separators, dots and colons are looked for
// character by character, never inside such a pair. A lead byte that is the last
// byte of the text is a character by itself. In a code page without lead bytes
// (1252, 65001, ...) every byte is a character: the searches are plain byte
// searches, exactly as before the code page was taken into account.
#ifndef ORVANE_PATHINFO_PATHTEXT_H
#define ORVANE_PATHINFO_PATHTEXT_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::pathtext {

// An argument of a public operation. A null pointer reads as the empty path. An
// argument that points into the object's own result text (which the operation is
// about to overwrite) is copied first, so it reads as the text it was on entry.
class Arg
{
public:
    Arg(const char* text, const std::string& result)
    {
        if (text == nullptr) return;
        m_view = text;
        const char* begin = result.data();
        const char* end = begin + result.capacity() + 1;
        std::less<> before;
        if (!before(text, begin) && before(text, end))
        {
            m_copy.assign(m_view.data(), m_view.size());
            m_view = m_copy;
        }
    }
    Arg(const Arg&) = delete;
    Arg& operator=(const Arg&) = delete;

    std::string_view View() const { return m_view; }

private:
    std::string_view m_view;
    std::string m_copy;
};

// The bytes that begin a double-byte character in a code page. The default is a
// code page without any.
class LeadBytes
{
public:
    LeadBytes() = default;

    // Makes every byte from first to last (inclusive) a lead byte.
    void Add(unsigned char first, unsigned char last)
    {
        for (unsigned int b = first; b <= last; ++b) m_lead[b] = true;
        m_any = true;
    }

    bool Any() const { return m_any; }
    bool IsLead(char c) const { return m_lead[static_cast<unsigned char>(c)]; }

    // Bytes in the character that begins at pos: 2 for a lead byte with a byte after it.
    std::size_t CharSize(std::string_view text, std::size_t pos) const
    {
        return IsLead(text[pos]) && pos + 1 < text.size() ? 2 : 1;
    }

private:
    bool m_lead[256] = {};
    bool m_any = false;
};

// The lead bytes of the process's ANSI code page, worked out once: none natively
// (codepage_native.cpp), the system's on Windows (codepage_win.cpp).
const LeadBytes& AnsiLeadBytes();

// True when the byte at pos is the second byte of a double-byte character; from
// (at most pos) is known to begin a character. A byte that is no lead byte ends a
// character, whichever it is, so only the run of lead bytes right before pos
// counts: they pair up from its start, and an odd run leaves its last one to pair
// with pos. So the searches below look for a byte the fast way and step back over
// no more than that run.
inline bool IsTrail(std::string_view text, std::size_t from, std::size_t pos, const LeadBytes& lead)
{
    std::size_t run = 0;
    while (pos - run > from && lead.IsLead(text[pos - run - 1])) ++run;
    return run % 2 == 1;
}

// Position of the first character equal to c (a single-byte character) at or after
// from, which begins a character; npos if none.
inline std::size_t FindFirst(std::string_view text, char c, const LeadBytes& lead,
                             std::size_t from = 0)
{
    std::size_t pos = text.find(c, from);
    if (!lead.Any()) return pos;
    while (pos != std::string_view::npos && IsTrail(text, from, pos, lead))
    {
        from = pos + 1;
        pos = text.find(c, from);
    }
    return pos;
}

// Position of the last character equal to c (a single-byte character), npos if none.
inline std::size_t FindLast(std::string_view text, char c, const LeadBytes& lead)
{
    std::size_t pos = text.rfind(c);
    if (!lead.Any()) return pos;
    while (pos != std::string_view::npos && IsTrail(text, 0, pos, lead))
        pos = pos == 0 ? std::string_view::npos : text.rfind(c, pos - 1);
    return pos;
}

// Length of the directory part: up to and including the last separator, 0 if none.
inline std::size_t DirectoryLength(std::string_view path, char separator, const LeadBytes& lead)
{
    std::size_t pos = FindLast(path, separator, lead);
    return pos == std::string_view::npos ? 0 : pos + 1;
}

inline std::string_view DirectoryOf(std::string_view path, char separator, const LeadBytes& lead)
{
    return path.substr(0, DirectoryLength(path, separator, lead));
}

inline std::string_view NameOf(std::string_view path, char separator, const LeadBytes& lead)
{
    return path.substr(DirectoryLength(path, separator, lead));
}

// The character before the first colon; empty without a colon or with one in front.
inline std::string_view DriveOf(std::string_view path, const LeadBytes& lead)
{
    std::size_t colon = FindFirst(path, ':', lead);
    if (colon == std::string_view::npos || colon == 0) return std::string_view();
    std::size_t start = colon >= 2 && IsTrail(path, 0, colon - 1, lead) ? colon - 2 : colon - 1;
    return path.substr(start, colon - start);
}

// The innermost folder: the text between the last two separators of the directory
// part; empty when the directory part holds fewer than two.
inline std::string_view FolderOf(std::string_view path, char separator, const LeadBytes& lead)
{
    std::string_view directory = DirectoryOf(path, separator, lead);
    if (directory.size() < 2) return std::string_view();
    // A non-empty directory part ends with the separator.
    std::size_t last = directory.size() - 1;
    std::size_t previous = FindLast(directory.substr(0, last), separator, lead);
    if (previous == std::string_view::npos) return std::string_view();
    return directory.substr(previous + 1, last - previous - 1);
}

// The name up to, not including, its last dot; the whole name without a dot.
inline std::string_view TitleOf(std::string_view name, const LeadBytes& lead)
{
    std::size_t dot = FindLast(name, '.', lead);
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// The name after its last dot; empty without a dot.
inline std::string_view ExtensionOf(std::string_view name, const LeadBytes& lead)
{
    std::size_t dot = FindLast(name, '.', lead);
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Walks the non-empty components of a path: leading, doubled and trailing
// separators yield nothing.
class Components
{
public:
    Components(std::string_view path, char separator, const LeadBytes& lead)
        : m_path(path), m_separator(separator), m_lead(&lead)
    {
    }

    bool Next(std::string_view& component)
    {
        std::size_t size = m_path.size();
        // A separator is a single-byte character, so skipping them one byte at a
        // time stays on character boundaries.
        while (m_pos < size && m_path[m_pos] == m_separator) ++m_pos;
        if (m_pos >= size) return false;
        std::size_t end = FindFirst(m_path, m_separator, *m_lead, m_pos);
        if (end == std::string_view::npos) end = size;
        component = m_path.substr(m_pos, end - m_pos);
        m_pos = end;
        return true;
    }

    // The text not walked yet, and a step over the first n bytes of it (which must
    // end at a character boundary).
    std::string_view Rest() const { return m_path.substr(m_pos); }
    void Skip(std::size_t n) { m_pos += n; }

    // Position to come back to with Rewind(): the component Next() would give.
    std::size_t Position() const { return m_pos; }
    void Rewind(std::size_t position) { m_pos = position; }

    std::size_t CountRemaining()
    {
        std::size_t saved = m_pos, count = 0;
        std::string_view component;
        while (Next(component)) ++count;
        m_pos = saved;
        return count;
    }

    // Drops the first remaining component when it is exactly ".".
    void SkipLeadingDot()
    {
        std::size_t saved = m_pos;
        std::string_view component;
        if (!Next(component) || component != ".") m_pos = saved;
    }

    // True when the path has no component at all (empty or only separators).
    bool None() const { return m_path.find_first_not_of(m_separator) == std::string_view::npos; }

private:
    std::string_view m_path;
    char m_separator;
    const LeadBytes* m_lead;
    std::size_t m_pos = 0;
};

// The operations of CKvPathInfo on views, with the code page's lead bytes given;
// each builds its result in `result`, which it empties first. `result` must not
// be the storage of an argument.
void PathAs(std::string& result, std::string_view path, std::string_view extension,
            char separator, const LeadBytes& lead);
void Split(std::string_view path, char separator, const LeadBytes& lead,
           std::vector<std::string>& parts);
void AbsolutePath(std::string& result, std::string_view path, std::string_view basePath,
                  char separator, const LeadBytes& lead);
void RelativePath(std::string& result, std::string_view path, std::string_view basePath,
                  char separator, const LeadBytes& lead);

// Equal length, and equal characters with ASCII letters matched without regard to
// case. A double-byte character matches only itself, both bytes exactly.
bool SameComponent(std::string_view a, std::string_view b, const LeadBytes& lead);

}  // namespace orvane::pathtext

#endif
