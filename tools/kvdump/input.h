// The decoder's window onto a ByteSource, and the storage of the JSON reader.
#ifndef ORVANE_TOOLS_KVDUMP_INPUT_H
#define ORVANE_TOOLS_KVDUMP_INPUT_H

#include "tools/kvdump/kvdump.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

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

// n values of T, or std::bad_alloc (also where a sanitizer's allocator returns null).
template <class T>
T* Allocate(std::size_t n)
{
    T* p = new (std::nothrow) T[n];
    if (!p) throw std::bad_alloc();
    return p;
}

// A growable array of trivially copyable T (running out of memory throws std::bad_alloc).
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
    void Clear() { m_size = 0; }
    void Swap(Buffer& other)
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }
    // Room for n more values after the last; Commit(n) adds those written there.
    T* Room(std::size_t n)
    {
        if (m_capacity - m_size < n) Grow(n);
        return m_data + m_size;
    }
    void Commit(std::size_t n) { m_size += n; }
    void Push(T v)
    {
        *Room(1) = v;
        ++m_size;
    }

private:
    void Grow(std::size_t more)
    {
        // More than half the address space cannot be had (and would overflow here).
        if (more > static_cast<std::size_t>(-1) / 4 / sizeof(T) - m_size) throw std::bad_alloc();
        std::size_t capacity = m_capacity < 64 ? 64 : m_capacity;
        while (capacity - m_size < more) capacity *= 2;
        T* data = Allocate<T>(capacity);
        if (m_size != 0) std::memcpy(data, m_data, m_size * sizeof(T));
        delete[] m_data;
        m_data = data;
        m_capacity = capacity;
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace orvane::kvdump::detail

#endif
