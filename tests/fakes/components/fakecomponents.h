// The host's five components as test doubles: a COM DLL of the tests' own
// (OrvaneFakeComponents.dll) that implements them under the class identifiers of
// orvane/components.h, counts the objects and references it hands out and records the
// calls and arguments it receives. The tests read and steer it through the state
// object below; the DLL is loaded once per process (by the tests' import and by COM's
// activation alike), so both see the same state.
#ifndef ORVANE_TESTS_FAKES_COMPONENTS_FAKECOMPONENTS_H
#define ORVANE_TESTS_FAKES_COMPONENTS_FAKECOMPONENTS_H

#include <windows.h>
#include <unknwn.h>

#include <string>
#include <vector>

#if defined(ORVANE_FAKE_COMPONENTS_BUILDING)
#define ORVANE_FAKE_API __declspec(dllexport)
#else
#define ORVANE_FAKE_API __declspec(dllimport)
#endif

namespace fakes {

// The kinds of objects the DLL makes: the five components in creation order, then the
// class factories that the class-factory component hands out and the API objects the
// generator makes.
enum Kind
{
    kMexal,
    kFontlib,
    kPrintManager,
    kGiPalette,
    kApiGenerator,
    kFactory,
    kApi,
    kKindCount
};
constexpr int kComponentCount = 5;

struct ClassFactoryRequest
{
    std::wstring appName;  // "(null)" for a null BSTR
    std::wstring className;
    bool outPointerNull;
};

struct GenerateApiCall
{
    int argumentCount;  // 5 in the current release, 4 in the earlier one
    GUID id;
    const wchar_t* name;       // the pointers as received
    const wchar_t* arguments;  // (null in the earlier release's four-argument form)
    std::wstring nameText;     // their text at the time of the call
    std::wstring argumentsText;
    IUnknown* object;
    IUnknown** out;
    IUnknown* generator;  // the generator object that received the call
};

// What GetClassFactory and GenerateApi write through the out pointer before they throw.
inline IUnknown* const kThrownOut = reinterpret_cast<IUnknown*>(0x7e57ab1e);

struct ComponentsState
{
    // Living objects and the references held on them, per kind.
    LONG objects[kKindCount] = {};
    LONG references[kKindCount] = {};
    // Order in which components were created, and the current directory at each creation.
    std::vector<int> created;
    std::vector<std::wstring> directoryAtCreation;
    // Order in which components were destroyed (their last reference released), and a
    // function of the test's own that is called at each, with the kind, before the
    // object goes.
    std::vector<int> destroyed;
    void (*onDestroyed)(int kind) = nullptr;

    // A function of the test's own, called with true as each call into the fakes begins
    // and with false as it ends (a fault injector keeps the fakes' own allocations apart
    // from the library's with it). Not a record: ResetRecords leaves it.
    void (*onCall)(bool entering) = nullptr;

    // Steering.
    int failCreationOf = -1;           // this component's creation fails with E_FAIL
    bool refuseOwnInterfaces = false;  // IMexal and IApiGenerator answer E_NOINTERFACE
    bool throwFromPrepare = false;     // Prepare throws std::bad_alloc (a C++ host library)
    // GetClassFactory and GenerateApi throw std::runtime_error, after writing a pointer of
    // their own (kThrownOut, never a real object) through the out pointer.
    bool throwFromRequests = false;
    // GetClassFactory's and GenerateApi's answers. On failure they write nothing through
    // the out pointer: what the caller finds there is what it passed in.
    HRESULT classFactoryResult = S_OK;
    HRESULT generateResult = S_OK;

    // Calls received.
    int prepareCalls = 0;
    std::vector<ClassFactoryRequest> classFactoryRequests;
    std::vector<GenerateApiCall> generateApiCalls;

    // Everything back to a fresh state; the counts must be zero already.
    void ResetRecords()
    {
        created.clear();
        directoryAtCreation.clear();
        destroyed.clear();
        onDestroyed = nullptr;
        failCreationOf = -1;
        refuseOwnInterfaces = false;
        throwFromPrepare = false;
        throwFromRequests = false;
        classFactoryResult = S_OK;
        generateResult = S_OK;
        prepareCalls = 0;
        classFactoryRequests.clear();
        generateApiCalls.clear();
    }
    LONG LiveReferences() const
    {
        LONG total = 0;
        for (LONG n : references) total += n;
        return total;
    }
};

}  // namespace fakes

extern "C" {
// The DLL's state.
ORVANE_FAKE_API fakes::ComponentsState* FakeComponentsState();
// Registers (TRUE) or unregisters the five classes under HKEY_CLASSES_ROOT, as its
// DllRegisterServer / DllUnregisterServer do.
ORVANE_FAKE_API HRESULT FakeComponentsRegister(BOOL doRegister);
}

#endif
