// The version comparison's field conversion against the C runtime's _wtoi, on a table
// of odd fields and on every UTF-16 code unit as leading, digit and trailing character.
#include "globaldata/wtoi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>

namespace {

// Writes each code unit as four hexadecimal digits and a space, so a failure on a control or
// non-ASCII character can still be read: L"-5" gives "002D 0035 ".
std::string Hex(const std::wstring& text)
{
    std::string out;
    char buffer[8];
    for (const wchar_t c : text)
    {
        std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned int>(c));
        out += buffer;
    }
    return out;
}

void ExpectSame(const std::wstring& text)
{
    // The expectation is non-fatal, so the caller goes on to its next string after a mismatch.
    EXPECT_EQ(orvane::detail::Wtoi(text.c_str()), _wtoi(text.c_str())) << Hex(text);
}

TEST(WtoiAgainstMsvcrt, OddFields)
{
    // A hexadecimal escape takes in every hexadecimal digit that follows, so a digit after one
    // needs a separate literal. The large numbers tell saturation from wrap-around: 4294967297 is
    // 2^32 + 1 and would come out as 1 if cut to 32 bits.
    const wchar_t* const fields[] = {
        L"",
        L"0",
        L"7",
        L"-0",
        L"+0",
        L"42",
        L"-42",
        L"+42",
        L"007",
        L" 1",
        L"  +5",
        L"\t\n\v\f\r7",
        L"\x3000"
        L"8",
        L"\xA0"
        L"9",
        L"\x2028"
        L"2",
        L"\x85"
        L"4",
        L"\x1C"
        L"6",
        L"\x200B"
        L"5",
        L"\xFEFF"
        L"5",
        L"+-5",
        L"-+5",
        L"- 5",
        L"--5",
        L"++5",
        L"+",
        L"-",
        L" ",
        L"1 2",
        L"12abc",
        L"abc12",
        L"0x1A",
        L"1e5",
        L"3.9",
        L"\xFF11\xFF12",
        L"\x0661\x0660",
        L"\x0969",
        L"3\xFF11",
        L"\xD835\xDFCE",
        L"2147483647",
        L"2147483648",
        L"-2147483647",
        L"-2147483648",
        L"-2147483649",
        L"4294967295",
        L"4294967296",
        L"4294967297",
        L"-4294967296",
        L"18446744073709551617",
        L"9223372036854775807",
        L"9223372036854775808",
        L"-9223372036854775809",
        L"99999999999999999999999999999999",
        L"-99999999999999999999999999999999",
        L"  -0002147483648xyz",
        L"000000000000000000000000000000012",
    };
    for (const wchar_t* field : fields) ExpectSame(field);
}

TEST(WtoiAgainstMsvcrt, EveryCodeUnit)
{
    // As leading character (white space or not), as a digit, and after a digit.
    for (unsigned int u = 1; u <= 0xFFFF; ++u)
    {
        // The count starts at 1 because a zero unit would end the string. Surrogates are tried
        // too, each without its partner.
        const wchar_t c = static_cast<wchar_t>(u);
        ExpectSame(std::wstring(1, c));
        ExpectSame(std::wstring(1, c) + L"5");
        ExpectSame(std::wstring(L"-") + c + L"1");
        // With '7' in the middle the text reads 172, with 'x' conversion stops at 1.
        ExpectSame(std::wstring(L"1") + c + L"2");
        // Stops after the first failing unit, once its four strings have run, to keep the log
        // short.
        if (HasFailure()) break;
    }
}

}  // namespace
