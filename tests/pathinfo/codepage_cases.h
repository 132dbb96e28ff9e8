// Paths in the ANSI code pages of the hosts' markets, with what each operation of
// CKvPathInfo gives for them: a table per code page, run natively against the
// operations with that code page's lead bytes (codepage_test.cpp) and under Wine
// through Orvane.dll in a process of that ANSI code page (codepage_win_test.cpp).
//
// In 932, 936 and 950 a lead byte and the byte after it are one character, and the
// second byte may be 0x5C, the backslash. In 1252 every byte is a character: the
// same bytes split at every 0x5C.
#ifndef ORVANE_TESTS_PATHINFO_CODEPAGE_CASES_H
#define ORVANE_TESTS_PATHINFO_CODEPAGE_CASES_H

#include "orvane/pathinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// doSplitPath is private; the tests reach it as the class's friend.
class CKvPathInfoTestAccess
{
public:
    static int Split(CKvPathInfo& info, const std::string& path, std::vector<std::string>& parts)
    {
        return info.doSplitPath(path, parts);
    }
};

namespace codepage_cases {

// Code page 932 (Japanese).
#define CP932_HYO "\x95\x5C"                  // 表: trail byte 0x5C
#define CP932_KINOU "\x8B\x40\x94\x5C"        // 機能: the second character's trail is 0x5C
#define CP932_ICHIRANHYO "\x88\xEA\x97\x97\x95\x5C"  // 一覧表
#define CP932_ZUMEN "\x90\x7D\x96\xCA"        // 図面
#define CP932_SO "\x83\x5C"                   // ソ
#define CP932_A "\x83\x41"                    // ア: trail byte 'A'
#define CP932_DI "\x83\x61"                   // ヂ: trail byte 'a'
#define CP932_HALFWIDTH_A "\xB1"              // ｱ: a single byte, no lead byte
// Code page 936 (Simplified Chinese).
#define CP936_CHENG "\xD5\x5C"                // 誠
#define CP936_TUZHI "\xCD\xBC\xD6\xBD"        // 图纸
#define CP936_LAO "\xB0\x41"                  // 癆: trail byte 'A'
#define CP936_YIN "\xB0\x61"                  // 癮: trail byte 'a'
// Code page 950 (Traditional Chinese).
#define CP950_XU "\xB3\x5C"                   // 許
#define CP950_GONG "\xA5\x5C"                 // 功
#define CP950_GAI "\xBB\x5C"                  // 蓋
#define CP950_ZILIAO "\xB8\xEA\xAE\xC6"       // 資料

struct Decomposition
{
    std::string path, drive, directory, folder, name, title, extension;
};

struct PathAs
{
    std::string path, extension, expected;
};

struct Split
{
    std::string path;
    std::vector<std::string> parts;
};

struct Conversion
{
    std::string path, base, expected;
};

struct CodePage
{
    unsigned int number;
    // Lead-byte ranges, inclusive, as GetCPInfo gives them.
    std::vector<std::pair<unsigned char, unsigned char>> leadBytes;
    std::vector<Decomposition> decomposition;
    std::vector<PathAs> pathAs;
    std::vector<Split> split;
    std::vector<Conversion> absolute;  // getAbsPath
    std::vector<Conversion> relative;  // getRelPath
};

inline std::vector<CodePage> CodePages()
{
    const std::string cut932 = "\x95";  // a lead byte of 932 on its own
    std::vector<CodePage> pages;

    pages.push_back(CodePage{
        932,
        {{0x81, 0x9F}, {0xE0, 0xFC}},
        {
            {"C:\\" CP932_KINOU "\\a.dwg", "C", "C:\\" CP932_KINOU "\\", CP932_KINOU, "a.dwg", "a",
             "dwg"},
            {"C:\\data\\" CP932_HYO, "C", "C:\\data\\", "data", CP932_HYO, CP932_HYO, ""},
            {"C:\\" CP932_ICHIRANHYO "\\b.dwg", "C", "C:\\" CP932_ICHIRANHYO "\\", CP932_ICHIRANHYO,
             "b.dwg", "b", "dwg"},
            // Components that begin with, end in and consist of such characters.
            {"C:\\" CP932_HYO "a\\x" CP932_HYO ".dwg", "C", "C:\\" CP932_HYO "a\\", CP932_HYO "a",
             "x" CP932_HYO ".dwg", "x" CP932_HYO, "dwg"},
            {"\\" CP932_HYO "\\" CP932_HYO "." CP932_HYO, "", "\\" CP932_HYO "\\", CP932_HYO,
             CP932_HYO "." CP932_HYO, CP932_HYO, CP932_HYO},
            {"C:\\a" CP932_SO, "C", "C:\\", "", "a" CP932_SO, "a" CP932_SO, ""},
            {CP932_ZUMEN "\\" CP932_SO CP932_SO "\\", "", CP932_ZUMEN "\\" CP932_SO CP932_SO "\\",
             CP932_SO CP932_SO, "", "", ""},
            // The drive is the character before the first colon, both bytes of it.
            {CP932_HYO ":\\x.dwg", CP932_HYO, CP932_HYO ":\\", "", "x.dwg", "x", "dwg"},
            // A half-width katakana is one byte: the backslash after it separates.
            {"C:\\" CP932_HALFWIDTH_A "\\b.dwg", "C", "C:\\" CP932_HALFWIDTH_A "\\",
             CP932_HALFWIDTH_A, "b.dwg", "b", "dwg"},
            // A lead byte at the very end is a character by itself.
            {"C:\\a\\" + cut932, "C", "C:\\a\\", "a", cut932, cut932, ""},
            {"C:\\a\\b." + cut932, "C", "C:\\a\\", "a", "b." + cut932, "b", cut932},
            {cut932, "", "", "", cut932, cut932, ""},
        },
        {
            {"C:\\" CP932_KINOU "\\" CP932_HYO, "dwg", "C:\\" CP932_KINOU "\\" CP932_HYO ".dwg"},
            {"C:\\data\\" CP932_HYO ".txt", ".." CP932_HYO, "C:\\data\\" CP932_HYO "." CP932_HYO},
            {"C:\\" CP932_HYO "\\", "dwg", ""},
            {"C:\\a\\" + cut932, "dwg", "C:\\a\\" + cut932 + ".dwg"},
        },
        {
            {"C:\\" CP932_KINOU "\\" CP932_HYO "\\", {"C:", CP932_KINOU, CP932_HYO}},
            {"\\" CP932_HYO "\\\\" CP932_HYO "a\\", {CP932_HYO, CP932_HYO "a"}},
            {CP932_SO, {CP932_SO}},
            {"a\\" + cut932, {"a", cut932}},
        },
        {
            {"x.dwg", "C:\\" CP932_KINOU "\\" CP932_HYO "\\base.dwg",
             "C:\\" CP932_KINOU "\\" CP932_HYO "\\x.dwg"},
            {"..\\x.dwg", "C:\\" CP932_KINOU "\\" CP932_HYO "\\base.dwg",
             "C:\\" CP932_KINOU "\\x.dwg"},
            {"..\\" CP932_ICHIRANHYO "\\", "C:\\" CP932_KINOU "\\" CP932_HYO "\\base.dwg",
             "C:\\" CP932_KINOU "\\" CP932_ICHIRANHYO "\\"},
            {CP932_HYO "\\" CP932_HYO, "C:\\" CP932_HYO, "C:\\" CP932_HYO "\\" CP932_HYO},
            {".\\" CP932_SO "\\y.dwg", "C:\\a\\" CP932_SO "\\", "C:\\a\\" CP932_SO "\\" CP932_SO
             "\\y.dwg"},
        },
        {
            {"C:\\" CP932_KINOU "\\a.dwg", "C:\\", CP932_KINOU "\\a.dwg"},  // in the guide
            {"C:\\" CP932_ICHIRANHYO "\\b.dwg", "C:\\", CP932_ICHIRANHYO "\\b.dwg"},
            {"C:\\" CP932_KINOU "\\" CP932_HYO "\\c.dwg", "C:\\" CP932_KINOU "\\base.dwg",
             CP932_HYO "\\c.dwg"},
            {"C:\\" CP932_HYO "\\x.dwg", "C:\\" CP932_HYO "a\\base.dwg", "..\\" CP932_HYO "\\x.dwg"},
            // Double-byte characters compare exactly; single-byte letters still fold.
            {"C:\\" CP932_A "\\x.dwg", "C:\\" CP932_DI "\\base.dwg", "..\\" CP932_A "\\x.dwg"},
            {"C:\\" CP932_DI "\\x.dwg", "C:\\" CP932_A "\\base.dwg", "..\\" CP932_DI "\\x.dwg"},
            {"C:\\" CP932_A "\\x.dwg", "C:\\" CP932_A "\\base.dwg", "x.dwg"},
            {"c:\\DATA\\" CP932_HYO "\\x.dwg", "C:\\data\\" CP932_HYO "\\b.dwg", "x.dwg"},
            {"C:\\" CP932_A "B\\x.dwg", "c:\\" CP932_A "b\\base.dwg", "x.dwg"},
        },
    });

    pages.push_back(CodePage{
        936,
        {{0x81, 0xFE}},
        {
            {"C:\\" CP936_TUZHI "\\" CP936_CHENG, "C", "C:\\" CP936_TUZHI "\\", CP936_TUZHI,
             CP936_CHENG, CP936_CHENG, ""},  // getName in the guide
            {"D:\\" CP936_CHENG "\\" CP936_CHENG "a.dwg", "D", "D:\\" CP936_CHENG "\\", CP936_CHENG,
             CP936_CHENG "a.dwg", CP936_CHENG "a", "dwg"},
            {"D:\\x\\a" CP936_CHENG "\\" CP936_CHENG ".b", "D", "D:\\x\\a" CP936_CHENG "\\",
             "a" CP936_CHENG, CP936_CHENG ".b", CP936_CHENG, "b"},
            // 0x80 is a character of its own in 936.
            {"C:\\\x80\\b.dwg", "C", "C:\\\x80\\", "\x80", "b.dwg", "b", "dwg"},
            {"C:\\a\\\xD5", "C", "C:\\a\\", "a", "\xD5", "\xD5", ""},
        },
        {
            {"C:\\" CP936_TUZHI "\\" CP936_CHENG, "dwg", "C:\\" CP936_TUZHI "\\" CP936_CHENG ".dwg"},
        },
        {
            {"\\" CP936_CHENG "\\" CP936_TUZHI CP936_CHENG "\\", {CP936_CHENG, CP936_TUZHI CP936_CHENG}},
            {"a\\\xD5", {"a", "\xD5"}},
        },
        {
            {"..\\" CP936_CHENG "\\x.dwg", "C:\\" CP936_TUZHI "\\" CP936_CHENG "\\base.dwg",
             "C:\\" CP936_TUZHI "\\" CP936_CHENG "\\x.dwg"},
        },
        {
            {"C:\\" CP936_TUZHI "\\" CP936_CHENG "\\x.dwg", "C:\\" CP936_TUZHI "\\b.dwg",
             CP936_CHENG "\\x.dwg"},
            {"C:\\" CP936_LAO "\\x.dwg", "C:\\" CP936_YIN "\\base.dwg", "..\\" CP936_LAO "\\x.dwg"},
            {"C:\\" CP936_YIN "\\x.dwg", "C:\\" CP936_YIN "\\base.dwg", "x.dwg"},
        },
    });

    pages.push_back(CodePage{
        950,
        {{0x81, 0xFE}},
        {
            {"C:\\" CP950_ZILIAO "\\" CP950_XU "\\" CP950_GONG ".dwg", "C",
             "C:\\" CP950_ZILIAO "\\" CP950_XU "\\", CP950_XU, CP950_GONG ".dwg", CP950_GONG, "dwg"},
            {"C:\\" CP950_GONG CP950_GAI, "C", "C:\\", "", CP950_GONG CP950_GAI,
             CP950_GONG CP950_GAI, ""},
            {"C:\\a\\\xB3", "C", "C:\\a\\", "a", "\xB3", "\xB3", ""},
        },
        {
            {"C:\\" CP950_XU "\\" CP950_GONG ".txt", "dwg", "C:\\" CP950_XU "\\" CP950_GONG ".dwg"},
        },
        {
            {"C:\\" CP950_XU CP950_GONG "\\" CP950_GAI, {"C:", CP950_XU CP950_GONG, CP950_GAI}},
        },
        {
            {CP950_GONG "\\x.dwg", "C:\\" CP950_XU "\\base.dwg",
             "C:\\" CP950_XU "\\" CP950_GONG "\\x.dwg"},
        },
        {
            {"C:\\" CP950_ZILIAO "\\" CP950_GONG "\\a.dwg", "C:\\" CP950_ZILIAO "\\base.dwg",
             CP950_GONG "\\a.dwg"},  // in the guide
            {"C:\\" CP950_XU "\\a.dwg", "C:\\" CP950_GONG "\\base.dwg", "..\\" CP950_XU "\\a.dwg"},
        },
    });

    // 1252: the bytes of the double-byte cases above, byte by byte.
    pages.push_back(CodePage{
        1252,
        {},
        {
            {"C:\\" CP932_KINOU "\\a.dwg", "C", "C:\\\x8B\x40\x94\\\\", "", "a.dwg", "a", "dwg"},
            {"C:\\" CP932_KINOU "a\\x.dwg", "C", "C:\\\x8B\x40\x94\\a\\", "a", "x.dwg", "x", "dwg"},
            {"C:\\data\\" CP932_HYO, "C", "C:\\data\\\x95\\", "\x95", "", "", ""},  // getFolder in the guide
            {"C:\\\xE9t\xE9\\\xC9.dwg", "C", "C:\\\xE9t\xE9\\", "\xE9t\xE9", "\xC9.dwg", "\xC9",
             "dwg"},
            {CP932_HYO ":\\x.dwg", "\\", CP932_HYO ":\\", ":", "x.dwg", "x", "dwg"},
        },
        {
            {"C:\\data\\" CP932_HYO ".txt", "dwg", ""},
            {"C:\\data\\" CP932_HYO, "dwg", ""},
        },
        {
            {"C:\\" CP932_KINOU "\\" CP932_HYO "\\", {"C:", "\x8B\x40\x94", "\x95"}},
        },
        {
            {CP932_HYO "\\x.dwg", "C:\\a\\base.dwg", "C:\\a\\\x95\\x.dwg"},
        },
        {
            {"C:\\" CP932_KINOU "\\a.dwg", "C:\\", "\x8B\x40\x94\\a.dwg"},
            {"C:\\data\\" CP932_HYO "x.dwg", "C:\\data\\" CP932_HYO "b.dwg", "x.dwg"},
            // The trail bytes of ア and ヂ fold as the letters they are in 1252.
            {"C:\\" CP932_A "\\x.dwg", "C:\\" CP932_DI "\\base.dwg", "x.dwg"},
        },
    });
    return pages;
}

// The interface's worked examples: ASCII paths, the same in every code page.
inline CodePage WorkedExamples()
{
    const std::string base = "C:\\a\\b\\base.dwg";
    CodePage examples;
    examples.number = 0;
    examples.decomposition = {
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
        {"\\\\srv\\share\\d\\e.dwg", "", "\\\\srv\\share\\d\\", "d", "e.dwg", "e", "dwg"},
        {"ab:c", "b", "", "", "ab:c", "ab:c", ""},
    };
    examples.pathAs = {
        {"C:\\a\\b.txt", "dwg", "C:\\a\\b.dwg"},   {"C:\\a\\b.txt", ".dwg", "C:\\a\\b.dwg"},
        {"C:\\a\\b.txt", "..dwg", "C:\\a\\b.dwg"}, {"C:\\a\\b", "dwg", "C:\\a\\b.dwg"},
        {"C:\\a\\t.tar.gz", "zip", "C:\\a\\t.tar.zip"}, {"C:\\a\\b.txt", "", "C:\\a\\b."},
        {"b.txt", "bak", "b.bak"},                 {"C:\\a\\", "dwg", ""},
        {"C:\\a\\.profile", "dwg", ""},
    };
    examples.split = {
        {"C:\\a\\b\\c.txt", {"C:", "a", "b", "c.txt"}},
        {"\\a\\\\b\\", {"a", "b"}},
        {"", {}},
    };
    examples.absolute = {
        {"x.txt", base, "C:\\a\\b\\x.txt"},       {"..\\x.txt", base, "C:\\a\\x.txt"},
        {"..\\..\\x.txt", base, "C:\\x.txt"},     {"..\\..\\..\\x.txt", base, "x.txt"},
        {".\\sub\\x.txt", base, "C:\\a\\b\\sub\\x.txt"}, {"sub\\", base, "C:\\a\\b\\sub\\"},
        {"sub\\..\\x.txt", base, "C:\\a\\b\\sub\\..\\x.txt"}, {".\\", base, "C:\\a\\b\\"},
        {"..\\", base, "C:\\a\\"},                {"..", base, "C:\\a\\b\\.."},
        {"\\x.txt", base, "C:\\a\\b\\x.txt"},     {"D:\\y\\x.txt", base, "D:\\y\\x.txt"},
        {"", base, ""},                           {"x.txt", "base.dwg", ""},
        {"x.txt", "C:\\a\\b", "C:\\a\\x.txt"},
    };
    examples.relative = {
        {"C:\\a\\b\\c.txt", base, "c.txt"},       {"C:\\a\\b\\c\\d.txt", base, "c\\d.txt"},
        {"C:\\a\\x\\d.txt", base, "..\\x\\d.txt"}, {"C:\\x.txt", base, "..\\..\\x.txt"},
        {"C:\\ab\\c.txt", base, "..\\..\\ab\\c.txt"}, {"c:\\A\\B\\c.txt", base, "c.txt"},
        {"D:\\a\\b\\c.txt", base, "D:\\a\\b\\c.txt"}, {"C:\\a\\b\\", base, ".\\"},
        {"C:\\a\\", base, "..\\"},                {"C:\\a\\b\\..\\c.txt", base, "..\\c.txt"},
        {"rel\\c.txt", base, "rel\\c.txt"},       {"C:\\a\\b\\c.txt", "base.dwg", ""},
        {"C:\\a\\b\\c.txt", "C:\\a\\b", "b\\c.txt"}, {"C:\\a\\b\\c.txt", "C:\\", "a\\b\\c.txt"},
    };
    return examples;
}

// The operations under test, however they are reached.
class Operations
{
public:
    virtual ~Operations() = default;
    virtual std::string Drive(const std::string& path) = 0;
    virtual std::string Directory(const std::string& path) = 0;
    virtual std::string Folder(const std::string& path) = 0;
    virtual std::string Name(const std::string& path) = 0;
    virtual std::string Title(const std::string& path) = 0;
    virtual std::string Extension(const std::string& path) = 0;
    virtual std::string PathAs(const std::string& path, const std::string& extension) = 0;
    virtual std::vector<std::string> Split(const std::string& path) = 0;
    virtual std::string AbsPath(const std::string& path, const std::string& base) = 0;
    virtual std::string RelPath(const std::string& path, const std::string& base) = 0;
};

// The library's own object, as a client calls it. doSplitPath appends behind what the
// list holds and counts it.
class ThroughTheObject : public Operations
{
public:
    std::string Drive(const std::string& p) override { return m_info.getDrive(p.c_str()); }
    std::string Directory(const std::string& p) override { return m_info.getDirectory(p.c_str()); }
    std::string Folder(const std::string& p) override { return m_info.getFolder(p.c_str()); }
    std::string Name(const std::string& p) override { return m_info.getName(p.c_str()); }
    std::string Title(const std::string& p) override { return m_info.getTitle(p.c_str()); }
    std::string Extension(const std::string& p) override { return m_info.getExtention(p.c_str()); }
    std::string PathAs(const std::string& p, const std::string& e) override
    {
        return m_info.getPathAs(p.c_str(), e.c_str());
    }
    std::vector<std::string> Split(const std::string& p) override
    {
        std::vector<std::string> parts = {"kept"};
        int count = CKvPathInfoTestAccess::Split(m_info, p, parts);
        EXPECT_EQ(static_cast<int>(parts.size()), count);
        EXPECT_EQ("kept", parts.front());
        parts.erase(parts.begin());
        return parts;
    }
    std::string AbsPath(const std::string& p, const std::string& b) override
    {
        return m_info.getAbsPath(p.c_str(), b.c_str());
    }
    std::string RelPath(const std::string& p, const std::string& b) override
    {
        return m_info.getRelPath(p.c_str(), b.c_str());
    }

private:
    CKvPathInfo m_info;
};

// Bytes as the failure messages show them: printable ASCII as it is, the rest in hex.
inline std::string Shown(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string shown = "\"";
    for (char c : text)
    {
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F)
        {
            shown += c;
        }
        else
        {
            shown += "<";
            shown += digits[b >> 4];
            shown += digits[b & 15];
            shown += ">";
        }
    }
    return shown + "\"";
}

inline void ExpectCases(Operations& ops, const CodePage& page)
{
    for (const Decomposition& c : page.decomposition)
    {
        SCOPED_TRACE("path " + Shown(c.path));
        EXPECT_EQ(Shown(c.drive), Shown(ops.Drive(c.path))) << "getDrive";
        EXPECT_EQ(Shown(c.directory), Shown(ops.Directory(c.path))) << "getDirectory";
        EXPECT_EQ(Shown(c.folder), Shown(ops.Folder(c.path))) << "getFolder";
        EXPECT_EQ(Shown(c.name), Shown(ops.Name(c.path))) << "getName";
        EXPECT_EQ(Shown(c.title), Shown(ops.Title(c.path))) << "getTitle";
        EXPECT_EQ(Shown(c.extension), Shown(ops.Extension(c.path))) << "getExtention";
    }
    for (const PathAs& c : page.pathAs)
    {
        SCOPED_TRACE("path " + Shown(c.path) + " extension " + Shown(c.extension));
        EXPECT_EQ(Shown(c.expected), Shown(ops.PathAs(c.path, c.extension))) << "getPathAs";
    }
    for (const Split& c : page.split)
    {
        SCOPED_TRACE("path " + Shown(c.path));
        std::vector<std::string> expected, got;
        for (const std::string& part : c.parts) expected.push_back(Shown(part));
        for (const std::string& part : ops.Split(c.path)) got.push_back(Shown(part));
        EXPECT_EQ(expected, got) << "doSplitPath";
    }
    for (const Conversion& c : page.absolute)
    {
        SCOPED_TRACE("path " + Shown(c.path) + " base " + Shown(c.base));
        EXPECT_EQ(Shown(c.expected), Shown(ops.AbsPath(c.path, c.base))) << "getAbsPath";
    }
    for (const Conversion& c : page.relative)
    {
        SCOPED_TRACE("path " + Shown(c.path) + " base " + Shown(c.base));
        EXPECT_EQ(Shown(c.expected), Shown(ops.RelPath(c.path, c.base))) << "getRelPath";
    }
}

// The cases of one code page; fails the test when there are none.
inline CodePage CasesOf(unsigned int number)
{
    for (CodePage& page : CodePages())
        if (page.number == number) return page;
    ADD_FAILURE() << "no cases for code page " << number;
    return CodePage{};
}

}  // namespace codepage_cases

#endif
