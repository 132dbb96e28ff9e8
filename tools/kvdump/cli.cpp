// The command line of kvdump: options, files, messages and exit codes.
//
// Input is read and output written as the records go; -o FILE is written to a
// temporary file beside FILE that replaces it only when everything went well, so FILE
// is either the complete result or as it was.
#include "tools/kvdump/kvdump.h"

#include "tools/kvdump/format.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <new>
#include <tuple>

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

#ifndef KVDUMP_VERSION
#define KVDUMP_VERSION "unknown"
#endif

namespace orvane::kvdump {

namespace {

// Characters of an echoed argument a message shows.
constexpr std::size_t kShownChars = 60;

// Text for a one-line message: control characters become '?'; beyond limit
// characters, the first ones (UTF-8 sequences kept whole) and "...".
std::string Printable(const std::string& text, std::size_t limit = static_cast<std::size_t>(-1))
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

std::string Quoted(const std::string& name)
{
    return "'" + Printable(name) + "'";
}

// The message of a failed write to shown ("standard output", "'out.bin'").
std::string CannotWrite(const std::string& shown, int error)
{
    return "cannot write " + shown + ": " + std::strerror(error != 0 ? error : EIO);
}

#ifdef _WIN32
std::wstring Wide(const std::string& utf8)
{
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, &wide[0], length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

// The errno value closest to a Windows error, for one wording of messages everywhere.
int ErrnoFrom(DWORD error)
{
    switch (error)
    {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}
#endif

// Opens a file named in UTF-8 (on Windows through the wide API, so that names outside
// the ANSI code page work).
std::FILE* OpenFile(const std::string& name, const char* mode)
{
#ifdef _WIN32
    const std::wstring wide = Wide(name);
    if (wide.empty())
    {
        errno = name.empty() ? ENOENT : EINVAL;
        return nullptr;
    }
    const std::wstring wideMode(mode, mode + std::strlen(mode));
    return _wfopen(wide.c_str(), wideMode.c_str());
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

const char kUsage[] =
    "Usage: kvdump [--json] [--allow-trailing] [-s OFFSET] [-n LENGTH] [-o OUT] LAYOUT [FILE]\n"
    "       kvdump --encode [-o OUT] [FILE]\n"
    "\n"
    "Shows a filer stream as text, one line per record (offset, kind, value), or as\n"
    "JSON; --encode turns such JSON back into the very same bytes. Without FILE, or\n"
    "with FILE '-', the input is standard input; the output goes to standard output.\n"
    "\n"
    "LAYOUT names the records in order, separated by optional spaces:\n"
    "  d  double (8 bytes)      l  long (4 bytes)     i  int (4 bytes)\n"
    "  z  size (4 bytes)        s  string             bN buffer of N bytes\n"
    "  N(...)  the group N times     *(...)  the group until the stream ends\n"
    "Example: kvdump '*(d l i z s b16)' drawing.bin\n"
    "\n"
    "Options:\n"
    "  --json                decode to JSON, the input of --encode\n"
    "  --encode              read kvdump JSON and write the bytes it describes\n"
    "  --allow-trailing      accept bytes after the end of the layout (shown, or kept\n"
    "                        in the JSON as \"trailing\")\n"
    "  -s, --skip OFFSET     start decoding at byte OFFSET (decimal or 0x hex); the\n"
    "                        layout applies from there, offsets stay those of the file\n"
    "  -n, --length LENGTH   decode at most LENGTH bytes (decimal or 0x hex)\n"
    "  -o, --output OUT      write to OUT instead of standard output; also\n"
    "                        --output=OUT, -oOUT; '-o -' is standard output. OUT is\n"
    "                        replaced only when everything went well.\n"
    "  -h, --help            show this help\n"
    "  --version             show the version\n"
    "  --                    every later argument is a layout or a file name\n"
    "\n"
    "Exit codes: 0 done, 1 the stream does not match the layout, 2 usage or layout\n"
    "error, 3 JSON error, 4 a file cannot be read or written, or memory runs out.\n";

struct Options
{
    bool json = false;
    bool encode = false;
    bool allowTrailing = false;
    bool help = false;
    bool version = false;
    bool skipGiven = false;
    bool lengthGiven = false;
    std::uint64_t skip = 0;
    std::uint64_t length = 0;
    std::string output = "-";
    std::vector<std::string> args;
};

class Console
{
public:
    Console(std::FILE* in, std::FILE* out, std::FILE* err) : m_in(in), m_out(out), m_err(err) {}

    int Report(ErrorClass cls, const std::string& message)
    {
        // Where a message cannot go, the exit code still tells what happened.
        (void)std::fprintf(m_err, "kvdump: %s\n", message.c_str());
        (void)std::fflush(m_err);
        return static_cast<int>(cls);
    }

    int Usage(const std::string& message)
    {
        return Report(ErrorClass::kUsage, message + " (kvdump --help shows the usage)");
    }

    std::FILE* In() const { return m_in; }
    std::FILE* Out() const { return m_out; }

private:
    std::FILE* m_in;
    std::FILE* m_out;
    std::FILE* m_err;
};

// The input file, closed at the end (standard input is left open).
class Input
{
public:
    ~Input()
    {
        if (m_file && m_owned) (void)std::fclose(m_file);  // read only: nothing is lost
    }

    // Opens name ("-": standard input); on failure the message, else empty.
    std::string Open(const Console& console, const std::string& name)
    {
        if (name == "-")
        {
            m_file = console.In();
            m_shown = "standard input";
            return std::string();
        }
        m_shown = Quoted(name);
        if (IsDirectory(name)) return "cannot read " + m_shown + ": " + std::strerror(EISDIR);
        m_file = OpenFile(name, "rb");
        if (!m_file) return "cannot open " + m_shown + ": " + std::strerror(errno);
        m_owned = true;
        return std::string();
    }

    std::FILE* File() const { return m_file; }
    const std::string& Shown() const { return m_shown; }

private:
    std::FILE* m_file = nullptr;
    bool m_owned = false;
    std::string m_shown;
};

// The temporary file being written, for RemoveTemporaryOutputOnSignals. A signal handler
// may read it at any moment: the path is published whole through a lock-free atomic
// pointer, and its buffer is written only while nothing is published.
#ifndef _WIN32
char g_temporaryPath[4096];
std::atomic<const char*> g_pendingTemporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free,
              "a signal handler may only read lock-free atomics");

// Holds back interrupt, hang-up and termination while the temporary file comes into
// being and is published, so that no signal finds it unpublished.
class SignalsHeld
{
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_previous;
};
#endif

// Where the output goes: standard output, a device or other special file as it is, or a
// temporary file beside the target (FILE, or the file a symbolic link FILE names) that
// replaces the target on Commit.
class Output
{
public:
    ~Output() { Discard(); }

    // Opens name ("-": standard output); on failure the message, else empty.
    std::string Open(const Console& console, const std::string& name);
    std::FILE* File() const { return m_file; }

    // Ends a run whose output is complete: the result replaces the target. writeFailed
    // and writeError tell how the writing went. On failure the message, else empty.
    std::string Commit(bool writeFailed, int writeError);
    // Ends a failed run: standard output and special files keep what they were sent
    // (flushed), a temporary file is removed and the target left as it was.
    void Abandon();
    // The message of a failed write: it names the temporary file when there is one.
    std::string WriteError(int error) const
    {
        if (m_temporary.empty()) return CannotWrite(m_shown, error);
        return "cannot write the temporary file " + Quoted(Shown(m_temporary)) + " for " + m_shown +
               ": " + std::strerror(error != 0 ? error : EIO);
    }

private:
    void Discard();
    // The target cannot be written: the message.
    std::string Refused(int error) const { return CannotWrite(m_shown, error); }
    std::string Refused(const char* why) const { return "cannot write " + m_shown + ": " + why; }
    std::string CannotCreate(int error) const
    {
        return "cannot create the temporary file " + Quoted(Shown(m_temporary)) + " for " +
               m_shown + ": " + std::strerror(error != 0 ? error : EIO);
    }
    // A path as messages show it (on Windows without the \\?\ of a resolved path).
    static std::string Shown(const std::string& path);
    // Opens the next temporary name beside the target; errno set on failure.
    bool CreateTemporary(bool keepMode, unsigned mode);

    std::FILE* m_file = nullptr;
    bool m_owned = false;  // a file this run opened
    std::string m_shown;
    std::string m_target;  // FILE, or the file a link FILE names (UTF-8)
    std::string m_temporary;
};

const char kDanglingLink[] = "it is a symbolic link to a missing file";

#ifdef _WIN32
// DOS device names (NUL, CON, COM1, ...) and \\.\ paths name devices, not files.
bool IsDeviceName(const std::string& name)
{
    if (name.compare(0, 4, R"(\\.\)") == 0) return true;
    std::size_t start = name.find_last_of("/\\:");
    start = start == std::string::npos ? 0 : start + 1;
    std::string base = name.substr(start);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (base == "NUL" || base == "CON" || base == "PRN" || base == "AUX" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

std::string Utf8(const std::wstring& wide)
{
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    if (length > 1)
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], length, nullptr, nullptr);
    return utf8;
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

std::string Output::Shown(const std::string& path)
{
#ifdef _WIN32
    if (path.compare(0, 8, R"(\\?\UNC\)") == 0) return R"(\\)" + path.substr(8);
    if (path.compare(0, 4, R"(\\?\)") == 0) return path.substr(4);
#endif
    return path;
}

bool Output::CreateTemporary(bool keepMode, unsigned mode)
{
    static unsigned s_counter = 0;
#ifdef _WIN32
    (void)keepMode;
    (void)mode;
    m_temporary = m_target + ".kvdump-" + std::to_string(_getpid()) + "-" +
                  std::to_string(++s_counter) + ".tmp";
    const std::wstring wide = Wide(m_temporary);
    HANDLE h = wide.empty() ? INVALID_HANDLE_VALUE
                            : CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        errno =
            error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : ErrnoFrom(error);
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    m_file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!m_file)
    {
        if (fd < 0)
            CloseHandle(h);
        else
            _close(fd);
        DeleteFileW(wide.c_str());
        errno = EIO;
        return false;
    }
    return true;
#else
    m_temporary = m_target + ".kvdump-" + std::to_string(getpid()) + "-" +
                  std::to_string(++s_counter) + ".tmp";
    if (m_temporary.size() >= sizeof g_temporaryPath)
    {
        errno = ENAMETOOLONG;
        return false;
    }
    int fd;
    {
        SignalsHeld held;
        fd = open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        g_pendingTemporary.store(nullptr);
        std::memcpy(g_temporaryPath, m_temporary.c_str(), m_temporary.size() + 1);
        g_pendingTemporary.store(g_temporaryPath);
    }
    // The result keeps the permissions of the file it replaces.
    if (keepMode) (void)fchmod(fd, mode);
    m_file = fdopen(fd, "wb");
    if (!m_file)
    {
        const int error = errno;
        close(fd);
        unlink(m_temporary.c_str());
        g_pendingTemporary.store(nullptr);
        errno = error;
        return false;
    }
    return true;
#endif
}

std::string Output::Open(const Console& console, const std::string& name)
{
    if (name == "-")
    {
        m_file = console.Out();
        m_shown = "standard output";
        return std::string();
    }
    m_shown = Quoted(name);
    m_target = name;
    bool keepMode = false;
    unsigned mode = 0;
#ifdef _WIN32
    const std::wstring wide = Wide(name);
    if (wide.empty()) return Refused(EINVAL);
    if (IsDeviceName(name))
    {
        m_file = OpenFile(name, "wb");
        if (!m_file) return Refused(errno);
        m_owned = true;
        return std::string();
    }
    // The file itself, through any symbolic links: its attributes and its final path.
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE)
    {
        BY_HANDLE_FILE_INFORMATION info;
        const bool known = GetFileInformationByHandle(h, &info) != 0;
        wchar_t path[32768];
        const DWORD length = GetFinalPathNameByHandleW(h, path, 32768, FILE_NAME_NORMALIZED);
        CloseHandle(h);
        if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Refused(EISDIR);
        if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return Refused(EACCES);
        if (length != 0 && length < 32768) m_target = Utf8(std::wstring(path, length));
    }
    else
    {
        const DWORD error = GetLastError();
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
            IsDanglingLink(wide))
            return Refused(kDanglingLink);
    }
#else
    struct stat st;
    const bool exists = stat(name.c_str(), &st) == 0;
    const int statError = errno;
    struct stat link;
    const bool isLink = lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (isLink && !exists) return statError == ENOENT ? Refused(kDanglingLink) : Refused(statError);
    if (exists && S_ISDIR(st.st_mode)) return Refused(EISDIR);
    if (exists && !S_ISREG(st.st_mode))
    {
        // A device, pipe or socket: there is nothing to replace.
        m_file = std::fopen(name.c_str(), "wb");
        if (!m_file) return Refused(errno);
        m_owned = true;
        return std::string();
    }
    if (exists)
    {
        // A file without write permission is refused, as Windows refuses a read-only
        // file (the replacing rename would not ask, even for another user's file).
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return Refused(EACCES);
        if (access(name.c_str(), W_OK) != 0) return Refused(errno);
        keepMode = true;
        mode = st.st_mode & 07777;
    }
    if (isLink)
    {
        // The file the link names is replaced, not the link.
        if (char* real = realpath(name.c_str(), nullptr))
        {
            m_target = real;
            std::free(real);
        }
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        if (CreateTemporary(keepMode, mode))
        {
            m_owned = true;
            return std::string();
        }
        if (errno != EEXIST) break;
    }
    std::string message = CannotCreate(errno);
    m_temporary.clear();
    return message;
}

std::string Output::Commit(bool writeFailed, int writeError)
{
    std::FILE* file = m_file;
    m_file = nullptr;
    errno = 0;
    if (m_owned)
    {
        if (std::fclose(file) != 0 && !writeFailed)
        {
            writeFailed = true;
            writeError = errno;
        }
    }
    else if (!writeFailed && std::fflush(file) != 0)
    {
        writeFailed = true;
        writeError = errno;
    }
    if (writeFailed)
    {
        std::string message = WriteError(writeError);
        Discard();
        return message;
    }
    if (m_temporary.empty()) return std::string();
#ifdef _WIN32
    const bool moved = MoveFileExW(Wide(m_temporary).c_str(), Wide(m_target).c_str(),
                                   MOVEFILE_REPLACE_EXISTING) != 0;
    const int error = moved ? 0 : ErrnoFrom(GetLastError());
#else
    const bool moved = std::rename(m_temporary.c_str(), m_target.c_str()) == 0;
    const int error = errno;
#endif
    if (!moved)
    {
        std::string message = "cannot replace " + m_shown + " with the temporary file " +
                              Quoted(Shown(m_temporary)) + ": " + std::strerror(error);
        Discard();
        return message;
    }
    m_temporary.clear();
#ifndef _WIN32
    g_pendingTemporary.store(nullptr);
#endif
    return std::string();
}

void Output::Abandon()
{
    // The run failed and reports its own error. The buffer in front of the file has
    // flushed it and told the caller whether the writes worked; this hands on the rest.
    if (m_file && !m_owned) (void)std::fflush(m_file);
    Discard();
}

void Output::Discard()
{
    // A failed run: a temporary file is removed below, a device has had its bytes (the
    // run's error is what gets reported).
    if (m_file && m_owned) (void)std::fclose(m_file);
    m_file = nullptr;
    if (m_temporary.empty()) return;
#ifdef _WIN32
    DeleteFileW(Wide(m_temporary).c_str());
#else
    unlink(m_temporary.c_str());
    g_pendingTemporary.store(nullptr);
#endif
    m_temporary.clear();
}

// A byte count or offset: decimal, or hex after 0x.
bool ParseCount(const std::string& text, std::uint64_t* value)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, *value, hex ? 16 : 10);
    return first != last && result.ec == std::errc() && result.ptr == last;
}

// Reads the command line; false (and a message) for a usage error. Options may come
// before, between or after the other arguments, "--" ends them; short flags may be grouped
// and a short option's value may follow it in the same argument ("-oOUT", "-s8").
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* problem)
{
    std::string skip;
    std::string length;
    bool onlyArguments = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (onlyArguments || arg.size() < 2 || arg[0] != '-')
        {
            options->args.push_back(arg);
            continue;
        }
        onlyArguments = arg == "--";
        const bool isLong = arg[1] == '-';
        // The options, by letter: short ones, and long ones by their first letter.
        for (std::size_t k = 1; k < arg.size() && !onlyArguments; ++k)
        {
            const std::size_t equals = arg.find('=');
            const std::string name = isLong ? arg.substr(0, equals) : std::string("-") + arg[k];
            const char letter = !isLong                      ? arg[k]
                                : name == "--json"           ? 'j'
                                : name == "--encode"         ? 'e'
                                : name == "--allow-trailing" ? 'a'
                                : name == "--help"           ? 'h'
                                : name == "--version"        ? 'v'
                                : name == "--output"         ? 'o'
                                : name == "--skip"           ? 's'
                                : name == "--length"         ? 'n'
                                                             : '?';
            bool* flag = letter == 'h' ? &options->help : nullptr;
            if (isLong && letter == 'j') flag = &options->json;
            if (isLong && letter == 'e') flag = &options->encode;
            if (isLong && letter == 'a') flag = &options->allowTrailing;
            if (isLong && letter == 'v') flag = &options->version;
            std::string* text = letter == 'o'   ? &options->output
                                : letter == 's' ? &skip
                                : letter == 'n' ? &length
                                                : nullptr;
            if (!flag && !text)
            {
                *problem = "unknown option '" + Printable(name, kShownChars) + "'";
                return false;
            }
            if (flag && isLong && equals != std::string::npos)
            {
                *problem = name + " takes no value";
                return false;
            }
            if (flag)
            {
                *flag = true;
                if (isLong) break;
                continue;
            }
            // The value: after '=' or the letter, or the next argument.
            const bool attached = isLong ? equals != std::string::npos : k + 1 < arg.size();
            if (!attached && ++i == argc)
            {
                *problem = arg + " needs " + (letter == 'o' ? "a file name" : "a number");
                return false;
            }
            *text = !attached ? std::string(argv[i]) : arg.substr(isLong ? equals + 1 : k + 1);
            if (letter == 's') options->skipGiven = true;
            if (letter == 'n') options->lengthGiven = true;
            break;
        }
    }
    for (const auto& [given, text, target, name] :
         {std::make_tuple(options->skipGiven, skip, &options->skip, "--skip"),
          std::make_tuple(options->lengthGiven, length, &options->length, "--length")})
    {
        if (given && !ParseCount(text, target))
        {
            *problem = std::string(name) + " takes a byte count, decimal or 0x hex, not '" +
                       Printable(text, kShownChars) + "'";
            return false;
        }
    }
    return true;
}

// The options' combinations and the arguments' count; false (and a message) when wrong.
bool CheckOptions(Options* options, std::string* problem)
{
    if (options->help || options->version) return true;
    if (options->json && options->encode)
    {
        *problem = "--json and --encode cannot be combined";
        return false;
    }
    if (options->encode && options->allowTrailing)
    {
        *problem = "--allow-trailing applies to decoding only";
        return false;
    }
    if (options->encode && (options->skipGiven || options->lengthGiven))
    {
        *problem = "--skip and --length apply to decoding only";
        return false;
    }
    const std::size_t most = options->encode ? 1 : 2;
    if (!options->encode && options->args.empty())
    {
        *problem = "missing LAYOUT";
        return false;
    }
    if (options->args.size() > most)
    {
        *problem = "unexpected argument '" + Printable(options->args[most], kShownChars) + "'";
        return false;
    }
    if (options->output.empty())
    {
        *problem = "empty output file name";
        return false;
    }
    return true;
}

// The message of an error from decoding or encoding: data and JSON problems, and
// running out of memory, name the input; read errors name it themselves.
std::string Located(const std::string& input, const Error& e)
{
    if (e.cls == ErrorClass::kIo && e.message.compare(0, 7, "cannot ") == 0) return e.message;
    return (input == "-" ? std::string("<stdin>") : Printable(input)) + ": " + e.message;
}

int Encode(Console& console, const Options& options)
{
    const std::string inputName = options.args.empty() ? "-" : options.args[0];
    Input input;
    if (std::string problem = input.Open(console, inputName); !problem.empty())
        return console.Report(ErrorClass::kIo, problem);
    Output output;
    if (std::string problem = output.Open(console, options.output); !problem.empty())
        return console.Report(ErrorClass::kIo, problem);

    FileSource source(input.File(), input.Shown());
    Error e;
    bool failed;
    int error;
    {
        OutBuffer out(output.File());
        e = EncodeJson(source, out);
        out.Flush();
        failed = out.Failed();
        error = out.ErrorNumber();
    }
    if (!e.Ok() && e.cls != ErrorClass::kStopped)
    {
        output.Abandon();
        return console.Report(e.cls, Located(inputName, e));
    }
    if (std::string problem = output.Commit(failed, error); !problem.empty())
        return console.Report(ErrorClass::kIo, problem);
    return 0;
}

int Decode(Console& console, const Options& options)
{
    Layout layout;
    if (Error e = ParseLayout(options.args[0], &layout); !e.Ok())
        return console.Report(e.cls, e.message);

    const std::string inputName = options.args.size() > 1 ? options.args[1] : "-";
    Input input;
    if (std::string problem = input.Open(console, inputName); !problem.empty())
        return console.Report(ErrorClass::kIo, problem);
    Output output;
    if (std::string problem = output.Open(console, options.output); !problem.empty())
        return console.Report(ErrorClass::kIo, problem);

    FileSource file(input.File(), input.Shown());
    DecodeOptions decodeOptions;
    decodeOptions.allowTrailing = options.allowTrailing;
    decodeOptions.firstOffset = options.skip;
    if (options.skip != 0) file.Skip(options.skip);
    LimitedSource window(file, options.lengthGiven ? options.length : ~std::uint64_t(0));

    Error e;
    bool failed;
    int error;
    {
        OutBuffer out(output.File());
        e = DecodeToOutput(layout, window, decodeOptions, options.json, out);
        out.Flush();
        failed = out.Failed();
        error = out.ErrorNumber();
    }
    if (e.Ok() || e.cls == ErrorClass::kStopped)
    {
        if (std::string problem = output.Commit(failed, error); !problem.empty())
            return console.Report(ErrorClass::kIo, problem);
        return 0;
    }
    // Damage: standard output has the records up to it, a file keeps nothing.
    const std::string writeProblem = failed ? output.WriteError(error) : std::string();
    output.Abandon();
    if (failed) return console.Report(ErrorClass::kIo, writeProblem);
    return console.Report(e.cls, Located(inputName, e));
}

int RunChecked(Console& console, int argc, const char* const* argv)
{
    Options options;
    std::string problem;
    if (!ParseOptions(argc, argv, &options, &problem) || !CheckOptions(&options, &problem))
        return console.Usage(problem);
    if (options.help || options.version)
    {
        // As any output: a write that fails, at once or when flushed, is a write error.
        errno = 0;
        if (std::fputs(options.help ? kUsage : "kvdump (Orvane) " KVDUMP_VERSION "\n",
                       console.Out()) < 0 ||
            std::fflush(console.Out()) != 0)
            return console.Report(ErrorClass::kIo, CannotWrite("standard output", errno));
        return 0;
    }
    return options.encode ? Encode(console, options) : Decode(console, options);
}

#ifndef _WIN32
extern "C" void RemoveTemporaryAndDie(int signal)
{
    if (const char* path = g_pendingTemporary.load()) unlink(path);
    // A handler can report nothing; both calls take a signal this handler was set for.
    (void)std::signal(signal, SIG_DFL);
    (void)std::raise(signal);
}
#endif

}  // namespace

int Run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err)
{
    Console console(in, out, err);
    try
    {
        return RunChecked(console, argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        // Large records are held in storage that reports a failed allocation itself;
        // this is for anything else. The output's holder has removed a temporary file.
        return console.Report(ErrorClass::kIo, "out of memory");
    }
}

void RemoveTemporaryOutputOnSignals()
{
#ifndef _WIN32
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
        action.sa_handler = RemoveTemporaryAndDie;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal, &action, nullptr);
    }
#endif
}

}  // namespace orvane::kvdump
