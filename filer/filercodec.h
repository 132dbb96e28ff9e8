// Record layouts of the stream filer, written against a minimal byte stream.
//
// A stream type S offers three operations with HRESULT-style results:
//   std::int32_t Read(void* dst, std::uint32_t n);    // byte count not reported
//   std::int32_t Write(const void* src, std::uint32_t n);
//   std::int32_t Seek(std::int64_t moveFromCurrent);
// The COM shell wraps IStream in such a type; tests and fuzzers use in-memory ones.
//
// Records (little-endian, no header, no tags, no alignment):
//   Double 8 bytes | Long, Int 4 bytes | Size 4 bytes unsigned | Buffer n raw bytes
//   String: 4-byte L, then L bytes = n UTF-16 code units and a zero terminator;
//           L = 0 stands for a null string and nothing follows.
//
// The callers of the filer rely on every operation succeeding: results and short
// counts of the stream are not passed on. The only traces of a failing stream are the
// ones documented per function below.
#ifndef ORVANE_FILER_FILERCODEC_H
#define ORVANE_FILER_FILERCODEC_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane::filer {

// The HRESULT values the codec produces or tests for.
constexpr std::int32_t kSOk = 0;
constexpr std::int32_t kSFalse = 1;
constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005u);
constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057u);
constexpr std::int32_t kEOutOfMemory = static_cast<std::int32_t>(0x8007000Eu);

static_assert(sizeof(double) == 8, "the Double record is 8 bytes");

// Numeric and buffer saves: one Write of the value's bytes as held in memory.
template <class S>
void SaveDouble(S* s, double v)
{
    if (s) s->Write(&v, 8);
}
template <class S>
void SaveInt32(S* s, std::int32_t v)
{
    if (s) s->Write(&v, 4);
}
template <class S>
void SaveUInt32(S* s, std::uint32_t v)
{
    if (s) s->Write(&v, 4);
}
template <class S>
void SaveBuffer(S* s, const void* p, std::uint32_t n)
{
    if (s && n != 0) s->Write(p, n);
}

// Double, Long and Int loads read straight into the caller's variable: bytes the
// stream does not deliver leave it as it was.
template <class S>
void LoadDouble(S* s, double* out)
{
    if (s && out) s->Read(out, 8);
}
template <class S>
void LoadInt32(S* s, std::int32_t* out)
{
    if (s && out) s->Read(out, 4);
}
template <class S>
void LoadBuffer(S* s, void* dst, std::uint32_t n)
{
    if (s && dst && n != 0) s->Read(dst, n);
}

// The Size record is read into a zeroed temporary: undelivered bytes come out as 0.
template <class S>
std::uint32_t LoadUInt32Zeroed(S* s)
{
    std::uint32_t v = 0;
    if (s) s->Read(&v, 4);
    return v;
}

// Length in code units up to, not including, the first zero code unit. (Counted in
// size_t: a 64-bit process can hold a string of 2^32 code units and more.)
inline std::size_t StringUnits(const char16_t* str)
{
    std::size_t n = 0;
    while (str[n] != 0) ++n;
    return n;
}

// Largest payload the reader tries to allocate. A record claiming more cannot stem
// from a string a 32-bit process holds, and L = 1 wraps to 0xFFFFFFFF here.
constexpr std::uint32_t kMaxStringBytes = 0x7FFFFFF0u;

// The length field L of a string of `units` code units: 2 * units + 2. False when the
// record would claim more than the reader accepts (which also keeps L from wrapping in
// 32 bits); a string that long exists only in a 64-bit process.
inline bool StringRecordLength(std::size_t units, std::uint32_t* L)
{
    if (units > kMaxStringBytes / 2u) return false;
    *L = static_cast<std::uint32_t>(2u * units + 2u);
    return true;
}

// Writes the string record of str (null allowed). The bytes come straight from the
// caller's text: its first zero code unit is the record's terminator, so no copy is
// needed. After a failed length write nothing more is written. A string too long for a
// record that reads back is written as a null record, which keeps the stream's layout,
// and false is returned; true otherwise (also without a stream).
template <class S>
bool WriteStringRecord(S* s, const char16_t* str)
{
    std::uint32_t L = 0;
    const bool fits = !str || StringRecordLength(StringUnits(str), &L);
    if (!s) return fits;
    if (s->Write(&L, 4) < 0) return fits;
    if (L != 0) s->Write(str, L);
    return fits;
}

// Reads one string record. Alloc is callable as void* alloc(std::uint32_t bytes) and
// returns zero-filled storage for bytes + 2 (the terminator), or null.
// *result receives the string (null for a null record or on failure before the
// payload read). The returned outcome is only visible in the stream position:
//   E_INVALIDARG  no stream
//   stream code   length read failed (S_FALSE reported as E_FAIL); nothing undone
//   E_OUTOFMEMORY the payload cannot be allocated; the stream seeks 4 bytes back
//   stream code   payload read failed; seeks 4 bytes back, *result partly filled
template <class S, class Alloc>
std::int32_t ReadStringRecord(S* s, Alloc&& alloc, void** result)
{
    *result = nullptr;
    if (!s) return kEInvalidArg;

    std::uint32_t L = 0;
    std::int32_t hr = s->Read(&L, 4);
    if (hr != kSOk) return hr == kSFalse ? kEFail : hr;
    if (L == 0) return kSOk;

    const std::uint32_t bytes = L - 2u;  // unsigned: L = 1 asks for 0xFFFFFFFF
    void* p = bytes <= kMaxStringBytes ? alloc(bytes) : nullptr;
    if (!p)
    {
        s->Seek(-4);
        return kEOutOfMemory;
    }
    *result = p;
    hr = s->Read(p, L);
    // The stored terminator lands on the string's own; a damaged stream must not
    // leave a string without one.
    static_cast<unsigned char*>(p)[bytes] = 0;
    static_cast<unsigned char*>(p)[bytes + 1] = 0;
    if (hr == kSOk) return kSOk;
    s->Seek(-4);
    return hr == kSFalse ? kEFail : hr;
}

}  // namespace orvane::filer

#endif
