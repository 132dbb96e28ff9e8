// An operator new that fails when a test asks it to (tests/fakes/failingnew.cpp). A test
// program that links orvane_failing_new allocates through it everywhere in its own code,
// the library code linked into it included (not in DLLs, which have their own).
#ifndef ORVANE_TESTS_FAKES_FAILINGNEW_H
#define ORVANE_TESTS_FAKES_FAILINGNEW_H

namespace fakes {

// The nth allocation from now (1: the next one) throws std::bad_alloc; 0 plants nothing.
void FailAllocation(long nth);

// Whether the planted failure has come (and clears that record).
bool PlantedFailureCame();

}  // namespace fakes

#endif
