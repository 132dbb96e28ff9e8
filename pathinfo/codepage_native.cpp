// The ANSI code page natively: there is none, so a path is taken apart byte by byte.
#include "pathinfo/pathtext.h"

namespace orvane::pathtext {

const LeadBytes& AnsiLeadBytes()
{
    static const LeadBytes none;
    return none;
}

}  // namespace orvane::pathtext
