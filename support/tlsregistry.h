// The lock of the thread-local slot registry (internal to the library and its tests).
#ifndef ORVANE_SUPPORT_TLSREGISTRY_H
#define ORVANE_SUPPORT_TLSREGISTRY_H

#include "support/staticmutex.h"

namespace orvane::support {

// Guards the registry map. Constant-initialised: usable at every point of the load and
// unload order.
extern StaticMutex g_slotRegistryLock;

}  // namespace orvane::support

#endif
