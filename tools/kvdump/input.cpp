// Byte sources (memory, files, windows of either), the buffer the decoder reads them
// through, and the write buffer of every output.
#include "tools/kvdump/input.h"

#include "tools/kvdump/format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

namespace orvane::kvdump {

namespace {

#ifdef _WIN32
int SeekFile(std::FILE* file, std::uint64_t offset)
{
    return fseeko64(file, static_cast<_off64_t>(offset), SEEK_SET);
}
std::int64_t TellFile(std::FILE* file)
{
    return ftello64(file);
}
#else
int SeekFile(std::FILE* file, std::uint64_t offset)
{
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
}
std::int64_t TellFile(std::FILE* file)
{
    return ftello(file);
}
#endif

}  // namespace

bool ByteSource::Remaining(std::uint64_t*) const
{
    return false;
}

std::uint64_t ByteSource::Skip(std::uint64_t n)
{
    std::uint8_t scratch[16384];
    std::uint64_t done = 0;
    while (done < n)
    {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(n - done, sizeof scratch));
        const std::size_t got = Read(scratch, want);
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::size_t MemorySource::Read(std::uint8_t* dst, std::size_t n)
{
    const std::size_t count = std::min({n, m_piece, m_bytes.size - m_pos});
    if (count != 0) std::memcpy(dst, m_bytes.data + m_pos, count);
    m_pos += count;
    return count;
}

bool MemorySource::Remaining(std::uint64_t* bytes) const
{
    *bytes = m_bytes.size - m_pos;
    return true;
}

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
    {
        m_regular = true;
        m_size = static_cast<std::uint64_t>(st.st_size);
    }
}

std::size_t FileSource::Read(std::uint8_t* dst, std::size_t n)
{
    if (!m_failure.Ok()) return 0;
    errno = 0;
    const std::size_t got = std::fread(dst, 1, n, m_file);
    if (got < n && std::ferror(m_file))
    {
        const int error = errno != 0 ? errno : EIO;
        m_failure.cls = ErrorClass::kIo;
        m_failure.message = "cannot read " + m_shownName + ": " + std::strerror(error);
    }
    return got;
}

bool FileSource::Remaining(std::uint64_t* bytes) const
{
    // Files of special file systems may claim a size of 0 and still have content.
    if (!m_regular || m_size == 0) return false;
    const std::int64_t pos = TellFile(m_file);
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
        const std::uint64_t step = std::min(n, left);
        const std::int64_t pos = TellFile(m_file);
        if (SeekFile(m_file, static_cast<std::uint64_t>(pos) + step) == 0) return step;
    }
    return ByteSource::Skip(n);
}

std::size_t LimitedSource::Read(std::uint8_t* dst, std::size_t n)
{
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_left));
    if (want == 0) return 0;
    const std::size_t got = m_inner.Read(dst, want);
    m_left -= got;
    return got;
}

bool LimitedSource::Remaining(std::uint64_t* bytes) const
{
    std::uint64_t inner = 0;
    if (m_left != 0 && !m_inner.Remaining(&inner)) return false;
    *bytes = std::min(inner, m_left);
    return true;
}

std::uint64_t LimitedSource::Skip(std::uint64_t n)
{
    const std::uint64_t done = m_inner.Skip(std::min(n, m_left));
    m_left -= done;
    return done;
}

namespace detail {

Error OutOfMemory(const std::string& what)
{
    Error e;
    e.cls = ErrorClass::kIo;
    e.message = "out of memory: " + what;
    return e;
}

InputBuffer::InputBuffer(ByteSource& source, std::uint64_t firstOffset, std::size_t chunkBytes)
    : m_source(source), m_offset(firstOffset)
{
    m_capacity = chunkBytes == 0 ? 1 : chunkBytes;
    m_data = new (std::nothrow) std::uint8_t[m_capacity];
    if (!m_data)
    {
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
        if (m_capacity - m_end < n - Available() && m_begin > 0)
        {
            std::memmove(m_data, m_data + m_begin, Available());
            m_end -= m_begin;
            m_begin = 0;
        }
        if (m_end == m_capacity && !Grow(n)) break;
        const std::size_t got = m_source.Read(m_data + m_end, m_capacity - m_end);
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
    std::uint8_t* data = nullptr;
    if (capacity <= static_cast<std::size_t>(-1) / 2)
        data = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(capacity)];
    if (!data)
    {
        m_atEnd = true;
        m_failure = OutOfMemory("cannot hold the " + NumberText(n) + " bytes from offset " +
                                OffsetText(m_offset));
        return false;
    }
    std::memcpy(data, m_data, m_end);
    delete[] m_data;
    m_data = data;
    m_capacity = static_cast<std::size_t>(capacity);
    return true;
}

}  // namespace detail

// In front of a string (tests, fuzzing) a smaller buffer does; it still holds the
// largest reservation the writers make.
constexpr std::size_t kTextCapacity = 1u << 16;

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

OutBuffer::~OutBuffer()
{
    Flush();
}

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
        errno = 0;
        if (std::fwrite(m_buffer.data(), 1, n, m_file) != n)
        {
            m_failed = true;
            m_errno = errno != 0 ? errno : EIO;
        }
    }
}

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
