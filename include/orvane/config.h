// Orvane public configuration: export macro and the few platform type names that
// appear in the exported signatures.
//
// On Windows the names are the platform's own (DWORD is unsigned long, LONG is long),
// so a client that includes <windows.h> and these headers sees one set of types. In
// the native build of the portable core the same names map to fixed-width types.
#ifndef ORVANE_CONFIG_H
#define ORVANE_CONFIG_H

#include <cstdint>

#if defined(_WIN32)
#if defined(ORVANE_BUILDING)
#define ORVANE_API __declspec(dllexport)
#elif defined(ORVANE_STATIC)
#define ORVANE_API
#else
#define ORVANE_API __declspec(dllimport)
#endif
#include <basetsd.h>
#include <guiddef.h>
typedef unsigned long DWORD;
typedef long LONG;
typedef unsigned long ULONG;
typedef long HRESULT;
#else
#define ORVANE_API __attribute__((visibility("default")))
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef std::int32_t HRESULT;
typedef std::intptr_t LONG_PTR;
typedef std::uintptr_t ULONG_PTR;
#endif

#endif
