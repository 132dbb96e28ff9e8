// The decoder's and the JSON reader's window onto a ByteSource, and growable storage
// that reports running out of memory instead of throwing.
#ifndef ORVANE_TOOLS_KVDUMP_INPUT_H
#define ORVANE_TOOLS_KVDUMP_INPUT_H

#include "tools/kvdump/kvdump.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace orvane::kvdump::detail {

// The unread bytes of a source, read a chunk at a time. Fill(n) makes n bytes
// available in one piece (a record is held whole); the buffer grows only as far as
// bytes actually arrive, so a length field claiming gigabytes costs nothing until
// they come.
class InputBuffer
{
public:
    InputBuffer(ByteSource& source, std::uint64_t firstOffset, std::size_t chunkBytes);
    ~InputBuffer() { delete[] m_data; }
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;

    const std::uint8_t* Data() const { return m_data + m_begin; }
    std::size_t Available() const { return m_end - m_begin; }
    // At least n bytes at Data(), or fewer at the end of the input or after a failure.
    std::size_t Fill(std::uint64_t n) { return Available() >= n ? Available() : Refill(n); }
    void Consume(std::size_t n)
    {
        m_begin += n;
        m_offset += n;
    }
    // The stream offset of Data().
    std::uint64_t Offset() const { return m_offset; }
    // Bytes beyond Available() up to the end, when the source knows without reading.
    bool Remaining(std::uint64_t* bytes) const { return m_source.Remaining(bytes); }
    // A read error or running out of memory (class kIo); Ok while neither happened.
    const Error& Failure() const { return m_failure; }
    bool Failed() const { return !m_failure.Ok(); }

private:
    std::size_t Refill(std::uint64_t n);
    bool Grow(std::uint64_t n);

    ByteSource& m_source;
    std::uint8_t* m_data = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::uint64_t m_offset;
    bool m_atEnd = false;
    Error m_failure;
};

// "out of memory: ..." of class kIo.
Error OutOfMemory(const std::string& what);

// A growable array of trivially copyable T; Push and Append return false when memory
// runs out instead of throwing.
template <class T>
class Buffer
{
public:
    Buffer() = default;
    ~Buffer() { delete[] m_data; }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    std::size_t Size() const { return m_size; }
    const T* Data() const { return m_data; }
    T* Data() { return m_data; }
    T operator[](std::size_t i) const { return m_data[i]; }
    void Clear() { m_size = 0; }
    void Truncate(std::size_t n)
    {
        if (n < m_size) m_size = n;
    }
    // Empty, and without the storage of a large value (one big record does not keep
    // its memory for the rest of the run).
    void Reset()
    {
        m_size = 0;
        if (m_capacity > kKeptCapacity)
        {
            delete[] m_data;
            m_data = nullptr;
            m_capacity = 0;
        }
    }
    // Exactly n values, of which those beyond the old size are not set.
    bool Resize(std::size_t n)
    {
        if (n > m_capacity && !Grow(n)) return false;
        m_size = n;
        return true;
    }
    bool Push(T v)
    {
        if (m_size == m_capacity && !Grow(m_size + 1)) return false;
        m_data[m_size++] = v;
        return true;
    }
    // Bytes taken as values of T (ASCII text into code units).
    bool AppendWidened(const std::uint8_t* p, std::size_t n)
    {
        if (m_capacity - m_size < n && !Grow(m_size + n)) return false;
        for (std::size_t i = 0; i < n; ++i) m_data[m_size + i] = static_cast<T>(p[i]);
        m_size += n;
        return true;
    }
    bool Append(const T* p, std::size_t n)
    {
        if (n == 0) return true;
        if (m_capacity - m_size < n && !Grow(m_size + n)) return false;
        std::memcpy(m_data + m_size, p, n * sizeof(T));
        m_size += n;
        return true;
    }

private:
    static constexpr std::size_t kKeptCapacity = (1u << 16) / sizeof(T);

    bool Grow(std::size_t need)
    {
        if (need > static_cast<std::size_t>(-1) / 2 / sizeof(T)) return false;
        std::size_t capacity = m_capacity < 64 ? 64 : m_capacity;
        while (capacity < need) capacity *= 2;
        T* data = new (std::nothrow) T[capacity];
        if (!data) return false;
        if (m_size != 0) std::memcpy(data, m_data, m_size * sizeof(T));
        delete[] m_data;
        m_data = data;
        m_capacity = capacity;
        return true;
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace orvane::kvdump::detail

#endif
