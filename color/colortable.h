// The lock of the process-wide colour table (internal to the library and its tests).
#ifndef ORVANE_COLOR_COLORTABLE_H
#define ORVANE_COLOR_COLORTABLE_H

#include "support/staticmutex.h"

namespace orvane::color {

// Serialises the fill-if-empty step of the table and its hand-out by GetColMap().
// Constant-initialised: usable at every point of the load and unload order.
extern StaticMutex g_tableLock;

}  // namespace orvane::color

#endif
