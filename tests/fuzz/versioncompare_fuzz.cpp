// Fuzzes CKvGlobalData::VersionCompare against a straightforward model of its steps
// (copies, find and substr) and checks its invariants: 0 or 1 returned, 0 or 2/3
// written, the caller's strings untouched, and swapping the strings swaps 2 and 3.
// The field conversion is checked against a digit-string model of its own.
//
// Input: byte 0 holds flags (bit 0: first string null, bit 1: second string null);
// the rest is split at the first 0xFF into the two strings. Bytes below 0xE0 pick a
// character from an alphabet rich in digits, dots, signs and white space; 0xE0-0xFE
// take the next two bytes as a raw UTF-16 code unit.
#include "orvane/globaldata.h"

#include "globaldata/wtoi.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const wchar_t kAlphabet[] = L"0123456789....---+++   \t\n\r\v\f"
                            L"\xA0\x3000\x2003\x85\x200B\xFF10\xFF19\x0660\x0669\x0966\x17E0"
                            L"ax,e";
constexpr std::size_t kAlphabetSize = sizeof(kAlphabet) / sizeof(kAlphabet[0]) - 1;

std::wstring Decode(const std::uint8_t* data, std::size_t size)
{
    std::wstring out;
    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] < 0xE0)
        {
            out += kAlphabet[data[i] % kAlphabetSize];
        }
        else if (i + 2 < size)
        {
            out += static_cast<wchar_t>(data[i + 1] | (data[i + 2] << 8));
            i += 2;
        }
    }
    return out;
}

// The conversion written differently: collect the digits, drop leading zeros, and
// saturate by digit count before computing.
int ModelWtoi(const std::wstring& text)
{
    std::size_t i = 0;
    while (i < text.size() && orvane::detail::IsWtoiSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    std::string digits;
    for (; i < text.size() && orvane::detail::WtoiDigit(text[i]) >= 0; ++i)
    {
        if (digits.empty() && orvane::detail::WtoiDigit(text[i]) == 0) continue;
        digits += static_cast<char>('0' + orvane::detail::WtoiDigit(text[i]));
    }
    if (digits.size() > 10) return negative ? INT_MIN : INT_MAX;
    long long value = digits.empty() ? 0 : std::atoll(digits.c_str());
    if (negative) value = -value;
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

// The comparison steps, on copies.
int ModelCompare(const wchar_t* first, const wchar_t* second, long* result)
{
    *result = 0;
    std::wstring rest[2] = {first ? first : L"", second ? second : L""};
    std::wstring field[2];
    auto split = [&](int side) {
        const std::size_t dot = rest[side].find(L'.');
        if (rest[side].empty() || dot == std::wstring::npos) return false;
        field[side] = rest[side].substr(0, dot);
        rest[side] = rest[side].substr(dot + 1);
        return true;
    };
    if (!split(0)) return 0;
    if (!split(1)) return 0;
    int a = ModelWtoi(field[0]);
    int b = ModelWtoi(field[1]);
    if (a == b)
    {
        split(0);
        split(1);
        a = ModelWtoi(field[0]);
        b = ModelWtoi(field[1]);
        if (a == b)
        {
            split(0);
            split(1);
            a = ModelWtoi(field[0]);
            b = ModelWtoi(field[1]);
        }
    }
    *result = a < b ? 2 : 3;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    ++data;
    --size;
    std::size_t cut = 0;
    while (cut < size && data[cut] != 0xFF) ++cut;
    std::wstring first = Decode(data, cut);
    std::wstring second = cut < size ? Decode(data + cut + 1, size - cut - 1) : std::wstring();
    const std::wstring firstBefore = first;
    const std::wstring secondBefore = second;
    wchar_t* pFirst = (flags & 1) && first.empty() ? nullptr : &first[0];
    wchar_t* pSecond = (flags & 2) && second.empty() ? nullptr : &second[0];

    if (orvane::detail::Wtoi(first.c_str()) != ModelWtoi(first)) std::abort();

    long result = 12345;
    const int returned = CKvGlobalData::VersionCompare(pFirst, pSecond, &result);
    if (first != firstBefore || second != secondBefore) std::abort();
    if (!(returned == 0 && result == 0) && !(returned == 1 && (result == 2 || result == 3)))
        std::abort();

    long modelResult = -1;
    const int modelReturned = ModelCompare(pFirst, pSecond, &modelResult);
    if (returned != modelReturned || result != modelResult) std::abort();

    long swapped = 12345;
    const int swappedReturned = CKvGlobalData::VersionCompare(pSecond, pFirst, &swapped);
    if (swappedReturned != returned) std::abort();
    if (returned == 1 && result == 2 && swapped != 3) std::abort();
    return 0;
}
