// CKvGlobalData::VersionCompare and its field conversion.
#include "orvane/globaldata.h"

#include "globaldata/wtoi.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

constexpr long kResultSentinel = 0x5EED;

std::string Narrow(const wchar_t* text)
{
    if (!text) return "(null)";
    std::string out;
    for (; *text; ++text) out += (*text >= 0x20 && *text < 0x7F) ? static_cast<char>(*text) : '?';
    return out;
}

struct Case
{
    const wchar_t* first;  // null: a null pointer
    const wchar_t* second;
    long result;  // what is written through the third argument
    int returned;
};

void Check(const Case& c)
{
    SCOPED_TRACE("\"" + Narrow(c.first) + "\" vs \"" + Narrow(c.second) + "\"");
    // The function takes non-const pointers; work on copies and check they stay intact.
    std::wstring first = c.first ? c.first : L"";
    std::wstring second = c.second ? c.second : L"";
    const std::wstring firstBefore = first;
    const std::wstring secondBefore = second;
    long result = kResultSentinel;
    const int returned = CKvGlobalData::VersionCompare(c.first ? &first[0] : nullptr,
                                                       c.second ? &second[0] : nullptr, &result);
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(first, firstBefore);
    EXPECT_EQ(second, secondBefore);
}

TEST(VersionCompare, WorkedExamples)
{
    const Case cases[] = {
        {L"10.3.0.121", L"10.0.3.0", 3, 1},    // 10 = 10, then 3 > 0
        {L"10.0.3.0", L"10.3.0.121", 2, 1},    // 10 = 10, then 0 < 3
        {L"10.3.0.121", L"10.3.0.121", 3, 1},  // three equal fields
        {L"10.3.0.121", L"10.3.0.200", 3, 1},  // fourth field not compared
        {L"10.3.0.121", L"10.3.1.0", 2, 1},    // third field 0 < 1
        {L"9.0.0.0", L"10.0.0.0", 2, 1},       // numeric, not textual
        {L"1.9.0.0", L"1.10.0.0", 2, 1},
        {L"1.2.3", L"1.2.4", 3, 1},  // third field never converted
        {L"1.2", L"1.3", 3, 1},      // only the first field is followed by '.'
        {L"1.3", L"1.2", 3, 1},
        {L"1.2.3", L"1.3", 3, 1},         // second fields 2 and 1 (kept)
        {L"10.3", L"10.3.0.121", 3, 1},   // second fields 10 (kept) and 3
        {L"10..3.0", L"10.0.3.0", 3, 1},  // the empty field counts as 0
        {L"a.1.0.0", L"0.1.0.0", 3, 1},   // no digits counts as 0
        {L"10", L"10.0", 0, 0},           // first string has no '.'
        {L"10.0", L"10", 0, 0},           // second string has no '.'
        {L"", L"1.0", 0, 0},
        {nullptr, L"1.0", 0, 0},
    };
    for (const Case& c : cases) Check(c);
}

TEST(VersionCompare, FieldsAndFailures)
{
    const Case cases[] = {
        // White space and signs in a field.
        {L"  7.1.0.0", L"7.1.0.0", 3, 1},
        {L"7.1.0.0", L"  7.1.0.0", 3, 1},
        {L"-1.0.0.0", L"0.0.0.0", 2, 1},
        {L"0.0.0.0", L"-1.0.0.0", 3, 1},
        {L"+2.0", L"2.0", 3, 1},
        {L"\t\n1. 2.0", L"1.3.0", 2, 1},
        {L"- 1.0", L"0.0", 3, 1},     // no digit right after the sign: 0
        {L"1x.5.0", L"1.6.0", 2, 1},  // digits up to the first other character
        {L"0x10.0", L"1.0", 2, 1},    // no hexadecimal: 0
        // Each side keeps its last field once it runs out.
        {L"5.", L"5.1.", 3, 1},  // second fields 5 (kept) and 1
        {L"1.", L"1.5.", 2, 1},  // second fields 1 (kept) and 5
        {L"2.", L"2.", 3, 1},
        {L".", L".", 3, 1},  // empty fields are 0
        {L"...", L"0.0.0.", 3, 1},
        {L"1.1.1.", L"1.1.2.", 2, 1},
        {L"1.1.2.", L"1.1.1.", 3, 1},
        {L"1.2.3.4.", L"1.2.3.5.", 3, 1},  // at most three fields, even with a fourth '.'
        {L"1.2.3.4.5", L"1.2.3.9.0", 3, 1},
        // Overflowing fields saturate.
        {L"99999999999.0", L"2147483647.0", 3, 1},
        {L"2147483647.0", L"99999999999.0", 3, 1},
        {L"-99999999999.0", L"-2147483648.0", 3, 1},
        {L"-2147483649.0", L"-2147483647.0", 2, 1},
        // Failures.
        {L"", L"", 0, 0},
        {nullptr, nullptr, 0, 0},
        {L"1.0", nullptr, 0, 0},
        {L"1.0", L"", 0, 0},
        {L"abc", L"1.0", 0, 0},
        {L"1,0", L"1.0", 0, 0},
    };
    for (const Case& c : cases) Check(c);
}

TEST(VersionCompare, ResultIsZeroedBeforeAnythingElse)
{
    wchar_t none[] = L"10";
    wchar_t ok[] = L"10.0";
    long result = 3;
    EXPECT_EQ(CKvGlobalData::VersionCompare(none, ok, &result), 0);
    EXPECT_EQ(result, 0);
    result = -77;
    EXPECT_EQ(CKvGlobalData::VersionCompare(ok, none, &result), 0);
    EXPECT_EQ(result, 0);
    result = 2;
    EXPECT_EQ(CKvGlobalData::VersionCompare(nullptr, nullptr, &result), 0);
    EXPECT_EQ(result, 0);
}

TEST(VersionCompare, NullResultPointerIsRefused)
{
    wchar_t a[] = L"1.0";
    wchar_t b[] = L"2.0";
    EXPECT_EQ(CKvGlobalData::VersionCompare(a, b, nullptr), 0);
}

TEST(VersionCompare, LongStrings)
{
    // Thousands of characters: long digit runs, padding and many fields.
    const std::wstring pad(5000, L' ');
    const std::wstring zeros(5000, L'0');
    const std::wstring tail = L"." + std::wstring(3000, L'9');
    std::wstring manyFields;
    for (int i = 0; i < 2000; ++i) manyFields += L"4.";

    const std::vector<std::pair<std::wstring, std::wstring>> lower = {
        {pad + L"1.0", L"2.0"},
        {zeros + L"1.0.0", zeros + L"2.0.0"},  // leading zeros are plain digits
        {L"1.0" + tail, L"1.1" + tail},        // long text after the last '.'
        {L"3." + manyFields, L"4." + manyFields},
        {L"4.4.3." + manyFields, manyFields},          // third fields 3 and 4
        {std::wstring(4000, L'.') + L"0", L"0.0.1."},  // empty fields (0) against 1
    };
    for (const auto& row : lower)
    {
        SCOPED_TRACE(std::to_string(row.first.size()) + " vs " + std::to_string(row.second.size()));
        std::wstring a = row.first;
        std::wstring b = row.second;
        long result = kResultSentinel;
        EXPECT_EQ(CKvGlobalData::VersionCompare(&a[0], &b[0], &result), 1);
        EXPECT_EQ(result, 2);
        EXPECT_EQ(CKvGlobalData::VersionCompare(&b[0], &a[0], &result), 1);
        EXPECT_EQ(result, 3);
        EXPECT_EQ(a, row.first);
        EXPECT_EQ(b, row.second);
    }
    std::wstring noDot(100000, L'7');
    std::wstring ok = L"1.0";
    long result = kResultSentinel;
    EXPECT_EQ(CKvGlobalData::VersionCompare(&noDot[0], &ok[0], &result), 0);
    EXPECT_EQ(result, 0);
}

TEST(FieldConversion, FollowsWtoi)
{
    struct Row
    {
        const wchar_t* text;
        int value;
    };
    const Row rows[] = {
        {L"", 0},
        {L"0", 0},
        {L"42", 42},
        {L"007", 7},
        {L"+5", 5},
        {L"-5", -5},
        {L"  12", 12},
        {L"\t\n\v\f\r7", 7},
        {L"\x3000"
         L"8",
         8},  // ideographic space
        {L"\xA0"
         L"9",
         9},  // no-break space
        {L"\x2003"
         L"3",
         3},  // em space
        {L"\x85"
         L"4",
         0},  // next line: not white space here
        {L"\x200B"
         L"5",
         0},  // zero-width space: not white space
        {L"+-5", 0},
        {L"-+5", 0},
        {L"- 5", 0},
        {L"--5", 0},
        {L"+", 0},
        {L"-", 0},
        {L"12abc", 12},
        {L"abc12", 0},
        {L"1 2", 1},
        {L"0x1A", 0},
        {L"1e5", 1},
        {L"3.9", 3},
        {L"\xFF11\xFF12", 12},  // fullwidth digits
        {L"\x0661\x0660", 10},  // Arabic-Indic digits
        {L"\x0969", 3},         // Devanagari three
        {L"3\xFF11", 31},
        {L"\x0E59", 9},  // Thai nine
        {L"\x0E5A", 0},  // just past the Thai digits
        {L"2147483647", INT_MAX},
        {L"2147483648", INT_MAX},
        {L"-2147483648", INT_MIN},
        {L"-2147483649", INT_MIN},
        {L"4294967297", INT_MAX},  // no wrap-around
        {L"-4294967295", INT_MIN},
        {L"99999999999999999999999999999999", INT_MAX},
        {L"-99999999999999999999999999999999", INT_MIN},
        {L"000000000000000000000000000000012", 12},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Narrow(row.text));
        EXPECT_EQ(orvane::detail::Wtoi(row.text), row.value);
    }
    EXPECT_EQ(orvane::detail::Wtoi(nullptr), 0);
    // Conversion of a range stops at its end.
    const wchar_t* digits = L"12345";
    EXPECT_EQ(orvane::detail::Wtoi(digits, digits + 3), 123);
    EXPECT_EQ(orvane::detail::Wtoi(digits, digits), 0);
}

}  // namespace
