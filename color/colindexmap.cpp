// The CAD colour palette and its lookups.
//
// The palette lives in one process-wide std::map that callers can reach through
// GetColMap(). The map is filled whenever a constructor or lookup finds it empty.
//
// Fast path: until GetColMap() has handed the map out, nothing outside this file can
// reach it, so once this file has filled it the map holds exactly the palette below.
// In that state the lookups answer from constant tables (the reverse lookup through a
// small hash table) instead of searching the map. The first GetColMap() call ends that
// state for good, and from then on every lookup searches the map as the caller left it.
#include "orvane/colindexmap.h"

#include "support/initorder.h"
#include "color/colortable.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>

namespace {

constexpr int kFirstIndex = 1;
constexpr int kLastIndex = 255;
constexpr int kIndexCount = kLastIndex - kFirstIndex + 1;

// Colour values of indices 1-255, 0x00BBGGRR.
// clang-format off
constexpr unsigned int kPalette[kIndexCount] = {
    // 1-15
    0x0000FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF, 0xFFFFFF, 0x808080,
    0xC0C0C0, 0x0000FF, 0x7F7FFF, 0x0000CC, 0x6666CC, 0x000099, 0x4C4C99,
    // 16-31
    0x00007F, 0x3F3F7F, 0x00004C, 0x26264C, 0x003FFF, 0x7F9FFF, 0x0033CC, 0x667FCC,
    0x002699, 0x4C5F99, 0x001F7F, 0x3F4F7F, 0x00134C, 0x262F4C, 0x007FFF, 0x7FBFFF,
    // 32-47
    0x0066CC, 0x6699CC, 0x004C99, 0x4C7299, 0x003F7F, 0x3F5F7F, 0x00264C, 0x26394C,
    0x00BFFF, 0x7FDFFF, 0x0099CC, 0x66B2CC, 0x007299, 0x4C8599, 0x005F7F, 0x3F6F7F,
    // 48-63
    0x00394C, 0x26424C, 0x00FFFF, 0x7FFFFF, 0x00CCCC, 0x66CCCC, 0x009999, 0x4C9999,
    0x007F7F, 0x3F7F7F, 0x004C4C, 0x264C4C, 0x00FFBF, 0x7FFFDF, 0x00CC99, 0x66CCB2,
    // 64-79
    0x009972, 0x4C9985, 0x007F5F, 0x3F7F6F, 0x004C39, 0x264C42, 0x00FF7F, 0x7FFFBF,
    0x00CC66, 0x66CC99, 0x00994C, 0x4C9972, 0x007F3F, 0x3F7F5F, 0x004C26, 0x264C39,
    // 80-95
    0x00FF3F, 0x7FFF9F, 0x00CC33, 0x66CC7F, 0x009926, 0x4C995F, 0x007F1F, 0x3F7F4F,
    0x004C13, 0x264C2F, 0x00FF00, 0x7FFF7F, 0x00CC00, 0x66CC66, 0x009900, 0x4C994C,
    // 96-111
    0x007F00, 0x3F7F3F, 0x004C00, 0x264C26, 0x3FFF00, 0x9FFF7F, 0x33CC00, 0x7FCC66,
    0x269900, 0x5F994C, 0x1F7F00, 0x4F7F3F, 0x134C00, 0x2F4C26, 0x7FFF00, 0xBFFF7F,
    // 112-127
    0x66CC00, 0x99CC66, 0x4C9900, 0x72994C, 0x3F7F00, 0x5F7F3F, 0x264C00, 0x394C26,
    0xBFFF00, 0xDFFF7F, 0x99CC00, 0xB2CC66, 0x729900, 0x85994C, 0x5F7F00, 0x6F7F3F,
    // 128-143
    0x394C00, 0x424C26, 0xFFFF00, 0xFFFF7F, 0xCCCC00, 0xCCCC66, 0x999900, 0x99994C,
    0x7F7F00, 0x7F7F3F, 0x4C4C00, 0x4C4C26, 0xFFBF00, 0xFFDF7F, 0xCC9900, 0xCCB266,
    // 144-159
    0x997200, 0x99854C, 0x7F5F00, 0x7F6F3F, 0x4C3900, 0x4C4226, 0xFF7F00, 0xFFBF7F,
    0xCC6600, 0xCC9966, 0x994C00, 0x99724C, 0x7F3F00, 0x7F5F3F, 0x4C2600, 0x4C3926,
    // 160-175
    0xFF3F00, 0xFF9F7F, 0xCC3300, 0xCC7F66, 0x992600, 0x995F4C, 0x7F1F00, 0x7F4F3F,
    0x4C1300, 0x4C2F26, 0xFF0000, 0xFF7F7F, 0xCC0000, 0xCC6666, 0x990000, 0x994C4C,
    // 176-191
    0x7F0000, 0x7F3F3F, 0x4C0000, 0x4C2626, 0xFF003F, 0xFF7F9F, 0xCC0033, 0xCC667F,
    0x990026, 0x994C5F, 0x7F001F, 0x7F3F4F, 0x4C0013, 0x4C262F, 0xFF007F, 0xFF7FBF,
    // 192-207
    0xCC0066, 0xCC6699, 0x99004C, 0x994C72, 0x7F003F, 0x7F3F5F, 0x4C0026, 0x4C2639,
    0xFF00BF, 0xFF7FDF, 0xCC0099, 0xCC66B2, 0x990072, 0x994C85, 0x7F005F, 0x7F3F6F,
    // 208-223
    0x4C0039, 0x4C2642, 0xFF00FF, 0xFF7FFF, 0xCC00CC, 0xCC66CC, 0x990099, 0x994C99,
    0x7F007F, 0x7F3F7F, 0x4C004C, 0x4C264C, 0xBF00FF, 0xDF7FFF, 0x9900CC, 0xB266CC,
    // 224-239
    0x720099, 0x854C99, 0x5F007F, 0x6F3F7F, 0x39004C, 0x42264C, 0x7F00FF, 0xBF7FFF,
    0x6600CC, 0x9966CC, 0x4C0099, 0x724C99, 0x3F007F, 0x5F3F7F, 0x26004C, 0x39264C,
    // 240-255
    0x3F00FF, 0x9F7FFF, 0x3300CC, 0x7F66CC, 0x260099, 0x5F4C99, 0x1F007F, 0x4F3F7F,
    0x13004C, 0x2F264C, 0x333333, 0x5B5B5B, 0x848484, 0xADADAD, 0xD6D6D6, 0xFFFFFF,
};
// clang-format on

#if !defined(ORVANE_EARLIER_RELEASE)  // (which has no ChangeStdColorToCADColor)
// Palette index of each of the 48 standard colour positions.
// clang-format off
constexpr unsigned char kStdColorIndex[48] = {
    11, 51, 91, 110, 131, 150, 231, 211,
    1, 2, 70, 100, 4, 142, 183, 6,
    17, 13, 3, 136, 156, 171, 236, 230,
    16, 30, 96, 116, 5, 174, 216, 192,
    18, 36, 88, 148, 176, 178, 218, 196,
    7, 56, 57, 8, 137, 9, 218, 7,
};
// clang-format on
#endif

// Colour -> lowest index, open addressing with linear probing. Index 0 marks an
// empty slot (the palette has no index 0).
constexpr unsigned int kReverseSlots = 512;  // power of two, about half full

constexpr unsigned int ReverseSlot(unsigned int colour)
{
    return (colour * 0x9E3779B1u) >> 23;  // top 9 bits of a multiplicative hash
}

struct ReverseTable
{
    unsigned int colour[kReverseSlots] = {};
    unsigned char index[kReverseSlots] = {};
};

constexpr ReverseTable BuildReverseTable()
{
    ReverseTable table;
    for (int i = kFirstIndex; i <= kLastIndex; ++i)
    {
        const unsigned int colour = kPalette[i - kFirstIndex];
        unsigned int slot = ReverseSlot(colour);
        while (table.index[slot] != 0 && table.colour[slot] != colour)
            slot = (slot + 1) & (kReverseSlots - 1);
        if (table.index[slot] == 0)
        {  // first (lowest) index of this colour wins
            table.colour[slot] = colour;
            table.index[slot] = static_cast<unsigned char>(i);
        }
    }
    return table;
}

constexpr ReverseTable kReverse = BuildReverseTable();

int PaletteIndexOf(unsigned int colour)
{
    for (unsigned int slot = ReverseSlot(colour);; slot = (slot + 1) & (kReverseSlots - 1))
    {
        const int index = kReverse.index[slot];
        if (index == 0 || kReverse.colour[slot] == colour) return index;
    }
}

std::map<int, unsigned int> s_colMap ORVANE_INIT_PRIORITY(ORVANE_INIT_COLOR_TABLE);

bool s_mapHandedOut = false;  // guarded by the table lock

// True while s_colMap holds exactly the palette and has never been handed out.
std::atomic<bool> s_pristine{false};

// The table is built aside and put in place whole: without memory for it, the table
// stays empty (never part of the palette) and std::bad_alloc is thrown.
void FillLocked()
{
    if (!s_colMap.empty()) return;
    std::map<int, unsigned int> table;
    for (int i = kFirstIndex; i <= kLastIndex; ++i)
        table.insert(table.end(), {i, kPalette[i - kFirstIndex]});
    s_colMap.swap(table);
    if (!s_mapHandedOut) s_pristine.store(true, std::memory_order_release);
}

// Fills the table if it is empty. Returns true when the constant tables may answer
// for it (see the top of this file), false when the map must be searched. Nothing is
// thrown: without memory for the table it stays empty for the next use to fill, and
// until the map has been handed out the constant tables give the answers it would give.
bool EnsureFilled()
{
    if (s_pristine.load(std::memory_order_acquire)) return true;
    std::lock_guard<orvane::StaticMutex> lock(orvane::color::g_tableLock);
    try
    {
        FillLocked();
    }
    catch (const std::bad_alloc&)
    {
        return !s_mapHandedOut;
    }
    return s_pristine.load(std::memory_order_relaxed);
}

int FindColour(int index, unsigned int* pRGB)
{
    const auto it = s_colMap.find(index);
    if (it == s_colMap.end()) return 0;
    *pRGB = it->second;
    return 1;
}

}  // namespace

// A first use from several threads at once fills the table exactly once.
ORVANE_CONSTINIT orvane::StaticMutex orvane::color::g_tableLock;

CKvColIndexMap::CKvColIndexMap()
{
    Init();
}

CKvColIndexMap::~CKvColIndexMap() = default;

CKvColIndexMap& CKvColIndexMap::operator=(const CKvColIndexMap&) = default;

void CKvColIndexMap::Init()
{
    EnsureFilled();
}

std::map<int, unsigned int>& CKvColIndexMap::GetColMap()
{
    std::lock_guard<orvane::StaticMutex> lock(orvane::color::g_tableLock);
    s_mapHandedOut = true;
    s_pristine.store(false, std::memory_order_release);
    return s_colMap;
}

int CKvColIndexMap::GetColRGBbyIndex(int nIndex, unsigned int* pRGB)
{
    if (EnsureFilled())
    {
        if (nIndex < kFirstIndex || nIndex > kLastIndex) return 0;
        *pRGB = kPalette[nIndex - kFirstIndex];
        return 1;
    }
    return FindColour(nIndex, pRGB);
}

int CKvColIndexMap::GetColIndexByRGB(unsigned int nRGB, int* pIndex)
{
    if (EnsureFilled())
    {
        const int index = PaletteIndexOf(nRGB);
        if (index == 0) return 0;
        *pIndex = index;
        return 1;
    }
    // Keys are unique and ascending, so the first match within 1-255 is the lowest
    // index. Indices a caller removed cannot match; entries outside 1-255 are skipped.
    const auto end = s_colMap.end();
    for (auto it = s_colMap.lower_bound(kFirstIndex); it != end && it->first <= kLastIndex; ++it)
    {
        if (it->second == nRGB)
        {
            *pIndex = it->first;
            return 1;
        }
    }
    return 0;
}

#if !defined(ORVANE_EARLIER_RELEASE)
int CKvColIndexMap::ChangeStdColorToCADColor(int nStdColor, unsigned int* pRGB)
{
    *pRGB = 0;
    const unsigned int position = static_cast<unsigned int>(nStdColor);
    if (position >= sizeof(kStdColorIndex)) return 0;
    const int index = kStdColorIndex[position];
    if (EnsureFilled())
    {
        *pRGB = kPalette[index - kFirstIndex];
        return 1;
    }
    return FindColour(index, pRGB);  // a removed index fails, *pRGB stays 0
}
#endif
