// The layout language: which records a stream holds, in which order.
//
//   d l i z s    a double, long, int, size or string record
//   bN           a buffer of N bytes
//   N(items)     items N times
//   *(items)     items again and again until the stream ends at a repetition's end
//
// Items are separated by optional white space. A parsed layout is a flat list of
// steps; a group is a begin and an end step that name each other.
#include "tools/kvdump/kvdump.h"

#include "tools/kvdump/format.h"

#include <algorithm>

namespace orvane::kvdump {

namespace {

// Byte and step totals stop here. At 2^62 two of them add up to at most 2^63, which still fits in
// 64 bits.
constexpr std::uint64_t kSaturated = std::uint64_t(1) << 62;

// The division tests the product before it is formed, so a * b cannot wrap; zero is handled first
// because b is the divisor. A zero result stays exact, and CloseGroup relies on that to recognise
// a group that reads nothing.
std::uint64_t SatMul(std::uint64_t a, std::uint64_t b)
{
    if (a == 0 || b == 0) return 0;
    return a > kSaturated / b ? kSaturated : a * b;
}

std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b)
{
    return std::min(kSaturated, a + b);  // both at most kSaturated: no overflow
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Bytes a record of this kind occupies at least (a string: its length field alone).
std::uint64_t MinBytes(Kind kind, std::uint32_t bufferBytes)
{
    switch (kind)
    {
    case Kind::kDouble:
        return 8;
    case Kind::kBuffer:
        return bufferBytes;
    default:
        return 4;
    }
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

// Reads the text in one pass, appending steps to m_ops in text order. Nesting is held in m_frames,
// one frame per open group, instead of in recursion. An object is good for one Parse call, because
// nothing resets its position or totals.
class LayoutParser
{
public:
    LayoutParser(std::string_view text, std::vector<LayoutOp>& ops) : m_text(text), m_ops(ops) {}

    Error Parse(std::uint64_t* idleSteps);

private:
    Error Fail(std::size_t position, const std::string& what) const
    {
        Error e;
        e.cls = ErrorClass::kUsage;
        e.position = position;
        // The message counts from 1 while e.position counts from 0.
        e.message = "layout position " + detail::NumberText(position + 1) + ": " + what;
        return e;
    }

    // Reads the decimal number at m_pos; what names it in the message ("count"), which
    // points at itemStart.
    Error Number(std::size_t itemStart, const char* what, std::uint32_t* value);
    Error CloseGroup();

    std::string_view m_text;
    std::vector<LayoutOp>& m_ops;
    std::vector<Frame> m_frames;
    std::size_t m_pos = 0;
    // Largest step total of any group closed so far, its repetitions included where they multiply.
    std::uint64_t m_maxSteps = 0;
};

// The caller has already seen a digit at m_pos; with none there the result would be 0. All digits
// are consumed even after the limit is passed, so that the message can quote the number, cut to 24
// digits.
Error LayoutParser::Number(std::size_t itemStart, const char* what, std::uint32_t* value)
{
    const std::size_t start = m_pos;
    std::uint64_t v = 0;
    bool tooLarge = false;
    while (m_pos < m_text.size() && IsDigit(m_text[m_pos]))
    {
        v = v * 10 + static_cast<unsigned>(m_text[m_pos] - '0');
        if (v > kMaxCount)
        {
            tooLarge = true;
            v = kMaxCount + 1;  // keeps reading the digits without overflow
        }
        ++m_pos;
    }
    if (tooLarge)
    {
        return Fail(itemStart, std::string(what) + " " +
                                   std::string(m_text.substr(
                                       start, std::min<std::size_t>(m_pos - start, 24))) +
                                   " exceeds the limit of " + detail::NumberText(kMaxCount));
    }
    *value = static_cast<std::uint32_t>(v);
    return Error();
}

// Links the begin and end steps of the innermost group and adds the group's totals to the
// enclosing frame. It needs at least two frames. The body is copied because pop_back destroys it.
Error LayoutParser::CloseGroup()
{
    const Frame body = m_frames.back();
    m_frames.pop_back();
    Frame& parent = m_frames.back();

    // The end step is about to be appended, so the current size is its index. In "3(d)" the begin
    // step 0 gets match 2 and the end step gets match 0.
    m_ops[body.beginOp].match = static_cast<std::uint32_t>(m_ops.size());
    const LayoutOp begin = m_ops[body.beginOp];
    LayoutOp end;
    end.type = LayoutOp::kGroupEnd;
    end.untilEnd = begin.untilEnd;
    end.count = begin.count;
    end.match = static_cast<std::uint32_t>(body.beginOp);
    m_ops.push_back(end);

    // An empty body still costs one step per repetition: 5() counts as 5 steps.
    std::uint64_t steps = std::max<std::uint64_t>(body.steps, 1);
    // This kind of group adds nothing to the parent's minBytes, so "*(*(d))" is refused: the inner
    // group passes with 8 bytes, but the outer one is left with 0.
    if (begin.untilEnd)
    {
        // Each repetition must move on, or the group would never see the end.
        if (body.minBytes == 0)
            return Fail(body.position, "'*' group reads no bytes per repetition");
    }
    else if (begin.count == 0)
    {
        steps = 1;
    }
    else
    {
        parent.minBytes = SatAdd(parent.minBytes, SatMul(begin.count, body.minBytes));
        // Repetitions multiply the steps only when the body may read no bytes. For 2(3()) the
        // inner group gives 3 steps and the outer one 2 * 3 = 6. A body that must read something
        // keeps the steps of a single repetition.
        if (body.minBytes == 0)
        {
            steps = SatMul(begin.count, steps);
            if (steps > kMaxIdleSteps)
            {
                return Fail(body.position, "group repeats " + detail::NumberText(begin.count) +
                                               " times without reading a byte (more than " +
                                               detail::NumberText(kMaxIdleSteps) + " items)");
            }
        }
    }
    // The maximum is kept apart from the parent's sum because an enclosing count of 0 drops its
    // body's steps: 0(9(b0)) adds 1 to the layout's frame, yet 9 is reported.
    m_maxSteps = std::max(m_maxSteps, steps);
    parent.steps = SatAdd(parent.steps, steps);
    return Error();
}

// Handles one item per turn and stops at the first error, which can leave m_ops partly filled.
// Empty or blank text is valid and gives no steps.
Error LayoutParser::Parse(std::uint64_t* idleSteps)
{
    // The bottom frame collects the totals of items outside any group.
    m_frames.emplace_back();
    while (true)
    {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
        if (m_pos == m_text.size()) break;

        const std::size_t start = m_pos;
        const char c = m_text[m_pos];
        LayoutOp op;
        bool isValue = true;
        switch (c)
        {
        case 'd':
            op.kind = Kind::kDouble;
            break;
        case 'l':
            op.kind = Kind::kLong;
            break;
        case 'i':
            op.kind = Kind::kInt;
            break;
        case 'z':
            op.kind = Kind::kSize;
            break;
        case 's':
            op.kind = Kind::kString;
            break;
        case 'b':
            op.kind = Kind::kBuffer;
            break;
        default:
            isValue = false;
            break;
        }

        if (isValue)
        {
            ++m_pos;
            if (op.kind == Kind::kBuffer)
            {
                // No white space may come between 'b' and its digits, whereas "3 (d)" is accepted
                // because spaces are skipped after a count.
                if (m_pos == m_text.size() || !IsDigit(m_text[m_pos]))
                    return Fail(start, "'b' needs its byte count right after it, e.g. b16");
                if (Error e = Number(start, "buffer size", &op.count); !e.Ok()) return e;
            }
            m_ops.push_back(op);
            Frame& f = m_frames.back();
            f.minBytes = SatAdd(f.minBytes, MinBytes(op.kind, op.count));
            f.steps = SatAdd(f.steps, 1);
            continue;
        }

        if (IsDigit(c) || c == '*')
        {
            op.type = LayoutOp::kGroupBegin;
            if (c == '*')
            {
                op.untilEnd = true;
                ++m_pos;
            }
            else if (Error e = Number(start, "count", &op.count); !e.Ok())
            {
                return e;
            }
            const std::size_t countEnd = m_pos;
            while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
            if (m_pos == m_text.size() || m_text[m_pos] != '(')
            {
                if (c == '*') return Fail(start, "'*' must be followed by a group in parentheses");
                return Fail(start, "count " + std::string(m_text.substr(start, countEnd - start)) +
                                       " must be followed by a group in parentheses "
                                       "(a buffer is written bN)");
            }
            ++m_pos;
            // The bottom frame is included in the size, so before the push it equals the depth the
            // new group would have. Exactly kMaxDepth levels are accepted.
            if (static_cast<int>(m_frames.size()) > kMaxDepth)
                return Fail(start,
                            "groups nest more than " + detail::NumberText(kMaxDepth) + " deep");
            Frame f;
            f.beginOp = m_ops.size();
            f.position = start;
            m_frames.push_back(f);
            m_ops.push_back(op);
            continue;
        }

        if (c == ')')
        {
            // With only the bottom frame left, CloseGroup would pop it and then take back() of an
            // empty vector.
            if (m_frames.size() == 1) return Fail(start, "')' without a matching '('");
            ++m_pos;
            if (Error e = CloseGroup(); !e.Ok()) return e;
            continue;
        }

        if (c == '(') return Fail(start, "'(' needs a repeat count or '*' before it, e.g. 3(d s)");
        const unsigned char u = static_cast<unsigned char>(c);
        std::string shown;
        if (u >= 0x21 && u < 0x7F)
        {
            shown = std::string(1, '\'') + c + "'";
        }
        else
        {
            // The array has no terminating zero, hence the explicit length below.
            char hex[4] = {'0', 'x'};
            detail::PutHexByte(hex + 2, u);
            shown = "byte " + std::string(hex, 4);
        }
        return Fail(start,
                    "unknown letter " + shown + " (expected d, l, i, z, s, bN, N(...) or *(...))");
    }

    // The innermost open group is the one reported: "2(3(d" points at the 3.
    if (m_frames.size() > 1)
        return Fail(m_frames.back().position, "group is not closed: ')' missing");
    *idleSteps = std::max(m_maxSteps, m_frames.back().steps);
    return Error();
}

// Writes the steps back in a uniform spacing, with no space after '(' or before ')': "2( d  s )z"
// becomes "2(d s) z".
void AppendOps(std::string& out, const std::vector<LayoutOp>& ops)
{
    bool needSpace = false;
    for (const LayoutOp& op : ops)
    {
        if (op.type == LayoutOp::kGroupEnd)
        {
            out += ')';
            needSpace = true;
            continue;
        }
        if (needSpace) out += ' ';
        if (op.type == LayoutOp::kGroupBegin)
        {
            if (op.untilEnd)
                out += '*';
            else
                out += detail::NumberText(op.count);
            out += '(';
            needSpace = false;
            continue;
        }
        out += KindLetter(op.kind);
        if (op.kind == Kind::kBuffer) out += detail::NumberText(op.count);
        needSpace = true;
    }
}

}  // namespace

// The table is indexed by the enumerator's value, so its order has to follow Kind, as in KindName.
char KindLetter(Kind kind)
{
    static const char kLetters[] = {'d', 'l', 'i', 'z', 's', 'b'};
    return kLetters[static_cast<int>(kind)];
}

const char* KindName(Kind kind)
{
    static const char* const kNames[] = {"double", "long", "int", "size", "string", "buffer"};
    return kNames[static_cast<int>(kind)];
}

std::string Layout::ToString() const
{
    std::string out;
    AppendOps(out, m_ops);
    return out;
}

// Parses into a local list first, so *layout is unchanged when an error is returned.
Error ParseLayout(std::string_view text, Layout* layout)
{
    std::vector<LayoutOp> ops;
    std::uint64_t idleSteps = 0;
    LayoutParser parser(text, ops);
    Error e = parser.Parse(&idleSteps);
    if (!e.Ok()) return e;
    layout->m_ops = std::move(ops);
    layout->m_idleSteps = idleSteps;
    return e;
}

}  // namespace orvane::kvdump
