// The write buffer of the text and JSON output.
#include "tools/kvdump/kvdump.h"

#include <cerrno>
#include <cstring>

namespace orvane::kvdump {

namespace {

// In front of a string (tests, fuzzing) a smaller buffer does; it still holds the
// largest reservation the writers make.
constexpr std::size_t kTextCapacity = 1u << 16;

}  // namespace

OutBuffer::OutBuffer(std::FILE* file) : m_file(file), m_buffer(kCapacity)
{
    m_cur = m_buffer.data();
    m_end = m_cur + m_buffer.size();
}

OutBuffer::OutBuffer(std::string* text) : m_text(text), m_buffer(kTextCapacity)
{
    m_cur = m_buffer.data();
    m_end = m_cur + m_buffer.size();
}

// The result of this flush is dropped; a caller that wants to know about a write error has to call
// Flush itself beforehand.
OutBuffer::~OutBuffer()
{
    Flush();
}

// Empties the buffer even after a failure: later bytes are discarded, so writers can go on without
// checking each time.
void OutBuffer::Drain()
{
    const std::size_t n = static_cast<std::size_t>(m_cur - m_buffer.data());
    m_cur = m_buffer.data();
    if (n == 0) return;
    if (m_text)
    {
        m_text->append(m_buffer.data(), n);
    }
    else if (m_file && !m_failed)
    {
        // Cleared so that an older error is not reported; EIO stands in when the failing call sets
        // none.
        errno = 0;
        if (std::fwrite(m_buffer.data(), 1, n, m_file) != n)
        {
            m_failed = true;
            m_errno = errno != 0 ? errno : EIO;
        }
    }
}

// Copies piece by piece, so the text may be longer than the whole buffer.
void OutBuffer::Append(std::string_view text)
{
    while (!text.empty())
    {
        const std::size_t room = static_cast<std::size_t>(m_end - m_cur);
        if (room == 0)
        {
            Drain();
            continue;
        }
        const std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(m_cur, text.data(), n);
        m_cur += n;
        text.remove_prefix(n);
    }
}

// Returns false once any write has failed, including one in an earlier Drain.
bool OutBuffer::Flush()
{
    Drain();
    if (m_file && !m_failed)
    {
        errno = 0;
        if (std::fflush(m_file) != 0)
        {
            m_failed = true;
            m_errno = errno != 0 ? errno : EIO;
        }
    }
    return !m_failed;
}

}  // namespace orvane::kvdump
