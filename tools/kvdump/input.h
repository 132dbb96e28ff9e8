// The decoder's window onto a ByteSource, and the storage of the JSON reader.
#ifndef ORVANE_TOOLS_KVDUMP_INPUT_H
#define ORVANE_TOOLS_KVDUMP_INPUT_H

#include "tools/kvdump/kvdump.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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
    InputBuffer(ByteSource& source, const DecodeOptions& options);

    const std::uint8_t* Data() const { return m_data.get() + m_begin; }
    std::size_t Available() const { return m_end - m_begin; }
    // At least n bytes at Data(), or fewer at the end of the input or after a failure.
    std::size_t Fill(std::uint64_t n) { return Available() >= n ? Available() : Refill(n); }
    void Consume(std::size_t n) { m_begin += n; }
    // The stream offset of Data().
    std::uint64_t Offset() const { return m_base + m_begin; }
    // Bytes beyond Available() up to the end, when the source knows without reading.
    bool Remaining(std::uint64_t* bytes) const
    {
        std::uint64_t inner = 0;
        if (m_left != 0 && !m_source.Remaining(&inner)) return false;
        *bytes = std::min(inner, m_left);
        return true;
    }
    // A read error or running out of memory (class kIo); Ok while neither happened.
    const Error& Failure() const { return m_failure; }
    bool Failed() const { return !m_failure.Ok(); }

private:
    std::size_t Refill(std::uint64_t n);
    bool Grow(std::uint64_t n);

    ByteSource& m_source;
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_capacity = 0;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::uint64_t m_base;  // the stream offset of m_data[0]
    std::uint64_t m_left;  // bytes still to be read at most
    bool m_atEnd = false;
    Error m_failure;
};

// "out of memory: ..." of class kIo.
inline Error OutOfMemory(const std::string& what)
{
    return Error{ErrorClass::kIo, "out of memory: " + what, 0};
}

// A growable array of trivially copyable T (running out of memory throws std::bad_alloc).
template <class T>
class Buffer
{
public:
    std::size_t Size() const { return m_size; }
    const T* Data() const { return m_data.get(); }
    T* Data() { return m_data.get(); }
    void Clear() { m_size = 0; }
    void Swap(Buffer& other) { std::swap(*this, other); }
    // Room for n more values after the last; Commit(n) adds those written there.
    T* Room(std::size_t n)
    {
        if (m_capacity - m_size < n) Grow(n);
        return m_data.get() + m_size;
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
        // (A failed allocation is std::bad_alloc also where a sanitizer's allocator returns
        // null.)
        std::unique_ptr<T[]> data(new (std::nothrow) T[capacity]);
        if (!data) throw std::bad_alloc();
        if (m_size != 0) std::memcpy(data.get(), m_data.get(), m_size * sizeof(T));
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<T[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace orvane::kvdump::detail

#endif
