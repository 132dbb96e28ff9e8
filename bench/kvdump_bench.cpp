// kvdump against hexdump -C and xxd on the same stream, and --encode against decoding
// to JSON on the same data, with each program's peak memory (RSS) beside its time.
//
// Writes a temporary stream of N repetitions (default 1000000, 72 MB) of the records
// d l i z s b16 with a 15-character string, and its JSON, then runs each program as a
// child process, best time of R runs (default 3), the largest peak RSS of them. Beside the
// wall time each row has the processor time (user and system, best of the runs): on a
// machine shared with other work the wall time mostly measures the waiting, and longer
// runs wait longer.
//   - hexdump -C and xxd (when installed) of the stream, to /dev/null;
//   - kvdump: text from the file and from a pipe; JSON and --encode to /dev/null, and
//     JSON and --encode into files (the round trip a user makes), which must give the
//     stream back byte for byte;
//   - RapidJSON's SAX reader alone (in this process) over the same JSON through its own
//     file stream, with a handler that does nothing: the least time any --encode that
//     reads with RapidJSON can take.
// Goals: kvdump at most as slow as hexdump -C; --encode at most 1.5 times decoding to
// JSON; peak RSS at most 64 MB however large the stream.
//
//   kvdump_bench [repetitions [rounds]]
#include "filer/filercodec.h"

#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <chrono>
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

const char kLayout[] = "*(d l i z s b16)";
constexpr double kRssGoalMb = 64;
constexpr double kEncodeGoal = 1.5;

// The filer's stream type over a FILE*; only writes are needed.
struct FileStream
{
    std::FILE* file;
    std::int32_t Read(void*, std::uint32_t) { return fc::kEFail; }
    std::int32_t Write(const void* src, std::uint32_t n)
    {
        return std::fwrite(src, 1, n, file) == n ? fc::kSOk : fc::kEFail;
    }
    std::int32_t Seek(std::int64_t) { return fc::kEFail; }
};

bool WriteStream(const std::string& path, long repetitions)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    FileStream s{file};
    const std::uint8_t block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (long i = 0; i < repetitions; ++i)
    {
        fc::SaveDouble(&s, static_cast<double>(i) * 0.5);
        fc::SaveInt32(&s, static_cast<std::int32_t>(i));
        fc::SaveInt32(&s, static_cast<std::int32_t>(-i));
        fc::SaveUInt32(&s, static_cast<std::uint32_t>(i) * 2654435761u);
        fc::WriteStringRecord(&s, u"Layer 0 (walls)");
        fc::SaveBuffer(&s, block, sizeof block);
    }
    const bool ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok;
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

}  // namespace

int main(int argc, char** argv)
{
    const long repetitions = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (repetitions <= 0 || rounds <= 0)
    {
        std::fprintf(stderr, "usage: kvdump_bench [repetitions [rounds]]\n");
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
    const std::string encoded = dir + "/encoded.bin";
    const std::string null = "/dev/null";
    if (!WriteStream(stream, repetitions))
    {
        std::fprintf(stderr, "kvdump_bench: cannot write the stream %s\n", stream.c_str());
        return 1;
    }

    const Measure hexdump = Time({"hexdump", "-C", stream}, stream, false, null, rounds);
    const bool haveXxd = OnPath("xxd");
    const Measure xxd = haveXxd ? Time({"xxd", stream}, stream, false, null, rounds) : Measure();
    const Measure text = Time({kvdump, kLayout, stream}, stream, false, null, rounds);
    const Measure textPipe = Time({kvdump, kLayout}, stream, true, null, rounds);
    const Measure jsonNull = Time({kvdump, "--json", kLayout, stream}, stream, false, null, rounds);
    const Measure jsonFile =
        Time({kvdump, "--json", "-o", json, kLayout, stream}, stream, false, null, rounds);
    const Measure encodeNull = Time({kvdump, "--encode", json}, json, false, null, rounds);
    const Measure encodeFile =
        Time({kvdump, "--encode", "-o", encoded, json}, json, false, null, rounds);
    const Measure rapidJson = TimeRapidJson(json, rounds);
    const long long streamBytes = FileSize(stream);
    const long long jsonBytes = FileSize(json);
    const bool roundTrip = encodeFile.seconds >= 0 && SameFiles(stream, encoded);
    std::remove(stream.c_str());
    std::remove(json.c_str());
    std::remove(encoded.c_str());
    rmdir(dir.c_str());

    std::printf("stream: %ld x (d l i z s b16), %lld bytes, %ld records; its JSON %lld bytes\n",
                repetitions, streamBytes, 6 * repetitions, jsonBytes);
    std::printf("best wall and processor time of %d runs, largest peak RSS\n", rounds);
    std::printf("%-22s %-16s %10s %10s %11s\n", "", "", "wall", "processor", "peak RSS");
    Row("hexdump -C", "stream -> null", hexdump);
    if (haveXxd)
        Row("xxd", "stream -> null", xxd);
    else
        std::printf("%-22s (not installed: package xxd)\n", "xxd");
    const std::string vsXxd = haveXxd ? ", " + Ratio(text.seconds, xxd.seconds, "xxd") : "";
    Row("kvdump", "stream -> null", text, Ratio(text.seconds, hexdump.seconds, "hexdump") + vsXxd);
    Row("kvdump (from a pipe)", "stream -> null", textPipe,
        Ratio(textPipe.seconds, hexdump.seconds, "hexdump"));
    Row("kvdump --json", "stream -> null", jsonNull);
    Row("kvdump --encode", "JSON -> null", encodeNull, Ratios(encodeNull, jsonNull, "--json"));
    Row("kvdump --json -o", "stream -> file", jsonFile);
    Row("kvdump --encode -o", "JSON -> file", encodeFile,
        Ratios(encodeFile, jsonFile, "--json -o"));
    Row("RapidJSON alone", "JSON -> nothing", rapidJson, Ratios(rapidJson, jsonNull, "--json"));
    std::printf("(RapidJSON alone: its reader in this process through its own file stream, with "
                "a handler that does nothing)\n");
    std::printf("round trip through JSON: %s\n", roundTrip ? "the same bytes" : "FAILED");

    if (hexdump.seconds < 0 || text.seconds < 0 || jsonNull.seconds < 0 || encodeNull.seconds < 0 ||
        !roundTrip)
    {
        std::fprintf(stderr, "kvdump_bench: a run failed (is hexdump, from bsdextrautils, "
                             "installed?)\n");
        return 1;
    }
    const double rss = std::max({text.rssMb, textPipe.rssMb, jsonNull.rssMb, jsonFile.rssMb,
                                 encodeNull.rssMb, encodeFile.rssMb});
    const double encodeToFiles = encodeFile.seconds / jsonFile.seconds;
    const double encodeToNull = encodeNull.seconds / jsonNull.seconds;
    std::printf("goal kvdump <= hexdump -C: %s\n",
                text.seconds <= hexdump.seconds ? "met" : "MISSED");
    std::printf("goal --encode <= %.1f x --json: %s into files (%.2f), %s into /dev/null (%.2f); "
                "in processor time %.2f and %.2f\n",
                kEncodeGoal, encodeToFiles <= kEncodeGoal ? "met" : "MISSED", encodeToFiles,
                encodeToNull <= kEncodeGoal ? "met" : "MISSED", encodeToNull,
                encodeFile.cpu / jsonFile.cpu, encodeNull.cpu / jsonNull.cpu);
    std::printf("goal peak RSS <= %.0f MB: %s (largest %.1f MB)\n", kRssGoalMb,
                rss <= kRssGoalMb ? "met" : "MISSED", rss);
    return 0;
#endif
}
