// The self-test's portable plants: a path object that is never destroyed (its result text
// leaks), and a byte written past the block that holds its result text; and the same steps
// done right, which must report nothing.
#include "orvane/pathinfo.h"
#include "tests/faultsweep/scenarios.h"

#include <new>

namespace faultsweep {

namespace {

const char kLongPath[] = "C:\\folder\\a file name longer than the string's own room.txt";

enum class Plant
{
    None,
    Leak,
    Overrun
};

void PathObject(Plant plant)
{
    alignas(CKvPathInfo) unsigned char storage[sizeof(CKvPathInfo)];
    CKvPathInfo* info = Lib([&] { return new (storage) CKvPathInfo; });
    const char* name = Lib([&] { return info->getName(kLongPath); });
    if (plant == Plant::Overrun)
    {
        const unsigned char* start = nullptr;
        std::size_t size = 0;
        if (g_host->blockOf(name, &start, &size))
            const_cast<unsigned char*>(start)[size] = 'X';
        else
            Report(Finding::Contract, "the result text is in no block the sweep handed out");
    }
    if (plant != Plant::Leak) Lib([&] { info->~CKvPathInfo(); });
}

}  // namespace

void PlantedPathControl()
{
    PathObject(Plant::None);
}

void PlantedPathLeak()
{
    PathObject(Plant::Leak);
}

void PlantedBlockOverrun()
{
    PathObject(Plant::Overrun);
}

}  // namespace faultsweep
