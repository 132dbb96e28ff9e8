// CKvPathInfo's textual operations against std::filesystem::path doing the same
// lexical work on the same paths written with '/' separators.
#include "orvane/pathinfo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds a set of drawing paths in two spellings, backslashes for CKvPathInfo and slashes for
// std::filesystem, and times three kinds of work on each: making a path relative, making it
// absolute, and splitting it into parts. The set is made and verified once, on the first call of
// corpus(), and then shared read-only by the benchmarks. Each benchmark walks the whole set per
// iteration, so the two sides of a pair report comparable items per second.
struct Sample
{
    std::string absolute;  // a drawing, with drive
    std::string relative;  // the same drawing relative to base's directory
    std::string base;      // a drawing the paths are taken relative to
};

// The vectors run in parallel: backslash[i] and slash[i] are the same sample, which Verify relies
// on when it indexes both.
struct Corpus
{
    std::vector<Sample> backslash;
    std::vector<Sample> slash;
};

std::string WithSlashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Project trees as a drafting office keeps them: project, phase, discipline,
// building level, then the drawing.
Corpus makeCorpus()
{
    const char* projects[] = {"P-2023-014 Riverside Offices", "P-2024-102 North Campus Library",
                              "P-2022-077 Harbour Bridge Refit", "P-2024-005 Elmwood Housing"};
    const char* phases[] = {"01 Concept", "02 Design Development", "03 Construction Docs"};
    const char* disciplines[] = {"Architectural", "Structural", "MEP\\Electrical", "MEP\\Plumbing"};
    const char* levels[] = {"Level 00", "Level 01", "Level 02 Mezzanine", "Roof"};
    const char* drawings[] = {"A-101 Floor Plan.dwg", "S-201 Framing Plan rev.C.dwg",
                              "E-301 Lighting Layout.dwg", "xref_grid.dwg", "Section B-B.dxf"};
    Corpus corpus;
    // Counts samples across all three loops, 4 * 3 * 4 = 48 in total. Since the inner loop has
    // four entries, i % 4 ties each discipline to one level, while i % 5 keeps the drawings
    // changing.
    int i = 0;
    for (const char* project : projects)
        for (int phase = 0; phase < 3; ++phase)
            for (const char* discipline : disciplines)
            {
                const std::string projectRoot = std::string("C:\\Projects\\") + project + "\\";
                const std::string root = projectRoot + phases[phase] + "\\";
                // A discipline such as MEP\Electrical is two directories deep, so climbing out of
                // it takes one more "..\".
                const bool nested = std::string(discipline).find('\\') != std::string::npos;
                const char* level = levels[i % 4];
                const char* drawing = drawings[i % 5];
                Sample s;
                // The base sits in the next level's directory, never the drawing's own, so the
                // relative path has to climb once and descend again.
                s.base = root + discipline + "\\" + levels[(i + 1) % 4] + "\\sheet set.dwg";
                s.absolute = root + discipline + "\\" + level + "\\" + drawing;
                s.relative = std::string("..\\") + level + "\\" + drawing;
                if (i % 3 == 0)
                {
                    // A drawing further away: an external reference of another phase.
                    const char* other = phases[(phase + 1) % 3];
                    s.absolute = projectRoot + other + "\\Xrefs\\" + drawing;
                    // For i = 0 the base directory is 01 Concept\Architectural\Level 01 under the
                    // project, so three steps up reach the project root and the path goes on with
                    // 02 Design Development\Xrefs. For i = 3, under MEP\Plumbing, it takes four.
                    s.relative = std::string(nested ? "..\\..\\..\\..\\" : "..\\..\\..\\") + other +
                                 "\\Xrefs\\" + drawing;
                }
                corpus.backslash.push_back(s);
                // Converted after the branch above, so the slash copy also gets the replaced
                // paths.
                corpus.slash.push_back(
                    {WithSlashes(s.absolute), WithSlashes(s.relative), WithSlashes(s.base)});
                ++i;
            }
    return corpus;
}

// Both sides must produce the same paths, or they would not do the same work.
void Verify(const Corpus& c)
{
    CKvPathInfo info;
    for (std::size_t i = 0; i < c.backslash.size(); ++i)
    {
        const Sample& s = c.backslash[i];
        const Sample& f = c.slash[i];
        // getRelPath and getAbsPath take the base drawing itself, while std::filesystem needs its
        // directory, hence parent_path(). The last check needs lexically_normal() to fold the ".."
        // steps before comparing.
        bool same =
            s.relative == info.getRelPath(s.absolute.c_str(), s.base.c_str()) &&
            s.absolute == info.getAbsPath(s.relative.c_str(), s.base.c_str()) &&
            f.relative == fs::path(f.absolute).lexically_relative(fs::path(f.base).parent_path()) &&
            f.absolute == (fs::path(f.base).parent_path() / f.relative).lexically_normal();
        if (!same)
        {
            std::fprintf(stderr, "corpus sample %zu does not round-trip: %s\n", i,
                         s.absolute.c_str());
            // Stops the whole program, so no timings are printed for sides that disagree.
            std::abort();
        }
    }
}

const Corpus& corpus()
{
    static const Corpus c = [] {
        Corpus made = makeCorpus();
        // Verify gets the new corpus as an argument; calling corpus() from it would re-enter this
        // static's initialisation.
        Verify(made);
        return made;
    }();
    return c;
}

void SetItems(benchmark::State& state)
{
    // An item is one sample path, so in the Decompose pair four extracted parts count as one item.
    state.SetItemsProcessed(state.iterations() * static_cast<long>(corpus().backslash.size()));
}

void BM_PathInfo_RelPath(benchmark::State& state)
{
    // Made outside the loop, so its construction is not timed.
    CKvPathInfo info;
    for (auto _ : state)
        for (const Sample& s : corpus().backslash)
            benchmark::DoNotOptimize(info.getRelPath(s.absolute.c_str(), s.base.c_str()));
    SetItems(state);
}

void BM_Filesystem_RelPath(benchmark::State& state)
{
    for (auto _ : state)
        for (const Sample& s : corpus().slash)
        {
            // The paths are built from strings inside the timed loop, as getRelPath also starts
            // from plain text.
            fs::path result =
                fs::path(s.absolute).lexically_relative(fs::path(s.base).parent_path());
            benchmark::DoNotOptimize(result);
        }
    SetItems(state);
}

void BM_PathInfo_AbsPath(benchmark::State& state)
{
    CKvPathInfo info;
    for (auto _ : state)
        for (const Sample& s : corpus().backslash)
            benchmark::DoNotOptimize(info.getAbsPath(s.relative.c_str(), s.base.c_str()));
    SetItems(state);
}

void BM_Filesystem_AbsPath(benchmark::State& state)
{
    for (auto _ : state)
        for (const Sample& s : corpus().slash)
        {
            // Without lexically_normal() the result would still hold Level 01/../Level 00 and do
            // less work than getAbsPath.
            fs::path result = (fs::path(s.base).parent_path() / s.relative).lexically_normal();
            benchmark::DoNotOptimize(result);
        }
    SetItems(state);
}

void BM_PathInfo_Decompose(benchmark::State& state)
{
    CKvPathInfo info;
    for (auto _ : state)
        for (const Sample& s : corpus().backslash)
        {
            // Each of the four calls receives the full text again, whereas the filesystem version
            // parses it into one path object and queries that.
            const char* path = s.absolute.c_str();
            benchmark::DoNotOptimize(info.getDirectory(path));
            benchmark::DoNotOptimize(info.getName(path));
            benchmark::DoNotOptimize(info.getTitle(path));
            benchmark::DoNotOptimize(info.getExtention(path));
        }
    SetItems(state);
}

void BM_Filesystem_Decompose(benchmark::State& state)
{
    for (auto _ : state)
        for (const Sample& s : corpus().slash)
        {
            fs::path path(s.absolute);
            benchmark::DoNotOptimize(path.parent_path());
            benchmark::DoNotOptimize(path.filename());
            // Stem and extension split at the last dot: "S-201 Framing Plan rev.C.dwg" gives
            // "S-201 Framing Plan rev.C" and ".dwg".
            benchmark::DoNotOptimize(path.stem());
            benchmark::DoNotOptimize(path.extension());
        }
    SetItems(state);
}

}  // namespace

// Registered in pairs, so the two sides of a comparison run and print next to each other.
BENCHMARK(BM_PathInfo_RelPath);
BENCHMARK(BM_Filesystem_RelPath);
BENCHMARK(BM_PathInfo_AbsPath);
BENCHMARK(BM_Filesystem_AbsPath);
BENCHMARK(BM_PathInfo_Decompose);
BENCHMARK(BM_Filesystem_Decompose);

BENCHMARK_MAIN();
