/*
 * Feeds made-up glyphs or small in-memory PDFs through text extraction and turns the results into
 * strings that tests can compare. PageFeeder drives a TextPage directly: the constructor opens the
 * page, glyph and text add characters, finish closes it and lays it out, and dump reads it back,
 * so the calls have to come in that order. makeTextDoc and deviceText go the longer way, from PDF
 * bytes through displayPage to a text device. Both ways gather their output in a std::string
 * through the same appendTo callback.
 */
#include "tests/text/TextTestHelpers.h"

#include <cmath>

#include "base/UTF.h"
#include "syntax/Stream.h"

PageFeeder::PageFeeder(bool rawOrder, bool discardDiag)
{
    gfxState = std::make_unique<GfxState>(72, 72, &box, 0, true);
    textPage = new TextPage(rawOrder, discardDiag);
    textPage->startPage(gfxState.get());
    setFontSize(10);
}

PageFeeder::~PageFeeder()
{
    // The page is reference counted, so the feeder gives up its reference instead of deleting the
    // page.
    textPage->decRefCnt();
}

void PageFeeder::setFontSize(double size)
{
    // The size goes into the state first, because updateFont is handed that state.
    gfxState->setFont(nullptr, size);
    textPage->updateFont(gfxState.get());
}

void PageFeeder::glyph(double x, double y, double dx, double dy, std::vector<Unicode> u, int nBytes, CharCode code)
{
    textPage->addChar(gfxState.get(), x, y, dx, dy, code, nBytes, u.empty() ? nullptr : u.data(), static_cast<int>(u.size()));
}

void PageFeeder::text(double x, double y, const std::string &ascii, double advance)
{
    for (size_t i = 0; i < ascii.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(ascii[i]);
        // With x = 100 and advance = 6 the third character starts at 112. The byte serves as both
        // code point and character code, which holds for ASCII.
        glyph(x + static_cast<double>(i) * advance, y, advance, 0, { c }, 1, c);
    }
}

void PageFeeder::finish(bool physLayout, double fixedPitch)
{
    textPage->endPage();
    textPage->coalesce(physLayout, fixedPitch, false);
}

namespace {

void appendTo(void *stream, const char *text, int len)
{
    static_cast<std::string *>(stream)->append(text, static_cast<size_t>(len));
}

} // namespace

std::string PageFeeder::dump(bool physLayout, EndOfLineKind eol, bool pageBreaks)
{
    std::string out;
    textPage->dump(&out, &appendTo, physLayout, eol, pageBreaks);
    return out;
}

std::unique_ptr<PDFDoc> makeTextDoc(const std::string &content, const std::string &extraResources, const std::string &extraObjects, const std::string &catalogExtra)
{
    std::string pdf = "%PDF-1.7\n";
    std::vector<long long> offsets;
    auto add = [&](const std::string &body) {
        // The offset is taken before the object is appended, and the new count of offsets is its
        // number. The order of the add calls therefore fixes the numbers that the bodies below
        // refer to.
        offsets.push_back(static_cast<long long>(pdf.size()));
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    add("<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
    add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> " + extraResources + " >> >>");
    add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    size_t at = 0;
    while (at < extraObjects.size()) {
        size_t end = extraObjects.find("\n%%\n", at);
        if (end == std::string::npos) {
            end = extraObjects.size();
        }
        add(extraObjects.substr(at, end - at));
        // Steps over the four-byte separator; after the last piece this lands past the end and
        // stops the loop.
        at = end + 4;
    }
    const long long xref = static_cast<long long>(pdf.size());
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (long long off : offsets) {
        // A cross-reference entry has to be exactly 20 bytes, which is why a space stands before
        // the newline.
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(pdf.begin(), pdf.end()), Object::null()));
}

std::string deviceText(PDFDoc *doc, int page, bool physLayout, bool rawOrder)
{
    std::string out;
    TextOutputDev dev(&appendTo, &out, physLayout, 0, rawOrder);
    dev.setTextPageBreaks(false);
    doc->displayPage(&dev, page, 72, 72, 0, false, true, false);
    return out;
}

std::vector<std::string> wordTexts(TextWordList *words)
{
    std::vector<std::string> out;
    for (int i = 0; i < words->getLength(); ++i) {
        TextWord *w = words->get(i);
        std::unique_ptr<GooString> t(w->getText());
        out.push_back(t->toStr() + "@" + std::to_string(static_cast<int>(std::lround(w->xMin))) + "," + std::to_string(static_cast<int>(std::lround(w->yMin))));
    }
    return out;
}

std::vector<Unicode> ucs4(const std::string &utf8)
{
    return utf8ToUCS4(utf8);
}
