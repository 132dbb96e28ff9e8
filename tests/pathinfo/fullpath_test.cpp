// CKvPathInfo::GetFullPath against real directories on drive C: of the test's
// private Wine prefix. Each test starts in a known current directory and checks
// that every call leaves it as it was.
#include "orvane/pathinfo.h"

#include <windows.h>

#include "tests/common/wintest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testkit::CurrentDirectory;

using testkit::Narrow;

// Each test hands a base file name and a path to GetFullPath through Call, which fills the buffer
// with this value first and afterwards looks for it past bufferSize and checks the current
// directory. The suite builds a small directory tree once, and every test starts in elsewhere, a
// directory that is not the base's. A result under elsewhere therefore shows that the base was not
// used. The failure tests also rely on this value: a refused call must leave every element equal
// to it.
const wchar_t kSentinel = 0xBEEF;

class GetFullPathTest : public ::testing::Test
{
protected:
    // C:\orvane-pathinfo-<pid>\ with a\b\sub and elsewhere\ below it.
    static std::wstring s_root;
    // Doubles as the mark that this run made the root: the root is created first, so an empty list
    // means there is nothing of ours to delete.
    static std::vector<std::wstring> s_created;

    static void SetUpTestSuite()
    {
        s_root = L"C:\\orvane-pathinfo-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        // Parents come before children because CreateDirectoryW makes only the last component of a
        // path.
        for (const wchar_t* sub : {L"", L"a", L"a\\b", L"a\\b\\sub", L"elsewhere"})
        {
            std::wstring directory = s_root + sub;
            ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr))
                << Narrow(directory) << " error " << GetLastError();
            s_created.push_back(directory);
        }
    }

    static void TearDownTestSuite()
    {
        SetCurrentDirectoryW(L"C:\\");
        // Everything below the root goes, whatever a test left there; only when this run
        // made the root (a folder of that name already there is left as it is).
        if (!s_created.empty()) testkit::RemoveTree(s_root);
        // When the suite is repeated in one process, stale entries would make a failed setup look
        // like a successful one, and teardown would then delete a folder this run did not make.
        s_created.clear();
    }

    void SetUp() override
    {
        m_start = s_root + L"elsewhere";
        ASSERT_TRUE(SetCurrentDirectoryW(m_start.c_str()));
        // Read back so that later comparisons use the spelling the system reports.
        m_start = CurrentDirectory();
    }

    // Windows does not remove a directory that is a process's current one, so each test steps out
    // of the tree.
    void TearDown() override { SetCurrentDirectoryW(L"C:\\"); }

    // Calls GetFullPath with a sentinel-filled buffer; checks that the current
    // directory is back and nothing was written beyond bufferSize.
    struct Outcome
    {
        int result;
        std::wstring text;            // up to the terminator, when result is 1
        std::vector<wchar_t> buffer;  // the whole buffer afterwards
    };
    Outcome Call(const wchar_t* base, const wchar_t* path, unsigned int bufferSize,
                 size_t allocated = 0)
    {
        Outcome outcome;
        std::wstring before = CurrentDirectory();
        // At least eight guard elements follow the usable part, so even with bufferSize 0 the
        // pointer passed is not null.
        outcome.buffer.assign(std::max<size_t>(allocated, bufferSize + 8), kSentinel);
        outcome.result = CKvPathInfo::GetFullPath(base, path, outcome.buffer.data(), bufferSize);
        EXPECT_EQ(Narrow(before), Narrow(CurrentDirectory())) << "current directory not restored";
        for (size_t i = bufferSize; i < outcome.buffer.size(); ++i)
        {
            if (outcome.buffer[i] != kSentinel)
            {
                ADD_FAILURE() << "written beyond bufferSize at " << i;
                break;
            }
        }
        // After a failure the buffer may hold no terminator, so it is read as a string only on
        // success.
        if (outcome.result == 1) outcome.text = outcome.buffer.data();
        return outcome;
    }

    std::wstring m_start;
};

std::wstring GetFullPathTest::s_root;
std::vector<std::wstring> GetFullPathTest::s_created;

TEST_F(GetFullPathTest, ResolvesAgainstTheBaseDirectory)
{
    // doc.dwg is never created; only the directories before it exist.
    const std::wstring base = s_root + L"a\\b\\doc.dwg";
    struct Case
    {
        const wchar_t* path;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {L"x.txt", s_root + L"a\\b\\x.txt"},
        {L"..\\x.txt", s_root + L"a\\x.txt"},
        {L".\\sub\\..\\x.txt", s_root + L"a\\b\\x.txt"},
        {L"sub/x.txt", s_root + L"a\\b\\sub\\x.txt"},
        {L"\\x.txt", L"C:\\x.txt"},
        {L"D:\\y\\x.txt", L"D:\\y\\x.txt"},
        {L"sub\\", s_root + L"a\\b\\sub\\"},
        {L"C:\\q\\.\\r\\..\\x.txt", L"C:\\q\\x.txt"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.path));
        Outcome outcome = Call(base.c_str(), c.path, MAX_PATH);
        ASSERT_EQ(1, outcome.result);
        EXPECT_EQ(Narrow(c.expected), Narrow(outcome.text));
    }
}

TEST_F(GetFullPathTest, UsesOnlyTheDriveAndDirectoryOfTheBase)
{
    struct Case
    {
        const char* label;
        std::wstring base;
        std::wstring expected;
    };
    const std::wstring longDirectory(300, L'd');
    // Without a trailing separator the last component counts as a file name: for a\b the directory
    // is a\, giving a\x.txt. Where the base gives no directory that can be entered, the path
    // resolves against the starting directory.
    const std::vector<Case> cases = {
        {"base without trailing separator", s_root + L"a\\b", s_root + L"a\\x.txt"},
        {"base directory with separator", s_root + L"a\\b\\", s_root + L"a\\b\\x.txt"},
        {"forward slashes in the base", s_root + L"a/b/doc.dwg", s_root + L"a\\b\\x.txt"},
        {"base naming no existing directory", s_root + L"missing\\doc.dwg", m_start + L"\\x.txt"},
        {"base without drive or directory", L"doc.dwg", m_start + L"\\x.txt"},
        {"empty base", L"", m_start + L"\\x.txt"},
        {"directory part too long for the split", s_root + longDirectory + L"\\doc.dwg",
         m_start + L"\\x.txt"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Outcome outcome = Call(c.base.c_str(), L"x.txt", MAX_PATH);
        ASSERT_EQ(1, outcome.result);
        EXPECT_EQ(Narrow(c.expected), Narrow(outcome.text));
    }
}

TEST_F(GetFullPathTest, NullArgumentsTouchNothing)
{
    const std::wstring base = s_root + L"a\\b\\doc.dwg";
    EXPECT_EQ(0, Call(nullptr, L"x.txt", MAX_PATH).result);
    EXPECT_EQ(0, Call(base.c_str(), nullptr, MAX_PATH).result);
    // Called directly, since Call always supplies a buffer.
    EXPECT_EQ(0, CKvPathInfo::GetFullPath(base.c_str(), L"x.txt", nullptr, MAX_PATH));
    EXPECT_EQ(Narrow(m_start), Narrow(CurrentDirectory()));
    // The list still reads the outer string base, because the loop variable of the same name comes
    // into scope only in the body.
    for (const wchar_t* base : {static_cast<const wchar_t*>(nullptr), base.c_str()})
    {
        Outcome outcome = Call(base, nullptr, MAX_PATH);
        EXPECT_EQ(0, outcome.result);
        EXPECT_TRUE(std::all_of(outcome.buffer.begin(), outcome.buffer.end(),
                                [](wchar_t c) { return c == kSentinel; }));
    }
}

TEST_F(GetFullPathTest, ResultMustFitTheBuffer)
{
    const std::wstring base = s_root + L"a\\b\\doc.dwg";
    const std::wstring expected = s_root + L"a\\b\\x.txt";
    // One more than the length, for the terminator.
    const unsigned int needed = static_cast<unsigned int>(expected.size() + 1);

    Outcome exact = Call(base.c_str(), L"x.txt", needed);
    ASSERT_EQ(1, exact.result);
    EXPECT_EQ(Narrow(expected), Narrow(exact.text));

    // needed - 1 has room for every character but not for the terminator.
    for (unsigned int size : {needed - 1, 1u, 0u})
    {
        SCOPED_TRACE(size);
        Outcome outcome = Call(base.c_str(), L"x.txt", size);
        EXPECT_EQ(0, outcome.result);
        EXPECT_TRUE(std::all_of(outcome.buffer.begin(), outcome.buffer.end(),
                                [](wchar_t c) { return c == kSentinel; }));
    }
}

TEST_F(GetFullPathTest, FullPathLongerThanMaxPathFails)
{
    const std::wstring base = s_root + L"a\\b\\doc.dwg";
    // The path alone is 256 characters, below MAX_PATH; the base's directory adds at least 25 more
    // and takes the result past it. The buffer of 1024 would hold that, so its size is not what
    // makes the call fail.
    const std::wstring path = std::wstring(250, L'n') + L"\\x.txt";
    Outcome outcome = Call(base.c_str(), path.c_str(), 1024);
    EXPECT_EQ(0, outcome.result);
    EXPECT_TRUE(std::all_of(outcome.buffer.begin(), outcome.buffer.end(),
                            [](wchar_t c) { return c == kSentinel; }));
}

TEST_F(GetFullPathTest, RestoresACurrentDirectoryLongerThanMaxPath)
{
    // Directories whose full path exceeds 260 characters, created with the
    // extended-length prefix.
    std::wstring directory = s_root + L"elsewhere";
    std::vector<std::wstring> made;
    // Each level adds 61 characters. With a four-digit process id the lengths run 33, 94, 155,
    // 216, 277, 338, so the loop ends after five levels.
    while (directory.size() <= 300)
    {
        directory += L"\\" + std::wstring(60, L'L');
        if (!CreateDirectoryW((L"\\\\?\\" + directory).c_str(), nullptr)) break;
        made.push_back(L"\\\\?\\" + directory);
    }
    // directory grows before its creation is tried, so its length alone does not prove that the
    // last level exists; the count of five does.
    bool entered =
        directory.size() > 300 && made.size() == 5 && SetCurrentDirectoryW(directory.c_str());
    if (entered)
    {
        ASSERT_EQ(Narrow(directory), Narrow(CurrentDirectory()));
        const std::wstring base = s_root + L"a\\b\\doc.dwg";
        // The directory to be restored is longer than MAX_PATH while the result is short, so
        // success here depends on saving the current directory without that limit.
        Outcome outcome = Call(base.c_str(), L"x.txt", MAX_PATH);
        EXPECT_EQ(1, outcome.result);
        EXPECT_EQ(Narrow(s_root + L"a\\b\\x.txt"), Narrow(outcome.text));
        EXPECT_EQ(Narrow(directory), Narrow(CurrentDirectory()));
    }
    SetCurrentDirectoryW(L"C:\\");
    if (!entered)
        GTEST_SKIP() << "the platform does not allow a current directory of " << directory.size()
                     << " characters";
}

}  // namespace
