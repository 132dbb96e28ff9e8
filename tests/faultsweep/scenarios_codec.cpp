// Native scenarios of the filer's record code (filer/filercodec.h) over a stream of the
// test's own, with each stream call and each string allocation failed in turn (and loads
// from a stream cut after every byte). The checks are those of the COM filer's scenarios:
// one Write per record (a string's characters only after a length write that did not
// fail), and the traces a failed load may leave.
#include "filer/filercodec.h"
#include "tests/faultsweep/scenarios.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace faultsweep {

namespace {

namespace fc = orvane::filer;
using Bytes = std::vector<std::uint8_t>;

// As signed 32-bit values these codes are negative, so that hr < 0 tells a failure from kSOk and
// kSFalse, as with an HRESULT.
constexpr std::int32_t kReadFault = static_cast<std::int32_t>(0x8003001Eu);  // STG_E_READFAULT
constexpr std::int32_t kMediumFull = static_cast<std::int32_t>(0x80030070u);
constexpr std::int32_t kInvalidFunction = static_cast<std::int32_t>(0x80030001u);

// One stream call, either as it happened or as CodecSave expects it. A Seek has only a move, and
// requested and moved stay 0; a Read or Write has a move of 0.
struct Call
{
    char op;
    std::uint32_t requested;
    std::int64_t move;
    std::uint32_t moved;
    std::int32_t hr;
};

// Stands in for an IStream in the codec's templates, which need only Read, Write and Seek of this
// shape. Every call is put to the injector first and then logged in calls, which the scenarios
// check afterwards.
class Stream
{
public:
    Bytes data;
    std::size_t pos = 0;
    // The largest value means no cut; CodecLoad lowers it to make the content end early.
    std::size_t limit = static_cast<std::size_t>(-1);
    std::vector<Call> calls;

    // Gives what lies before the end or the cut, and kSFalse if that is less than asked. With a
    // limit of 10, a Read of 4 at position 8 moves 2 bytes.
    std::int32_t Read(void* dst, std::uint32_t n)
    {
        const StreamAction action = g_host->streamCall('R');
        // The log grows by allocating; aside, that is not taken for an allocation of the codec.
        AsideScope aside;
        const std::size_t end = data.size() < limit ? data.size() : limit;
        const std::size_t avail = pos < end ? end - pos : 0;
        std::size_t got = n < avail ? n : avail;
        std::int32_t hr = got == n ? fc::kSOk : fc::kSFalse;
        if (action == StreamAction::Fail)
        {
            got = 0;
            hr = kReadFault;
        }
        else if (action == StreamAction::Short)
        {
            // Half the request is an upper bound only: a cut stream may hold even less.
            got = got < n / 2 ? got : n / 2;
            hr = fc::kSFalse;
        }
        if (got) std::memcpy(dst, data.data() + pos, got);
        pos += got;
        calls.push_back({'R', n, 0, static_cast<std::uint32_t>(got), hr});
        return hr;
    }
    // A short write answers kSOk, unlike a short read, so only the moved count shows it: of 5
    // bytes, 2 are written and the call still succeeds.
    std::int32_t Write(const void* src, std::uint32_t n)
    {
        const StreamAction action = g_host->streamCall('W');
        AsideScope aside;
        std::size_t put = action == StreamAction::Fail    ? 0
                          : action == StreamAction::Short ? n / 2
                                                          : n;
        const std::int32_t hr = action == StreamAction::Fail ? kMediumFull : fc::kSOk;
        // Grows the content only past its end; a write after a seek back replaces bytes.
        if (pos + put > data.size()) data.resize(pos + put);
        if (put) std::memcpy(data.data() + pos, src, put);
        pos += put;
        calls.push_back({'W', n, 0, static_cast<std::uint32_t>(put), hr});
        return hr;
    }
    // Moves relative to the current position only. A move to before the start is refused and
    // leaves pos alone: -4 works from 4 but not from 2. Short counts as a failure too, as a seek
    // has no half.
    std::int32_t Seek(std::int64_t move)
    {
        const StreamAction action = g_host->streamCall('S');
        AsideScope aside;
        std::int32_t hr = fc::kSOk;
        if (action != StreamAction::Normal || static_cast<std::int64_t>(pos) + move < 0)
            hr = kInvalidFunction;
        else
            pos = static_cast<std::size_t>(static_cast<std::int64_t>(pos) + move);
        calls.push_back({'S', 0, move, 0, hr});
        return hr;
    }
};

// The records: a Double, a Long, a Size, a Buffer and four strings (null, empty, short,
// long enough for a block of its own).
struct Record
{
    const char* name;
    char kind;  // 'D', 'L', 'S' (size), 'B', 'T' (text)
    double d;
    std::int32_t l;
    Bytes buffer;
    bool isNull;
    std::u16string text;
};

// In the stream these take 8, 4, 4, 5, 4, 6, 12 and 86 bytes, 129 in all, written in 11 calls.
std::vector<Record> Records()
{
    return {{"Double", 'D', 1.5, 0, {}, false, {}},
            {"Long", 'L', 0, -2, {}, false, {}},
            {"Size", 'S', 0, static_cast<std::int32_t>(0xFFFFFFFFu), {}, false, {}},
            {"Buffer", 'B', 0, 0, {1, 2, 3, 4, 5}, false, {}},
            {"null string", 'T', 0, 0, {}, true, {}},
            {"empty string", 'T', 0, 0, {}, false, u""},
            {"abc", 'T', 0, 0, {}, false, u"abc"},
            {"40 code units", 'T', 0, 0, {}, false, std::u16string(40, u'x')}};
}

// The record's bytes, split as the codec must write them, one piece per Write. A string is a
// length in bytes, terminator included, and then its characters: "abc" gives 8 and 8 bytes. The
// empty string has length 2, which tells it from the null string's 0 with no second piece.
std::vector<Bytes> Pieces(const Record& r)
{
    Bytes b;
    auto put = [&](const void* p, std::size_t n) {
        b.insert(b.end(), static_cast<const std::uint8_t*>(p),
                 static_cast<const std::uint8_t*>(p) + n);
    };
    switch (r.kind)
    {
    case 'D':
        put(&r.d, 8);
        return {b};
    case 'L':
    case 'S':
        put(&r.l, 4);
        return {b};
    case 'B':
        return {r.buffer};
    default:
    {
        const std::uint32_t L = r.isNull ? 0 : static_cast<std::uint32_t>(2 * r.text.size() + 2);
        put(&L, 4);
        if (L == 0) return {b};
        // Reading L bytes takes in the terminator, which c_str() guarantees behind the text.
        Bytes payload(reinterpret_cast<const std::uint8_t*>(r.text.c_str()),
                      reinterpret_cast<const std::uint8_t*>(r.text.c_str()) + L);
        return {b, payload};
    }
    }
}

// Foretells what the injector does to the run's n-th stream call, counted from 1, so that
// CodecSave can work out the outcome independently of the stream's log.
StreamAction ActionFor(std::size_t n)
{
    if ((g_host->kind != Kind::StreamFail && g_host->kind != Kind::StreamShort) ||
        static_cast<int>(n) != g_host->at)
        return StreamAction::Normal;
    return g_host->kind == Kind::StreamShort ? StreamAction::Short : StreamAction::Fail;
}

// The codec's allocator as the filer gives it: zero-filled room for the bytes and the
// terminator, or null.
struct Strings
{
    // Owns the blocks the codec gets, so a string stays readable until the scenario ends, and a
    // failed load's block is freed as well.
    std::vector<std::uint8_t*> blocks;
    ~Strings()
    {
        for (std::uint8_t* b : blocks) delete[] b;
    }
    void* operator()(std::uint32_t bytes)
    {
        // (A load out of step reads any four bytes as a length: the test's memory stays
        // bounded, as the fuzzer's does; a refusal is an allocation failure to the code.)
        if (bytes > (1u << 20)) return nullptr;
        // Allocated outside the aside scope, so that it can be failed like the library's own
        // allocations; nothrow turns that into null. The () zeroes the block: a request for 8
        // bytes gets 10, all zero.
        auto* p = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes) + 2]();
        if (p)
        {
            // Only the list's own growth is set aside.
            AsideScope aside;
            blocks.push_back(p);
        }
        return p;
    }
};

}  // namespace

// Saves all records one after the other, even past a failed call, while building from Pieces and
// ActionFor the calls and the content that must result, and then compares both with the stream.
void CodecSave()
{
    Stream s;
    std::vector<Call> expected;
    Bytes content;
    for (const Record& r : Records())
    {
        bool fits = true;
        switch (r.kind)
        {
        case 'D':
            Lib([&] { fc::SaveDouble(&s, r.d); });
            break;
        case 'L':
            Lib([&] { fc::SaveInt32(&s, r.l); });
            break;
        case 'S':
            Lib([&] { fc::SaveUInt32(&s, static_cast<std::uint32_t>(r.l)); });
            break;
        case 'B':
            Lib([&] {
                fc::SaveBuffer(&s, r.buffer.data(), static_cast<std::uint32_t>(r.buffer.size()));
            });
            break;
        default:
            // Expected to be true under every failure: the answer tells whether the record was
            // accepted, not whether the stream took it.
            fits =
                Lib([&] { return fc::WriteStringRecord(&s, r.isNull ? nullptr : r.text.c_str()); });
        }
        SWEEP_EXPECT(fits, "WriteStringRecord refused the %s", r.name);
        const std::vector<Bytes> pieces = Pieces(r);
        for (std::size_t p = 0; p < pieces.size(); ++p)
        {
            // The next call's number is one more than the calls expected so far; the null string's
            // length, for example, is call 5.
            const StreamAction a = ActionFor(expected.size() + 1);
            const std::size_t n = pieces[p].size();
            const std::size_t moved = a == StreamAction::Fail    ? 0
                                      : a == StreamAction::Short ? n / 2
                                                                 : n;
            const std::int32_t hr = a == StreamAction::Fail ? kMediumFull : fc::kSOk;
            expected.push_back(
                {'W', static_cast<std::uint32_t>(n), 0, static_cast<std::uint32_t>(moved), hr});
            // Only the bytes that moved count, and the next record follows right behind them,
            // since the stream's position advances by no more than that.
            content.insert(content.end(), pieces[p].begin(), pieces[p].begin() + moved);
            // After a failed length write the characters must not follow. With call 8, the length
            // of "abc", failed, 10 calls are expected instead of 11. A short length write reports
            // success, so there the characters still come.
            if (r.kind == 'T' && p == 0 && hr < 0) break;
        }
    }
    SWEEP_EXPECT(s.calls.size() == expected.size(),
                 "the saves made %zu stream calls, the records "
                 "need %zu",
                 s.calls.size(), expected.size());
    // Bounded by both lists, as their sizes may differ. What moved is not compared here; it shows
    // in the content.
    for (std::size_t i = 0; i < s.calls.size() && i < expected.size(); ++i)
        SWEEP_EXPECT(s.calls[i].op == 'W' && s.calls[i].requested == expected[i].requested,
                     "stream call %zu: %c of %u bytes, the records need a Write of %u", i + 1,
                     s.calls[i].op, s.calls[i].requested, expected[i].requested);
    SWEEP_EXPECT(s.data == content,
                 "the stream holds %zu bytes that differ from the %zu the "
                 "records give",
                 s.data.size(), content.size());
}

// Loads the records back and walks the stream's log beside them, with call as the next entry to
// explain. After the first read that is not full, the position no longer fits the records: inStep
// turns false, and the remaining loads still run, on whatever bytes come, but their results are
// not checked.
void CodecLoad()
{
    Stream s;
    const std::vector<Record> records = Records();
    // Filled directly, not through Write, so that no stream call is counted or failed and pos
    // stays 0.
    for (const Record& r : records)
        for (const Bytes& p : Pieces(r)) s.data.insert(s.data.end(), p.begin(), p.end());
    // A cut is not tied to any one stream call, so the scenario itself has to tell the host that
    // it took effect. Cuts at 0 to 128 fire; from 129, the full length, nothing is cut.
    if (g_host->kind == Kind::StreamCut && static_cast<std::size_t>(g_host->at) < s.data.size())
    {
        s.limit = static_cast<std::size_t>(g_host->at);
        g_host->setFired();
    }
    Strings strings;
    bool inStep = true;
    std::size_t call = 0;
    for (const Record& r : records)
    {
        const Bytes record = [&] {
            Bytes all;
            for (const Bytes& p : Pieces(r)) all.insert(all.end(), p.begin(), p.end());
            return all;
        }();
        if (r.kind == 'T')
        {
            // Starts as a pattern that is neither null nor a real block, so a load that fails
            // without setting the result is noticed.
            void* result = PrefilledPointer<void>();
            const std::int32_t outcome =
                Lib([&] { return fc::ReadStringRecord(&s, strings, &result); });
            if (!inStep) continue;
            const Call* length = call < s.calls.size() ? &s.calls[call++] : nullptr;
            const std::uint32_t L =
                r.isNull ? 0 : static_cast<std::uint32_t>(2 * r.text.size() + 2);
            if (!length || length->op != 'R' || length->requested != 4)
            {
                Report(Finding::Contract, "the %s's load did not start with a Read of 4", r.name);
                inStep = false;
            }
            else if (length->hr != fc::kSOk)
            {
                // The codec must turn a short read, a success code, into kEFail, but pass a
                // failure code on unchanged. The result is null both ways.
                SWEEP_EXPECT(result == nullptr &&
                                 outcome == (length->hr == fc::kSFalse ? fc::kEFail : length->hr),
                             "a failed length read of the %s gave outcome 0x%08X", r.name,
                             static_cast<unsigned>(outcome));
                // Nothing else has been called since this load, so a Seek logged here could only
                // be its own.
                SWEEP_EXPECT(call >= s.calls.size() || s.calls[call].op != 'S',
                             "a failed length read of the %s moved the stream back", r.name);
                inStep = false;
            }
            else if (L == 0)
                SWEEP_EXPECT(result == nullptr && outcome == fc::kSOk,
                             "the null record gave a string");
            else
            {
                const Call* payload = call < s.calls.size() ? &s.calls[call++] : nullptr;
                if (payload && payload->op == 'S')
                {
                    // When the block cannot be had, the codec goes back over the 4 length bytes
                    // without reading the characters. That is allowed only if an allocation was
                    // made to fail in this run.
                    SWEEP_EXPECT(FiredKind(Kind::Allocation) && outcome == fc::kEOutOfMemory &&
                                     result == nullptr && payload->move == -4,
                                 "the %s moved the stream back without a failed allocation",
                                 r.name);
                    // The length will be read again by the next load, so the records no longer
                    // line up.
                    inStep = false;
                }
                else if (!payload || payload->op != 'R' || payload->requested != L)
                {
                    Report(Finding::Contract, "the %s's characters were not one Read of %u", r.name,
                           L);
                    inStep = false;
                }
                else if (payload->hr == fc::kSOk)
                    SWEEP_EXPECT(outcome == fc::kSOk && result &&
                                     std::memcmp(result, record.data() + 4, L) == 0,
                                 "the %s came back as another string", r.name);
                else
                {
                    // The move back is 4, the size of the length, however many characters were
                    // read.
                    const Call* back = call < s.calls.size() ? &s.calls[call++] : nullptr;
                    SWEEP_EXPECT(back && back->op == 'S' && back->move == -4,
                                 "a failed read of the %s was not followed by a seek back of 4",
                                 r.name);
                    bool same = result != nullptr;
                    // The string is handed out even so: the bytes that were read, then zeros, with
                    // the last two always zero as terminator. If 4 of the 8 bytes of "abc" arrive,
                    // the block must hold "ab" and 4 zero bytes.
                    for (std::size_t i = 0; same && i < L; ++i)
                        same = static_cast<const std::uint8_t*>(result)[i] ==
                               (i < payload->moved && i + 2 < L ? record[4 + i] : 0);
                    SWEEP_EXPECT(same,
                                 "a partly read %s holds other bytes than those read and zeros",
                                 r.name);
                    inStep = false;
                }
            }
            continue;
        }
        const std::size_t n = r.kind == 'D' ? 8 : r.kind == 'B' ? r.buffer.size() : 4;
        // The filling shows which bytes a load left alone: after a short read the rest must still
        // be 0xEE.
        Bytes before(n, 0xEE);
        Bytes after = before;
        switch (r.kind)
        {
        case 'D':
            Lib([&] { fc::LoadDouble(&s, reinterpret_cast<double*>(after.data())); });
            break;
        case 'L':
            Lib([&] { fc::LoadInt32(&s, reinterpret_cast<std::int32_t*>(after.data())); });
            break;
        case 'S':
        {
            const std::uint32_t v = Lib([&] { return fc::LoadUInt32Zeroed(&s); });
            std::memcpy(after.data(), &v, 4);
            // This load returns its value instead of filling the caller's memory, so unread bytes
            // must be zero: 2 of the 4 bytes read give FF FF 00 00.
            before.assign(4, 0);
            break;
        }
        default:
            Lib([&] { fc::LoadBuffer(&s, after.data(), static_cast<std::uint32_t>(n)); });
        }
        if (!inStep) continue;
        const Call* read = call < s.calls.size() ? &s.calls[call++] : nullptr;
        if (!read || read->op != 'R' || read->requested != n)
        {
            Report(Finding::Contract, "the %s's load was not one Read of %zu", r.name, n);
            inStep = false;
            continue;
        }
        Bytes want = before;
        // For the Long, FE FF FF FF in the stream, a read of 2 bytes must leave FE FF EE EE.
        for (std::size_t i = 0; i < read->moved; ++i) want[i] = record[i];
        SWEEP_EXPECT(after == want, "the %s's load gave other bytes than the %u it read", r.name,
                     read->moved);
        if (read->hr != fc::kSOk) inStep = false;
    }
    // The total means something only if every load stayed in step; then a call left over is one
    // that no record needed.
    SWEEP_EXPECT(!inStep || call == s.calls.size(),
                 "the loads made %zu stream calls, the records "
                 "need %zu",
                 s.calls.size(), call);
    // Losing step is right only after an injected failure or a cut, so a run without one must get
    // through all records.
    SWEEP_EXPECT(inStep || Fired(), "a load went astray without a failure");
}

}  // namespace faultsweep
