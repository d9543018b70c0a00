/*
 * Turns arbitrary bytes into text that a PostScript reader takes as intended: string literals,
 * names, comment lines and page labels. Bytes that would be misread in the given setting are
 * escaped. Comment text and labels may come as UTF-16BE with a byte-order mark and are first cut
 * down to the low byte of each unit, so characters above 255 lose their identity.
 */
#include "postscript/PSOutputDev.h"

#include <cstdio>

#include "fonts/FoFiPostScript.h"

namespace {

// Writes three digits even for small values, so that a digit following in the text is not read as
// part of the escape.
void appendOctal(std::string &out, unsigned char c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
}

bool isUtf16BE(std::string_view s)
{
    return s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xfe && static_cast<unsigned char>(s[1]) == 0xff;
}

// The low byte of every UTF-16BE unit after the byte-order mark.
std::string lowBytes(std::string_view s, bool dropFinalZero)
{
    std::string out;
    // Index 2 is the high byte of the first unit, so low bytes start at 3: FE FF 00 41 00 42 gives
    // "AB".
    for (size_t i = 3; i < s.size(); i += 2) {
        out.push_back(s[i]);
    }
    // A final zero unit is dropped as a terminator. The size test guarantees that there is a byte
    // to remove.
    if (dropFinalZero && s.size() >= 4 && s.size() % 2 == 0 && s[s.size() - 2] == 0 && s[s.size() - 1] == 0) {
        out.pop_back();
    }
    return out;
}

}

std::string psStringLiteral(std::string_view s, bool breakLines)
{
    std::string out = "(";
    int lineLength = 1;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // PostScript skips a backslash and newline inside a string, so the value is unchanged. A
        // percent sign right after the break goes out in octal, or the line would look like a
        // comment.
        if (breakLines && lineLength >= 64) {
            out += "\\\n";
            lineLength = 0;
        }
        if (c == '(' || c == ')' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
            lineLength += 2;
        } else if (c >= 0x20 && c <= 0x7f && !(c == '%' && breakLines && lineLength == 0)) {
            out.push_back(ch);
            lineLength += 1;
        } else {
            appendOctal(out, c);
            lineLength += 4;
        }
    }
    out.push_back(')');
    return out;
}

std::string psNameBody(std::string_view s)
{
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // Each of these bytes would end the name or start another token. A space becomes "#20", so
        // "A B" gives "A#20B".
        if (c <= 0x20 || c >= 0x7f || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == '\\' || c == ']' || c == '{' || c == '}') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "#%02x", c);
            out += buf;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::string filterPSName(std::string_view s)
{
    std::string out;
    // A name of digits alone would be read as a number.
    if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        out.push_back('f');
    }
    return out + fofiPSName(s);
}

std::string psTextLine(std::string_view s)
{
    std::string text;
    if (isUtf16BE(s)) {
        text = lowBytes(s, false);
        // The view now points into text, which must live as long as the loop below.
        s = text;
    }
    std::string out;
    size_t count = 0;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
            count += 2;
        } else if (c >= 0x20 && c <= 0x7e && !(c == '(' && out.empty())) {
            out.push_back(ch);
            count += 1;
        } else {
            appendOctal(out, c);
            count += 4;
        }
        // Tested after a whole escape is appended, so none is cut in half; the text can reach 203
        // characters.
        if (count >= 200) {
            break;
        }
    }
    out.push_back('\n');
    return out;
}

std::string filterPSLabel(std::string_view label, bool *needParens)
{
    std::string text;
    if (isUtf16BE(label)) {
        text = lowBytes(label, true);
        label = text;
    }
    std::string out;
    // An empty label counts as not numeric and so needs parentheses; "12" does not, "iv" does.
    bool allDigits = !label.empty();
    for (const char ch : label) {
        if (out.size() >= 200) {
            break;
        }
        const auto c = static_cast<unsigned char>(ch);
        if (c < '0' || c > '9') {
            allDigits = false;
        }
        if (c == '(' || c == ')' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c >= 0x20 && c <= 0x7e) {
            out.push_back(ch);
        } else {
            appendOctal(out, c);
        }
    }
    if (needParens) {
        *needParens = !allDigits;
    }
    return out;
}
