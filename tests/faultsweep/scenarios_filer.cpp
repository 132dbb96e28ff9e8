// Filer scenarios: every Save kind into the test's stream, and every Load kind back, with
// each stream call and each allocation failed in turn (and loads from a stream cut after
// every byte). What the filer must show (its always-S_OK contract and the traces a
// failure may leave) is checked against the record layouts, not against the code.
#include <windows.h>
#include <oleauto.h>

#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"
#include "tests/faultsweep/objects_win.h"
#include "tests/faultsweep/scenarios.h"

#include <cstring>
#include <vector>

namespace faultsweep {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Selects which Save and Load pair a step uses and which record layout Pieces builds for it. Long
// and Int share a layout but call different methods.
enum class Op
{
    Double,
    Long,
    Int,
    Size,
    Buffer,
    String
};

// One value to save and later load. `op` decides which of the value fields counts: d for Double, l
// for both Long and Int, size for Size, buffer for Buffer, isNull and text for String. The others
// are left at zero or empty.
struct Step
{
    const char* name;
    Op op;
    double d;
    LONG l;
    ULONG_PTR size;
    Bytes buffer;
    // Separates a null BSTR from an empty one, which `text` alone cannot do. Null is recorded as
    // the length 0, an empty string as the length 2 for its terminator.
    bool isNull;
    std::wstring text;
};

// Gives a record of 86 bytes: the 4 byte length, then 2 * 40 + 2 = 82 bytes of characters and
// terminator.
const std::wstring kLongText(40, L'x');

// The order matters: FilerSave writes the values in this order, and FilerLoad reads them back in
// the same one. The records take 133 bytes in all: 8 + 4 + 4 + 4 + 5 + 0 + 4 + 6 + 12 + 86. Saving
// them takes 12 Writes when nothing fails, as the empty buffer needs none and each non-null string
// needs two.
std::vector<Step> Steps()
{
    return {
        {"SaveDouble(1.5)", Op::Double, 1.5, 0, 0, {}, false, {}},
        {"SaveLong(-2)", Op::Long, 0, -2, 0, {}, false, {}},
        {"SaveInt(7)", Op::Int, 0, 7, 0, {}, false, {}},
        {"SaveSIZE_T(0xFFFFFFFF)", Op::Size, 0, 0, 0xFFFFFFFFu, {}, false, {}},
        {"SaveBuffer(5 bytes)", Op::Buffer, 0, 0, 0, {1, 2, 3, 4, 5}, false, {}},
        {"SaveBuffer(0 bytes)", Op::Buffer, 0, 0, 0, {}, false, {}},
        {"SaveString(null)", Op::String, 0, 0, 0, {}, true, {}},
        {"SaveString(\"\")", Op::String, 0, 0, 0, {}, false, L""},
        {"SaveString(\"abc\")", Op::String, 0, 0, 0, {}, false, L"abc"},
        {"SaveString(40 code units)", Op::String, 0, 0, 0, {}, false, kLongText},
    };
}

// Copies the bytes as they lie in memory, so numbers enter the records in the machine's own
// little-endian order.
void Append(Bytes* out, const void* p, std::size_t n)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    out->insert(out->end(), b, b + n);
}

// The record of a step, as the record layouts give it: its pieces, one per Write.
std::vector<Bytes> Pieces(const Step& s)
{
    Bytes b;
    switch (s.op)
    {
    case Op::Double:
        Append(&b, &s.d, 8);
        return {b};
    case Op::Long:
    case Op::Int:
        Append(&b, &s.l, 4);
        return {b};
    case Op::Size:
    {
        // The record keeps only 32 bits of a size, whatever the width of ULONG_PTR. The step's
        // 0xFFFFFFFF is the largest value that fits and gives four FF bytes.
        const auto v = static_cast<std::uint32_t>(s.size);
        Append(&b, &v, 4);
        return {b};
    }
    case Op::Buffer:
        // An empty buffer has no piece at all, so no Write is expected for it, not even one of 0
        // bytes.
        if (s.buffer.empty()) return {};
        return {s.buffer};
    case Op::String:
    {
        // Length in bytes, terminator included: null gives 0, "" gives 2, "abc" gives 2 * 3 + 2 =
        // 8.
        const std::uint32_t L = s.isNull ? 0 : static_cast<std::uint32_t>(2 * s.text.size() + 2);
        Append(&b, &L, 4);
        if (L == 0) return {b};
        Bytes payload;
        // L reaches past the last character, which is valid because c_str() ends in a terminator.
        // Its two zero bytes belong to the record.
        Append(&payload, s.text.c_str(), L);
        return {b, payload};
    }
    }
    return {};
}

// Joins the pieces for loading, where it matters only which bytes lie in the stream and not how
// many Writes made them.
Bytes Record(const Step& s)
{
    Bytes all;
    for (const Bytes& p : Pieces(s)) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// What the injector does to stream call n (1-based) of this run.
StreamAction ActionFor(std::size_t n, char op)
{
    // Kinds other than these two do not change what a stream call does, so the expected calls of
    // such a run are all normal.
    if (g_host->kind != Kind::StreamFail && g_host->kind != Kind::StreamShort)
        return StreamAction::Normal;
    if (static_cast<int>(n) != g_host->at) return StreamAction::Normal;
    // A seek cannot be done by half, so in a StreamShort run it is failed outright.
    if (g_host->kind == Kind::StreamShort && op != 'S') return StreamAction::Short;
    return StreamAction::Fail;
}

// A filer from GenIStreamFiler; null (with the failure checked) when it was refused.
IKvFiler* MakeFiler()
{
    IKvFiler* filer = PrefilledPointer<IKvFiler>();
    const int made = Lib([&] { return CKvGlobalData::GenIStreamFiler(&filer); });
    // A result of 1 counts only with a real pointer. If it comes with null or the untouched
    // marker, the code falls through and the check of `made` below reports it.
    if (made == 1 && filer && filer != PrefilledPointer<IKvFiler>()) return filer;
    SWEEP_EXPECT(made == 0, "GenIStreamFiler returned %d", made);
    SWEEP_EXPECT(filer == nullptr, "GenIStreamFiler failed and left %p in its out pointer",
                 static_cast<void*>(filer));
    SWEEP_EXPECT(FiredKind(Kind::Allocation), "GenIStreamFiler failed without a failed allocation");
    return nullptr;
}

void CheckDetach(IKvFiler* filer, SweepStream* stream)
{
    // Starts at a marker value so that a Detach that writes nothing is noticed.
    LONG_PTR back = static_cast<LONG_PTR>(kPrefill);
    const HRESULT hr = Lib([&] { return filer->Detach(&back); });
    SWEEP_EXPECT(hr == S_OK, "Detach answered 0x%08lX", static_cast<unsigned long>(hr));
    // Attach was given the address of the SweepStream itself, while this compares the address of
    // its IStream part. The two agree only if IStream lies at the start of the object.
    SWEEP_EXPECT(back == reinterpret_cast<LONG_PTR>(static_cast<IStream*>(stream)),
                 "Detach handed back another stream");
}

// The filer's creation gave a single reference, so this Release must answer 0. Another number
// means that some call kept one.
void ReleaseFiler(IKvFiler* filer)
{
    const ULONG left = Lib([&] { return filer->Release(); });
    SWEEP_EXPECT(left == 0, "the last Release of the filer left %lu references",
                 static_cast<unsigned long>(left));
}

}  // namespace

// Saves the steps in turn and, alongside, works out which Writes and bytes must result from the
// failure chosen for this run. The comparison with what the stream recorded comes after the filer
// is released.
void FilerSave()
{
    const std::vector<Step> steps = Steps();
    SweepStream stream;
    IKvFiler* filer = MakeFiler();
    if (!filer) return;
    HRESULT hr = Lib([&] { return filer->Attach(reinterpret_cast<LONG_PTR>(&stream)); });
    SWEEP_EXPECT(hr == S_OK, "Attach answered 0x%08lX", static_cast<unsigned long>(hr));

    // What each step must write, whatever the stream answers: one Write per record (a
    // string: its length, then its characters unless the length's Write reported a
    // failure code), with the bytes the stream takes.
    std::vector<StreamCallRecord> expectedCalls;
    Bytes expectedData;
    for (const Step& s : steps)
    {
        // Stays null for the null string and for steps that are not strings. An empty text still
        // gives a real BSTR of length 0, so SaveString sees the difference.
        BSTR text = s.op == Op::String && !s.isNull ? SysAllocString(s.text.c_str()) : nullptr;
        switch (s.op)
        {
        case Op::Double:
            hr = Lib([&] { return filer->SaveDouble(s.d); });
            break;
        case Op::Long:
            hr = Lib([&] { return filer->SaveLong(s.l); });
            break;
        case Op::Int:
            hr = Lib([&] { return filer->SaveInt(static_cast<int>(s.l)); });
            break;
        case Op::Size:
            hr = Lib([&] { return filer->SaveSIZE_T(s.size); });
            break;
        case Op::Buffer:
            hr = Lib([&] {
                return filer->SaveBuffer(reinterpret_cast<LONG_PTR>(s.buffer.data()),
                                         static_cast<ULONG>(s.buffer.size()));
            });
            break;
        case Op::String:
            hr = Lib([&] { return filer->SaveString(text); });
            break;
        }
        // The caller keeps ownership of the string, so it is freed right after the save. For a
        // null `text` this does nothing.
        SysFreeString(text);
        // Holds in each run, also when the stream has just refused the bytes: a save does not pass
        // the stream's failure on.
        SWEEP_EXPECT(hr == S_OK, "%s answered 0x%08lX", s.name, static_cast<unsigned long>(hr));
        const std::vector<Bytes> pieces = Pieces(s);
        for (std::size_t p = 0; p < pieces.size(); ++p)
        {
            const Bytes& piece = pieces[p];
            // The next call's number is one more than the calls expected so far. The 5 byte buffer
            // is the fifth Write, for example, so a failure at 5 hits it.
            const StreamAction action = ActionFor(expectedCalls.size() + 1, 'W');
            // A short Write takes half, rounded down: 2 of the 5 buffer bytes, 4 of the 8 bytes of
            // a double. A failed one takes nothing.
            const std::size_t moved = action == StreamAction::Fail    ? 0
                                      : action == StreamAction::Short ? piece.size() / 2
                                                                      : piece.size();
            // A short Write still answers S_OK, so the filer sees a failure code only when the
            // call is failed outright.
            const HRESULT whr = action == StreamAction::Fail ? STG_E_MEDIUMFULL : S_OK;
            expectedCalls.push_back(
                {'W', static_cast<ULONG>(piece.size()), 0, static_cast<ULONG>(moved), whr, action});
            expectedData.insert(expectedData.end(), piece.begin(), piece.begin() + moved);
            // After a failed length the characters are not written. If Write 9, the length of
            // "abc", fails, 11 calls are expected and not 12. A short length Write answered S_OK,
            // so there the characters must still follow.
            if (s.op == Op::String && p == 0 && FAILED(whr)) break;
        }
    }
    CheckDetach(filer, &stream);
    ReleaseFiler(filer);

    SWEEP_EXPECT(stream.calls.size() == expectedCalls.size(),
                 "the saves made %zu stream calls, the records need %zu", stream.calls.size(),
                 expectedCalls.size());
    // Stops at the shorter list, so that a run with the wrong number of calls is still compared as
    // far as both go.
    for (std::size_t i = 0; i < stream.calls.size() && i < expectedCalls.size(); ++i)
    {
        const StreamCallRecord& a = stream.calls[i];
        const StreamCallRecord& e = expectedCalls[i];
        // Only the kind of call and its size are compared. What each Write actually stored is
        // covered by the comparison of the whole contents below.
        SWEEP_EXPECT(a.op == e.op && a.requested == e.requested,
                     "stream call %zu: %c of %lu bytes, the records need %c of %lu", i + 1, a.op,
                     static_cast<unsigned long>(a.requested), e.op,
                     static_cast<unsigned long>(e.requested));
    }
    SWEEP_EXPECT(stream.data == expectedData,
                 "the stream holds %zu bytes that differ from the "
                 "%zu bytes the records give",
                 stream.data.size(), expectedData.size());
    CheckReleased(stream);
}

namespace {

// The bytes of a load result as it came back, and as it was before the call.
template <class T>
Bytes BytesOf(const T& v)
{
    // Takes the whole variable, so a ULONG_PTR gives 8 bytes in a 64-bit build although its record
    // has 4.
    Bytes b;
    Append(&b, &v, sizeof(T));
    return b;
}

// Repeats the low four bytes of kPrefill, lowest first, the way a 32-bit variable holding it lies
// in memory. FilerLoad starts its variables with this pattern so that bytes a load did not touch
// can be recognised.
Bytes Prefilled(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(kPrefill >> (8 * (i % 4)));
    return b;
}

// A numeric or buffer load that read `got` bytes of its record: those bytes from the
// record, the rest as the variable held them (a Size: zero).
Bytes PartlyLoaded(const Bytes& record, std::size_t got, const Bytes& before)
{
    // If 2 bytes of the record 7, 0, 0, 0 arrive, the result is 7, 0 and then the third and fourth
    // bytes of `before`.
    Bytes b = before;
    for (std::size_t i = 0; i < got && i < b.size(); ++i) b[i] = record[i];
    return b;
}

// Null passes, as it is a valid string result. Otherwise the two bytes after the counted length
// must be zero: "abc" has a byte length of 6, so bytes 6 and 7 are looked at.
bool WellFormed(BSTR b)
{
    if (!b) return true;
    const UINT n = SysStringByteLen(b);
    const auto* p = reinterpret_cast<const std::uint8_t*>(b);
    return p[n] == 0 && p[n + 1] == 0;
}

}  // namespace

// Fills the stream from the record layouts and not through the filer's saves, so a mistake shared
// by saving and loading cannot hide itself. Each load is then matched against the stream calls it
// made, which decide the value it should have given.
void FilerLoad()
{
    const std::vector<Step> steps = Steps();
    SweepStream stream;
    for (const Step& s : steps)
    {
        const Bytes r = Record(s);
        stream.data.insert(stream.data.end(), r.begin(), r.end());
    }
    // A cut at or past the end of the 133 bytes would remove nothing, so it is not applied and the
    // run does not count as failed.
    if (g_host->kind == Kind::StreamCut &&
        static_cast<std::size_t>(g_host->at) < stream.data.size())
    {
        stream.limit = static_cast<std::size_t>(g_host->at);
        // The cut is in place before the first call and no single call is failed for it, so the
        // run is marked as failed here. The final check relies on that mark when the loads lose
        // their place.
        g_host->setFired();
    }
    IKvFiler* filer = MakeFiler();
    if (!filer) return;
    HRESULT hr = Lib([&] { return filer->Attach(reinterpret_cast<LONG_PTR>(&stream)); });
    SWEEP_EXPECT(hr == S_OK, "Attach answered 0x%08lX", static_cast<unsigned long>(hr));

    // While the stream has answered every call in full, each load gives its record; the
    // first call that does not shows the trace the filer leaves for it, and from then on
    // the position is another one and only the contract is checked.
    bool inStep = true;
    std::size_t call = 0;  // stream calls checked so far
    // Hands out the recorded calls one at a time. It gives null when the filer made fewer calls
    // than expected, and then `call` stays where it is.
    auto nextCall = [&]() -> const StreamCallRecord* {
        return call < stream.calls.size() ? &stream.calls[call++] : nullptr;
    };
    for (const Step& s : steps)
    {
        const Bytes record = Record(s);
        const std::size_t callsBefore = stream.calls.size();
        if (s.op == Op::String)
        {
            BSTR result = PrefilledPointer<OLECHAR>();
            hr = Lib([&] { return filer->LoadString(&result); });
            const std::string name = std::string("LoadString after ") + s.name;
            SWEEP_EXPECT(hr == S_OK, "%s answered 0x%08lX", name.c_str(),
                         static_cast<unsigned long>(hr));
            SWEEP_EXPECT(result != PrefilledPointer<OLECHAR>(), "%s left its out pointer",
                         name.c_str());
            // The marker is not a BSTR, so it is replaced by null before WellFormed and
            // SysFreeString would use it as one.
            if (result == PrefilledPointer<OLECHAR>()) result = nullptr;
            SWEEP_EXPECT(WellFormed(result), "%s handed out a string without its terminator",
                         name.c_str());
            if (inStep)
            {
                const StreamCallRecord* length = nextCall();
                const std::uint32_t L =
                    s.isNull ? 0 : static_cast<std::uint32_t>(2 * s.text.size() + 2);
                // If the first call is not the length read, the rest of the record can't be
                // interpreted, so the step is given up and later loads are checked only for their
                // contract.
                if (!length || length->op != 'R' || length->requested != 4)
                {
                    Report(Finding::Contract, "%s did not start with a Read of 4 bytes",
                           name.c_str());
                    inStep = false;
                }
                else if (length->hr != S_OK || length->moved != 4)
                {
                    // Nothing is undone after a failed length read.
                    SWEEP_EXPECT(result == nullptr,
                                 "%s: the length read failed, yet a string "
                                 "came back",
                                 name.c_str());
                    // Looks at the following call without taking it. The call list may end here,
                    // which is fine: only a seek would be wrong.
                    SWEEP_EXPECT(call >= stream.calls.size() || stream.calls[call].op != 'S',
                                 "%s: the length read failed and the stream was moved back",
                                 name.c_str());
                    inStep = false;
                }
                else if (L == 0)
                {
                    SWEEP_EXPECT(result == nullptr, "%s: a null record gave a string",
                                 name.c_str());
                }
                else
                {
                    const StreamCallRecord* payload = nextCall();
                    // A seek in place of the second Read means that the filer gave up between the
                    // length and the characters.
                    if (payload && payload->op == 'S')
                    {
                        // The string could not be allocated: null, and the stream back at
                        // the start of the record.
                        SWEEP_EXPECT(FiredKind(Kind::Allocation),
                                     "%s moved the stream back without a failure", name.c_str());
                        // Only the 4 bytes of the length have been read at this point, so moving
                        // back by 4 reaches the start of the record.
                        SWEEP_EXPECT(payload->move == -4, "%s moved the stream by %lld",
                                     name.c_str(), static_cast<long long>(payload->move));
                        SWEEP_EXPECT(result == nullptr,
                                     "%s: no string was allocated, yet one "
                                     "came back",
                                     name.c_str());
                        // The next load will meet this record's length again instead of its own
                        // record, so values can't be compared from here on.
                        inStep = false;
                    }
                    else if (!payload || payload->op != 'R' || payload->requested != L)
                    {
                        Report(Finding::Contract, "%s did not read the %lu bytes of the record",
                               name.c_str(), static_cast<unsigned long>(L));
                        inStep = false;
                    }
                    else if (payload->hr == S_OK && payload->moved == L)
                    {
                        // SysStringLen leaves out the terminator, so a record length of 8 must
                        // give 3 characters.
                        SWEEP_EXPECT(result && SysStringLen(result) == s.text.size() &&
                                         std::wmemcmp(result, s.text.c_str(), s.text.size()) == 0,
                                     "%s gave another string", name.c_str());
                    }
                    else
                    {
                        // A partly read string: what came, zeros for the rest, and the
                        // stream moved back by 4.
                        const StreamCallRecord* back = nextCall();
                        // The move is 4 bytes however much was read. If 4 of the 8 bytes of "abc"
                        // came, the position ends at 4 + 4 - 4 = 4, just after the length; only
                        // when nothing came is it the record's start.
                        SWEEP_EXPECT(back && back->op == 'S' && back->move == -4,
                                     "%s: a failed read of the characters was not followed by "
                                     "a seek back of 4 bytes",
                                     name.c_str());
                        // The string keeps its full length even when little was read: L - 2 bytes,
                        // because a BSTR's byte length does not count the terminator.
                        SWEEP_EXPECT(result && SysStringByteLen(result) == L - 2,
                                     "%s: a failed read of the characters gave a string of "
                                     "another length",
                                     name.c_str());
                        if (result && SysStringByteLen(result) == L - 2)
                        {
                            const auto* p = reinterpret_cast<const std::uint8_t*>(result);
                            bool same = true;
                            // The characters start at byte 4 of the record, behind the length. If
                            // 4 of the 8 bytes of "abc" arrive, the string must hold a, b and then
                            // two zero bytes.
                            for (std::size_t i = 0; i < L - 2; ++i)
                                same = same && p[i] == (i < payload->moved ? record[4 + i] : 0);
                            SWEEP_EXPECT(same,
                                         "%s: a partly read string holds other bytes than "
                                         "those read and zeros",
                                         name.c_str());
                        }
                        inStep = false;
                    }
                }
            }
            // The string belongs to the caller, so it is freed whether or not its value was
            // compared.
            SysFreeString(result);
            continue;
        }

        // Numbers and buffers: one Read straight into the variable.
        const std::size_t n = s.op == Op::Double ? 8 : s.op == Op::Buffer ? s.buffer.size() : 4;
        // A Size that is read only in part must hold zeros in its other bytes, while the other
        // kinds keep what the variable held before.
        Bytes before = s.op == Op::Size ? Bytes(sizeof(ULONG_PTR), 0) : Prefilled(n);
        Bytes after;
        switch (s.op)
        {
        case Op::Double:
        {
            double v;
            // Copies the marker pattern in as raw bytes, so that no conversion changes it before
            // the load.
            std::memcpy(&v, before.data(), 8);
            hr = Lib([&] { return filer->LoadDouble(&v); });
            after = BytesOf(v);
            break;
        }
        case Op::Long:
        {
            LONG v;
            std::memcpy(&v, before.data(), 4);
            hr = Lib([&] { return filer->LoadLong(&v); });
            after = BytesOf(v);
            break;
        }
        case Op::Int:
        {
            int v;
            std::memcpy(&v, before.data(), 4);
            hr = Lib([&] { return filer->LoadInt(&v); });
            after = BytesOf(v);
            break;
        }
        case Op::Size:
        {
            // Starts at the marker although zeros are expected around the bytes read, so a load
            // that fails to clear the variable is caught.
            ULONG_PTR v = static_cast<ULONG_PTR>(kPrefill);
            hr = Lib([&] { return filer->LoadSIZE_T(&v); });
            after = BytesOf(v);
            break;
        }
        case Op::Buffer:
        {
            // LoadBuffer takes the address of a variable that holds the destination address. It
            // must fill the memory and leave that variable alone, which the check after the call
            // tests.
            Bytes dest = before;
            LONG_PTR address = reinterpret_cast<LONG_PTR>(dest.data());
            hr = Lib([&] { return filer->LoadBuffer(&address, static_cast<ULONG>(n)); });
            SWEEP_EXPECT(address == reinterpret_cast<LONG_PTR>(dest.data()),
                         "LoadBuffer changed the variable of its destination");
            after = dest;
            break;
        }
        case Op::String:
            break;
        }
        SWEEP_EXPECT(hr == S_OK, "Load after %s answered 0x%08lX", s.name,
                     static_cast<unsigned long>(hr));
        // The call above still had to answer S_OK. Its value is not looked at, because the stream
        // position is no longer the one the records assume.
        if (!inStep) continue;
        if (n == 0)
        {
            // A load of 0 bytes must not touch the stream. The count taken before the call shows
            // it, and no recorded call is consumed.
            SWEEP_EXPECT(stream.calls.size() == callsBefore, "LoadBuffer of 0 bytes read");
            continue;
        }
        const StreamCallRecord* read = nextCall();
        if (!read || read->op != 'R' || read->requested != n)
        {
            Report(Finding::Contract, "the load after %s was not one Read of %zu bytes", s.name, n);
            inStep = false;
            continue;
        }
        // The expected value follows from how many bytes the stream really gave, so the first
        // short or failed read is checked as well as the full ones.
        Bytes want = PartlyLoaded(record, read->moved, before);
        if (s.op == Op::Size) want.resize(sizeof(ULONG_PTR), 0);
        SWEEP_EXPECT(after == want, "the load after %s gave other bytes than the %lu it read %s",
                     s.name, static_cast<unsigned long>(read->moved),
                     s.op == Op::Size ? "and zeros" : "and the variable's own");
        // Set only after the value has been compared. From the next step on, the position no
        // longer matches the records.
        if (read->hr != S_OK || read->moved != n) inStep = false;
    }
    CheckDetach(filer, &stream);
    ReleaseFiler(filer);
    // Catches extra stream calls behind the last expected one. Once the step is lost, `call` no
    // longer advances and the numbers can't be compared.
    SWEEP_EXPECT(!inStep || call == stream.calls.size(),
                 "the loads made %zu stream calls, the records need %zu", stream.calls.size(),
                 call);
    // Losing the step is acceptable only in a run where a failure has fired. Otherwise the filer
    // departed from the record layout on its own.
    SWEEP_EXPECT(inStep || Fired(), "a load went astray without a failure");
    CheckReleased(stream);
}

}  // namespace faultsweep
