/*
 * Turns arbitrary names and bytes into PostScript tokens and writes the parent dictionary of a
 * composite font. The two escaping functions work byte by byte, while the parent writer copies its
 * name and matrix line as given. String and dictionary text leaves through the caller's output
 * callback; an escaped name is returned instead.
 */
#include "fonts/FoFiPostScript.h"

#include "base/GooString.h"

namespace {

bool isRegularNameChar(unsigned char c)
{
    // Space and controls lie at or below 0x20, DEL is 0x7f, and higher bytes are not ASCII.
    if (c <= 0x20 || c >= 0x7f) {
        return false;
    }
    switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
    case '#':
        return false;
    default:
        return true;
    }
}

} // namespace

std::string fofiPSName(std::string_view text)
{
    static const char hexDigits[] = "0123456789abcdef";
    std::string name;
    name.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isRegularNameChar(c)) {
            name.push_back(ch);
        } else {
            name.push_back('#');
            name.push_back(hexDigits[c >> 4]);
            name.push_back(hexDigits[c & 0x0f]);
        }
    }
    return name;
}

void writePSString(std::string_view text, FontOutputFunc outputFunc, void *outputStream)
{
    std::string line = "(";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '(' || c == ')' || c == '\\') {
            line.push_back('\\');
            line.push_back(ch);
        } else if (c < 0x20 || c >= 0x80) {
            // Three digits are written even for small values, so a digit that follows in the text
            // cannot join the escape. Byte 0xe9 becomes \351.
            line.push_back('\\');
            line.push_back(static_cast<char>('0' + ((c >> 6) & 7)));
            line.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
            line.push_back(static_cast<char>('0' + (c & 7)));
        } else {
            line.push_back(ch);
        }
        // Tested only after a whole character, so no escape is split across lines. PostScript
        // drops the backslash and newline from the string.
        if (line.size() >= 64) {
            line += "\\\n";
            outputFunc(outputStream, line.data(), line.size());
            line.clear();
        }
    }
    line.push_back(')');
    outputFunc(outputStream, line.data(), line.size());
}

// fontName is inserted unescaped, so it must already be a valid name token.
void writeType0Parent(const std::string &fontName, const std::string &fontMatrixLine, int nBlocks, FontOutputFunc outputFunc, void *outputStream)
{
    GooString out("16 dict begin\n");
    out.append("/FontName /" + fontName + " def\n");
    out.append("/FontType 0 def\n");
    out.append(fontMatrixLine);
    out.append("/FMapType 2 def\n");
    out.append("/Encoding [\n");
    // The identity encoding lets high byte i of a code select descendant i.
    for (int i = 0; i < nBlocks; ++i) {
        out.appendf("{0:d}\n", i);
    }
    out.append("] def\n");
    out.append("/FDepVector [\n");
    for (int i = 0; i < nBlocks; ++i) {
        out.append("/" + fontName);
        out.appendf("_{0:02x} findfont\n", i);
    }
    out.append("] def\n");
    out.append("FontName currentdict end definefont pop\n");
    outputFunc(outputStream, out.data(), out.size());
}
