// Coverage builds on Windows only (cmake/OrvaneCoverage.cmake): writes the binary's
// coverage data after all of its static destructors have run.
//
// The runtime's own call of __gcov_exit comes from the binary's list of global
// destructors, before the destructors of static C++ objects. The link wraps that call
// (--wrap=__gcov_exit), so that it does nothing; the real one runs from the destructor
// of an object that is constructed first (the lowest priority there is) and therefore
// destroyed last, when a DLL unloads or a program exits.
extern "C" void __real___gcov_exit(void);

extern "C" void __wrap___gcov_exit(void) {}

namespace {

struct LateCoverageDump
{
    LateCoverageDump() = default;
    LateCoverageDump(const LateCoverageDump&) = delete;
    LateCoverageDump& operator=(const LateCoverageDump&) = delete;
    ~LateCoverageDump() { __real___gcov_exit(); }
};

LateCoverageDump s_lateCoverageDump __attribute__((init_priority(101)));

}  // namespace
