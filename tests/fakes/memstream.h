// An in-memory byte stream for the filer's codec, with scripted faults: the k-th
// Read, Write or Seek can fail or come up short.
#ifndef ORVANE_TESTS_FAKES_MEMSTREAM_H
#define ORVANE_TESTS_FAKES_MEMSTREAM_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fakes {

struct Fault
{
    char op = 0;              // 'R', 'W' or 'S'; 0 for none
    int call = 0;             // 1-based number of that operation's call
    std::uint32_t moved = 0;  // bytes that still move before the fault (R, W)
    std::int32_t hr = 0;      // result the call reports
};

class MemStream
{
public:
    MemStream() = default;
    explicit MemStream(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {}

    // Result of a Read that reaches the end before n bytes: IStream implementations
    // differ (HGLOBAL streams say S_OK, others S_FALSE).
    std::int32_t shortReadResult = 1;  // S_FALSE
    std::vector<Fault> faults;

    std::vector<std::uint8_t> data;
    std::size_t pos = 0;
    int reads = 0, writes = 0, seeks = 0;

    std::int32_t Read(void* dst, std::uint32_t n)
    {
        ++reads;
        if (const Fault* f = Find('R', reads))
        {
            Copy(dst, std::min<std::size_t>(f->moved, n));
            return f->hr;
        }
        const std::size_t got = Copy(dst, n);
        return got == n ? 0 : shortReadResult;
    }

    std::int32_t Write(const void* src, std::uint32_t n)
    {
        ++writes;
        std::uint32_t count = n;
        const Fault* f = Find('W', writes);
        if (f) count = std::min(f->moved, n);
        if (pos + count > data.size()) data.resize(pos + count);
        if (count) std::memcpy(data.data() + pos, src, count);
        pos += count;
        return f ? f->hr : 0;
    }

    std::int32_t Seek(std::int64_t move)
    {
        ++seeks;
        if (const Fault* f = Find('S', seeks)) return f->hr;
        const std::int64_t to = static_cast<std::int64_t>(pos) + move;
        if (to < 0) return static_cast<std::int32_t>(0x80030019u);  // STG_E_INVALIDFUNCTION
        pos = static_cast<std::size_t>(to);
        return 0;
    }

private:
    const Fault* Find(char op, int call) const
    {
        for (const Fault& f : faults)
            if (f.op == op && f.call == call) return &f;
        return nullptr;
    }

    std::size_t Copy(void* dst, std::size_t n)
    {
        const std::size_t avail = pos < data.size() ? data.size() - pos : 0;
        const std::size_t got = std::min(avail, n);
        if (got) std::memcpy(dst, data.data() + pos, got);
        pos += got;
        return got;
    }
};

}  // namespace fakes

#endif
