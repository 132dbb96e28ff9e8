// Feeds arbitrary bytes and arbitrary stream failures to the filer's loads.
// The first bytes choose faults; the rest is the stream's content.
#include "filer/filercodec.h"
#include "tests/fakes/memstream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace fc = orvane::filer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    fakes::MemStream s(std::vector<std::uint8_t>(data + 4, data + size));
    // Byte 0: which read call fails (0 = none); byte 1: bytes it still delivers;
    // byte 2: result code family; byte 3: which seek fails.
    const std::int32_t codes[] = {fc::kSFalse, fc::kEFail, static_cast<std::int32_t>(0x80070005u),
                                  fc::kSOk};
    if (data[0]) s.faults.push_back({'R', data[0] % 16, data[1], codes[data[2] % 4]});
    if (data[3]) s.faults.push_back({'S', data[3] % 4, 0, fc::kEFail});
    s.shortReadResult = (data[2] & 0x10) ? fc::kSOk : fc::kSFalse;

    std::vector<std::vector<std::uint8_t>> blocks;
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
        {
            (void)fc::LoadUInt32Zeroed(&s);
            break;
        }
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
                if (p[n - 1] != 0 || p[n - 2] != 0) std::abort();
            }
            break;
        }
        }
        if (s.pos == before && s.reads > 200) break;
    }
    return 0;
}
