// A host that crashes inside Orvane.dll and writes a minidump of itself, as Windows Error
// Reporting would: an unhandled exception filter calls MiniDumpWriteDump. The crash is a
// caller's fault the library does not check for (a null result pointer), so the
// faulting instruction is the library's own.
//   crash_dump.exe <dump file>
// Exits 3 when the dump was written, 4 when writing it failed, 0 if nothing crashed.
#include <windows.h>

#include <dbghelp.h>

#include <orvane/colindexmap.h>

#include <cstdio>

namespace {

const char* g_dumpPath = nullptr;

LONG WINAPI WriteDump(EXCEPTION_POINTERS* info)
{
    HANDLE file = CreateFileA(g_dumpPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    MINIDUMP_EXCEPTION_INFORMATION exception = {GetCurrentThreadId(), info, FALSE};
    const BOOL written = file != INVALID_HANDLE_VALUE &&
                         MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                           MiniDumpNormal, &exception, nullptr, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    std::printf("exception 0x%08lX at %p, dump %s\n", info->ExceptionRecord->ExceptionCode,
                info->ExceptionRecord->ExceptionAddress, written ? "written" : "NOT written");
    std::fflush(stdout);
    ExitProcess(written ? 3 : 4);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    g_dumpPath = argv[1];
    SetUnhandledExceptionFilter(WriteDump);
    CKvColIndexMap::GetColRGBbyIndex(8, nullptr);  // writes through the null pointer
    std::printf("no crash\n");
    return 0;
}
