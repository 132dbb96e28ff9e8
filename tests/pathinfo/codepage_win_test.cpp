// Paths in the process's ANSI code page through Orvane.dll: one process per code
// page, chosen by LANG/LC_ALL under Wine (tests/pathinfo/CMakeLists.txt), with the
// code page it must be in ORVANE_TEST_CODEPAGE. A process that is not in that code
// page fails at once, so a missing locale cannot pass as 1252.
#include "orvane/pathinfo.h"
#include "tests/pathinfo/codepage_cases.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using codepage_cases::CodePage;

unsigned int ExpectedCodePage()
{
    const char* text = std::getenv("ORVANE_TEST_CODEPAGE");
    return text == nullptr ? 0u : static_cast<unsigned int>(std::strtoul(text, nullptr, 10));
}


class AnsiCodePage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(0u, ExpectedCodePage()) << "ORVANE_TEST_CODEPAGE names no code page";
        ASSERT_EQ(ExpectedCodePage(), GetACP())
            << "the process is not in the code page its locale should give";
    }
};

// The cases' lead bytes are the system's, for this code page.
TEST_F(AnsiCodePage, LeadBytesAreTheSystems)
{
    const CodePage page = codepage_cases::CasesOf(GetACP());
    for (unsigned int b = 0; b < 256; ++b)
    {
        bool lead = false;
        for (const auto& range : page.leadBytes) lead = lead || (b >= range.first && b <= range.second);
        EXPECT_EQ(lead, IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(b)) != FALSE) << "byte " << b;
    }
    CPINFO info = {};
    ASSERT_NE(FALSE, GetCPInfo(CP_ACP, &info));
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2)
        ranges.emplace_back(info.LeadByte[i], info.LeadByte[i + 1]);
    EXPECT_EQ(page.leadBytes, ranges);
}

TEST_F(AnsiCodePage, PathsAreTakenApartCharacterByCharacter)
{
    codepage_cases::ThroughTheObject ops;
    codepage_cases::ExpectCases(ops, codepage_cases::CasesOf(GetACP()));
}

TEST_F(AnsiCodePage, WorkedExamplesAreUnchanged)
{
    codepage_cases::ThroughTheObject ops;
    codepage_cases::ExpectCases(ops, codepage_cases::WorkedExamples());
}

}  // namespace
