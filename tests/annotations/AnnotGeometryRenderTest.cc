// Our raster drawing of generated shape, polygon, ink and stamp appearances
// against mutool's drawing of the same appearances saved into the file.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/AnnotGeometry.h"
#include "annotations/AnnotStamp.h"
#include "annotations/Annots.h"
#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "document/Page.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/StringOutStream.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

// Installs every generated appearance of the page (with its drawing rect as
// Rect) and saves the document for mutool.
std::string withOurAppearances(PDFDoc *doc, const std::string &name)
{
    for (Annot *annot : doc->getPage(1)->getAnnots()->getAnnots()) {
        // Both callers render the page before this, which is when the missing appearances are
        // generated. Annotations still without a stream are left as they are.
        Object stream = annot->getAppearanceObject().copy();
        if (!stream.isStream()) {
            continue;
        }
        // A file cannot hold a stream inside another object: the inner form
        // of an appearance with opacity becomes an object of its own.
        Object resources = stream.streamGetDict()->lookup("Resources");
        Object xobjects = resources.isDict() ? resources.dictLookup("XObject") : Object::null();
        for (int i = 0; xobjects.isDict() && i < xobjects.dictGetLength(); ++i) {
            // The raw value is needed: a lookup that follows references would also report streams
            // that already are objects of their own, and these would be added a second time.
            const Object &inner = xobjects.getDict()->getValNF(i);
            if (inner.isStream()) {
                // Setting an existing key changes its value but not the number of entries, so the
                // loop index stays valid.
                xobjects.getDict()->set(xobjects.dictGetKey(i), Object(doc->getXRef()->addIndirectObject(inner)));
            }
        }
        const PDFRectangle drawn = annot->getAppearanceBBox() ? annot->getAppearanceBBox()->pageRect() : *annot->getRectPtr();
        // The rect goes first and the appearance last, so the stream copied above is what the
        // annotation ends up with. With Rect equal to the drawn box, a viewer has no scaling or
        // shifting to do.
        annot->setRect(drawn);
        annot->setNewAppearance(std::move(stream));
    }
    StringOutStream out;
    // The ASSERT macros need a function returning void, so a failed save is recorded and the path
    // is still returned.
    EXPECT_EQ(doc->saveAs(&out, standardWrite), 0) << name;
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary) << out.bytes;
    return path;
}

void compareWithMutool(PDFDoc *doc, const std::string &name)
{
    // Our image must come first, because the next step alters the document's annotations. At 72
    // dpi one pixel is one point.
    const PnmImage ours = renderPageImage(doc, 1, 72);
    const std::string path = withOurAppearances(doc, name);
    const std::optional<PnmImage> theirs = mutoolPageImage(path, 1, 72);
    ASSERT_TRUE(theirs) << name << ": mutool is needed (scripts/install-deps installs it)";
    const PixelComparison c = comparePixels(ours, *theirs);
    std::cout << name << ": " << c.describe() << "\n";
    // Two blank pages would agree on all pixels, so some ink is required as well.
    EXPECT_FALSE(c.boxA.empty()) << name;
    EXPECT_GE(c.share(), 0.99) << name << ": " << c.describe();
}

TEST(AnnotGeometryRenderTest, GeneratedAppearancesDrawAsMutoolDrawsThem)
{
    QuietErrors quiet;
    for (const char *name : { "annotation-ink-without-appearance.pdf", "annotation-polyline-polygon-without-appearance.pdf", "annotation-square-circle-without-appearance.pdf" }) {
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>((fs::path(VELDRIN_CORPUS_DIR) / "pdfjs" / name).string()));
        ASSERT_TRUE(doc->isOk()) << name;
        compareWithMutool(doc.get(), name);
    }
}

TEST(AnnotGeometryRenderTest, StampDesignsDrawAsMutoolDrawsThem)
{
    // The 14 names must match the count asserted after loading.
    const char *const names[] = { "Approved", "AsIs", "Confidential", "Final", "Experimental", "Expired", "NotApproved", "NotForPublicRelease", "Sold", "Departmental", "ForComment", "ForPublicRelease", "TopSecret", "Draft" };
    PdfBuilder b;
    b.addMinimalDocument(1);
    std::string annots = "[";
    int y = 20;
    for (const char *name : names) {
        const int num = b.add("<< /Type /Annot /Subtype /Stamp /F 4 /Name /" + std::string(name) + " /Rect [20 " + std::to_string(y) + " 290 " + std::to_string(y + 45) + "] >>");
        annots += std::to_string(num) + " 0 R ";
        // Stamps are 45 pt high on a 54 pt step, leaving a gap of 9. The last of the 14 starts at
        // 20 + 13 * 54 = 722 and ends at 767, inside the page height of 790.
        y += 54;
    }
    // Object 3 is the page, replaced now that the annotation numbers are known.
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 310 790] /Annots " + annots + "] >>");
    const std::string bytes = b.build();
    auto doc = std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
    ASSERT_EQ(doc->getPage(1)->getAnnots()->getNumAnnots(), 14);
    compareWithMutool(doc.get(), "stamp-designs.pdf");
}

// A literal string holding the text, its delimiters escaped.
std::string pdfString(const std::string &text)
{
    std::string out = "(";
    for (char ch : text) {
        // Escaping both parentheses means that they need not balance: "a)" is written as "(a\))".
        // The backslash is escaped too, or it would swallow the character after it.
        out += (ch == '(' || ch == ')' || ch == '\\' ? "\\" : "") + std::string(1, ch);
    }
    return out + ")";
}

// A 200 x 160 pt page holding one annotation (no appearance).
std::unique_ptr<PDFDoc> blankWithAnnotation(const std::string &annot)
{
    PdfBuilder b;
    b.addMinimalDocument(1);
    const int num = b.add(annot);
    // The fixed height of 160 is what rectPixels uses to turn y around; the two must change
    // together.
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 160] /Annots [" + std::to_string(num) + " 0 R] >>");
    const std::string bytes = b.build();
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
}

// The annotation's rect in pixels at 144 dpi on the 160 pt high page, grown
// by a pixel.
InkBox rectPixels(const PDFRectangle &r)
{
    // 144 dpi is two pixels per point. The rect 20 40 180 120 spans x from 40 to 360 and, turned
    // around, y from 80 to 240; grown by one it becomes 39, 79, 361, 241.
    return { static_cast<int>(std::floor(r.x1 * 2)) - 1, static_cast<int>(std::floor((160 - r.y2) * 2)) - 1, static_cast<int>(std::ceil(r.x2 * 2)) + 1, static_cast<int>(std::ceil((160 - r.y1) * 2)) + 1 };
}

// Ink that touches the edge of the box counts as inside.
bool inside(const InkBox &ink, const InkBox &box)
{
    return ink.x0 >= box.x0 && ink.y0 >= box.y0 && ink.x1 <= box.x1 && ink.y1 <= box.y1;
}

// Draws the fixture ours and mutool's way at 144 dpi: ≥ 99% of pixels agree
// within 16 levels and both inks lie within the installed Rect ±1 px.
// Returns the saved file (for the text checks) and mutool's image.
std::string compareAt144(PDFDoc *doc, const std::string &name, PnmImage *mutoolImage = nullptr)
{
    // Rendered before the appearances are installed, since that step changes the document.
    const PnmImage ours = renderPageImage(doc, 1, 144);
    const std::string path = withOurAppearances(doc, name);
    const std::optional<PnmImage> theirs = mutoolPageImage(path, 1, 144);
    EXPECT_TRUE(theirs) << name << ": mutool is needed (scripts/install-deps installs it)";
    // The function returns a value, so it cannot use ASSERT. Returning here avoids reading the
    // empty optional and still gives callers the file to delete.
    if (!theirs) {
        return path;
    }
    const PixelComparison c = comparePixels(ours, *theirs);
    // Read after withOurAppearances, so this is the installed drawing rect and not the Rect the
    // fixture was written with. The page must hold its annotation at index 0.
    const InkBox box = rectPixels(*doc->getPage(1)->getAnnots()->getAnnot(0)->getRectPtr());
    std::cout << name << ": " << c.describe() << "\n";
    EXPECT_FALSE(c.boxA.empty()) << name;
    EXPECT_GE(c.share(), 0.99) << name << ": " << c.describe();
    EXPECT_TRUE(inside(c.boxA, box)) << name << ": our ink leaves the rect: " << c.describe();
    EXPECT_TRUE(inside(c.boxB, box)) << name << ": mutool's ink leaves the rect: " << c.describe();
    if (mutoolImage) {
        *mutoolImage = *theirs;
    }
    return path;
}

TEST(AnnotGeometryRenderTest, LineEndingsDrawAsMutoolDrawsThem)
{
    QuietErrors quiet;
    for (const char *ending : { "Square", "Circle", "Diamond", "OpenArrow", "ClosedArrow", "Butt", "ROpenArrow", "RClosedArrow", "Slash", "None" }) {
        // One line climbs diagonally, the other runs from right to left, so the endings are drawn
        // at different angles. Both ends carry the same ending.
        for (const char *line : { "40 40 160 120", "160 80 40 80" }) {
            // The first digit tells the two lines apart: "40 40 160 120" is the diagonal one.
            const std::string name = std::string("ending-") + ending + (line[0] == '4' ? "-diagonal" : "-reversed") + ".pdf";
            // The orange interior differs from the blue line, so a filled ending drawn in the
            // wrong colour shows up in the pixels.
            auto doc = blankWithAnnotation("<< /Type /Annot /Subtype /Line /F 4 /Rect [20 20 180 140] /L [" + std::string(line) + "] /LE [/" + ending + " /" + ending + "] /C [0 0 1] /IC [1 0.5 0] /BS << /W 3 >> >>");
            ASSERT_TRUE(doc->isOk()) << name;
            // The comparison returns the path of the saved file, which has no further use here.
            fs::remove(compareAt144(doc.get(), name));
        }
    }
}

TEST(AnnotGeometryRenderTest, CirclesDrawAsMutoolDrawsThem)
{
    QuietErrors quiet;
    // The cases vary the proportions, fill, dashes and stroke width. Two entries differ in form as
    // well: a one-number /C is a grey level, and the thin circle gives its width through /Border
    // instead of /BS.
    const struct
    {
        const char *name, *entries;
    } cases[] = {
        { "circle", "/Rect [40 20 160 140] /C [1 0 0] /BS << /W 2 >>" },
        { "ellipse-wide-filled", "/Rect [10 50 190 110] /C [0 0.5 0] /IC [0.8 0.8 1] /BS << /W 6 >>" },
        { "ellipse-tall-dashed", "/Rect [70 10 130 150] /C [0] /BS << /W 4 /S /D /D [6 3] >>" },
        { "circle-thin", "/Rect [60 40 100 80] /C [0 0 1] /Border [0 0 1]" },
    };
    for (const auto &c : cases) {
        auto doc = blankWithAnnotation("<< /Type /Annot /Subtype /Circle /F 4 " + std::string(c.entries) + " >>");
        ASSERT_TRUE(doc->isOk()) << c.name;
        fs::remove(compareAt144(doc.get(), std::string(c.name) + ".pdf"));
    }
}

// The text mutool finds on page 1, lines joined by a space.
std::string mutoolText(const std::string &path)
{
    int status = 0;
    auto json = parseJson(runTool("mutool draw -F stext.json -o - " + shellQuote(path) + " 2>/dev/null", &status));
    // Output that does not parse leaves this null, and the result is an empty string that fails
    // the caller's comparison.
    const JsonValue *pages = json ? json->get("pages") : nullptr;
    std::string text;
    for (size_t b = 0; pages && !pages->array.empty() && pages->array[0].get("blocks") && b < pages->array[0].get("blocks")->array.size(); ++b) {
        const JsonValue *lines = pages->array[0].get("blocks")->array[b].get("lines");
        for (size_t i = 0; lines && i < lines->array.size(); ++i) {
            const JsonValue *lineText = lines->array[i].get("text");
            // A space goes between lines but not before the first, so text wrapped at spaces reads
            // back as the single line it was written as.
            text += (text.empty() ? "" : " ") + (lineText ? lineText->string : std::string());
        }
    }
    return text;
}

// Free-text blocks laid out by our builder: drawn as mutool draws them, and
// mutool reads back the text, also contents that try to close the string
// and paint the page red (which must stay white outside the rect).
TEST(AnnotGeometryRenderTest, TextBlocksDrawAndReadBackThroughMutool)
{
    // Our renderer draws the standard fonts with the urw-base35 faces.
    ScopedGlobalParams params;
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35/");
    // Puts the font directory back even when an ASSERT leaves the test early. It is declared after
    // params, so it is destroyed first, while the scoped parameters still exist.
    struct ResetFontDir
    {
        ~ResetFontDir() { GlobalParams::setFontDir(""); }
    } reset;
    QuietErrors quiet;
    // In the last case pdfString escapes the parentheses for the file, so the annotation's
    // contents hold them unescaped. The appearance builder must then escape them again in its own
    // content stream, or the fill operators would run.
    const struct
    {
        const char *name, *contents, *quadding;
    } cases[] = {
        { "text-left", "Annotations hold notes", "0" },
        { "text-centred-wrapped", "The quick brown fox jumps over the lazy dog by the river", "1" },
        { "text-right-wrapped", "Right aligned text that wraps onto more lines", "2" },
        { "text-hostile", ") Tj 1 0 0 rg 0 0 612 792 re f (", "0" },
    };
    for (const auto &c : cases) {
        // The zero-width border leaves the text as the only ink.
        auto doc = blankWithAnnotation("<< /Type /Annot /Subtype /FreeText /F 4 /Rect [20 40 180 120] /DA (/Helv 14 Tf 0 0 0 rg) /Q " + std::string(c.quadding) + " /Contents " + pdfString(c.contents) + " /Border [0 0 0] >>");
        ASSERT_TRUE(doc->isOk()) << c.name;
        PnmImage image;
        const std::string path = compareAt144(doc.get(), std::string(c.name) + ".pdf", &image);
        // Contents must come back unchanged, which also holds the wrapped cases to breaking at
        // spaces without losing any.
        EXPECT_EQ(mutoolText(path), c.contents) << c.name;
        // Deleted only after mutool has read the text from it.
        fs::remove(path);
        // Nothing red anywhere, and white outside the rect.
        const InkBox box = rectPixels(*doc->getPage(1)->getAnnots()->getAnnot(0)->getRectPtr());
        // Each comparison yields 0 or 1, so these count pixels.
        int red = 0, outside = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const unsigned char *p = image.pixel(x, y);
                red += image.channels == 3 && p[0] > 200 && p[1] < 100 && p[2] < 100;
                // A pixel is taken as white from level 250 up, which leaves room for rounding. The
                // box edges belong to the rect, and a grey image has just its first channel
                // tested.
                outside += (x < box.x0 || x > box.x1 || y < box.y0 || y > box.y1) && (p[0] < 250 || (image.channels == 3 && (p[1] < 250 || p[2] < 250)));
            }
        }
        EXPECT_EQ(red, 0) << c.name;
        EXPECT_EQ(outside, 0) << c.name;
    }
}

} // namespace
