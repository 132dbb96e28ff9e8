// Fuzzes CKvPathInfo's textual operations with arbitrary bytes. The input holds up
// to three NUL-separated fields: a path, a base path and an extension. Every
// operation is compared with a plain model that follows the rules step by step on
// std::string and component lists; any difference aborts. The same fields then go
// through the operations with the lead bytes of the double-byte code pages 932 and
// 936 (950's are 936's), against a model that first cuts the text into characters.
#include "orvane/pathinfo.h"
#include "pathinfo/pathtext.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace model {

const char kSep = '\\';

// Only the first colon counts, and only the one byte before it is returned: "ab:c" gives "b". A
// colon at index 0 has nothing before it, so the result is empty.
std::string Drive(const std::string& p)
{
    std::size_t k = p.find(':');
    return (k != std::string::npos && k >= 1) ? std::string(1, p[k - 1]) : std::string();
}

// Keeps the closing separator, so Directory(p) + Name(p) is p again. Without a separator the
// directory is empty and the whole text is the name.
std::string Directory(const std::string& p)
{
    std::size_t k = p.rfind(kSep);
    return k == std::string::npos ? std::string() : p.substr(0, k + 1);
}

// The text between the last two separators: for "x\ab\f" the directory is "x\ab\", its separators
// sit at 1 and 4, and substr(2, 2) gives "ab". With a single separator, as in "x\f", there is no
// folder, and two adjacent separators give an empty one.
std::string Folder(const std::string& p)
{
    std::string d = Directory(p);
    std::vector<std::size_t> seps;
    for (std::size_t i = 0; i < d.size(); ++i)
        if (d[i] == kSep) seps.push_back(i);
    if (seps.size() < 2) return std::string();
    std::size_t a = seps[seps.size() - 2], b = seps.back();
    return d.substr(a + 1, b - a - 1);
}

std::string Name(const std::string& p)
{
    std::size_t n = Directory(p).size();
    return n < p.size() ? p.substr(n) : std::string();
}

// Cuts at the last dot of the name, so "a.tar.gz" gives "a.tar" and ".cfg" gives an empty title,
// which makes PathAs return nothing. Dots in the directory play no part because Name has removed
// it.
std::string Title(const std::string& p)
{
    std::string n = Name(p);
    std::size_t dot = n.rfind('.');
    return dot == std::string::npos ? n : n.substr(0, dot);
}

std::string Extension(const std::string& p)
{
    std::string n = Name(p);
    std::size_t dot = n.rfind('.');
    return dot == std::string::npos ? std::string() : n.substr(dot + 1);
}

// All leading dots of the extension are dropped and exactly one is put back, so "..txt" and "txt"
// act alike. An empty extension still leaves the dot: "d\a" becomes "d\a.".
std::string PathAs(const std::string& p, std::string e)
{
    while (!e.empty() && e[0] == '.') e.erase(0, 1);
    std::string d = Directory(p), t = Title(p);
    return t.empty() ? std::string() : d + t + "." + e;
}

// Empty components are dropped, so "\a\\b" gives a and b. Leading, doubled and closing separators
// therefore leave no trace in the list; Convert has to ask Name whether the last component was a
// file name.
std::vector<std::string> Split(const std::string& p)
{
    std::vector<std::string> parts;
    std::string component;
    for (char c : p)
    {
        if (c != kSep)
        {
            component += c;
        }
        else if (!component.empty())
        {
            parts.push_back(component);
            component.clear();
        }
    }
    if (!component.empty()) parts.push_back(component);
    return parts;
}

// Folds ASCII letters only and does not depend on the locale. The casts to unsigned char keep
// bytes from 0x80 up out of negative values; such bytes must match exactly.
bool SameComponent(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        int x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

// Works on component lists: the directory components are rebuilt from both paths and the name n is
// appended unchanged at the end. A base without a separator has an empty directory, which makes
// the result empty.
std::string Convert(const std::string& p, const std::string& b, bool toAbsolute)
{
    std::string n = Name(p), d = Directory(b);
    bool hasColon = p.find(':') != std::string::npos;
    // A colon anywhere marks p as absolute. A path already in the wanted form comes back
    // untouched, before the base is looked at.
    if (toAbsolute == hasColon) return p;
    std::vector<std::string> l = Split(p), k = Split(d);
    // Must come before the front() calls below, which need a non-empty list.
    if (l.empty() || k.empty()) return std::string();
    if (l.front() == ".") l.erase(l.begin());
    if (k.front() == ".") k.erase(k.begin());
    // Split(p) also delivered the file name as the last component; it goes, since n is appended
    // later. The list can be empty here: for "." the only component was erased just above, and
    // pop_back() would then be undefined.
    if (!n.empty() && !l.empty()) l.pop_back();
    std::string r;
    if (toAbsolute)
    {
        // Each leading ".." removes one component from the end of the base. With "..\x\f" and base
        // "C:\a\b\", u is 1, so "C:\a\" is kept, then "x\" and "f" follow: "C:\a\x\f". A ".."
        // further inside is copied as it stands.
        std::size_t u = 0;
        while (u < l.size() && l[u] == "..") ++u;
        // The test u < k.size() keeps the unsigned k.size() - u from wrapping when there are more
        // ".." than base components; nothing of the base is kept then.
        for (std::size_t i = 0; u < k.size() && i < k.size() - u; ++i) r += k[i] + kSep;
        for (std::size_t i = u; i < l.size(); ++i) r += l[i] + kSep;
        return r + n;
    }
    // Counts the shared leading components. For "C:\a\x\f" and base "c:\A\b\", c is 2: one ".."
    // for "b", then "x\" and "f", giving "..\x\f".
    std::size_t c = 0;
    while (c < k.size() && c < l.size() && SameComponent(l[c], k[c])) ++c;
    // Nothing in common, such as another drive, means no relative form exists, so p stays
    // absolute.
    if (c == 0) return p;
    for (std::size_t i = c; i < k.size(); ++i) r += std::string("..") + kSep;
    for (std::size_t i = c; i < l.size(); ++i) r += l[i] + kSep;
    r += n;
    // Empty only when p names the base directory itself and has no file name, as "C:\a\" against
    // "C:\a\".
    return r.empty() ? std::string(".\\") : r;
}

}  // namespace model

// The rules on characters: a lead byte and the byte after it are one character, a
// lead byte at the end is one by itself.
namespace charmodel {

using Chars = std::vector<std::string>;

// Indexed by the byte as unsigned char. With no entry set, Cut would make every byte its own
// character.
struct Table
{
    bool lead[256] = {};
};

// Whether a byte is a trail byte depends on everything before it, so the cut has to run from the
// front: with 0x81 as lead, 81 81 5C is one pair and a real separator, while 81 5C is one
// character and no separator. Any byte is accepted as the second one. The pieces joined together
// always give p again.
Chars Cut(const std::string& p, const Table& t)
{
    Chars chars;
    for (std::size_t i = 0; i < p.size();)
    {
        std::size_t n = t.lead[static_cast<unsigned char>(p[i])] && i + 1 < p.size() ? 2 : 1;
        chars.push_back(p.substr(i, n));
        i += n;
    }
    return chars;
}

// Joins the characters in [from, to); an end beyond the list is cut to its size.
std::string Join(const Chars& c, std::size_t from, std::size_t to)
{
    std::string text;
    for (std::size_t i = from; i < to && i < c.size(); ++i) text += c[i];
    return text;
}

// A string rather than a char, because it is compared with whole characters: a two-byte character
// whose second byte is 0x5C does not equal it.
const std::string kSep = "\\";

std::size_t Last(const Chars& c, const std::string& what)
{
    for (std::size_t i = c.size(); i-- > 0;)
        if (c[i] == what) return i;
    return std::string::npos;
}

// The character before the first colon may have two bytes, so unlike model::Drive the result can
// be two bytes long.
std::string Drive(const std::string& p, const Table& t)
{
    Chars c = Cut(p, t);
    for (std::size_t i = 0; i < c.size(); ++i)
        if (c[i] == ":") return i >= 1 ? c[i - 1] : std::string();
    return std::string();
}

std::string Directory(const std::string& p, const Table& t)
{
    Chars c = Cut(p, t);
    std::size_t k = Last(c, kSep);
    return k == std::string::npos ? std::string() : Join(c, 0, k + 1);
}

// Cutting the directory a second time gives the same characters, since it starts at the front of
// the path and ends after a whole character.
std::string Folder(const std::string& p, const Table& t)
{
    Chars d = Cut(Directory(p, t), t);
    std::vector<std::size_t> seps;
    for (std::size_t i = 0; i < d.size(); ++i)
        if (d[i] == kSep) seps.push_back(i);
    if (seps.size() < 2) return std::string();
    return Join(d, seps[seps.size() - 2] + 1, seps.back());
}

// The size is in bytes, as substr needs, and falls on a character boundary. That lets Title and
// Extension cut the name on its own.
std::string Name(const std::string& p, const Table& t)
{
    std::size_t n = Directory(p, t).size();
    return n < p.size() ? p.substr(n) : std::string();
}

std::string Title(const std::string& p, const Table& t)
{
    Chars n = Cut(Name(p, t), t);
    std::size_t dot = Last(n, ".");
    return Join(n, 0, dot == std::string::npos ? n.size() : dot);
}

std::string Extension(const std::string& p, const Table& t)
{
    Chars n = Cut(Name(p, t), t);
    std::size_t dot = Last(n, ".");
    return dot == std::string::npos ? std::string() : Join(n, dot + 1, n.size());
}

// Looking at single bytes is enough here: the first byte begins a character, and '.' is not a lead
// byte in the ranges this fuzzer uses.
std::string PathAs(const std::string& p, std::string e, const Table& t)
{
    while (!e.empty() && e[0] == '.') e.erase(0, 1);
    std::string d = Directory(p, t), title = Title(p, t);
    return title.empty() ? std::string() : d + title + "." + e;
}

std::vector<std::string> Split(const std::string& p, const Table& t)
{
    std::vector<std::string> parts;
    std::string component;
    for (const std::string& c : Cut(p, t))
    {
        if (c != kSep)
        {
            component += c;
        }
        else if (!component.empty())
        {
            parts.push_back(component);
            component.clear();
        }
    }
    if (!component.empty()) parts.push_back(component);
    return parts;
}

// Case folding applies to single-byte characters only. A second byte may lie in the range of ASCII
// letters, so 83 41 and 83 61 are different characters although folding byte by byte would make
// them equal.
bool SameComponent(const std::string& a, const std::string& b, const Table& t)
{
    if (a.size() != b.size()) return false;
    Chars x = Cut(a, t), y = Cut(b, t);
    // Equal byte lengths do not mean equal cuts: two bytes can be one pair or two single
    // characters. The size test in the loop catches the same mismatch at one position.
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        if (x[i].size() != y[i].size()) return false;
        if (x[i].size() == 2)
        {
            if (x[i] != y[i]) return false;
            continue;
        }
        int u = static_cast<unsigned char>(x[i][0]), v = static_cast<unsigned char>(y[i][0]);
        if (u >= 'A' && u <= 'Z') u += 'a' - 'A';
        if (v >= 'A' && v <= 'Z') v += 'a' - 'A';
        if (u != v) return false;
    }
    return true;
}

// Follows the same steps as model::Convert, but a colon, separator or dot counts only as a whole
// character; a ':' that is the second byte of a pair does not make the path absolute.
std::string Convert(const std::string& p, const std::string& b, bool toAbsolute, const Table& t)
{
    std::string n = Name(p, t), d = Directory(b, t);
    bool hasColon = false;
    for (const std::string& c : Cut(p, t)) hasColon = hasColon || c == ":";
    if (toAbsolute == hasColon) return p;
    std::vector<std::string> l = Split(p, t), k = Split(d, t);
    if (l.empty() || k.empty()) return std::string();
    if (l.front() == ".") l.erase(l.begin());
    if (k.front() == ".") k.erase(k.begin());
    if (!n.empty() && !l.empty()) l.pop_back();
    std::string r;
    if (toAbsolute)
    {
        std::size_t u = 0;
        while (u < l.size() && l[u] == "..") ++u;
        for (std::size_t i = 0; u < k.size() && i < k.size() - u; ++i) r += k[i] + kSep;
        for (std::size_t i = u; i < l.size(); ++i) r += l[i] + kSep;
        return r + n;
    }
    std::size_t c = 0;
    while (c < k.size() && c < l.size() && SameComponent(l[c], k[c], t)) ++c;
    if (c == 0) return p;
    for (std::size_t i = c; i < k.size(); ++i) r += ".." + kSep;
    for (std::size_t i = c; i < l.size(); ++i) r += l[i] + kSep;
    r += n;
    return r.empty() ? ".\\" : r;
}

}  // namespace charmodel

class CKvPathInfoTestAccess
{
public:
    static int Split(CKvPathInfo& info, const std::string& path, std::vector<std::string>& parts)
    {
        return info.doSplitPath(path, parts);
    }
};

namespace {

// Fills the library's lead bytes and the model's table from the same ranges, then compares each
// operation. Ranges include both ends.
void CheckCodePage(const std::string& path, const std::string& base, const std::string& ext,
                   const std::vector<std::pair<unsigned char, unsigned char>>& ranges)
{
    namespace pt = orvane::pathtext;
    pt::LeadBytes lead;
    charmodel::Table table;
    for (const auto& range : ranges)
    {
        lead.Add(range.first, range.second);
        // The counter is wider than a byte so that the loop would also end for a range reaching
        // 0xFF.
        for (unsigned int b = range.first; b <= range.second; ++b) table.lead[b] = true;
    }
    auto same = [](const char* what, std::string_view got, const std::string& expected) {
        if (got != expected)
        {
            std::fprintf(stderr, "%s with lead bytes differs from the model (expected %zu bytes, got %zu)\n",
                         what, expected.size(), got.size());
            std::abort();
        }
    };
    const char sep = '\\';
    same("DriveOf", pt::DriveOf(path, lead), charmodel::Drive(path, table));
    same("DirectoryOf", pt::DirectoryOf(path, sep, lead), charmodel::Directory(path, table));
    same("FolderOf", pt::FolderOf(path, sep, lead), charmodel::Folder(path, table));
    same("NameOf", pt::NameOf(path, sep, lead), charmodel::Name(path, table));
    // TitleOf and ExtensionOf take a name, not a path, so NameOf runs first; the model's functions
    // take the whole path and do that step themselves.
    same("TitleOf", pt::TitleOf(pt::NameOf(path, sep, lead), lead), charmodel::Title(path, table));
    same("ExtensionOf", pt::ExtensionOf(pt::NameOf(path, sep, lead), lead),
         charmodel::Extension(path, table));
    // One string serves all the calls below, so each must replace the earlier result rather than
    // add to it, or the comparison fails.
    std::string result;
    pt::PathAs(result, path, ext, sep, lead);
    same("PathAs", result, charmodel::PathAs(path, ext, table));
    for (int swapped = 0; swapped < 2; ++swapped)
    {
        const std::string& p = swapped ? base : path;
        const std::string& b = swapped ? path : base;
        pt::AbsolutePath(result, p, b, sep, lead);
        same("AbsolutePath", result, charmodel::Convert(p, b, true, table));
        pt::RelativePath(result, p, b, sep, lead);
        same("RelativePath", result, charmodel::Convert(p, b, false, table));
    }
    std::vector<std::string> parts;
    pt::Split(path, sep, lead, parts);
    if (parts != charmodel::Split(path, table))
    {
        std::fprintf(stderr, "Split with lead bytes differs from the model\n");
        std::abort();
    }
}

// The null test comes first because comparing a std::string with a null pointer is undefined.
// Comparing up to the terminator loses nothing, as the fields hold no NUL.
void Check(const char* what, const char* got, const std::string& expected)
{
    if (got == nullptr || expected != got)
    {
        std::fprintf(stderr, "%s differs from the model (expected %zu bytes, got %zu)\n", what,
                     expected.size(), got ? std::strlen(got) : std::size_t(0));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Fields end at NUL bytes, as they would for a C caller.
    std::string fields[3];
    // The third NUL ends the loop and the rest of the input is ignored; fields that the input does
    // not reach stay empty. Input without a NUL is all path.
    std::size_t field = 0;
    for (std::size_t i = 0; i < size && field < 3; ++i)
    {
        if (data[i] == 0)
            ++field;
        else
            fields[field] += static_cast<char>(data[i]);
    }
    const std::string& path = fields[0];
    const std::string& base = fields[1];
    const std::string& ext = fields[2];

    // A single object serves every call, so state left by one operation is present in the next.
    // Each returned pointer is compared before the following check calls the object again.
    CKvPathInfo info;
    Check("getDrive", info.getDrive(path.c_str()), model::Drive(path));
    Check("getDirectory", info.getDirectory(path.c_str()), model::Directory(path));
    Check("getFolder", info.getFolder(path.c_str()), model::Folder(path));
    Check("getName", info.getName(path.c_str()), model::Name(path));
    Check("getTitle", info.getTitle(path.c_str()), model::Title(path));
    Check("getExtention", info.getExtention(path.c_str()), model::Extension(path));
    Check("getPathAs", info.getPathAs(path.c_str(), ext.c_str()), model::PathAs(path, ext));
    Check("getAbsPath", info.getAbsPath(path.c_str(), base.c_str()),
          model::Convert(path, base, true));
    Check("getRelPath", info.getRelPath(path.c_str(), base.c_str()),
          model::Convert(path, base, false));
    // The same with the roles swapped, so both fields meet both operations.
    Check("getAbsPath swapped", info.getAbsPath(base.c_str(), path.c_str()),
          model::Convert(base, path, true));
    Check("getRelPath swapped", info.getRelPath(base.c_str(), path.c_str()),
          model::Convert(base, path, false));

    // Arguments that point into the object's own result read as they were.
    std::string directory = model::Directory(path);
    // The inner call's result is the outer call's argument on the same object, while the expected
    // value comes from separate strings. Overwriting the result before reading the argument would
    // show as a difference.
    Check("getFolder of own directory", info.getFolder(info.getDirectory(path.c_str())),
          model::Folder(directory));
    std::string title = model::Title(base);
    Check("getPathAs with own title", info.getPathAs(path.c_str(), info.getTitle(base.c_str())),
          model::PathAs(path, title));

    // The splitter appends behind existing elements.
    std::vector<std::string> parts = {"kept"};
    std::vector<std::string> expected = {"kept"};
    for (std::string& s : model::Split(path)) expected.push_back(s);
    // The count covers the whole vector, the element already there included: for "a\b" it must be
    // 3.
    int count = CKvPathInfoTestAccess::Split(info, path, parts);
    if (parts != expected || count != static_cast<int>(expected.size()))
    {
        std::fprintf(stderr, "doSplitPath differs from the model\n");
        std::abort();
    }

    // Bytes 0xA0 to 0xDF stay single characters here but are lead bytes in the next call, so the
    // same fields can be cut differently in the two passes.
    CheckCodePage(path, base, ext, {{0x81, 0x9F}, {0xE0, 0xFC}});  // 932
    CheckCodePage(path, base, ext, {{0x81, 0xFE}});                // 936, 950
    return 0;
}
