// Construction order of the library's static objects. Lower numbers are constructed
// first; the runtime destroys them in exactly the reverse order at unload.
#ifndef ORVANE_SUPPORT_INITORDER_H
#define ORVANE_SUPPORT_INITORDER_H

#define ORVANE_INIT_FRAMEWORK    200  // COM server framework: class table, its lock
#define ORVANE_INIT_COLOR_TABLE  300  // the colour palette map (empty)
#define ORVANE_INIT_COMPONENTS   400  // the five component holders (empty)
#define ORVANE_INIT_STRINGS      500  // the five constant component strings
#define ORVANE_INIT_TLS_REGISTRY 600  // the thread-local slot registry (empty)
#define ORVANE_INIT_MODULE       700  // the module object, last of all

#define ORVANE_INIT_PRIORITY(p) __attribute__((init_priority(p)))

#endif
