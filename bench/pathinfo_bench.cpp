// CKvPathInfo's textual operations against std::filesystem::path doing the same
// lexical work on the same paths written with '/' separators. Natively the library
// has no ANSI code page and works as in a single-byte one (1252). The CP932 cases
// run the same operations with the lead bytes of code page 932 (Japanese): on the
// same ASCII paths, and on paths of Japanese folder names, many of whose characters
// end in the byte 0x5C.
#include "orvane/pathinfo.h"
#include "pathinfo/pathtext.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One test case whose three strings must agree: relative, resolved against the directory of base,
// gives absolute, and taking absolute relative to that directory gives relative back. The checks
// below abort the program when a case breaks this, so change the three together.
struct Sample
{
    std::string absolute;  // a drawing, with drive
    std::string relative;  // the same drawing relative to base's directory
    std::string base;      // a drawing the paths are taken relative to
};

// The same samples in two spellings, matched by position: slash[i] is backslash[i] with its
// separators exchanged. CKvPathInfo runs on the first list and std::filesystem on the second,
// because outside Windows std::filesystem treats a backslash as an ordinary character of a name.
struct Corpus
{
    std::vector<Sample> backslash;
    std::vector<Sample> slash;
};

// Takes the text by value, so the caller's string keeps its backslashes. It replaces every byte
// 0x5C without looking at lead bytes, so it fits single-byte text only; on the code page 932 paths
// it would also change the second half of some characters. Here it is applied to the kAscii
// samples alone.
std::string WithSlashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The words of a project tree as a drafting office keeps it: project, phase,
// discipline (some nested: two folders), building level, then the drawing.
struct Words
{
    const char* projects[4];
    const char* phases[3];
    const char* disciplines[4];
    // True where the discipline at the same position spans two folders, which makes the way up to
    // the project folder one ".." longer. A flag that doesn't match its entry in disciplines
    // yields a wrong relative path and stops the program in the checks.
    bool nested[4];
    const char* levels[4];
    const char* drawings[5];
};

// The last two disciplines contain a separator, hence the flags false, false, true, true. One
// drawing name has a second dot, in "rev.C.dwg", so a split at the first dot would give another
// title than a split at the last.
const Words kAscii = {
    {"P-2023-014 Riverside Offices", "P-2024-102 North Campus Library",
     "P-2022-077 Harbour Bridge Refit", "P-2024-005 Elmwood Housing"},
    {"01 Concept", "02 Design Development", "03 Construction Docs"},
    {"Architectural", "Structural", "MEP\\Electrical", "MEP\\Plumbing"},
    {false, false, true, true},
    {"Level 00", "Level 01", "Level 02 Mezzanine", "Roof"},
    {"A-101 Floor Plan.dwg", "S-201 Framing Plan rev.C.dwg", "E-301 Lighting Layout.dwg",
     "xref_grid.dwg", "Section B-B.dxf"},
};

// The same tree in Japanese, code page 932. Of the words, 構造 (8D 5C ..), 機能図面
// (8B 40 94 5C ..), 一覧表 (.. 95 5C), ソフト (83 5C ..), 予算 (97 5C ..) and 表示
// (95 5C ..) hold a trail byte 0x5C.
#define J_SEKKEI "\x90\xDD\x8C\x76"                          // 設計
// These macros expand to string literals, so they can be joined to neighbouring literals and to
// "\\" separators at compile time in the table below.
#define J_KOUZOU "\x8D\x5C\x91\xA2"                          // 構造
#define J_DENKI "\x93\x64\x8B\x43\x90\xDD\x94\xF5"           // 電気設備
#define J_KINOUZUMEN "\x8B\x40\x94\x5C\x90\x7D\x96\xCA"      // 機能図面
#define J_ICHIRANHYO "\x88\xEA\x97\x97\x95\x5C"              // 一覧表
#define J_SOFUTO "\x83\x5C\x83\x74\x83\x67"                  // ソフト
#define J_YOSAN "\x97\x5C\x8E\x5A"                           // 予算
#define J_HYOUJI "\x95\x5C\x8E\xA6"                          // 表示
// The "2" stands in a literal of its own because a hexadecimal escape takes in every hex digit
// that follows: written together, \xE62 would be read as one escape too large for a char.
#define J_DAI2KI "\x91\xE6" "2" "\x8A\xFA"                   // 第2期
#define J_HAIKAN "\x94\x7A\x8A\xC7"                          // 配管
// J_KOUZOU contains the byte 0x5C yet is a single folder, so its flag is false; only the entries
// joined with a real "\\" separator count as nested.
const Words kJapanese = {
    {"P-2023-014 " J_ICHIRANHYO, "P-2024-102 " J_KINOUZUMEN, "P-2022-077 " J_KOUZOU,
     "P-2024-005 " J_DENKI},
    {"01 " J_SEKKEI, "02 " J_YOSAN, "03 " J_HYOUJI},
    {J_SOFUTO, J_KOUZOU, J_DENKI "\\" J_HAIKAN, J_DENKI "\\" J_HYOUJI},
    {false, false, true, true},
    {"Level 00", J_DAI2KI, "Level 02 " J_HYOUJI, J_YOSAN},
    {"A-101 " J_HYOUJI ".dwg", J_KOUZOU " rev.C.dwg", "E-301 " J_HAIKAN ".dwg",
     "xref_" J_ICHIRANHYO ".dwg", J_KINOUZUMEN ".dxf"},
};

// Builds 48 samples, one for each of 4 projects, 3 phases and 4 disciplines. Both word tables go
// through the same code, so the ASCII and Japanese samples have the same folder structure and
// differ only in their words.
std::vector<Sample> makeSamples(const Words& w)
{
    std::vector<Sample> samples;
    // Running number of the sample. As the innermost loop has four steps, i % 4 equals d, while i
    // % 5 and i % 3 vary the drawing and the kind of reference independently of the discipline.
    int i = 0;
    for (const char* project : w.projects)
        for (int phase = 0; phase < 3; ++phase)
            for (int d = 0; d < 4; ++d)
            {
                const std::string projectRoot = std::string("C:\\Projects\\") + project + "\\";
                const std::string root = projectRoot + w.phases[phase] + "\\";
                const char* discipline = w.disciplines[d];
                const char* level = w.levels[i % 4];
                const char* drawing = w.drawings[i % 5];
                Sample s;
                // The base lies in the next level folder, never in the drawing's own, so the
                // shared part ends at the discipline and one ".." is right. For i = 1 the base is
                // in "Level 02 Mezzanine" and the relative path is "..\Level 01\S-201 Framing Plan
                // rev.C.dwg".
                s.base = root + discipline + "\\" + w.levels[(i + 1) % 4] + "\\sheet set.dwg";
                s.absolute = root + discipline + "\\" + level + "\\" + drawing;
                s.relative = std::string("..\\") + level + "\\" + drawing;
                // Every third sample, 16 of the 48, replaces both paths with a longer climb.
                if (i % 3 == 0)
                {
                    // A drawing further away: an external reference of another phase.
                    const char* other = w.phases[(phase + 1) % 3];
                    // The other phase always differs from the base's phase, so only the project
                    // folder is shared. The climb leaves level, discipline and phase: three steps,
                    // or four when the discipline is nested. For i = 6 (MEP\Electrical, phase 02)
                    // the result is "..\..\..\..\03 Construction Docs\Xrefs\S-201 Framing Plan
                    // rev.C.dwg".
                    s.absolute = projectRoot + other + "\\Xrefs\\" + drawing;
                    s.relative = std::string(w.nested[d] ? "..\\..\\..\\..\\" : "..\\..\\..\\") +
                                 other + "\\Xrefs\\" + drawing;
                }
                samples.push_back(s);
                ++i;
            }
    return samples;
}

Corpus makeCorpus()
{
    Corpus corpus;
    corpus.backslash = makeSamples(kAscii);
    for (const Sample& s : corpus.backslash)
        corpus.slash.push_back(
            {WithSlashes(s.absolute), WithSlashes(s.relative), WithSlashes(s.base)});
    return corpus;
}

namespace pt = orvane::pathtext;

// The bytes that begin a two-byte character in code page 932. With them the path functions can
// tell a 0x5C that ends a character from a separator. The table is built on the first call and
// shared by reference afterwards.
const pt::LeadBytes& LeadBytes932()
{
    static const pt::LeadBytes lead = [] {
        pt::LeadBytes made;
        made.Add(0x81, 0x9F);
        made.Add(0xE0, 0xFC);
        return made;
    }();
    return lead;
}

// Both sides must produce the same paths, or they would not do the same work.
void Verify(const Corpus& c)
{
    CKvPathInfo info;
    for (std::size_t i = 0; i < c.backslash.size(); ++i)
    {
        const Sample& s = c.backslash[i];
        const Sample& f = c.slash[i];
        // Each direction is checked on both sides against the expected strings, not merely against
        // each other. The std::filesystem side needs parent_path() because lexically_relative
        // starts from a directory while base names a drawing, and lexically_normal() to fold the
        // ".." steps away.
        bool same =
            s.relative == info.getRelPath(s.absolute.c_str(), s.base.c_str()) &&
            s.absolute == info.getAbsPath(s.relative.c_str(), s.base.c_str()) &&
            f.relative == fs::path(f.absolute).lexically_relative(fs::path(f.base).parent_path()) &&
            f.absolute == (fs::path(f.base).parent_path() / f.relative).lexically_normal();
        if (!same)
        {
            std::fprintf(stderr, "corpus sample %zu does not round-trip: %s\n", i,
                         s.absolute.c_str());
            // Ends the whole run, so no figures are reported for the benchmarks that depend on
            // these samples.
            std::abort();
        }
    }
}

// The Japanese paths round-trip with the lead bytes of 932.
const std::vector<Sample>& corpus932()
{
    static const std::vector<Sample> c = [] {
        std::vector<Sample> made = makeSamples(kJapanese);
        std::string result;
        for (std::size_t i = 0; i < made.size(); ++i)
        {
            const Sample& s = made[i];
            pt::RelativePath(result, s.absolute, s.base, '\\', LeadBytes932());
            // The comparison has to be stored here, since the next call writes its own answer into
            // the same result string.
            bool same = result == s.relative;
            pt::AbsolutePath(result, s.relative, s.base, '\\', LeadBytes932());
            if (!same || result != s.absolute)
            {
                std::fprintf(stderr, "932 sample %zu does not round-trip\n", i);
                std::abort();
            }
        }
        return made;
    }();
    return c;
}

// Builds and checks the samples on the first call; later calls return the same object, so
// references to its lists stay valid until the program ends.
const Corpus& corpus()
{
    static const Corpus c = [] {
        Corpus made = makeCorpus();
        Verify(made);
        return made;
    }();
    return c;
}

// Counts one item per sample and iteration, 48 per pass. In the decomposition benchmarks an item
// therefore covers four operations, so their rates compare with each other but not with those of
// the single-path benchmarks.
void SetItems(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * static_cast<long>(corpus().backslash.size()));
}

void BM_PathInfo_RelPath(benchmark::State& state)
{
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
            // The paths are constructed from strings inside the loop, so parsing them is part of
            // the measured time, just as CKvPathInfo starts from plain character pointers on each
            // call.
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
            // All four calls start again from the same full path, whereas the std::filesystem
            // counterpart parses the path once and then asks it for four parts.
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
            benchmark::DoNotOptimize(path.stem());
            benchmark::DoNotOptimize(path.extension());
        }
    SetItems(state);
}

// The operations as CKvPathInfo runs them in a process of code page 932.
void RelPath932(benchmark::State& state, const std::vector<Sample>& samples)
{
    // One string serves all samples, so storage it has already grown can be used again instead of
    // being allocated for every path.
    std::string result;
    for (auto _ : state)
        for (const Sample& s : samples)
        {
            pt::RelativePath(result, s.absolute, s.base, '\\', LeadBytes932());
            benchmark::DoNotOptimize(result.data());
        }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(samples.size()));
}

void AbsPath932(benchmark::State& state, const std::vector<Sample>& samples)
{
    std::string result;
    for (auto _ : state)
        for (const Sample& s : samples)
        {
            pt::AbsolutePath(result, s.relative, s.base, '\\', LeadBytes932());
            benchmark::DoNotOptimize(result.data());
        }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(samples.size()));
}

void Decompose932(benchmark::State& state, const std::vector<Sample>& samples)
{
    const pt::LeadBytes& lead = LeadBytes932();
    std::string result;
    for (auto _ : state)
        for (const Sample& s : samples)
        {
            const std::string_view path = s.absolute;
            std::string_view part = pt::DirectoryOf(path, '\\', lead);
            // The functions return views, so the part is copied into result to include the cost of
            // handing out a string of its own.
            result.assign(part.data(), part.size());
            benchmark::DoNotOptimize(result.data());
            part = pt::NameOf(path, '\\', lead);
            result.assign(part.data(), part.size());
            benchmark::DoNotOptimize(result.data());
            // Title and extension are taken from the name, not from the full path. The name is
            // looked up anew for each, so that every part is charged its full cost, as with
            // separate calls.
            part = pt::TitleOf(pt::NameOf(path, '\\', lead), lead);
            result.assign(part.data(), part.size());
            benchmark::DoNotOptimize(result.data());
            part = pt::ExtensionOf(pt::NameOf(path, '\\', lead), lead);
            result.assign(part.data(), part.size());
            benchmark::DoNotOptimize(result.data());
        }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(samples.size()));
}

// ASCII bytes all lie below the lead bytes, so these three show what consulting the table costs
// when nothing matches it.
void BM_CP932_Ascii_RelPath(benchmark::State& state) { RelPath932(state, corpus().backslash); }
void BM_CP932_Ascii_AbsPath(benchmark::State& state) { AbsPath932(state, corpus().backslash); }
void BM_CP932_Ascii_Decompose(benchmark::State& state) { Decompose932(state, corpus().backslash); }
// The argument is evaluated before the function starts its loop, so building and checking the
// Japanese samples stays outside the measured time.
void BM_CP932_Japanese_RelPath(benchmark::State& state) { RelPath932(state, corpus932()); }
void BM_CP932_Japanese_AbsPath(benchmark::State& state) { AbsPath932(state, corpus932()); }
void BM_CP932_Japanese_Decompose(benchmark::State& state) { Decompose932(state, corpus932()); }

}  // namespace

// Each operation is registered next to its std::filesystem counterpart, which puts the pair on
// adjacent rows of the output. The order has no effect on the samples, as whichever benchmark
// needs them first builds them.
BENCHMARK(BM_PathInfo_RelPath);
BENCHMARK(BM_Filesystem_RelPath);
BENCHMARK(BM_PathInfo_AbsPath);
BENCHMARK(BM_Filesystem_AbsPath);
BENCHMARK(BM_PathInfo_Decompose);
BENCHMARK(BM_Filesystem_Decompose);
BENCHMARK(BM_CP932_Ascii_RelPath);
BENCHMARK(BM_CP932_Ascii_AbsPath);
BENCHMARK(BM_CP932_Ascii_Decompose);
BENCHMARK(BM_CP932_Japanese_RelPath);
BENCHMARK(BM_CP932_Japanese_AbsPath);
BENCHMARK(BM_CP932_Japanese_Decompose);

BENCHMARK_MAIN();
