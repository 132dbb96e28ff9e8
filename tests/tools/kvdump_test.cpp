// kvdump: layouts, text and JSON output, encoding JSON back into the same bytes, and
// the command line's messages and exit codes. Streams are made with the filer's own
// record writers.
#include "tools/kvdump/kvdump.h"

#include "filer/filercodec.h"
#include "tests/tools/kvdump_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kv = orvane::kvdump;
namespace fc = orvane::filer;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The filer's stream type over a byte vector; only writes are needed here.
struct VectorStream
{
    // The bytes written so far, in call order. Stream::Take hands out a copy of this vector.
    Bytes data;
    // Reading is refused with an error code, so codec code that tried to read from this stream
    // would see a failure and not stale or invented bytes.
    std::int32_t Read(void*, std::uint32_t) { return fc::kEFail; }
    // Appends the n bytes at the end and reports success every time, so records land back to back
    // with no padding between them.
    std::int32_t Write(const void* src, std::uint32_t n)
    {
        // The codec passes untyped memory. As bytes, the pointer can be advanced by n to form the
        // end of the range that insert copies.
        const std::uint8_t* p = static_cast<const std::uint8_t*>(src);
        data.insert(data.end(), p, p + n);
        return fc::kSOk;
    }
    // Seeking is refused as well: data only grows at its end, so an offset in the finished stream
    // is simply the sum of the record sizes before it.
    std::int32_t Seek(std::int64_t) { return fc::kEFail; }
};

// A stream written record by record with the filer's codec.
class Stream
{
public:
    // Like its sibling methods, returns *this so that a whole stream is written as one chained
    // expression. The order of the calls is the order of the records, and the layout string a test
    // uses must name the kinds in that same order.
    Stream& D(double v)
    {
        fc::SaveDouble(&m_s, v);
        return *this;
    }
    // A double given by its bit pattern, written as the record's bytes so that a
    // signalling NaN reaches the stream unchanged on any floating-point unit.
    Stream& DBits(std::uint64_t bits)
    {
        // Byte i takes bits 8*i to 8*i+7, so the lowest byte comes first whatever the host's own
        // order. kSignallingNan, 0x7ff0000000000001, becomes 01 00 00 00 00 00 f0 7f.
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        fc::SaveBuffer(&m_s, b, 8);
        return *this;
    }
    // Serves both four-byte signed kinds: the stream holds no type tag, so the same bytes are a
    // "long" under layout letter l and an "int" under i.
    Stream& L(std::int32_t v)
    {
        fc::SaveInt32(&m_s, v);
        return *this;
    }
    // Writes the unsigned four-byte kind of layout letter z. The tests for damaged strings also
    // use it to forge a string's length field, as in Z(100) followed by ten bytes.
    Stream& Z(std::uint32_t v)
    {
        fc::SaveUInt32(&m_s, v);
        return *this;
    }
    // Writes a length field and then the UTF-16 text up to its zero terminator. The length counts
    // bytes and includes the terminator: u"ab" has length 6 and takes 10 bytes, u"" has length 2
    // and takes 6. A null pointer is a different record of 4 bytes, the length field alone.
    Stream& S(const char16_t* text)
    {
        fc::WriteStringRecord(&m_s, text);
        return *this;
    }
    // Writes the bytes bare, with no count in front. The layout has to supply the size, so B({1,
    // 2}) must be matched by b2, and an empty buffer leaves no trace in the stream at all.
    Stream& B(const Bytes& bytes)
    {
        fc::SaveBuffer(&m_s, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return *this;
    }
    // Copies the bytes out, so the result outlives the temporary Stream that the chained calls are
    // usually made on.
    Bytes Take() const { return m_s.data; }

private:
    VectorStream m_s;
};

// The first argument is taken by value and extended, so neither of the caller's vectors changes.
// Mostly used to add loose bytes behind sound records, as trailing data or as the start of a
// record that is cut off.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One char per byte, taken from the range and not from a C string, so zero bytes neither end the
// text nor get lost.
std::string AsText(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// The inverse of AsText: the bytes of the string as they are, without a terminator added.
Bytes AsBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// bytes as hexdump -C shows them, the first at offset: 16 a line, hex and ASCII.
std::string DumpLines(std::uint64_t offset, const Bytes& bytes)
{
    // Built independently of the program's own writer, so that long dumps can be compared with a
    // second rendering. KvdumpText.LongBlocksContinueOnLinesOf16LikeHexdump ties this helper to
    // output written out by hand.
    std::string out;
    char buf[32];
    for (std::size_t line = 0; line < bytes.size(); line += 16)
    {
        // The offset ends in one space and each byte cell starts with another, which gives the two
        // spaces before the first byte. buf has room for 16 hex digits, the space and the
        // terminator, should an offset need more than the 8 padded digits.
        std::snprintf(buf, sizeof buf, "%08llx ", static_cast<unsigned long long>(offset + line));
        out += buf;
        std::string ascii;
        for (std::size_t i = 0; i < 16; ++i)
        {
            // The extra space before the ninth cell makes the gap between the two groups of eight.
            // It is added on short lines too, otherwise their ASCII column would sit one place to
            // the left.
            if (i == 8) out += ' ';
            if (line + i < bytes.size())
            {
                const std::uint8_t b = bytes[line + i];
                std::snprintf(buf, sizeof buf, " %02x", b);
                out += buf;
                // Printable ASCII is 0x20 to 0x7e. Everything else, DEL (0x7f) and the bytes from
                // 0x80 up included, shows as a dot, so each byte takes exactly one character.
                ascii += b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '.';
            }
            else
            {
                // Fills the place of a missing byte with the width of " xx". A last line of 5
                // bytes gets 11 such fillers, which keeps its ASCII column under the one above.
                out += "   ";
            }
        }
        out += "  |" + ascii + "|\n";
    }
    return out;
}

// Records a sink receives, counted.
class CountingSink final : public kv::ValueSink
{
public:
    // Returning true asks the decoder to go on. A sink that returns false ends the decoding with
    // kStopped, as KvdumpDecode.SinkCanStopTheDecoding shows.
    bool OnValue(const kv::Value&) override
    {
        ++count;
        return true;
    }
    // After a failed decode this is the number of whole records delivered before the damage.
    int count = 0;
};

// What one decoding run leaves behind. After an error the text is still meaningful: it holds the
// output for the records before the damage, which the chunking tests compare too.
struct DecodeOutput
{
    kv::Error error;
    std::string text;
};

// How input reaches the decoder or encoder: bytes read at a time, and at most how many
// a source hands out per read. {0, 0} is the whole input at once.
struct Chunking
{
    // Goes into DecodeOptions::chunkBytes or the last argument of EncodeJson. Zero leaves the
    // decoder's default in place and selects the path that reads from an unrestricted source.
    std::size_t chunkBytes;
    // The source's own limit per read, used only when chunkBytes is not zero. With {64, 5} the
    // reader asks for more than it gets and must cope with short reads; with {7, 64} the source
    // never cuts a request of 7 short.
    std::size_t piece;
};
// Boundaries at every position (1, 1), odd ones, and whole.
const Chunking kChunkings[] = {{1, 1}, {3, 2}, {7, 64}, {64, 5}, {0, 0}};

// Names the combination for SCOPED_TRACE, so that a failure inside the nested loops tells which
// boundaries caused it.
std::string ChunkingName(const Chunking& c)
{
    return c.chunkBytes == 0 ? std::string("whole")
                             : "chunks of " + std::to_string(c.chunkBytes) + ", pieces of " +
                                   std::to_string(c.piece);
}

// Parses the layout, then decodes bytes through a source and chunk size set by chunking, as JSON
// or as text. A layout that does not parse returns at once with its error and an empty text, so
// tests must look at error before trusting text.
DecodeOutput DecodeChunked(bool json, const std::string& layoutText, const Bytes& bytes,
                           const Chunking& chunking, bool allowTrailing = false)
{
    DecodeOutput result;
    kv::Layout layout;
    result.error = kv::ParseLayout(layoutText, &layout);
    if (!result.error.Ok()) return result;
    kv::DecodeOptions options;
    options.allowTrailing = allowTrailing;
    if (chunking.chunkBytes != 0) options.chunkBytes = chunking.chunkBytes;
    // The source keeps a view of the vector and no copy. That holds here because bytes is the
    // caller's and stays alive until the function returns.
    kv::MemorySource source = chunking.chunkBytes == 0 ? kv::MemorySource(bytes)
                                                       : kv::MemorySource(bytes, chunking.piece);
    kv::OutBuffer out(&result.text);
    result.error = kv::DecodeToOutput(layout, source, options, json, out);
    // Flushed whether or not the decoding succeeded. Without it, output still held in the buffer
    // would be missing from the text, and a comparison of the partial output after an error would
    // fail.
    out.Flush();
    return result;
}

// Decodes with the whole input at once. Its result is the reference that the runs with small
// chunks are measured against.
DecodeOutput DecodeTo(bool json, const std::string& layoutText, const Bytes& bytes,
                      bool allowTrailing = false)
{
    return DecodeChunked(json, layoutText, bytes, Chunking{0, 0}, allowTrailing);
}

// Encodes with the boundaries that chunking asks for. The whole-input path goes through the
// in-memory helper, which appends to *bytes, while the other path replaces its content; callers
// that compare the result therefore start with an empty vector.
kv::Error EncodeChunked(const std::string& json, Bytes* bytes, const Chunking& chunking,
                        std::string* flat = nullptr)
{
    if (chunking.chunkBytes == 0) return kv::EncodeJson(json, bytes, flat);
    // A named vector, because the source below only views it: a temporary would be gone before the
    // first read.
    const Bytes input = AsBytes(json);
    kv::MemorySource source(input, chunking.piece);
    std::string text;
    kv::Error e;
    {
        // The inner scope ends the OutBuffer before text is copied out. There is no explicit Flush
        // on this path, unlike in DecodeChunked, so the block must stay.
        kv::OutBuffer out(&text);
        e = kv::EncodeJson(source, out, flat, chunking.chunkBytes);
    }
    bytes->assign(text.begin(), text.end());
    return e;
}

// A NaN has all eleven exponent bits set and a fraction that is not zero. Here the top fraction
// bit marks it as quiet and the lowest bit is a payload, which would be lost if the value were
// written as a plain "nan".
constexpr std::uint64_t kQuietNanPayload = 0x7ff8000000000001u;
// Top fraction bit clear, so signalling. The low 1 is what keeps it a NaN: with a zero fraction
// the same exponent would be infinity. Loading it into a floating-point register may turn it
// quiet, which is why tests pass it through DBits.
constexpr std::uint64_t kSignallingNan = 0x7ff0000000000001u;
// A quiet NaN with the sign bit set and no further payload. It checks that the sign of a NaN
// survives the trip.
constexpr std::uint64_t kNegativeNan = 0xfff8000000000000u;

}  // namespace

// ---------------------------------------------------------------------------------
// Layouts

TEST(KvdumpLayout, ParsesToItsCanonicalSpelling)
{
    struct Row
    {
        const char* text;
        const char* canonical;
    };
    // Canonical text has one space between items, none just inside parentheses, and numbers
    // without leading zeros, so b007 becomes b7. Several rows sit on a limit: 1000000000 is the
    // largest count and buffer size accepted, and 1000(1000(b0)) makes 1,000,000 repetitions that
    // read nothing, where the 1000(1001(b0)) of the next test is refused.
    const Row valid[] = {
        {"d l i z s b16", "d l i z s b16"},
        {"dlizsb16", "d l i z s b16"},
        {" 3 ( d s ) ", "3(d s)"},
        {"*(d l i z s b16)", "*(d l i z s b16)"},
        {"\td\n", "d"},
        {"", ""},
        {"2(3(d)b0)s", "2(3(d) b0) s"},
        {"0(d) *(2(l)z)", "0(d) *(2(l) z)"},
        {"1000000000(d)", "1000000000(d)"},
        {"b1000000000", "b1000000000"},
        {"1000(1000(b0))", "1000(1000(b0))"},
        {"b007", "b7"},
    };
    for (const Row& r : valid)
    {
        SCOPED_TRACE(r.text);
        kv::Layout layout;
        const kv::Error e = kv::ParseLayout(r.text, &layout);
        // An ASSERT, since ToString of a layout that failed to parse would only add a second,
        // misleading failure.
        ASSERT_TRUE(e.Ok()) << e.message;
        EXPECT_EQ(r.canonical, layout.ToString());
    }
}

TEST(KvdumpLayout, RejectsBadLayoutsNamingThePosition)
{
    struct Row
    {
        const char* name;
        std::string text;
        std::size_t position;  // 0-based; the message counts from 1
        const char* message;
    };
    // Each "1(" is two characters, so the 65th group opens at index 2 * 64 = 128. That is the
    // first one beyond the 64 levels allowed, and the message, counting from 1, calls it position
    // 129.
    std::string deep;
    for (int i = 0; i < 65; ++i) deep += "1(";
    // The position is that of the item at fault and not of the place where parsing stopped: in "d
    // 3(d s" it is the count at index 2, although the missing ')' is only noticed at the end. "b
    // 16" fails because the number must follow the b directly. A star group must be certain to
    // read a byte, otherwise it could repeat forever without reaching the end of the stream.
    const Row rows[] = {
        {"unknown letter", "d x", 2, "layout position 3: unknown letter 'x'"},
        {"unprintable letter", std::string("d\x01"), 1,
         "layout position 2: unknown letter byte 0x01"},
        {"b without a number", "d b s", 2, "layout position 3: 'b' needs its byte count"},
        {"b at the end", "b", 0, "layout position 1: 'b' needs its byte count"},
        {"b and a spaced number", "b 16", 0, "layout position 1: 'b' needs its byte count"},
        {"group not closed", "d 3(d s", 2, "layout position 3: group is not closed"},
        {"inner group not closed", "2(3(d)", 0, "layout position 1: group is not closed"},
        {"closing without opening", "d)", 1, "layout position 2: ')' without a matching '('"},
        {"group without a count", "(d)", 0, "layout position 1: '(' needs a repeat count"},
        {"count without a group", "3 d", 0,
         "layout position 1: count 3 must be followed by a group"},
        {"star without a group", "* d", 0, "layout position 1: '*' must be followed by a group"},
        {"empty star group", "d *()", 2, "layout position 3: '*' group reads no bytes"},
        {"star group of empty buffers", "*(b0 b0)", 0,
         "layout position 1: '*' group reads no bytes"},
        {"star inside star", "*(*(d))", 0, "layout position 1: '*' group reads no bytes"},
        {"count too large", "1000000001(d)", 0,
         "layout position 1: count 1000000001 exceeds the limit of 1000000000"},
        {"count overflowing 64 bits", "99999999999999999999999(d)", 0,
         "layout position 1: count 99999999999999999999999 exceeds the limit of 1000000000"},
        {"buffer too large", "d b4000000000", 2,
         "layout position 3: buffer size 4000000000 exceeds the limit of 1000000000"},
        {"repetitions that read nothing", "1000(1001(b0))", 0,
         "layout position 1: group repeats 1000 times without reading a byte"},
        {"too deep", deep + "d", 128, "layout position 129: groups nest more than 64 deep"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        kv::Layout layout;
        const kv::Error e = kv::ParseLayout(r.text, &layout);
        // A bad layout is the user's mistake on the command line and not damage in the data, hence
        // kUsage. The command-line tests see the same class as exit code 2.
        EXPECT_EQ(kv::ErrorClass::kUsage, e.cls);
        EXPECT_EQ(r.position, e.position);
        // Searches for the expected text as a part of the message, so wording may follow it
        // without breaking the row.
        EXPECT_NE(std::string::npos, e.message.find(r.message)) << e.message;
    }
}

// ---------------------------------------------------------------------------------
// Round trips: bytes -> JSON -> the same bytes

TEST(KvdumpRoundTrip, JsonRebuildsTheIdenticalBytes)
{
    const char16_t loneHigh[] = {u'a', 0xD800, u'b', 0};
    const char16_t loneLow[] = {0xDC00, 0};
    // Both halves are present but low before high, so they do not form a pair. A check that merely
    // counted halves would take this for valid UTF-16.
    const char16_t reversedPair[] = {0xDC00, 0xD800, 0};
    // A high surrogate directly before the terminator: the reader has to notice the end of the
    // text and must not pair it with whatever comes next.
    const char16_t highAtEnd[] = {u'x', 0xDBFF, 0};
    // Mixes units that JSON must escape (below 0x20, quote, backslash) with ones it need not (0x7F
    // and the slash).
    const char16_t controls[] = {1, 0x1F, 0x7F, u'\b', u'\f', u'\t', u'"', u'\\', u'/', 0};
    struct Row
    {
        const char* name;
        const char* layout;
        Bytes stream;
        // Lets bytes remain after the layout's last record. They then travel in the document's
        // "trailing" member and must come back at the end of the stream.
        bool allowTrailing;
    };
    // Picked for values that are easily changed on the way: NaN payloads and the sign of zero,
    // null against empty strings, bytes such as 0x0d and 0x1a that text-mode files alter, and b0
    // buffers, which occupy no bytes but are records all the same.
    const Row rows[] = {
        {"integer extremes", "l l i i z z",
         Stream().L(INT32_MIN).L(INT32_MAX).L(-1).L(0).Z(0).Z(UINT32_MAX).Take(), false},
        {"finite doubles", "*(d)",
         Stream()
             .D(1.5)
             .D(0.1)
             .D(0.0)
             .D(std::numeric_limits<double>::max())
             .D(-std::numeric_limits<double>::max())
             .D(std::numeric_limits<double>::denorm_min())
             .D(std::numeric_limits<double>::min())
             .D(1e21)
             .D(123456789.0)
             .D(-1e-300)
             .Take(),
         false},
        {"negative zero", "d", Stream().D(-0.0).Take(), false},
        {"NaN payloads", "4(d)",
         Stream()
             .DBits(kQuietNanPayload)
             .DBits(kSignallingNan)
             .DBits(kNegativeNan)
             .DBits(0x7fffffffffffffffu)
             .Take(),
         false},
        {"infinities", "d d",
         Stream()
             .D(std::numeric_limits<double>::infinity())
             .D(-std::numeric_limits<double>::infinity())
             .Take(),
         false},
        {"null and empty strings", "s s s", Stream().S(nullptr).S(u"").S(nullptr).Take(), false},
        {"non-ASCII strings", "s s s",
         Stream()
             .S(u"Gr\u00fc\u00dfe")
             .S(u"\u4e2d\u6587 \U0001F600")
             .S(u"\u00ff\u0100\u07ff\u0800\uffff")
             .Take(),
         false},
        {"lone and reversed surrogates", "4(s)",
         Stream().S(loneHigh).S(loneLow).S(reversedPair).S(highAtEnd).Take(), false},
        {"control characters and escapes", "s", Stream().S(controls).Take(), false},
        {"carriage returns and Windows line ends", "3(s)",
         Stream().S(u"\r").S(u"line 1\r\nline 2\r\n").S(u"\n\r\r\nx\r").Take(), false},
        {"zero-length buffers", "b0 d b0 b3 b0", Stream().D(2.0).B({0, 0xff, 0x80}).Take(), false},
        {"nested groups", "2(d 2(l s) b2)",
         Stream()
             .D(1)
             .L(1)
             .S(u"a")
             .L(2)
             .S(nullptr)
             .B({1, 2})
             .D(2)
             .L(3)
             .S(u"")
             .L(4)
             .S(u"bc")
             .B({3, 4})
             .Take(),
         false},
        {"star group", "*(d s)", Stream().D(1).S(u"one").D(2).S(nullptr).D(3).S(u"").Take(), false},
        {"star group over an empty stream", "*(d l i z s b16)", Bytes(), false},
        {"counted then star", "2(i) *(z b2)",
         Stream().L(7).L(8).Z(1).B({9, 9}).Z(2).B({8, 8}).Take(), false},
        {"trailing bytes kept", "d", Cat(Stream().D(1).Take(), {0x0a, 0x0d, 0x1a, 0x00}), true},
        {"nothing but trailing bytes", "", Bytes{1, 2, 3}, true},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        // First leg: the stream becomes JSON under the layout as written, groups and stars
        // included.
        const DecodeOutput json = DecodeTo(true, r.layout, r.stream, r.allowTrailing);
        ASSERT_TRUE(json.error.Ok()) << json.error.message;

        Bytes encoded;
        std::string flat;
        // Second leg: the bytes are rebuilt from the records alone. flat receives the layout that
        // lists them one by one, so "*(d)" over three doubles would come back as "d d d".
        const kv::Error e = kv::EncodeJson(json.text, &encoded, &flat);
        ASSERT_TRUE(e.Ok()) << e.message << "\n" << json.text;
        // Compares bytes and not values. As doubles, a NaN would differ from itself and -0.0 would
        // equal 0.0, so a value comparison would fail on one and overlook the other.
        EXPECT_EQ(r.stream, encoded) << json.text;

        // Decoding the rebuilt bytes record by record gives the same records again.
        const DecodeOutput again = DecodeTo(true, flat, encoded, r.allowTrailing);
        ASSERT_TRUE(again.error.Ok()) << again.error.message;
        // The first line of the two documents differs, since one names the original layout and the
        // other the flat one. From "records" on they must agree, offsets and trailing bytes
        // included.
        const std::size_t recordsAt = json.text.find("\"records\"");
        EXPECT_EQ(json.text.substr(recordsAt), again.text.substr(again.text.find("\"records\"")));
    }
}

TEST(KvdumpRoundTrip, LongStringsAndBuffersCrossTheOutputChunks)
{
    // The units repeat as D83D, DE00, 20AC, a surrogate pair and a euro sign. Because 70000 = 3 *
    // 23333 + 1, the last unit is a D83D without its partner, so this string is not valid UTF-16
    // and exercises the "units" form at length.
    std::u16string text;
    for (int i = 0; i < 70000; ++i)
        text += static_cast<char16_t>(i % 3 == 0 ? 0xD83D : i % 3 == 1 ? 0xDE00 : 0x20AC);
    // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats. A piece lost or
    // written twice at a boundary would shift the pattern unless its length were a multiple of
    // 256.
    Bytes block(200000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    // The second string starts one unit later, at a DE00 whose first half is cut away, so it
    // begins with a lone surrogate where the first one ends with one.
    const Bytes stream = Stream().S(text.c_str()).B(block).S(text.c_str() + 1).Take();

    const DecodeOutput json = DecodeTo(true, "s b200000 s", stream);
    ASSERT_TRUE(json.error.Ok()) << json.error.message;
    // Encoding back first shows that the long JSON is right; the text output is then checked
    // separately against a simple rendering.
    Bytes encoded;
    ASSERT_TRUE(kv::EncodeJson(json.text, &encoded).Ok());
    EXPECT_EQ(stream, encoded);

    // The text lines against a plain per-character rendering.
    auto hex = [](unsigned v, int digits) {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%0*x", digits, v);
        return std::string(buf);
    };
    auto stringLine = [&](std::uint32_t offset, const char16_t* s) {
        std::string line = hex(offset, 8) + "  string    \"";
        for (; *s; ++s) line += "\\u" + hex(*s, 4);
        return line + "\"\n";
    };
    // The block starts after the length field (4), 70000 units of 2 bytes and the terminator (2),
    // at 140006. The second string follows 200000 bytes later, at 340006.
    const std::uint32_t blockAt = 4 + 2 * 70000 + 2;
    std::string expected = stringLine(0, text.c_str()) + hex(blockAt, 8) +
                           "  buffer    200000 bytes:\n" + DumpLines(blockAt, block) +
                           stringLine(blockAt + 200000, text.c_str() + 1);

    const DecodeOutput lines = DecodeTo(false, "s b200000 s", stream);
    ASSERT_TRUE(lines.error.Ok()) << lines.error.message;
    EXPECT_EQ(expected, lines.text);
}

// ---------------------------------------------------------------------------------
// Chunk boundaries: input read in any pieces gives what the whole input gives

TEST(KvdumpStreaming, ChunkBoundariesAnywhereGiveTheSameOutput)
{
    // High surrogates alternate with euro signs, so none of the 1500 has its partner. The string
    // takes 3000 * 2 + 2 = 6002 bytes after its length field, far more than the largest chunk of
    // 64.
    std::u16string longText;
    for (int i = 0; i < 3000; ++i) longText += static_cast<char16_t>(i % 2 ? 0x20AC : 0xD83D);
    const char16_t lone[] = {u'x', 0xDC00, 0};
    Bytes block(40);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 37);
    // The records start at these offsets: doubles at 0 and 8, long 16, size 20, the long string
    // 24, lone 6030, the null string 6040, the first buffer 6044, double 6084, long 6092, size
    // 6096, text 6100, the second buffer 6116, trailing bytes 6156. The whole is 6177 bytes. The
    // cuts below rely on these numbers, so adding or resizing a record means working them out
    // again.
    const Bytes stream = Cat(Stream()
                                 .D(1.5)
                                 .DBits(kSignallingNan)
                                 .L(INT32_MIN)
                                 .Z(UINT32_MAX)
                                 .S(longText.c_str())
                                 .S(lone)
                                 .S(nullptr)
                                 .B(block)
                                 .D(-0.0)
                                 .L(3)
                                 .Z(4)
                                 .S(u"Gr\u00fc\u00dfe")
                                 .B(Bytes(40, 0x5a))
                                 .Take(),
                             Bytes(21, 0xee));
    const std::string layout = "2(d) l z 3(s) b40 d l z s b40";

    // The outputs for the input read whole serve as the standard for the loop below. The JSON is
    // itself checked first by encoding it back to the stream.
    const DecodeOutput wholeText = DecodeTo(false, layout, stream, true);
    const DecodeOutput wholeJson = DecodeTo(true, layout, stream, true);
    ASSERT_TRUE(wholeJson.error.Ok()) << wholeJson.error.message;
    Bytes wholeBytes;
    std::string wholeFlat;
    ASSERT_TRUE(kv::EncodeJson(wholeJson.text, &wholeBytes, &wholeFlat).Ok());
    // An ASSERT: if the standard were wrong, each comparison in the loop would fail for the same
    // reason.
    ASSERT_EQ(stream, wholeBytes);

    // Damaged copies: cut inside records and length fields, and a claimed length that
    // runs past the end.
    std::vector<Bytes> damaged;
    // 3 lies inside the first double, 26 two bytes into the long string's length field, and 6031
    // one byte into the length field of the string after it. The last cut, at 6177 - 30 = 6147,
    // leaves 31 of the second buffer's 40 bytes.
    for (std::size_t cut : {std::size_t(3), std::size_t(26), std::size_t(6031), stream.size() - 30})
        damaged.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    Bytes claims = stream;
    claims[24] = 0xff;  // the long string's length field
    damaged.push_back(claims);

    for (const Chunking& chunking : kChunkings)
    {
        SCOPED_TRACE(ChunkingName(chunking));
        // Text and JSON are decoded separately because they go through different writers, and each
        // must be free of any trace of the chunk boundaries.
        const DecodeOutput text = DecodeChunked(false, layout, stream, chunking, true);
        EXPECT_TRUE(text.error.Ok()) << text.error.message;
        EXPECT_EQ(wholeText.text, text.text);
        const DecodeOutput json = DecodeChunked(true, layout, stream, chunking, true);
        EXPECT_TRUE(json.error.Ok()) << json.error.message;
        EXPECT_EQ(wholeJson.text, json.text);

        Bytes bytes;
        std::string flat;
        // The same boundaries are applied to the JSON on its way in, where they fall inside member
        // names, numbers, escapes and hex.
        EXPECT_TRUE(EncodeChunked(wholeJson.text, &bytes, chunking, &flat).Ok());
        EXPECT_EQ(stream, bytes);
        EXPECT_EQ(wholeFlat, flat);

        for (const Bytes& d : damaged)
        {
            SCOPED_TRACE("damaged at " + std::to_string(d.size()));
            for (bool asJson : {false, true})
            {
                // No expected message is spelt out for the damaged copies. The whole-input run
                // supplies it, and the chunked run must agree in message, position and the output
                // produced before the damage.
                const DecodeOutput expected = DecodeTo(asJson, layout, d, true);
                const DecodeOutput got = DecodeChunked(asJson, layout, d, chunking, true);
                // The one fixed expectation: both runs agreeing on success would not do, as each
                // damaged copy has to be reported as a data error.
                EXPECT_EQ(kv::ErrorClass::kData, got.error.cls);
                EXPECT_EQ(expected.error.message, got.error.message);
                EXPECT_EQ(expected.error.position, got.error.position);
                EXPECT_EQ(expected.text, got.text);
            }
        }
    }
}

// ---------------------------------------------------------------------------------
// Output formats

TEST(KvdumpText, SampleIsShownExactly)
{
    const char16_t text[] = {u'a', u'"', u'b', u'\\', 0xE9, u'\r', u'\n', 0xD83D, 0xDE00, 0};
    // The long and int pairs are all written with L; the layout's 2(l i) decides which are shown
    // as "long" and which as "int". The nine-unit text takes 4 + 18 + 2 = 24 bytes, which is why
    // the string at 0x3e is followed by a buffer at 0x56.
    const Bytes stream = Cat(Stream()
                                 .D(1.5)
                                 .DBits(kQuietNanPayload)
                                 .D(-0.0)
                                 .D(-std::numeric_limits<double>::infinity())
                                 .L(-2)
                                 .L(7)
                                 .L(INT32_MAX)
                                 .L(INT32_MIN)
                                 .Z(UINT32_MAX)
                                 .S(nullptr)
                                 .S(u"")
                                 .S(text)
                                 .B({0x01, 0x02, 0xff})
                                 .B({0x7f})
                                 .Take(),
                             {0x0a, 0x0b});
    const DecodeOutput out = DecodeTo(false, "4(d) 2(l i) z 3(s) b3 b1 b0", stream, true);
    ASSERT_TRUE(out.error.Ok()) << out.error.message;
    // Compared whole, since column widths and offsets are part of the format. The null string
    // moves the offset by 4 and the empty one by 6. The b0 buffer and the trailing bytes share
    // offset 0x5a because the buffer takes no space. A NaN or infinity is followed by its bits, as
    // the word alone would not identify the value.
    EXPECT_EQ("00000000  double    1.5\n"
              "00000008  double    nan (bits 7ff8000000000001)\n"
              "00000010  double    -0\n"
              "00000018  double    -inf (bits fff0000000000000)\n"
              "00000020  long      -2\n"
              "00000024  int       7\n"
              "00000028  long      2147483647\n"
              "0000002c  int       -2147483648\n"
              "00000030  size      4294967295\n"
              "00000034  string    null\n"
              "00000038  string    \"\"\n"
              "0000003e  string    \"a\\\"b\\\\\\u00e9\\r\\n\\ud83d\\ude00\"\n"
              "00000056  buffer    3 bytes: 01 02 ff\n"
              "00000059  buffer    1 byte: 7f\n"
              "0000005a  buffer    0 bytes\n"
              "0000005a  trailing  2 bytes: 0a 0b\n",
              out.text);
}

TEST(KvdumpText, LongBlocksContinueOnLinesOf16LikeHexdump)
{
    Bytes block(40);
    // Runs from 0x1e to 0x45, so the first line crosses from control characters to printable ones
    // exactly at the space, 0x20.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0x1e + i);
    // Sixteen bytes are the most that stay on the record's own line. The 40-byte buffer and the 20
    // trailing bytes exceed that and go to dump lines below a heading.
    const Bytes sixteen(16, 0x41);
    const Bytes stream = Cat(Stream().L(1).B(sixteen).B(block).Take(), Bytes(20, 0x7f));
    const DecodeOutput out = DecodeTo(false, "l b16 b40", stream, true);
    ASSERT_TRUE(out.error.Ok()) << out.error.message;
    // The dump lines carry stream offsets and not offsets within the buffer: the block starts at 4
    // + 16 = 0x14, and its lines step by 16 from there, although 0x14 is no multiple of 16. The
    // trailing bytes begin at 0x14 + 40 = 0x3c.
    EXPECT_EQ("00000000  long      1\n"
              "00000004  buffer    16 bytes: 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41\n"
              "00000014  buffer    40 bytes:\n"
              "00000014  1e 1f 20 21 22 23 24 25  26 27 28 29 2a 2b 2c 2d  |.. !\"#$%&'()*+,-|\n"
              "00000024  2e 2f 30 31 32 33 34 35  36 37 38 39 3a 3b 3c 3d  |./0123456789:;<=|\n"
              "00000034  3e 3f 40 41 42 43 44 45                           |>?@ABCDE|\n"
              "0000003c  trailing  20 bytes:\n"
              "0000003c  7f 7f 7f 7f 7f 7f 7f 7f  7f 7f 7f 7f 7f 7f 7f 7f  |................|\n"
              "0000004c  7f 7f 7f 7f                                       |....|\n",
              out.text);
    // The reference rendering the longer tests use agrees.
    EXPECT_NE(std::string::npos, out.text.find(DumpLines(0x14, block)));
}

namespace {

// A source that cannot tell how much is left, as a pipe.
class PipeSource final : public kv::ByteSource
{
public:
    // Keeps a reference to the caller's vector, which must therefore outlive the source; a
    // temporary must not be passed in.
    explicit PipeSource(const Bytes& bytes) : m_bytes(bytes) {}
    // Hands out as much as is asked for and returns 0 once the bytes are used up, which is how the
    // reader learns of the end. Remaining is left to the base class, in contrast to MemorySource,
    // which overrides it to give a count.
    std::size_t Read(std::uint8_t* dst, std::size_t n) override
    {
        n = std::min(n, m_bytes.size() - m_pos);
        std::memcpy(dst, m_bytes.data() + m_pos, n);
        m_pos += n;
        return n;
    }

private:
    const Bytes& m_bytes;
    std::size_t m_pos = 0;
};

}  // namespace

// The heading that gives the number of trailing bytes comes before the bytes themselves. With a
// pipe the decoder can only know the number by reading ahead, so this test walks over the limit of
// that reading ahead and checks the bytes shown on both sides.
TEST(KvdumpText, TrailingBytesOfUnknownCountAreShownToTheEnd)
{
    kv::Layout layout;
    ASSERT_TRUE(kv::ParseLayout("l", &layout).Ok());
    kv::DecodeOptions options;
    options.allowTrailing = true;

    // From a pipe, up to 1 MiB of them are counted; beyond, the count is not known.
    struct Row
    {
        std::size_t trailing;
        const char* line;
    };
    // One byte below the limit of 1 MiB, exactly at it, and one above. The middle row guards
    // against an off-by-one: 1048576 bytes are still counted, and 1048577 give the heading without
    // a number.
    const Row rows[] = {
        {(1u << 20) - 1, "00000004  trailing  1048575 bytes:\n"},
        {1u << 20, "00000004  trailing  1048576 bytes:\n"},
        {(1u << 20) + 1, "00000004  trailing  bytes to the end of the input:\n"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.trailing);
        const Bytes piped = Cat(Stream().L(7).Take(), Bytes(r.trailing, 0x62));
        std::string shown;
        {
            // Declared in an inner block so that the buffer is finished with before shown is read.
            // The writer refers to the buffer and so has to come after it.
            kv::OutBuffer out(&shown);
            kv::TextWriter writer(out);
            PipeSource pipe(piped);
            ASSERT_TRUE(kv::Decode(layout, pipe, options, writer).Ok());
        }
        const std::string head = std::string("00000000  long      7\n") + r.line;
        // Only the head is compared, since the dump of a mebibyte follows it. The bytes themselves
        // are checked further down.
        EXPECT_EQ(head, shown.substr(0, head.size()));
    }

    // More trailing bytes than are read ahead to count them, from a pipe.
    const Bytes stream = Cat(Stream().L(7).Take(), Bytes((1u << 20) + 5, 0x61));
    std::string text;
    {
        kv::OutBuffer out(&text);
        kv::TextWriter writer(out);
        PipeSource pipe(stream);
        ASSERT_TRUE(kv::Decode(layout, pipe, options, writer).Ok());
    }
    const std::string head =
        "00000000  long      7\n"
        "00000004  trailing  bytes to the end of the input:\n"
        "00000004  61 61 61 61 61 61 61 61  61 61 61 61 61 61 61 61  |aaaaaaaaaaaaaaaa|\n";
    EXPECT_EQ(head, text.substr(0, head.size()));
    // The last full line ends after 1048576 bytes, so the remaining 5 stand at 4 + 0x100000 =
    // 0x00100004. If bytes read ahead for counting were dropped or shown twice, this offset or the
    // length of the line would be off.
    const std::string tail =
        "00100004  61 61 61 61 61                                    |aaaaa|\n";
    // Checked before the subtraction below, which would wrap around for a text shorter than the
    // tail.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
    // The record's line, the heading, and one line for each 16 trailing bytes begun: (1048581 +
    // 15) / 16 = 65537 in whole numbers, so 65539 lines in all.
    EXPECT_EQ(2 + ((1u << 20) + 5 + 15) / 16, std::count(text.begin(), text.end(), '\n'));

    // From a source that knows its size, the count is given.
    std::string counted;
    {
        kv::OutBuffer out(&counted);
        kv::TextWriter writer(out);
        // MemorySource overrides Remaining, so the heading can state 1048581 without any reading
        // ahead.
        kv::MemorySource source(stream);
        ASSERT_TRUE(kv::Decode(layout, source, options, writer).Ok());
    }
    const std::string countedHead = "00000000  long      7\n00000004  trailing  1048581 bytes:\n";
    EXPECT_EQ(countedHead, counted.substr(0, countedHead.size()));
    // Apart from the heading, both sources must lead to the same dump, so the two texts are
    // compared from the first dump line on.
    const std::size_t linesAt = text.find("00000004  61");
    EXPECT_EQ(text.substr(linesAt), counted.substr(countedHead.size()));
}

TEST(KvdumpJson, SampleIsWrittenExactly)
{
    // Valid UTF-16 is a JSON string; a lone surrogate makes the string hex code units.
    const char16_t text[] = {0xE9, u'"', 0x01, 0xD83D, 0xDE00, 0};
    // With a lone D800 the whole string is written as "units", four hex digits for each code unit,
    // é and the quote included. The two forms are not mixed within one record.
    const char16_t lone[] = {0xE9, 0xD800, u'"', 0x01, 0};
    const Bytes stream =
        Cat(Stream().D(0.1).D(-0.0).L(-5).Z(5).S(nullptr).S(text).S(lone).B({0x00, 0xff}).Take(),
            {0xab});
    // The layout is given with two spaces on purpose: the document's "layout" member shows the
    // canonical spelling with one.
    const DecodeOutput out = DecodeTo(true, "d  d l z 3(s) b2", stream, true);
    ASSERT_TRUE(out.error.Ok()) << out.error.message;
    // Pins the form down to its line breaks, one record a line. -0.0 is written as "bits", since
    // JSON tools may drop the sign of a zero. The offsets follow from the record sizes: the string
    // at 28 takes 4 + 10 + 2 bytes, so the next is at 44, and that one takes 4 + 8 + 2, so the
    // buffer is at 58.
    EXPECT_EQ("{\"kvdump\":1,\"layout\":\"d d l z 3(s) b2\",\"records\":[\n"
              "{\"kind\":\"d\",\"offset\":0,\"value\":0.1},\n"
              "{\"kind\":\"d\",\"offset\":8,\"bits\":\"8000000000000000\"},\n"
              "{\"kind\":\"l\",\"offset\":16,\"value\":-5},\n"
              "{\"kind\":\"z\",\"offset\":20,\"value\":5},\n"
              "{\"kind\":\"s\",\"offset\":24,\"value\":null},\n"
              "{\"kind\":\"s\",\"offset\":28,\"value\":\"\xc3\xa9\\\"\\u0001\xf0\x9f\x98\x80\"},\n"
              "{\"kind\":\"s\",\"offset\":44,\"units\":\"00e9d80000220001\"},\n"
              "{\"kind\":\"b\",\"offset\":58,\"value\":\"00ff\"}\n"
              "],\"trailing\":\"ab\"}\n",
              out.text);

    // Without records the array still opens and closes on lines of its own, and a stream without
    // trailing bytes gets no "trailing" member.
    const DecodeOutput empty = DecodeTo(true, "*(d)", Bytes());
    ASSERT_TRUE(empty.error.Ok());
    EXPECT_EQ("{\"kvdump\":1,\"layout\":\"*(d)\",\"records\":[\n]}\n", empty.text);
}

// ---------------------------------------------------------------------------------
// Damaged streams

TEST(KvdumpDecode, DamagedStreamsNameTheOffsetAndKeepEarlierRecords)
{
    // A length field of 1 with its one byte present, so the length is not beyond the end of the
    // stream and must be refused for being odd.
    Bytes lengthOne = Stream().Z(1).Take();
    lengthOne.push_back('x');
    struct Row
    {
        const char* name;
        const char* layout;
        Bytes stream;
        // The offset where the damaged record starts, even if the fault lies further inside. In
        // the row with a zero code unit the record is at 6 and the unit at 12, and only the
        // message mentions the 12.
        std::uint64_t position;
        // Records handed to the sink before the error. The damaged record itself must not be among
        // them.
        int recordsBefore;
        const char* message;
    };
    // In the star group row the first repetition fills bytes 0 to 11, and the eight zeros make the
    // double of a second one at 12. Its long is due at 20 = 0x14 with nothing left, after three
    // records. A star group may end between repetitions but not inside one. In the row with length
    // 0xFFFFFFFF the claim has to be refused by comparing it with what is left, not by trying to
    // read it.
    const Row rows[] = {
        {"double cut off", "d d", Cat(Stream().D(1).Take(), {1, 2, 3}), 8, 1,
         "truncated stream: double at offset 0x00000008 needs 8 bytes, only 3 left"},
        {"long cut off",
         "l",
         {1, 2},
         0,
         0,
         "truncated stream: long at offset 0x00000000 needs 4 bytes, only 2 left"},
        {"int missing", "l i", Stream().L(1).Take(), 4, 1,
         "truncated stream: int at offset 0x00000004 needs 4 bytes, only 0 left"},
        {"size cut off", "z", {9}, 0, 0, "truncated stream: size at offset 0x00000000"},
        {"buffer cut off", "s b16", Cat(Stream().S(u"ab").Take(), Bytes(5)), 10, 1,
         "truncated stream: buffer at offset 0x0000000a needs 16 bytes, only 5 left"},
        {"string length cut off", "d s", Cat(Stream().D(1).Take(), {2, 0}), 8, 1,
         "truncated stream: string length at offset 0x00000008 needs 4 bytes, only 2 left"},
        {"string longer than the stream", "l s", Cat(Stream().L(3).Z(100).Take(), Bytes(10)), 4, 1,
         "string at offset 0x00000004 claims 100 bytes, only 10 left after its length field"},
        {"string length near 4 GiB", "s", Cat(Stream().Z(0xFFFFFFFFu).Take(), Bytes(6)), 0, 0,
         "string at offset 0x00000000 claims 4294967295 bytes, only 6 left"},
        {"string of length 1", "s", lengthOne, 0, 0,
         "damaged string at offset 0x00000000: odd length 1"},
        {"odd string length", "d s", Cat(Stream().D(0).Z(5).Take(), {'a', 0, 'b', 0, 0}), 8, 1,
         "damaged string at offset 0x00000008: odd length 5"},
        {"terminator not zero", "s", Cat(Stream().Z(4).Take(), {'a', 0, 'b', 0}), 0, 0,
         "damaged string at offset 0x00000000: its last code unit is 0x0062, not the zero "
         "terminator"},
        {"zero code unit inside", "s s",
         Cat(Stream().S(u"").Z(8).Take(), {'a', 0, 0, 0, 'b', 0, 0, 0}), 6, 1,
         "damaged string at offset 0x00000006: zero code unit at offset 0x0000000c"},
        {"trailing bytes", "d", Cat(Stream().D(1).Take(), {7, 7}), 8, 1,
         "2 trailing bytes at offset 0x00000008 after the end of the layout"},
        {"star group ends inside a repetition", "*(d l)", Cat(Stream().D(1).L(2).Take(), Bytes(8)),
         20, 3, "truncated stream: long at offset 0x00000014 needs 4 bytes, only 0 left"},
        {"counted group short", "3(l)", Bytes(8), 8, 2,
         "truncated stream: long at offset 0x00000008"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        kv::Layout layout;
        ASSERT_TRUE(kv::ParseLayout(r.layout, &layout).Ok());
        CountingSink sink;
        kv::MemorySource source(r.stream);
        // Default options, under which bytes after the layout's end are an error; the row for
        // trailing bytes depends on that.
        const kv::Error e = kv::Decode(layout, source, kv::DecodeOptions(), sink);
        EXPECT_EQ(kv::ErrorClass::kData, e.cls);
        EXPECT_EQ(r.position, e.position);
        EXPECT_EQ(r.recordsBefore, sink.count);
        // Looks for the text anywhere in the message, as several rows give only its beginning.
        EXPECT_NE(std::string::npos, e.message.find(r.message)) << e.message;
        // The command line promises one line for an error, so the message must not bring a line
        // break of its own.
        EXPECT_EQ(std::string::npos, e.message.find('\n'));
    }
}

TEST(KvdumpDecode, SinkCanStopTheDecoding)
{
    class StopAfterTwo final : public kv::ValueSink
    {
    public:
        // seen is 1 at the first call and true comes back; at the second it is 2 and the answer is
        // false. The refused record therefore counts as seen.
        bool OnValue(const kv::Value&) override { return ++seen < 2; }
        int seen = 0;
    };
    kv::Layout layout;
    ASSERT_TRUE(kv::ParseLayout("*(l)", &layout).Ok());
    StopAfterTwo sink;
    // Forty zero bytes are ten longs, so the decoder has plenty left when it is told to stop.
    const Bytes stream(40);
    kv::MemorySource source(stream);
    const kv::Error e = kv::Decode(layout, source, kv::DecodeOptions(), sink);
    EXPECT_EQ(kv::ErrorClass::kStopped, e.cls);
    // The position is that of the record the sink refused, the second long at offset 4, and not of
    // the one that would have come next.
    EXPECT_EQ(4u, e.position);
    // No further call follows a refusal.
    EXPECT_EQ(2, sink.seen);
}

// ---------------------------------------------------------------------------------
// Encoding JSON

TEST(KvdumpEncode, AcceptsEveryWayOfWritingTheSameRecords)
{
    struct Row
    {
        const char* name;
        std::string json;
        Bytes expected;
    };
    // Wraps records in a document whose "layout" is empty whatever the records are. The rows still
    // encode, which shows that the encoder goes by the records and does not hold them against the
    // layout.
    auto doc = [](const std::string& records) {
        return "{\"kvdump\":1,\"layout\":\"\",\"records\":[" + records + "]}";
    };
    // Numbers are judged by value and not by spelling: 1e3 is the integer 1000, 42000e-3 is 42,
    // and -21474836.48e2 is exactly the smallest long. For doubles the nearest value counts:
    // 1.7976931348623158e308 still rounds down to the largest double, while ...159e308 is past the
    // halfway point and becomes infinity. Near zero, 2.4703282292062327e-324 lies just under half
    // the smallest subnormal and gives 0, and ...328e-324 lies just over and gives the subnormal.
    const Row rows[] = {
        {"members in any order, spaces, no layout or version",
         " \r\n\t{ \"records\" : [ { \"value\" : 2 , \"kind\" : \"l\" } ] } \n",
         Stream().L(2).Take()},
        // A buffer as --json writes it, then records whose value comes before the kind.
        {"a buffer as --json writes it, then values before their kinds",
         "{\"records\":[\n{\"kind\":\"b\",\"offset\":0,\"value\":\"0aff\"},\n"
         "{\"value\":\"0a\",\"kind\":\"s\"},{\"value\":\"0B\",\"kind\":\"b\"},"
         "{\"kind\":\"b\",\"offset\":12,\"value\":\"\"},\n"
         "{\"kind\":\"b\",\"offset\":16,\"value\":\"0a\\u0030f\"}]}",
         Stream().B({0x0a, 0xff}).S(u"0a").B({0x0b}).B({}).B({0x0a, 0x0f}).Take()},
        // A record that begins as --json writes it and then leaves its form.
        {"white space after a colon of a record written as --json writes",
         "{\"kvdump\":1,\"layout\":\"ls\",\"records\":[\n"
         "{\"kind\":\"l\",\"offset\":0,\"value\": 7},\n"
         "{\"kind\":\"s\",\"offset\":4,\"value\":\t\"a\" }\n]}",
         Stream().L(7).S(u"a").Take()},
        {"byte order mark", "\xEF\xBB\xBF{\"records\":[]}", Bytes()},
        {"offset is not checked", doc("{\"kind\":\"z\",\"offset\":12345,\"value\":3}"),
         Stream().Z(3).Take()},
        {"integers written with fraction or exponent",
         doc("{\"kind\":\"l\",\"value\":-2.0},{\"kind\":\"i\",\"value\":1e3},"
             "{\"kind\":\"z\",\"value\":42000e-3},{\"kind\":\"l\",\"value\":-0}"),
         Stream().L(-2).L(1000).Z(42).L(0).Take()},
        {"integer for a double", doc("{\"kind\":\"d\",\"value\":3}"), Stream().D(3.0).Take()},
        {"long decimal rounds to nearest",
         doc("{\"kind\":\"d\",\"value\":0.1000000000000000055511151231257827}"),
         Stream().D(0.1).Take()},
        {"beyond the largest double",
         doc("{\"kind\":\"d\",\"value\":9e308},{\"kind\":\"d\",\"value\":-25E+307}"),
         Stream()
             .D(std::numeric_limits<double>::infinity())
             .D(-std::numeric_limits<double>::infinity())
             .Take()},
        // Any number of digits and any exponent: the nearest double, an infinity beyond
        // the largest.
        {"far beyond the largest double",
         doc("{\"kind\":\"d\",\"value\":1e400},{\"kind\":\"d\",\"value\":-" +
             std::string(400, '1') + "},{\"kind\":\"d\",\"value\":1e99999999999999999999}"),
         Stream()
             .D(std::numeric_limits<double>::infinity())
             .D(-std::numeric_limits<double>::infinity())
             .D(std::numeric_limits<double>::infinity())
             .Take()},
        {"below the smallest double",
         doc("{\"kind\":\"d\",\"value\":1e-400},{\"kind\":\"d\",\"value\":-0.0000001e-330}"),
         Stream().D(0.0).D(-0.0).Take()},
        {"minus zero as a number", doc("{\"kind\":\"d\",\"value\":-0}"), Stream().D(-0.0).Take()},
        {"bits in capitals and short",
         doc("{\"kind\":\"d\",\"bits\":\"7FF8000000000001\"},{\"kind\":\"d\",\"bits\":\"1\"}"),
         Stream().DBits(kQuietNanPayload).DBits(1).Take()},
        {"escaped and raw text alike",
         doc("{\"kind\":\"s\",\"value\":\"\\u00e9\\ud83d\\ude00\\/\"},"
             "{\"kind\":\"s\",\"value\":\"\xc3\xa9\xf0\x9f\x98\x80/\"}"),
         Stream().S(u"\u00e9\U0001F600/").S(u"\u00e9\U0001F600/").Take()},
        {"buffer hex in capitals",
         doc("{\"kind\":\"b\",\"value\":\"0AfF\"},{\"kind\":\"b\",\"value\":\"\"}"),
         Bytes{0x0a, 0xff}},
        {"empty trailing", "{\"records\":[],\"trailing\":\"\"}", Bytes()},
        // Numbers at the limits of each kind: the integers' ends, the largest double and
        // the point from which the nearest double is an infinity, the smallest subnormal
        // and the halfway point below it (ties to even: zero).
        {"numbers at every limit",
         doc("{\"kind\":\"l\",\"value\":2147483647},{\"kind\":\"i\",\"value\":-2147483648},"
             "{\"kind\":\"z\",\"value\":0},{\"kind\":\"z\",\"value\":4294967295},"
             "{\"kind\":\"z\",\"value\":4294967295.000},{\"kind\":\"l\",\"value\":-21474836.48e2},"
             "{\"kind\":\"d\",\"value\":1.7976931348623157e308},"
             "{\"kind\":\"d\",\"value\":1.7976931348623158e308},"
             "{\"kind\":\"d\",\"value\":1.7976931348623159e308},"
             "{\"kind\":\"d\",\"value\":-1.7976931348623159e308},"
             "{\"kind\":\"d\",\"value\":4.9406564584124654e-324},"
             "{\"kind\":\"d\",\"value\":2.4703282292062327e-324},"
             "{\"kind\":\"d\",\"value\":2.4703282292062328e-324},"
             "{\"kind\":\"d\",\"value\":2.2250738585072014e-308},"
             "{\"kind\":\"d\",\"value\":9007199254740993},{\"kind\":\"d\",\"value\":0E-0}"),
         Stream()
             .L(INT32_MAX)
             .L(INT32_MIN)
             .Z(0)
             .Z(UINT32_MAX)
             .Z(UINT32_MAX)
             .L(INT32_MIN)
             .D(std::numeric_limits<double>::max())
             .D(std::numeric_limits<double>::max())
             .D(std::numeric_limits<double>::infinity())
             .D(-std::numeric_limits<double>::infinity())
             .D(std::numeric_limits<double>::denorm_min())
             .D(0.0)
             .D(std::numeric_limits<double>::denorm_min())
             .D(std::numeric_limits<double>::min())
             .D(9007199254740992.0)
             .D(0.0)
             .Take()},
        // Every escape JSON has, surrogate pairs escaped and raw, in names too.
        {"every escape",
         "{\"rec\\u006frds\":[{\"\\u006bind\":\"s\",\"value\":"
         "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00E9\\u4e2D\\uD83D\\uDE00\\udbff\\udfff\xf4\x8f\xbf\xbf\"}]}",
         [] {
             const char16_t text[] = {u'"', u'\\', u'/', u'\b', u'\f', u'\n', u'\r', u'\t', u'A', 0xE9,
                                      0x4E2D, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF, 0xDBFF, 0xDFFF, 0};
             return Stream().S(text).Take();
         }()},
        {"trailing before the records still comes last",
         "{\"trailing\":\"0102\",\"records\":[{\"kind\":\"s\",\"value\":null}]}",
         Cat(Stream().S(nullptr).Take(), {1, 2})},
        {"code units in hex, either case",
         doc("{\"kind\":\"s\",\"units\":\"0061D800dc00\"},{\"kind\":\"s\",\"units\":\"\"}"),
         [] {
             // "units" takes the code units as they are, so D800 followed by DC00 is simply two
             // units, which here happen to form a valid pair. An empty "units" is the empty string
             // and not null.
             const char16_t t[] = {u'a', 0xD800, 0xDC00, 0};
             return Stream().S(t).S(u"").Take();
         }()},
        {"values before their kind",
         doc("{\"value\":\"0aFF\",\"kind\":\"b\"},{\"value\":\"x\\u00e9\",\"kind\":\"s\"},"
             "{\"units\":\"d800\",\"offset\":1,\"kind\":\"s\"},{\"value\":null,\"kind\":\"s\"},"
             "{\"bits\":\"1\",\"kind\":\"d\"},{\"value\":-7e0,\"kind\":\"i\"}"),
         [] {
             // The same hex digits mean different things by kind: with "kind" last, the reader has
             // to hold on to the value until it learns whether "0aFF" is a buffer or text.
             const char16_t lone[] = {0xD800, 0};
             return Cat(Bytes{0x0a, 0xff},
                        Stream().S(u"x\u00e9").S(lone).S(nullptr).DBits(1).L(-7).Take());
         }()},
        {"numbers of any length",
         doc("{\"kind\":\"d\",\"value\":0." + std::string(2000, '1') + "}," +
             "{\"kind\":\"z\",\"value\":0." + std::string(3000, '0') + "e3000}," +
             "{\"kind\":\"l\",\"value\":-0." + std::string(1000, '0') + "}," +
             "{\"kind\":\"i\",\"value\":0." + std::string(1000, '0') + "12e1002}," +
             "{\"kind\":\"d\",\"value\":-1e-999999999999}"),
         Stream().D(0.11111111111111111).Z(0).L(0).L(12).D(-0.0).Take()},
        // The form --json writes is read by a quicker way; what it does not take (escapes,
        // non-ASCII, odd numbers) goes the careful way, to the same bytes.
        {"the written form and its near misses",
         doc("{\"kind\":\"s\",\"offset\":0,\"value\":\"a\\tb\"},"
             "{\"kind\":\"s\",\"offset\":0,\"value\":\"\xc3\xa9t\xc3\xa9\"},"
             "{\"kind\":\"l\",\"offset\":-1,\"value\":5},{\"kind\":\"l\",\"offset\":0,\"value\":"
             "5e1},"
             "{\"kind\":\"d\",\"offset\":0,\"value\":-0},{\"kind\":\"d\",\"offset\":0,\"bits\":"
             "\"7FF\"},"
             "{\"kind\":\"s\",\"offset\":0,\"units\":\"D83DDE00\"},{\"kind\":\"b\",\"offset\":0,"
             "\"value\":\"\"},"
             "{\"kind\":\"z\",\"offset\":12345678901234567890,\"value\":4294967295},"
             "{\"kind\":\"s\",\"offset\":0,\"value\":null} "
             ",{\"kind\":\"i\",\"offset\":0,\"value\":-2147483648}"),
         Stream()
             .S(u"a\tb")
             .S(u"\u00e9t\u00e9")
             .L(5)
             .L(50)
             .D(-0.0)
             .DBits(0x7ff)
             .S(u"\U0001F600")
             .Z(UINT32_MAX)
             .S(nullptr)
             .L(INT32_MIN)
             .Take()},
        // Integers come from the reader whole (up to 64 bits) and are rounded to the nearest
        // double, ties to even, as their text would be.
        {"integers beyond 2^53 round to nearest",
         doc("{\"kind\":\"d\",\"value\":9007199254740993},{\"kind\":\"d\",\"value\":"
             "9007199254740995},{\"kind\":\"d\",\"value\":18446744073709551615},"
             "{\"kind\":\"d\",\"value\":18446744073709551616},{\"kind\":\"d\",\"value\":"
             "-9223372036854775808},{\"kind\":\"d\",\"value\":-9223372036854775809}"),
         Stream()
             .D(9007199254740992.0)
             .D(9007199254740996.0)
             .D(18446744073709551616.0)
             .D(18446744073709551616.0)
             .D(-9223372036854775808.0)
             .D(-9223372036854775808.0)
             .Take()},
        // 2^53 + 1 lies halfway between two doubles: even rounds down, anything more up,
        // even a digit 900 places after the point.
        {"halfway rounds to even, a digit further decides",
         doc("{\"kind\":\"d\",\"value\":9007199254740993." + std::string(900, '0') + "}," +
             "{\"kind\":\"d\",\"value\":9007199254740993." + std::string(900, '0') + "1}"),
         Stream().D(9007199254740992.0).D(9007199254740994.0).Take()},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        // Each document runs with all boundaries, so that those read by a quick path when whole
        // also get cut in the middle of it.
        for (const Chunking& chunking : kChunkings)
        {
            SCOPED_TRACE(ChunkingName(chunking));
            // A new vector for each run, because the whole-input path appends to what it is given.
            Bytes encoded;
            const kv::Error e = EncodeChunked(r.json, &encoded, chunking);
            ASSERT_TRUE(e.Ok()) << e.message;
            EXPECT_EQ(r.expected, encoded);
        }
    }
}

// A string's plain run is copied a word (8 bytes) at a time: its closing quote, an escape
// and a raw control character end the run at every place of a word, after ASCII and after
// two-byte characters alike, and wherever the input is cut.
TEST(KvdumpEncode, StringsEndAnywhereInTheWordsTheyAreCopiedIn)
{
    // Everything up to and including the opening quote. Its size serves below to work out where
    // the bad character stands.
    const std::string r = "{\"records\":[{\"kind\":\"s\",\"value\":\"";
    // The first round uses only ASCII, the second two-byte characters, whose bytes have the top
    // bit set and which may be split by the end of a word or of a chunk.
    for (const bool wide : {false, true})
    {
        // 0 to 18 passes two whole words of 8 and a little more, so the end of the run meets each
        // place in a word, in a first word as well as in later ones.
        for (std::size_t n = 0; n <= 18; ++n)
        {
            SCOPED_TRACE(std::to_string(n) + (wide ? " bytes, mostly \u00e9" : " bytes of a"));
            std::string text;  // n bytes
            std::u16string units;
            while (text.size() < n)
            {
                // A two-byte character is added only where two bytes still fit. For n = 5 that
                // gives é, é, a: the text has exactly n bytes, and three units.
                const bool two = wide && n - text.size() >= 2;
                text += two ? "\xc3\xa9" : "a";
                units += two ? u'\u00e9' : u'a';
            }
            // What the second record should hold: the run, a quote and a line feed written as
            // escapes in the JSON, then the run again. The copying thus has to stop at the escapes
            // and start anew at a different place in the word.
            const std::u16string escaped = units + u"\"\n" + units;
            const std::string json =
                r + text + "\"},{\"kind\":\"s\",\"value\":\"" + text + "\\\"\\n" + text + "\"}]}";
            const Bytes expected = Stream().S(units.c_str()).S(escaped.c_str()).Take();
            // The same run with a raw 0x01 behind it. Behind that the text goes on, so the bad
            // character is not simply the last one.
            const std::string bad = r + text + "\x01" + text + "\"}]}";
            for (const Chunking& chunking : kChunkings)
            {
                SCOPED_TRACE(ChunkingName(chunking));
                Bytes encoded;
                const kv::Error e = EncodeChunked(json, &encoded, chunking);
                ASSERT_TRUE(e.Ok()) << e.message;
                EXPECT_EQ(expected, encoded);
                // Reuses encoded, since only the error matters for a refused document.
                const kv::Error control = EncodeChunked(bad, &encoded, chunking);
                // The position is the byte offset of the control character itself: the prefix and
                // the n bytes of the run before it. A word-wise scan that reported the start of
                // its word would be caught here.
                EXPECT_EQ(r.size() + n, control.position);
                EXPECT_NE(std::string::npos, control.message.find("control character (byte 0x01)"))
                    << control.message;
            }
        }
    }
}

TEST(KvdumpEncode, ReportsARecordByRecordLayout)
{
    Bytes encoded;
    std::string flat;
    // The input has no "layout" member at all, so the reported layout can come only from the
    // records.
    const std::string json =
        "{\"records\":[{\"kind\":\"d\",\"value\":1},{\"kind\":\"s\",\"value\":\"x\"},"
        "{\"kind\":\"b\",\"value\":\"010203\"},{\"kind\":\"b\",\"value\":\"\"},"
        "{\"kind\":\"z\",\"value\":0}],\"trailing\":\"ff\"}";
    ASSERT_TRUE(kv::EncodeJson(json, &encoded, &flat).Ok());
    // Buffers carry their own size in it, b3 and b0, since the stream does not store one. The
    // trailing byte is not a record and is not mentioned.
    EXPECT_EQ("d s b3 b0 z", flat);
    // Record by record: the double 8, "x" with length field, unit and terminator 4 + 2 + 2, the
    // buffers 3 and 0, the size 4, and one trailing byte.
    EXPECT_EQ(8u + 8u + 3u + 0u + 4u + 1u, encoded.size());
}

namespace {

// "line:column" of a byte position, columns counted in characters.
std::string LineColumn(const std::string& text, std::size_t position)
{
    int line = 1;
    int column = 1;
    // Looks at the characters before the position, so position 0 is 1:1 and a line feed at the
    // position itself does not yet count.
    for (std::size_t i = 0; i < position; ++i)
    {
        if (text[i] == '\n')
        {
            ++line;
            column = 1;
        }
        else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
        {
            // UTF-8 continuation bytes have the form 10xxxxxx and are passed over, so é moves the
            // column by one although it takes two bytes.
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

}  // namespace

TEST(KvdumpEncode, PositionsAreLinesAndColumnsOfCharacters)
{
    // Checks the helper first, with answers counted by hand, because the error test below derives
    // its expected places from it. In the last case 16 bytes precede the position but only 14
    // characters, as both é take two bytes; hence column 15.
    EXPECT_EQ("1:1", LineColumn("{}", 0));
    EXPECT_EQ("3:13", LineColumn("{\n\"records\": [\n{\"kind\":\"d\" \"value\":1}\n]}", 27));
    EXPECT_EQ("1:15", LineColumn("{\"layout\":\"\xc3\xa9\xc3\xa9\" x", 16));
}

TEST(KvdumpEncode, JsonErrorsNameWhereAndWhat)
{
    struct Row
    {
        const char* name;
        std::string json;
        // Often longer than the faulty text, so that the first occurrence is the right one: "1}"
        // skips other digits, and the closing brace after "kind":"l" picks the second of two equal
        // members.
        const char* at;       // the error points at its first occurrence; null: the end
        const char* message;  // what follows "JSON line:column: "
    };
    const std::string r = "{\"records\":[";  // most documents start so
    // Faults in the text itself are reported where they stand: the bad escape, the control
    // character, the first byte of the invalid UTF-8. Faults in meaning, such as a value out of
    // range, odd hex or U+0000, point at the start of the value, and a missing member at the
    // record's opening brace. Rows named "written form" repeat such faults in the spelling --json
    // uses, so that the quick path reports them no differently from the careful one.
    const Row rows[] = {
        // Malformed JSON
        {"empty input", "", "", "expected '{' starting the document"},
        {"array at the top", "[]", "[", "expected '{' starting the document"},
        {"member name not a string", "{records:[]}", "r",
         "expected '\"' starting a member name, found 'r'"},
        {"colon missing", "{\"records\" []}", "[", "expected ':' after the member name"},
        {"record not opened", r + "}", "}", "expected '{' starting a record, found '}'"},
        {"comma between members missing", "{\n\"records\": [\n{\"kind\":\"d\" \"value\":1}\n]}",
         "\"value", "expected ',' or '}' after a member of a record, found '\"'"},
        {"trailing comma in the records", r + "{\"kind\":\"l\",\"value\":1},]}", "]",
         "expected '{' starting a record, found ']'"},
        {"records array not closed", r + "{\"kind\":\"l\",\"value\":1}", nullptr,
         "expected ',' or ']' after a record, found the end of the input"},
        {"text after the document", "{\"records\":[]} x", "x", "unexpected text after the end"},
        {"string not closed", r + "{\"kind\":\"s\",\"value\":\"ab", "\"ab", "string is not closed"},
        {"invalid escape", r + "{\"kind\":\"s\",\"value\":\"a\\x\"}]}", "\\x",
         "invalid escape in a string"},
        // A string that is not valid UTF-16 is written as "units"; an escape of a lone
        // surrogate is refused, whichever half it is.
        {"escaped lone low surrogate", r + "{\"kind\":\"s\",\"value\":\"\\uDC00x\"}]}", "\"\\",
         "a \\u escape of a lone surrogate (U+D800 to U+DFFF without its pair) is not valid "
         "UTF-16; write such a string as \"units\""},
        {"escaped lone high surrogate", r + "{\"kind\":\"s\",\"value\":\"a\\ud800b\"}]}", "\"a",
         "a \\u escape of a lone surrogate"},
        {"escaped surrogates in the wrong order",
         r + "{\"kind\":\"s\",\"value\":\"\\udc00\\ud800\"}]}", "\"\\", "a \\u escape of a lone surrogate"},
        {"short unicode escape", r + "{\"kind\":\"s\",\"value\":\"\\u12g4\"}]}", "\\u",
         "\\u must be followed by 4 hex digits"},
        {"raw control character", r + "{\"kind\":\"s\",\"value\":\"a\tb\"}]}", "\t",
         "control character (byte 0x09) in a string must be written as an escape"},
        {"invalid UTF-8", r + "{\"kind\":\"s\",\"value\":\"\xff\"}]}", "\xff", "invalid UTF-8"},
        {"overlong UTF-8", r + "{\"kind\":\"s\",\"value\":\"\xc0\x80\"}]}", "\xc0",
         "invalid UTF-8"},
        {"surrogate in UTF-8", r + "{\"kind\":\"s\",\"value\":\"\xed\xa0\x80\"}]}", "\xed",
         "invalid UTF-8"},
        {"UTF-8 cut short", r + "{\"kind\":\"s\",\"value\":\"\xe2\x82\"}]}", "\xe2",
         "invalid UTF-8"},
        {"beyond U+10FFFF", r + "{\"kind\":\"s\",\"value\":\"\xf4\x90\x80\x80\"}]}", "\xf4",
         "invalid UTF-8"},
        {"characters before the error", "{\"layout\":\"\xc3\xa9\xc3\xa9\" x", "x",
         "expected ',' or '}' after a member of the document, found 'x'"},
        {"leading zero", r + "{\"kind\":\"l\",\"value\":01}]}", "1}",
         "expected ',' or '}' after a member of a record, found '1'"},
        {"fraction without digits", r + "{\"kind\":\"d\",\"value\":1.}]}", "}]}",
         "expected a digit after the decimal point"},
        {"exponent without digits", r + "{\"kind\":\"d\",\"value\":1e}]}", "}]}",
         "expected a digit in the exponent"},
        {"lone minus", r + "{\"kind\":\"d\",\"value\":-}]}", "}]}", "expected a digit"},
        {"misspelt literal", r + "{\"kind\":\"s\",\"value\":nul}]}", "nul",
         "expected a JSON value"},
        {"value missing after the colon", r + "{\"kind\":\"s\",\"value\":}]}", "}]",
         "expected a JSON value"},
        // Well-formed JSON of another shape
        {"no records", "{\"kvdump\":1}", "{", "the document has no \"records\" array"},
        {"unknown document member", "{\"records\":[],\"extra\":1}", "\"extra",
         "unknown member \"extra\" in the document"},
        {"member name with a line break", "{\"re\\ncords\":[]}", "\"re",
         "unknown member \"re?cords\" in the document"},
        {"written form: long too large",
         r + "{\"kind\":\"l\",\"offset\":0,\"value\":2147483648},{\"kind\":\"l\",\"offset\":4,"
             "\"value\":1}]}",
         "2147483648",
         "\"value\" of the long records[0] must be an integer from -2147483648 to "
         "2147483647, found 2147483648"},
        {"written form: size negative",
         r + "{\"kind\":\"z\",\"offset\":0,\"value\":-1},{\"kind\":\"l\",\"offset\":4,\"value\":1}]"
             "}",
         "-1",
         "\"value\" of the size records[0] must be an integer from 0 to 4294967295, found -1"},
        {"written form: units with U+0000",
         r + "{\"kind\":\"s\",\"offset\":0,\"units\":\"00410000\"},{\"kind\":\"l\",\"offset\":4,"
             "\"value\":1}]}",
         "\"0041", "the string records[0] holds U+0000"},
        {"written form: units not hex",
         r + "{\"kind\":\"s\",\"offset\":0,\"units\":\"0041zz00\"},{\"kind\":\"l\",\"offset\":4,"
             "\"value\":1}]}",
         "\"0041", "\"units\" of records[0] must be a string of code units, 4 hex digits each"},
        {"written form: odd hex",
         r + "{\"kind\":\"b\",\"offset\":0,\"value\":\"abc\"},{\"kind\":\"l\",\"offset\":4,"
             "\"value\":1}]}",
         "\"abc", "\"value\" of a buffer must be a string of hex digit pairs"},
        {"written form: bits too long",
         r + "{\"kind\":\"d\",\"offset\":0,\"bits\":\"00000000000000001\"},{\"kind\":\"l\","
             "\"offset\":4,\"value\":1}]}",
         "\"0000", "\"bits\" of records[0] must be a string of up to 16 hex digits"},
        {"written form: offset with a leading zero",
         r + "{\"kind\":\"l\",\"offset\":01,\"value\":1},{\"kind\":\"l\",\"offset\":4,\"value\":1}]"
             "}",
         "1,\"value", "expected ',' or '}' after a member of a record, found '1'"},
        {"written form: string not closed",
         r + "{\"kind\":\"s\",\"offset\":0,\"value\":\"" + std::string(80, 'a'), "\"aaa",
         "string is not closed"},
        {"member name with DEL",
         "{\"re\x7f"
         "cords\":[]}",
         "\"re", "unknown member \"re?cords\" in the document"},
        {"long member name", "{\"" + std::string(50, 'x') + "\":1}", "\"x",
         "unknown member \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" in the document"},
        {"duplicate document member", "{\"records\":[],\"records\":[]}", "\"records\":[]}",
         "duplicate member \"records\" in the document"},
        {"other version", "{\"kvdump\":2,\"records\":[]}", "2", "\"kvdump\" must be 1"},
        // A number ends after a leading zero, whatever digits follow and wherever the
        // input is cut into pieces.
        {"digits after a leading zero", "{\"kvdump\":" + std::string(100, '0') + "1}", "0",
         "\"kvdump\" must be 1"},
        {"layout not a string", "{\"layout\":5,\"records\":[]}", "5",
         "\"layout\" must be a string"},
        {"records not an array", "{\"records\":{}}", "{}", "\"records\" must be an array"},
        {"record not an object", r + "1]}", "1", "records[0] must be an object"},
        {"unknown record member", r + "{\"kind\":\"l\",\"vaule\":1}]}", "\"vaule",
         "unknown member \"vaule\" in records[0]"},
        {"duplicate record member", r + "{\"kind\":\"l\",\"kind\":\"l\"}]}", "\"kind\":\"l\"}",
         "duplicate member \"kind\" in records[0]"},
        {"kind missing", r + "{\"kind\":\"l\",\"value\":1},{\"value\":1}]}", "{\"value",
         "records[1] has no \"kind\""},
        {"kind not a letter we know", r + "{\"kind\":\"double\",\"value\":1}]}", "\"double",
         "\"kind\" of records[0] must be one of"},
        {"kind not a string", r + "{\"kind\":100}]}", "100",
         "\"kind\" of records[0] must be one of"},
        {"offset not a number", r + "{\"offset\":\"0\"}]}", "\"0",
         "\"offset\" of records[0] must be a number"},
        {"value missing", r + "{\"kind\":\"s\"}]}", "{\"kind", "records[0] has no \"value\""},
        {"value and bits", r + "{\"kind\":\"d\",\"value\":1,\"bits\":\"0\"}]}", "1,",
         "records[0] has both \"value\" and \"bits\""},
        {"bits on a long", r + "{\"kind\":\"l\",\"value\":1,\"bits\":\"0\"}]}", "\"0",
         "\"bits\" in records[0] belongs to doubles only"},
        {"value an object", r + "{\"kind\":\"l\",\"value\":{\"a\":1}}]}", "{\"a",
         "\"value\" of records[0] must be a number, a string or null"},
        {"value an array", r + "{\"value\":[],\"kind\":\"b\"}]}", "[]",
         "\"value\" of records[0] must be a number, a string or null"},
        {"double as a string", r + "{\"kind\":\"d\",\"value\":\"NaN\"}]}", "\"NaN",
         "\"value\" of the double records[0] must be a number"},
        {"double as a boolean", r + "{\"kind\":\"d\",\"value\":true}]}", "true",
         "\"value\" of the double records[0] must be a number (NaN, infinities and -0 are "
         "written as \"bits\"), found a boolean"},
        {"bits not hex", r + "{\"kind\":\"d\",\"bits\":\"7ff8x\"}]}", "\"7ff8x",
         "\"bits\" of records[0] must be a string of up to 16 hex digits"},
        {"bits too long", r + "{\"kind\":\"d\",\"bits\":\"07ff8000000000000\"}]}", "\"07",
         "\"bits\" of records[0] must be a string of up to 16 hex digits"},
        {"bits empty", r + "{\"kind\":\"d\",\"bits\":\"\"}]}", "\"\"}",
         "\"bits\" of records[0] must be a string of up to 16 hex digits"},
        {"long too large", r + "{\"kind\":\"l\",\"value\":2147483648}]}", "2147483648",
         "\"value\" of the long records[0] must be an integer from -2147483648 to 2147483647, "
         "found 2147483648"},
        {"int too small", r + "{\"kind\":\"i\",\"value\":-2147483649}]}", "-2147483649",
         "\"value\" of the int records[0] must be an integer"},
        {"long with a fraction", r + "{\"kind\":\"l\",\"value\":1.5}]}", "1.5",
         "\"value\" of the long records[0] must be an integer"},
        {"long far too large", r + "{\"kind\":\"l\",\"value\":1e19}]}", "1e19",
         "\"value\" of the long records[0] must be an integer from -2147483648 to 2147483647, "
         "found 1e19"},
        {"long as a string", r + "{\"kind\":\"l\",\"value\":\"1\"}]}", "\"1",
         "\"value\" of the long records[0] must be an integer from -2147483648 to 2147483647, "
         "found a string"},
        {"size negative", r + "{\"kind\":\"z\",\"value\":-1}]}", "-1",
         "\"value\" of the size records[0] must be an integer from 0 to 4294967295, found -1"},
        {"long as large as 64 bits go", r + "{\"kind\":\"l\",\"value\":18446744073709551615}]}",
         "1844",
         "\"value\" of the long records[0] must be an integer from -2147483648 to "
         "2147483647, found 18446744073709551615"},
        {"int as small as 64 bits go", r + "{\"kind\":\"i\",\"value\":-9223372036854775808}]}",
         "-92",
         "\"value\" of the int records[0] must be an integer from -2147483648 to "
         "2147483647, found -9223372036854775808"},
        {"size too large", r + "{\"kind\":\"z\",\"value\":4294967296}]}", "4294967296",
         "\"value\" of the size records[0] must be an integer from 0 to 4294967295, found "
         "4294967296"},
        {"string as a number", r + "{\"kind\":\"s\",\"value\":5}]}", "5",
         "\"value\" of the string records[0] must be a string or null, found a number"},
        {"string with U+0000", r + "{\"kind\":\"s\",\"value\":\"a\\u0000b\"}]}", "\"a",
         "the string records[0] holds U+0000, which the filer cannot store"},
        {"buffer odd hex", r + "{\"kind\":\"b\",\"value\":\"abc\"}]}", "\"abc",
         "\"value\" of a buffer must be a string of hex digit pairs"},
        {"buffer not hex", r + "{\"kind\":\"b\",\"value\":\"zz\"}]}", "\"zz",
         "\"value\" of a buffer must be a string of hex digit pairs"},
        // Buffers as --json writes a record's start, their hex read the quick way.
        {"buffer odd hex, written as --json writes",
         r + "\n{\"kind\":\"b\",\"offset\":0,\"value\":\"0aff1\"}]}", "\"0aff1",
         "\"value\" of a buffer must be a string of hex digit pairs"},
        {"buffer with a byte not hex, written as --json writes",
         r + "\n{\"kind\":\"b\",\"offset\":0,\"value\":\"0a\\u0067f\"}]}", "\"0a\\",
         "\"value\" of a buffer must be a string of hex digit pairs"},
        {"buffer null", r + "{\"kind\":\"b\",\"value\":null}]}", "null",
         "\"value\" of the buffer records[0] must be a string of hex digit pairs, found null"},
        {"trailing odd hex", "{\"records\":[],\"trailing\":\"a\"}", "\"a",
         "\"trailing\" must be a string of hex digit pairs"},
        {"trailing after the records not hex", "{\"records\":[],\n\"trailing\":\"0g\"}", "\"0g",
         "\"trailing\" must be a string of hex digit pairs"},
        {"units not in groups of 4", r + "{\"kind\":\"s\",\"units\":\"d80\"}]}", "\"d80",
         "\"units\" of records[0] must be a string of code units, 4 hex digits each"},
        {"units not hex", r + "{\"units\":\"d80x\",\"kind\":\"s\"}]}", "\"d80x",
         "\"units\" of records[0] must be a string of code units, 4 hex digits each"},
        {"units a number", r + "{\"kind\":\"s\",\"units\":1234}]}", "1234",
         "\"units\" of records[0] must be a string of code units"},
        {"units with U+0000", r + "{\"kind\":\"s\",\"units\":\"00410000\"}]}", "\"0041",
         "the string records[0] holds U+0000"},
        {"units on a buffer", r + "{\"kind\":\"b\",\"units\":\"0041\"}]}", "\"0041",
         "\"units\" in records[0] belongs to strings only"},
        {"value and units", r + "{\"kind\":\"s\",\"units\":\"0041\",\"value\":\"A\"}]}", "\"A",
         "records[0] has both \"value\" and \"units\""},
        {"buffer before its kind not hex", r + "{\"value\":\"0g\",\"kind\":\"b\"}]}", "\"0g",
         "\"value\" of a buffer must be a string of hex digit pairs"},
        {"string before its kind with U+0000", r + "{\"value\":\"\\u0000\",\"kind\":\"s\"}]}",
         "\"\\u0000", "the string records[0] holds U+0000"},
        {"a number too long to show",
         r + "{\"kind\":\"l\",\"value\":1." + std::string(100000, '9') + "}]}", "1.9",
         "\"value\" of the long records[0] must be an integer from -2147483648 to 2147483647, "
         "found 1.9999999999999999999999999999999999999999999999999999999..."},
        {"lines counted across records",
         "{\"records\":[\n{\"kind\":\"l\",\"value\":1},\n\n  {\"kind\":\"l\",\r\n  "
         "\"value\":\"\xc3\xa9\"}]}",
         "\"\xc3", "\"value\" of the long records[1] must be an integer"},
        {"a record over several lines", "{\"records\":[{\n\"value\":1,\n\"bits\":\"1\"\n}]}", "{\n",
         "records[0] has no \"kind\""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A null marker stands for the end of the document, for input that breaks off.
        const std::size_t position = row.at ? row.json.find(row.at) : row.json.size();
        // Guards the table itself: with a mistyped marker, the position would be npos and
        // LineColumn would run far past the end of the text.
        ASSERT_NE(std::string::npos, position) << "marker not in the document";
        // Line and column come from the test's own counting, independent of the encoder, which has
        // to keep count while its input arrives in pieces.
        const std::string expected = "JSON " + LineColumn(row.json, position) + ": " + row.message;
        for (const Chunking& chunking : kChunkings)
        {
            SCOPED_TRACE(ChunkingName(chunking));
            Bytes encoded;
            const kv::Error e = EncodeChunked(row.json, &encoded, chunking);
            EXPECT_EQ(kv::ErrorClass::kJson, e.cls);
            EXPECT_EQ(position, e.position);
            // Compares only the beginning, so that a row may leave out the end of a long message.
            EXPECT_EQ(expected, e.message.substr(0, expected.size()));
            EXPECT_EQ(std::string::npos, e.message.find('\n'));
            // Messages quote from the input, and this bound makes sure that long quotes are
            // shortened. One row has a number of 100,000 digits.
            EXPECT_LT(e.message.size(), 200u) << e.message;
        }
    }
}

// ---------------------------------------------------------------------------------
// The command line, in-process: arguments, files, messages, exit codes

namespace {

struct RunResult
{
    // Stays -1 when the run never took place. The exit codes these tests expect run from 0 to 4,
    // so this cannot pass for a result.
    int code = -1;
    Bytes out;
    std::string err;
};

// Collects all that was written to the file, from its start.
Bytes ReadBack(std::FILE* f)
{
    Bytes data;
    // Beyond going back to the start, this is the repositioning that C requires between writing to
    // a stream and reading from it; without it the reads below would be undefined.
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    return data;
}

// Calls kv::Run with temporary files in the place of the three standard streams, so that one test
// can make many runs without starting a process. The output is read back after the call, and the
// files vanish when they are closed.
RunResult RunInProcess(const std::vector<std::string>& args, const Bytes& input)
{
    RunResult result;
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Without temporary files nothing can be run. The code then remains -1 and the text tells why,
    // and the caller's comparison of the exit code fails.
    if (!in || !out || !err)
    {
        result.err = "no temporary files";
        return result;
    }
    if (!input.empty()) std::fwrite(input.data(), 1, input.size(), in);
    // Puts the input back to its start, otherwise the program would find standard input already at
    // its end.
    std::rewind(in);
    // argv[0] is the program's name, as on a real command line. The other pointers lead into args,
    // which lives longer than the call.
    std::vector<const char*> argv = {"kvdump"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    result.code = kv::Run(static_cast<int>(argv.size()), argv.data(), in, out, err);
    result.out = ReadBack(out);
    result.err = AsText(ReadBack(err));
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    return result;
}

// Gives each test an empty folder of its own. Since nothing else writes there, the tests can count
// its files to find out whether the program left a temporary one behind.
class KvdumpCommandLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Unique per run: the test's name and the clock.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        m_dir = fs::temp_directory_path() /
                (std::string("kvdump_test_") + info->name() + "_" + std::to_string(now));
        // create_directories returns false if the folder was already there. m_made then stays
        // false, and TearDown leaves the folder alone, as it is not the test's to delete.
        m_made = fs::create_directories(m_dir);
        ASSERT_TRUE(m_made) << m_dir << " exists already";
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so trouble with cleaning up does not
        // turn a passed test into a failed one.
        std::error_code ignored;
        if (m_made) fs::remove_all(m_dir, ignored);  // only the folder SetUp made
    }

    std::string PathOf(const char* name) const { return (m_dir / name).string(); }

    // Writes the file in binary mode, so that 0x0a and 0x0d arrive unchanged on Windows too, and
    // returns its path for use as an argument.
    std::string WriteFile(const char* name, const Bytes& data) const
    {
        const std::string path = PathOf(name);
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()),
                static_cast<std::streamsize>(data.size()));
        return path;
    }

    // Counts entries directly in the folder, symbolic links included, whether or not they lead
    // anywhere. Expected counts in the tests include the files they made themselves, and for child
    // processes also child.out and child.err.
    std::size_t FileCount() const
    {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }

    // A file that cannot be opened reads as empty, so tests that expect a missing file check
    // fs::exists separately.
    static Bytes ReadFile(const std::string& path)
    {
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    fs::path m_dir;
    bool m_made = false;
};

// One record of each kind, to be read with "d l i z s b4". The offsets are 0, 8, 12, 16, 20 and
// 40, and the total is 44 bytes: "Layer 0" takes 4 + 14 + 2. Many expected messages rest on these
// numbers.
const Bytes& SampleStream()
{
    // Built at the first call and shared from then on. A reference is returned, so begin() and
    // end() from two separate calls belong to the same vector.
    static const Bytes sample =
        Stream().D(2.5).L(-1).L(1).Z(2).S(u"Layer 0").B({0x0a, 0x0d, 0x1a, 0x00}).Take();
    return sample;
}

// The sample's text: every line up to the buffer, then the buffer's line.
const std::string kSampleHead = "00000000  double    2.5\n"
                                "00000008  long      -1\n"
                                "0000000c  int       1\n"
                                "00000010  size      2\n"
                                "00000014  string    \"Layer 0\"\n";
// Built from kSampleHead, which must stay defined above it: objects in one source file are
// initialized from top to bottom. The head alone is what remains when the stream is cut inside its
// last record.
const std::string kSampleText = kSampleHead + "00000028  buffer    4 bytes: 0a 0d 1a 00\n";

}  // namespace

TEST_F(KvdumpCommandLine, DecodesAndEncodesThroughFilesAndStandardStreams)
{
    const std::string stream = WriteFile("sample.bin", SampleStream());

    // The star group around the whole layout fits exactly once. The next run uses the same letters
    // without the star, and both must print the same text.
    RunResult text = RunInProcess({"*(d l i z s b4)", stream}, {});
    EXPECT_EQ(0, text.code) << text.err;
    EXPECT_EQ(kSampleText, AsText(text.out));
    EXPECT_EQ("", text.err);

    // "-" names standard input. Here the sample arrives there and not from a file.
    RunResult fromStdin = RunInProcess({"d l i z s b4", "-"}, SampleStream());
    EXPECT_EQ(0, fromStdin.code) << fromStdin.err;
    EXPECT_EQ(kSampleText, AsText(fromStdin.out));

    const std::string json = PathOf("sample.json");
    RunResult toJson = RunInProcess({"--json", "-o", json, "*(d l i z s b4)", stream}, {});
    EXPECT_EQ(0, toJson.code) << toJson.err;
    // With -o nothing may go to standard output, or a pipeline would receive the document twice.
    EXPECT_TRUE(toJson.out.empty());

    RunResult bytes = RunInProcess({"--encode", json}, {});
    EXPECT_EQ(0, bytes.code) << bytes.err;
    EXPECT_EQ(SampleStream(), bytes.out);

    const std::string rebuilt = PathOf("rebuilt.bin");
    // Encoding without an input name reads standard input. The output is given in the long form
    // with '=', and the short form is covered above.
    RunResult viaStdin = RunInProcess({"--encode", "--output=" + rebuilt}, ReadFile(json));
    EXPECT_EQ(0, viaStdin.code) << viaStdin.err;
    EXPECT_EQ(SampleStream(), ReadFile(rebuilt));

    RunResult trailing = RunInProcess({"--allow-trailing", "d", stream}, {});
    EXPECT_EQ(0, trailing.code) << trailing.err;
    // The double takes 8 of the 44 bytes and 36 are left. They begin with the -1, the 1 and the 2
    // of the following records, then 0x10, the string's length of 16 bytes.
    const std::string trailingStart = "00000000  double    2.5\n"
                                      "00000008  trailing  36 bytes:\n"
                                      "00000008  ff ff ff ff 01 00 00 00  02 00 00 00 10 00 00 00";
    EXPECT_EQ(trailingStart, AsText(trailing.out).substr(0, trailingStart.size()));

    RunResult help = RunInProcess({"--help"}, {});
    EXPECT_EQ(0, help.code);
    // Found at 0, so the text has to begin with it.
    EXPECT_EQ(0u, AsText(help.out).find("Usage: kvdump"));
}

TEST_F(KvdumpCommandLine, OptionsHexdumpAndXxdUsersLookFor)
{
    const RunResult version = RunInProcess({"--version"}, {});
    EXPECT_EQ(0, version.code);
    // Compares the start only, so the remaining parts of the version may change without touching
    // the test.
    EXPECT_EQ(0u, AsText(version.out).find("kvdump (Orvane) 10.")) << AsText(version.out);

    const std::string help = AsText(RunInProcess({"-h"}, {}).out);
    // Each spelling must appear in the help. The last one looks for a line of its own for "--",
    // since two dashes alone would be found in any long option.
    for (const char* named :
         {"--skip", "-s,", "--length", "-n,", "--version", "--output=OUT", "'-o -'", "\n  --  "})
        EXPECT_NE(std::string::npos, help.find(named)) << named;

    // A window: the layout applies from the offset, which the lines keep.
    const std::string stream = WriteFile("sample.bin", SampleStream());
    // Skipping 8 and taking 8 leaves bytes 8 to 15, the long and the int. Their lines show 8 and
    // 0x0c, the places in the file and not in the window.
    const std::string window = "00000008  long      -1\n"
                               "0000000c  int       1\n";
    // The same window in three spellings: separate short options, long ones with hexadecimal
    // numbers in either case of the x, and short ones joined to their numbers. All three receive
    // the sample on standard input, but only the last, with its "-", is to read it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-s", "8", "-n", "8", "l i", stream},
          std::vector<std::string>{"--skip=0x8", "--length", "0X8", "l i", stream},
          std::vector<std::string>{"-s8", "-n8", "-o", "-", "l i", "-"}})
    {
        SCOPED_TRACE(args[0]);
        const RunResult result = RunInProcess(args, SampleStream());
        EXPECT_EQ(0, result.code) << result.err;
        EXPECT_EQ(window, AsText(result.out));
    }

    // The window's JSON encodes into the window's bytes.
    const RunResult json = RunInProcess({"--json", "-s", "20", "s b4", stream}, {});
    ASSERT_EQ(0, json.code) << json.err;
    EXPECT_NE(std::string::npos, AsText(json.out).find("{\"kind\":\"s\",\"offset\":20,"));
    const RunResult bytes = RunInProcess({"--encode"}, json.out);
    EXPECT_EQ(0, bytes.code) << bytes.err;
    // Encoding ignores the offsets in the document, which start at 20, and gives just the window's
    // 24 bytes without any gap in front.
    EXPECT_EQ(Bytes(SampleStream().begin() + 20, SampleStream().end()), bytes.out);

    // Beyond the end the window is empty, like hexdump's.
    const RunResult beyond = RunInProcess({"-s", "1000", "*(d)", stream}, {});
    EXPECT_EQ(0, beyond.code) << beyond.err;
    EXPECT_TRUE(beyond.out.empty());
}

TEST_F(KvdumpCommandLine, BadInputsExitWithTheirCodeAndOneLineMessage)
{
    const std::string sample = WriteFile("sample.bin", SampleStream());
    const std::string missing = PathOf("missing.bin");
    const std::string noDir = PathOf("no/such/dir/out.bin");
    const std::string dir = m_dir.string();
    // The buffer at offset 40 keeps 1 of its 4 bytes; all records before it remain whole.
    const Bytes cut(SampleStream().begin(), SampleStream().end() - 3);
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        Bytes input;
        // In these rows 1 stands for a stream that does not fit its layout, 2 for a mistake in the
        // command line or the layout, 3 for JSON that cannot be encoded, and 4 for files that
        // cannot be opened, read or written.
        int code;
        std::string message;
    };
    // A vector and not an array, because rows for the platform are added below. "d s" on the
    // sample takes the long -1 at offset 8 for a string's length, hence 4294967295 bytes. "d l"
    // uses 12 of 44 bytes and leaves 32. Skipping 8 and taking 6 leaves one long and 2 bytes of
    // the next, which is due at 0x0c. The column 1:33 is the first character of the value, after
    // 32 characters of document.
    std::vector<Row> rows = {
        {"no arguments", {}, {}, 2, "kvdump: missing LAYOUT (kvdump --help shows the usage)"},
        {"unknown option", {"--bogus", "d"}, {}, 2, "kvdump: unknown option '--bogus'"},
        {"output without a name", {"d", "-o"}, {}, 2, "kvdump: -o needs a file name"},
        {"json and encode",
         {"--json", "--encode"},
         {},
         2,
         "kvdump: --json and --encode cannot be combined"},
        {"too many files", {"d", "a", "b"}, {}, 2, "kvdump: unexpected argument 'b'"},
        {"trailing when encoding",
         {"--encode", "--allow-trailing"},
         {},
         2,
         "kvdump: --allow-trailing applies to decoding only"},
        {"unknown layout letter",
         {"d l q", sample},
         {},
         2,
         "kvdump: layout position 5: unknown letter 'q'"},
        {"b without a number",
         {"d b"},
         {},
         2,
         "kvdump: layout position 3: 'b' needs its byte count"},
        {"unbalanced parentheses",
         {"2(d"},
         {},
         2,
         "kvdump: layout position 1: group is not closed"},
        {"absurd count",
         {"5000000000(d)"},
         {},
         2,
         "kvdump: layout position 1: count 5000000000 exceeds the limit of 1000000000"},
        {"empty star group", {"*()"}, {}, 2, "kvdump: layout position 1: '*' group reads no bytes"},
        {"missing file", {"d", missing}, {}, 4, "kvdump: cannot open '" + missing + "'"},
        // A message about the temporary file names it.
        {"output directory missing",
         {"-o", noDir, "d l i z s b4", sample},
         {},
         4,
         "kvdump: cannot create the temporary file '" + noDir + ".kvdump-"},
        {"truncated stream",
         {"d l i z s b4", "-"},
         cut,
         1,
         "kvdump: <stdin>: truncated stream: buffer at offset 0x00000028 needs 4 bytes, only 1 "
         "left"},
        {"truncated stream to JSON",
         {"--json", "d l i z s b4"},
         cut,
         1,
         "kvdump: <stdin>: truncated stream: buffer at offset 0x00000028"},
        {"string past the end",
         {"d s", sample},
         {},
         1,
         "kvdump: " + sample + ": string at offset 0x00000008 claims 4294967295 bytes"},
        {"damaged string",
         {"s"},
         Cat(Stream().Z(3).Take(), {1, 0, 0}),
         1,
         "kvdump: <stdin>: damaged string at offset 0x00000000: odd length 3"},
        {"string terminator",
         {"s"},
         Cat(Stream().Z(2).Take(), {1, 0}),
         1,
         "kvdump: <stdin>: damaged string at offset 0x00000000: its last code unit is 0x0001"},
        {"trailing bytes",
         {"d l", sample},
         {},
         1,
         "kvdump: " + sample + ": 32 trailing bytes at offset 0x0000000c"},
        {"malformed JSON",
         {"--encode"},
         AsBytes("{\"records\":[\n{\"kind\" \"d\"}]}"),
         3,
         "kvdump: <stdin>: JSON 2:9: expected ':' after the member name, found '\"'"},
        {"JSON of another shape",
         {"--encode", "-"},
         AsBytes("{\"records\":[{\"kind\":\"z\",\"value\":-3}]}"),
         3,
         "kvdump: <stdin>: JSON 1:33: \"value\" of the size records[0] must be an integer"},
        {"JSON string the filer cannot store",
         {"--encode"},
         AsBytes("{\"records\":[{\"kind\":\"s\",\"value\":\"\\u0000\"}]}"),
         3,
         "kvdump: <stdin>: JSON 1:33: the string records[0] holds U+0000"},
        {"JSON from a missing file",
         {"--encode", missing},
         {},
         4,
         "kvdump: cannot open '" + missing + "'"},
        {"a directory as input",
         {"d", dir},
         {},
         4,
         "kvdump: cannot read '" + dir + "': Is a directory"},
        {"a directory to encode",
         {"--encode", dir},
         {},
         4,
         "kvdump: cannot read '" + dir + "': Is a directory"},
        {"a directory as output",
         {"-o", dir, "d l i z s b4", sample},
         {},
         4,
         "kvdump: cannot write '" + dir + "': Is a directory"},
        {"an option too long to show",
         {"--" + std::string(5000, 'x'), "d"},
         {},
         2,
         "kvdump: unknown option '--" + std::string(55, 'x') + "...' (kvdump --help"},
        {"a number too long to show",
         {"--encode"},
         AsBytes("{\"records\":[{\"kind\":\"z\",\"value\":7." + std::string(1000000, '7') +
                 "}]}"),
         3,
         "kvdump: <stdin>: JSON 1:33: \"value\" of the size records[0] must be an integer from 0 "
         "to 4294967295, found 7." +
             std::string(55, '7') + "...\n"},
        {"skip not a number", {"-s", "12k", "d"}, {}, 2, "kvdump: --skip takes a byte count"},
        {"a flag with a value", {"--json=1", "d"}, {}, 2, "kvdump: --json takes no value"},
        {"grouped letters", {"-hx", "d"}, {}, 2, "kvdump: unknown option '-x'"},
        {"length without its number", {"d", "--length"}, {}, 2, "kvdump: --length needs a number"},
        {"length not a number", {"--length=0x", "d"}, {}, 2, "kvdump: --length takes a byte count"},
        {"skip when encoding",
         {"--encode", "-s4"},
         {},
         2,
         "kvdump: --skip and --length apply to decoding only"},
        {"a window that cuts a record",
         {"-s", "8", "-n", "6", "l l", sample},
         {},
         1,
         "kvdump: " + sample +
             ": truncated stream: long at offset 0x0000000c needs 4 bytes, only 2 left"},
    };
#ifdef _WIN32
    // The device is opened like a file and gives no bytes, so the failure is the missing double
    // and not the opening.
    rows.push_back(
        {"a device as input",
         {"d", "NUL"},
         {},
         1,
         "kvdump: NUL: truncated stream: double at offset 0x00000000 needs 8 bytes, only 0 left"});
#else
    rows.push_back(
        {"a device as input",
         {"d", "/dev/null"},
         {},
         1,
         "kvdump: /dev/null: truncated stream: double at offset 0x00000000 needs 8 bytes, "
         "only 0 left"});
    // An endless input ends where the layout does; trailing bytes are counted so far.
    rows.push_back(
        {"an endless input",
         {"d", "/dev/zero"},
         {},
         1,
         "kvdump: /dev/zero: more than 67108864 trailing bytes at offset 0x00000008 after "
         "the end of the layout"});
    // The very first byte already contradicts the document's form, so the encoder has to stop
    // there and must not read on in search of an end.
    rows.push_back(
        {"an endless input to encode",
         {"--encode", "/dev/zero"},
         {},
         3,
         "kvdump: /dev/zero: JSON 1:1: expected '{' starting the document (a kvdump JSON "
         "object), found byte 0x00"});
    // Opens, but reading its first bytes fails (even for root).
    rows.push_back({"an unreadable file",
                    {"d", "/proc/self/mem"},
                    {},
                    4,
                    "kvdump: cannot read '/proc/self/mem': Input/output error"});
#endif
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        const RunResult result = RunInProcess(r.args, r.input);
        EXPECT_EQ(r.code, result.code);
        // The message must start with the expected text, program name and input name included.
        EXPECT_EQ(0u, result.err.find(r.message)) << result.err;
        // Exactly one line break, the one that ends the message, even where names or numbers from
        // the input are quoted.
        EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
        // Bounds the message for the very long option and number above. The folder's length is
        // added because messages contain paths in it, and it differs between machines.
        EXPECT_LT(result.err.size(), 240 + dir.size()) << result.err;
    }
}

// The null device is written to, never replaced by a file.
TEST_F(KvdumpCommandLine, TheNullDeviceIsWrittenTo)
{
#ifdef _WIN32
    const std::string null = "NUL";
#else
    const std::string null = "/dev/null";
#endif
    const std::string stream = WriteFile("sample.bin", SampleStream());
    const std::string json = PathOf("sample.json");
    // Makes the input for the encoding run below. It must succeed first, or that run would fail
    // for want of a file.
    ASSERT_EQ(0, RunInProcess({"--json", "-o", json, "d l i z s b4", stream}, {}).code);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", null, "d l i z s b4", stream},
          std::vector<std::string>{"--json", "--output=" + null, "d l i z s b4", stream},
          std::vector<std::string>{"--encode", "-o", null, json}})
    {
        SCOPED_TRACE(args[0]);
        const RunResult result = RunInProcess(args, {});
        EXPECT_EQ(0, result.code) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(0, stat("/dev/null", &st));
    // The path must still be a character device. Writing by way of a temporary file and renaming
    // it would have put a plain file there, which a run with enough rights could do.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
#endif
    // Only sample.bin and sample.json, which the test made itself.
    EXPECT_EQ(2u, FileCount());
}

// Whatever goes to standard output, the help as well, a write it refuses is a write
// error. A stream opened for reading refuses at once (as an unbuffered or line-buffered
// one does on a full or broken device), so nothing is left for the final flush to fail on.
TEST_F(KvdumpCommandLine, StandardOutputThatRefusesWritesIsAWriteError)
{
    // An empty file is enough, as it only has to exist for the opening below to succeed.
    const std::string readOnly = WriteFile("read-only", {});
    const std::string stream = WriteFile("sample.bin", SampleStream());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--version"},
          std::vector<std::string>{"d l i z s b4", stream}})
    {
        SCOPED_TRACE(args[0]);
        // Opened for reading only, so a write to it fails at the first attempt and not when
        // buffers are flushed. RunInProcess cannot be used here, because it always supplies an
        // output that accepts writes.
        std::FILE* out = std::fopen(readOnly.c_str(), "rb");
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        std::vector<const char*> argv = {"kvdump"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        // The test's own stdin fills the input's place; none of the three commands names standard
        // input for reading.
        EXPECT_EQ(4, kv::Run(static_cast<int>(argv.size()), argv.data(), stdin, out, err));
        const std::string message = AsText(ReadBack(err));
        EXPECT_EQ(0u, message.find("kvdump: cannot write standard output: ")) << message;
        // One message and no more, although several writes may have been refused in a row.
        EXPECT_EQ(1, std::count(message.begin(), message.end(), '\n')) << message;
        std::fclose(out);
        std::fclose(err);
    }
}

// Standard output is a filter's: records up to the damage. A file is written whole or
// not at all, and one that was there stays as it was.
TEST_F(KvdumpCommandLine, DamagedInputGivesRecordsUpToItOnStandardOutputAndNoFile)
{
    const Bytes cut(SampleStream().begin(), SampleStream().end() - 3);

    const RunResult text = RunInProcess({"d l i z s b4"}, cut);
    EXPECT_EQ(1, text.code);
    // The five whole records appear, and nothing of the buffer, not even the start of its line.
    EXPECT_EQ(kSampleHead, AsText(text.out));

    // The JSON stops after the last whole record, the document left open: encoding it
    // fails instead of giving a shortened stream.
    const RunResult json = RunInProcess({"--json", "d l i z s b4"}, cut);
    EXPECT_EQ(1, json.code);
    const std::string jsonText = AsText(json.out);
    EXPECT_NE(std::string::npos,
              jsonText.find("{\"kind\":\"s\",\"offset\":20,\"value\":\"Layer 0\"}"))
        << jsonText;
    EXPECT_EQ(std::string::npos, jsonText.find("\"kind\":\"b\"")) << jsonText;
    const RunResult reEncoded = RunInProcess({"--encode"}, json.out);
    EXPECT_EQ(3, reEncoded.code) << reEncoded.err;
    EXPECT_EQ(0u,
              reEncoded.err.find("kvdump: <stdin>: JSON 6:43: expected ',' or ']' after a record, "
                                 "found the end of the input"))
        << reEncoded.err;

    const Bytes before = AsBytes("the file as it was\n");
    const std::string kept = WriteFile("kept.out", before);
    const std::string absent = PathOf("absent.out");
    const std::string cutFile = WriteFile("cut.bin", cut);
    // The first record is sound and the second is not, so the encoder has already accepted a part
    // of the document when it fails.
    const std::string badJson =
        WriteFile("bad.json", AsBytes("{\"records\":[{\"kind\":\"l\",\"value\":1},"
                                      "{\"kind\":\"l\",\"value\":1.5}]}"));
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        int code;
    };
    // Covers both directions, each with a target that exists and one that does not. In the
    // trailing bytes row all the records are sound, and the error comes to light only after the
    // last of them.
    const Row rows[] = {
        {"text over a file", {"-o", kept, "d l i z s b4", cutFile}, 1},
        {"JSON over a file", {"--json", "--output=" + kept, "d l i z s b4", cutFile}, 1},
        {"text to a new file", {"-o", absent, "d l i z s b4", cutFile}, 1},
        {"trailing bytes", {"-o", kept, "d", cutFile}, 1},
        {"encoding over a file", {"--encode", "-o", kept, badJson}, 3},
        {"encoding to a new file", {"--encode", "-o", absent, badJson}, 3},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        const RunResult result = RunInProcess(r.args, {});
        EXPECT_EQ(r.code, result.code) << result.err;
        EXPECT_TRUE(result.out.empty());
        // The old content must be unchanged, not merely present: a target opened for writing at
        // the start would already have been emptied.
        EXPECT_EQ(before, ReadFile(kept));
        EXPECT_FALSE(fs::exists(absent));
        // The three are kept.out, cut.bin and bad.json, made above. A fourth would be a temporary
        // file that an error path forgot.
        EXPECT_EQ(3u, FileCount()) << "a temporary file was left behind";
    }

    // A sound run replaces the file.
    const RunResult good = RunInProcess({"-o", kept, "d l i z s b4"}, SampleStream());
    EXPECT_EQ(0, good.code) << good.err;
    EXPECT_EQ(kSampleText, AsText(ReadFile(kept)));
    // Still three after a success, since the temporary file has become kept.out and does not stay
    // next to it.
    EXPECT_EQ(3u, FileCount());
}

// ---------------------------------------------------------------------------------
// The built program, run as a child process

#if !defined(_WIN32) && defined(KVDUMP_PROGRAM)

namespace {

struct ChildResult
{
    int code = -1;  // exit code; -1 when the child did not exit normally
    Bytes out;
    std::string err;
};

// What a child's environment limits: the size of files it writes, its address space,
// and (for a child built with AddressSanitizer, which reserves far more address space
// than any limit would leave) the sanitizer's own allocation limit.
struct ChildLimits
{
    // No limit unless a test sets one. It applies to every file the child writes, child.out and
    // child.err included, so it has to leave room for the error message.
    rlim_t fileSize = RLIM_INFINITY;
    // Set as both the soft and the hard limit in the child, so the program cannot raise it again.
    rlim_t addressSpace = RLIM_INFINITY;
    // When this is empty, the child inherits ASAN_OPTIONS as the test process has it.
    std::string sanitizerOptions;
};

// Starts kvdump with stdin, stdout and stderr redirected to files (stderr: child.err
// in dir); the process id, or -1.
pid_t StartChild(const std::vector<std::string>& args, const std::string& inPath,
                 const std::string& outPath, const fs::path& dir, const ChildLimits& limits = {})
{
    const std::string errPath = (dir / "child.err").string();
    // Owns copies of the arguments, as execv wants pointers to characters that are not const. All
    // are in place before any pointer is taken, because a vector that grows would move its
    // strings.
    std::vector<std::string> all = {KVDUMP_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    // The file size limit is a soft one, below the hard limit as it was: what kvdump
    // meets is the same, and a coverage build lifts it again after the program has run,
    // to write its coverage data (cmake/OrvaneCoverageDump.cpp).
    rlimit fileSize = {};
    if (getrlimit(RLIMIT_FSIZE, &fileSize) != 0) return -1;
    // A soft limit above the hard one would make setrlimit fail, so a hard limit already in force
    // caps the request.
    fileSize.rlim_cur = std::min(limits.fileSize, fileSize.rlim_max);
    const pid_t pid = fork();
    // The parent gets the child's process id here, or -1 if the fork failed, and WaitChild accepts
    // both. What follows runs in the child alone.
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls until exec.
    const int in = open(inPath.c_str(), O_RDONLY);
    // Created if missing and emptied if present, so one path can serve a row of runs without old
    // output showing through.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Leaves with _exit, since exit would run the test program's own cleanup a second time and
    // write out its copied output buffers. 126 is none of the codes kvdump is expected to return,
    // so a failed setup does not look like a result.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(126);
    const rlimit addressSpace = {limits.addressSpace, limits.addressSpace};
    // Comes after the redirection, so that the limits bear on the program and not on setting it
    // up.
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || setrlimit(RLIMIT_AS, &addressSpace) != 0)
        _exit(126);
    if (!limits.sanitizerOptions.empty())
        setenv("ASAN_OPTIONS", limits.sanitizerOptions.c_str(), 1);
    execv(KVDUMP_PROGRAM, argv.data());
    // Reached only if execv failed, as it does not return otherwise. 127 tells that case apart
    // from the failed setup above.
    _exit(127);
}

// The exit code, or -1 when the child did not exit normally (*signal: the signal
// that ended it).
int WaitChild(pid_t pid, int* signal = nullptr)
{
    int status = 0;
    // The check for a negative id has to come first: waitpid with -1 would wait for any child at
    // all and might return the status of another one.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    // Zero means that no signal ended the child, so a caller can compare with SIGTERM directly.
    if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs kvdump with stdin, stdout and stderr redirected to files in dir.
ChildResult RunChild(const std::vector<std::string>& args, const std::string& inPath,
                     const std::string& outPath, const fs::path& dir,
                     const ChildLimits& limits = {})
{
    ChildResult result;
    // Waits for the child to end before any file is read, so the output below is complete.
    result.code = WaitChild(StartChild(args, inPath, outPath, dir, limits));
    // Leaves devices alone: /dev/full reads as an endless run of zeros, and loading it would never
    // finish.
    if (fs::is_regular_file(outPath))
    {
        std::ifstream out(outPath, std::ios::binary);
        result.out = Bytes(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    }
    // Standard error always goes to child.err in dir, the name StartChild uses; the two must be
    // changed together.
    std::ifstream err(dir / "child.err", std::ios::binary);
    result.err = std::string(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return result;
}

}  // namespace

TEST_F(KvdumpCommandLine, ProgramRunsWithItsExitCodesAndMessages)
{
    const std::string sample = WriteFile("sample.bin", SampleStream());
    // Only reserves the path. The child's standard output later replaces the empty content with
    // the JSON.
    const std::string json = WriteFile("sample.json", {});
    const std::string out = PathOf("child.out");
    const std::string empty = WriteFile("empty", {});
    // One byte short, so the buffer at offset 0x28 has 3 of its 4 bytes.
    const std::string cut =
        WriteFile("cut.bin", Bytes(SampleStream().begin(), SampleStream().end() - 1));
    const std::string badJson =
        WriteFile("bad.json", AsBytes("{\"records\":[\n  {\"kind\":\"l\",}]}"));

    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        std::string stdinPath;
        int code;
        std::string stdoutText;  // expected exactly
        std::string message;     // start of stderr; empty: stderr must be empty
    };
    const Row rows[] = {
        {"text", {"*(d l i z s b4)", sample}, empty, 0, kSampleText, ""},
        {"text from stdin", {"*(d l i z s b4)"}, sample, 0, kSampleText, ""},
        {"truncated",
         {"d l i z s b4", cut},
         empty,
         1,
         kSampleHead,
         "kvdump: " + cut +
             ": truncated stream: buffer at offset 0x00000028 needs 4 bytes, only 3 left\n"},
        {"layout error",
         {"d l v", sample},
         empty,
         2,
         "",
         "kvdump: layout position 5: unknown letter 'v'"},
        {"usage error", {"--frobnicate"}, empty, 2, "", "kvdump: unknown option '--frobnicate'"},
        {"malformed JSON",
         {"--encode", badJson},
         empty,
         3,
         "",
         "kvdump: " + badJson + ": JSON 2:15: expected '\"' starting a member name, found '}'\n"},
        {"missing file",
         {"d", PathOf("nope")},
         empty,
         4,
         "",
         "kvdump: cannot open '" + PathOf("nope") + "'"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        const ChildResult result = RunChild(r.args, r.stdinPath, out, m_dir);
        EXPECT_EQ(r.code, result.code) << result.err;
        EXPECT_EQ(r.stdoutText, AsText(result.out));
        // An empty message needs a comparison of its own, as a search for an empty string succeeds
        // in any text.
        if (r.message.empty())
            EXPECT_EQ("", result.err);
        else
            EXPECT_EQ(0u, result.err.find(r.message)) << result.err;
    }

    // Bytes through a pipe-free round trip: JSON to stdout, then --encode from stdin to
    // stdout; every byte value (CR, LF, 0x1A, 0x00) comes back.
    const ChildResult toJson = RunChild({"--json", "*(d l i z s b4)", sample}, empty, json, m_dir);
    // The encoding reads what this run wrote, so it must have succeeded.
    ASSERT_EQ(0, toJson.code) << toJson.err;
    const ChildResult back = RunChild({"--encode", "-"}, json, out, m_dir);
    EXPECT_EQ(0, back.code) << back.err;
    EXPECT_EQ(SampleStream(), back.out);
}

TEST_F(KvdumpCommandLine, ProgramReportsAFullOutputDevice)
{
    // The device refuses each write with "no space left" and does not exist on every system.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string sample = WriteFile("sample.bin", SampleStream());
    // Decoded records and the help are written by different parts of the program, and both have to
    // notice the refusal.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"*(d l i z s b4)", sample}, std::vector<std::string>{"--help"}})
    {
        SCOPED_TRACE(args[0]);
        const ChildResult result = RunChild(args, sample, "/dev/full", m_dir);
        EXPECT_EQ(4, result.code);
        // Compared whole: one message with the system's reason, and no second one from a later
        // attempt to flush.
        EXPECT_EQ("kvdump: cannot write standard output: No space left on device\n", result.err);
    }
}

// A full disk, simulated by a file size limit: the output file keeps what it had (or
// stays absent), and no temporary file is left.
TEST_F(KvdumpCommandLine, ProgramKeepsTheOutputFileWhenTheDiskIsFull)
{
    Bytes many;
    // 300 copies of 44 bytes make 13200 bytes, so the encoded output passes the limit of 4096 too,
    // and not just the longer text and JSON.
    for (int i = 0; i < 300; ++i) many = Cat(many, SampleStream());
    const std::string stream = WriteFile("many.bin", many);
    const std::string json = PathOf("many.json");
    // Made in-process and so without the child's limit, otherwise this preparation would already
    // fail.
    ASSERT_EQ(0, RunInProcess({"--json", "-o", json, "*(d l i z s b4)", stream}, {}).code);
    const Bytes before = AsBytes("the file as it was\n");
    const std::string kept = WriteFile("kept.out", before);
    const std::string absent = PathOf("absent.out");
    const std::string empty = WriteFile("empty", {});
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        std::string target;
    };
    const Row rows[] = {
        {"text over a file", {"-o", kept, "*(d l i z s b4)", stream}, kept},
        {"JSON to a new file", {"--json", "-o", absent, "*(d l i z s b4)", stream}, absent},
        {"encoding over a file", {"--encode", "-o", kept, json}, kept},
    };
    // Past this limit the system also sends SIGXFSZ, which by default ends a process. The exit
    // code 4 expected below therefore shows as well that the program gets as far as reporting the
    // error itself.
    ChildLimits limits;
    limits.fileSize = 4096;  // less than any of the outputs
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        const ChildResult result = RunChild(r.args, empty, PathOf("child.out"), m_dir, limits);
        EXPECT_EQ(4, result.code) << result.err;
        // The write that failed is one to the temporary file: the message names it.
        const std::string head = "kvdump: cannot write the temporary file '" + r.target + ".kvdump-";
        // Head and tail are checked separately because the part of the temporary name between them
        // is not known beforehand.
        const std::string tail = ".tmp' for '" + r.target + "': File too large\n";
        EXPECT_EQ(0u, result.err.find(head)) << result.err;
        ASSERT_GE(result.err.size(), tail.size());
        EXPECT_EQ(tail, result.err.substr(result.err.size() - tail.size()));
        EXPECT_EQ(before, ReadFile(kept));
        EXPECT_FALSE(fs::exists(absent));
        // many.bin, many.json, kept.out and empty from the test, child.out and child.err from the
        // run.
        EXPECT_EQ(6u, FileCount()) << "a temporary file was left behind";
    }
}

// Allocation failure: a record larger than the memory left ends with a message.
TEST_F(KvdumpCommandLine, ProgramEndsWithAMessageWhenMemoryRunsOut)
{
    // A string record claiming 256 MiB that are all there: a sparse file of zeros.
    const std::string huge = PathOf("huge.bin");
    {
        // The inner scope closes the file, so the length field is on disk before the file is
        // resized.
        std::ofstream f(huge, std::ios::binary);
        const std::uint32_t length = 256u << 20;
        f.write(reinterpret_cast<const char*>(&length), 4);
    }
    // 4 bytes of length and 268435456 of text. Growing the file fills it with zeros and normally
    // takes up no disk space. The claimed length is thus covered by the file, and the record
    // cannot be refused as longer than the stream.
    fs::resize_file(huge, 4 + (std::uintmax_t(256) << 20));
    // A string value of 48 million characters.
    const std::string bigJson = PathOf("big.json");
    {
        std::ofstream f(bigJson, std::ios::binary);
        f << "{\"records\":[{\"kind\":\"s\",\"value\":\"" << std::string(48u << 20, 'a') << "\"}]}";
    }
    ChildLimits limits;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's note on the failed allocation goes to a log file of its own.
    limits.sanitizerOptions =
        "allocator_may_return_null=1:max_allocation_size_mb=32:log_path=" + PathOf("sanitizer.log");
#else
    // 96 MiB in all, for the program, its libraries and its data together. The 256 MiB record
    // cannot fit.
    limits.addressSpace = rlim_t(96) << 20;
#endif
    const std::string empty = WriteFile("empty", {});
    const std::string out = PathOf("out.bin");
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    // Both names of input appear before "out of memory", so the failure is reported in the same
    // form as any other error about that input.
    const Row rows[] = {
        {"decoding", {"-o", out, "s", huge}, "kvdump: " + huge + ": out of memory: "},
        {"encoding", {"--encode", "-o", out, bigJson}, "kvdump: " + bigJson + ": out of memory: "},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        const ChildResult result = RunChild(r.args, empty, PathOf("child.out"), m_dir, limits);
        // An allocation failure counts with the exit code 4 of the system's refusals, not with
        // damaged data, as the input itself may be sound.
        EXPECT_EQ(4, result.code) << result.err;
        EXPECT_EQ(0u, result.err.find(r.message)) << result.err;
        EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
        // No output file, neither empty nor partial, may appear under the requested name.
        EXPECT_FALSE(fs::exists(out));
    }
}

// Interrupted while writing an endless input's JSON to a file: the temporary file goes.
TEST_F(KvdumpCommandLine, ProgramRemovesItsTemporaryFileWhenStopped)
{
    const std::string empty = WriteFile("empty", {});
    const std::string out = PathOf("endless.json");
    // Zeros without end are doubles without end for "*(d)", so the child cannot finish by itself
    // and is certain to be writing when the signal comes.
    const pid_t pid =
        StartChild({"--json", "-o", out, "*(d)", "/dev/zero"}, empty, PathOf("child.out"), m_dir);
    // Must hold before kill is called: an id of -1 would send the signal to every process the user
    // may signal, and 0 to the test's own group.
    ASSERT_GT(pid, 0);
    bool writing = false;
    // Looks up to 500 times with 10 ms between, about five seconds, and goes on as soon as a name
    // with ".tmp" shows up. A signal sent before that would prove nothing about removing the file.
    for (int i = 0; i < 500 && !writing; ++i)
    {
        for (const auto& entry : fs::directory_iterator(m_dir))
            writing = writing || entry.path().filename().string().find(".tmp") != std::string::npos;
        if (!writing) usleep(10000);
    }
    EXPECT_TRUE(writing) << "no temporary file appeared";
    kill(pid, SIGTERM);
    int signal = 0;
    WaitChild(pid, &signal);
    // The child must be seen to end by the signal and not by a normal exit with some code, so that
    // a shell or make that started it knows it was stopped.
    EXPECT_EQ(SIGTERM, signal);
    EXPECT_FALSE(fs::exists(out));
    // empty, child.out and child.err are left.
    EXPECT_EQ(3u, FileCount()) << "a temporary file was left behind";
}

TEST_F(KvdumpCommandLine, ALinkedOutputFileIsReplacedKeepingItsPermissions)
{
    const std::string stream = WriteFile("sample.bin", SampleStream());
    struct stat st;
    const std::string target = WriteFile("target.txt", AsBytes("old\n"));
    // Group may read and others may not, a mode unlikely to come about by default. A new file
    // taking the target's place would show itself by other permissions.
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    const std::string link = PathOf("link.txt");
    fs::create_symlink(target, link);
    const RunResult viaLink = RunInProcess({"-o", link, "d l i z s b4", stream}, {});
    EXPECT_EQ(0, viaLink.code) << viaLink.err;
    // The link has to remain a link: renaming the temporary file onto its name would replace it
    // and leave the target with the old text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(kSampleText, AsText(ReadFile(target)));
    // stat follows links and is given the target itself, so the mode compared is that of the file
    // now holding the new text. The mask drops the file type and keeps the permission and special
    // bits.
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

// A link to a missing file is refused, and stays as it was: no file takes its place.
TEST_F(KvdumpCommandLine, ADanglingLinkAsOutputIsRefused)
{
    const std::string stream = WriteFile("sample.bin", SampleStream());
    const std::string link = PathOf("dangling.txt");
    fs::create_symlink(PathOf("missing.txt"), link);
    const RunResult result = RunInProcess({"-o", link, "d l i z s b4", stream}, {});
    EXPECT_EQ(4, result.code);
    EXPECT_EQ("kvdump: cannot write '" + link + "': it is a symbolic link to a missing file\n",
              result.err);
    // is_symlink looks at the link itself. fs::exists would follow it and answer no, both before
    // and after the run.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(PathOf("missing.txt")));
    // The sample and the link itself, which counts as an entry although it leads nowhere.
    EXPECT_EQ(2u, FileCount()) << "a temporary file was left behind";
}

// Skipping on a pipe reads past the bytes instead of seeking.
TEST_F(KvdumpCommandLine, SkipWorksOnAPipe)
{
    const std::string stream = WriteFile("sample.bin", SampleStream());
    // cat feeds the sample through a real pipe, which cannot be positioned. RunInProcess would not
    // do, as its temporary file can be.
    std::FILE* pipe = popen(("cat '" + stream + "'").c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const char* argv[] = {"kvdump", "-s", "12", "-n", "8", "i z", "-"};
    // The count 7 must match argv above. Skipping 12 and taking 8 leaves the int at 0x0c and the
    // size at 0x10.
    EXPECT_EQ(0, kv::Run(7, argv, pipe, out, err));
    // A stream from popen has to be closed with pclose, which also waits for cat to end.
    pclose(pipe);
    EXPECT_EQ("0000000c  int       1\n00000010  size      2\n", AsText(ReadBack(out)));
    EXPECT_EQ("", AsText(ReadBack(err)));
    std::fclose(out);
    std::fclose(err);
}

// JSON tools keep every string: a document through jq encodes to the same bytes, even
// with strings that are not valid UTF-16.
TEST_F(KvdumpCommandLine, JsonSurvivesJq)
{
    if (std::system("command -v jq >/dev/null 2>&1") != 0) GTEST_SKIP() << "jq is not installed";
    // Strings with lone surrogates are the ones a JSON tool could spoil, by putting a replacement
    // character in their place. As "units" they are plain hex digits to it.
    const char16_t loneHigh[] = {u'a', 0xD800, 0};
    const char16_t loneLow[] = {0xDC00, u'b', 0};
    // 0.1, -1e300 and the smallest subnormal 5e-324 pass as JSON numbers, which jq may spell
    // differently but must not change in value. The NaN goes as "bits" and so is only a string to
    // jq.
    const Bytes stream = Cat(Stream()
                                 .S(loneHigh)
                                 .S(loneLow)
                                 .S(u"Gr\u00fc\u00dfe \U0001F600 \"\\\t")
                                 .D(0.1)
                                 .D(-1e300)
                                 .D(5e-324)
                                 .DBits(kSignallingNan)
                                 .L(INT32_MIN)
                                 .Z(UINT32_MAX)
                                 .S(nullptr)
                                 .B({0, 1, 0xfe})
                                 .Take(),
                             {0x0a});
    const std::string in = WriteFile("in.bin", stream);
    const std::string out = PathOf("out.bin");
    // The first filter spreads the document over many indented lines and the second puts it on
    // one, so neither hands back the line form that --json writes.
    for (const char* filter : {"jq .", "jq -c ."})
    {
        SCOPED_TRACE(filter);
        // The status of a shell pipeline is that of its last command, the encoding; a decoding
        // that broke off would show as an incomplete document there. --allow-trailing is needed
        // for the final 0x0a.
        const std::string command =
            std::string("'") + KVDUMP_PROGRAM + "' --json --allow-trailing '3(s) 4(d) l z s b3' '" +
            in + "' | " + filter + " | '" + KVDUMP_PROGRAM + "' --encode -o '" + out + "'";
        ASSERT_EQ(0, std::system(command.c_str())) << command;
        EXPECT_EQ(stream, ReadFile(out));
    }
}

#endif

// A file without write permission (Windows: read-only) is refused on both systems,
// before anything is written, and keeps what it had.
TEST_F(KvdumpCommandLine, AReadOnlyOutputFileIsRefused)
{
    const std::string stream = WriteFile("sample.bin", SampleStream());
    const Bytes before = AsBytes("read only\n");
    const std::string target = WriteFile("read-only.txt", before);
    // Takes the write permission from everybody. On Windows this amounts to the read-only
    // attribute.
    fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", target, "d l i z s b4", stream},
          std::vector<std::string>{"--encode", "-o", target}})
    {
        SCOPED_TRACE(args[0]);
        // The document on standard input is meant for the encoding run; the decoding one names its
        // file. Both inputs are sound, so the output file alone can be the reason for failure.
        const RunResult result = RunInProcess(args, AsBytes("{\"records\":[]}"));
        EXPECT_EQ(4, result.code);
        EXPECT_EQ("kvdump: cannot write '" + target + "': Permission denied\n", result.err);
        EXPECT_EQ(before, ReadFile(target));
        // The sample and the target. The refusal has to come before a temporary file is made, or
        // at least leave none.
        EXPECT_EQ(2u, FileCount()) << "a temporary file was left behind";
    }
    // Gives the write permission back so that TearDown can delete the folder: Windows does not
    // remove read-only files. The checks in the loop are EXPECTs, so this line is reached even
    // when they fail.
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
}

// File names are UTF-8 on every platform; on Windows they reach the file system through
// the wide API, so names outside the ANSI code page work.
TEST_F(KvdumpCommandLine, FileNamesAreUtf8)
{
    // Bytes are spelt as escapes so that the name does not depend on the encoding the compiler
    // assumes for the source. The third character lies outside the Western code pages.
    const std::string name = "Zeichnung-\xc3\xa4\xc3\x9f-\xe6\xb8\xac.kvd";  // Zeichnung-äß-測
    const fs::path path = m_dir / fs::u8path(name);
    {
        // Opened through the path object and not through a string, so the test itself creates the
        // right name on Windows.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(SampleStream().data()),
                static_cast<std::streamsize>(SampleStream().size()));
    }
    // The argument is built in UTF-8, not with PathOf, whose string() gives the narrow encoding of
    // the system on Windows.
    const std::string utf8 = m_dir.u8string() + "/" + name;
    const RunResult decoded = RunInProcess({"--json", "d l i z s b4", utf8}, {});
    ASSERT_EQ(0, decoded.code) << decoded.err;
    const std::string copy = m_dir.u8string() + "/" + "Kopie-\xc3\xa4.kvd";
    const RunResult encoded = RunInProcess({"--encode", "-o", copy}, decoded.out);
    ASSERT_EQ(0, encoded.code) << encoded.err;
    // Reads the copy back under its proper name. Had the program taken the bytes of the name for
    // another encoding, the file would have a different name, and nothing would be read here.
    std::ifstream f(m_dir / fs::u8path("Kopie-\xc3\xa4.kvd"), std::ios::binary);
    EXPECT_EQ(SampleStream(), Bytes(std::istreambuf_iterator<char>(f), {}));
}
