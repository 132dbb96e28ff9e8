// Feeds arbitrary bytes and arbitrary stream failures to the filer's record code.
//
// An even first byte: the loads. The next bytes choose faults; the rest is the stream's
// content, read as records of every kind.
// An odd first byte: saves and round trips. The next bytes choose a fault of the saves'
// Write calls and faults of the loads' Read and Seek calls; the rest is a list of records
// (numbers, buffers, null, short and embedded-zero strings, strings above the fuzzer's
// allocation cap). Every record is saved into a stream whose Write may fail or come back
// short, and the stream must hold exactly what the record layouts give for the calls that
// went through (no characters after a length whose Write failed). Without a save fault the
// stream is loaded back in the same order: each record gives its value and the outcome
// S_OK, a string above the cap is refused with E_OUTOFMEMORY and the stream moved back 4
// bytes to the record's start, and a load fault leaves the trace the record layouts allow.
#include "filer/filercodec.h"
#include "tests/fakes/memstream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fc = orvane::filer;

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool condition)
{
    if (!condition) std::abort();
}

const std::int32_t kCodes[] = {fc::kSFalse, fc::kEFail, static_cast<std::int32_t>(0x80070005u),
                               fc::kSOk,
                               static_cast<std::int32_t>(0x80030070u)};  // ..., MEDIUMFULL

// ---- loads of arbitrary content --------------------------------------------------------

void Loads(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return;
    fakes::MemStream s(Bytes(data + 4, data + size));
    // Byte 0: which read call fails (0 = none); byte 1: bytes it still delivers;
    // byte 2: result code family; byte 3: which seek fails.
    if (data[0] >> 1) s.faults.push_back({'R', (data[0] >> 1) % 16, data[1], kCodes[data[2] % 4]});
    if (data[3]) s.faults.push_back({'S', data[3] % 4, 0, fc::kEFail});
    s.shortReadResult = (data[2] & 0x10) ? fc::kSOk : fc::kSFalse;

    std::vector<Bytes> blocks;
    auto alloc = [&](std::uint32_t bytes) -> void* {
        if (bytes > (1u << 20)) return nullptr;  // keep the fuzzer's memory bounded
        blocks.emplace_back(static_cast<std::size_t>(bytes) + 2, 0);
        return blocks.back().data();
    };

    for (int i = 0; i < 64 && s.pos <= s.data.size(); ++i)
    {
        const std::size_t before = s.pos;
        switch ((s.reads + i) % 5)
        {
        case 0:
        {
            double d = 0;
            fc::LoadDouble(&s, &d);
            break;
        }
        case 1:
        {
            std::int32_t v = 0;
            fc::LoadInt32(&s, &v);
            break;
        }
        case 2:
            (void)fc::LoadUInt32Zeroed(&s);
            break;
        case 3:
        {
            std::uint8_t buf[16];
            fc::LoadBuffer(&s, buf, data[1] % 17);
            break;
        }
        default:
        {
            void* r = nullptr;
            fc::ReadStringRecord(&s, alloc, &r);
            if (r)
            {
                // Whatever the stream held, the string keeps its zero terminator.
                const std::uint8_t* p = static_cast<const std::uint8_t*>(r);
                const std::size_t n = blocks.back().size();
                Check(p[n - 1] == 0 && p[n - 2] == 0);
            }
            break;
        }
        }
        if (s.pos == before && s.reads > 200) break;
    }
}

// ---- saves and round trips -------------------------------------------------------------

// The allocation cap of the round trips: strings above it are refused on loading.
constexpr std::uint32_t kCap = 4096;

struct Record
{
    enum Kind
    {
        Double,
        Int,
        UInt,
        Buffer,
        NullString,
        Text,
        Big
    } kind;
    Bytes value;                 // numbers: their bytes; buffers: the bytes
    std::vector<char16_t> text;  // strings: the code units passed (with a terminator)
};

// The records of the input, from position `at`.
std::vector<Record> ParseRecords(const std::uint8_t* data, std::size_t size, std::size_t at)
{
    std::vector<Record> records;
    auto take = [&](std::size_t n, Bytes* out) {
        for (std::size_t i = 0; i < n; ++i) out->push_back(at < size ? data[at++] : 0);
    };
    while (at < size && records.size() < 32)
    {
        Record r;
        r.kind = static_cast<Record::Kind>(data[at++] % 7);
        switch (r.kind)
        {
        case Record::Double:
            take(8, &r.value);
            break;
        case Record::Int:
        case Record::UInt:
            take(4, &r.value);
            break;
        case Record::Buffer:
        {
            const std::size_t n = at < size ? data[at++] % 33 : 0;
            take(n, &r.value);
            break;
        }
        case Record::NullString:
            break;
        case Record::Text:
        {
            // Up to 64 code units, zeros allowed: the record ends at the first.
            const std::size_t n = at < size ? data[at++] % 65 : 0;
            Bytes units;
            take(2 * n, &units);
            for (std::size_t i = 0; i < n; ++i)
                r.text.push_back(static_cast<char16_t>(units[2 * i] | (units[2 * i + 1] << 8)));
            r.text.push_back(0);
            break;
        }
        case Record::Big:
        {
            // More code units than the cap holds; a few of them vary.
            Bytes extra;
            take(2, &extra);
            const std::size_t n = kCap / 2 + (extra[0] | (extra[1] << 8)) % 2048;
            r.text.assign(n, u'B');
            for (std::size_t i = 0; i < n; i += 97)
                r.text[i] = static_cast<char16_t>(u'a' + i % 26);
            r.text.push_back(0);
            break;
        }
        }
        records.push_back(std::move(r));
    }
    return records;
}

// A string record's L: 2 units + 2 up to the first zero unit, 0 for null.
std::uint32_t LengthOf(const Record& r)
{
    if (r.kind == Record::NullString) return 0;
    std::size_t n = 0;
    while (r.text[n] != 0) ++n;
    return static_cast<std::uint32_t>(2 * n + 2);
}

// The pieces a record is written in, one per Write, as the layouts give them.
std::vector<Bytes> Pieces(const Record& r)
{
    switch (r.kind)
    {
    case Record::Double:
    case Record::Int:
    case Record::UInt:
        return {r.value};
    case Record::Buffer:
        if (r.value.empty()) return {};
        return {r.value};
    default:
    {
        const std::uint32_t L = LengthOf(r);
        Bytes length(4);
        std::memcpy(length.data(), &L, 4);
        if (L == 0) return {length};
        const auto* p = reinterpret_cast<const std::uint8_t*>(r.text.data());
        return {length, Bytes(p, p + L)};
    }
    }
}

void Save(fakes::MemStream* s, const Record& r)
{
    switch (r.kind)
    {
    case Record::Double:
    {
        double d;
        std::memcpy(&d, r.value.data(), 8);
        fc::SaveDouble(s, d);
        break;
    }
    case Record::Int:
    {
        std::int32_t v;
        std::memcpy(&v, r.value.data(), 4);
        fc::SaveInt32(s, v);
        break;
    }
    case Record::UInt:
    {
        std::uint32_t v;
        std::memcpy(&v, r.value.data(), 4);
        fc::SaveUInt32(s, v);
        break;
    }
    case Record::Buffer:
        fc::SaveBuffer(s, r.value.data(), static_cast<std::uint32_t>(r.value.size()));
        break;
    case Record::NullString:
        Check(fc::WriteStringRecord(s, nullptr));
        break;
    default:
        Check(fc::WriteStringRecord(s, r.text.data()));
        break;
    }
}

void SavesAndRoundTrips(const std::uint8_t* data, std::size_t size)
{
    if (size < 8) return;
    const std::vector<Record> records = ParseRecords(data, size, 8);

    // Saves: byte 1 picks the Write call that fails (0: none), byte 2 the bytes it still
    // takes, byte 3 its result.
    fakes::MemStream out;
    fakes::Fault writeFault = {'W', data[1] % 48, data[2], kCodes[data[3] % 5]};
    if (writeFault.call) out.faults.push_back(writeFault);
    Bytes expected;
    int expectedWrites = 0;
    bool saveFault = false;
    for (const Record& r : records)
    {
        const int writesBefore = out.writes;
        Save(&out, r);
        const std::vector<Bytes> pieces = Pieces(r);
        int writes = 0;
        for (std::size_t p = 0; p < pieces.size(); ++p)
        {
            ++expectedWrites;
            ++writes;
            std::size_t moved = pieces[p].size();
            std::int32_t hr = fc::kSOk;
            if (writeFault.call == expectedWrites)
            {
                moved = writeFault.moved < moved ? writeFault.moved : moved;
                hr = writeFault.hr;
                saveFault = true;
            }
            expected.insert(expected.end(), pieces[p].begin(), pieces[p].begin() + moved);
            // After a length whose Write reported a failure code, nothing more.
            if (p == 0 && r.kind >= Record::NullString && hr < 0) break;
        }
        Check(out.writes - writesBefore == writes);
    }
    Check(out.writes == expectedWrites);
    Check(out.data == expected);
    if (saveFault) return;

    // Round trip: byte 4 picks the Read call that fails (0: none), byte 5 the bytes it
    // still delivers, byte 6 its result; byte 7 the Seek that fails.
    fakes::MemStream in(out.data);
    if (data[4] % 64) in.faults.push_back({'R', data[4] % 64, data[5], kCodes[data[6] % 4]});
    if (data[7] % 4) in.faults.push_back({'S', data[7] % 4, 0, fc::kEFail});
    in.shortReadResult = (data[6] & 0x10) ? fc::kSOk : fc::kSFalse;
    const bool readFaults = !in.faults.empty();

    std::vector<Bytes> blocks;
    auto alloc = [&](std::uint32_t bytes) -> void* {
        if (bytes > kCap) return nullptr;
        blocks.emplace_back(static_cast<std::size_t>(bytes) + 2, 0);
        return blocks.back().data();
    };
    std::size_t recordStart = 0;
    for (const Record& r : records)
    {
        Bytes whole;
        for (const Bytes& p : Pieces(r)) whole.insert(whole.end(), p.begin(), p.end());
        const int readsBefore = in.reads, seeksBefore = in.seeks;
        const std::size_t posBefore = in.pos;
        Check(posBefore == recordStart);
        // Whether this record's calls meet a scripted fault: then its trace is checked and
        // the round trip ends (later positions are another story).
        auto hits = [&](char op, int from, int count) {
            for (const fakes::Fault& f : in.faults)
                if (f.op == op && f.call > from && f.call <= from + count) return true;
            return false;
        };
        if (r.kind <= Record::Buffer)
        {
            const std::size_t n = whole.size();
            Bytes got(n, 0xA5);
            std::uint32_t zeroed = 0;
            switch (r.kind)
            {
            case Record::Double:
                fc::LoadDouble(&in, reinterpret_cast<double*>(got.data()));
                break;
            case Record::Int:
                fc::LoadInt32(&in, reinterpret_cast<std::int32_t*>(got.data()));
                break;
            case Record::UInt:
                zeroed = fc::LoadUInt32Zeroed(&in);
                std::memcpy(got.data(), &zeroed, 4);
                break;
            default:
                fc::LoadBuffer(&in, got.data(), static_cast<std::uint32_t>(n));
                break;
            }
            Check(in.reads - readsBefore == (n == 0 ? 0 : 1));
            const std::size_t delivered = in.pos - posBefore;
            // The bytes delivered are the record's; the rest is the variable's own (a
            // Size: zero).
            for (std::size_t i = 0; i < n; ++i)
                Check(got[i] == (i < delivered ? whole[i] : r.kind == Record::UInt ? 0 : 0xA5));
            if (delivered != n) return;
            recordStart += n;
            continue;
        }
        void* result = reinterpret_cast<void*>(1);
        const std::int32_t outcome = fc::ReadStringRecord(&in, alloc, &result);
        const std::uint32_t L = LengthOf(r);
        if (readFaults && (hits('R', readsBefore, 2) || hits('S', seeksBefore, 1)))
        {
            // A failed read: the string is null or keeps its terminator, and only a
            // failure is reported as one (the position is the stream's affair now).
            if (result)
            {
                const auto* p = static_cast<const std::uint8_t*>(result);
                const std::size_t n = blocks.back().size();
                Check(p[n - 1] == 0 && p[n - 2] == 0);
            }
            Check(outcome == fc::kSOk || outcome == fc::kEFail || outcome == fc::kEOutOfMemory ||
                  outcome < 0);
            return;
        }
        if (L > kCap + 2)
        {
            // Refused: null, E_OUTOFMEMORY, and the stream back at the record's start
            // (the seek back of 4 bytes); the next load would read the same length.
            Check(outcome == fc::kEOutOfMemory && result == nullptr);
            Check(in.reads - readsBefore == 1 && in.seeks - seeksBefore == 1 &&
                  in.pos == recordStart);
            in.pos += 4 + L;  // the test steps over it
            recordStart += 4 + L;
            continue;
        }
        Check(outcome == fc::kSOk);
        if (L == 0)
            Check(result == nullptr);
        else
        {
            // The string as saved: its units up to the first zero, and the terminator.
            Check(result != nullptr && blocks.back().size() == L);
            Check(std::memcmp(result, whole.data() + 4, L) == 0);
        }
        Check(in.reads - readsBefore == (L == 0 ? 1 : 2));
        Check(in.seeks == seeksBefore && in.pos == recordStart + 4 + L);
        recordStart += 4 + L;
    }
    Check(in.pos == in.data.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1)
        SavesAndRoundTrips(data, size);
    else
        Loads(data, size);
    return 0;
}
