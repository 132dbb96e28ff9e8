// The byte source of files, the buffer the decoder reads through, and the write buffer of
// every output.
#include "tools/kvdump/input.h"

#include "tools/kvdump/format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

namespace orvane::kvdump {

// Reads and throws away up to n bytes. The result is below n only when Read returned 0 first, at
// the end or on a failure. The initial 1 in got only lets the loop start and is never added to
// done.
std::uint64_t ByteSource::Skip(std::uint64_t n)
{
    std::uint8_t scratch[16384];
    std::uint64_t done = 0;
    for (std::size_t got = 1; done < n && got != 0; done += got)
        got = Read(scratch,
                   static_cast<std::size_t>(std::min<std::uint64_t>(n - done, sizeof scratch)));
    return done;
}

// m_size is taken from the file system for a regular file only; Remaining reads a size of 0 as
// "not known".
FileSource::FileSource(std::FILE* file, std::string shownName)
    : m_file(file), m_shownName(std::move(shownName))
{
#ifdef _WIN32
    struct _stati64 st;
    if (_fstati64(_fileno(file), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG)
#else
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode))
#endif
        m_size = static_cast<std::uint64_t>(st.st_size);
}

std::size_t FileSource::Read(std::uint8_t* dst, std::size_t n)
{
    // The first read error sticks: later calls return 0 and leave its message as it is.
    if (!m_failure.Ok()) return 0;
    // Cleared so that an older error is not reported as this one; EIO stands in when fread sets
    // none.
    errno = 0;
    const std::size_t got = std::fread(dst, 1, n, m_file);
    // A short read without ferror is just the end of the file.
    if (got < n && std::ferror(m_file))
        m_failure =
            Error{ErrorClass::kIo,
                  "cannot read " + m_shownName + ": " + std::strerror(errno ? errno : EIO), 0};
    return got;
}

bool FileSource::Remaining(std::uint64_t* bytes) const
{
    // Files of special file systems may claim a size of 0 and still have content.
    if (m_size == 0) return false;
    // (fseeko64 and ftello64: positions beyond 2 GiB in a 32-bit process too.)
    const std::int64_t pos = ftello64(m_file);
    if (pos < 0) return false;
    *bytes =
        static_cast<std::uint64_t>(pos) < m_size ? m_size - static_cast<std::uint64_t>(pos) : 0;
    return true;
}

std::uint64_t FileSource::Skip(std::uint64_t n)
{
    std::uint64_t left = 0;
    if (Remaining(&left))
    {
        // Seeking past the end of a file succeeds, so the step is capped at what is left: with n =
        // 100 and 30 bytes left, 30 is returned.
        const std::uint64_t step = std::min(n, left);
        const std::int64_t pos = ftello64(m_file);
        if (fseeko64(m_file, pos + static_cast<std::int64_t>(step), SEEK_SET) == 0) return step;
    }
    // Size unknown or seek refused: pass over the bytes by reading them.
    return ByteSource::Skip(n);
}

namespace detail {

InputBuffer::InputBuffer(ByteSource& source, const DecodeOptions& options)
    : m_source(source), m_base(options.firstOffset), m_left(options.length)
{
    const std::size_t chunkBytes = options.chunkBytes;
    // At least 1, as Grow doubles the capacity and 0 would stay 0.
    m_capacity = chunkBytes == 0 ? 1 : chunkBytes;
    m_data.reset(new (std::nothrow) std::uint8_t[m_capacity]);
    if (!m_data)
    {
        // With no room and m_atEnd set, Refill never enters its loop, so Fill yields 0 bytes and
        // Failure() tells why.
        m_capacity = 0;
        m_atEnd = true;
        m_failure =
            OutOfMemory("cannot hold a read buffer of " + NumberText(chunkBytes) + " bytes");
    }
}

std::size_t InputBuffer::Refill(std::uint64_t n)
{
    while (Available() < n && !m_atEnd)
    {
        // Unread bytes move to the front only when the room behind them is too small. With
        // capacity 100, begin 60, end 90 and n = 50, 20 more are needed but 10 fit; after the move
        // 70 do. m_base grows by what m_begin loses, so Offset() is unchanged.
        if (m_capacity - m_end < n - Available() && m_begin > 0)
        {
            std::memmove(m_data.get(), Data(), Available());
            m_base += m_begin;
            m_end -= m_begin;
            m_begin = 0;
        }
        if (m_end == m_capacity && !Grow(n)) break;
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_capacity - m_end, m_left));
        // want is 0 once the length limit is used up, which ends the input without asking the
        // source.
        const std::size_t got = want == 0 ? 0 : m_source.Read(m_data.get() + m_end, want);
        m_left -= got;
        if (got == 0)
        {
            m_atEnd = true;
            m_failure = m_source.Failure();
            break;
        }
        m_end += got;
    }
    return Available();
}

bool InputBuffer::Grow(std::uint64_t n)
{
    // The buffer is full of unread bytes (m_begin is 0) and n is more than it holds.
    const std::uint64_t capacity = std::min<std::uint64_t>(std::uint64_t(m_capacity) * 2, n);
    std::unique_ptr<std::uint8_t[]> data;
    if (capacity <= static_cast<std::size_t>(-1) / 2)
        data.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(capacity)]);
    if (!data)
    {
        // Ends the input for good; bytes already buffered stay readable.
        m_atEnd = true;
        m_failure = OutOfMemory("cannot hold the " + NumberText(n) + " bytes from offset " +
                                OffsetText(Offset()));
        return false;
    }
    std::memcpy(data.get(), m_data.get(), m_end);
    m_data = std::move(data);
    m_capacity = static_cast<std::size_t>(capacity);
    return true;
}

}  // namespace detail

// In front of a string (tests, fuzzing) a smaller buffer does; it still holds the
// largest reservation the writers make.
constexpr std::size_t kTextCapacity = 1u << 16;

OutBuffer::OutBuffer(std::FILE* file, std::string* text)
    : m_file(file), m_text(text), m_buffer(text ? kTextCapacity : kCapacity),
      m_cur(m_buffer.data()), m_end(m_cur + m_buffer.size())
{}

// Flush's result is lost here, so a caller that must know of a write error calls Flush first.
OutBuffer::~OutBuffer()
{
    Flush();
}

void OutBuffer::Drain()
{
    const auto n = static_cast<std::size_t>(m_cur - m_buffer.data());
    // The buffer is emptied even if the write fails. After the first error nothing more goes to
    // the file, and m_errno keeps that error.
    m_cur = m_buffer.data();
    if (m_text) m_text->append(m_buffer.data(), n);
    errno = 0;
    if (m_file && m_errno == 0 && n != 0 && std::fwrite(m_buffer.data(), 1, n, m_file) != n)
        m_errno = errno != 0 ? errno : EIO;
}

void OutBuffer::Append(std::string_view text)
{
    for (std::size_t n = 0; !text.empty(); text.remove_prefix(n))
    {
        // Drained only when full, so a text larger than the buffer goes in pieces: 70000 bytes
        // into an empty one of 65536 are copied as 65536 and 4464.
        if (m_cur == m_end) Drain();
        n = std::min(text.size(), static_cast<std::size_t>(m_end - m_cur));
        std::memcpy(m_cur, text.data(), n);
        m_cur += n;
    }
}

bool OutBuffer::Flush()
{
    Drain();
    errno = 0;
    if (m_file && m_errno == 0 && std::fflush(m_file) != 0) m_errno = errno != 0 ? errno : EIO;
    // False after any earlier write error too, not just one from this call.
    return m_errno == 0;
}

}  // namespace orvane::kvdump
