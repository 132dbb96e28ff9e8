// The layout language: which records a stream holds, in which order.
//
//   d l i z s    a double, long, int, size or string record
//   bN           a buffer of N bytes
//   N(items)     items N times
//   *(items)     items again and again until the stream ends at a repetition's end
//
// Items are separated by optional white space. A parsed layout is a flat list of steps; a
// group is a begin and an end step that name each other.
#include "tools/kvdump/kvdump.h"

#include "tools/kvdump/format.h"

#include <algorithm>
#include <cstring>

namespace orvane::kvdump {

using detail::IsDigit;
using detail::NumberText;

namespace {

// Byte and step totals stop here. At 2^62 two of them add up to at most 2^63, which still fits in
// 64 bits.
constexpr std::uint64_t kSaturated = std::uint64_t(1) << 62;

std::uint64_t SatMul(std::uint64_t a, std::uint64_t b)
{
    return a == 0 || b == 0 ? 0 : a > kSaturated / b ? kSaturated : a * b;
}

std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b)
{
    return std::min(kSaturated, a + b);  // both at most kSaturated: no overflow
}

// An open group while its items are read; the bottom frame is the layout itself.
struct Frame
{
    // Index of the group's begin step in m_ops. The bottom frame's value is not used, since Parse
    // calls CloseGroup only while a group is open.
    std::size_t beginOp = 0;
    std::size_t position = 0;    // where the group's count or '*' stands
    std::uint64_t minBytes = 0;  // fewest bytes one repetition reads
    std::uint64_t steps = 0;     // items one repetition takes when nothing can be read
};

class LayoutParser
{
public:
    LayoutParser(std::string_view text, std::vector<LayoutOp>& ops) : m_text(text), m_ops(ops) {}
    Error Parse();

private:
    Error Fail(std::size_t position, const std::string& what) const
    {
        return Error{ErrorClass::kUsage,
                     "layout position " + NumberText(position + 1) + ": " + what, position};
    }
    // The decimal number at m_pos; what names it in the message, which points at itemStart.
    Error Number(std::size_t itemStart, const char* what, std::uint32_t* value);
    Error CloseGroup();
    void SkipSpace()
    {
        while (m_pos < m_text.size() && std::strchr(" \t\n\r\f\v", m_text[m_pos]) && m_text[m_pos])
            ++m_pos;
    }
    bool At(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

    std::string_view m_text;
    std::vector<LayoutOp>& m_ops;
    std::vector<Frame> m_frames;
    std::size_t m_pos = 0;
};

Error LayoutParser::Number(std::size_t itemStart, const char* what, std::uint32_t* value)
{
    const std::size_t start = m_pos;
    std::uint64_t v = 0;
    for (; m_pos < m_text.size() && IsDigit(m_text[m_pos]); ++m_pos)
        v = std::min<std::uint64_t>(v * 10 + static_cast<unsigned>(m_text[m_pos] - '0'),
                                    kMaxCount + 1);  // reads on without overflow
    if (v > kMaxCount)
        return Fail(itemStart, std::string(what) + " " +
                                   std::string(m_text.substr(
                                       start, std::min<std::size_t>(m_pos - start, 24))) +
                                   " exceeds the limit of " + NumberText(kMaxCount));
    *value = static_cast<std::uint32_t>(v);
    return Error();
}

Error LayoutParser::CloseGroup()
{
    const Frame body = m_frames.back();
    m_frames.pop_back();
    Frame& parent = m_frames.back();
    m_ops[body.beginOp].match = static_cast<std::uint32_t>(m_ops.size());
    const LayoutOp begin = m_ops[body.beginOp];
    LayoutOp end = begin;
    end.type = LayoutOp::kGroupEnd;
    end.match = static_cast<std::uint32_t>(body.beginOp);
    m_ops.push_back(end);

    std::uint64_t steps = std::max<std::uint64_t>(body.steps, 1);
    // Each repetition of a '*' group must move on, or the group would never see the end.
    if (begin.untilEnd && body.minBytes == 0)
        return Fail(body.position, "'*' group reads no bytes per repetition");
    if (!begin.untilEnd && begin.count == 0) steps = 1;
    if (!begin.untilEnd && begin.count != 0)
    {
        parent.minBytes = SatAdd(parent.minBytes, SatMul(begin.count, body.minBytes));
        if (body.minBytes == 0) steps = SatMul(begin.count, steps);
        if (body.minBytes == 0 && steps > kMaxIdleSteps)
            return Fail(body.position, "group repeats " + NumberText(begin.count) +
                                           " times without reading a byte (more than " +
                                           NumberText(kMaxIdleSteps) + " items)");
    }
    parent.steps = SatAdd(parent.steps, steps);
    return Error();
}

Error LayoutParser::Parse()
{
    m_frames.emplace_back();
    for (SkipSpace(); m_pos < m_text.size(); SkipSpace())
    {
        const std::size_t start = m_pos;
        const char c = m_text[m_pos];
        LayoutOp op;
        if (const char* letter = c != 0 ? std::strchr(kKindLetters, c) : nullptr)
        {
            op.kind = static_cast<Kind>(letter - kKindLetters);
            ++m_pos;
            if (op.kind == Kind::kBuffer && !(m_pos < m_text.size() && IsDigit(m_text[m_pos])))
                return Fail(start, "'b' needs its byte count right after it, e.g. b16");
            if (op.kind == Kind::kBuffer)
                if (Error e = Number(start, "buffer size", &op.count); !e.Ok()) return e;
            m_ops.push_back(op);
            Frame& f = m_frames.back();
            const std::uint64_t bytes = op.kind == Kind::kDouble   ? 8
                                        : op.kind == Kind::kBuffer ? op.count
                                                                   : 4;  // a string: its length
            f.minBytes = SatAdd(f.minBytes, bytes);
            f.steps = SatAdd(f.steps, 1);
            continue;
        }
        if (IsDigit(c) || c == '*')
        {
            op.type = LayoutOp::kGroupBegin;
            op.untilEnd = c == '*';
            if (op.untilEnd) ++m_pos;
            if (!op.untilEnd)
                if (Error e = Number(start, "count", &op.count); !e.Ok()) return e;
            const std::size_t countEnd = m_pos;
            SkipSpace();
            if (!At('(') && c == '*')
                return Fail(start, "'*' must be followed by a group in parentheses");
            if (!At('('))
                return Fail(start, "count " + std::string(m_text.substr(start, countEnd - start)) +
                                       " must be followed by a group in parentheses (a buffer is "
                                       "written bN)");
            ++m_pos;
            if (static_cast<int>(m_frames.size()) > kMaxDepth)
                return Fail(start, "groups nest more than " + NumberText(kMaxDepth) + " deep");
            m_frames.push_back(Frame{m_ops.size(), start, 0, 0});
            m_ops.push_back(op);
            continue;
        }
        if (c == ')' && m_frames.size() == 1) return Fail(start, "')' without a matching '('");
        if (c == ')')
        {
            ++m_pos;
            if (Error e = CloseGroup(); !e.Ok()) return e;
            continue;
        }
        if (c == '(') return Fail(start, "'(' needs a repeat count or '*' before it, e.g. 3(d s)");
        return Fail(start, "unknown letter " + detail::ShownByte(static_cast<unsigned char>(c)) +
                               " (expected d, l, i, z, s, bN, N(...) or *(...))");
    }
    if (m_frames.size() > 1)
        return Fail(m_frames.back().position, "group is not closed: ')' missing");
    return Error();
}

}  // namespace

const char* KindName(Kind kind)
{
    static const char* const kNames[] = {"double", "long", "int", "size", "string", "buffer"};
    return kNames[static_cast<int>(kind)];
}

std::string Layout::ToString() const
{
    std::string out;
    bool needSpace = false;
    for (const LayoutOp& op : m_ops)
    {
        if (needSpace && op.type != LayoutOp::kGroupEnd) out += ' ';
        needSpace = op.type != LayoutOp::kGroupBegin;
        if (op.type == LayoutOp::kGroupEnd) out += ')';
        if (op.type == LayoutOp::kGroupBegin)
            out += (op.untilEnd ? "*" : NumberText(op.count)) + "(";
        if (op.type == LayoutOp::kValue) out += KindLetter(op.kind);
        if (op.type == LayoutOp::kValue && op.kind == Kind::kBuffer) out += NumberText(op.count);
    }
    return out;
}

Error ParseLayout(std::string_view text, Layout* layout)
{
    std::vector<LayoutOp> ops;
    const Error e = LayoutParser(text, ops).Parse();
    if (e.Ok()) layout->m_ops = std::move(ops);
    return e;
}

}  // namespace orvane::kvdump
