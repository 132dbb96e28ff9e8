// The lock of the thread-local slot table (internal to the library and its tests).
#ifndef ORVANE_SUPPORT_TLSSLOTS_H
#define ORVANE_SUPPORT_TLSSLOTS_H

#include "support/staticmutex.h"

namespace orvane::support {

// Guards the slot map. Constant-initialised: usable at every point of the load and
// unload order.
extern StaticMutex g_slotTableLock;

}  // namespace orvane::support

#endif
