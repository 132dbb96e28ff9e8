// The command line of kvdump: options, files, messages and exit codes.
#include "tools/kvdump/kvdump.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane {
namespace kvdump {

namespace {

// Opens a file named in UTF-8 (on Windows through the wide API, so that names outside
// the ANSI code page work).
std::FILE* OpenFile(const std::string& name, const char* mode)
{
#ifdef _WIN32
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, nullptr, 0);
    if (length <= 0)
    {
        errno = EINVAL;
        return nullptr;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, &wide[0], length);
    const std::wstring wideMode(mode, mode + std::strlen(mode));
    return _wfopen(wide.c_str(), wideMode.c_str());
#else
    return std::fopen(name.c_str(), mode);
#endif
}

const char kUsage[] =
    "Usage: kvdump [--json] [--allow-trailing] [-o OUT] LAYOUT [FILE]\n"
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
    "  --json            decode to JSON, the input of --encode\n"
    "  --encode          read kvdump JSON and write the bytes it describes\n"
    "  --allow-trailing  accept bytes after the end of the layout (shown, or kept\n"
    "                    in the JSON as \"trailing\")\n"
    "  -o, --output OUT  write to OUT instead of standard output\n"
    "  -h, --help        show this help\n"
    "\n"
    "Exit codes: 0 done, 1 the stream does not match the layout, 2 usage or layout\n"
    "error, 3 JSON error, 4 a file cannot be read or written.\n";

struct Options
{
    bool json = false;
    bool encode = false;
    bool allowTrailing = false;
    bool help = false;
    std::string output = "-";
    std::vector<std::string> args;
};

class Console
{
public:
    Console(std::FILE* in, std::FILE* out, std::FILE* err) : m_in(in), m_out(out), m_err(err) {}

    int Report(ErrorClass cls, const std::string& message)
    {
        std::fprintf(m_err, "kvdump: %s\n", message.c_str());
        std::fflush(m_err);
        return static_cast<int>(cls);
    }

    int Usage(const std::string& message)
    {
        return Report(ErrorClass::kUsage, message + " (kvdump --help shows the usage)");
    }

    static std::string Shown(const std::string& name)
    {
        return name == "-" ? "standard input" : "'" + name + "'";
    }

    // The whole input, from a file or from standard input.
    bool ReadAll(const std::string& name, std::vector<std::uint8_t>* bytes, int* exitCode)
    {
        std::FILE* file = m_in;
        if (name != "-")
        {
            file = OpenFile(name, "rb");
            if (!file)
            {
                *exitCode = Report(ErrorClass::kIo,
                                   "cannot open " + Shown(name) + ": " + std::strerror(errno));
                return false;
            }
        }
        constexpr std::size_t kChunk = 1u << 20;
        // A file's size is known beforehand: the buffer need not grow step by step.
        if (file != m_in && std::fseek(file, 0, SEEK_END) == 0)
        {
            const long size = std::ftell(file);
            if (size > 0) bytes->reserve(static_cast<std::size_t>(size) + kChunk);
            std::rewind(file);
        }
        std::size_t used = 0;
        bool failed = false;
        int error = 0;
        while (true)
        {
            bytes->resize(used + kChunk);
            errno = 0;
            const std::size_t got = std::fread(bytes->data() + used, 1, kChunk, file);
            used += got;
            if (got < kChunk)
            {
                if (std::ferror(file))
                {
                    failed = true;
                    error = errno != 0 ? errno : EIO;
                }
                break;
            }
        }
        bytes->resize(used);
        if (file != m_in) std::fclose(file);
        if (failed)
        {
            *exitCode =
                Report(ErrorClass::kIo, "cannot read " + Shown(name) + ": " + std::strerror(error));
            return false;
        }
        return true;
    }

    std::FILE* OpenOutput(const std::string& name, int* exitCode)
    {
        if (name == "-") return m_out;
        std::FILE* file = OpenFile(name, "wb");
        if (!file)
            *exitCode =
                Report(ErrorClass::kIo, "cannot write '" + name + "': " + std::strerror(errno));
        return file;
    }

    // Flushes or closes the output; the exit code of a failure, else 0.
    int CloseOutput(const std::string& name, std::FILE* file, bool failed, int error)
    {
        if (file == m_out)
        {
            errno = 0;
            if (!failed && std::fflush(file) != 0)
            {
                failed = true;
                error = errno;
            }
        }
        else
        {
            errno = 0;
            if (std::fclose(file) != 0 && !failed)
            {
                failed = true;
                error = errno;
            }
        }
        if (!failed) return 0;
        const std::string shown = name == "-" ? "standard output" : "'" + name + "'";
        return Report(ErrorClass::kIo,
                      "cannot write " + shown + ": " + std::strerror(error != 0 ? error : EIO));
    }

    std::FILE* Out() const { return m_out; }

private:
    std::FILE* m_in;
    std::FILE* m_out;
    std::FILE* m_err;
};

class NullSink final : public ValueSink
{
public:
    bool OnValue(const Value&) override { return true; }
};

// Parses argv; false (and a message) for a usage error.
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* problem)
{
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (optionsEnd || a.size() < 2 || a[0] != '-')
        {
            options->args.push_back(a);
            continue;
        }
        if (a == "--")
            optionsEnd = true;
        else if (a == "--json")
            options->json = true;
        else if (a == "--encode")
            options->encode = true;
        else if (a == "--allow-trailing")
            options->allowTrailing = true;
        else if (a == "--help" || a == "-h")
            options->help = true;
        else if (a == "-o" || a == "--output")
        {
            if (i + 1 == argc)
            {
                *problem = a + " needs a file name";
                return false;
            }
            options->output = argv[++i];
        }
        else if (a.compare(0, 9, "--output=") == 0)
            options->output = a.substr(9);
        else if (a.compare(0, 2, "-o") == 0)
            options->output = a.substr(2);
        else
        {
            *problem = "unknown option '" + a + "'";
            return false;
        }
    }
    if (options->help) return true;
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
    const std::size_t most = options->encode ? 1 : 2;
    if (!options->encode && options->args.empty())
    {
        *problem = "missing LAYOUT";
        return false;
    }
    if (options->args.size() > most)
    {
        *problem = "unexpected argument '" + options->args[most] + "'";
        return false;
    }
    if (options->output.empty())
    {
        *problem = "empty output file name";
        return false;
    }
    return true;
}

int Encode(Console& console, const Options& options)
{
    const std::string input = options.args.empty() ? "-" : options.args[0];
    std::vector<std::uint8_t> text;
    int code = 0;
    if (!console.ReadAll(input, &text, &code)) return code;
    std::vector<std::uint8_t> bytes;
    const Error e = EncodeJson(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), &bytes);
    if (!e.Ok())
        return console.Report(e.cls, (input == "-" ? "<stdin>" : input) + ": " + e.message);
    std::FILE* file = console.OpenOutput(options.output, &code);
    if (!file) return code;
    errno = 0;
    const bool failed =
        !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size();
    return console.CloseOutput(options.output, file, failed, errno);
}

int Decode(Console& console, const Options& options)
{
    Layout layout;
    if (Error e = ParseLayout(options.args[0], &layout); !e.Ok())
        return console.Report(e.cls, e.message);

    const std::string input = options.args.size() > 1 ? options.args[1] : "-";
    const std::string where = (input == "-" ? "<stdin>" : input) + ": ";
    std::vector<std::uint8_t> bytes;
    int code = 0;
    if (!console.ReadAll(input, &bytes, &code)) return code;

    DecodeOptions decodeOptions;
    decodeOptions.allowTrailing = options.allowTrailing;
    if (options.json)
    {
        // JSON only when the whole stream is sound: no half document on a damaged one.
        NullSink check;
        if (Error e = Decode(layout, bytes, decodeOptions, check); !e.Ok())
            return console.Report(e.cls, where + e.message);
    }

    std::FILE* file = console.OpenOutput(options.output, &code);
    if (!file) return code;
    Error e;
    bool failed;
    int error;
    {
        OutBuffer out(file);
        if (options.json)
        {
            JsonWriter writer(out);
            writer.Begin(layout);
            e = Decode(layout, bytes, decodeOptions, writer);
            if (e.Ok()) writer.End();
        }
        else
        {
            TextWriter writer(out);
            e = Decode(layout, bytes, decodeOptions, writer);
        }
        out.Flush();
        failed = out.Failed();
        error = out.ErrorNumber();
    }
    const int closed = console.CloseOutput(options.output, file, failed, error);
    if (closed != 0) return closed;
    if (!e.Ok()) return console.Report(e.cls, where + e.message);
    return 0;
}

}  // namespace

int Run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err)
{
    Console console(in, out, err);
    Options options;
    std::string problem;
    if (!ParseOptions(argc, argv, &options, &problem)) return console.Usage(problem);
    if (options.help)
    {
        std::fputs(kUsage, out);
        return std::fflush(out) == 0 ? 0 : static_cast<int>(ErrorClass::kIo);
    }
    return options.encode ? Encode(console, options) : Decode(console, options);
}

}  // namespace kvdump
}  // namespace orvane
