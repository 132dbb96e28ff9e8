// palette_svg: draws the library's colour palette as an SVG picture (docs/palette.svg).
//
//   palette_svg [output.svg]        (standard output when no file is given)
//
// Every colour comes from CKvColIndexMap itself, so the picture shows what the library
// answers. The arrangement is the usual index-colour chart of CAD programs: indices
// 10-249 as 24 hue columns of 10 shades, the full shades (even indices) in the upper
// half, darkest in the middle, the pale shades (odd indices) below them, palest at the
// bottom; then the nine fixed colours 1-9 and the six greys 250-255; then, as a strip
// of their own, the 48 standard colours that ChangeStdColorToCADColor maps. Each swatch
// is labelled with its number and has a tooltip with its colour value.
#include "orvane/colindexmap.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr int kCellWidth = 36;
constexpr int kCellHeight = 24;
constexpr int kGap = 2;
constexpr int kMargin = 16;
constexpr int kHeading = 22;  // room for a heading line above a group
constexpr int kHues = 24;
constexpr int kStdColors = 48;
// Row order of the shades within a hue column, top to bottom.
constexpr int kShadeRows[10] = {0, 2, 4, 6, 8, 9, 7, 5, 3, 1};

struct Rgb
{
    unsigned red;
    unsigned green;
    unsigned blue;
};

// A colour value of the table, 0x00BBGGRR.
Rgb Split(unsigned int value)
{
    return {value & 0xFFu, (value >> 8) & 0xFFu, (value >> 16) & 0xFFu};
}

std::string Hex(const Rgb& c)
{
    char text[8];
    (void)std::snprintf(text, sizeof(text), "#%02X%02X%02X", c.red, c.green, c.blue);
    return text;
}

class Picture
{
public:
    // A swatch at (x, y) filled with `value`, labelled `label`, with `tooltip`.
    void Swatch(int x, int y, unsigned int value, int label, const std::string& tooltip)
    {
        const Rgb c = Split(value);
        // Dark label on light colours, light label on dark ones (perceived brightness).
        const bool light = 299 * c.red + 587 * c.green + 114 * c.blue >= 128000;
        m_body << "<g><title>" << tooltip << "</title>"
               << "<rect x='" << x << "' y='" << y << "' width='" << kCellWidth << "' height='"
               << kCellHeight << "' fill='" << Hex(c) << "'/>"
               << "<text x='" << x + kCellWidth / 2 << "' y='" << y + kCellHeight / 2 + 4
               << "' fill='" << (light ? "#000000" : "#FFFFFF") << "'>" << label << "</text></g>\n";
    }

    void Heading(int x, int y, const std::string& text)
    {
        m_body << "<text class='h' x='" << x << "' y='" << y << "'>" << text << "</text>\n";
    }

    std::string Svg(int width, int height) const
    {
        std::ostringstream svg;
        svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
            << "' viewBox='0 0 " << width << ' ' << height << "'>\n"
            << "<style>text{font-family:sans-serif;font-size:11px;text-anchor:middle}"
               "text.h{font-size:13px;text-anchor:start;fill:#202020}</style>\n"
            << "<rect width='" << width << "' height='" << height << "' fill='#E8E8E8'/>\n"
            << m_body.str() << "</svg>\n";
        return svg.str();
    }

private:
    std::ostringstream m_body;
};

std::string IndexTooltip(int index, unsigned int value)
{
    const Rgb c = Split(value);
    std::ostringstream text;
    text << "index " << index << ": RGB " << c.red << ',' << c.green << ',' << c.blue << " ("
         << Hex(c) << ')';
    return text.str();
}

// The whole picture; false when the table does not answer for an index.
bool Draw(std::string* svg)
{
    Picture picture;
    const int pitchX = kCellWidth + kGap;
    const int pitchY = kCellHeight + kGap;
    int y = kMargin;

    picture.Heading(kMargin, y + 14,
                    "Indices 10-249: 24 hues of 10 shades (full shades above, pale shades "
                    "below)");
    y += kHeading;
    for (int row = 0; row < 10; ++row)
    {
        for (int hue = 1; hue <= kHues; ++hue)
        {
            const int index = hue * 10 + kShadeRows[row];
            unsigned int value = 0;
            if (CKvColIndexMap::GetColRGBbyIndex(index, &value) != 1) return false;
            picture.Swatch(kMargin + (hue - 1) * pitchX, y + row * pitchY, value, index,
                           IndexTooltip(index, value));
        }
    }
    y += 10 * pitchY + kGap * 4;

    picture.Heading(kMargin, y + 14, "Indices 1-9 and the greys 250-255");
    y += kHeading;
    int column = 0;
    for (int index = 1; index <= 255; index = index == 9 ? 250 : index + 1)
    {
        unsigned int value = 0;
        if (CKvColIndexMap::GetColRGBbyIndex(index, &value) != 1) return false;
        picture.Swatch(kMargin + column * pitchX, y, value, index, IndexTooltip(index, value));
        column += index == 9 ? 2 : 1;  // an empty column between the two groups
    }
    y += pitchY + kGap * 4;

    picture.Heading(kMargin, y + 14,
                    "The 48 standard colours, positions 0-47 (ChangeStdColorToCADColor)");
    y += kHeading;
    for (int position = 0; position < kStdColors; ++position)
    {
        unsigned int value = 0;
        int index = 0;
        if (CKvColIndexMap::ChangeStdColorToCADColor(position, &value) != 1 ||
            CKvColIndexMap::GetColIndexByRGB(value, &index) != 1)
            return false;
        const Rgb c = Split(value);
        std::ostringstream tooltip;
        tooltip << "standard colour " << position << ": index " << index << ", RGB " << c.red << ','
                << c.green << ',' << c.blue << " (" << Hex(c) << ')';
        picture.Swatch(kMargin + (position % kHues) * pitchX, y + (position / kHues) * pitchY,
                       value, position, tooltip.str());
    }
    y += 2 * pitchY;

    *svg = picture.Svg(2 * kMargin + kHues * pitchX - kGap, y - kGap + kMargin);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && argv[1][0] == '-'))
    {
        std::cerr << "usage: palette_svg [output.svg]\n";
        return 2;
    }
    std::string svg;
    if (!Draw(&svg))
    {
        std::cerr << "palette_svg: the colour table does not answer for every index\n";
        return 1;
    }
    if (argc == 1)
    {
        std::cout << svg;
        return std::cout.flush() ? 0 : 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << svg;
    out.close();
    if (!out)
    {
        std::cerr << "palette_svg: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
