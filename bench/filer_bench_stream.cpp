// The filer benchmark's memory stream (see filer_bench_stream.h).
#include "filer_bench_stream.h"

#include <cstring>
#include <vector>

namespace {

// Keeps one buffer of fixed size and one position that reads, writes and seeks all move. A caller
// must stay within the capacity, and must call Rewind between saving records and loading them
// back.
class MemoryStream : public VStream
{
public:
    explicit MemoryStream(std::size_t capacity) : m_buffer(capacity) {}
    std::int32_t Read(void* dst, std::uint32_t n) override
    {
        std::memcpy(dst, m_buffer.data() + m_position, n);
        m_position += n;
        return 0;
    }
    std::int32_t Write(const void* src, std::uint32_t n) override
    {
        std::memcpy(m_buffer.data() + m_position, src, n);
        m_position += n;
        return 0;
    }
    std::int32_t Seek(std::int64_t move) override
    {
        // The sum is signed so that a negative move goes back: at position 20, a move of -4 gives
        // 16.
        m_position = static_cast<std::size_t>(static_cast<std::int64_t>(m_position) + move);
        return 0;
    }
    void Rewind() override { m_position = 0; }

private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_position = 0;
};

}  // namespace

std::unique_ptr<VStream> MakeMemoryStream(std::size_t capacity)
{
    return std::make_unique<MemoryStream>(capacity);
}
