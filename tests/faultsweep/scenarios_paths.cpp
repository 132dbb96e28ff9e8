// Path scenarios (portable): decomposition, absolute and relative paths, the component
// split and, on Windows, GetFullPath, with every allocation failed in turn. The interface
// lets the standard library's std::bad_alloc reach the caller; after one, the object
// stays usable: the next operation gives its full, right result. The paths are long
// enough that every result lives on the heap.
#include "orvane/pathinfo.h"
#include "tests/faultsweep/scenarios.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

// The test's access to the private component split (declared a friend by the class).
class CKvPathInfoTestAccess
{
public:
    // Only forwards to the private method. The caller wraps it in Lib, and the list is passed by
    // reference, so what it holds after an exception can still be examined.
    static int Split(CKvPathInfo& info, const std::string& path, std::vector<std::string>& parts)
    {
        return info.doSplitPath(path, parts);
    }
};

namespace faultsweep {

namespace {

// Runs one operation that returns text; checks it gave `expected`, or threw bad_alloc
// because the picked allocation failed.
template <class F>
void Text(const char* what, const char* path, const char* expected, F f)
{
    // A throw is excused only if the failure fired during this very call. If it had fired earlier,
    // this operation has to succeed, which is how the scenarios show that the object stays usable
    // after std::bad_alloc.
    const bool firedBefore = Fired();
    try
    {
        // Only the operation runs inside Lib; the comparison is done outside it. A null result
        // counts as wrong and is printed as "(null)".
        const char* got = Lib(f);
        SWEEP_EXPECT(got && std::strcmp(got, expected) == 0, "%s(\"%s\") gave \"%s\", not \"%s\"",
                     what, path, got ? got : "(null)", expected);
    }
    catch (const std::bad_alloc&)
    {
        SWEEP_EXPECT(FiredKind(Kind::Allocation) && !firedBefore,
                     "%s(\"%s\") threw std::bad_alloc without a failed allocation", what, path);
    }
}

// One row of the table: an input path and the text expected from each getter. newExtension is the
// exception, being the second input, handed to getPathAs, whose expected result is pathAs.
struct Decomposed
{
    const char* path;
    const char* drive;
    const char* directory;
    const char* folder;
    const char* name;
    const char* title;
    const char* extension;
    const char* newExtension;
    const char* pathAs;
};

// The rows fix the edge cases. Only the last dot starts the extension, so "plan.section.dwg" has
// the title "plan.section". Leading dots of a new extension collapse to one ("..bak" gives
// ".bak"), while an empty one leaves a trailing dot. A network path has no drive, and a colon
// inside a folder name is ordinary text. A path ending in a backslash has an empty name, and
// getPathAs then gives an empty text.
const Decomposed kDecomposed[] = {
    {"C:\\Program Files\\Orvane Drawings\\plan.section.dwg", "C",
     "C:\\Program Files\\Orvane Drawings\\", "Orvane Drawings", "plan.section.dwg", "plan.section",
     "dwg", "..bak", "C:\\Program Files\\Orvane Drawings\\plan.section.bak"},
    {"\\\\server\\share\\projects\\a-long-file-name-without-extension", "",
     "\\\\server\\share\\projects\\", "projects", "a-long-file-name-without-extension",
     "a-long-file-name-without-extension", "", "dwg",
     "\\\\server\\share\\projects\\a-long-file-name-without-extension.dwg"},
    {"relative\\folder with spaces\\name.with.many.dots.txt", "", "relative\\folder with spaces\\",
     "folder with spaces", "name.with.many.dots.txt", "name.with.many.dots", "txt", "",
     "relative\\folder with spaces\\name.with.many.dots."},
    {"x:\\a\\b:c\\d.e", "x", "x:\\a\\b:c\\", "b:c", "d.e", "d", "e", "f", "x:\\a\\b:c\\d.f"},
    {"C:\\a long directory name\\only a folder\\", "C",
     "C:\\a long directory name\\only a folder\\", "only a folder", "", "", "", "dwg", ""},
};

}  // namespace

void PathDecomposition()
{
    // The objects' storage is the test's; construction and destruction are the library's.
    // Each path gets an object of its own, whose result text grows from nothing.
    alignas(CKvPathInfo) unsigned char storage[sizeof(CKvPathInfo)];
    // A second buffer, because the copy and the original are alive at the same time.
    alignas(CKvPathInfo) unsigned char copyStorage[sizeof(CKvPathInfo)];
    for (const Decomposed& d : kDecomposed)
    {
        // Placement new keeps construction inside Lib. The buffer is plain bytes, so nothing
        // destroys the object by itself; the explicit destructor call at the end of the loop body
        // has to stay, and has to come before the storage is used for the next row.
        CKvPathInfo* info = Lib([&] { return new (storage) CKvPathInfo; });
        Text("getDrive", d.path, d.drive, [&] { return info->getDrive(d.path); });
        Text("getDirectory", d.path, d.directory, [&] { return info->getDirectory(d.path); });
        Text("getFolder", d.path, d.folder, [&] { return info->getFolder(d.path); });
        Text("getName", d.path, d.name, [&] { return info->getName(d.path); });
        Text("getTitle", d.path, d.title, [&] { return info->getTitle(d.path); });
        Text("getExtention", d.path, d.extension, [&] { return info->getExtention(d.path); });
        Text("getPathAs", d.path, d.pathAs,
             [&] { return info->getPathAs(d.path, d.newExtension); });
        // An argument taken from the object's own result reads as it was.
        const char* directory = nullptr;
        // Text is not used here because the returned pointer itself is needed afterwards. If the
        // call throws, directory stays null and the next check is skipped.
        try
        {
            directory = Lib([&] { return info->getDirectory(d.path); });
        }
        catch (const std::bad_alloc&)
        {
            SWEEP_EXPECT(FiredKind(Kind::Allocation),
                         "getDirectory threw std::bad_alloc without a failed allocation");
        }
        // The expected folder is the same as for the full path, because the directory text keeps
        // its final backslash: "C:\Program Files\Orvane Drawings\" still gives "Orvane Drawings".
        if (directory)
            Text("getFolder of its own result", directory, d.folder,
                 [&] { return info->getFolder(directory); });
        // A copy takes the other's result text and then keeps its own.
        info->getName(d.path);
        // Text handles std::bad_alloc from its own operation, so the handler below is there for
        // the copy constructor. When that throws, no copy exists and none is destroyed.
        try
        {
            CKvPathInfo* copy = Lib([&] { return new (copyStorage) CKvPathInfo(*info); });
            Text("getTitle (copy)", d.path, d.title, [&] { return copy->getTitle(d.path); });
            Text("getName (original)", d.path, d.name, [&] { return info->getName(d.path); });
            Lib([&] { copy->~CKvPathInfo(); });
        }
        catch (const std::bad_alloc&)
        {
            SWEEP_EXPECT(FiredKind(Kind::Allocation), "the copy constructor threw std::bad_alloc "
                                                      "without a failed allocation");
        }
        Lib([&] { info->~CKvPathInfo(); });
    }
}

void PathConversion()
{
    // The base names a file, and its last component does not count: paths are resolved against
    // C:\work\projects\orvane\.
    const char* base = "C:\\work\\projects\\orvane\\base.dwg";
    struct Case
    {
        // Selects the direction: true runs getAbsPath, false runs getRelPath.
        bool absolute;
        const char* path;
        const char* base;
        const char* expected;
    };
    // Only leading dots are resolved by getAbsPath: "..\shared" drops "orvane", but the inner
    // "sub\.." stays as written. Four "..\" use up orvane, projects, work and the drive, leaving
    // the bare file name, and a base without a directory gives an empty text. In the other
    // direction, C:\work\elsewhere shares only C:\work with the base, so two "..\" lead up from
    // projects\orvane. Letter case is ignored in that comparison, and a path on another drive or
    // one already relative comes back unchanged.
    const Case cases[] = {
        {true, "..\\shared\\library\\x.txt", base, "C:\\work\\projects\\shared\\library\\x.txt"},
        {true, "sub\\deeper\\folder\\", base, "C:\\work\\projects\\orvane\\sub\\deeper\\folder\\"},
        {true, ".\\sub\\..\\x-with-a-longer-name.txt", base,
         "C:\\work\\projects\\orvane\\sub\\..\\x-with-a-longer-name.txt"},
        {true, "..\\..\\..\\..\\x-with-a-longer-name.txt", base, "x-with-a-longer-name.txt"},
        {true, "D:\\other\\absolute\\path.txt", base, "D:\\other\\absolute\\path.txt"},
        {true, "x.txt", "base.dwg", ""},
        {false, "C:\\work\\projects\\orvane\\sub\\file.dwg", base, "sub\\file.dwg"},
        {false, "C:\\work\\elsewhere\\files\\y.txt", base, "..\\..\\elsewhere\\files\\y.txt"},
        {false, "c:\\WORK\\Projects\\orvane\\", base, ".\\"},
        {false, "C:\\work\\projects\\", base, "..\\"},
        {false, "E:\\not\\related\\at\\all.txt", base, "E:\\not\\related\\at\\all.txt"},
        {false, "relative\\stays\\as\\it\\is.txt", base, "relative\\stays\\as\\it\\is.txt"},
    };
    for (const Case& c : cases)
    {
        CKvPathInfo info;  // (a fresh result text for each case)
        if (c.absolute)
            Text("getAbsPath", c.path, c.expected, [&] { return info.getAbsPath(c.path, c.base); });
        else
            Text("getRelPath", c.path, c.expected, [&] { return info.getRelPath(c.path, c.base); });
    }
}

void PathSplit()
{
    CKvPathInfo info;
    // The leading pair of backslashes, the doubled one in the middle and the trailing one would
    // each produce an empty element if separators were counted singly; none is expected in the
    // result.
    const std::string path = "\\\\server\\share\\\\a folder with a long name\\file name.dwg\\";
    std::vector<std::string> parts = {"an element that was there before"};
    try
    {
        const int n = Lib([&] { return CKvPathInfoTestAccess::Split(info, path, parts); });
        const std::vector<std::string> expected = {"an element that was there before", "server",
                                                   "share", "a folder with a long name",
                                                   "file name.dwg"};
        // The returned number is the size of the whole list, not of the part added: one earlier
        // element plus four components make 5.
        SWEEP_EXPECT(n == 5 && parts == expected, "doSplitPath gave %d elements", n);
    }
    catch (const std::bad_alloc&)
    {
        SWEEP_EXPECT(FiredKind(Kind::Allocation),
                     "doSplitPath threw std::bad_alloc without a failed allocation");
        // After an exception only the earlier element is required to be intact; how many
        // components were already appended is left open.
        SWEEP_EXPECT(!parts.empty() && parts[0] == "an element that was there before",
                     "doSplitPath lost the elements the list held");
    }
}

#if defined(_WIN32)
void PathFull()
{
    auto cwd = [] {
        wchar_t text[MAX_PATH * 2] = {};
        GetCurrentDirectoryW(MAX_PATH * 2, text);
        return std::wstring(text);
    };
    // Taken once before the cases. Each case compares with it after the try block, so the current
    // directory has to be unchanged after a throw as well as after a normal return.
    const std::wstring before = cwd();
    struct Case
    {
        const wchar_t* base;
        const wchar_t* path;
        const wchar_t* expected;
    };
    // Unlike getAbsPath, GetFullPath also resolves an inner "sub\.." and turns forward slashes
    // into backslashes. A path starting with a backslash takes only the drive from the base, and a
    // full path ignores the base.
    const Case cases[] = {
        {L"C:\\windows\\system32\\drawing.dwg", L"..\\x.txt", L"C:\\windows\\x.txt"},
        {L"C:\\windows\\system32\\drawing.dwg", L"sub/deeper/x.txt",
         L"C:\\windows\\system32\\sub\\deeper\\x.txt"},
        {L"C:\\windows\\system32\\drawing.dwg", L".\\sub\\..\\x.txt",
         L"C:\\windows\\system32\\x.txt"},
        {L"C:\\windows\\system32\\drawing.dwg", L"\\x.txt", L"C:\\x.txt"},
        {L"C:\\windows\\drawing.dwg", L"C:\\absolute\\path\\x.txt", L"C:\\absolute\\path\\x.txt"},
    };
    for (const Case& c : cases)
    {
        wchar_t buffer[MAX_PATH];
        // The filler makes a write visible: after a throw the first character still has to be '#'.
        for (wchar_t& ch : buffer) ch = L'#';
        try
        {
            const int ok =
                Lib([&] { return CKvPathInfo::GetFullPath(c.base, c.path, buffer, MAX_PATH); });
            // The buffer is printed only on success, because after a failure it may still be all
            // filler, without a terminating null.
            SWEEP_EXPECT(ok == 1 && std::wcscmp(buffer, c.expected) == 0,
                         "GetFullPath(\"%ls\", \"%ls\") returned %d and \"%ls\"", c.base, c.path,
                         ok, ok ? buffer : L"");
        }
        catch (const std::bad_alloc&)
        {
            SWEEP_EXPECT(FiredKind(Kind::Allocation),
                         "GetFullPath threw std::bad_alloc without a failed allocation");
            SWEEP_EXPECT(buffer[0] == L'#', "GetFullPath threw and wrote into the buffer");
        }
        SWEEP_EXPECT(cwd() == before,
                     "GetFullPath(\"%ls\", \"%ls\") left the current directory at "
                     "\"%ls\"",
                     c.base, c.path, cwd().c_str());
    }
}
#endif

}  // namespace faultsweep
