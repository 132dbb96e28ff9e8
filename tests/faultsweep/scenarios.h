// The scenarios of the sweep and the helpers they share (the list is in scenarios.cpp).
#ifndef ORVANE_TESTS_FAULTSWEEP_SCENARIOS_H
#define ORVANE_TESTS_FAULTSWEEP_SCENARIOS_H

#include "tests/faultsweep/host.h"
#include "tests/faultsweep/sweep.h"

#include <cstdint>
#include <string>

namespace faultsweep {

struct ScenarioEntry
{
    ScenarioInfo info;
    void (*run)();
};

struct GroupEntry
{
    const char* name;
    void (*setUp)();
    void (*tearDown)();
};

const ScenarioEntry* ScenarioList(int* count);
const GroupEntry* GroupList(int* count);

// Runs scenario i (or a group's set-up or tear-down) with the given host; whatever the
// scenario throws is a finding.
void RunScenario(int i, const Host* host);
void RunGroup(const char* name, bool setUp, const Host* host);

// The pattern out parameters are filled with before a call (as Wine's COM tests do), to
// tell a value the call wrote from one it left.
constexpr std::uint32_t kPrefill = 0xDEADBEEFu;
template <class T>
T* PrefilledPointer()
{
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(kPrefill));
}

// The scenarios. Portable ones:
void PathDecomposition();
void PathConversion();
void PathSplit();
void PlantedPathControl();
void PlantedPathLeak();
void PlantedBlockOverrun();
#if defined(_WIN32)
void PathFull();
void FilerSave();
void FilerLoad();
void GenFiler();
void FactoryPlain();
void FactoryAggregated();
void DispatchNames();
void DispatchInvoke();
void DispatchSetUp();
void DispatchTearDown();
void Components();
void ComponentsNested();
void TlsSlots();
void ComponentsSetUp();
void ComponentsTearDown();
void RegistrationSetUp();
void RegistrationTearDown();
void Register();
void Unregister();
void PlantedLeak();
void PlantedReference();
void PlantedBstrOverrun();
void PlantedControl();
#else
void CodecSave();
void CodecLoad();
#endif

}  // namespace faultsweep

#endif
