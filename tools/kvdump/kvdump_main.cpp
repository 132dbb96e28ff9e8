// kvdump: shows a filer stream as text or JSON and encodes such JSON back into bytes.
// See docs/kvdump.md.
#include "tools/kvdump/kvdump.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    // Streams are bytes: no CR/LF translation and no end at a 0x1A byte.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return orvane::kvdump::Run(argc, argv, stdin, stdout, stderr);
}
