/*
 * Expands positional format strings into a byte string and lowers ASCII letters. The format,
 * formatv and appendf entry points lead to appendfv, which copies literal runs and parses the
 * placeholders. matchSpec turns a placeholder's letters into a Spec, whose kind tells takeArg
 * which C type to fetch and whose render tells renderArg how to write it. Fetched arguments stay
 * in an ArgStore, because a variadic list is read forwards once while an index may be repeated.
 * Numbers are built from their last digit backwards in a TailBuffer and then padded to the width.
 */
#include "base/GooString.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/Error.h"
#include "base/Memory.h"

namespace {

enum class ArgKind
{
    Int,
    UInt,
    Long,
    ULong,
    LongLong,
    ULongLong,
    Double,
    CText,
    StringPtr
};

enum class Render
{
    Decimal,
    Hex,
    HexUpper,
    Octal,
    Binary,
    Fixed,
    Trimmed,
    SmallAware,
    Char,
    CText,
    StringPtr,
    Spaces
};

struct Spec
{
    const char *name;
    ArgKind kind;
    Render render;
};

// The order matters: each name is matched as a prefix and the first match wins.
const Spec specs[] = {
    { "d", ArgKind::Int, Render::Decimal },
    { "x", ArgKind::Int, Render::Hex },
    { "X", ArgKind::Int, Render::HexUpper },
    { "o", ArgKind::Int, Render::Octal },
    { "b", ArgKind::Int, Render::Binary },
    { "ud", ArgKind::UInt, Render::Decimal },
    { "ux", ArgKind::UInt, Render::Hex },
    { "uX", ArgKind::UInt, Render::HexUpper },
    { "uo", ArgKind::UInt, Render::Octal },
    { "ub", ArgKind::UInt, Render::Binary },
    { "ld", ArgKind::Long, Render::Decimal },
    { "lx", ArgKind::Long, Render::Hex },
    { "lX", ArgKind::Long, Render::HexUpper },
    { "lo", ArgKind::Long, Render::Octal },
    { "lb", ArgKind::Long, Render::Binary },
    { "uld", ArgKind::ULong, Render::Decimal },
    { "ulx", ArgKind::ULong, Render::Hex },
    { "ulX", ArgKind::ULong, Render::HexUpper },
    { "ulo", ArgKind::ULong, Render::Octal },
    { "ulb", ArgKind::ULong, Render::Binary },
    { "lld", ArgKind::LongLong, Render::Decimal },
    { "llx", ArgKind::LongLong, Render::Hex },
    { "llX", ArgKind::LongLong, Render::HexUpper },
    { "llo", ArgKind::LongLong, Render::Octal },
    { "llb", ArgKind::LongLong, Render::Binary },
    { "ulld", ArgKind::ULongLong, Render::Decimal },
    { "ullx", ArgKind::ULongLong, Render::Hex },
    { "ullX", ArgKind::ULongLong, Render::HexUpper },
    { "ullo", ArgKind::ULongLong, Render::Octal },
    { "ullb", ArgKind::ULongLong, Render::Binary },
    { "f", ArgKind::Double, Render::Fixed },
    { "gs", ArgKind::Double, Render::SmallAware },
    { "g", ArgKind::Double, Render::Trimmed },
    { "c", ArgKind::Int, Render::Char },
    { "s", ArgKind::CText, Render::CText },
    { "t", ArgKind::StringPtr, Render::StringPtr },
    { "w", ArgKind::Int, Render::Spaces },
};

// A fetched argument tagged with its kind, which tells the union member in use: signedValue for
// the signed integers, unsignedValue for the unsigned ones, doubleValue for Double and pointer for
// CText and StringPtr.
struct Arg
{
    ArgKind kind;
    union {
        long long signedValue;
        unsigned long long unsignedValue;
        double doubleValue;
        const void *pointer;
    };

    bool isPointer() const { return kind == ArgKind::CText || kind == ArgKind::StringPtr; }
    bool isUnsigned() const { return kind == ArgKind::UInt || kind == ArgKind::ULong || kind == ArgKind::ULongLong; }

    // Integer value of a remembered argument, whatever kind it was taken with.
    long long asSigned() const
    {
        // The bound lies just under 2^63, so the cast cannot overflow; NaN, infinities and larger
        // values give 0. A stored 2.7 read through {0:d} gives 2.
        if (kind == ArgKind::Double) {
            return static_cast<long long>(std::isfinite(doubleValue) && std::fabs(doubleValue) < 9.2e18 ? doubleValue : 0);
        }
        return isPointer() ? 0 : signedValue;
    }
    double asDouble() const
    {
        if (kind == ArgKind::Double) {
            return doubleValue;
        }
        if (isPointer()) {
            return 0;
        }
        return isUnsigned() ? static_cast<double>(unsignedValue) : static_cast<double>(signedValue);
    }
};

// args is a reference so that each fetch advances the caller's list. The type named in va_arg must
// match what was passed; a mismatched spec is undefined behaviour and can also spoil the arguments
// after it.
Arg takeArg(ArgKind kind, va_list &args)
{
    Arg arg;
    arg.kind = kind;
    switch (kind) {
    case ArgKind::Int:
        arg.signedValue = va_arg(args, int);
        break;
    case ArgKind::UInt:
        arg.unsignedValue = va_arg(args, unsigned int);
        break;
    case ArgKind::Long:
        arg.signedValue = va_arg(args, long);
        break;
    case ArgKind::ULong:
        arg.unsignedValue = va_arg(args, unsigned long);
        break;
    case ArgKind::LongLong:
        arg.signedValue = va_arg(args, long long);
        break;
    case ArgKind::ULongLong:
        arg.unsignedValue = va_arg(args, unsigned long long);
        break;
    case ArgKind::Double:
        arg.doubleValue = va_arg(args, double);
        break;
    case ArgKind::CText:
    case ArgKind::StringPtr:
        arg.pointer = va_arg(args, const void *);
        break;
    }
    return arg;
}

// Remembered arguments: the first eight live inline, more grow on the heap.
class ArgStore
{
public:
    ArgStore() = default;
    ArgStore(const ArgStore &) = delete;
    ArgStore &operator=(const ArgStore &) = delete;
    ~ArgStore()
    {
        if (args != inlineArgs) {
            std::free(args);
        }
    }

    int size() const { return count; }
    const Arg &operator[](int i) const { return args[i]; }

    void push(const Arg &arg)
    {
        if (count == capacity) {
            const int newCapacity = capacity * 2;
            // The first growth, from 8 to 16, must copy out of the inline array, which cannot be
            // reallocated; later ones resize the heap block. Copying raw bytes works because Arg
            // is trivially copyable.
            if (args == inlineArgs) {
                Arg *grown = static_cast<Arg *>(gmallocnChecked(newCapacity, sizeof(Arg)));
                std::memcpy(grown, inlineArgs, sizeof(inlineArgs));
                args = grown;
            } else {
                args = static_cast<Arg *>(greallocnChecked(args, newCapacity, sizeof(Arg)));
            }
            capacity = newCapacity;
        }
        args[count++] = arg;
    }

private:
    Arg inlineArgs[8];
    Arg *args = inlineArgs;
    int count = 0;
    int capacity = 8;
};

// Room for the longest integer: the 64 binary digits of a long long and a minus sign.
constexpr int renderBufferSize = 65;

// Renders into the tail of a fixed buffer, so that digits which do not fit are
// lost from the most significant end.
class TailBuffer
{
public:
    void prepend(char c)
    {
        if (start > 0) {
            buffer[--start] = c;
        }
    }
    bool full() const { return start == 0; }
    int length() const { return renderBufferSize - start; }
    const char *data() const { return buffer + start; }

private:
    char buffer[renderBufferSize];
    int start = renderBufferSize;
};

// Peels digits off magnitude from the least significant end. The sign comes last and counts
// towards the zero-filled width: -42 with width 5 is filled to 4 characters, 0042, and becomes
// -0042.
void renderInteger(TailBuffer &out, unsigned long long magnitude, bool negative, int base, bool upper, bool zeroFill, int width)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    if (magnitude == 0) {
        out.prepend('0');
    }
    while (magnitude != 0 && !out.full()) {
        out.prepend(digits[magnitude % static_cast<unsigned long long>(base)]);
        magnitude /= static_cast<unsigned long long>(base);
    }
    if (zeroFill) {
        // A width beyond the buffer is cut to its size; otherwise the loop would never end, as a
        // full buffer stops growing. appendPadded adds the rest as spaces.
        const int target = std::min(width, renderBufferSize) - (negative ? 1 : 0);
        while (out.length() < target) {
            out.prepend('0');
        }
    }
    if (negative) {
        out.prepend('-');
    }
}

// One decimal digit of m, taken from the least significant end; m becomes m / 10.
char takeDigit(double &m)
{
    // For m = 123 this gives floor(12.35) = 12, and the digit is 123 - 120 = 3. The added halves
    // absorb rounding errors.
    const double rest = std::floor((m + 0.5) * 0.1);
    const double digit = std::floor(m - 10 * rest + 0.5);
    m = rest;
    // Only values too large for a double's precision produce something else.
    return (digit >= 0 && digit <= 9) ? static_cast<char>('0' + static_cast<int>(digit)) : '0';
}

// The exact fixed-point form of magnitude with prec fraction digits, of which
// only the first scaledPrec are computed; the rest are zeros.
void renderExactDouble(TailBuffer &out, double magnitude, bool negative, int scaledPrec, int prec, bool trim)
{
    // At most 309 digits precede the point, and the caller lowers scaledPrec as the integer part
    // grows, so the text fits with room to spare.
    char text[720];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed, scaledPrec);
    const char *end = r.ec == std::errc() ? r.ptr : text;
    if (!trim) {
        for (int i = scaledPrec; i < prec && !out.full(); ++i) {
            out.prepend('0');
        }
    } else if (std::find(static_cast<const char *>(text), end, '.') != end) {
        // Zeros are stripped only when there is a decimal point: 10.50 becomes 10.5 and 3.00
        // becomes 3, while 100 keeps its zeros.
        while (end > text && end[-1] == '0') {
            --end;
        }
        if (end > text && end[-1] == '.') {
            --end;
        }
    }
    for (const char *p = end; p > text && !out.full();) {
        out.prepend(*--p);
    }
    if (negative) {
        out.prepend('-');
    }
}

// Scales x to a whole number, rounds it and peels off digits from the right, fraction first:
// 3.14159 with prec 2 becomes 314, which yields 4, 1, the point and 3. With trim, 2.5 at prec 2
// becomes 250 and the trailing 0 is dropped.
void renderDouble(TailBuffer &out, double x, int prec, bool trim)
{
    // Non-finite values have no fixed-point form; they render as 0 with the sign kept.
    const bool negative = x < 0;
    const double magnitude = std::isfinite(x) ? std::fabs(x) : 0;
    // Scaling by more than about 10^308 overflows; those lowest fraction
    // digits lie beyond a double's precision and are zeros.
    int scaledPrec = prec;
    // At 1e300 the limit is 307 - 300 = 7 places, which keeps the product near 10^307. Zero is
    // left out because its log10 is minus infinity.
    if (magnitude > 0) {
        scaledPrec = std::min(prec, std::max(0, 307 - static_cast<int>(std::floor(std::log10(magnitude)))));
    }
    double m = magnitude > 0 ? std::floor(magnitude * std::pow(10.0, scaledPrec) + 0.5) : 0;
    if (!std::isfinite(m)) {
        m = 0;
    }
    // From 2^53 on, digits peeled off a double by division come out wrong
    // (1e20 at 10 places gave 100000000000000060000); the exact decimal
    // expansion gives them instead.
    if (m >= 9007199254740992.0) {
        renderExactDouble(out, magnitude, negative, scaledPrec, prec, trim);
        return;
    }
    bool fractionWritten = false;
    if (!trim) {
        for (int i = scaledPrec; i < prec && !out.full(); ++i) {
            out.prepend('0');
            fractionWritten = true;
        }
    }
    for (int i = 0; i < scaledPrec && !out.full(); ++i) {
        const char digit = takeDigit(m);
        // Trimming skips zeros until a nonzero digit has been written; after that they lie inside
        // the fraction and must stay. Once m is 0, the places left are zeros too.
        if (trim && !fractionWritten && digit == '0') {
            if (m == 0) {
                break;
            }
            continue;
        }
        out.prepend(digit);
        fractionWritten = true;
    }
    if (fractionWritten) {
        out.prepend('.');
    }
    // Runs at least once, so values below 1 get a 0 before the point.
    do {
        out.prepend(takeDigit(m));
    } while (m > 0 && !out.full());
    if (negative) {
        out.prepend('-');
    }
}

// Adds a decimal place for each factor of ten by which x lies below 0.1, so that small values keep
// significant digits: 0.0123 with prec 2 is rendered with 3 places as 0.012. Adding stops once
// prec reaches 16, and the scaled magnitude serves only to count.
void renderSmallAware(TailBuffer &out, double x, int prec)
{
    double magnitude = std::fabs(x);
    if (magnitude != 0 && magnitude < 0.1) {
        while (magnitude < 0.1 && prec < 16) {
            magnitude *= 10;
            ++prec;
        }
    }
    renderDouble(out, x, prec, true);
}

// width is a minimum: longer text is written in full, and 2 bytes at width 5 get 3 spaces. A width
// of 0, the result of leaving it out, adds none.
void appendPadded(std::string &out, const char *text, size_t length, int width, bool leftAlign)
{
    const size_t padding = width > 0 && static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
    if (!leftAlign) {
        out.append(padding, ' ');
    }
    out.append(text, length);
    if (leftAlign) {
        out.append(padding, ' ');
    }
}

void appendCText(std::string &out, const char *text, int width, bool leftAlign)
{
    if (!text) {
        appendPadded(out, "(null)", 6, width, leftAlign);
        return;
    }
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(INT_MAX)) {
        error(syntaxWarning, 0, "String truncated to INT_MAX bytes");
        length = INT_MAX;
    }
    appendPadded(out, text, length, width, leftAlign);
}

// Numbers and single characters go through the buffer and are padded at the end; strings and
// spaces append directly and return. An index may be repeated with another spec, so arg.kind need
// not match spec.kind: numbers are converted, and a non-string read as a string prints (null)
// instead of being followed as a pointer. zeroFill affects integers only.
void renderArg(std::string &out, const Spec &spec, const Arg &arg, bool leftAlign, bool zeroFill, int width, int prec)
{
    TailBuffer buffer;
    switch (spec.render) {
    case Render::Decimal:
    case Render::Hex:
    case Render::HexUpper:
    case Render::Octal:
    case Render::Binary: {
        const int base = spec.render == Render::Decimal ? 10 : spec.render == Render::Octal ? 8 : spec.render == Render::Binary ? 2 : 16;
        unsigned long long magnitude;
        bool negative = false;
        if (arg.kind == ArgKind::Double || arg.isPointer()) {
            const long long value = arg.asSigned();
            negative = value < 0;
            magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        } else if (arg.isUnsigned()) {
            magnitude = arg.unsignedValue;
        } else {
            negative = arg.signedValue < 0;
            // Negating in unsigned arithmetic also works for LLONG_MIN, whose magnitude 2^63 does
            // not fit a signed long long. The sign is kept apart in every base, so -255 in hex
            // gives -ff.
            magnitude = negative ? 0ULL - static_cast<unsigned long long>(arg.signedValue) : static_cast<unsigned long long>(arg.signedValue);
        }
        renderInteger(buffer, magnitude, negative, base, spec.render == Render::HexUpper, zeroFill, width);
        break;
    }
    case Render::Fixed:
        renderDouble(buffer, arg.asDouble(), prec, false);
        break;
    case Render::Trimmed:
        renderDouble(buffer, arg.asDouble(), prec, true);
        break;
    case Render::SmallAware:
        renderSmallAware(buffer, arg.asDouble(), prec);
        break;
    case Render::Char:
        buffer.prepend(static_cast<char>(arg.asSigned() & 0xff));
        break;
    case Render::CText:
        appendCText(out, arg.kind == ArgKind::CText ? static_cast<const char *>(arg.pointer) : nullptr, width, leftAlign);
        return;
    case Render::StringPtr: {
        const auto *text = arg.kind == ArgKind::StringPtr ? static_cast<const std::string *>(arg.pointer) : nullptr;
        if (text) {
            appendPadded(out, text->data(), text->size(), width, leftAlign);
        } else {
            appendPadded(out, "(null)", 6, width, leftAlign);
        }
        return;
    }
    case Render::Spaces: {
        // The argument itself is the count; zero and negative counts write nothing, and the width
        // is not applied.
        const long long count = arg.asSigned();
        if (count > 0) {
            out.append(static_cast<size_t>(std::min<long long>(count, INT_MAX)), ' ');
        }
        return;
    }
    }
    appendPadded(out, buffer.data(), static_cast<size_t>(buffer.length()), width, leftAlign);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads decimal digits, saturating instead of overflowing.
int readNumber(const char *&p)
{
    int value = 0;
    while (isDigit(*p)) {
        // With a 32-bit int the limit is 214748363: one more digit gives at most 2147483639, which
        // fits. Beyond it the value sticks at INT_MAX while the remaining digits are still
        // consumed. No digits at all give 0, the default for width and precision.
        value = value > (INT_MAX - 9) / 10 ? INT_MAX : value * 10 + (*p - '0');
        ++p;
    }
    return value;
}

const Spec *matchSpec(const char *p)
{
    // The first spec whose name p starts with.
    for (const Spec &spec : specs) {
        const char *name = spec.name;
        const char *q = p;
        while (*name && *name == *q) {
            ++name;
            ++q;
        }
        // The whole name matched. gs has to precede g in the table, or its s would be left before
        // the closing brace and the placeholder rejected.
        if (!*name) {
            return &spec;
        }
    }
    return nullptr;
}

} // namespace

GooString *GooString::lowerCase()
{
    lowerCase(*this);
    return this;
}

// Compares bytes with A to Z directly, so the locale has no influence and UTF-8 multibyte
// sequences stay intact.
void GooString::lowerCase(std::string &text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

std::string GooString::toLowerCase(const std::string &text)
{
    std::string lowered = text;
    lowerCase(lowered);
    return lowered;
}

GooString GooString::format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    GooString text = formatv(fmt, args);
    va_end(args);
    return text;
}

GooString GooString::formatv(const char *fmt, va_list args)
{
    GooString text;
    text.appendfv(fmt, args);
    return text;
}

GooString *GooString::appendf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    appendfv(fmt, args);
    va_end(args);
    return this;
}

// On a malformed placeholder the loop is left by break rather than return: text appended so far
// stays, the rest of fmt is dropped, and va_end still runs.
GooString *GooString::appendfv(const char *fmt, va_list argList)
{
    va_list args;
    // The copy leaves the caller's list usable and gives takeArg a true va_list object: where
    // va_list is an array type, the parameter is only a pointer and could not bind to its
    // reference.
    va_copy(args, argList);
    ArgStore taken;
    const char *p = fmt;
    while (*p) {
        if (*p == '{') {
            ++p;
            if (*p == '{') {
                push_back('{');
                ++p;
                continue;
            }
            if (!isDigit(*p)) {
                break;
            }
            const int index = readNumber(p);
            if (*p != ':') {
                break;
            }
            ++p;
            bool leftAlign = false;
            bool zeroFill = false;
            if (*p == '-') {
                leftAlign = true;
                ++p;
            }
            // The 0 is not skipped here; readNumber takes it as a leading zero, so 05 gives width
            // 5.
            if (*p == '0') {
                zeroFill = true;
            }
            const int width = readNumber(p);
            int prec = 0;
            if (*p == '.') {
                ++p;
                prec = readNumber(p);
            }
            const Spec *spec = matchSpec(p);
            if (!spec) {
                break;
            }
            p += std::strlen(spec->name);
            if (*p != '}') {
                break;
            }
            ++p;
            // An index that skips ahead cannot be served, because the types of the arguments
            // between are unknown. An index equal to the count fetches the next argument; a lower
            // one reuses a stored value, so {0:d} {1:s} {0:x} fetches two arguments.
            if (index > taken.size()) {
                break;
            }
            if (index == taken.size()) {
                taken.push(takeArg(spec->kind, args));
            }
            renderArg(*this, *spec, taken[index], leftAlign, zeroFill, width, prec);
        } else if (*p == '}') {
            // A lone closing brace and a doubled one both write a single brace.
            push_back('}');
            ++p;
            if (*p == '}') {
                ++p;
            }
        } else {
            const char *run = p;
            p += std::strcspn(p, "{}");
            std::string::append(run, static_cast<size_t>(p - run));
        }
    }
    va_end(args);
    return this;
}
