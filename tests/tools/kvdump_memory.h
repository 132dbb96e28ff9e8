// Input held in memory for kvdump's tests and fuzzer: a byte source that hands its bytes out
// a piece at a time, so that chunk boundaries fall anywhere, and --encode of a document held
// in a string.
#ifndef ORVANE_TESTS_TOOLS_KVDUMP_MEMORY_H
#define ORVANE_TESTS_TOOLS_KVDUMP_MEMORY_H

#include "tools/kvdump/kvdump.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::kvdump {

// Bytes held in memory, handed out at most piece bytes at a time.
class MemorySource final : public ByteSource
{
public:
    explicit MemorySource(ByteView bytes, std::size_t piece = static_cast<std::size_t>(-1))
        : m_bytes(bytes), m_piece(piece == 0 ? 1 : piece)
    {}
    explicit MemorySource(const std::vector<std::uint8_t>& bytes,
                          std::size_t piece = static_cast<std::size_t>(-1))
        : MemorySource(ByteView(bytes.data(), bytes.size()), piece)
    {}
    std::size_t Read(std::uint8_t* dst, std::size_t n) override
    {
        const std::size_t count = std::min({n, m_piece, m_bytes.size - m_pos});
        if (count != 0) std::memcpy(dst, m_bytes.data + m_pos, count);
        m_pos += count;
        return count;
    }
    bool Remaining(std::uint64_t* bytes) const override
    {
        *bytes = m_bytes.size - m_pos;
        return true;
    }

private:
    ByteView m_bytes;
    std::size_t m_piece;
    std::size_t m_pos = 0;
};

// EncodeJson of a document in memory; the bytes are appended to *bytes.
inline Error EncodeJson(std::string_view json, std::vector<std::uint8_t>* bytes,
                        std::string* flatLayout = nullptr)
{
    MemorySource source(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    std::string text;
    OutBuffer out(&text);
    const Error e = EncodeJson(source, out, flatLayout);
    out.Flush();
    bytes->insert(bytes->end(), text.begin(), text.end());
    return e;
}

}  // namespace orvane::kvdump

#endif
