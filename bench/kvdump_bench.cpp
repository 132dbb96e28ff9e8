// kvdump against hexdump -C and xxd on the same stream, and --encode against decoding
// to JSON on the same data, with each program's peak memory (RSS) beside its time.
//
// Writes a temporary stream of a mixed sort, 2 header records and N repetitions (default
// 1000000: 6000002 records) of d s l b16 d s: doubles of every form (integers, halves,
// full precision, huge, tiny, subnormal, beyond 2^53, and now and then NaN, an infinity or
// -0), strings of every script (ASCII, Latin, Greek, Cyrillic, CJK, emoji, escapes and
// control characters, null, empty, and now and then a lone surrogate), buffers. Then runs
// each program as a child process, best time of R runs (default 3), the largest peak RSS
// of them. Beside the wall time each row has the processor time (user and system, best of
// the runs): on a machine shared with other work the wall time mostly measures the waiting.
//   - hexdump -C and xxd (when installed) of the stream, to /dev/null;
//   - kvdump: text from the file and from a pipe; JSON and --encode to /dev/null, and JSON
//     and --encode into files (the round trip a user makes), which must give the stream
//     back byte for byte; --encode of the same document on a single line;
//   - the same rows for an earlier kvdump, when one is given (to compare two builds in one
//     run);
//   - RapidJSON's SAX reader alone (in this process) over the same JSON through its own
//     file stream, with a handler that does nothing: the fastest reader Debian packages.
// Goals: kvdump at most 0.1 times as slow as hexdump -C; --encode at most 1.5 times decoding
// to JSON; peak RSS at most 64 MB however large the stream, a document on one line too.
//
//   kvdump_bench [repetitions [rounds [earlier-kvdump]]]
#include "filer/filercodec.h"

#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fc = orvane::filer;

namespace {

const char kLayout[] = "z s *(d s l b16 d s)";
constexpr double kRssGoalMb = 64;
constexpr double kEncodeGoal = 1.5;
constexpr double kHexdumpGoal = 0.1;

// The filer's stream type over a FILE*; only writes are needed.
struct FileStream
{
    std::FILE* file;
    std::int32_t Write(const void* src, std::uint32_t n)
    {
        return n == 0 || std::fwrite(src, 1, n, file) == n ? fc::kSOk : fc::kEFail;
    }
};

struct Random
{
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    std::uint64_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
};

void SaveBits(FileStream* s, std::uint64_t bits)
{
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    fc::SaveBuffer(s, b, 8);
}

// A double of one of many forms.
void SaveMixedDouble(FileStream* s, Random& r)
{
    const double unit = static_cast<double>(r.Next() >> 11) / 9007199254740992.0;
    const double sign = r.Below(2) ? -1 : 1;
    switch (r.Below(10))
    {
    case 0:
        return fc::SaveDouble(s, sign * r.Below(100000));
    case 1:
        return fc::SaveDouble(s, r.Below(1000000) * 0.5);
    case 2:
        return fc::SaveDouble(s, sign * unit);
    case 3:
        return fc::SaveDouble(s, unit * 1e300);
    case 4:
        return fc::SaveDouble(s, sign * unit * 1e-300);
    case 5:
        return SaveBits(s, r.Next() >> 14);  // subnormal
    case 6:
        return fc::SaveDouble(s, 9007199254740992.0 + static_cast<double>(r.Next() >> 8));
    case 7:
        return fc::SaveDouble(s, r.Below(1000) / 10.0);
    case 8:
    {
        // Now and then NaN with a payload, an infinity or -0, written as "bits".
        const std::uint64_t special[] = {0x7ff8000000000001u, 0x7ff0000000000000u,
                                         0xfff0000000000000u, 0x8000000000000000u};
        if (r.Below(4) == 0) return SaveBits(s, special[r.Below(4)]);
        return fc::SaveDouble(s, sign * unit * 12345.678);
    }
    default:
        return fc::SaveDouble(s, sign * unit * std::pow(10.0, r.Below(40)));
    }
}

// A string of one of many scripts.
void SaveMixedString(FileStream* s, Random& r)
{
    static const char16_t* const kScripts[] = {
        u"Layer 0123456789 (walls) abcdefghijklmnopqrstuvwxyz",
        u"Gr\u00fc\u00dfe T\u00fcr \u00e9l\u00e9phant \u00e5\u00f8\u00e6 \u0142\u0119",
        u"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5",
        u"\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440 \u0441\u043b\u043e\u0439",
        u"\u4e2d\u6587\u5b57\u7b26\u56fe\u5c42\u5899\u58c1\u95e8\u7a97\u65e5\u672c\ud55c",
        u"\U0001F600\U0001F3E0\U0001F6AA\U0001F9F1 a",
        u"quote \" backslash \\ tab \t line\n\r \u0001\u001f\u007f end",
    };
    const unsigned script = r.Below(8);
    if (script == 7)
    {
        // null, empty, or a lone surrogate (written as "units").
        const unsigned which = r.Below(3);
        if (which == 0)
            return (void)fc::WriteStringRecord(s, static_cast<const char16_t*>(nullptr));
        const char16_t lone[] = {u'a', static_cast<char16_t>(0xD800 + r.Below(0x800)), u'b', 0};
        return (void)fc::WriteStringRecord(s, which == 1 ? u"" : lone);
    }
    const std::u16string alphabet = kScripts[script];
    std::u16string text;
    const unsigned length = 1 + r.Below(24);
    while (text.size() < length)
    {
        std::size_t at = r.Below(static_cast<unsigned>(alphabet.size()));
        if (at > 0 && alphabet[at] >= 0xDC00 && alphabet[at] <= 0xDFFF) --at;  // whole pairs
        text += alphabet.substr(at, alphabet[at] >= 0xD800 && alphabet[at] <= 0xDBFF ? 2 : 1);
    }
    fc::WriteStringRecord(s, text.c_str());
}

bool WriteStream(const std::string& path, long repetitions)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    FileStream s{file};
    Random r;
    fc::SaveUInt32(&s, static_cast<std::uint32_t>(repetitions));
    fc::WriteStringRecord(&s, u"kvdump_bench: a stream of many kinds");
    std::uint8_t block[16];
    for (long i = 0; i < repetitions; ++i)
    {
        SaveMixedDouble(&s, r);
        SaveMixedString(&s, r);
        fc::SaveInt32(&s, static_cast<std::int32_t>(r.Next()));
        for (std::uint8_t& b : block) b = static_cast<std::uint8_t>(r.Next());
        fc::SaveBuffer(&s, block, sizeof block);
        SaveMixedDouble(&s, r);
        SaveMixedString(&s, r);
    }
    const bool ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok;
}

// The document with its line breaks left out: one line (JSON strings hold none).
bool WriteOneLine(const std::string& from, const std::string& to)
{
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    std::vector<char> buffer(1 << 20);
    bool ok = in && out;
    while (ok)
    {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) break;
        const auto end =
            std::remove(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), '\n');
        const auto kept = static_cast<std::size_t>(end - buffer.begin());
        ok = std::fwrite(buffer.data(), 1, kept, out) == kept;
    }
    if (in) std::fclose(in);
    if (out) ok = std::fclose(out) == 0 && ok;
    return ok;
}

long long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool SameFiles(const std::string& a, const std::string& b)
{
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same)
    {
        const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

bool OnPath(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

struct Measure
{
    double seconds = -1;  // best of the rounds; negative when a run failed
    double cpu = -1;      // the least processor time (user and system) of the rounds
    double rssMb = 0;     // the largest peak RSS of the rounds
};

// Starts argv (searched in PATH) with the given standard input and output.
pid_t Start(const std::vector<std::string>& args, int in, int out)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Runs args from input (a file, or with fromPipe `cat input` into a pipe) into output;
// the child's exit code (-1 abnormal), its peak RSS in *rssMb and its processor time in
// *cpu.
int RunOnce(const std::vector<std::string>& args, const std::string& input, bool fromPipe,
            const std::string& output, double* rssMb, double* cpu)
{
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open(fromPipe ? "/dev/null" : input.c_str(), O_RDONLY);
    int pipeEnds[2] = {-1, -1};
    pid_t cat = -1;
    if (fromPipe && pipe(pipeEnds) == 0)
    {
        const int file = open(input.c_str(), O_RDONLY);
        cat = Start({"cat"}, file, pipeEnds[1]);
        close(file);
        close(pipeEnds[1]);
        close(in);
        in = pipeEnds[0];
    }
    const pid_t pid = Start(args, in, out);
    close(in);
    close(out);
    int status = 0;
    rusage usage;
    std::memset(&usage, 0, sizeof usage);
    const bool waited = wait4(pid, &status, 0, &usage) == pid;
    if (cat > 0) waitpid(cat, nullptr, 0);
    *rssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux: kilobytes
    *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Measure Time(const std::vector<std::string>& args, const std::string& input, bool fromPipe,
             const std::string& output, int rounds)
{
    Measure m;
    double best = 1e300;
    double bestCpu = 1e300;
    for (int round = 0; round < rounds; ++round)
    {
        double rss = 0;
        double cpu = 0;
        const auto start = std::chrono::steady_clock::now();
        const int code = RunOnce(args, input, fromPipe, output, &rss, &cpu);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (code != 0) return Measure();
        best = std::min(best, seconds);
        bestCpu = std::min(bestCpu, cpu);
        m.rssMb = std::max(m.rssMb, rss);
    }
    m.seconds = best;
    m.cpu = bestCpu;
    return m;
}

// The processor time (user and system) this process has taken so far.
double OwnCpu()
{
    rusage usage;
    std::memset(&usage, 0, sizeof usage);
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// RapidJSON reading the JSON file with a handler that accepts every event and does
// nothing, in this process (no peak RSS of its own).
struct NullHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NullHandler>
{};

Measure TimeRapidJson(const std::string& path, int rounds)
{
    static char buffer[1 << 16];
    Measure m;
    double best = 1e300;
    double bestCpu = 1e300;
    for (int round = 0; round < rounds; ++round)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) return Measure();
        const double cpu = OwnCpu();
        const auto start = std::chrono::steady_clock::now();
        rapidjson::FileReadStream in(file, buffer, sizeof buffer);
        NullHandler handler;
        rapidjson::Reader reader;
        const bool ok = !reader.Parse(in, handler).IsError();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bestCpu = std::min(bestCpu, OwnCpu() - cpu);
        std::fclose(file);
        if (!ok) return Measure();
        best = std::min(best, seconds);
    }
    m.seconds = best;
    m.cpu = bestCpu;
    return m;
}

void Row(const char* name, const char* what, const Measure& m, const std::string& note = "")
{
    if (m.seconds < 0)
    {
        std::printf("%-22s %-16s   failed\n", name, what);
        return;
    }
    char rss[32] = "";
    if (m.rssMb > 0) std::snprintf(rss, sizeof rss, "%8.1f MB", m.rssMb);
    std::printf("%-22s %-16s %8.2f s %8.2f s %11s   %s\n", name, what, m.seconds, m.cpu, rss,
                note.c_str());
}

std::string Ratio(double a, double b, const char* of)
{
    if (a < 0 || b <= 0) return "";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f x %s", a / b, of);
    return text;
}

// "wall time ratio (processor time ratio) x of"
std::string Ratios(const Measure& a, const Measure& b, const char* of)
{
    if (a.seconds < 0 || b.seconds <= 0 || b.cpu <= 0) return "";
    char text[80];
    std::snprintf(text, sizeof text, "%.2f x %s (processor time %.2f x)", a.seconds / b.seconds, of,
                  a.cpu / b.cpu);
    return text;
}

// The rows of one kvdump build: text, JSON and --encode, as described above.
struct Rows
{
    Measure text, textPipe, jsonNull, jsonFile, encodeNull, encodeFile, encodeLine;
    bool roundTrip = false;
    double rss = 0;
};

Rows TimeKvdump(const std::string& kvdump, const std::string& dir, const std::string& stream,
                int rounds)
{
    const std::string json = dir + "/stream.json";
    const std::string line = dir + "/line.json";
    const std::string encoded = dir + "/encoded.bin";
    const std::string null = "/dev/null";
    Rows r;
    r.text = Time({kvdump, kLayout, stream}, stream, false, null, rounds);
    r.textPipe = Time({kvdump, kLayout}, stream, true, null, rounds);
    r.jsonNull = Time({kvdump, "--json", kLayout, stream}, stream, false, null, rounds);
    r.jsonFile = Time({kvdump, "--json", "-o", json, kLayout, stream}, stream, false, null, rounds);
    r.encodeNull = Time({kvdump, "--encode", json}, json, false, null, rounds);
    r.encodeFile = Time({kvdump, "--encode", "-o", encoded, json}, json, false, null, rounds);
    r.roundTrip = r.encodeFile.seconds >= 0 && SameFiles(stream, encoded);
    if (WriteOneLine(json, line))
        r.encodeLine = Time({kvdump, "--encode", line}, line, false, null, rounds);
    r.rss = std::max({r.text.rssMb, r.textPipe.rssMb, r.jsonNull.rssMb, r.jsonFile.rssMb,
                      r.encodeNull.rssMb, r.encodeFile.rssMb, r.encodeLine.rssMb});
    std::remove(line.c_str());
    std::remove(encoded.c_str());
    return r;
}

void PrintRows(const char* name, const Rows& r, const Measure& hexdump)
{
    std::printf("%s\n", name);
    Row("kvdump", "stream -> null", r.text, Ratio(r.text.seconds, hexdump.seconds, "hexdump"));
    Row("kvdump (from a pipe)", "stream -> null", r.textPipe,
        Ratio(r.textPipe.seconds, hexdump.seconds, "hexdump"));
    Row("kvdump --json", "stream -> null", r.jsonNull);
    Row("kvdump --encode", "JSON -> null", r.encodeNull,
        Ratios(r.encodeNull, r.jsonNull, "--json"));
    Row("kvdump --json -o", "stream -> file", r.jsonFile);
    Row("kvdump --encode -o", "JSON -> file", r.encodeFile,
        Ratios(r.encodeFile, r.jsonFile, "--json -o"));
    Row("kvdump --encode", "one line -> null", r.encodeLine,
        Ratios(r.encodeLine, r.jsonNull, "--json"));
    std::printf("round trip through JSON: %s; largest peak RSS %.1f MB\n",
                r.roundTrip ? "the same bytes" : "FAILED", r.rss);
}

}  // namespace

int main(int argc, char** argv)
{
    const long repetitions = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string earlier = argc > 3 ? argv[3] : "";
    if (repetitions <= 0 || rounds <= 0 || argc > 4)
    {
        std::fprintf(stderr, "usage: kvdump_bench [repetitions [rounds [earlier-kvdump]]]\n");
        return 2;
    }
#ifndef KVDUMP_PROGRAM
    std::fprintf(stderr, "kvdump_bench: built without the kvdump program\n");
    return 2;
#else
    const std::string kvdump = KVDUMP_PROGRAM;
    char dirTemplate[] = "/tmp/kvdump_bench_XXXXXX";
    if (!mkdtemp(dirTemplate))
    {
        std::fprintf(stderr, "kvdump_bench: cannot make a temporary folder\n");
        return 1;
    }
    const std::string dir = dirTemplate;
    const std::string stream = dir + "/stream.bin";
    const std::string json = dir + "/stream.json";
    const std::string null = "/dev/null";
    if (!WriteStream(stream, repetitions))
    {
        std::fprintf(stderr, "kvdump_bench: cannot write the stream %s\n", stream.c_str());
        return 1;
    }

    const Measure hexdump = Time({"hexdump", "-C", stream}, stream, false, null, rounds);
    const bool haveXxd = OnPath("xxd");
    const Measure xxd = haveXxd ? Time({"xxd", stream}, stream, false, null, rounds) : Measure();
    const Rows before = earlier.empty() ? Rows() : TimeKvdump(earlier, dir, stream, rounds);
    const Rows now = TimeKvdump(kvdump, dir, stream, rounds);
    const Measure rapidJson = TimeRapidJson(json, rounds);
    const long long streamBytes = FileSize(stream);
    const long long jsonBytes = FileSize(json);
    std::remove(stream.c_str());
    std::remove(json.c_str());
    rmdir(dir.c_str());

    std::printf("stream: 2 + %ld x (d s l b16 d s), %lld bytes, %ld records; its JSON %lld bytes\n",
                repetitions, streamBytes, 6 * repetitions + 2, jsonBytes);
    std::printf("best wall and processor time of %d runs, largest peak RSS\n", rounds);
    std::printf("%-22s %-16s %10s %10s %11s\n", "", "", "wall", "processor", "peak RSS");
    Row("hexdump -C", "stream -> null", hexdump);
    if (haveXxd)
        Row("xxd", "stream -> null", xxd, Ratio(xxd.seconds, hexdump.seconds, "hexdump"));
    else
        std::printf("%-22s (not installed: package xxd)\n", "xxd");
    if (!earlier.empty()) PrintRows(("earlier: " + earlier).c_str(), before, hexdump);
    PrintRows(("this build: " + kvdump).c_str(), now, hexdump);
    Row("RapidJSON alone", "JSON -> nothing", rapidJson, Ratios(rapidJson, now.jsonNull, "--json"));
    std::printf("(RapidJSON alone: its reader in this process through its own file stream, with "
                "a handler that does nothing)\n");

    if (hexdump.seconds < 0 || now.text.seconds < 0 || now.jsonNull.seconds < 0 ||
        now.encodeNull.seconds < 0 || now.encodeLine.seconds < 0 || !now.roundTrip)
    {
        std::fprintf(stderr, "kvdump_bench: a run failed (is hexdump, from bsdextrautils, "
                             "installed?)\n");
        return 1;
    }
    const double textToHexdump = now.text.seconds / hexdump.seconds;
    const double encodeToFiles = now.encodeFile.seconds / now.jsonFile.seconds;
    const double encodeToNull = now.encodeNull.seconds / now.jsonNull.seconds;
    std::printf("goal kvdump <= %.1f x hexdump -C: %s (%.3f)\n", kHexdumpGoal,
                textToHexdump <= kHexdumpGoal ? "met" : "MISSED", textToHexdump);
    std::printf("goal --encode <= %.1f x --json: %s into files (%.2f), %s into /dev/null (%.2f); "
                "in processor time %.2f and %.2f\n",
                kEncodeGoal, encodeToFiles <= kEncodeGoal ? "met" : "MISSED", encodeToFiles,
                encodeToNull <= kEncodeGoal ? "met" : "MISSED", encodeToNull,
                now.encodeFile.cpu / now.jsonFile.cpu, now.encodeNull.cpu / now.jsonNull.cpu);
    std::printf("goal peak RSS <= %.0f MB: %s (largest %.1f MB, the one-line document included)\n",
                kRssGoalMb, now.rss <= kRssGoalMb ? "met" : "MISSED", now.rss);
    return 0;
#endif
}
