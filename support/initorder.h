// Construction order of the library's static objects. Lower numbers are constructed
// first; the runtime destroys them in exactly the reverse order at unload. Objects of
// the default order (no priority) come after all of these and go before them, so every
// static object of the library with a constructor or destructor takes a slot here;
// the locks of the tables need none (support/staticmutex.h).
#ifndef ORVANE_SUPPORT_INITORDER_H
#define ORVANE_SUPPORT_INITORDER_H

// COM server framework (com/): the class table with its lock and cached factories, the
// type-information cache.
#define ORVANE_INIT_FRAMEWORK    200
#define ORVANE_INIT_COLOR_TABLE  300  // the colour palette map (empty)
#define ORVANE_INIT_COMPONENTS   400  // the five component holders (empty)
#define ORVANE_INIT_STRINGS      500  // the five constant component strings
#define ORVANE_INIT_TLS_SLOTS 600  // the thread-local slot table (empty)
#define ORVANE_INIT_MODULE       700  // the module object, last of all

#define ORVANE_INIT_PRIORITY(p) __attribute__((init_priority(p)))

#endif
