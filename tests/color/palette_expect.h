// What the tests expect of the palette, derived independently of the library's own
// table: the nine fixed colours, the hue/shade rule of indices 10-249 and the six
// greys of 250-255.
#ifndef ORVANE_TESTS_COLOR_PALETTE_EXPECT_H
#define ORVANE_TESTS_COLOR_PALETTE_EXPECT_H

#include <array>
#include <cstdint>
#include <vector>

namespace palette_expect {

constexpr unsigned int Rgb(unsigned int r, unsigned int g, unsigned int b)
{
    return r | (g << 8) | (b << 16);
}

// Colour of index 10-249 from its hue (i / 10 - 1) and shade (i % 10).
inline unsigned int HueShadeColour(int i)
{
    const int h = i / 10 - 1;
    const int s = i % 10;
    static const int kBrightness[5] = {255, 204, 153, 127, 76};
    const int L = kBrightness[s / 2];
    const int F = (s % 2 == 0) ? 0 : L / 2;
    const int q = h / 4;
    const int f = h % 4;
    const int up = F + ((L - F) * f) / 4;
    const int down = F + ((L - F) * (4 - f)) / 4;
    switch (q)
    {
    case 0:
        return Rgb(L, up, F);
    case 1:
        return Rgb(down, L, F);
    case 2:
        return Rgb(F, L, up);
    case 3:
        return Rgb(F, down, L);
    case 4:
        return Rgb(up, F, L);
    default:
        return Rgb(L, F, down);
    }
}

// Expected colour of every index; element 0 is unused.
inline std::array<unsigned int, 256> Palette()
{
    std::array<unsigned int, 256> p{};
    const unsigned int fixed[9] = {Rgb(255, 0, 0),     Rgb(255, 255, 0),   Rgb(0, 255, 0),
                                   Rgb(0, 255, 255),   Rgb(0, 0, 255),     Rgb(255, 0, 255),
                                   Rgb(255, 255, 255), Rgb(128, 128, 128), Rgb(192, 192, 192)};
    for (int i = 1; i <= 9; ++i) p[i] = fixed[i - 1];
    for (int i = 10; i <= 249; ++i) p[i] = HueShadeColour(i);
    const unsigned int greys[6] = {51, 91, 132, 173, 214, 255};
    for (int i = 250; i <= 255; ++i) p[i] = Rgb(greys[i - 250], greys[i - 250], greys[i - 250]);
    return p;
}

// Lowest index of every 24-bit colour, 0 where the palette lacks it.
inline std::vector<std::uint8_t> LowestIndexByColour()
{
    const auto p = Palette();
    std::vector<std::uint8_t> lowest(1u << 24, 0);
    for (int i = 255; i >= 1; --i) lowest[p[i]] = static_cast<std::uint8_t>(i);
    return lowest;
}

// Palette index of each standard colour position 0-47.
constexpr int kStdColorIndex[48] = {
    11, 51, 91, 110, 131, 150, 231, 211, 1,  2,  70, 100, 4,   142, 183, 6,
    17, 13, 3,  136, 156, 171, 236, 230, 16, 30, 96, 116, 5,   174, 216, 192,
    18, 36, 88, 148, 176, 178, 218, 196, 7,  56, 57, 8,   137, 9,   218, 7,
};

// The seven colours that occur twice, with both indices.
struct Duplicate
{
    unsigned int colour;
    int low;
    int high;
};
constexpr Duplicate kDuplicates[7] = {
    {0x0000FF, 1, 10},  {0x00FFFF, 2, 50},  {0x00FF00, 3, 90},  {0xFFFF00, 4, 130},
    {0xFF0000, 5, 170}, {0xFF00FF, 6, 210}, {0xFFFFFF, 7, 255},
};

}  // namespace palette_expect

#endif
