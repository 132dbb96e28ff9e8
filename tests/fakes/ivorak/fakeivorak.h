// Ivorak.dll as a test double: the host's sibling library, which the earlier release
// of Orvane binds at load time for its GetStdWorkPath. The tests set the standard work
// path it reports (or none) and read what it was asked.
#ifndef ORVANE_TESTS_FAKES_IVORAK_FAKEIVORAK_H
#define ORVANE_TESTS_FAKES_IVORAK_FAKEIVORAK_H

#if defined(ORVANE_FAKE_IVORAK_BUILDING)
#define ORVANE_FAKE_IVORAK_API __declspec(dllexport)
#else
#define ORVANE_FAKE_IVORAK_API __declspec(dllimport)
#endif

namespace fakes {

struct IvorakState
{
    int calls = 0;
    wchar_t* lastBuffer = nullptr;
    unsigned short lastCount = 0;

    // Steering, off after FakeIvorakSetWorkPath:
    // GetStdWorkPath fills the whole buffer with the work path's first characters, with
    // no terminator, and reports success (a sibling that does not mind the room it has);
    bool fillUnterminated = false;
    // GetStdWorkPath throws std::bad_alloc.
    bool throwBadAlloc = false;
};

}  // namespace fakes

extern "C" {
// The path GetStdWorkPath reports from now on; null: it reports none (returns 0).
// Switches the steering of the state off.
ORVANE_FAKE_IVORAK_API void FakeIvorakSetWorkPath(const wchar_t* path);
ORVANE_FAKE_IVORAK_API fakes::IvorakState* FakeIvorakState();
}

#endif
