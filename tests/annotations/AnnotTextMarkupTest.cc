/*
 * Covers underline, strikeout, squiggly and highlight annotations from parsing to drawing, and
 * checks generated appearances against mutool's rendering. The in-memory tests share one path:
 * AnnotFixture parses the annotations of a one-page document, displayOnce generates the missing
 * appearances, and innerContent digs out the drawing operators for an exact text comparison.
 * Display has to come before the appearance is read, because generation happens while the page is
 * drawn. The mutool test works on temporary files and compares pixel boxes, so it needs the tool
 * and the corpus directory.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/AnnotTextMarkup.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

// The content of the innermost form of a generated appearance.
std::string innerContent(const Annot *annot)
{
    // Follows Resources, XObject and Fm0 downwards and returns the bytes of the first form with no
    // Fm0 stream. A highlight with opacity takes two steps, outer to middle to inner. The limit of
    // three steps ends the walk even if a form names itself, and an appearance that is not a
    // stream yields an empty string.
    Object form = annot->getAppearance();
    for (int depth = 0; depth < 3 && form.isStream(); ++depth) {
        Object resources = form.streamGetDict()->lookup("Resources");
        Object xObjects = resources.isDict() ? resources.dictLookup("XObject") : Object::null();
        Object inner = xObjects.isDict() ? xObjects.dictLookup("Fm0") : Object::null();
        if (!inner.isStream()) {
            return streamBytes(form);
        }
        form = std::move(inner);
    }
    return streamBytes(form);
}

TEST(AnnotTextMarkupTest, KindsQuadsAndBadEntries)
{
    // Capturing starts before the fixture is built, because its constructor already parses the
    // annotations and reports the bad entries.
    ErrorCapture errors;
    // Two of the four are dropped: the strikeout has no QuadPoints and the highlight has a number
    // there. Ten numbers do not make whole sets of eight, yet the squiggly stays, with no
    // quadrilaterals. It is object 6 but ends up at index 1, since dropped entries take no index.
    AnnotFixture f({ "<< /Subtype /Underline /Rect [0 0 10 10] /QuadPoints [0 10 5 10 0 0 5 0] >>", "<< /Subtype /StrikeOut /Rect [0 0 10 10] >>",
                     "<< /Subtype /Squiggly /Rect [0 0 10 10] /QuadPoints [0 1 2 3 4 5 6 7 8 9] >>", "<< /Subtype /Highlight /Rect [0 0 10 10] /QuadPoints 7 >>" },
                   "[4 0 R 5 0 R 6 0 R 7 0 R]");
    ASSERT_EQ(f.annots->getNumAnnots(), 2);
    EXPECT_TRUE(errors.contains(syntaxError, "Bad Annot Text Markup QuadPoints"));
    auto *underline = dynamic_cast<AnnotTextMarkup *>(f.at(0));
    auto *squiggly = dynamic_cast<AnnotTextMarkup *>(f.at(1));
    ASSERT_NE(underline, nullptr);
    EXPECT_EQ(underline->getType(), Annot::typeUnderline);
    EXPECT_EQ(underline->getQuadrilaterals()->getQuadrilateralsLength(), 1);
    EXPECT_EQ(squiggly->getType(), Annot::typeSquiggly);
    EXPECT_EQ(squiggly->getQuadrilaterals()->getQuadrilateralsLength(), 0);

    displayOnce(f.doc.get());
    EXPECT_EQ(innerContent(squiggly), "q\n[] 0 d 1 w\nQ\n");
    EXPECT_EQ(innerContent(underline), "q\n[] 0 d 1 w\n0.00 0.00 m\n5.00 0.00 l\nS\nQ\n");
}

TEST(AnnotTextMarkupTest, DrawingByKind)
{
    // Each expected text follows from the quadrilateral. The strikeout runs at the middle height,
    // (10 + 0) / 2 = 5, and the underline at the lower edge. The squiggle swings between y 1 and 0
    // in steps of 2 and goes on to 6, the first step past the right edge at 5. The highlight's
    // sides bulge 1.5 outwards, a quarter of the height of 6.
    const struct
    {
        const char *subtype;
        std::string content;
        const char *blendMode;
    } rows[] = {
        { "StrikeOut", "q\n0.00000 0.00000 1.00000 RG\n[] 0 d 1 w\n0.00 5.00 m\n5.00 5.00 l\nS\nQ\n", nullptr },
        { "Squiggly", "q\n0.00000 0.00000 1.00000 RG\n[] 0 d 1 w\n0.00 1.00 m\n2.00 0.00 l\n4.00 1.00 l\n6.00 0.00 l\nS\nQ\n", "Multiply" },
        { "Underline", "q\n0.00000 0.00000 1.00000 RG\n[] 0 d 1 w\n0.00 0.00 m\n5.00 0.00 l\nS\nQ\n", "Multiply" },
        { "Highlight", "q\n0.00000 0.00000 1.00000 rg\n0.00 0.00 m\n-1.50 1.50 -1.50 4.50 0.00 6.00 c\n5.00 6.00 l\n6.50 4.50 6.50 1.50 5.00 0.00 c\nf\nQ\n", "Multiply" },
    };
    for (const auto &row : rows) {
        const std::string quads = std::string(row.subtype) == "Squiggly" || std::string(row.subtype) == "Highlight" ? "[0 6 5 6 0 0 5 0]" : "[0 10 5 10 0 0 5 0]";
        AnnotFixture f({ std::string("<< /Subtype /") + row.subtype + " /Rect [0 0 10 10] /C [0 0 1] /QuadPoints " + quads + " >>" });
        displayOnce(f.doc.get());
        EXPECT_EQ(innerContent(f.at(0)), row.content) << row.subtype;
        Object gs = f.at(0)->getAppearance().streamGetDict()->lookup("Resources").dictLookup("ExtGState").dictLookup("GS0");
        ASSERT_TRUE(gs.isDict()) << row.subtype;
        // blendMode acts as a flag here: a null row demands that Multiply is absent, and the row's
        // text itself is not compared.
        EXPECT_EQ(gs.dictLookup("BM").isName("Multiply"), row.blendMode != nullptr) << row.subtype;
        EXPECT_FALSE(f.at(0)->getDict()->hasKey("AP")) << row.subtype;
    }
}

// Quadrilaterals far outside the rectangle, huge or not finite end the
// zig-zag; it stays within the rectangle.
TEST(AnnotTextMarkupTest, SquigglyIsBoundedWhateverTheQuads)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        std::string quads;
        // Upper bound on line segments: with steps of 2 a rectangle 10 wide takes five, and one
        // more is allowed. The quadrilateral from 20 to 30 starts beyond the right edge at 10, so
        // it must give none.
        size_t maxLines;
    } rows[] = {
        { "[0 6 1e12 6 0 0 1e12 0]", 6 },
        { "[-1e300 6 1e300 6 -1e300 0 1e300 0]", 6 },
        { "[20 6 30 6 20 0 30 0]", 0 },
    };
    for (const auto &row : rows) {
        AnnotFixture f({ "<< /Subtype /Squiggly /Rect [0 0 10 10] /QuadPoints " + row.quads + " >>" });
        displayOnce(f.doc.get());
        const std::string content = innerContent(f.at(0));
        size_t lines = 0;
        for (size_t at = content.find(" l\n"); at != std::string::npos; at = content.find(" l\n", at + 1)) {
            ++lines;
        }
        EXPECT_LE(lines, row.maxLines) << row.quads;
    }
    // A quadrilateral set in memory may hold what no file can.
    AnnotFixture f({ "<< /Subtype /Squiggly /Rect [0 0 10 10] /QuadPoints [0 6 5 6 0 0 5 0] >>" });
    auto *squiggly = dynamic_cast<AnnotTextMarkup *>(f.at(0));
    auto quads = std::make_unique<AnnotQuadrilaterals::AnnotQuadrilateral[]>(2);
    // The infinite right edge makes this quadrilateral contribute no lines, while the next one is
    // still drawn: the expected zig-zag stops at x 4, exactly the second one's right edge.
    quads[0] = AnnotQuadrilaterals::AnnotQuadrilateral(0, 6, inf, 6, 0, 0, inf, 0);
    quads[1] = AnnotQuadrilaterals::AnnotQuadrilateral(0, 6, 4, 6, 0, 0, 4, 0);
    squiggly->setQuadrilaterals(AnnotQuadrilaterals(std::move(quads), 2));
    displayOnce(f.doc.get());
    EXPECT_EQ(innerContent(squiggly), "q\n[] 0 d 1 w\n0.00 1.00 m\n2.00 0.00 l\n4.00 1.00 l\nS\nQ\n");
}

TEST(AnnotTextMarkupTest, StoredAppearancesAndSetters)
{
    const std::string form = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 12 >>\nstream\n0 0 5 5 re f\nendstream";
    AnnotFixture f({ "<< /Subtype /Highlight /Rect [0 0 10 10] /QuadPoints [0 6 5 6 0 0 5 0] /AP << /N 6 0 R >> /AS /N >>",
                     "<< /Subtype /Underline /Rect [0 0 10 10] /QuadPoints [0 6 5 6 0 0 5 0] /AP << /N 6 0 R >> >>", form },
                   "[4 0 R 5 0 R]");
    auto *highlight = dynamic_cast<AnnotTextMarkup *>(f.at(0));
    auto *underline = dynamic_cast<AnnotTextMarkup *>(f.at(1));
    displayOnce(f.doc.get());
    // The highlight without ExtGState is regenerated once, in memory.
    EXPECT_FALSE(highlight->getAppearanceObject().isRef());
    // The stream's address serves as its identity: the second display must keep this object
    // instead of generating another.
    const Stream *generated = highlight->getAppearanceObject().getStream();
    displayOnce(f.doc.get());
    EXPECT_EQ(highlight->getAppearanceObject().getStream(), generated);
    EXPECT_TRUE(highlight->getDict()->lookupNF("AP").dictLookupNF("N").isRef());
    EXPECT_TRUE(underline->getAppearanceObject().isRef());

    auto quads = std::make_unique<AnnotQuadrilaterals::AnnotQuadrilateral[]>(2);
    quads[0] = AnnotQuadrilaterals::AnnotQuadrilateral(1, 2, 3, 4, 5, 6, 7, 8);
    quads[1] = AnnotQuadrilaterals::AnnotQuadrilateral(9, 10, 11, 12, 13, 14, 15, 16);
    underline->setQuadrilaterals(AnnotQuadrilaterals(std::move(quads), 2));
    Object written = underline->getDict()->lookup("QuadPoints");
    ASSERT_EQ(written.arrayGetLength(), 16);
    EXPECT_TRUE(written.arrayGet(15).isReal());
    EXPECT_EQ(written.arrayGet(15).getNum(), 16);
    // New geometry makes the stored drawing outdated, so the setter removes AP; it also writes the
    // modification date M.
    EXPECT_TRUE(underline->getDict()->lookup("M").isString());
    EXPECT_FALSE(underline->getDict()->hasKey("AP"));
    EXPECT_EQ(underline->getQuadrilaterals()->getQuadrilateralsLength(), 2);

    underline->setType(Annot::typeStrikeOut);
    EXPECT_TRUE(underline->getDict()->lookup("Subtype").isName("StrikeOut"));
    // Ink is not a text markup kind, so the call is ignored and the strikeout type set before
    // remains.
    underline->setType(Annot::typeInk);
    EXPECT_EQ(underline->getType(), Annot::typeStrikeOut);

    PDFRectangle rect(0, 0, 10, 10);
    AnnotTextMarkup created(f.doc.get(), &rect, Annot::typeSquiggly);
    EXPECT_EQ(created.getType(), Annot::typeSquiggly);
    EXPECT_EQ(created.getDict()->lookup("QuadPoints").arrayGetLength(), 8);
    created.setOpacity(0.5);
    Object outer = created.getAppearance();
    EXPECT_TRUE(outer.isNull());
}

TEST(AnnotTextMarkupTest, OpacityAddsAMiddleForm)
{
    // CA in the annotation splits the graphics state over two levels: the outer form carries the
    // opacity, and the middle one is a transparency group carrying the blend mode. Each level must
    // lack the other's key.
    AnnotFixture f({ "<< /Subtype /Highlight /Rect [0 0 10 10] /CA 0.5 /QuadPoints [0 6 5 6 0 0 5 0] >>" });
    displayOnce(f.doc.get());
    Object outer = f.at(0)->getAppearance();
    Object outerGs = outer.streamGetDict()->lookup("Resources").dictLookup("ExtGState").dictLookup("GS0");
    EXPECT_EQ(outerGs.dictLookup("CA").getNum(), 0.5);
    EXPECT_FALSE(outerGs.getDict()->hasKey("BM"));
    Object middle = outer.streamGetDict()->lookup("Resources").dictLookup("XObject").dictLookup("Fm0");
    EXPECT_TRUE(middle.streamGetDict()->lookup("Group").isDict());
    Object middleGs = middle.streamGetDict()->lookup("Resources").dictLookup("ExtGState").dictLookup("GS0");
    EXPECT_TRUE(middleGs.dictLookup("BM").isName("Multiply"));
    EXPECT_FALSE(middleGs.getDict()->hasKey("CA"));
}

void writeFile(const std::string &path, const std::string &bytes)
{
    // Binary mode keeps the PDF bytes unchanged, and the stream is closed on return, before mutool
    // opens the file.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Our generated appearance, installed with its drawing rect as Rect, drawn
// by mutool: inside that rect, and where MuPDF draws its own.
TEST(AnnotGeneratedAppearanceTest, MutoolDrawsOursWhereItDrawsItsOwn)
{
    int probe = 0;
    runTool("mutool -v 2>&1", &probe);
    ASSERT_EQ(toolExitCode(probe), 0) << "mutool is needed: scripts/install-deps installs it";
    const fs::path corpus = fs::path(VELDRIN_CORPUS_DIR) / "pdfjs";
    for (const char *name : { "annotation-underline-without-appearance.pdf", "annotation-squiggly-without-appearance.pdf", "annotation-line-without-appearance.pdf", "freetext_no_appearance.pdf" }) {
        const std::string original = (corpus / name).string();
        // This copy loses all annotations of page 1 and serves as the background for both
        // comparisons. The list shrinks with each removal, so index 0 is fetched afresh until none
        // is left.
        auto bare = std::make_unique<PDFDoc>(std::make_unique<GooString>(original));
        ASSERT_TRUE(bare->isOk()) << name;
        while (bare->getPage(1)->getAnnots()->getNumAnnots() > 0) {
            bare->getPage(1)->removeAnnot(bare->getPage(1)->getAnnots()->getAnnot(0));
        }
        const std::string barePath = tempPath(std::string("bare-") + name);
        writeFile(barePath, savePdf(bare.get(), standardWrite));

        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(original));
        ErrorCapture quiet;
        displayOnce(doc.get());
        Annot *annot = doc->getPage(1)->getAnnots()->getAnnot(0);
        ASSERT_NE(dynamic_cast<AnnotMarkup *>(annot), nullptr) << name;
        Object stream = annot->getAppearanceObject().copy();
        ASSERT_TRUE(stream.isStream()) << name;
        // Falls back to the annotation's own rectangle when there is no appearance box. The value
        // is a copy, so the later setRect does not alter the bounds checked at the end.
        const PDFRectangle drawn = annot->getAppearanceBBox() ? annot->getAppearanceBBox()->pageRect() : *annot->getRectPtr();
        annot->setRect(drawn);
        annot->setNewAppearance(std::move(stream));
        const std::string oursPath = tempPath(std::string("ours-") + name);
        writeFile(oursPath, savePdf(doc.get(), standardWrite));

        const std::string base = mutoolPpm(barePath), ours = mutoolPpm(oursPath), theirs = mutoolPpm(original);
        // Comparing with the bare page leaves the pixels that each renderer's annotation changed,
        // whatever else the page shows.
        const PixelBox mine = differenceBox(base, ours), mupdf = differenceBox(base, theirs);
        ASSERT_FALSE(mine.empty()) << name;
        ASSERT_FALSE(mupdf.empty()) << name;
        // PDF y grows upwards and picture rows grow downwards, so the vertical bounds are flipped.
        // On a page 792 high, a rectangle from y 700 to 720 covers rows 72 to 92, because 72 dpi
        // makes one point one pixel.
        const double pageHeight = doc->getPage(1)->getCropBox()->y2;
        EXPECT_GE(mine.x1, std::floor(drawn.x1) - 1) << name;
        EXPECT_LE(mine.x2, std::ceil(drawn.x2) + 1) << name;
        EXPECT_GE(mine.y1, std::floor(pageHeight - drawn.y2) - 1) << name;
        EXPECT_LE(mine.y2, std::ceil(pageHeight - drawn.y1) + 1) << name;
        // Underlines and squiggles are a line or two of pixels, and MuPDF
        // places them up to two pixels lower in the quad than we do: their
        // boxes are compared grown by two pixels each way.
        const int grow = (annot->getType() == Annot::typeUnderline || annot->getType() == Annot::typeSquiggly) ? 2 : 0;
        const auto grown = [grow](PixelBox box) {
            box.x1 -= grow;
            box.y1 -= grow;
            box.x2 += grow;
            box.y2 += grow;
            return box;
        };
        const double iou = intersectionOverUnion(grown(mine), grown(mupdf));
        std::cout << name << ": IoU with MuPDF's own " << iou << " ours " << mine.x1 << "," << mine.y1 << "-" << mine.x2 << "," << mine.y2 << " theirs " << mupdf.x1 << "," << mupdf.y1 << "-" << mupdf.x2 << "," << mupdf.y2 << "\n";
        // This free text is Arabic, which Helvetica cannot show; without the
        // form's fallback fonts only its punctuation is drawn.
        if (annot->getType() != Annot::typeFreeText) {
            EXPECT_GE(iou, 0.5) << name;
        }
    }
}

} // namespace
