// Text helpers shared by the CKvPathInfo operations: views of the arguments and a
// cursor over the non-empty components of a path. Internal to pathinfo/.
#ifndef ORVANE_PATHINFO_PATHTEXT_H
#define ORVANE_PATHINFO_PATHTEXT_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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

// Length of the directory part: up to and including the last separator, 0 if none.
inline std::size_t DirectoryLength(std::string_view path, char separator)
{
    std::size_t pos = path.rfind(separator);
    return pos == std::string_view::npos ? 0 : pos + 1;
}

inline std::string_view DirectoryOf(std::string_view path, char separator)
{
    return path.substr(0, DirectoryLength(path, separator));
}

inline std::string_view NameOf(std::string_view path, char separator)
{
    return path.substr(DirectoryLength(path, separator));
}

// The name up to, not including, its last dot; the whole name without a dot.
inline std::string_view TitleOf(std::string_view name)
{
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// The name after its last dot; empty without a dot.
inline std::string_view ExtensionOf(std::string_view name)
{
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Walks the non-empty components of a path: leading, doubled and trailing
// separators yield nothing.
class Components
{
public:
    Components(std::string_view path, char separator) : m_path(path), m_separator(separator) {}

    bool Next(std::string_view& component)
    {
        std::size_t size = m_path.size();
        while (m_pos < size && m_path[m_pos] == m_separator) ++m_pos;
        if (m_pos >= size) return false;
        std::size_t end = m_path.find(m_separator, m_pos);
        if (end == std::string_view::npos) end = size;
        component = m_path.substr(m_pos, end - m_pos);
        m_pos = end;
        return true;
    }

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
    std::size_t m_pos = 0;
};

}  // namespace orvane::pathtext

#endif
