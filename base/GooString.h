#pragma once

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>

#include "base/Export.h"

// The byte string of the library: a std::string whose bytes are never
// interpreted (NUL allowed), plus a positional formatter.
//
// Formatter placeholders are {N:[-][0][width][.prec]spec}; N numbers the
// arguments, every index must first appear in increasing order and may then be
// repeated. "{{" and "}}" write single braces. Specs and the argument each one
// reads:
//   d x X o b                  int            (decimal, hex, HEX, octal, binary)
//   ud ux uX uo ub             unsigned int
//   ld lx lX lo lb             long
//   uld ulx ulX ulo ulb        unsigned long
//   lld llx llX llo llb        long long
//   ulld ullx ullX ullo ullb   unsigned long long
//   f                          double, fixed point with prec decimals
//   g                          double, at most prec decimals, trailing zeros trimmed
//   gs                         double, like g with more decimals for |x| < 0.1
//   c                          int, written as one byte
//   s                          const char* (null writes "(null)")
//   t                          const GooString* or const std::string* (null writes "(null)")
//   w                          int, that many spaces
// Doubles never use an exponent. A malformed placeholder ends the expansion.
class VELDRIN_EXPORT GooString : public std::string
{
public:
    GooString() = default;
    GooString(const GooString &) = default;
    GooString(GooString &&) = default;
    GooString &operator=(const GooString &) = default;
    GooString &operator=(GooString &&) = default;

    explicit GooString(const char *text) : std::string(text ? text : "") { }
    GooString(const char *bytes, size_t length) : std::string(bytes, length) { }
    explicit GooString(std::string_view text) : std::string(text) { }
    explicit GooString(const std::string &text) : std::string(text) { }
    explicit GooString(std::string &&text) : std::string(std::move(text)) { }
    // A copy of the bytes of text, or the empty string for null.
    explicit GooString(const GooString *text) : std::string(text ? static_cast<const std::string &>(*text) : std::string()) { }
    // At most length bytes of text starting at index (nothing past its end).
    GooString(const GooString *text, size_t index, size_t length) : std::string(*text, std::min(index, text->size()), length) { }

    // Null gives the empty string.
    GooString &operator=(const GooString *text)
    {
        if (text != this) {
            assign(text ? static_cast<const std::string &>(*text) : std::string());
        }
        return *this;
    }

    std::unique_ptr<GooString> copy() const { return std::make_unique<GooString>(this); }

    const std::string &toStr() const { return *this; }
    std::string &toNonConstStr() { return *this; }

    int getLength() const { return static_cast<int>(size()); }
    char getChar(size_t i) const { return (*this)[i]; }
    void setChar(size_t i, char c) { (*this)[i] = c; }

    using std::string::append;
    GooString *append(char c)
    {
        push_back(c);
        return this;
    }
    GooString *append(const GooString *text)
    {
        std::string::append(*text);
        return this;
    }
    GooString *append(const std::string &text)
    {
        std::string::append(text);
        return this;
    }
    GooString *append(const char *text)
    {
        std::string::append(text);
        return this;
    }
    GooString *append(const char *bytes, size_t length)
    {
        std::string::append(bytes, length);
        return this;
    }

    // Positions past the end insert at the end.
    using std::string::insert;
    GooString *insert(int i, char c) { return insert(i, &c, 1); }
    GooString *insert(int i, const GooString *text) { return insert(i, text->data(), text->size()); }
    GooString *insert(int i, const std::string &text) { return insert(i, text.data(), text.size()); }
    GooString *insert(int i, const char *text) { return insert(i, std::string_view(text)); }
    GooString *insert(int i, std::string_view text) { return insert(i, text.data(), text.size()); }
    GooString *insert(int i, const char *bytes, size_t length)
    {
        std::string::insert(clampPosition(i), bytes, length);
        return this;
    }

    // Deletes n bytes starting at i (nothing past the end).
    GooString *del(size_t i, size_t n = 1)
    {
        if (i < size()) {
            erase(i, n);
        }
        return this;
    }

    // Byte-wise comparisons (negative, zero, positive).
    int cmp(const GooString *other) const { return compare(*other); }
    int cmp(const std::string &other) const { return compare(other); }
    int cmp(const char *other) const { return compare(other); }
    int cmpN(const GooString *other, size_t n) const { return compare(0, n, *other, 0, n); }
    int cmpN(const char *other, size_t n) const { return compare(0, n, std::string_view(other).substr(0, n)); }

    // UTF-16 big-endian (FE FF) and little-endian (FF FE) byte-order marks.
    bool hasUnicodeMarker() const { return size() >= 2 && (*this)[0] == '\xfe' && (*this)[1] == '\xff'; }
    bool hasUnicodeMarkerLE() const { return size() >= 2 && (*this)[0] == '\xff' && (*this)[1] == '\xfe'; }
    bool hasJustUnicodeMarker() const { return size() == 2 && hasUnicodeMarker(); }
    void prependUnicodeMarker() { std::string::insert(0, "\xfe\xff", 2); }

    // Lowers 'A'..'Z' only; every other byte stays.
    GooString *lowerCase();
    static void lowerCase(std::string &text);
    static std::string toLowerCase(const std::string &text);

    static GooString format(const char *fmt, ...);
    static GooString formatv(const char *fmt, va_list args);
    GooString *appendf(const char *fmt, ...);
    GooString *appendfv(const char *fmt, va_list args);

private:
    size_t clampPosition(int i) const { return i < 0 ? 0 : std::min(static_cast<size_t>(i), size()); }
};
