/*
 * Converts text between PDF text strings, UTF-8, UTF-16 and code points, classifies characters,
 * and normalizes them to composed compatibility form. One UTF-8 and one UTF-16 decoding loop hand
 * each code point to a callback, so a count and the matching conversion replace broken input with
 * U+FFFD in the same way. PDF text strings are read as UTF-16 units when they start with a byte
 * order mark, otherwise byte by byte through a table. Character properties and mappings come from
 * paged or sorted tables. The normalizer works segment by segment and can return a map from its
 * output back to its input.
 */
#include "base/UTF.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/Memory.h"
#include "base/UnicodeMapRange.h"
#include "base/UnicodeTables.h"

// Indexed by one byte of a text string without a byte order mark. Bytes 0x7f, 0x9f and 0xad have
// no character and give U+FFFD; below 0x80, only 0x18 to 0x1f and 0x7f differ from ASCII.
const Unicode pdfDocEncoding[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, //
    0x0008, 0x0009, 0x000a, 0x000b, 0x000c, 0x000d, 0x000e, 0x000f, //
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017, //
    0x02d8, 0x02c7, 0x02c6, 0x02d9, 0x02dd, 0x02db, 0x02da, 0x02dc, //
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, //
    0x0028, 0x0029, 0x002a, 0x002b, 0x002c, 0x002d, 0x002e, 0x002f, //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, //
    0x0038, 0x0039, 0x003a, 0x003b, 0x003c, 0x003d, 0x003e, 0x003f, //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, //
    0x0048, 0x0049, 0x004a, 0x004b, 0x004c, 0x004d, 0x004e, 0x004f, //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, //
    0x0058, 0x0059, 0x005a, 0x005b, 0x005c, 0x005d, 0x005e, 0x005f, //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, //
    0x0068, 0x0069, 0x006a, 0x006b, 0x006c, 0x006d, 0x006e, 0x006f, //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, //
    0x0078, 0x0079, 0x007a, 0x007b, 0x007c, 0x007d, 0x007e, 0xfffd, //
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, //
    0x2039, 0x203a, 0x2212, 0x2030, 0x201e, 0x201c, 0x201d, 0x2018, //
    0x2019, 0x201a, 0x2122, 0xfb01, 0xfb02, 0x0141, 0x0152, 0x0160, //
    0x0178, 0x017d, 0x0131, 0x0142, 0x0153, 0x0161, 0x017e, 0xfffd, //
    0x20ac, 0x00a1, 0x00a2, 0x00a3, 0x00a4, 0x00a5, 0x00a6, 0x00a7, //
    0x00a8, 0x00a9, 0x00aa, 0x00ab, 0x00ac, 0xfffd, 0x00ae, 0x00af, //
    0x00b0, 0x00b1, 0x00b2, 0x00b3, 0x00b4, 0x00b5, 0x00b6, 0x00b7, //
    0x00b8, 0x00b9, 0x00ba, 0x00bb, 0x00bc, 0x00bd, 0x00be, 0x00bf, //
    0x00c0, 0x00c1, 0x00c2, 0x00c3, 0x00c4, 0x00c5, 0x00c6, 0x00c7, //
    0x00c8, 0x00c9, 0x00ca, 0x00cb, 0x00cc, 0x00cd, 0x00ce, 0x00cf, //
    0x00d0, 0x00d1, 0x00d2, 0x00d3, 0x00d4, 0x00d5, 0x00d6, 0x00d7, //
    0x00d8, 0x00d9, 0x00da, 0x00db, 0x00dc, 0x00dd, 0x00de, 0x00df, //
    0x00e0, 0x00e1, 0x00e2, 0x00e3, 0x00e4, 0x00e5, 0x00e6, 0x00e7, //
    0x00e8, 0x00e9, 0x00ea, 0x00eb, 0x00ec, 0x00ed, 0x00ee, 0x00ef, //
    0x00f0, 0x00f1, 0x00f2, 0x00f3, 0x00f4, 0x00f5, 0x00f6, 0x00f7, //
    0x00f8, 0x00f9, 0x00fa, 0x00fb, 0x00fc, 0x00fd, 0x00fe, 0x00ff, //
};

// Returns the number of bytes written, with no terminator. 0 means that nothing was written,
// because the buffer is too small or u lies above 0x10ffff.
int mapUTF8(Unicode u, char *buf, int bufSize)
{
    if (u <= 0x7f) {
        if (bufSize < 1) {
            return 0;
        }
        buf[0] = static_cast<char>(u);
        return 1;
    }
    if (u <= 0x7ff) {
        if (bufSize < 2) {
            return 0;
        }
        buf[0] = static_cast<char>(0xc0 | (u >> 6));
        buf[1] = static_cast<char>(0x80 | (u & 0x3f));
        return 2;
    }
    if (u <= 0xffff) {
        if (bufSize < 3) {
            return 0;
        }
        // The lead byte carries the top four bits and each continuation byte six more: U+20AC
        // becomes e2 82 ac.
        buf[0] = static_cast<char>(0xe0 | (u >> 12));
        buf[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
        buf[2] = static_cast<char>(0x80 | (u & 0x3f));
        return 3;
    }
    if (u <= 0x10ffff) {
        if (bufSize < 4) {
            return 0;
        }
        buf[0] = static_cast<char>(0xf0 | (u >> 18));
        buf[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3f));
        buf[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
        buf[3] = static_cast<char>(0x80 | (u & 0x3f));
        return 4;
    }
    return 0;
}

// Writes big-endian bytes without a byte order mark. As in mapUTF8, 0 means that nothing was
// written.
int mapUTF16(Unicode u, char *buf, int bufSize)
{
    if (u <= 0xffff) {
        if (bufSize < 2) {
            return 0;
        }
        buf[0] = static_cast<char>(u >> 8);
        buf[1] = static_cast<char>(u & 0xff);
        return 2;
    }
    if (u <= 0x10ffff) {
        if (bufSize < 4) {
            return 0;
        }
        // Subtracting 0x10000 leaves 20 bits, ten for each half: U+1F600 leaves 0xf600, which
        // splits into 0x3d and 0x200 and gives d83d de00.
        const Unicode high = 0xd800 + ((u - 0x10000) >> 10);
        const Unicode low = 0xdc00 + ((u - 0x10000) & 0x3ff);
        buf[0] = static_cast<char>(high >> 8);
        buf[1] = static_cast<char>(high & 0xff);
        buf[2] = static_cast<char>(low >> 8);
        buf[3] = static_cast<char>(low & 0xff);
        return 4;
    }
    return 0;
}

namespace {

constexpr Unicode replacementChar = 0xfffd;

// Reads a two-level table by the high and then the low byte. A page without a character array has
// one type for all its 256 characters. Everything above U+FFFF is 'X', so the letter and number
// tests below are false there.
char unicodeType(Unicode c)
{
    if (c > 0xffff) {
        return 'X';
    }
    const UnicodeTypePage &page = unicodeTypeTable[c >> 8];
    return page.chars ? page.chars[c & 0xff] : page.type;
}

void appendUtf8(std::string &out, Unicode u)
{
    // Four bytes hold the longest sequence, so mapUTF8 returns 0, and nothing is appended, only
    // for values above 0x10ffff.
    char buf[4];
    out.append(buf, mapUTF8(u, buf, sizeof(buf)));
}

// Must use the same limits as mapUTF8, or utf16CountUtf8Bytes would disagree with the text that
// utf16ToUtf8 produces.
int utf8Length(Unicode u)
{
    return u <= 0x7f ? 1 : u <= 0x7ff ? 2 : u <= 0xffff ? 3 : 4;
}

// Björn Höhrmann's UTF-8 automaton: byte classes, then the transitions of the
// states 0 (accept), 12 (reject) and the states waiting for continuation bytes.
constexpr int utf8Accept = 0;
constexpr int utf8Reject = 12;
// The first 256 entries are indexed by byte. A transition is at 256 + state + class; states are
// multiples of 12 because each has a row of 12 classes.
const uint8_t utf8Table[] = {
    // byte classes
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, //
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, //
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, //
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, //
    // transitions
    0, 12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, //
    12, 0, 12, 12, 12, 12, 12, 0, 12, 0, 12, 12, 12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12, //
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12, //
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12, 12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12, //
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, //
};

// Calls emit for every code point of the UTF-8 text. A byte that cannot
// continue the sequence in progress ends that sequence with one U+FFFD and is
// then read again as the start of the next one, so valid text after a broken
// sequence survives.
template<typename Emit>
void decodeUtf8(std::string_view utf8, Emit emit)
{
    int state = utf8Accept;
    Unicode codePoint = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto byte = static_cast<uint8_t>(utf8[i]);
        const int type = utf8Table[byte];
        const int previous = state;
        // A lead byte is masked by its class, a continuation byte adds six bits. For e2 82 ac, e2
        // has class 3 and leaves 0x02, then 82 gives 0x82 and ac gives 0x20ac.
        codePoint = state != utf8Accept ? (byte & 0x3fu) | (codePoint << 6) : (0xffu >> type) & byte;
        state = utf8Table[256 + state + type];
        if (state == utf8Accept) {
            emit(codePoint);
        } else if (state == utf8Reject) {
            emit(replacementChar);
            state = utf8Accept;
            // In c3 41 the 41 breaks the sequence begun by c3, so it is read again and yields A
            // after the U+FFFD. A byte rejected in the accept state must be skipped instead, or
            // the loop would never advance.
            if (previous != utf8Accept) {
                continue;
            }
        }
        ++i;
    }
    // Text that ends inside a sequence gives one U+FFFD for the unfinished part.
    if (state != utf8Accept) {
        emit(replacementChar);
    }
}

// The byte order of a PDF text string: 1 big-endian, -1 little-endian, 0 none.
int textStringByteOrder(std::string_view s)
{
    if (s.size() >= 2) {
        if (s[0] == '\xfe' && s[1] == '\xff') {
            return 1;
        }
        if (s[0] == '\xff' && s[1] == '\xfe') {
            return -1;
        }
    }
    return 0;
}

// The UTF-16 units after the byte order mark; a final odd byte is ignored, and
// a mark with only one byte after it gives nothing.
template<typename Unit>
std::vector<Unit> textStringUnits(std::string_view s, int byteOrder)
{
    std::vector<Unit> units;
    if (s.size() < 4) {
        return units;
    }
    units.reserve((s.size() - 2) / 2);
    for (size_t i = 2; i + 1 < s.size(); i += 2) {
        // The unsigned casts stop bytes from 0x80 up from being sign-extended into the other half
        // of the unit.
        const auto first = static_cast<uint8_t>(s[i]);
        const auto second = static_cast<uint8_t>(s[i + 1]);
        // The bytes 20 ac form 0x20ac in big-endian order and 0xac20 in little-endian order.
        units.push_back(static_cast<Unit>(byteOrder > 0 ? (first << 8) | second : (second << 8) | first));
    }
    return units;
}

bool isHighSurrogate(Unicode u)
{
    return u >= 0xd800 && u <= 0xdbff;
}

bool isLowSurrogate(Unicode u)
{
    return u >= 0xdc00 && u <= 0xdfff;
}

// Both halves must have been checked first. d83d and de00 give 0x10000 + 0xf400 + 0x200 = 0x1f600,
// and the largest pair gives 0x10ffff.
Unicode joinSurrogates(Unicode high, Unicode low)
{
    return 0x10000 + ((high - 0xd800) << 10) + (low - 0xdc00);
}

// Walks NUL-terminated (or max-limited) UTF-16 as utf16ToUtf8 reads it.
template<typename Emit>
void decodeUtf16(const char16_t *utf16, int maxUtf16, Emit emit)
{
    for (int i = 0; i < maxUtf16 && utf16[i] != 0; ++i) {
        const Unicode unit = utf16[i];
        // The bound is tested before the next unit is read, so a high half in the last place
        // allowed by maxUtf16 is not paired with memory beyond it. With terminated text the zero
        // unit is no low half and ends the pairing.
        if (isHighSurrogate(unit) && i + 1 < maxUtf16 && isLowSurrogate(utf16[i + 1])) {
            const Unicode u = joinSurrogates(unit, utf16[i + 1]);
            emit(u <= 0x10ffff ? u : replacementChar);
            // The low half is used up; without this step it would be seen again as a lone half.
            ++i;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            // A lone half is no character and has no valid UTF-8 form.
            emit(replacementChar);
        } else {
            emit(unit);
        }
    }
}

} // namespace

bool isLeftToRightChar(Unicode c)
{
    return unicodeType(c) == 'L';
}

bool isRightToLeftChar(Unicode c)
{
    return unicodeType(c) == 'R';
}

bool isNumberChar(Unicode c)
{
    return unicodeType(c) == '#';
}

bool isLetterOrNumberChar(Unicode c)
{
    const char type = unicodeType(c);
    return type == 'L' || type == 'R' || type == '#';
}

// Ends at U+FB4F, so the Arabic presentation forms that start at U+FB50 are not included.
bool isPresentationFormChar(Unicode c)
{
    return c >= 0xfb00 && c <= 0xfb4f;
}

bool isUnicodeWhitespace(Unicode c)
{
    // Must stay in ascending order, because it is searched by bisection.
    static const Unicode whitespace[] = {0x0009, 0x000a, 0x000b, 0x000c, 0x000d, 0x0020, 0x0085, 0x00a0, 0x2000, 0x2001, 0x2002, 0x2003,
                                         0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000};
    return std::binary_search(std::begin(whitespace), std::end(whitespace), c);
}

// Besides surrogates and values above 0x10ffff, this refuses the noncharacters: U+FDD0 to U+FDEF
// and the last two code points of each plane. For 0x1ffff the mask gives 0xfffe, so it is refused.
bool isValidUnicodeCodePoint(Unicode u)
{
    return u <= 0x10ffff && !(u >= 0xd800 && u <= 0xdfff) && !(u >= 0xfdd0 && u <= 0xfdef) && (u & 0xfffe) != 0xfffe;
}

// The limit keeps the page index inside the table. A null page means that none of its 256
// characters changes, so c comes back as it is.
static Unicode lookupCasePage(const Unicode *const *table, Unicode c)
{
    if (c >= caseFoldLimit) {
        return c;
    }
    const Unicode *page = table[c >> 8];
    return page ? page[c & 0xff] : c;
}

// The result is one code point, so a folding that needs several characters cannot be expressed
// here.
Unicode foldCaseChar(Unicode c)
{
    return lookupCasePage(caseFoldTable, c);
}

Unicode toUpperChar(Unicode c)
{
    return lookupCasePage(caseUpperTable, c);
}

std::vector<Unicode> TextStringToUCS4(std::string_view s)
{
    const int byteOrder = textStringByteOrder(s);
    if (byteOrder != 0) {
        // The units are widened to 32 bits because utf16ToUCS4 takes its UTF-16 that way. A string
        // with nothing after the mark gives an empty result.
        const std::vector<Unicode> units = textStringUnits<Unicode>(s, byteOrder);
        return utf16ToUCS4(units.data(), static_cast<int>(units.size()));
    }
    std::vector<Unicode> result;
    result.reserve(s.size());
    for (char c : s) {
        result.push_back(pdfDocEncoding[static_cast<uint8_t>(c)]);
    }
    return result;
}

// Differs from TextStringToUCS4 on marked strings: utf16ToUtf8 stops at a zero unit and keeps
// noncharacters, while utf16ToUCS4 goes on past zeros and replaces noncharacters with U+FFFD.
std::string TextStringToUtf8(const std::string &s)
{
    const int byteOrder = textStringByteOrder(s);
    if (byteOrder != 0) {
        const std::vector<char16_t> units = textStringUnits<char16_t>(s, byteOrder);
        return utf16ToUtf8(units.data(), static_cast<int>(units.size()));
    }
    std::string result;
    result.reserve(s.size());
    for (char c : s) {
        appendUtf8(result, pdfDocEncoding[static_cast<uint8_t>(c)]);
    }
    return result;
}

std::vector<Unicode> utf8ToUCS4(std::string_view utf8)
{
    std::vector<Unicode> result;
    // Each code point or replacement accounts for at least one byte, so the byte count is enough
    // room.
    result.reserve(utf8.size());
    decodeUtf8(utf8, [&result](Unicode u) { result.push_back(u); });
    return result;
}

// A leading byte order mark counts as one unit here, although utf8ToUtf16 drops it when text
// follows.
int utf8CountUtf16CodeUnits(std::string_view utf8)
{
    int count = 0;
    decodeUtf8(utf8, [&count](Unicode u) { count += u > 0xffff ? 2 : 1; });
    return count;
}

std::u16string utf8ToUtf16(std::string_view utf8)
{
    // Only a mark followed by text is removed; the three bytes alone are decoded to U+FEFF.
    if (utf8.size() > 3 && utf8.substr(0, 3) == "\xef\xbb\xbf") {
        utf8.remove_prefix(3);
    }
    std::u16string result;
    // UTF-16 never needs more units than UTF-8 has bytes: the longest sequence, four bytes,
    // becomes two units.
    result.reserve(utf8.size());
    decodeUtf8(utf8, [&result](Unicode u) {
        if (u > 0xffff) {
            result.push_back(static_cast<char16_t>(0xd800 + ((u - 0x10000) >> 10)));
            result.push_back(static_cast<char16_t>(0xdc00 + ((u - 0x10000) & 0x3ff)));
        } else {
            result.push_back(static_cast<char16_t>(u));
        }
    });
    return result;
}

// Produces what textStringByteOrder recognises as big-endian: A becomes fe ff 00 41. Empty text
// stays empty and gets no mark.
std::string utf8ToUtf16WithBom(std::string_view utf8)
{
    if (utf8.empty()) {
        return {};
    }
    const std::u16string units = utf8ToUtf16(utf8);
    std::string result("\xfe\xff");
    result.reserve(2 + 2 * units.size());
    for (char16_t unit : units) {
        result.push_back(static_cast<char>(unit >> 8));
        result.push_back(static_cast<char>(unit & 0xff));
    }
    return result;
}

// The text must end with a zero unit, since no length is given. The terminator is not counted.
int utf16CountUtf8Bytes(const char16_t *utf16)
{
    int count = 0;
    decodeUtf16(utf16, INT_MAX, [&count](Unicode u) { count += utf8Length(u); });
    return count;
}

// Stops at maxUtf16 units or at a zero unit, whichever comes first, so text shorter than the limit
// needs a terminator.
std::string utf16ToUtf8(const char16_t *utf16, int maxUtf16)
{
    std::string result;
    decodeUtf16(utf16, maxUtf16, [&result](Unicode u) { appendUtf8(result, u); });
    return result;
}

// Here the length alone ends the text, and zero units are kept as characters.
std::vector<Unicode> utf16ToUCS4(const Unicode *utf16, int utf16Len)
{
    std::vector<Unicode> result;
    // A negative length would turn into a huge size_t, so it is raised to 0; the loop then does
    // not run.
    result.reserve(std::max(utf16Len, 0));
    for (int i = 0; i < utf16Len; ++i) {
        Unicode u = utf16[i];
        if (isHighSurrogate(u) && i + 1 < utf16Len && isLowSurrogate(utf16[i + 1])) {
            u = joinSurrogates(u, utf16[i + 1]);
            ++i;
        }
        // Halves that found no partner are still surrogates at this point, so this check replaces
        // them, along with noncharacters.
        result.push_back(isValidUnicodeCodePoint(u) ? u : replacementChar);
    }
    return result;
}

namespace {

// Precomposed syllables are laid out by leading consonant, vowel and trailing consonant, so
// composing them is arithmetic: SBase + (L * 21 + V) * 28 + T, where T = 0 means no trailing
// consonant. That makes 19 * 21 * 28 = 11172 syllables.
constexpr Unicode hangulSBase = 0xac00;
constexpr Unicode hangulLBase = 0x1100;
constexpr Unicode hangulVBase = 0x1161;
constexpr Unicode hangulTBase = 0x11a7;
constexpr Unicode hangulLCount = 19;
constexpr Unicode hangulVCount = 21;
constexpr Unicode hangulTCount = 28;
constexpr Unicode hangulSCount = hangulLCount * hangulVCount * hangulTCount;

bool isHangulL(Unicode u)
{
    return u >= hangulLBase && u < hangulLBase + hangulLCount;
}

bool isHangulV(Unicode u)
{
    return u >= hangulVBase && u < hangulVBase + hangulVCount;
}

// Trailing consonants proper; U+11A7 itself stands for "no trailing part".
bool isHangulT(Unicode u)
{
    return u > hangulTBase && u < hangulTBase + hangulTCount;
}

bool isHangulSyllable(Unicode u)
{
    return u >= hangulSBase && u < hangulSBase + hangulSCount;
}

// Takes in U+11A7, which isHangulT leaves out, so the normalizer passes it through its Hangul
// branch unchanged.
bool isHangul(Unicode u)
{
    return isHangulL(u) || isHangulV(u) || (u >= hangulTBase && u < hangulTBase + hangulTCount) || isHangulSyllable(u);
}

// 0 marks a starter, a character that begins a new segment in the normalizer. Values beyond
// Unicode also give 0, which keeps the page index in range.
int combiningClass(Unicode u)
{
    if (u >= 0x110000) {
        return 0;
    }
    const unsigned char *page = combiningClassTable[u >> 8];
    return page ? page[u & 0xff] : 0;
}

// Bisection needs the table sorted by code. Null means that the character stands for itself.
const DecompositionEntry *findDecomposition(Unicode u)
{
    const DecompositionEntry *end = decompositionTable + decompositionTableSize;
    const DecompositionEntry *entry = std::lower_bound(decompositionTable, end, u, [](const DecompositionEntry &e, Unicode c) { return e.code < c; });
    return entry != end && entry->code == u ? entry : nullptr;
}

// The table must be sorted by first and then by second character, as the comparison reads it. The
// composite is stored only when the pair is found.
bool findComposite(Unicode first, Unicode second, Unicode *composite)
{
    const CompositionEntry *end = compositionTable + compositionTableSize;
    const CompositionEntry *entry = std::lower_bound(compositionTable, end, std::make_pair(first, second), [](const CompositionEntry &e, const std::pair<Unicode, Unicode> &key) {
        return e.first < key.first || (e.first == key.first && e.second < key.second);
    });
    if (entry != end && entry->first == first && entry->second == second) {
        *composite = entry->composite;
        return true;
    }
    return false;
}

} // namespace

// Gives one output element per byte, so a character that maps to several bytes takes several
// elements. Both results are malloc blocks for the caller to free. When inIdx is null and n is
// positive, *outIdx is left untouched.
void unicodeToAscii7(const Unicode *in, int n, Unicode **out, int *outLen, const int *inIdx, int **outIdx)
{
    if (n <= 0) {
        *out = nullptr;
        *outLen = 0;
        if (outIdx) {
            *outIdx = nullptr;
        }
        return;
    }
    // The table of the resident "ASCII7" map, which no data directory can
    // replace.
    const bool withIndices = inIdx && outIdx;
    std::string bytes;
    std::vector<int> indices;
    for (int i = 0; i < n; ++i) {
        char buf[8];
        const UnicodeMapRange *range = findUnicodeMapRange(ascii7UnicodeMapRanges, in[i]);
        int len = range ? writeUnicodeMapRange(*range, in[i], buf, sizeof(buf)) : 0;
        // An unmapped character still yields one byte, so the output is never empty here and the
        // allocation below never gets count 0.
        if (len == 0) {
            buf[0] = 0x1f;
            len = 1;
        }
        bytes.append(buf, len);
        if (withIndices) {
            // Each byte points back to its character. With inIdx {5, 6, 7} and a first character
            // of two bytes, the map becomes {5, 5, 6, 7}.
            indices.insert(indices.end(), len, inIdx[i]);
        }
    }

    // Every byte stands for itself (through PDFDocEncoding the 0x1F of an
    // unmapped character would turn into a tilde).
    const int count = static_cast<int>(bytes.size());
    *out = static_cast<Unicode *>(gmallocnChecked(count, sizeof(Unicode)));
    std::transform(bytes.begin(), bytes.end(), *out, [](char c) { return static_cast<Unicode>(static_cast<unsigned char>(c)); });
    *outLen = count;
    if (withIndices) {
        *outIdx = static_cast<int *>(gmallocnChecked(count + 1, sizeof(int)));
        // One closing entry follows the map, copied from inIdx[n], so inIdx must hold n + 1
        // entries.
        std::copy(indices.begin(), indices.end(), *outIdx);
        (*outIdx)[count] = inIdx[n];
    }
}

// A first pass sums the decomposed lengths to size the output, and the second decomposes, orders
// and composes in place. Ordering keeps the length and composing only shrinks it, so the blocks
// cannot overflow. The returned text and the optional index map belong to the caller. For n = 0
// the text is empty but still a block.
Unicode *unicodeNormalizeNFKC(const Unicode *in, int n, int *outLen, int **indices, bool reverseRTL)
{
    long long size = 0;
    for (int i = 0; i < n; ++i) {
        const DecompositionEntry *d = (isHangulL(in[i]) || isHangulSyllable(in[i])) ? nullptr : findDecomposition(in[i]);
        size += d ? d->length : 1;
    }
    // One more slot for the index map's final entry; an impossible size is
    // passed on as such so that the allocator reports it.
    const int slots = size + 1 > INT_MAX ? -1 : static_cast<int>(size + 1);
    auto *out = static_cast<Unicode *>(gmallocnChecked(slots, sizeof(Unicode)));
    int *idx = indices ? static_cast<int *>(gmallocnChecked(slots, sizeof(int))) : nullptr;

    // o counts the output written and v the input read; each round of the loop takes at least one
    // input character.
    int o = 0;
    int v = 0;
    while (v < n) {
        const Unicode u = in[v];
        if (isHangul(u)) {
            Unicode result = u;
            const int start = v++;
            if (isHangulL(u) && v < n && isHangulV(in[v])) {
                // U+1112, U+1161 gives 0xac00 + (18 * 21 + 0) * 28 = 0xd558; a following U+11AB
                // adds 4 and gives U+D55C.
                result = hangulSBase + ((u - hangulLBase) * hangulVCount + (in[v] - hangulVBase)) * hangulTCount;
                ++v;
                if (v < n && isHangulT(in[v])) {
                    result += in[v] - hangulTBase;
                    ++v;
                }
            } else if (isHangulSyllable(u) && (u - hangulSBase) % hangulTCount == 0 && v < n && isHangulT(in[v])) {
                // A remainder of 0 means that the syllable has no trailing consonant yet, so one
                // can be added. Syllables that already have one are left alone.
                result += in[v] - hangulTBase;
                ++v;
            }
            out[o] = result;
            if (idx) {
                // A composed syllable points back to the first of the characters it was built
                // from.
                idx[o] = start;
            }
            ++o;
            continue;
        }

        // A segment is one character and the marks after it. The loop takes the first character
        // whatever its class, so text that begins with a mark still advances.
        const int segmentStart = o;
        do {
            const DecompositionEntry *d = findDecomposition(in[v]);
            // The parts are copied as they stand and not looked up again.
            const Unicode *parts = d ? decompositionData + d->offset : &in[v];
            const int count = d ? d->length : 1;
            const bool reverse = reverseRTL && isRightToLeftChar(in[v]);
            for (int k = 0; k < count; ++k) {
                // With reverseRTL the parts of a right-to-left character are written last to
                // first; the order of the input characters themselves does not change.
                out[o] = parts[reverse ? count - 1 - k : k];
                if (idx) {
                    // All parts of a decomposition point back to the same input character.
                    idx[o] = v;
                }
                ++o;
            }
            ++v;
        } while (v < n && combiningClass(in[v]) != 0);

        // Canonical ordering: stable insertion by combining class, within runs
        // of marks only; a starter from a decomposition never moves, and no
        // mark moves past one.
        for (int i = segmentStart + 2; i < o; ++i) {
            const Unicode c = out[i];
            const int cIdx = idx ? idx[i] : 0;
            const int cls = combiningClass(c);
            if (cls == 0) {
                continue;
            }
            int j = i;
            // The strict comparison keeps marks of equal class in their order. U+0301 with class
            // 230 before U+0323 with class 220 changes places; a starter has class 0, which is
            // never greater, so it stops the search.
            while (j > segmentStart + 1 && combiningClass(out[j - 1]) > cls) {
                out[j] = out[j - 1];
                if (idx) {
                    // Map entries travel with their characters, so the map need not ascend within
                    // a segment.
                    idx[j] = idx[j - 1];
                }
                --j;
            }
            out[j] = c;
            if (idx) {
                idx[j] = cIdx;
            }
        }

        int composed = 0;
        Unicode composite;
        // Each composite replaces the first character and is tried with the next one: for a,
        // U+0323, U+0302 the first two are looked up, and if they combine, the result is looked up
        // with U+0302. The first pair without a composite ends the loop.
        while (segmentStart + composed + 1 < o && findComposite(out[segmentStart], out[segmentStart + composed + 1], &composite)) {
            out[segmentStart] = composite;
            ++composed;
        }
        if (composed > 0) {
            // Moves what is left of the segment down over the characters that were absorbed. Their
            // map entries are dropped, and the composite keeps the entry of the first character.
            for (int i = segmentStart + 1; i + composed < o; ++i) {
                out[i] = out[i + composed];
                if (idx) {
                    idx[i] = idx[i + composed];
                }
            }
            o -= composed;
        }
    }

    *outLen = o;
    if (idx) {
        // The closing entry uses the extra slot and lets a caller read the end of the last
        // character's source range as it reads the others.
        idx[o] = n;
        *indices = idx;
    }
    return out;
}

// Keeps the parts of right-to-left characters in table order.
Unicode *unicodeNormalizeNFKC(const Unicode *in, int n, int *outLen, int **indices)
{
    return unicodeNormalizeNFKC(in, n, outLen, indices, false);
}
