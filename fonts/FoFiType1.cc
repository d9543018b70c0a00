/*
 * Reads the font name and the encoding from the clear text of a Type 1 font. The constructor first
 * joins the segments of a PFB file into one buffer; the getters then run parse on first use and
 * return what it stored. The encoding is either the shared standard table or an array inside the
 * object, whose pointers refer to strings the object also holds, so it must not outlive the
 * object.
 */
#include "fonts/FoFiType1.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/Memory.h"
#include "fonts/FoFiEncodings.h"

namespace {

// A slash does not separate, so "65/A" arrives as one token and parseEncodingArray has to split
// it.
bool isSeparator(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The next token at or after pos, or an empty view at the end; pos moves past it.
std::string_view nextToken(std::string_view text, size_t &pos)
{
    while (pos < text.size() && isSeparator(text[pos])) {
        ++pos;
    }
    const size_t start = pos;
    while (pos < text.size() && !isSeparator(text[pos])) {
        ++pos;
    }
    return text.substr(start, pos - start);
}

// The code of an encoding entry: "8#" and octal digits, or a decimal number
// with an optional sign; the longest valid prefix counts.
long parseCode(std::string_view text)
{
    long value = 0;
    if (text.size() > 2 && text[0] == '8' && text[1] == '#') {
        // 8#101 runs through 1 and 8 to 65. The bound on value stops long digit strings before
        // they overflow; a result that large is above 255, and the caller drops it.
        for (size_t i = 2; i < text.size() && text[i] >= '0' && text[i] <= '7' && value < 0x10000; ++i) {
            value = value * 8 + (text[i] - '0');
        }
        return value;
    }
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) {
        ++i;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 0x10000; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

} // namespace

std::unique_ptr<FoFiType1> FoFiType1::make(const unsigned char *buffer, int length)
{
    return std::unique_ptr<FoFiType1>(new FoFiType1(buffer, length));
}

FoFiType1::FoFiType1(const unsigned char *bufferA, int lengthA) : FoFiBase(bufferA, lengthA, false)
{
    if (length > 0 && buffer[0] == 0x80) {
        unwrapPFB();
    }
}

FoFiType1::~FoFiType1() = default;

std::string FoFiType1::getName()
{
    if (!parsed) {
        parse();
    }
    return name;
}

const char *const *FoFiType1::getEncoding()
{
    if (!parsed) {
        parse();
    }
    return encoding;
}

// Copies the data of the text (1) and binary (2) segments one after another and stops at another
// type or a damaged header, keeping what it has. The segments lie in the file without overlap, so
// length bytes are enough for the result.
void FoFiType1::unwrapPFB()
{
    auto *unwrapped = static_cast<unsigned char *>(gmalloc(length));
    int unwrappedLength = 0;
    int pos = 0;
    bool ok = true;
    while (pos < length && getU8(pos, &ok) == 0x80) {
        const int type = getU8(pos + 1, &ok);
        if (!ok || (type != 1 && type != 2)) {
            break;
        }
        const unsigned int segmentLength = getU32LE(pos + 2, &ok);
        // The unsigned comparison comes first because a length such as 0x80000000 would turn
        // negative in the cast.
        if (!ok || segmentLength > static_cast<unsigned int>(length) || !checkRegion(pos + 6, static_cast<int>(segmentLength))) {
            break;
        }
        std::memcpy(unwrapped + unwrappedLength, buffer + pos + 6, segmentLength);
        unwrappedLength += static_cast<int>(segmentLength);
        pos += static_cast<int>(segmentLength) + 6;
    }
    replaceBuffer(unwrapped, unwrappedLength, true);
}

void FoFiType1::parse()
{
    const std::string_view text(reinterpret_cast<const char *>(buffer), static_cast<size_t>(length));
    size_t pos = 0;
    // The first usable name and encoding win, and the scan ends once it has both. An encoding in
    // another form is passed over and leaves the pointer null.
    while (name.empty() || !encoding) {
        const std::string_view token = nextToken(text, pos);
        if (token.empty()) {
            break;
        }
        if (token == "/FontName" && name.empty()) {
            const std::string_view value = nextToken(text, pos);
            if (!value.empty()) {
                name = value.substr(1);
            }
        } else if (token == "/Encoding" && !encoding) {
            const std::string_view first = nextToken(text, pos);
            const std::string_view second = nextToken(text, pos);
            if (first == "StandardEncoding" && second == "def") {
                encoding = fofiType1StandardEncoding;
            } else if (first == "256" && second == "array") {
                parseEncodingArray(pos);
            }
        }
    }
    // Set even when nothing was found, so the getters do not scan again.
    parsed = true;
}

// Reads entries such as "dup 65 /A put" until "def" or the end of the text, skipping other tokens.
// Codes without an entry stay null, and a later entry for the same code replaces the earlier one.
void FoFiType1::parseEncodingArray(size_t &pos)
{
    const std::string_view text(reinterpret_cast<const char *>(buffer), static_cast<size_t>(length));
    ownedEncoding.fill(nullptr);
    encoding = ownedEncoding.data();
    for (;;) {
        const std::string_view token = nextToken(text, pos);
        if (token.empty() || token == "def") {
            break;
        }
        if (token != "dup") {
            continue;
        }
        std::string_view codeText = nextToken(text, pos);
        std::string_view glyphName;
        const size_t slash = codeText.find('/');
        if (slash != std::string_view::npos) {
            glyphName = codeText.substr(slash);
            codeText = codeText.substr(0, slash);
        } else {
            glyphName = nextToken(text, pos);
        }
        const long code = parseCode(codeText);
        if (code >= 0 && code <= 255 && glyphName.size() > 1) {
            ownedEncodingNames[code] = glyphName.substr(1);
            // Taken after the assignment, which may move the string's characters.
            ownedEncoding[code] = ownedEncodingNames[code].c_str();
        }
    }
}
