// Where kvdump's output goes (-o): standard output, a device as it is, or a temporary file
// beside the target that replaces it only when the run went well, on Linux and Windows
// alike; and the opening of its input.
#include "tools/kvdump/output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace orvane::kvdump {
namespace detail {

namespace {

#ifdef _WIN32
std::wstring Wide(const std::string& utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, &wide[0], n);
    wide.pop_back();
    return wide;
}

// The errno value closest to a Windows error, for one wording of messages everywhere.
int ErrnoFrom(DWORD error)
{
    static const DWORD kErrors[][2] = {
        {ERROR_FILE_NOT_FOUND, ENOENT},    {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_INVALID_DRIVE, ENOENT},     {ERROR_BAD_NETPATH, ENOENT},
        {ERROR_ACCESS_DENIED, EACCES},     {ERROR_SHARING_VIOLATION, EACCES},
        {ERROR_LOCK_VIOLATION, EACCES},    {ERROR_WRITE_PROTECT, EACCES},
        {ERROR_DISK_FULL, ENOSPC},         {ERROR_HANDLE_DISK_FULL, ENOSPC},
        {ERROR_NOT_ENOUGH_MEMORY, ENOMEM}, {ERROR_OUTOFMEMORY, ENOMEM},
        {ERROR_INVALID_NAME, EINVAL},      {ERROR_FILE_EXISTS, EEXIST},
        {ERROR_ALREADY_EXISTS, EEXIST}};
    for (const auto& e : kErrors)
        if (e[0] == error) return static_cast<int>(e[1]);
    return EIO;
}

// DOS device names (NUL, CON, COM1, ...) and \\.\ paths name devices, not files.
bool IsDeviceName(const std::string& name)
{
    if (name.compare(0, 4, R"(\\.\)") == 0) return true;
    const std::size_t slash = name.find_last_of("/\\:");
    std::string base = name.substr(slash == std::string::npos ? 0 : slash + 1);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const char* device : {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"})
        if (base == device) return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

// A name that cannot be opened but is listed in its folder: a symbolic link to a missing
// file. Windows lists it as a reparse point; Wine lists a dangling link of the Unix file
// system without being able to describe it (ERROR_NO_MORE_FILES).
bool IsDanglingLink(const std::wstring& name)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(name.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
#endif

// The temporary file being written, for RemoveTemporaryOutputOnSignals. A signal handler
// may read it at any moment: the path is published whole through a lock-free atomic
// pointer, and its buffer is written only while nothing is published.
#ifndef _WIN32
char g_temporaryPath[4096];
std::atomic<const char*> g_pendingTemporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free,
              "a signal handler may only read lock-free atomics");

extern "C" void RemoveTemporaryAndDie(int signal)
{
    if (const char* path = g_pendingTemporary.load()) unlink(path);
    // A handler can report nothing; both calls take a signal this handler was set for.
    (void)std::signal(signal, SIG_DFL);
    (void)std::raise(signal);
}
#endif

// A path as messages show it (on Windows without the \\?\ of a resolved path).
std::string Shown(const std::string& path)
{
#ifdef _WIN32
    if (path.compare(0, 8, R"(\\?\UNC\)") == 0) return R"(\\)" + path.substr(8);
    if (path.compare(0, 4, R"(\\?\)") == 0) return path.substr(4);
#endif
    return path;
}

}  // namespace

#ifdef _WIN32
std::string Utf8(const wchar_t* wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], n, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}
#endif

// Text for a one-line message: control characters become '?'; beyond limit characters,
// the first ones (UTF-8 sequences kept whole) and "...".
std::string Printable(const std::string& text, std::size_t limit)
{
    const auto chars = static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
    const std::size_t kept = chars > limit ? limit - 3 : chars;
    std::string out;
    std::size_t seen = 0;
    for (unsigned char c : text)
    {
        if ((c & 0xC0) != 0x80 && seen++ == kept) break;
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    return chars > limit ? out + "..." : out;
}

// Opens a file named in UTF-8 (on Windows through the wide API, so that names outside the
// ANSI code page work).
std::FILE* OpenFile(const std::string& name, const char* mode)
{
#ifdef _WIN32
    const std::wstring wide = Wide(name);
    errno = name.empty() ? ENOENT : EINVAL;
    return wide.empty() ? nullptr : _wfopen(wide.c_str(), mode[0] == 'r' ? L"rb" : L"wb");
#else
    return std::fopen(name.c_str(), mode);
#endif
}

bool IsDirectory(const std::string& name)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(Wide(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

const char kDanglingLink[] = "it is a symbolic link to a missing file";

bool Output::CreateTemporary(bool keepMode, unsigned mode)
{
    static unsigned s_counter = 0;
#ifdef _WIN32
    (void)keepMode, (void)mode;
    m_temporary = m_target + ".kvdump-" + std::to_string(_getpid()) + "-" +
                  std::to_string(++s_counter) + ".tmp";
    const std::wstring wide = Wide(m_temporary);
    HANDLE h = wide.empty() ? INVALID_HANDLE_VALUE
                            : CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        errno = ErrnoFrom(GetLastError());
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    m_file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (m_file) return true;
    if (fd < 0) CloseHandle(h);
    if (fd >= 0) _close(fd);
    DeleteFileW(wide.c_str());
    errno = EIO;
    return false;
#else
    m_temporary = m_target + ".kvdump-" + std::to_string(getpid()) + "-" +
                  std::to_string(++s_counter) + ".tmp";
    if (m_temporary.size() >= sizeof g_temporaryPath)
    {
        errno = ENAMETOOLONG;
        return false;
    }
    // Interrupt, hang-up and termination are held back while the temporary file comes into
    // being and is published, so that no signal finds it unpublished.
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    const int fd = open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
    {
        g_pendingTemporary.store(nullptr);
        std::memcpy(g_temporaryPath, m_temporary.c_str(), m_temporary.size() + 1);
        g_pendingTemporary.store(g_temporaryPath);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);  // (errno stays open's)
    if (fd < 0) return false;
    // The result keeps the permissions of the file it replaces.
    if (keepMode) (void)fchmod(fd, mode);
    m_file = fdopen(fd, "wb");
    if (m_file) return true;
    const int error = errno;
    close(fd);
    unlink(m_temporary.c_str());
    g_pendingTemporary.store(nullptr);
    errno = error;
    return false;
#endif
}

std::string Output::Open(std::FILE* standardOutput, const std::string& name)
{
    if (name == "-")
    {
        m_file = standardOutput;
        m_shown = "standard output";
        return "";
    }
    m_shown = Quoted(name);
    m_target = name;
    bool keepMode = false;
    unsigned mode = 0;
    bool special = false;  // a device, pipe or socket: there is nothing to replace
#ifdef _WIN32
    const std::wstring wide = Wide(name);
    if (wide.empty()) return Refused(Reason(EINVAL));
    special = IsDeviceName(name);
    // The file itself, through any symbolic links: its attributes and its final path.
    HANDLE h = special ? INVALID_HANDLE_VALUE
                       : CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD openError = GetLastError();
    if (h != INVALID_HANDLE_VALUE)
    {
        BY_HANDLE_FILE_INFORMATION info;
        const bool known = GetFileInformationByHandle(h, &info) != 0;
        std::wstring path(32768, L'\0');
        const DWORD length = GetFinalPathNameByHandleW(h, &path[0], 32768, FILE_NAME_NORMALIZED);
        CloseHandle(h);
        if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return Refused(Reason(EISDIR));
        if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
            return Refused(Reason(EACCES));
        if (length != 0 && length < 32768) m_target = Utf8(path.substr(0, length).c_str());
    }
    else if (!special && (openError == ERROR_FILE_NOT_FOUND || openError == ERROR_PATH_NOT_FOUND) &&
             IsDanglingLink(wide))
    {
        return Refused(kDanglingLink);
    }
#else
    struct stat st;
    const bool exists = stat(name.c_str(), &st) == 0;
    const int statError = errno;
    struct stat link;
    const bool isLink = lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (isLink && !exists) return Refused(statError == ENOENT ? kDanglingLink : Reason(statError));
    if (exists && S_ISDIR(st.st_mode)) return Refused(Reason(EISDIR));
    special = exists && !S_ISREG(st.st_mode);
    if (exists && !special)
    {
        // A file without write permission is refused, as Windows refuses a read-only file
        // (the replacing rename would not ask, even for another user's file).
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return Refused(Reason(EACCES));
        if (access(name.c_str(), W_OK) != 0) return Refused(Reason(errno));
        keepMode = true;
        mode = st.st_mode & 07777;
    }
    // The file a link names is replaced, not the link.
    if (char* real = isLink && !special ? realpath(name.c_str(), nullptr) : nullptr)
    {
        m_target = real;
        std::free(real);
    }
#endif
    if (special)
    {
        m_file = OpenFile(name, "wb");
        m_owned = m_file != nullptr;
        return m_file ? "" : Refused(Reason(errno));
    }
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        if (CreateTemporary(keepMode, mode)) return m_owned = true, "";
        if (errno != EEXIST) break;
    }
    const int error = errno;
    std::string message = "cannot create the temporary file " + Quoted(Shown(m_temporary)) +
                          " for " + m_shown + ": " + Reason(error);
    m_temporary.clear();
    return message;
}

std::string Output::Commit(int writeError)
{
    // A file of this run is closed, whatever fclose says; any other output is flushed.
    errno = 0;
    const bool owned = std::exchange(m_owned, false);
    if (owned && std::fclose(std::exchange(m_file, nullptr)) != 0 && writeError == 0)
        writeError = errno != 0 ? errno : EIO;
    if (!owned && writeError == 0 && std::fflush(m_file) != 0)
        writeError = errno != 0 ? errno : EIO;
#ifdef _WIN32
    const bool moved =
        writeError == 0 &&
        (m_temporary.empty() || MoveFileExW(Wide(m_temporary).c_str(), Wide(m_target).c_str(),
                                            MOVEFILE_REPLACE_EXISTING) != 0);
    const int error = moved ? 0 : ErrnoFrom(GetLastError());
#else
    const bool moved = writeError == 0 && (m_temporary.empty() ||
                                           std::rename(m_temporary.c_str(), m_target.c_str()) == 0);
    const int error = errno;
#endif
    const std::string message = writeError != 0 ? WriteError(writeError)
                                : moved
                                    ? ""
                                    : "cannot replace " + m_shown + " with the temporary file " +
                                          Quoted(Shown(m_temporary)) + ": " + Reason(error);
    if (!moved) Discard();
    m_file = nullptr;
    m_temporary.clear();
#ifndef _WIN32
    g_pendingTemporary.store(nullptr);
#endif
    return message;
}

void Output::Discard()
{
    // Standard output and devices keep what they were sent (the run's error is reported).
    if (m_file && !m_owned) (void)std::fflush(m_file);
    if (m_file && m_owned) (void)std::fclose(m_file);
    m_file = nullptr;
    m_owned = false;
    if (m_temporary.empty()) return;
#ifdef _WIN32
    DeleteFileW(Wide(m_temporary).c_str());
#else
    unlink(m_temporary.c_str());
    g_pendingTemporary.store(nullptr);
#endif
    m_temporary.clear();
}

std::string Output::WriteError(int error) const
{
    if (m_temporary.empty()) return "cannot write " + m_shown + ": " + Reason(error);
    return "cannot write the temporary file " + Quoted(Shown(m_temporary)) + " for " + m_shown +
           ": " + Reason(error);
}

}  // namespace detail

void RemoveTemporaryOutputOnSignals()
{
#ifndef _WIN32
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
        action.sa_handler = detail::RemoveTemporaryAndDie;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
#endif
}

}  // namespace orvane::kvdump
