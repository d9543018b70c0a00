/*
 * Turns device callbacks into text lines and builds one-page PDFs in memory, so that text tests
 * can compare traces. A test adds its objects to a TextDoc, calls open() to write the page around
 * them, then run() to interpret the page onto a TextTraceDev, whose lines it filters by prefix.
 * The small formatters at the top fix how numbers, points, strings and matrices look, so changing
 * one changes the text that the tests expect. The fixture sets up globalParams before each test
 * body and drops it afterwards.
 */
#include "tests/interpreter/GfxTextTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "base/GooString.h"
#include "document/Page.h"
#include "fonts/GfxFont.h"
#include "fonts/GlobalParams.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxState.h"
#include "syntax/Stream.h"

std::string num(double v)
{
    double r = std::round(v * 1e6) / 1e6;
    // Rounding a tiny negative such as -1e-9 gives -0, which compares equal to 0 but would print
    // as "-0"; the assignment drops the sign.
    if (r == 0) {
        r = 0;
    }
    char buf[64];
    // %g drops trailing zeros, so 2.75 stays "2.75" and 10.0 becomes "10". It keeps 12 significant
    // digits, so from a million upwards not all six decimals survive.
    snprintf(buf, sizeof buf, "%.12g", r);
    return buf;
}

std::string pt(double x, double y)
{
    return num(x) + "," + num(y);
}

namespace {

// Printable ASCII stays as it is and other bytes become \xNN, so the two-byte code 0x0041 reads
// \x00A. The backslash is escaped too, which keeps a literal one distinct from an escape.
std::string quoted(const GooString *s)
{
    std::string out = "(";
    // The unsigned type matters: where char is signed, a byte like 0xff would be sign-extended and
    // print as more than two hex digits.
    for (unsigned char c : s->toStr()) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + ")";
}

std::string cur(GfxState *state)
{
    return " cur=" + pt(state->getCurX(), state->getCurY());
}

std::string matrix(const double *m)
{
    return "[" + num(m[0]) + " " + num(m[1]) + " " + num(m[2]) + " " + num(m[3]) + " " + num(m[4]) + " " + num(m[5]) + "]";
}

} // namespace

std::vector<std::string> TextTraceDev::only(const std::vector<std::string> &prefixes) const
{
    std::vector<std::string> kept;
    for (const std::string &line : lines) {
        for (const std::string &prefix : prefixes) {
            // This is a plain prefix test, not a match on the whole call name: "updateText" would
            // keep updateTextMat, updateTextPos and updateTextShift lines, while "clip" does not
            // keep eoClip.
            if (line.compare(0, prefix.size(), prefix) == 0) {
                kept.push_back(line);
                // Stops at the first match, so a line that fits two prefixes is kept once.
                break;
            }
        }
    }
    return kept;
}

size_t TextTraceDev::count(const std::string &prefix) const
{
    return only({ prefix }).size();
}

void TextTraceDev::partialUpdate()
{
    if (recordsProgress) {
        add("partialUpdate");
    }
}

void TextTraceDev::saveState(GfxState *)
{
    add("saveState");
}

void TextTraceDev::restoreState(GfxState *state)
{
    add("restoreState render=" + std::to_string(state->getRender()));
}

// Logs both the matrix handed over and the state's CTM at that moment, so a test can check the
// concatenated result as well as the operand.
void TextTraceDev::updateCTM(GfxState *state, double m11, double m12, double m21, double m22, double m31, double m32)
{
    const double m[6] = { m11, m12, m21, m22, m31, m32 };
    add("updateCTM " + matrix(m) + " ctm=" + matrix(state->getCTM()));
}

void TextTraceDev::updateFont(GfxState *state)
{
    const std::shared_ptr<GfxFont> &font = state->getFont();
    add("updateFont " + (font ? font->getTag() : std::string("none")) + " " + num(state->getFontSize()));
}

void TextTraceDev::updateTextMat(GfxState *state)
{
    add("updateTextMat " + matrix(state->getTextMat()));
}

void TextTraceDev::updateCharSpace(GfxState *state)
{
    add("updateCharSpace " + num(state->getCharSpace()));
}

void TextTraceDev::updateRender(GfxState *state)
{
    add("updateRender " + std::to_string(state->getRender()));
}

void TextTraceDev::updateRise(GfxState *state)
{
    add("updateRise " + num(state->getRise()));
}

void TextTraceDev::updateWordSpace(GfxState *state)
{
    add("updateWordSpace " + num(state->getWordSpace()));
}

void TextTraceDev::updateHorizScaling(GfxState *state)
{
    add("updateHorizScaling " + num(state->getHorizScaling()));
}

void TextTraceDev::updateTextPos(GfxState *state)
{
    add("updateTextPos line=" + pt(state->getLineX(), state->getLineY()) + cur(state));
}

void TextTraceDev::updateTextShift(GfxState *state, double shift)
{
    add("updateTextShift " + num(shift) + cur(state));
}

void TextTraceDev::saveTextPos(GfxState *state)
{
    add("saveTextPos" + cur(state));
}

void TextTraceDev::restoreTextPos(GfxState *state)
{
    add("restoreTextPos" + cur(state));
}

void TextTraceDev::fill(GfxState *)
{
    add("fill");
}

void TextTraceDev::clip(GfxState *)
{
    add("clip");
}

void TextTraceDev::eoClip(GfxState *)
{
    add("eoClip");
}

void TextTraceDev::beginTextShowOp(GfxState *)
{
    add("beginTextShowOp");
}

void TextTraceDev::endTextShowOp(GfxState *state)
{
    add("endTextShowOp" + cur(state));
}

void TextTraceDev::beginString(GfxState *, const GooString *s)
{
    add("beginString " + quoted(s));
}

void TextTraceDev::endString(GfxState *state)
{
    add("endString" + cur(state));
}

void TextTraceDev::drawChar(GfxState *state, double x, double y, double dx, double dy, double originX, double originY, unsigned int code, int nBytes, const unsigned int *u, int uLen)
{
    std::string line = "drawChar " + pt(x, y) + " d=" + pt(dx, dy) + " o=" + pt(originX, originY) + " code=" + std::to_string(code) + " n=" + std::to_string(nBytes) + " u=";
    // Several Unicode values for one code are joined with "+"; with uLen 0 nothing follows "u=".
    for (int i = 0; i < uLen; ++i) {
        line += (i ? "+" : "") + std::to_string(u[i]);
    }
    // The mode is written only when it is not 0, so lines for plain filled text stay short and a
    // missing suffix means render mode 0.
    if (state->getRender() != 0) {
        line += " render=" + std::to_string(state->getRender());
    }
    add(line);
}

void TextTraceDev::drawString(GfxState *state, const GooString *s)
{
    add("drawString " + quoted(s) + cur(state));
}

bool TextTraceDev::beginType3Char(GfxState *state, double x, double y, double dx, double dy, unsigned int code, const unsigned int *, int)
{
    add("beginType3Char " + pt(x, y) + " d=" + pt(dx, dy) + " code=" + std::to_string(code) + " ctm=" + matrix(state->getCTM()));
    // True tells the interpreter that the device already has the glyph, so its procedure is not
    // run and no endType3Char follows.
    return cachesType3;
}

void TextTraceDev::endType3Char(GfxState *)
{
    add("endType3Char");
}

void TextTraceDev::beginTextObject(GfxState *)
{
    add("beginTextObject");
}

void TextTraceDev::endTextObject(GfxState *)
{
    add("endTextObject");
}

void TextTraceDev::incCharCount(int nChars)
{
    add("incCharCount " + std::to_string(nChars));
}

void TextTraceDev::beginMarkedContent(const char *name, Dict *)
{
    add(std::string("beginMarkedContent ") + name);
}

void TextTraceDev::endMarkedContent(GfxState *)
{
    add("endMarkedContent");
}

void TextTraceDev::type3D0(GfxState *, double wx, double wy)
{
    add("type3D0 " + pt(wx, wy));
}

void TextTraceDev::type3D1(GfxState *, double wx, double wy, double llx, double lly, double urx, double ury)
{
    add("type3D1 " + pt(wx, wy) + " " + pt(llx, lly) + " " + pt(urx, ury));
}

// Reserves objects 1 to 4 with placeholders, so that whatever a test adds gets later numbers;
// open() then fills these four in.
TextDoc::TextDoc()
{
    for (int i = 0; i < 4; ++i) {
        builder.add("null");
    }
}

int TextDoc::addSimpleFont(const std::string &extra)
{
    return add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica " + extra + " >>");
}

int TextDoc::addType3Font(const std::vector<std::pair<int, std::string>> &glyphs, const std::string &extra, PdfBuilder::Compression compression)
{
    std::string procs, differences;
    // Starting from the opposite ends of the byte range lets the first glyph set both bounds.
    int first = 255, last = 0;
    for (const auto &[code, content] : glyphs) {
        const int proc = builder.addStream("", content, compression);
        procs += " /g" + std::to_string(code) + " " + std::to_string(proc) + " 0 R";
        differences += " " + std::to_string(code) + " /g" + std::to_string(code);
        first = std::min(first, code);
        last = std::max(last, code);
    }
    std::string widths;
    // Widths must cover each code from FirstChar to LastChar, gaps included: glyphs for 97 and 99
    // need three entries.
    for (int code = first; code <= last; ++code) {
        widths += " 500";
    }
    return add("<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] /CharProcs <<" + procs + " >> /Encoding << /Differences [" + differences + "] >> /FirstChar " + std::to_string(first)
               + " /LastChar " + std::to_string(last) + " /Widths [" + widths + "] " + extra + " >>");
}

// The encoding is pasted in unquoted, so it may be a name such as /Identity-H or a reference to an
// embedded CMap stream. The extra entries go into the descendant font, where /DW2 belongs.
int TextDoc::addType0Font(const std::string &encoding, const std::string &descendantExtra)
{
    return add("<< /Type /Font /Subtype /Type0 /BaseFont /CIDTest /Encoding " + encoding
               + " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /CIDTest /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> " + descendantExtra + " >>] >>");
}

// Call this after all other objects have been added, since the file is serialized here and later
// additions would not reach the opened document.
void TextDoc::open(const std::string &resources, const std::string &content, const std::string &catalogExtra)
{
    builder.set(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
    builder.set(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    builder.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + (resources.empty() ? std::string("<< >>") : resources) + " /Contents 4 0 R >>");
    builder.setStream(4, "", content + "\nBX EX BX EX\n");
    builder.setRoot(1);
    const std::string bytes = builder.build();
    document = std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
    // A failed ASSERT only returns from this method; the calling test goes on.
    ASSERT_TRUE(document->isOk()) << "fixture document does not open";
}

const std::vector<std::string> &TextDoc::run(TextTraceDev &dev)
{
    Page *page = document->getPage(1);
    // ASSERT macros need a void function, so this records a failure and returns the lines as they
    // stand.
    if (!page) {
        ADD_FAILURE() << "fixture page missing";
        return dev.lines;
    }
    {
        // The inner scope destroys the interpreter before the lines are returned. At 72 dpi, with
        // a media box starting at 0,0, one user unit is one device unit.
        Gfx gfx(document.get(), &dev, 1, page->getResourceDict(), 72, 72, page->getMediaBox(), nullptr, 0, nullptr, nullptr);
        // Must come between construction and display(): it drops the calls made during set-up,
        // along with lines from an earlier run on the same device.
        dev.lines.clear();
        Object contents = page->getContents();
        gfx.display(&contents);
    }
    return dev.lines;
}

void GfxTextTest::SetUp()
{
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
}

void GfxTextTest::TearDown()
{
    // Runs after the test body, so documents held as locals there are already gone when the
    // parameters are released.
    globalParams.reset();
}

// Yields 95 widths for codes 32 to 126: the 250 for the space, then 94 times 500.
std::string simpleWidths()
{
    std::string widths = "/FirstChar 32 /LastChar 126 /Widths [250";
    for (int code = 33; code <= 126; ++code) {
        widths += " 500";
    }
    return widths + "]";
}
