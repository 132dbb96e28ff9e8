// The memory stream of the filer benchmark, reached only through this interface. Its
// implementation lives in filer_bench_stream.cpp, a translation unit of its own built
// without link-time optimisation, so every call is a real indirect call, as a call
// through IStream is: the compiler cannot see which class it calls.
#ifndef ORVANE_BENCH_FILER_BENCH_STREAM_H
#define ORVANE_BENCH_FILER_BENCH_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>

class VStream
{
public:
    virtual ~VStream() = default;
    virtual std::int32_t Read(void* dst, std::uint32_t n) = 0;
    virtual std::int32_t Write(const void* src, std::uint32_t n) = 0;
    virtual std::int32_t Seek(std::int64_t move) = 0;
    virtual void Rewind() = 0;
};

// A stream over `capacity` bytes of memory, positioned at its start.
std::unique_ptr<VStream> MakeMemoryStream(std::size_t capacity);

#endif
