// The command line of kvdump: options, the run, messages and exit codes.
#include "tools/kvdump/kvdump.h"

#include "tools/kvdump/output.h"

#include <cerrno>
#include <charconv>
#include <memory>
#include <new>

#ifndef KVDUMP_VERSION
// The fallback has to be a string literal, as any value given by the build must be: RunChecked
// joins it to the text around it by literal concatenation.
#define KVDUMP_VERSION "unknown"
#endif

namespace orvane::kvdump {

namespace {

using namespace detail;

// Printed for --help only; a usage error gives one line that points here. The options and exit
// codes named here are kept by hand in step with ParseOptions and the values of ErrorClass.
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

// Filled by ParseOptions and read by RunChecked. The numbers are kept as text too, so that "given"
// can be told from "zero" and a bad one can be quoted in the message.
struct Options
{
    bool json = false;
    bool encode = false;
    bool help = false;
    bool version = false;
    std::string skip;  // as given; empty when not given
    std::string length;
    DecodeOptions decode;  // --allow-trailing, and the values of skip and length
    std::string output = "-";
    // When decoding, LAYOUT and then an optional FILE; with --encode, just the optional FILE.
    std::vector<std::string> args;
};

// A byte count or offset: decimal, or hex after 0x.
bool ParseCount(const std::string& text, std::uint64_t* value)
{
    // A bare "0x" does not count as hex: it is read as decimal, stops at the 'x' and is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, *value, hex ? 16 : 10);
    // The whole text must be digits. "12k" stops early at 'k', a sign or a space stops at once,
    // and a number beyond 64 bits sets ec. *value may have been written even when this is false,
    // as with "12k".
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
        // A lone "-" is an argument, not an option, since it names standard input; an empty
        // argument lands here as well.
        if (onlyArguments || arg.size() < 2 || arg[0] != '-')
        {
            o->args.push_back(arg);
            continue;
        }
        // For "--" itself this turns the loop below off, so the marker is neither an option nor an
        // argument.
        onlyArguments = arg == "--";
        const bool isLong = arg[1] == '-';
        const std::size_t equals = isLong ? arg.find('=') : std::string::npos;
        // Walks the letters of a short group; a long option leaves by break on its first pass.
        // "-hs8" sets help at k = 1, then takes "8" as the value of -s at k = 2.
        for (std::size_t k = 1; k < arg.size() && !onlyArguments; ++k)
        {
            const std::string name = isLong ? arg.substr(0, equals) : std::string("-") + arg[k];
            bool* flag = name == "-h" || name == "--help" ? &o->help
                         : !isLong                        ? nullptr
                         : name == "--json"               ? &o->json
                         : name == "--encode"             ? &o->encode
                         : name == "--allow-trailing"     ? &o->decode.allowTrailing
                         : name == "--version"            ? &o->version
                                                          : nullptr;
            std::string* text = name == "-o" || name == "--output"   ? &o->output
                                : name == "-s" || name == "--skip"   ? &o->skip
                                : name == "-n" || name == "--length" ? &o->length
                                                                     : nullptr;
            if (!flag && !text) return "unknown option '" + Printable(name, kShownChars) + "'";
            // Only long names are searched for '=', so this catches "--json=1"; in a short group
            // '=' is a letter like any other.
            if (flag != nullptr && equals != std::string::npos) return name + " takes no value";
            if (flag)
            {
                *flag = true;
                if (isLong) break;
                continue;
            }
            // The value: after '=' or the letter, or the next argument.
            const bool attached = isLong ? equals != std::string::npos : k + 1 < arg.size();
            // The next argument is taken whatever it looks like, so "-o --json" writes to a file
            // called "--json". The increment also keeps the outer loop from reading the value
            // again.
            if (!attached && ++i == argc)
                return arg + " needs " + (text == &o->output ? "a file name" : "a number");
            *text = attached ? arg.substr(isLong ? equals + 1 : k + 1) : std::string(argv[i]);
            if (text->empty() && text != &o->output) *text = " ";  // given, and not a count
            break;
        }
    }
    // Numbers are checked once all arguments are read, and before help is considered: a bad count
    // is an error even next to --help. A bad skip is reported ahead of a bad length.
    const bool skipBad = !o->skip.empty() && !ParseCount(o->skip, &o->decode.firstOffset);
    if (skipBad || (!o->length.empty() && !ParseCount(o->length, &o->decode.length)))
    {
        const std::string& text = skipBad ? o->skip : o->length;
        return std::string(skipBad ? "--skip" : "--length") +
               " takes a byte count, decimal or 0x hex, not '" +
               Printable(text == " " ? "" : text, kShownChars) + "'";
    }
    // Help and version need no LAYOUT, so they return before the checks on combinations and
    // arguments.
    if (o->help || o->version) return "";
    if (o->json && o->encode) return "--json and --encode cannot be combined";
    if (o->encode && o->decode.allowTrailing) return "--allow-trailing applies to decoding only";
    if (o->encode && (!o->skip.empty() || !o->length.empty()))
        return "--skip and --length apply to decoding only";
    if (!o->encode && o->args.empty()) return "missing LAYOUT";
    const std::size_t most = o->encode ? 1 : 2;
    // args[most] is the first argument too many, for example the third when decoding.
    if (o->args.size() > most)
        return "unexpected argument '" + Printable(o->args[most], kShownChars) + "'";
    if (o->output.empty()) return "empty output file name";
    return "";
}

int Report(std::FILE* err, ErrorClass cls, const std::string& message)
{
    // Where a message cannot go, the exit code still tells what happened.
    (void)std::fprintf(err, "kvdump: %s\n", message.c_str());
    (void)std::fflush(err);
    // The values of ErrorClass are the exit codes themselves, so renumbering them changes what
    // scripts see.
    return static_cast<int>(cls);
}

// Options and layout are checked before any file is opened, and the input is opened before the
// output, so a mistyped layout or a missing input is reported before the output is touched.
int RunChecked(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err)
{
    Options options;
    if (const std::string problem = ParseOptions(argc, argv, &options); !problem.empty())
        return Report(err, ErrorClass::kUsage, problem + " (kvdump --help shows the usage)");
    if (options.help || options.version)
    {
        // As any output: a write that fails, at once or when flushed, is a write error.
        errno = 0;
        // errno was cleared so that the reason shown is not left over from an earlier call.
        if (std::fputs(options.help ? kUsage : "kvdump (Orvane) " KVDUMP_VERSION "\n", out) < 0 ||
            std::fflush(out) != 0)
            return Report(err, ErrorClass::kIo, "cannot write standard output: " + Reason(errno));
        return 0;
    }
    Layout layout;
    // args[0] exists here: ParseOptions refuses decoding without a LAYOUT. With --encode the
    // layout stays empty and is not used.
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
        // On some systems fopen opens a directory for reading and only the first read fails, so it
        // is refused up front.
        if (IsDirectory(inputName))
            return Report(err, ErrorClass::kIo, "cannot read " + shown + ": " + Reason(EISDIR));
        input = OpenFile(inputName, "rb");
        if (!input)
            return Report(err, ErrorClass::kIo, "cannot open " + shown + ": " + Reason(errno));
    }
    auto close = [](std::FILE* file) { (void)std::fclose(file); };  // read only: nothing is lost
    // A unique_ptr holding null does not call its deleter, which is how the caller's stream stays
    // open. It is declared before the FileSource that reads the file, so it is destroyed after it.
    const std::unique_ptr<std::FILE, decltype(close)> owned(input != in ? input : nullptr, close);
    Output output;
    if (const std::string problem = output.Open(out, options.output); !problem.empty())
        return Report(err, ErrorClass::kIo, problem);

    FileSource file(input, shown);
    // Must come before the first read. With --encode the offset is zero, as ParseOptions refuses
    // --skip there.
    if (options.decode.firstOffset != 0) file.Skip(options.decode.firstOffset);
    Error e;
    int writeError = 0;
    {
        // The inner scope ends the buffer's life before the output is committed or discarded.
        OutBuffer buffer(output.File());
        e = options.encode ? EncodeJson(file, buffer)
                           : DecodeToOutput(layout, file, options.decode, options.json, buffer);
        // Flushed even after damage, so that the records before it still reach standard output.
        writeError = buffer.Flush() ? 0 : buffer.ErrorNumber();
    }
    // kStopped means the output refused more data, not that the input is bad, so it goes to Commit
    // together with the write error.
    if (e.Ok() || e.cls == ErrorClass::kStopped)
    {
        const std::string problem = output.Commit(writeError);
        return problem.empty() ? 0 : Report(err, ErrorClass::kIo, problem);
    }
    // Damage: standard output has the records up to it, a file keeps nothing. Data and JSON
    // problems, and running out of memory, name the input; read errors name it themselves.
    if (writeError != 0) e = Error{ErrorClass::kIo, output.WriteError(writeError), 0};
    output.Discard();
    // The seven characters "cannot " mark a message that already names its file; other I/O errors,
    // such as lack of memory, get the input's name in front below.
    if (e.cls == ErrorClass::kIo && e.message.compare(0, 7, "cannot ") == 0)
        return Report(err, e.cls, e.message);
    return Report(err, e.cls,
                  (inputName == "-" ? std::string("<stdin>") : Printable(inputName)) + ": " +
                      e.message);
}

}  // namespace

// Locals of RunChecked own the opened input and the output, so unwinding has released both by the
// time the handler reports. Exceptions other than bad_alloc pass through to the caller.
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

}  // namespace orvane::kvdump
