// CKvColIndexMap: the CAD colour palette (indices 1-255) shared by the whole process.
//
// Colour values use the layout 0x00BBGGRR (red in the low byte). The class has no
// instance data; constructing one only makes sure the palette is filled.
#ifndef ORVANE_COLINDEXMAP_H
#define ORVANE_COLINDEXMAP_H

#include "orvane/config.h"

#include <map>

class ORVANE_API CKvColIndexMap
{
public:
    // Fills the process-wide table if it is empty.
    CKvColIndexMap();
    ~CKvColIndexMap();  // NOLINT(performance-trivially-destructible): an export, so out of line
    CKvColIndexMap& operator=(const CKvColIndexMap& other);

    // The process-wide table (index -> colour) in its current state. Never fills it:
    // before the first fill it is empty. Callers may read and change it: an empty
    // table is filled again by the next constructor or lookup (a standard colour
    // lookup only once its position is valid); a non-empty one is used as the caller
    // left it, and indices removed from it simply fail to be found.
    static std::map<int, unsigned int>& GetColMap();

    // Colour value of a palette index. 0 and *pRGB unchanged when the index is not
    // in the table.
    static int GetColRGBbyIndex(int nIndex, unsigned int* pRGB);

    // Lowest index in 1-255 whose colour equals nRGB (all 32 bits compared).
    // 0 and *pIndex unchanged when there is none.
    static int GetColIndexByRGB(unsigned int nRGB, int* pIndex);

#if !defined(ORVANE_EARLIER_RELEASE)
    // Palette colour that stands for standard colour position nStdColor (0-47).
    // *pRGB is 0 on failure: position out of range, or its index missing from the table.
    // (Not in the earlier release.)
    static int ChangeStdColorToCADColor(int nStdColor, unsigned int* pRGB);
#endif

private:
    // Fills the table with the palette if it is empty.
    static void Init();
};

#endif
