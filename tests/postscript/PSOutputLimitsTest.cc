// Printers' implementation limits (tighter than the reference
// interpreter's): no array or procedure of more than 65,535 elements and no
// string of more than 65,535 bytes in the PostScript we write, at levels 1
// to 3, for corpus files and for pages built to need more.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "tests/postscript/PSOutputDevTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

// The largest count that still passes: the checks compare with >, so 65,535 is accepted and 65,536
// is not.
constexpr size_t printerLimit = 65535;

// Result of one scan. The scan stops at the first fault, so the counts cover the whole program
// only when fault is empty.
struct LimitScan
{
    // Elements are counted per level: a nested array adds one to its parent, whatever it holds
    // itself.
    size_t mostElements = 0; // of any { } or [ ]
    size_t longestString = 0; // decoded bytes of any ( ), < > or <~ ~>
    // Counts procedures as well as arrays, each when its closing bracket is reached.
    size_t arrays = 0;
    size_t strings = 0;
    size_t dataSections = 0;
    std::string fault; // empty when the program scanned cleanly
    // Stays empty while the counts are within printerLimit. Arrays and strings share it, so the
    // later record over the limit replaces the earlier one.
    std::string worst; // where the largest count was seen
};

bool isWhite(char c)
{
    // PostScript treats the null byte as white space too, so it separates tokens like a blank.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0';
}

bool isDelimiter(char c)
{
    return isWhite(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// How the data that follow an operator at the top level are laid out.
enum class DataKind { none, hexRows, toEOD, filtered, binary, fontHex, fontBinary };

// Tells from an operator's name what follows its line. The whole token has to match, so pdfIm1 is
// not confused with pdfIm1Bin or pdfIm1a. Names found in no set, and those that read from an
// array, answer none.
DataKind dataKindOf(const std::string &op)
{
    static const std::set<std::string> hexRows = { "pdfIm1", "pdfIm1Sep", "pdfImM1" };
    // The level-1 "a" forms (pdfIm1a, pdfImM1a, pdfIm1Sepa) read an array of
    // strings written ahead of them: no data follows.
    static const std::set<std::string> toEOD = { "pdfIm", "pdfImM", "pdfImSep", "pdfMask" };
    static const std::set<std::string> binary = { "pdfIm1Bin", "pdfIm1SepBin", "pdfImM1Bin" };
    if (hexRows.count(op)) {
        return DataKind::hexRows;
    }
    if (toEOD.count(op)) {
        return DataKind::toEOD;
    }
    if (binary.count(op)) {
        return DataKind::binary;
    }
    if (op == "image" || op == "imagemask" || op == "colorimage") {
        return DataKind::filtered;
    }
    return DataKind::none;
}

// Counts the elements of every array and procedure and the bytes of every
// string, skipping the image data that follow their operators (or that a
// %%BeginData comment counts).
LimitScan scanLimits(const std::string &ps)
{
    LimitScan r;
    // Two parallel stacks with one entry for each open bracket: its element count so far and the
    // character that opened it. They are pushed and popped together, and both are empty at the top
    // level.
    std::vector<size_t> counts;
    std::vector<char> opens;
    const size_t n = ps.size();
    size_t i = 0;
    // Set by an operator that takes inline data and acted on at the next line end. Anything but
    // white space in between resets it.
    DataKind pending = DataKind::none;
    // Remembers the last filter name read, because the data of an image operator end in ~> for
    // ASCII85 and in > for hexadecimal.
    bool ascii85Filter = true;
    // "(Hex) 1854 StartData" begins the data of a CID font.
    std::string lastString;
    // The value of the last token before StartData, which is the byte count of a binary font. A
    // token that is no number gives 0.
    size_t lastNumber = 0;
    // Charges one element to the innermost open bracket. Objects at the top level belong to no
    // array and are not counted.
    auto element = [&]() {
        if (!counts.empty()) {
            ++counts.back();
        }
    };
    // Records a finished string of the given decoded length. The string is also one element of the
    // array around it.
    auto string = [&](size_t bytes, size_t at) {
        ++r.strings;
        element();
        if (bytes > r.longestString) {
            r.longestString = bytes;
            if (bytes > printerLimit) {
                r.worst = "string of " + std::to_string(bytes) + " bytes at offset " + std::to_string(at);
            }
        }
    };
    // Keeps the first fault, with up to 80 bytes of the program starting at most 40 before the
    // offset. Setting it ends the main loop at its next test.
    auto fail = [&](const std::string &what, size_t at) {
        if (r.fault.empty()) {
            r.fault = what + " at offset " + std::to_string(at) + ": \"" + ps.substr(at > 40 ? at - 40 : 0, 80) + "\"";
        }
    };
    // Moves i past the data that pending describes. The caller has already put i behind the
    // operator's line end, and at serves the message alone.
    auto skipData = [&](size_t at) {
        ++r.dataSections;
        switch (pending) {
        case DataKind::hexRows:
            // These rows have no end mark, so they run to the first character that is neither a
            // hex digit nor white space, such as the { after 2c3d in the test below.
            while (i < n && (isHex(ps[i]) || isWhite(ps[i]))) {
                ++i;
            }
            break;
        case DataKind::toEOD: {
            const size_t end = ps.find("\n%-EOD-", i);
            if (end == std::string::npos) {
                fail("image data without %-EOD-", at);
                i = n;
            } else {
                // Stops at the newline before the mark. The mark starts with %, so the main loop
                // then reads it as an ordinary comment.
                i = end;
            }
            break;
        }
        case DataKind::filtered: {
            const size_t end = ps.find(ascii85Filter ? "~>" : ">", i);
            if (end == std::string::npos) {
                fail("image data without end", at);
                i = n;
            } else {
                i = end + (ascii85Filter ? 2 : 1);
            }
            break;
        }
        case DataKind::binary:
            // Raw bytes have no end that could be searched for. A %%BeginData comment jumps over
            // the operator together with its data, so this case is reached when no such count came
            // first.
            fail("binary image data without %%BeginData", at);
            i = n;
            break;
        case DataKind::fontHex:
            while (i < n && (isHex(ps[i]) || isWhite(ps[i]))) {
                ++i;
            }
            if (i < n && ps[i] == '>') {
                ++i;
            } else {
                fail("font data without >", at);
            }
            break;
        case DataKind::fontBinary:
            // Binary font data are exactly as long as the number before StartData says. The bound
            // keeps i within the program when the data are cut short.
            i = std::min(n, i + lastNumber);
            break;
        case DataKind::none:
            break;
        }
        pending = DataKind::none;
    };
    while (i < n && r.fault.empty()) {
        const char c = ps[i];
        if (isWhite(c)) {
            ++i;
            // The data begin right after the line end. CR LF is taken as one line end, since
            // otherwise the LF would count as the first byte of a binary font.
            if ((c == '\n' || c == '\r') && pending != DataKind::none) {
                if (c == '\r' && i < n && ps[i] == '\n') {
                    ++i;
                }
                skipData(i);
            }
            continue;
        }
        // More code on the operator's line means that no inline data follow. In "image pop pop"
        // the first pop clears what image had set, because there the samples come from a
        // procedure.
        pending = DataKind::none;
        const size_t start = i;
        if (c == '%') {
            size_t end = i;
            // A form feed ends a comment as well as CR and LF do.
            while (end < n && ps[end] != '\n' && ps[end] != '\r' && ps[end] != '\f') {
                ++end;
            }
            const std::string comment = ps.substr(i, end - i);
            i = end < n ? end + 1 : n;
            if (comment.rfind("%%BeginData:", 0) == 0) {
                // The number starts at offset 12, after "%%BeginData:", and the parse ends at the
                // first character that is no digit. The bytes are counted from the start of the
                // next line: in the test below, 9 covers "image", its newline and ")}(".
                const unsigned long long bytes = std::strtoull(comment.c_str() + 12, nullptr, 10);
                ++r.dataSections;
                i = std::min<unsigned long long>(n, i + bytes);
            }
        } else if (c == '(') {
            // Balanced inner parentheses are part of the string and count as bytes; the outer pair
            // does not. So (a\(b\051\, a newline and (c)) give a, (, b, ), (, c and ), which is 7
            // bytes.
            int depth = 1;
            size_t bytes = 0;
            ++i;
            while (i < n && depth > 0) {
                const char d = ps[i++];
                if (d == '\\' && i < n) {
                    const char e = ps[i++];
                    if (e >= '0' && e <= '7') {
                        // An octal escape has one to three digits and makes one byte. The first
                        // digit is already read, so at most two more are taken.
                        for (int k = 0; k < 2 && i < n && ps[i] >= '0' && ps[i] <= '7'; ++k) {
                            ++i;
                        }
                        ++bytes;
                    } else if (e == '\r') {
                        // A backslash before a line end continues the string and adds no byte. CR
                        // LF has to go as a pair, or the LF would be counted.
                        if (i < n && ps[i] == '\n') {
                            ++i;
                        }
                    } else if (e != '\n') {
                        ++bytes;
                    }
                } else if (d == '(') {
                    ++depth;
                    ++bytes;
                } else if (d == ')') {
                    // The parenthesis that brings depth to 0 closes the string and is not one of
                    // its bytes.
                    if (--depth > 0) {
                        ++bytes;
                    }
                } else {
                    ++bytes;
                }
            }
            if (depth > 0) {
                fail("unterminated string", start);
            }
            // The raw text between the parentheses, kept for a StartData that may follow. Sixteen
            // characters are enough to tell Hex from other words.
            lastString = ps.substr(start + 1, std::min<size_t>(i - start - 2, 16));
            string(bytes, start);
        } else if (c == '<' && i + 1 < n && ps[i + 1] == '<') {
            // The dictionary marks are tested before the single < and >, which would otherwise be
            // read as a hex string or a stray character. Each mark counts as one element, so { 1 2
            // [ 3 4 5 ] { } << /a 1 >> } has 2 + 1 + 1 + 4 = 8.
            element();
            i += 2;
        } else if (c == '>' && i + 1 < n && ps[i + 1] == '>') {
            element();
            i += 2;
        } else if (c == '<' && i + 1 < n && ps[i + 1] == '~') {
            const size_t end = ps.find("~>", i + 2);
            if (end == std::string::npos) {
                fail("unterminated ASCII85 string", start);
                // Leaves the main loop, as there is no end mark from which to go on.
                break;
            }
            // Five ASCII85 characters decode to four bytes, and z stands for four zero bytes
            // between groups. A last group of g characters gives g - 1 bytes: 87cURDZ is one full
            // group and two characters, so 4 + 1 = 5.
            size_t bytes = 0, group = 0;
            for (size_t k = i + 2; k < end; ++k) {
                if (ps[k] == 'z' && group == 0) {
                    bytes += 4;
                } else if (!isWhite(ps[k])) {
                    if (++group == 5) {
                        bytes += 4;
                        group = 0;
                    }
                }
            }
            string(bytes + (group > 0 ? group - 1 : 0), start);
            i = end + 2;
        } else if (c == '<') {
            size_t digits = 0;
            ++i;
            while (i < n && ps[i] != '>') {
                if (isHex(ps[i])) {
                    ++digits;
                } else if (!isWhite(ps[i])) {
                    // The inner loop still runs on to the closing >. The fault takes effect
                    // afterwards, in the condition of the main loop.
                    fail("bad hex string", start);
                }
                ++i;
            }
            if (i >= n) {
                fail("unterminated hex string", start);
            }
            ++i;
            // A missing last digit counts as 0 in PostScript, so three digits make two bytes.
            string((digits + 1) / 2, start);
        } else if (c == '{' || c == '[') {
            // The new array is an element of its parent, so it has to be counted before its own
            // entry is pushed. In the other order it would count itself.
            element();
            counts.push_back(0);
            opens.push_back(c);
            ++i;
        } else if (c == '}' || c == ']') {
            if (opens.empty() || opens.back() != (c == '}' ? '{' : '[')) {
                fail(std::string("unbalanced ") + c, start);
                // Leaves before counts.back() is read, which is undefined on an empty vector, and
                // before an entry of the wrong kind is popped.
                break;
            }
            ++r.arrays;
            // The count is final at the closing bracket, so this is the place to compare it.
            if (counts.back() > r.mostElements) {
                r.mostElements = counts.back();
                if (counts.back() > printerLimit) {
                    r.worst = std::to_string(counts.back()) + " elements closing at offset " + std::to_string(start);
                }
            }
            counts.pop_back();
            opens.pop_back();
            ++i;
        } else if (c == ')' || c == '>') {
            fail(std::string("stray ") + c, start);
        } else {
            // Takes the first character unseen, because the / of a name is itself a delimiter and
            // would end the token at length 0.
            ++i;
            while (i < n && !isDelimiter(ps[i])) {
                ++i;
            }
            element();
            const std::string token = ps.substr(start, i - start);
            if (token == "/ASCII85Decode") {
                ascii85Filter = true;
            } else if (token == "/ASCIIHexDecode") {
                ascii85Filter = false;
            }
            // An operator runs at once at the top level. Inside a procedure it is merely stored,
            // so no data follow it there.
            if (counts.empty()) {
                pending = token == "StartData" ? (lastString == "Hex" ? DataKind::fontHex : DataKind::fontBinary) : dataKindOf(token);
            }
            // StartData must not replace the number before it, which skipData needs at the coming
            // line end.
            if (token != "StartData") {
                lastNumber = std::strtoull(token.c_str(), nullptr, 10);
            }
        }
    }
    // The brackets still open at the end were never closed. The message names the innermost one.
    if (r.fault.empty() && !opens.empty()) {
        fail(std::string("unclosed ") + opens.back(), n);
    }
    return r;
}

// Sums up a scan on one line for test messages. The worst place and the fault are added when there
// is one.
std::string describe(const LimitScan &s)
{
    return std::to_string(s.arrays) + " arrays (largest " + std::to_string(s.mostElements) + "), " + std::to_string(s.strings) + " strings (longest " + std::to_string(s.longestString) + "), "
           + std::to_string(s.dataSections) + " data sections" + (s.worst.empty() ? "" : "; " + s.worst) + (s.fault.empty() ? "" : "; " + s.fault);
}

// Looks at the fault first: after a stopped scan the two limits say nothing about the rest of the
// program.
void expectWithinLimits(const LimitScan &s)
{
    EXPECT_EQ(s.fault, "");
    EXPECT_LE(s.mostElements, printerLimit) << describe(s);
    EXPECT_LE(s.longestString, printerLimit) << describe(s);
}

} // namespace

// Tests the scanner itself on small programs with known counts, since the limit tests below are
// worth no more than its counting.
TEST(PSOutputLimitsTest, ScannerCountsWhatPrintersCount)
{
    const std::string big(70000, 'a');
    struct Case
    {
        const char *name;
        std::string ps;
        // The expected mostElements and longestString of the program. They are compared when clean
        // is true, as a stopped scan has no final counts.
        size_t elements, bytes;
        bool clean;
    };
    const Case cases[] = {
        { "nested counts per level", "{ 1 2 [ 3 4 5 ] { } << /a 1 >> } [1 2]", 8, 0, true },
        { "string escapes and nesting", "(a\\(b\\051\\\n(c)) <4142 43> <~87cURDZ~> <~z~>", 0, 7, true },
        { "comment hides delimiters", "% ) { [\n{ 1 }", 1, 0, true },
        { "image data skipped", "<< /DataSource currentfile /ASCII85Decode filter >> image\n)}]{~>\n[1]", 1, 0, true },
        { "data to the end mark", "pdfIm\n{{{(((\n%-EOD-\n", 0, 0, true },
        { "counted data", "%%BeginData: 9 Binary Bytes\nimage\n)}(\n%%EndData\n", 0, 0, true },
        { "level-1 hex rows", "pdfIm1\n0a1b\n2c3d\n{ 1 }", 1, 0, true },
        { "CID font data", "(Hex) 3 StartData\n0a1b\n2c>\n(Binary) 4 StartData\n)>}{\n[1 2]", 2, 6, true },
        { "a string too long", "(" + big + ")", 0, 70000, true },
        { "unbalanced", "{ 1 ]", 0, 0, false },
        { "unterminated", "{ (abc", 0, 0, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LimitScan s = scanLimits(c.ps);
        EXPECT_EQ(s.fault.empty(), c.clean) << s.fault;
        if (c.clean) {
            EXPECT_EQ(s.mostElements, c.elements);
            EXPECT_EQ(s.longestString, c.bytes);
        }
    }
    // Adds 70,000 numbers to one array, more than the limit, to show that the scanner reports the
    // full count and does not stop at 65,535.
    std::string many = "[";
    for (int k = 0; k < 70000; ++k) {
        many += " 1";
    }
    EXPECT_EQ(scanLimits(many + " ]").mostElements, 70000u);
}

namespace {

// Appends the low bytes of v with the highest first, the order PDF uses for mesh data: 0x1234 in 2
// bytes becomes 12 34.
void putBE(std::string &out, unsigned v, int bytes)
{
    for (int k = bytes - 1; k >= 0; --k) {
        out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
    }
}

// Builds a document of one page, 200 by 200 units. The objects that resources refers to by number
// have to be added to b beforehand.
std::unique_ptr<PDFDoc> fixtureDoc(PdfBuilder &b, const std::string &resources, const std::string &content)
{
    return buildTestDoc(b, { { "/MediaBox [0 0 200 200] /Resources " + resources, content } });
}

struct LimitFixture
{
    std::string name;
    std::unique_ptr<PDFDoc> doc;
    // A fixture that gives no levels runs at all three. The mesh names level 3 alone.
    std::vector<PSLevel> levels = { psLevel1, psLevel2, psLevel3 };
};

// The separation variants share the number of their plain level, and the value is used in messages
// only.
int levelNumber(PSLevel level)
{
    return level == psLevel1 || level == psLevel1Sep ? 1 : level == psLevel2 || level == psLevel2Sep ? 2 : 3;
}

// Builds documents whose content needs more than 65,535 elements or bytes in one object if it is
// written unsplit.
std::vector<LimitFixture> limitFixtures()
{
    std::vector<LimitFixture> out;
    {
        // 3,000 patches of a type 7 mesh: about 111,000 numbers in one
        // shfill at level 3 (levels 1 and 2 paint meshes as fills).
        std::string data;
        const int cols = 60, rows = 50;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                // The patch's corners on the 16-bit grid, which /Decode maps to 0 to 200. The x1
                // of one column is computed like the x0 of the next, so neighbours meet without
                // gaps: columns 0 and 1 share 65535 / 60 = 1092.
                const unsigned x0 = c * 65535u / cols, x1 = (c + 1) * 65535u / cols, y0 = r * 65535u / rows, y1 = (r + 1) * 65535u / rows;
                // Edge flag 0 means that the patch brings all its own points and colours. That
                // makes 1 flag, 32 coordinates and 4 colours, 37 numbers a patch and 111,000 for
                // 3,000 patches.
                data.push_back('\0');
                // The twelve boundary points in stream order: along x0 to y1, across to x1, back
                // to y0 and towards the start, with two control points at the thirds of each side.
                const unsigned pts[12][2] = { { x0, y0 },
                                              { x0, y0 + (y1 - y0) / 3 },
                                              { x0, y0 + 2 * (y1 - y0) / 3 },
                                              { x0, y1 },
                                              { x0 + (x1 - x0) / 3, y1 },
                                              { x0 + 2 * (x1 - x0) / 3, y1 },
                                              { x1, y1 },
                                              { x1, y1 - (y1 - y0) / 3 },
                                              { x1, y1 - 2 * (y1 - y0) / 3 },
                                              { x1, y0 },
                                              { x1 - (x1 - x0) / 3, y0 },
                                              { x1 - 2 * (x1 - x0) / 3, y0 } };
                for (const auto &p : pts) {
                    putBE(data, p[0], 2);
                    putBE(data, p[1], 2);
                }
                // Type 7 adds four inner control points to the twelve of type 6. They lie at the
                // thirds of the patch, so its surface stays even.
                const unsigned inner[4][2] = { { x0 + (x1 - x0) / 3, y0 + (y1 - y0) / 3 },
                                               { x0 + (x1 - x0) / 3, y0 + 2 * (y1 - y0) / 3 },
                                               { x0 + 2 * (x1 - x0) / 3, y0 + 2 * (y1 - y0) / 3 },
                                               { x0 + 2 * (x1 - x0) / 3, y0 + (y1 - y0) / 3 } };
                for (const auto &p : inner) {
                    putBE(data, p[0], 2);
                    putBE(data, p[1], 2);
                }
                for (int k = 0; k < 4; ++k) {
                    // One grey byte for each corner, different between neighbours: row 1, column
                    // 2, corner 1 gives 5 + 6 + 60 = 71.
                    data.push_back(static_cast<char>((r * 5 + c * 3 + k * 60) & 0xff));
                }
            }
        }
        PdfBuilder b;
        const int sh = b.addStream("/ShadingType 7 /ColorSpace /DeviceGray /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 200 0 200 0 1]", data);
        out.push_back({ "patch mesh of 3000 patches", fixtureDoc(b, "<< /Shading << /Sh " + std::to_string(sh) + " 0 R >> >>", "/Sh sh"), { psLevel3 } });
    }
    {
        // Sample tables: 70,000 samples of one input in an axial shading,
        // 300 x 300 of two inputs in a function-based one, 3 outputs each.
        std::string one, two;
        // One byte for each of the three outputs, so 210,000 bytes for 70,000 samples. /Size,
        // /Range and /BitsPerSample have to agree with this length.
        for (int k = 0; k < 70000 * 3; ++k) {
            one.push_back(static_cast<char>((k * 7) & 0xff));
        }
        for (int k = 0; k < 300 * 300 * 3; ++k) {
            two.push_back(static_cast<char>((k * 13) & 0xff));
        }
        PdfBuilder b;
        const int f1 = b.addStream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [70000] /BitsPerSample 8", one);
        const int f2 = b.addStream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [300 300] /BitsPerSample 8", two);
        const int ax = b.add("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 180 0] /Function " + std::to_string(f1) + " 0 R /Extend [true true] >>");
        // The matrix maps the unit square to x 0 to 200 and y 100 to 200. The content clips the
        // axial shading to the half below, so both shadings show.
        const int fb = b.add("<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [200 0 0 100 0 100] /Function " + std::to_string(f2) + " 0 R >>");
        out.push_back({ "sampled functions of 70000 and 90000 samples",
                        fixtureDoc(b, "<< /Shading << /A " + std::to_string(ax) + " 0 R /F " + std::to_string(fb) + " 0 R >> >>", "q 0 0 200 100 re W n /A sh Q /F sh") });
    }
    {
        // A Tj of 100,000 bytes and a TJ of 40,000 strings and adjustments,
        // in a standard font and in a Type 3 font.
        std::string run, adjusted = "[";
        // Letters a to z need no escape inside ( ) and are the codes 97 to 122 for which the Type
        // 3 font has widths.
        for (int k = 0; k < 100000; ++k) {
            run.push_back(static_cast<char>('a' + k % 26));
        }
        for (int k = 0; k < 40000; ++k) {
            // Adjustments run from -3 to 3 and include 0. With one string for each, the array
            // holds 80,000 elements.
            adjusted += "(x) " + std::to_string(k % 7 - 3) + " ";
        }
        adjusted += "]";
        PdfBuilder b;
        const int helv = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        const int glyph = b.addStream("", "100 0 0 0 100 100 d1 10 10 80 80 re f");
        std::string widths;
        // One width for each code from /FirstChar 97 to /LastChar 122, so 26 in all.
        for (int k = 0; k < 26; ++k) {
            widths += " 100";
        }
        const int t3 = b.add("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] /CharProcs << /g " + std::to_string(glyph)
                             + " 0 R >> /Encoding << /Differences [97 /g /g /g /g /g /g /g /g /g /g /g /g /g /g /g /g /g /g /g /g /g /g /g /g /g /g] >> /FirstChar 97 /LastChar 122 /Widths ["
                             + widths + "] /Resources << >> >>");
        out.push_back({ "long text runs",
                        fixtureDoc(b, "<< /Font << /F1 " + std::to_string(helv) + " 0 R /T3 " + std::to_string(t3) + " 0 R >> >>",
                                   "BT /F1 0.01 Tf 10 150 Td (" + run + ") Tj 0 -20 Td " + adjusted + " TJ /T3 0.01 Tf 0 -20 Td (" + run + ") Tj 0 -20 Td " + adjusted + " TJ ET") });
    }
    return out;
}

} // namespace

// Writes page 1 of each built document at its levels and scans the output, checking that large
// objects were split.
TEST(PSOutputLimitsTest, FixturesThatNeedSplittingStayWithinLimits)
{
    ScopedGlobalParams params;
    QuietErrors quiet;
    std::vector<LimitFixture> fixtures = limitFixtures();
    for (LimitFixture &f : fixtures) {
        ASSERT_TRUE(f.doc->isOk()) << f.name;
        for (const PSLevel level : f.levels) {
            SCOPED_TRACE(f.name + " at level " + std::to_string(levelNumber(level)));
            const PSRun run = writeDocumentPS(f.doc.get(), { 1 }, level);
            // A run that broke off could leave a short output that keeps within the limits, so
            // finishing is checked separately.
            EXPECT_TRUE(run.finished);
            const LimitScan s = scanLimits(run.ps);
            std::cout << f.name << ", level " << levelNumber(level) << ": " << run.ps.size() << " bytes, " << describe(s) << "\n";
            expectWithinLimits(s);
        }
    }
}

TEST(PSOutputLimitsTest, CorpusOutputStaysWithinLimits)
{
    ScopedGlobalParams params;
    QuietErrors quiet;
    std::vector<std::filesystem::path> files;
    size_t other = 0;
    for (const auto &f : corpusPdfFiles()) {
        // Takes the files under /sample-files/ and a share of the others, leaving out names with
        // "bomb". At stride 1 that is every eighth of the others, at stride 4 every second; above
        // 8 the quotient is 0, and max makes it 1. The counter moves for the others alone, because
        // || stops at a sample file.
        if (f.filename().string().find("bomb") == std::string::npos && (f.string().find("/sample-files/") != std::string::npos || other++ % std::max<size_t>(1, 8 / corpusSubsetStride()) == 0)) {
            files.push_back(f);
        }
    }
    const PSLevel levels[] = { psLevel1, psLevel2, psLevel3 };
    // Guards the totals and the fault list, which the workers share. It is taken after writing and
    // scanning, so the slow part runs in parallel.
    std::mutex mutex;
    size_t written = 0, mostElements = 0, longestString = 0;
    std::vector<std::string> faults;
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        PDFDoc doc(std::make_unique<GooString>(files[i].string()));
        // Files that do not open or have no pages are passed over and not counted as written.
        if (!doc.isOk() || doc.getNumPages() < 1) {
            return;
        }
        std::vector<int> pages;
        for (int p = 1; p <= std::min(doc.getNumPages(), 3); ++p) {
            pages.push_back(p);
        }
        // Each file is written at one level, chosen by its index: file 0 at level 1, file 1 at
        // level 2, file 2 at level 3, file 3 at level 1 again.
        const PSLevel level = levels[i % 3];
        const PSRun run = writeDocumentPS(&doc, pages, level);
        const LimitScan s = scanLimits(run.ps);
        std::scoped_lock lock(mutex);
        ++written;
        mostElements = std::max(mostElements, s.mostElements);
        longestString = std::max(longestString, s.longestString);
        if (!s.fault.empty() || s.mostElements > printerLimit || s.longestString > printerLimit) {
            // Collected here and reported after the parallel part, each with the file and level
            // needed to repeat it.
            faults.push_back(files[i].string() + " level " + std::to_string(levelNumber(level)) + ": " + describe(s));
        }
    });
    std::cout << written << " of " << files.size() << " files written; largest array " << mostElements << ", longest string " << longestString << "\n";
    for (const std::string &f : faults) {
        ADD_FAILURE() << f;
    }
    // Keeps the test from passing on nothing: more than half of the chosen files must have been
    // written, and an empty list fails as well.
    EXPECT_GT(written, files.size() / 2);
}
