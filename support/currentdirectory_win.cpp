/*
 * Reads the current directory by asking for its size and then its text, repeating while the text
 * outgrows the buffer; the scope class saves that text and restores it on destruction.
 */
#include "support/currentdirectory.h"

#include <windows.h>

namespace orvane::support {

bool CurrentDirectory(std::wstring& directory)
{
    for (;;)
    {
        const DWORD needed = GetCurrentDirectoryW(0, nullptr);
        if (needed == 0) return false;
        directory.assign(needed, L'\0');
        const DWORD written = GetCurrentDirectoryW(needed, &directory[0]);
        if (written == 0) return false;
        // Success returns the length without the terminator, so it is below needed.
        if (written < needed)
        {
            directory.resize(written);
            return true;
        }
        // It grew in between: ask again.
    }
}

CurrentDirectoryScope::CurrentDirectoryScope() : m_remembered(CurrentDirectory(m_saved)) {}

CurrentDirectoryScope::~CurrentDirectoryScope()
{
    if (m_remembered) SetCurrentDirectoryW(m_saved.c_str());
}

}  // namespace orvane::support
