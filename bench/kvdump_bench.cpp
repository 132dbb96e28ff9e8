// kvdump's text output against hexdump -C of the same stream.
//
// Writes a temporary file of N repetitions (default 1000000) of the records
// d l i z s b16 with a 15-character string, then times, best of three runs each:
//   - hexdump -C file > /dev/null, run as a child process;
//   - kvdump's command line run in-process, writing to /dev/null;
//   - the built kvdump program, run as a child process like hexdump.
// Prints the times and the ratios kvdump / hexdump (the goal is at most 1.0).
//
//   kvdump_bench [repetitions]
#include "tools/kvdump/kvdump.h"

#include "filer/filercodec.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fc = orvane::filer;
namespace kv = orvane::kvdump;

namespace {

constexpr int kRounds = 3;
const char kLayout[] = "*(d l i z s b16)";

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

bool WriteStream(int fd, long repetitions)
{
    std::FILE* file = fdopen(fd, "wb");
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

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Runs argv[0] (searched in PATH) with stdout on /dev/null; its exit code, or -1.
int RunChild(const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Best time of kRounds runs of a child; negative when a run fails.
double TimeChild(const std::vector<std::string>& args)
{
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round)
    {
        const auto start = std::chrono::steady_clock::now();
        if (RunChild(args) != 0) return -1;
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

double TimeInProcess(const std::string& path)
{
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round)
    {
        std::FILE* devNull = std::fopen("/dev/null", "wb");
        if (!devNull) return -1;
        const char* argv[] = {"kvdump", kLayout, path.c_str()};
        const auto start = std::chrono::steady_clock::now();
        const int code = kv::Run(3, argv, stdin, devNull, stderr);
        std::fclose(devNull);
        if (code != 0) return -1;
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const long repetitions = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    if (repetitions <= 0)
    {
        std::fprintf(stderr, "usage: kvdump_bench [repetitions]\n");
        return 2;
    }
    char path[] = "/tmp/kvdump_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || !WriteStream(fd, repetitions))
    {
        std::fprintf(stderr, "kvdump_bench: cannot write the stream %s\n", path);
        return 1;
    }
    std::FILE* f = std::fopen(path, "rb");
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fclose(f);
    std::printf("stream: %ld x (d l i z s b16), %ld bytes, %ld records\n", repetitions, bytes,
                6 * repetitions);

    const double hexdump = TimeChild({"hexdump", "-C", path});
    const double inProcess = TimeInProcess(path);
#ifdef KVDUMP_PROGRAM
    const double program = TimeChild({KVDUMP_PROGRAM, kLayout, path});
#else
    const double program = -1;
#endif
    unlink(path);

    if (hexdump < 0)
    {
        std::fprintf(stderr, "kvdump_bench: hexdump -C failed (is bsdextrautils installed?)\n");
        return 1;
    }
    if (inProcess < 0)
    {
        std::fprintf(stderr, "kvdump_bench: kvdump failed on the stream\n");
        return 1;
    }
    std::printf("hexdump -C            %8.3f s\n", hexdump);
    std::printf("kvdump (in-process)   %8.3f s   ratio %.3f\n", inProcess, inProcess / hexdump);
    if (program >= 0)
        std::printf("kvdump (program)      %8.3f s   ratio %.3f\n", program, program / hexdump);
    const double worst = program >= 0 && program > inProcess ? program : inProcess;
    std::printf("goal kvdump/hexdump <= 1.0: %s\n", worst / hexdump <= 1.0 ? "met" : "MISSED");
    return 0;
}
