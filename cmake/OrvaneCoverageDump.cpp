// Coverage builds only (cmake/OrvaneCoverage.cmake): how a binary writes its coverage
// data at its end. The link wraps the runtime's call of __gcov_exit (--wrap=__gcov_exit).
//
// Windows: the runtime's own call comes from the binary's list of global destructors,
// before the destructors of static C++ objects. The wrapped call does nothing; the real
// one runs from the destructor of an object that is constructed first (the lowest
// priority there is) and therefore destroyed last, when a DLL unloads or a program exits.
//
// Elsewhere: a program may run under a file size limit (a test runs kvdump so, to see
// its writes fail). libgcov rewrites a data file in place, merged with the counts of
// earlier runs, and a limit smaller than the file stops it part-way: the counts of this
// run that lie beyond the limit would be lost, with a libgcov "Error writing". The soft
// limit is raised to the hard one before the data are written, after the program has
// done all it does.
#ifndef _WIN32
#include <sys/resource.h>
#endif

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): named by --wrap
extern "C" void __real___gcov_exit(void);

#ifdef _WIN32

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): named by --wrap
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

#else

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): named by --wrap
extern "C" void __wrap___gcov_exit(void)
{
    rlimit fileSize = {};
    if (getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur != fileSize.rlim_max)
    {
        // (When this fails the data are written as far as the limit allows, and libgcov
        // says so.)
        fileSize.rlim_cur = fileSize.rlim_max;
        (void)setrlimit(RLIMIT_FSIZE, &fileSize);
    }
    __real___gcov_exit();
}

#endif
