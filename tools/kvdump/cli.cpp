// The command line of kvdump: options, files, messages and exit codes.
//
// Input is read and output written as the records go; -o FILE is written to a temporary
// file beside FILE that replaces it only when everything went well, so FILE is either the
// complete result or as it was.
#include "tools/kvdump/kvdump.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <new>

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

// Text for a one-line message: control characters become '?'; beyond limit characters,
// the first ones (UTF-8 sequences kept whole) and "...".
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

std::string Reason(int error)
{
    return std::strerror(error != 0 ? error : EIO);
}

#ifdef _WIN32
std::wstring Wide(const std::string& utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, &wide[0], n);
    wide.pop_back();
    return wide;
}

std::string Utf8(const std::wstring& wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], n, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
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
    std::string skip;  // as given; empty when not given
    std::string length;
    std::string output = "-";
    std::vector<std::string> args;
};

// A byte count or offset: decimal, or hex after 0x.
bool ParseCount(const std::string& text, std::uint64_t* value)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, *value, hex ? 16 : 10);
    return first != last && result.ec == std::errc() && result.ptr == last;
}

// Reads the command line; a usage error's message, or empty. Options may come before,
// between or after the other arguments, "--" ends them; short options may be grouped and
// a short option's value may follow it in the same argument ("-oOUT", "-hs8").
std::string ParseOptions(int argc, const char* const* argv, Options* o)
{
    bool onlyArguments = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (onlyArguments || arg.size() < 2 || arg[0] != '-')
        {
            o->args.push_back(arg);
            continue;
        }
        onlyArguments = arg == "--";
        const bool isLong = arg[1] == '-';
        const std::size_t equals = isLong ? arg.find('=') : std::string::npos;
        for (std::size_t k = 1; k < arg.size() && !onlyArguments; ++k)
        {
            const std::string name = isLong ? arg.substr(0, equals) : std::string("-") + arg[k];
            bool* flag = name == "-h" || name == "--help" ? &o->help
                         : !isLong                        ? nullptr
                         : name == "--json"               ? &o->json
                         : name == "--encode"             ? &o->encode
                         : name == "--allow-trailing"     ? &o->allowTrailing
                         : name == "--version"            ? &o->version
                                                          : nullptr;
            std::string* text = name == "-o" || name == "--output"   ? &o->output
                                : name == "-s" || name == "--skip"   ? &o->skip
                                : name == "-n" || name == "--length" ? &o->length
                                                                     : nullptr;
            if (!flag && !text) return "unknown option '" + Printable(name, kShownChars) + "'";
            if (flag && equals != std::string::npos) return name + " takes no value";
            if (flag)
            {
                *flag = true;
                if (isLong) break;
                continue;
            }
            // The value: after '=' or the letter, or the next argument.
            const bool attached = isLong ? equals != std::string::npos : k + 1 < arg.size();
            if (!attached && ++i == argc)
                return arg + " needs " + (text == &o->output ? "a file name" : "a number");
            *text = attached ? arg.substr(isLong ? equals + 1 : k + 1) : std::string(argv[i]);
            if (text->empty() && text != &o->output) *text = " ";  // given, and not a count
            break;
        }
    }
    std::uint64_t count = 0;
    for (const std::string* text : {&o->skip, &o->length})
        if (!text->empty() && !ParseCount(*text, &count))
            return std::string(text == &o->skip ? "--skip" : "--length") +
                   " takes a byte count, decimal or 0x hex, not '" +
                   Printable(*text == " " ? "" : *text, kShownChars) + "'";
    if (o->help || o->version) return "";
    if (o->json && o->encode) return "--json and --encode cannot be combined";
    if (o->encode && o->allowTrailing) return "--allow-trailing applies to decoding only";
    if (o->encode && (!o->skip.empty() || !o->length.empty()))
        return "--skip and --length apply to decoding only";
    if (!o->encode && o->args.empty()) return "missing LAYOUT";
    const std::size_t most = o->encode ? 1 : 2;
    if (o->args.size() > most)
        return "unexpected argument '" + Printable(o->args[most], kShownChars) + "'";
    if (o->output.empty()) return "empty output file name";
    return "";
}

// The temporary file being written, for RemoveTemporaryOutputOnSignals. A signal handler
// may read it at any moment: the path is published whole through a lock-free atomic
// pointer, and its buffer is written only while nothing is published.
#ifndef _WIN32
char g_temporaryPath[4096];
std::atomic<const char*> g_pendingTemporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free,
              "a signal handler may only read lock-free atomics");

// Holds back interrupt, hang-up and termination while the temporary file comes into being
// and is published, so that no signal finds it unpublished.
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
    std::string WriteError(int error) const
    {
        if (m_temporary.empty()) return "cannot write " + m_shown + ": " + Reason(error);
        return "cannot write the temporary file " + Quoted(Shown(m_temporary)) + " for " + m_shown +
               ": " + Reason(error);
    }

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
    if (h == INVALID_HANDLE_VALUE) return errno = ErrnoFrom(GetLastError()), false;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    m_file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (m_file) return true;
    if (fd < 0) CloseHandle(h);
    if (fd >= 0) _close(fd);
    DeleteFileW(wide.c_str());
    return errno = EIO, false;
#else
    m_temporary = m_target + ".kvdump-" + std::to_string(getpid()) + "-" +
                  std::to_string(++s_counter) + ".tmp";
    if (m_temporary.size() >= sizeof g_temporaryPath) return errno = ENAMETOOLONG, false;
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
    if (m_file) return true;
    const int error = errno;
    close(fd);
    unlink(m_temporary.c_str());
    g_pendingTemporary.store(nullptr);
    return errno = error, false;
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
        if (length != 0 && length < 32768) m_target = Utf8(path.substr(0, length));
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
    errno = 0;
    if (writeError == 0)
    {
        const int failed = m_owned ? std::fclose(m_file) : std::fflush(m_file);
        if (m_owned) m_file = nullptr;  // closed, whatever fclose says
        if (failed != 0) writeError = errno != 0 ? errno : EIO;
    }
    if (writeError != 0)
    {
        std::string message = WriteError(writeError);
        Discard();
        return message;
    }
    m_file = nullptr;
    if (m_temporary.empty()) return "";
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
                              Quoted(Shown(m_temporary)) + ": " + Reason(error);
        Discard();
        return message;
    }
    m_temporary.clear();
#ifndef _WIN32
    g_pendingTemporary.store(nullptr);
#endif
    return "";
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

int Report(std::FILE* err, ErrorClass cls, const std::string& message)
{
    // Where a message cannot go, the exit code still tells what happened.
    (void)std::fprintf(err, "kvdump: %s\n", message.c_str());
    (void)std::fflush(err);
    return static_cast<int>(cls);
}

int RunChecked(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err)
{
    Options options;
    if (const std::string problem = ParseOptions(argc, argv, &options); !problem.empty())
        return Report(err, ErrorClass::kUsage, problem + " (kvdump --help shows the usage)");
    if (options.help || options.version)
    {
        // As any output: a write that fails, at once or when flushed, is a write error.
        errno = 0;
        if (std::fputs(options.help ? kUsage : "kvdump (Orvane) " KVDUMP_VERSION "\n", out) < 0 ||
            std::fflush(out) != 0)
            return Report(err, ErrorClass::kIo, "cannot write standard output: " + Reason(errno));
        return 0;
    }
    Layout layout;
    if (!options.encode)
        if (const Error e = ParseLayout(options.args[0], &layout); !e.Ok())
            return Report(err, e.cls, e.message);

    // The input ("-": standard input, left open), then the output.
    const std::size_t fileArgument = options.encode ? 0 : 1;
    const std::string inputName =
        options.args.size() > fileArgument ? options.args[fileArgument] : "-";
    std::string shown = "standard input";
    std::FILE* input = in;
    if (inputName != "-")
    {
        shown = Quoted(inputName);
        if (IsDirectory(inputName))
            return Report(err, ErrorClass::kIo, "cannot read " + shown + ": " + Reason(EISDIR));
        input = OpenFile(inputName, "rb");
        if (!input)
            return Report(err, ErrorClass::kIo, "cannot open " + shown + ": " + Reason(errno));
    }
    struct Closer
    {
        std::FILE* file;
        bool owned;
        ~Closer()
        {
            if (owned) (void)std::fclose(file);  // read only: nothing is lost
        }
    } closer{input, input != in};
    Output output;
    if (const std::string problem = output.Open(out, options.output); !problem.empty())
        return Report(err, ErrorClass::kIo, problem);

    FileSource file(input, shown);
    std::uint64_t skip = 0;
    std::uint64_t length = ~std::uint64_t(0);
    if (!options.skip.empty()) ParseCount(options.skip, &skip);
    if (!options.length.empty()) ParseCount(options.length, &length);
    if (skip != 0) file.Skip(skip);
    LimitedSource window(file, length);
    DecodeOptions decodeOptions;
    decodeOptions.allowTrailing = options.allowTrailing;
    decodeOptions.firstOffset = skip;
    Error e;
    int writeError = 0;
    {
        OutBuffer buffer(output.File());
        e = options.encode ? EncodeJson(file, buffer)
                           : DecodeToOutput(layout, window, decodeOptions, options.json, buffer);
        writeError = buffer.Flush() ? 0 : buffer.ErrorNumber();
    }
    if (e.Ok() || e.cls == ErrorClass::kStopped)
    {
        const std::string problem = output.Commit(writeError);
        return problem.empty() ? 0 : Report(err, ErrorClass::kIo, problem);
    }
    // Damage: standard output has the records up to it, a file keeps nothing. Data and JSON
    // problems, and running out of memory, name the input; read errors name it themselves.
    if (writeError != 0) e = Error{ErrorClass::kIo, output.WriteError(writeError), 0};
    output.Discard();
    if (e.cls == ErrorClass::kIo && e.message.compare(0, 7, "cannot ") == 0)
        return Report(err, e.cls, e.message);
    return Report(err, e.cls,
                  (inputName == "-" ? std::string("<stdin>") : Printable(inputName)) + ": " +
                      e.message);
}

}  // namespace

int Run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err)
{
    try
    {
        return RunChecked(argc, argv, in, out, err);
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory anywhere ends the run here; the output's holder has removed
        // a temporary file.
        return Report(err, ErrorClass::kIo, "out of memory");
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
