// Allocation failures, one at a time, in a whole run of kvdump: the run of a scenario is
// repeated with its first, second, third ... allocation refused until a run needs no more
// than were refused. Every run that met a refused allocation must end with exit code 4 and
// one line "kvdump: ...out of memory...", must not have read another input (what it wrote
// to standard output is the start of the unfailed run's output), must leave no file where
// -o pointed and no temporary file, and must have freed all it allocated; the runs that met
// none must give exactly the unfailed run's output. A crash ends the sweep.
//
//   kvdump_faultsweep SCENARIO FOLDER     (text, text-o, json, json-o, encode, encode-o)
//   kvdump_faultsweep --self-check FOLDER
// (its files go to a new folder of its own in FOLDER, removed at the end).
//
// Every allocation of kvdump's code and of the C++ library goes through the operator new
// of this program (the C library's own, as fopen's, do not: their failure is an open or
// read error, exit 4 as well). --self-check sweeps a run whose arguments are read with
// std::getline, which swallows std::bad_alloc as the option library kvdump once used did:
// the sweep must report that run.
#include "tools/kvdump/kvdump.h"

#include "tests/tools/kvdump_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>  // mkdtemp

namespace kv = orvane::kvdump;
namespace fs = std::filesystem;

namespace {

// The allocations of a run: counted, the one numbered g_failAt refused, the live ones counted.
struct Header
{
    std::uint64_t run;
    std::uint64_t pad;
};
std::uint64_t g_run = 0;  // 0: not in a swept run
std::uint64_t g_count = 0;
std::uint64_t g_failAt = 0;
bool g_refused = false;
std::int64_t g_live = 0;

void* Allocate(std::size_t n)
{
    if (g_run != 0 && ++g_count == g_failAt)
    {
        g_refused = true;
        return nullptr;
    }
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + n));
    if (!h) return nullptr;
    h->run = g_run;
    if (g_run != 0) ++g_live;
    return h + 1;
}

void Free(void* p)
{
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    if (h->run != 0 && h->run == g_run) --g_live;
    std::free(h);
}

}  // namespace

void* operator new(std::size_t n)
{
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return Allocate(n);
}
void operator delete(void* p) noexcept
{
    Free(p);
}
void operator delete[](void* p) noexcept
{
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Free(p);
}

namespace {

using Runner = int (*)(int, const char* const*, std::FILE*, std::FILE*, std::FILE*);

// The planted fault of --self-check: the arguments pass through std::getline, and those it
// drops (it swallows std::bad_alloc) are missing, so that kvdump reads standard input.
int RunThroughGetline(int argc, const char* const* argv, std::FILE* in, std::FILE* out,
                      std::FILE* err)
{
    try
    {
        std::string joined;
        for (int i = 1; i < argc; ++i) joined += std::string(argv[i]) + '\n';
        std::istringstream lines(joined);
        std::vector<std::string> args = {argv[0]};
        for (std::string line; std::getline(lines, line);) args.push_back(line);
        std::vector<const char*> pointers;
        for (const std::string& a : args) pointers.push_back(a.c_str());
        return kv::Run(static_cast<int>(pointers.size()), pointers.data(), in, out, err);
    }
    catch (const std::bad_alloc&)
    {
        std::fputs("kvdump: out of memory\n", err);
        return 4;
    }
}

std::string ReadAll(std::FILE* f)
{
    std::string data;
    std::rewind(f);
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
    return data;
}

std::string ReadFile(const fs::path& path)
{
    std::FILE* f = std::fopen(path.string().c_str(), "rb");
    if (!f) return std::string();
    std::string data = ReadAll(f);
    std::fclose(f);
    return data;
}

void WriteFile(const fs::path& path, const std::string& data)
{
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0)
    {
        std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
        std::exit(2);
    }
}

struct Result
{
    int code = -1;
    std::string out;
    std::string err;
    bool refused = false;
    std::int64_t live = 0;
    std::uint64_t allocations = 0;
};

// One run of kvdump with args, its allocation failAt refused (0: none).
Result RunOnce(Runner run, const std::vector<std::string>& args, const std::string& stdinText,
               std::uint64_t failAt)
{
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (!in || !out || !err) std::exit(2);
    std::fwrite(stdinText.data(), 1, stdinText.size(), in);
    std::rewind(in);
    std::vector<const char*> argv = {"kvdump"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    Result r;
    static std::uint64_t s_runs = 0;
    g_count = 0;
    g_failAt = failAt;
    g_refused = false;
    g_live = 0;
    g_run = ++s_runs;
    r.code = run(static_cast<int>(argv.size()), argv.data(), in, out, err);
    g_run = 0;
    r.refused = g_refused;
    r.live = g_live;
    r.allocations = g_count;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    return r;
}

// The sample: every kind of record, strings of several scripts and a lone surrogate, a
// string and a buffer longer than the storage kept between records, trailing bytes.
std::string SampleJson()
{
    std::string json = "{\"kvdump\":1,\"layout\":\"\",\"records\":[\n"
                       "{\"kind\":\"d\",\"offset\":0,\"value\":1.5},\n"
                       "{\"kind\":\"d\",\"offset\":8,\"bits\":\"7ff8000000000001\"},\n"
                       "{\"kind\":\"l\",\"offset\":16,\"value\":-2},\n"
                       "{\"kind\":\"i\",\"offset\":20,\"value\":7},\n"
                       "{\"kind\":\"z\",\"offset\":24,\"value\":4294967295},\n"
                       "{\"kind\":\"s\",\"offset\":28,\"value\":null},\n"
                       "{\"kind\":\"s\",\"offset\":32,\"value\":\"Gr\xc3\xbc\xc3\x9f"
                       "e \xe4\xb8\xad \xf0\x9f\x98\x80\"},\n"
                       "{\"kind\":\"s\",\"offset\":0,\"units\":\"0041d800\"},\n"
                       "{\"value\":\"x\\u00e9\\n\",\"kind\":\"s\"},\n"
                       "{ \"kind\" : \"b\", \"value\" : \"00ff\" },\n"
                       "{\"kind\":\"s\",\"offset\":0,\"value\":\"" +
                       std::string(70000, 'a') + "\"},\n{\"kind\":\"b\",\"offset\":0,\"value\":\"";
    for (int i = 0; i < 40000; ++i) json += "0a";
    return json + "\"}\n],\"trailing\":\"0a0b\"}\n";
}

int Sweep(Runner run, const std::string& scenario, const fs::path& folder)
{
    // A folder of its own inside the one given, removed at the end with what is in it.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    std::string name = (folder / "kvdump_faultsweep-XXXXXX").string();
    if (!mkdtemp(name.data()))
    {
        std::fprintf(stderr, "kvdump_faultsweep: cannot make a folder in %s\n",
                     folder.string().c_str());
        return 2;
    }
    const fs::path work = name;
    const fs::path json = work / "sample.json";
    const fs::path stream = work / "sample.bin";
    const fs::path target = work / "out";
    WriteFile(json, SampleJson());
    std::vector<std::uint8_t> bytes;
    std::string layout;
    if (!kv::EncodeJson(SampleJson(), &bytes, &layout).Ok()) return 2;
    WriteFile(stream, std::string(bytes.begin(), bytes.end()));
    layout = "1(" + layout + ")";  // through a group; the trailing bytes are allowed

    const bool toFile = scenario.size() > 2 && scenario.compare(scenario.size() - 2, 2, "-o") == 0;
    const std::string kind = toFile ? scenario.substr(0, scenario.size() - 2) : scenario;
    std::vector<std::string> args;
    if (toFile) args = {"-o", target.string()};
    if (kind == "text")
        args.insert(args.end(), {"-s", "0", "--allow-trailing", layout, stream.string()});
    if (kind == "json")
        args.insert(args.end(), {"--json", "--allow-trailing", layout, stream.string()});
    if (kind == "encode") args.insert(args.end(), {"--encode", json.string()});
    if (args.size() < 2)
    {
        std::fprintf(stderr, "kvdump_faultsweep: unknown scenario '%s'\n", scenario.c_str());
        return 2;
    }
    // Standard input holds another document and stream: a run that read it would show.
    const std::string otherInput = "{\"records\":[{\"kind\":\"l\",\"value\":1}]}";

    (void)RunOnce(run, args, otherInput, 0);  // anything set up once per process
    fs::remove(target, ignored);
    const Result reference = RunOnce(run, args, otherInput, 0);
    const std::string expected = toFile ? ReadFile(target) : reference.out;
    if (reference.code != 0 || expected.empty() || reference.live != 0)
    {
        std::fprintf(stderr, "%s: the unfailed run failed (exit %d): %s", scenario.c_str(),
                     reference.code, reference.err.c_str());
        return 2;
    }
    int faults = 0;
    std::uint64_t n = 1;
    for (;; ++n)
    {
        fs::remove(target, ignored);
        const Result r = RunOnce(run, args, otherInput, n);
        std::string fault;
        const bool oneLine = r.err.size() > 8 && r.err.compare(0, 8, "kvdump: ") == 0 &&
                             r.err.find('\n') == r.err.size() - 1;
        if (!r.refused && (r.code != 0 || (toFile ? ReadFile(target) : r.out) != expected))
            fault = "without a refused allocation the output differs (exit " +
                    std::to_string(r.code) + ")";
        else if (r.refused && r.code != 4)
            fault = "exit " + std::to_string(r.code) + " instead of 4";
        else if (r.refused && (!oneLine || r.err.find("out of memory") == std::string::npos))
            fault = "the message is not one line about memory";
        else if (r.refused && r.out.compare(0, std::string::npos, expected, 0, r.out.size()) != 0)
            fault = "standard output is not the start of the unfailed run's";
        else if (r.refused && fs::exists(target))
            fault = "the -o file was written";
        else if (r.live != 0)
            fault = std::to_string(r.live) + " allocations not freed";
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(work)) files += entry.path() != target;
        if (fault.empty() && files != 2) fault = "a temporary file was left";
        if (!fault.empty())
        {
            ++faults;
            std::printf("%s: allocation %llu refused: %s; stderr: %s", scenario.c_str(),
                        static_cast<unsigned long long>(n), fault.c_str(),
                        r.err.empty() ? "(empty)\n" : r.err.c_str());
        }
        if (!r.refused) break;
    }
    std::printf("%s: %llu allocation points, each refused in turn: %d faults\n", scenario.c_str(),
                static_cast<unsigned long long>(n - 1), faults);
    fs::remove_all(work, ignored);
    return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: kvdump_faultsweep SCENARIO|--self-check FOLDER\n");
        return 2;
    }
    const std::string scenario = argv[1];
    if (scenario != "--self-check") return Sweep(kv::Run, scenario, argv[2]);
    // The planted fault must be found: a dropped file argument makes kvdump read standard
    // input and succeed.
    const int found = Sweep(RunThroughGetline, "text", argv[2]);
    std::printf("self-check: the sweep %s the planted fault\n", found == 1 ? "reports" : "MISSES");
    return found == 1 ? 0 : 1;
}
