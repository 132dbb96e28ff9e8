// Ivorak.dll as a test double (see fakeivorak.h).
#include "tests/fakes/ivorak/fakeivorak.h"

#include <new>
#include <string>

namespace {

fakes::IvorakState g_state;
std::wstring g_workPath;
bool g_hasWorkPath = false;

}  // namespace

extern "C" {

// The export the earlier release of Orvane uses: the standard work path into buffer
// (count characters, terminator included), non-zero; 0 when there is none or it does
// not fit. (The state's steering changes that.)
__declspec(dllexport) int GetStdWorkPath(wchar_t* buffer, unsigned short count)
{
    ++g_state.calls;
    g_state.lastBuffer = buffer;
    g_state.lastCount = count;
    if (g_state.throwBadAlloc) throw std::bad_alloc();
    if (g_state.fillUnterminated && g_hasWorkPath && buffer && g_workPath.size() >= count)
    {
        g_workPath.copy(buffer, count);
        return 1;
    }
    if (!g_hasWorkPath || !buffer || g_workPath.size() + 1 > count) return 0;
    g_workPath.copy(buffer, g_workPath.size());
    buffer[g_workPath.size()] = L'\0';
    return 1;
}

void FakeIvorakSetWorkPath(const wchar_t* path)
{
    g_hasWorkPath = path != nullptr;
    g_workPath = path ? path : L"";
    g_state.fillUnterminated = false;
    g_state.throwBadAlloc = false;
}

fakes::IvorakState* FakeIvorakState()
{
    return &g_state;
}
}
