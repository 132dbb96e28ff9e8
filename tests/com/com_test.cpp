// The COM layer's pieces in a process of their own: the owning holders, the exception
// boundary, the module object's lock and lifetime, and the class table.
#include "com/classtable.h"
#include "com/comptr.h"
#include "com/hresult.h"
#include "com/modulebase.h"
#include "com/unique.h"
#include "tests/common/wintest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orvane::com;

namespace {

// An object on the test's stack that counts its references and looks at the holder
// that is releasing it.
class Counted : public IUnknown
{
public:
    // The one starting reference stands for the test itself, so counts read as 1 plus the number
    // of holders, and a balanced test ends at 1.
    LONG refs = 1;
    const ComPtr<Counted>* watched = nullptr;
    bool holderWasEmptyAtRelease = false;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown))
        {
            *ppv = this;
            // The caller's new reference is counted here, so a successful query raises refs by
            // one, as a real COM object does.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The holder is inspected from inside the release. A holder that calls Release first and
        // clears its pointer afterwards would still show this object here.
        if (watched) holderWasEmptyAtRelease = watched->Get() == nullptr;
        // There is no delete at zero, because the object lives on the test's stack. An unbalanced
        // release therefore shows up as a wrong number, not as a crash.
        return --refs;
    }
};

}  // namespace

TEST(ComPtr, PutReleasesWhatWasHeldFirst)
{
    Counted a, b;
    // Construction from a raw pointer adds a reference: the test's 1 becomes 2.
    ComPtr<Counted> p(&a);
    EXPECT_EQ(2, a.refs);
    Counted** slot = p.Put();
    EXPECT_EQ(1, a.refs) << "the earlier reference is released by Put";
    EXPECT_EQ(nullptr, *slot);
    *slot = &b;  // as a callee fills an out parameter: the reference it added is ours now
    // This stands for the reference a callee would have added. The raw write through the slot
    // counts nothing, so b goes 1, 2 here and back to 1 at Reset.
    b.AddRef();
    p.Reset();
    EXPECT_EQ(1, b.refs);
}

TEST(ComPtr, ReferenceIsEmptiedBeforeItIsReleased)
{
    Counted a;
    ComPtr<Counted> p(&a);
    // The link is set only once the holder exists. It stays valid for the Release inside Reset,
    // which is the one release in this test.
    a.watched = &p;
    p.Reset();
    EXPECT_TRUE(a.holderWasEmptyAtRelease);
    EXPECT_EQ(1, a.refs);
}

TEST(ComPtr, CopiesAdoptionAndHandOut)
{
    Counted a;
    {
        ComPtr<Counted> p(&a);
        // Three references now: the test's own, p's and copy's.
        ComPtr<Counted> copy = p;
        EXPECT_EQ(3, a.refs);
        ComPtr<Counted> moved = std::move(copy);
        EXPECT_EQ(3, a.refs) << "a move transfers the reference";
        EXPECT_EQ(nullptr, copy.Get());

        Counted* out = nullptr;
        p.CopyTo(&out);
        EXPECT_EQ(&a, out);
        EXPECT_EQ(4, a.refs) << "CopyTo adds the receiver's reference";
        // The reference that CopyTo added passes to adopted, so nobody has to release out by hand.
        // When the block ends, p, moved and adopted each release one, and copy, already emptied,
        // releases none: 4 goes back to 1.
        ComPtr<Counted> adopted = ComPtr<Counted>::Adopt(out);
        EXPECT_EQ(4, a.refs) << "Adopt takes it over without another";
    }
    EXPECT_EQ(1, a.refs);

    ComPtr<Counted> p(&a);
    Counted* detached = p.Detach();
    EXPECT_EQ(nullptr, p.Get());
    EXPECT_EQ(2, a.refs) << "Detach hands the reference over unreleased";
    // After Detach the reference belongs to the raw pointer, and it has to be given back by hand.
    detached->Release();
}

TEST(ComPtr, QueryEmptiesTheTargetAndReportsFailure)
{
    Counted a, b;
    ComPtr<Counted> p(&a);
    ComPtr<IUnknown> unknown;
    // The count of 3 below is the test's own reference, p's and the one QueryInterface added for
    // unknown.
    EXPECT_HR(S_OK, p.Query(IID_IUnknown, &unknown));
    EXPECT_EQ(static_cast<IUnknown*>(&a), unknown.Get());
    EXPECT_EQ(3, a.refs);

    // Counted answers IID_IUnknown only, so any other interface takes its E_NOINTERFACE path.
    ComPtr<IClassFactory> factory(nullptr);
    EXPECT_HR(E_NOINTERFACE, p.Query(IID_IClassFactory, &factory));
    EXPECT_EQ(nullptr, factory.Get());

    // With no object to ask, the query must still clear its target. b goes from 1 to 2 when target
    // takes it and back to 1 when the failed query empties target.
    ComPtr<Counted> empty;
    ComPtr<Counted> target(&b);
    EXPECT_HR(E_POINTER, empty.Query(IID_IUnknown, &target));
    EXPECT_EQ(nullptr, target.Get());
    EXPECT_EQ(1, b.refs) << "what the target held is released";
}

TEST(UniqueBstr, KeepsNullAndEmptyApartAndFreesOnPut)
{
    // A null BSTR and an allocated BSTR of length 0 are different values to code that tests the
    // pointer, so copying must not turn one into the other.
    UniqueBstr null = UniqueBstr::Copy(nullptr);
    UniqueBstr empty = UniqueBstr::Copy(L"");
    EXPECT_EQ(nullptr, null.Get());
    ASSERT_NE(nullptr, empty.Get());
    EXPECT_EQ(0u, empty.Length());

    UniqueBstr text = UniqueBstr::Copy(L"abc");
    BSTR* slot = text.Put();
    EXPECT_EQ(nullptr, *slot) << "Put frees the string first";
    *slot = SysAllocString(L"xy");
    EXPECT_EQ(2u, text.Length());
    // Release gives up ownership, so the holder's destructor no longer frees the string and the
    // test has to do it.
    BSTR released = text.Release();
    EXPECT_EQ(nullptr, text.Get());
    SysFreeString(released);
}

namespace {

// Values 1, 2, ... stand for handles; Close records which were closed.
std::vector<int> g_closed;

// Zero is the invalid value, so a holder of 0 counts as empty. A 0 in the list of closed values
// would mean that an empty holder had been closed.
struct RecordingTraits
{
    using Type = int;
    static constexpr int Invalid() noexcept { return 0; }
    static void Close(int value) noexcept { g_closed.push_back(value); }
};

}  // namespace

TEST(UniqueAny, MoveAssignmentClosesWhatTheTargetHeld)
{
    // The list is shared by the whole process, so it is emptied before anything is compared with
    // it.
    g_closed.clear();
    {
        UniqueAny<RecordingTraits> target(1);
        UniqueAny<RecordingTraits> source(2);
        // The target's 1 is closed, 2 moves over, and the source is left with the invalid value.
        // Its destructor then has nothing to close.
        target = std::move(source);
        EXPECT_EQ(std::vector<int>{1}, g_closed) << "the target's old value, once";
        EXPECT_EQ(2, target.Get());
        EXPECT_FALSE(source) << "the source gave its value up";

        UniqueAny<RecordingTraits> empty;
        // Assigning from an empty holder works as a reset: 2 is closed and the target takes over
        // the invalid value.
        target = std::move(empty);
        EXPECT_EQ((std::vector<int>{1, 2}), g_closed);
        EXPECT_FALSE(target);
    }
    // All three holders have been destroyed by now while holding nothing. A destructor that closed
    // a moved-out value would have made the list longer than two.
    EXPECT_EQ((std::vector<int>{1, 2}), g_closed) << "nothing is closed twice";
}

TEST(UniqueHkey, ClosesTheKeyItHolds)
{
    // The process id keeps test processes that run at the same time out of each other's key.
    const std::wstring path =
        L"Software\\OrvaneTests\\UniqueHkey-" + std::to_wstring(GetCurrentProcessId());
    // The raw handle is declared outside the block so that it can still be tried after its owner
    // is gone.
    HKEY raw = nullptr;
    {
        UniqueHkey key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, key.Put(), nullptr));
        raw = key.Get();
        DWORD subkeys = 99;
        // The same query has to succeed while the holder lives. Otherwise the failure after the
        // block would not prove that the destructor closed the handle.
        EXPECT_EQ(ERROR_SUCCESS,
                  RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    DWORD subkeys = 0;
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr))
        << "the handle is closed";
    // RegDeleteKeyW removes only a key without subkeys, which is enough here because nothing is
    // created below it.
    RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

TEST(HResultFrom, TurnsWhatABodyThrowsIntoItsCode)
{
    struct Case
    {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing. Those that only
        // throw spell out their return type, since it would otherwise be deduced as void and not
        // convert.
        HRESULT (*body)();
        HRESULT expected;
    };
    const Case cases[] = {
        {"returns normally", [] { return S_FALSE; }, S_FALSE},
        {"out of memory", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {"framework error", []() -> HRESULT { throw ComError(E_ACCESSDENIED); }, E_ACCESSDENIED},
        {"ThrowIfFailed",
         [] {
             // S_FALSE is a success code and must pass through without a throw. The expected
             // DISP_E_EXCEPTION shows that the second call was reached.
             ThrowIfFailed(S_FALSE);
             ThrowIfFailed(DISP_E_EXCEPTION);
             return S_OK;
         },
         DISP_E_EXCEPTION},
        {"ThrowIfWin32Error",
         [] {
             // ERROR_SUCCESS must not throw, so the code that comes out belongs to the second
             // call.
             ThrowIfWin32Error(ERROR_SUCCESS);
             ThrowIfWin32Error(ERROR_CHILD_MUST_BE_VOLATILE);
             return S_OK;
         },
         HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE)},
        {"ThrowLastError",
         []() -> HRESULT {
             // Win32 error 5 becomes 0x80070005, which is the same value as E_ACCESSDENIED.
             SetLastError(ERROR_ACCESS_DENIED);
             ThrowLastError();
         },
         E_ACCESSDENIED},
        // A call that failed without saying why must not come out as success.
        {"ThrowLastError without a last error",
         []() -> HRESULT {
             // HRESULT_FROM_WIN32 maps 0 to S_OK, so a plain conversion would report success here.
             // E_FAIL is expected in its place.
             SetLastError(ERROR_SUCCESS);
             ThrowLastError();
         },
         E_FAIL},
        {"anything else", []() -> HRESULT { throw std::runtime_error("x"); }, E_UNEXPECTED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_HR(c.expected, HResultFrom(c.body));
    }

    // A body that returns nothing: S_OK when it runs through.
    bool ran = false;
    EXPECT_HR(S_OK, HResultFrom([&] { ran = true; }));
    EXPECT_TRUE(ran);
    // The failure path of a body without a return value: the thrown code must come out, not the
    // S_OK of a normal run.
    EXPECT_HR(E_ACCESSDENIED, HResultFrom([] { throw ComError(E_ACCESSDENIED); }));
}

// ---------------------------------------------------------------------------
// Module object and class table

namespace {

// Which class an object was created by.
class Made final : public IUnknown
{
public:
    explicit Made(int kind) : kind(kind) {}
    const int kind;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!IsEqualIID(riid, IID_IUnknown))
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local because the member no longer exists once the object has
        // deleted itself.
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

private:
    // Objects start without a reference. The first holder makes it 1, and the release that returns
    // it to 0 deletes the object.
    ULONG m_refs = 0;
};

// Each Kind gives a separate function, so the two table entries hold different creators and the
// object tells which of them ran.
template <int Kind>
HRESULT WINAPI CreateMade(IUnknown*, REFIID riid, void** ppv) noexcept
{
    return HResultFrom([&] {
        // The holder makes the count 1, a successful query makes it 2, and the holder's end leaves
        // the caller's 1. If the query fails, the holder's release deletes the object. HResultFrom
        // keeps a failed allocation from leaving this noexcept function as an exception.
        ComPtr<Made> made(new Made(Kind));
        return made->QueryInterface(riid, ppv);
    });
}

// Pairs of entry number and starting flag in the order of the calls, so a test can compare both
// which hooks ran and when.
std::vector<std::pair<int, bool>> g_hooks;

template <int Kind>
void WINAPI Hook(bool starting)
{
    g_hooks.emplace_back(Kind, starting);
}

// The two class ids differ only in their last byte, so a lookup has to compare the whole id to
// tell them apart.
const CLSID kClassA = {
    0x5d1c2a10, 0x7b1e, 0x4c55, {0x9a, 0x61, 0x20, 0x1f, 0x3e, 0x8b, 0x11, 0x01}};
const CLSID kClassB = {
    0x5d1c2a10, 0x7b1e, 0x4c55, {0x9a, 0x61, 0x20, 0x1f, 0x3e, 0x8b, 0x11, 0x02}};

const ClassEntry kTwoClasses[] = {
    {&kClassA, nullptr, CreateMade<1>, Hook<1>},
    {&kClassB, nullptr, CreateMade<2>, Hook<2>},
};

class TestModule : public ModuleBase
{
public:
    explicit TestModule(const ClassTable& classes) : ModuleBase(GUID_NULL, classes) {}
    void AddCommonRGSReplacements(RegReplacements* replacements) override
    {
        replacements->emplace_back(L"APPID", L"{test}");
    }
};

// Tells which creator is behind a factory. Zero means that creation failed, as the table's kinds
// are 1 and 2. The downcast holds only for factories from kTwoClasses, whose creators make nothing
// but Made objects.
int KindOf(IClassFactory* factory)
{
    ComPtr<IUnknown> object;
    if (FAILED(factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()))) return 0;
    return static_cast<Made*>(object.Get())->kind;
}

}  // namespace

TEST(ClassTable, EachEntryHasAFactoryOfItsOwn)
{
    // The table is declared before the module that refers to it, so it is destroyed after the
    // module.
    StaticClassTable<2> table(kTwoClasses);
    TestModule module(table);
    ComPtr<IClassFactory> a, b, again;
    ASSERT_HR(S_OK, table.GetClassObject(kClassA, IID_IClassFactory, a.PutVoid()));
    ASSERT_HR(S_OK, table.GetClassObject(kClassB, IID_IClassFactory, b.PutVoid()));
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(1, KindOf(a.Get()));
    EXPECT_EQ(2, KindOf(b.Get())) << "the second entry's factory creates the second class";
    ASSERT_HR(S_OK, table.GetClassObject(kClassA, IID_IClassFactory, again.PutVoid()));
    EXPECT_EQ(a.Get(), again.Get()) << "each factory is cached";

    // Three holders but two locks: a and again share the factory of the first class, and further
    // references to the same factory add no lock.
    EXPECT_EQ(2, module.GetLockCount()) << "one lock per factory a client holds";
    a.Reset();
    again.Reset();
    b.Reset();
    EXPECT_EQ(0, module.GetLockCount());

    // Starting from a pointer that is not null proves that the failing call itself cleared it.
    void* p = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, table.GetClassObject(GUID_NULL, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
}

// The factory's own QueryInterface, not only DllGetClassObject's path through it.
TEST(ClassTable, FactoryAnswersItsTwoInterfacesAndNullsTheOutPointerOtherwise)
{
    StaticClassTable<2> table(kTwoClasses);
    TestModule module(table);
    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, table.GetClassObject(kClassA, IID_IClassFactory, factory.PutVoid()));
    // The count is taken as a baseline, so the checks below do not depend on how many references
    // the table itself keeps.
    const ULONG refs = testkit::RefCount(factory.Get());

    for (const IID* iid : {&IID_IDispatch, &IID_IPersist, &IID_IMarshal})
    {
        void* p = reinterpret_cast<void*>(0xdeadbeef);
        EXPECT_HR(E_NOINTERFACE, factory->QueryInterface(*iid, &p));
        EXPECT_EQ(nullptr, p);
    }
    EXPECT_EQ(refs, testkit::RefCount(factory.Get())) << "no reference added on failure";

    for (const IID* iid : {&IID_IUnknown, &IID_IClassFactory})
    {
        ComPtr<IUnknown> same;
        // Both interface ids must lead to the same pointer. Each round's holder gives its
        // reference back at the end of the round, so the count is refs + 1 both times.
        ASSERT_HR(S_OK, factory->QueryInterface(*iid, same.PutVoid()));
        EXPECT_EQ(static_cast<IUnknown*>(factory.Get()), same.Get());
        EXPECT_EQ(refs + 1, testkit::RefCount(factory.Get()));
    }
    EXPECT_HR(E_POINTER, factory->QueryInterface(IID_IUnknown, nullptr));
    factory.Reset();
    EXPECT_EQ(0, module.GetLockCount());
}

TEST(ModuleBase, RunsTheStartAndStopHooksAndWithdrawsWhenDestroyed)
{
    StaticClassTable<2> table(kTwoClasses);
    g_hooks.clear();
    // No module may be left over from an earlier test, or the pointer checks below would prove
    // nothing.
    EXPECT_EQ(nullptr, CurrentModule());
    {
        TestModule module(table);
        EXPECT_EQ(&module, CurrentModule());
        EXPECT_EQ((std::vector<std::pair<int, bool>>{{1, true}, {2, true}}), g_hooks);
        {
            ModuleLock first, second;
            EXPECT_EQ(2, module.GetLockCount());
        }
        EXPECT_EQ(0, module.GetLockCount());
        RegReplacements replacements;
        CurrentModule()->AddCommonRGSReplacements(&replacements);
        EXPECT_EQ(1u, replacements.size());
    }
    EXPECT_EQ(nullptr, CurrentModule());
    // The stop calls run in table order as well, 1 before 2, not in reverse of the start calls.
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {1, false}, {2, false}}),
              g_hooks);
    // Without a module object, lock changes go nowhere.
    EXPECT_EQ(0, LockModule());
    EXPECT_EQ(0, UnlockModule());
}

namespace {

int g_termOrder[2];
int g_termCalls = 0;

void WINAPI RecordTerm(DWORD_PTR arg)
{
    // The bound keeps a surplus call from writing past the array, while the counter still goes up
    // and makes the test fail.
    if (g_termCalls < 2) g_termOrder[g_termCalls] = static_cast<int>(arg);
    ++g_termCalls;
}

}  // namespace

TEST(ModuleBase, TerminationListRunsLastAddedFirstWhenTheModuleEnds)
{
    StaticClassTable<2> table(kTwoClasses);
    {
        TestModule module(table);
        module.AddTermFunc(RecordTerm, 1);
        module.AddTermFunc(RecordTerm, 2);
        EXPECT_EQ(0, g_termCalls);
    }
    // The functions run during the module's destruction, so the count is read after the block.
    // Added as 1 then 2, they must be recorded as 2 then 1.
    EXPECT_EQ(2, g_termCalls);
    EXPECT_EQ(2, g_termOrder[0]);
    EXPECT_EQ(1, g_termOrder[1]);
}

// In the library the class table is constructed before the module object and destroyed
// after it. A client that still holds a factory then makes the table's release take the
// factory's count from 2 to 1: that must not reach the module object, which is gone.
TEST(ClassTable, FactoryHeldPastTheModuleObjectDoesNotCallIntoIt)
{
    // Raw storage lets the test end the module's lifetime by hand and still look at its bytes
    // afterwards. An ordinary local could not be inspected that way.
    alignas(TestModule) unsigned char storage[sizeof(TestModule)];
    ComPtr<IClassFactory> held;  // the client: outlives the table
    {
        StaticClassTable<2> table(kTwoClasses);
        TestModule* module = new (storage) TestModule(table);
        ASSERT_HR(S_OK, table.GetClassObject(kClassB, IID_IClassFactory, held.PutVoid()));
        EXPECT_EQ(1, module->GetLockCount());
        // The module goes first while the table and the client's factory live on. The table is
        // destroyed at the closing brace, after the storage has been filled.
        module->~TestModule();
        std::memset(storage, 0xA5, sizeof(storage));  // what is left of a destroyed object
    }
    // A lock count decremented in the dead object would turn a low byte from 0xA5 to 0xA4 and be
    // caught here.
    for (unsigned char byte : storage) ASSERT_EQ(0xA5, byte) << "written after its destruction";
    EXPECT_EQ(2, KindOf(held.Get())) << "the factory still works for its client";
    held.Reset();
}

namespace {

// A global interface table that counts its references.
class CountedGit final : public IGlobalInterfaceTable
{
public:
    // It starts at 0 because the global object has no owner of its own: each reference counted
    // belongs to the module or to a caller.
    LONG refs = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IGlobalInterfaceTable))
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP RegisterInterfaceInGlobal(IUnknown*, REFIID, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP RevokeInterfaceFromGlobal(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetInterfaceFromGlobal(DWORD, REFIID, void**) override { return E_NOTIMPL; }
};

CountedGit g_git;
int g_gitCreations = 0;
HRESULT g_gitCreationResult = S_OK;

HRESULT CreateCountedGit(IGlobalInterfaceTable** ppGIT)
{
    // Counted before the result is looked at, so failed attempts are included in the total.
    ++g_gitCreations;
    if (FAILED(g_gitCreationResult)) return g_gitCreationResult;
    *ppGIT = &g_git;
    // The creator's result carries one reference, which the module takes as its own.
    g_git.AddRef();
    return S_OK;
}

class CountedGitModule : public TestModule
{
public:
    explicit CountedGitModule(const ClassTable& classes) : TestModule(classes)
    {
        // The creator is replaced in the constructor, before any test can ask the module for the
        // table.
        SetGitCreator(CreateCountedGit);
    }
};

}  // namespace

// The module object creates the table once, keeps one reference until it is destroyed
// and hands each caller a reference of its own.
TEST(ModuleBase, GlobalInterfaceTableIsCreatedOnceAndHandedOutWithAReference)
{
    StaticClassTable<2> table(kTwoClasses);
    g_gitCreations = 0;
    {
        CountedGitModule module(table);
        g_gitCreationResult = E_OUTOFMEMORY;
        // A failed creation comes out as an exception with the creator's code. The table must be
        // left without a reference, so that the next call starts afresh.
        EXPECT_HR(E_OUTOFMEMORY, HResultFrom([&] { module.GetGITPtr(); }));
        EXPECT_EQ(0, g_git.refs);

        g_gitCreationResult = S_OK;
        ComPtr<IGlobalInterfaceTable> first = module.GetGITPtr();
        EXPECT_EQ(&g_git, first.Get());
        EXPECT_EQ(2, g_git.refs) << "the module's and the caller's";
        ComPtr<IGlobalInterfaceTable> second = module.GetGITPtr();
        EXPECT_EQ(&g_git, second.Get());
        EXPECT_EQ(3, g_git.refs);
        // One failed call and one successful call make two. The request for second was answered
        // from what the module had kept.
        EXPECT_EQ(2, g_gitCreations) << "a failed creation is tried again, a made one is kept";
        first.Reset();
        second.Reset();
        EXPECT_EQ(1, g_git.refs) << "the module keeps its own";
    }
    EXPECT_EQ(0, g_git.refs) << "released when the module object goes";
}

TEST(ModuleBase, GlobalInterfaceTableIsTheProcesssOwn)
{
    // Declared first so that COM is uninitialised last, after the module and direct have released
    // their interface pointers.
    testkit::ComInit com;
    ASSERT_HR(S_OK, com.hr);
    ComPtr<IGlobalInterfaceTable> direct;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGlobalInterfaceTable, direct.PutVoid()));
    StaticClassTable<2> table(kTwoClasses);
    TestModule module(table);
    EXPECT_EQ(direct.Get(), module.GetGITPtr().Get());
}

namespace {

bool g_reported = false;

void Report() noexcept
{
    g_reported = true;
}

// Takes the place of the string allocator and fails on every call, so the failure path can be
// tested without exhausting memory.
BSTR WINAPI NoMemory(const OLECHAR*)
{
    return nullptr;
}

}  // namespace

TEST(ConstantBstr, AllocatesAtConstructionAndReportsAFailure)
{
    const ConstantBstr vemba(L"Vemba", Report);
    ASSERT_NE(nullptr, vemba.Get());
    EXPECT_EQ(L"Vemba", testkit::Text(vemba.Get()));
    // This check has to come before the failing constant is built, as g_reported is not reset in
    // between.
    EXPECT_FALSE(g_reported);

    const ConstantBstr failed(L"Vemba", Report, NoMemory);
    EXPECT_EQ(nullptr, failed.Get());
    EXPECT_TRUE(g_reported);
}

// A server whose constant cannot be allocated at load is refused by its DllMain: the
// load fails with no exception reaching the loader, and the process goes on.
TEST(ServerDllMain, RefusesTheLoadWhenAStaticObjectFailed)
{
    // Cleared first, so that an error left by earlier code cannot be taken for the result of this
    // load.
    SetLastError(0);
    const HMODULE dll = LoadLibraryW(L"OrvaneRefusedLoad.dll");
    // Read at once, before another call can overwrite the thread's last error.
    const DWORD error = GetLastError();
    EXPECT_EQ(nullptr, dll);
    EXPECT_EQ(static_cast<DWORD>(ERROR_DLL_INIT_FAILED), error);
    if (dll) FreeLibrary(dll);
}
