// The path operations with the lead bytes of a code page given: each code page's
// table of paths (codepage_cases.h), and the interface's worked examples, which no
// code page changes. Natively the library itself has no ANSI code page and takes
// paths apart byte by byte, as in 1252.
#include "orvane/pathinfo.h"
#include "pathinfo/pathtext.h"
#include "tests/pathinfo/codepage_cases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace pt = orvane::pathtext;
using codepage_cases::CodePage;

pt::LeadBytes LeadBytesOf(const CodePage& page)
{
    pt::LeadBytes lead;
    for (const auto& range : page.leadBytes) lead.Add(range.first, range.second);
    return lead;
}

// The portable operations with the given lead bytes.
class WithLeadBytes : public codepage_cases::Operations
{
public:
    explicit WithLeadBytes(const pt::LeadBytes& lead) : m_lead(lead) {}

    std::string Drive(const std::string& p) override { return std::string(pt::DriveOf(p, m_lead)); }
    std::string Directory(const std::string& p) override
    {
        return std::string(pt::DirectoryOf(p, '\\', m_lead));
    }
    std::string Folder(const std::string& p) override
    {
        return std::string(pt::FolderOf(p, '\\', m_lead));
    }
    std::string Name(const std::string& p) override
    {
        return std::string(pt::NameOf(p, '\\', m_lead));
    }
    std::string Title(const std::string& p) override
    {
        return std::string(pt::TitleOf(pt::NameOf(p, '\\', m_lead), m_lead));
    }
    std::string Extension(const std::string& p) override
    {
        return std::string(pt::ExtensionOf(pt::NameOf(p, '\\', m_lead), m_lead));
    }
    std::string PathAs(const std::string& p, const std::string& e) override
    {
        std::string result = "stale";
        pt::PathAs(result, p, e, '\\', m_lead);
        return result;
    }
    std::vector<std::string> Split(const std::string& p) override
    {
        std::vector<std::string> parts;
        pt::Split(p, '\\', m_lead, parts);
        return parts;
    }
    std::string AbsPath(const std::string& p, const std::string& b) override
    {
        std::string result = "stale";
        pt::AbsolutePath(result, p, b, '\\', m_lead);
        return result;
    }
    std::string RelPath(const std::string& p, const std::string& b) override
    {
        std::string result = "stale";
        pt::RelativePath(result, p, b, '\\', m_lead);
        return result;
    }

private:
    const pt::LeadBytes& m_lead;
};


class CodePageTest : public ::testing::TestWithParam<unsigned int>
{
};

TEST_P(CodePageTest, TakesPathsApartCharacterByCharacter)
{
    const CodePage page = codepage_cases::CasesOf(GetParam());
    const pt::LeadBytes lead = LeadBytesOf(page);
    WithLeadBytes ops(lead);
    codepage_cases::ExpectCases(ops, page);
}

TEST_P(CodePageTest, WorkedExamplesAreUnchanged)
{
    const pt::LeadBytes lead = LeadBytesOf(codepage_cases::CasesOf(GetParam()));
    WithLeadBytes ops(lead);
    codepage_cases::ExpectCases(ops, codepage_cases::WorkedExamples());
}

INSTANTIATE_TEST_SUITE_P(AnsiCodePages, CodePageTest, ::testing::Values(932u, 936u, 950u, 1252u),
                         [](const ::testing::TestParamInfo<unsigned int>& info) {
                             return "CP" + std::to_string(info.param);
                         });

TEST(CodePageLeadBytes, TellTheCharacterThatBeginsAtAByte)
{
    const pt::LeadBytes lead = LeadBytesOf(codepage_cases::CasesOf(932));
    EXPECT_TRUE(lead.Any());
    EXPECT_FALSE(pt::LeadBytes().Any());
    const std::string text = "\x95\x5C" "a\xB1\x95";
    EXPECT_EQ(2u, lead.CharSize(text, 0));  // a lead byte and its trail
    EXPECT_EQ(1u, lead.CharSize(text, 2));  // ASCII
    EXPECT_EQ(1u, lead.CharSize(text, 3));  // half-width katakana: no lead byte
    EXPECT_EQ(1u, lead.CharSize(text, 4));  // a lead byte at the very end
    EXPECT_EQ(1u, pt::LeadBytes().CharSize(text, 0));
    // A lead byte takes whatever byte follows it, as CharNextA does: a colon or a dot
    // there belongs to the character and does not count.
    EXPECT_EQ("", std::string(pt::DriveOf("\x95:x", lead)));
    EXPECT_EQ("\x95:", std::string(pt::DriveOf("\x95::", lead)));
    EXPECT_EQ("", std::string(pt::ExtensionOf("a\x95.", lead)));
}

TEST(CodePageLeadBytes, CaseFoldsOnlyForSingleByteLetters)
{
    const pt::LeadBytes lead932 = LeadBytesOf(codepage_cases::CasesOf(932));
    const pt::LeadBytes none;
    struct Case
    {
        std::string a, b;
        bool same932, sameByBytes;
    };
    const std::vector<Case> cases = {
        {"\x83\x41", "\x83\x61", false, true},        // ア, ヂ
        {"\x83\x41" "B", "\x83\x41" "b", true, true},  // アB, アb
        {"DATA", "data", true, true},
        {"\x95\x5C", "\x95\x5C", true, true},
        {"\x95\x5C", "\x95\x5C" "a", false, false},      // equal lengths first
        {"a\x95", "A\x95", true, true},                // a lead byte at the end compares as a byte
        {"a\x95", "a\x96", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(codepage_cases::Shown(c.a) + " and " + codepage_cases::Shown(c.b));
        EXPECT_EQ(c.same932, pt::SameComponent(c.a, c.b, lead932));
        EXPECT_EQ(c.same932, pt::SameComponent(c.b, c.a, lead932));
        EXPECT_EQ(c.sameByBytes, pt::SameComponent(c.a, c.b, none));
    }
}

// Natively there is no ANSI code page: the object takes paths apart byte by byte,
// with the results of 1252.
TEST(CodePageNative, TheObjectTakesPathsApartByteByByte)
{
    EXPECT_FALSE(pt::AnsiLeadBytes().Any());
    codepage_cases::ThroughTheObject ops;
    codepage_cases::ExpectCases(ops, codepage_cases::CasesOf(1252));
    codepage_cases::ExpectCases(ops, codepage_cases::WorkedExamples());
}

}  // namespace
