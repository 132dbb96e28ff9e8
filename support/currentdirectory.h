// The process's current directory, read in full and set back (Windows).
#ifndef ORVANE_SUPPORT_CURRENTDIRECTORY_H
#define ORVANE_SUPPORT_CURRENTDIRECTORY_H

#include <string>

namespace orvane::support {

// The current directory, of any length; false when it cannot be read.
bool CurrentDirectory(std::wstring& directory);

// Remembers the current directory when constructed and sets it back when destroyed,
// on every way out of a scope. When it could not be remembered, Remembered() is false
// and nothing is set back.
class CurrentDirectoryScope
{
public:
    CurrentDirectoryScope();
    ~CurrentDirectoryScope();
    CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
    CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;

    bool Remembered() const { return m_remembered; }

private:
    std::wstring m_saved;
    bool m_remembered;
};

}  // namespace orvane::support

#endif
