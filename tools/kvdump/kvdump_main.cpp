// kvdump: shows a filer stream as text or JSON and encodes such JSON back into bytes.
// See docs/kvdump.md.
#include "tools/kvdump/kvdump.h"
#include "tools/kvdump/output.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <new>
#include <string>
#include <vector>
#else
#include <csignal>
#endif

int main(int argc, char** argv)
{
#ifndef _WIN32
    // A file size limit makes writes fail (reported, the temporary file removed)
    // instead of ending the process. (It cannot fail: SIGXFSZ is a signal that may be
    // ignored.)
    (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
    orvane::kvdump::RemoveTemporaryOutputOnSignals();
#ifdef _WIN32
    // Streams are bytes: no CR/LF translation and no end at a 0x1A byte.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // The arguments as the wide command line has them, in UTF-8 (the narrow argv
    // holds them in the ANSI code page, which cannot hold every file name).
    // Running out of memory here ends the run as it does inside Run.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide)
    {
        std::vector<std::string> utf8;
        std::vector<const char*> args;
        try
        {
            for (int i = 0; i < count; ++i) utf8.push_back(orvane::kvdump::detail::Utf8(wide[i]));
            for (const std::string& arg : utf8) args.push_back(arg.c_str());
        }
        catch (const std::bad_alloc&)
        {
            LocalFree(static_cast<void*>(wide));
            (void)std::fputs("kvdump: out of memory\n", stderr);  // the exit code tells as well
            return 4;
        }
        LocalFree(static_cast<void*>(wide));
        return orvane::kvdump::Run(count, args.data(), stdin, stdout, stderr);
    }
#endif
    return orvane::kvdump::Run(argc, argv, stdin, stdout, stderr);
}
