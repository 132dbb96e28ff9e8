// CKvPathInfo's textual operations: decomposition, extension replacement and the
// conversion between absolute and relative paths.
#include "orvane/pathinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Reaches the private component splitter without changing the exported layout.
class CKvPathInfoTestAccess
{
public:
    // Hands back the splitter's own return value, which the split test compares with the length of
    // the whole list.
    static int Split(CKvPathInfo& info, const std::string& path, std::vector<std::string>& parts)
    {
        return info.doSplitPath(path, parts);
    }
    static char Separator(const CKvPathInfo& info) { return info.m_cSeparator; }
    // Returns the member itself and not a copy, so a test can compare the address of its text with
    // a pointer it got earlier.
    static const std::string& result(const CKvPathInfo& info) { return info.m_strResult; }
};

namespace {

using Strings = std::vector<std::string>;

// One path with the six answers expected for it. The backslash is the only separator: a slash is
// an ordinary character, so "a/b/c.txt" is all name.
struct DecompositionCase
{
    const char* path;
    // The single character before the first colon, without the colon; "ab:c" gives "b".
    const char* drive;
    // Everything up to and including the last backslash, drive included; empty when there is no
    // backslash, as in "C:c.txt".
    const char* directory;
    // The text between the last two backslashes of the directory. With only one backslash there is
    // no folder, so "C:\c.txt" and "a\b.txt" both give an empty string.
    const char* folder;
    const char* name;
    // The name up to its last dot, so "archive.tar.gz" keeps "archive.tar" and ".profile" has an
    // empty title.
    const char* title;
    // What follows the last dot, without the dot. "b." and a name with no dot both give an empty
    // string.
    const char* extension;
};

TEST(PathInfoDecomposition, TakesPathsApart)
{
    const std::vector<DecompositionCase> cases = {
        {"C:\\a\\b\\c.txt", "C", "C:\\a\\b\\", "b", "c.txt", "c", "txt"},
        {"C:\\a\\b\\", "C", "C:\\a\\b\\", "b", "", "", ""},
        {"C:\\c.txt", "C", "C:\\", "", "c.txt", "c", "txt"},
        {"C:c.txt", "C", "", "", "C:c.txt", "C:c", "txt"},
        {"c.txt", "", "", "", "c.txt", "c", "txt"},
        {"a\\b.txt", "", "a\\", "", "b.txt", "b", "txt"},
        {"\\x.dwg", "", "\\", "", "x.dwg", "x", "dwg"},
        {"C:\\a\\archive.tar.gz", "C", "C:\\a\\", "a", "archive.tar.gz", "archive.tar", "gz"},
        {"C:\\a\\.profile", "C", "C:\\a\\", "a", ".profile", "", "profile"},
        {"C:\\a\\b.", "C", "C:\\a\\", "a", "b.", "b", ""},
        {"a/b/c.txt", "", "", "", "a/b/c.txt", "a/b/c", "txt"},
        {"x:\\a\\b:c\\d.e", "x", "x:\\a\\b:c\\", "b:c", "d.e", "d", "e"},
        {"", "", "", "", "", "", ""},
        // A network share gets no special treatment.
        {"\\\\srv\\share\\d\\e.dwg", "", "\\\\srv\\share\\d\\", "d", "e.dwg", "e", "dwg"},
        // Colon at position 0 gives no drive; only the first colon counts.
        {":\\a\\b.c", "", ":\\a\\", "a", "b.c", "b", "c"},
        {"ab:c", "b", "", "", "ab:c", "ab:c", ""},
        // Two adjacent separators at the end of the directory: empty folder.
        {"C:\\a\\\\f.txt", "C", "C:\\a\\\\", "", "f.txt", "f", "txt"},
        {"a\\b\\", "", "a\\b\\", "b", "", "", ""},
        {"\\", "", "\\", "", "", "", ""},
    };
    // One object serves all rows, so text left over from an earlier call would show in a row that
    // expects an empty answer.
    CKvPathInfo info;
    for (const DecompositionCase& c : cases)
    {
        SCOPED_TRACE(std::string("path \"") + c.path + "\"");
        EXPECT_STREQ(c.drive, info.getDrive(c.path));
        EXPECT_STREQ(c.directory, info.getDirectory(c.path));
        EXPECT_STREQ(c.folder, info.getFolder(c.path));
        EXPECT_STREQ(c.name, info.getName(c.path));
        EXPECT_STREQ(c.title, info.getTitle(c.path));
        EXPECT_STREQ(c.extension, info.getExtention(c.path));
    }
}

TEST(PathInfoDecomposition, ReplacesTheLastExtension)
{
    struct Case
    {
        const char* path;
        const char* extension;
        const char* expected;
    };
    // The result is directory, title, one dot and the extension stripped of its leading dots, so
    // "..." acts like an empty extension and leaves "b.". An empty title gives an empty result,
    // whatever the extension. In "a/b.c/d" the last dot sits before a slash, which does not
    // separate, so the title is "a/b" and "c/d" is replaced.
    const std::vector<Case> cases = {
        {"C:\\a\\b.txt", "dwg", "C:\\a\\b.dwg"},
        {"C:\\a\\b.txt", ".dwg", "C:\\a\\b.dwg"},
        {"C:\\a\\b.txt", "..dwg", "C:\\a\\b.dwg"},
        {"C:\\a\\b", "dwg", "C:\\a\\b.dwg"},
        {"C:\\a\\t.tar.gz", "zip", "C:\\a\\t.tar.zip"},
        {"C:\\a\\b.txt", "", "C:\\a\\b."},
        {"b.txt", "bak", "b.bak"},
        {"C:\\a\\", "dwg", ""},
        {"C:\\a\\.profile", "dwg", ""},
        {"", "dwg", ""},
        {"C:\\a\\b.txt", "...", "C:\\a\\b."},
        {"a/b.c/d", "e", "a/b.e"},
    };
    CKvPathInfo info;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("path \"") + c.path + "\" extension \"" + c.extension + "\"");
        EXPECT_STREQ(c.expected, info.getPathAs(c.path, c.extension));
    }
}

TEST(PathInfoDecomposition, NullArgumentsReadAsTheEmptyPath)
{
    CKvPathInfo info;
    EXPECT_STREQ("", info.getDrive(nullptr));
    EXPECT_STREQ("", info.getDirectory(nullptr));
    EXPECT_STREQ("", info.getFolder(nullptr));
    EXPECT_STREQ("", info.getName(nullptr));
    EXPECT_STREQ("", info.getTitle(nullptr));
    EXPECT_STREQ("", info.getExtention(nullptr));
    EXPECT_STREQ("", info.getPathAs(nullptr, "dwg"));
    // A null extension acts like an empty one: the old extension goes and the dot stays.
    EXPECT_STREQ("C:\\a\\b.", info.getPathAs("C:\\a\\b.txt", nullptr));
    EXPECT_STREQ("", info.getAbsPath(nullptr, "C:\\a\\b\\base.dwg"));
    // A null base has no directory to resolve against, and the result is empty, just as for the
    // base "base.dwg" in the conversion tables.
    EXPECT_STREQ("", info.getAbsPath("x.txt", nullptr));
    EXPECT_STREQ("", info.getRelPath(nullptr, "C:\\a\\b\\base.dwg"));
    EXPECT_STREQ("", info.getRelPath("C:\\a\\b\\c.txt", nullptr));
}

TEST(PathInfoObjects, KeepTheirResultsApart)
{
    CKvPathInfo first;
    CKvPathInfo second;
    // The pointers are held across calls on the other object, which must not disturb them. A
    // further call on the same object replaces its text, so name and relative are not read again
    // after their objects are reused.
    const char* name = first.getName("C:\\a\\b\\c.txt");
    const char* relative = second.getRelPath("C:\\x\\y\\z.txt", "C:\\x\\base.dwg");
    EXPECT_STREQ("c.txt", name);
    EXPECT_STREQ("y\\z.txt", relative);
    // Results that outgrow the short-string buffer, so both objects own heap text.
    const char* longTitle = first.getTitle("C:\\q\\a-title-longer-than-any-inline-buffer.txt");
    const char* longAbs =
        second.getAbsPath("..\\drawings\\ground-floor-plan.dwg", "C:\\projects\\site-a\\base.dwg");
    EXPECT_STREQ("a-title-longer-than-any-inline-buffer", longTitle);
    EXPECT_STREQ("C:\\projects\\drawings\\ground-floor-plan.dwg", longAbs);

    // A copy starts with the source's result text and then goes its own way.
    CKvPathInfo copy(first);
    const char* copiedName = copy.getName("D:\\other\\copy.dwg");
    EXPECT_STREQ("a-title-longer-than-any-inline-buffer", longTitle);
    EXPECT_STREQ("copy.dwg", copiedName);
    EXPECT_STREQ("C:\\projects\\drawings\\ground-floor-plan.dwg", longAbs);
}

TEST(PathInfoObjects, CopyConstructorCopiesSeparatorAndResultText)
{
    CKvPathInfo source;
    EXPECT_EQ('\\', CKvPathInfoTestAccess::Separator(source));
    const char* sourceText = source.getDirectory("C:\\drawings\\level-03\\plan.dwg");
    CKvPathInfo copy(source);
    EXPECT_EQ('\\', CKvPathInfoTestAccess::Separator(copy));
    EXPECT_EQ("C:\\drawings\\level-03\\", CKvPathInfoTestAccess::result(copy));
    // Compares addresses, not characters: the copy must own separate storage, or its next
    // operation would change the text the source handed out.
    EXPECT_NE(sourceText, CKvPathInfoTestAccess::result(copy).c_str());
    // The copy's next operation replaces only its own text.
    EXPECT_STREQ("level-03", copy.getFolder("C:\\drawings\\level-03\\plan.dwg"));
    EXPECT_STREQ("C:\\drawings\\level-03\\", sourceText);
}

// Each inner call returns a pointer into the object's result text, which the outer call then
// replaces. The outer call therefore has to finish with its argument before it overwrites that
// text.
TEST(PathInfoObjects, ArgumentTakenFromTheObjectsOwnResultReadsAsItWas)
{
    CKvPathInfo info;
    EXPECT_STREQ("b", info.getFolder(info.getDirectory("C:\\a\\b\\c.txt")));
    EXPECT_STREQ("C:\\a\\b\\", info.getDirectory(info.getDirectory("C:\\a\\b\\c.txt")));
    const char* absolute =
        info.getAbsPath("..\\drawings\\plan.dwg", "C:\\projects\\site\\base.dwg");
    // The absolute path is C:\projects\drawings\plan.dwg. It shares "C:" and "projects" with the
    // base, whose remaining "other" and "x" cost two steps up.
    EXPECT_STREQ("..\\..\\drawings\\plan.dwg",
                 info.getRelPath(absolute, "C:\\projects\\other\\x\\base.dwg"));
    // Here the base is the reused text: the inner call gives C:\projects\site\base.dwg, whose
    // directory then receives plan.dwg.
    EXPECT_STREQ("C:\\projects\\site\\plan.dwg",
                 info.getAbsPath("plan.dwg", info.getAbsPath("site\\base.dwg", "C:\\projects\\b")));
    // The inner title is "x.tar". It replaces only "gz", because the title of plan.tar.gz is
    // "plan.tar".
    EXPECT_STREQ("plan.tar.x.tar", info.getPathAs("plan.tar.gz", info.getTitle("x.tar.gz")));
}

TEST(PathInfoSplit, AppendsNonEmptyComponentsBehindExistingElements)
{
    struct Case
    {
        const char* label;
        std::string path;
        Strings before;
        Strings after;
    };
    // The returned count is the length of the list afterwards, not the number of parts added:
    // "p\q" behind two elements returns 4. Empty parts between, before or after separators are
    // dropped, while "." and ".." are kept for the caller to interpret.
    const std::vector<Case> cases = {
        {"drive path into an empty list", "C:\\a\\b\\c.txt", {}, {"C:", "a", "b", "c.txt"}},
        {"extra separators add nothing", "\\a\\\\b\\", {}, {"a", "b"}},
        {"empty path keeps the list", "", {"x", "y"}, {"x", "y"}},
        {"appends behind", "p\\q", {"x", "y"}, {"x", "y", "p", "q"}},
        {"slash is an ordinary byte", "a/b\\c", {"z"}, {"z", "a/b", "c"}},
        {"dots are components", ".\\..\\.", {}, {".", "..", "."}},
        {"only separators", "\\\\\\", {"k"}, {"k"}},
    };
    CKvPathInfo info;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Strings parts = c.before;
        EXPECT_EQ(static_cast<int>(c.after.size()),
                  CKvPathInfoTestAccess::Split(info, c.path, parts));
        EXPECT_EQ(c.after, parts);
    }

    // The splitter leaves the result text alone.
    const char* name = info.getName("C:\\a\\keep.txt");
    Strings parts;
    CKvPathInfoTestAccess::Split(info, "C:\\other\\path", parts);
    EXPECT_STREQ("keep.txt", name);
}

struct ConversionCase
{
    const char* path;
    const char* base;
    const char* expected;
};

// Both conversions have the same signature, so a member pointer lets one loop run either table,
// with a single object reused for all rows.
void ExpectConversions(const char* (CKvPathInfo::*operation)(const char*, const char*),
                       const std::vector<ConversionCase>& cases)
{
    CKvPathInfo info;
    for (const ConversionCase& c : cases)
    {
        SCOPED_TRACE(std::string("path \"") + c.path + "\" base \"" + c.base + "\"");
        EXPECT_STREQ(c.expected, (info.*operation)(c.path, c.base));
    }
}

// Its directory has the components "C:", "a" and "b", which the expected results below count from.
const char* const kBase = "C:\\a\\b\\base.dwg";

TEST(PathInfoConversion, MakesRelativePathsAbsolute)
{
    // Only "." and ".." at the front of the path are resolved; once a real component has come,
    // later ones stay as text, as in "sub\..\x.txt". Each leading ".." drops one base component,
    // the drive included, so three of them leave plain "x.txt" and more have no effect. A lone
    // ".." is the file name and is not resolved. A path with a drive is returned unchanged, and a
    // base without a directory gives an empty result. Leading separators of the base are lost, so
    // a share comes out as "srv\share".
    ExpectConversions(&CKvPathInfo::getAbsPath,
                      {
                          {"x.txt", kBase, "C:\\a\\b\\x.txt"},
                          {"..\\x.txt", kBase, "C:\\a\\x.txt"},
                          {"..\\..\\x.txt", kBase, "C:\\x.txt"},
                          {"..\\..\\..\\x.txt", kBase, "x.txt"},
                          {"..\\..\\..\\..\\q\\x.txt", kBase, "q\\x.txt"},
                          {".\\sub\\x.txt", kBase, "C:\\a\\b\\sub\\x.txt"},
                          {"sub\\", kBase, "C:\\a\\b\\sub\\"},
                          {"sub\\..\\x.txt", kBase, "C:\\a\\b\\sub\\..\\x.txt"},
                          {"..\\sub\\..\\x.txt", kBase, "C:\\a\\sub\\..\\x.txt"},
                          {".\\", kBase, "C:\\a\\b\\"},
                          {"..\\", kBase, "C:\\a\\"},
                          {"..", kBase, "C:\\a\\b\\.."},
                          {".", kBase, "C:\\a\\b\\."},
                          {"\\x.txt", kBase, "C:\\a\\b\\x.txt"},
                          {"sub\\\\x.txt", kBase, "C:\\a\\b\\sub\\x.txt"},
                          {"D:\\y\\x.txt", kBase, "D:\\y\\x.txt"},
                          {"D:x.txt", kBase, "D:x.txt"},
                          {"", kBase, ""},
                          {"\\\\", kBase, ""},
                          // Base directories of other shapes.
                          {"x.txt", "base.dwg", ""},
                          {"x.txt", "C:\\a\\b", "C:\\a\\x.txt"},
                          {"x.txt", "C:\\a\\b\\", "C:\\a\\b\\x.txt"},
                          {"x.txt", ".\\base.dwg", "x.txt"},
                          {"y\\x.txt", ".\\r\\.\\base.dwg", "r\\.\\y\\x.txt"},
                          {"..\\x.txt", "\\\\srv\\share\\d\\base.dwg", "srv\\share\\x.txt"},
                      });
}

TEST(PathInfoConversion, MakesAbsolutePathsRelative)
{
    // Whole components are compared without regard to case: "ab" does not match "a", but "A" does.
    // Each base component beyond the common start becomes "..\", so C:\x.txt shares only "C:" and
    // needs two. ".." inside the path is compared as text, not resolved. With nothing in common
    // the path is returned unchanged, and a directory equal to the base's gives ".\" rather than
    // an empty string.
    ExpectConversions(&CKvPathInfo::getRelPath,
                      {
                          {"C:\\a\\b\\c.txt", kBase, "c.txt"},
                          {"C:\\a\\b\\c\\d.txt", kBase, "c\\d.txt"},
                          {"C:\\a\\x\\d.txt", kBase, "..\\x\\d.txt"},
                          {"C:\\x.txt", kBase, "..\\..\\x.txt"},
                          {"C:\\ab\\c.txt", kBase, "..\\..\\ab\\c.txt"},
                          {"c:\\A\\B\\c.txt", kBase, "c.txt"},
                          {"D:\\a\\b\\c.txt", kBase, "D:\\a\\b\\c.txt"},
                          {"C:\\a\\b\\", kBase, ".\\"},
                          {"C:\\a\\", kBase, "..\\"},
                          {"C:\\a\\b\\..\\c.txt", kBase, "..\\c.txt"},
                          {"rel\\c.txt", kBase, "rel\\c.txt"},
                          {"\\\\srv\\share\\c.txt", kBase, "\\\\srv\\share\\c.txt"},
                          {"", kBase, ""},
                          // The file name is never compared; doubled separators collapse.
                          {"C:\\\\a\\b\\BASE.DWG", kBase, "BASE.DWG"},
                          {"C:\\a\\bb\\c.txt", kBase, "..\\bb\\c.txt"},
                          // Base directories of other shapes.
                          {"C:\\a\\b\\c.txt", "base.dwg", ""},
                          {"C:\\a\\b\\c.txt", "C:\\a\\b", "b\\c.txt"},
                          {"C:\\a\\b\\c.txt", "C:\\", "a\\b\\c.txt"},
                          {".\\C:\\a\\c.txt", ".\\C:\\a\\base.dwg", "c.txt"},
                      });
}

}  // namespace
