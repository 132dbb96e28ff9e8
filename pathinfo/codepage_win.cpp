// The lead bytes of the process's ANSI code page, the one place where the path
// operations learn the code page. The ANSI code page is fixed for the life of a
// process, so the table is read once, on first use (a thread-safe static); code
// pages without lead bytes (1252, 1251, 65001, ...) give an empty table.
#include "pathinfo/pathtext.h"

#include <windows.h>

namespace orvane::pathtext {

const LeadBytes& AnsiLeadBytes()
{
    static const LeadBytes table = [] {
        LeadBytes lead;
        for (unsigned int b = 0; b < 256; ++b)
            if (IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(b)) != FALSE)
                lead.Add(static_cast<unsigned char>(b), static_cast<unsigned char>(b));
        return lead;
    }();
    return table;
}

}  // namespace orvane::pathtext
