// CKvPathInfo::GetFullPath: resolves a wide-character path against the directory
// of a base path by letting the platform resolve it with that directory as the
// process's current directory. Windows only.
#include "orvane/pathinfo.h"

#include "support/currentdirectory.h"

#include <windows.h>

#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): _wfullpath, _wsplitpath_s
#include <wchar.h>   // NOLINT(modernize-deprecated-headers): wcscpy_s

#include <string>

namespace {

// The directory part of the base path must fit a buffer of this many characters
// (terminator included); a longer one counts as no base directory.
const size_t kDirectoryCapacity = 256;
const size_t kDriveCapacity = 3;
const size_t kFullPathCapacity = MAX_PATH;

}  // namespace

int CKvPathInfo::GetFullPath(const wchar_t* basePath, const wchar_t* path, wchar_t* buffer,
                             unsigned int bufferSize)
{
    if (basePath == nullptr || path == nullptr || buffer == nullptr) return 0;

    // The split gets room for any directory part, so the checked split never
    // meets a buffer that is too small; a part longer than its fixed capacity is
    // then dropped here, which is what the split does with a short buffer.
    const size_t baseLength = wcslen(basePath);
    std::wstring drive(kDriveCapacity, L'\0');
    std::wstring directory(
        baseLength + 1 > kDirectoryCapacity ? baseLength + 1 : kDirectoryCapacity, L'\0');
    if (_wsplitpath_s(basePath, &drive[0], drive.size(), &directory[0], directory.size(), nullptr,
                      0, nullptr, 0) != 0)
    {
        drive[0] = L'\0';
        directory[0] = L'\0';
    }
    drive.resize(wcslen(drive.c_str()));
    directory.resize(wcslen(directory.c_str()));
    if (directory.size() + 1 > kDirectoryCapacity)
    {
        drive.clear();
        directory.clear();
    }

    const std::wstring baseDirectory = drive + directory;
    wchar_t full[kFullPathCapacity] = {};
    const wchar_t* resolved = nullptr;
    {
        orvane::support::CurrentDirectoryScope restore;
        if (!restore.Remembered()) return 0;
        // Not checked: without a usable base directory the path resolves against the
        // current directory as it is.
        SetCurrentDirectoryW(baseDirectory.c_str());
        resolved = _wfullpath(full, path, kFullPathCapacity);
    }

    if (resolved == nullptr) return 0;
    const size_t length = wcsnlen(full, kFullPathCapacity);
    if (length >= kFullPathCapacity || length >= bufferSize) return 0;
    wcscpy_s(buffer, bufferSize, full);
    return 1;
}
