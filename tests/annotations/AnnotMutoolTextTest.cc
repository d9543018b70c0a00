// Text blocks written into an appearance and read back by MuPDF: the text it
// finds, where the lines sit, and that no content escapes the strings.
#include <filesystem>

#include <gtest/gtest.h>

#include "annotations/Annot.h"
#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/Annots.h"
#include "document/Page.h"
#include "fonts/GfxFont.h"
#include "syntax/Dict.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/Json.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

bool haveMutool()
{
    // The version text is folded into stdout, so it is captured instead of cluttering the test
    // log; only the exit code decides.
    int status = 0;
    runTool("mutool -v 2>&1", &status);
    return toolExitCode(status) == 0;
}

struct Line
{
    std::string text;
    // Left edge and width of the line's box as MuPDF reports them, in page points, not relative to
    // the annotation.
    double x, width;
};

// A page with one annotation at (100, 500)-(400, 600) whose appearance is
// the block of text, centred, in Helvetica 12; MuPDF's lines of it.
std::vector<Line> mutoolLines(const std::string &text, const std::string &name, std::string *pixmap = nullptr)
{
    auto doc = openPdfBytes(annotatedPdf({}, ""));
    XRef *xref = doc->getXRef();
    PDFRectangle rect(100, 500, 400, 600);
    auto *annot = new Annot(doc.get(), &rect);
    annot->update("Subtype", Object(objName, "Square"));
    annot->setFlags(Annot::flagPrint);
    auto *resources = new Dict(xref);
    Object resourcesObj(resources);
    auto font = makeAnnotDrawingFont(xref, resources);
    GooString content(text);
    // The wrap width of 300 equals the width of both rect and bbox, so the form is drawn unscaled
    // and shifted by 100: its centre, 150, lands at page x 250.
    AnnotTextBlock block = AnnotAppearanceBuilder::appendTextBlock(&content, nullptr, *font, 300, 12, 2, "AnnotDrawFont", VariableTextQuadding::centered);
    GooString stream("BT 1 0 0 1 0 100 Tm\n" + block.text + "ET\n");
    const double bbox[4] = { 0, 0, 300, 100 };
    annot->setNewAppearance(annot->createForm(&stream, bbox, false, std::move(resourcesObj)));
    EXPECT_TRUE(doc->getPage(1)->addAnnot(annot));
    annot->decRefCnt();

    const std::string file = tempPath("annots-text-" + name + ".pdf");
    EXPECT_EQ(doc->saveAs(GooString(file), standardWrite), 0);
    int status = 0;
    // MuPDF's warnings are dropped, since stdout has to hold nothing but the JSON.
    auto json = parseJson(runTool("mutool draw -F stext.json -o - " + shellQuote(file) + " 2>/dev/null", &status));
    // At 36 dpi one pixel covers 2 by 2 points. This second run needs the file, so it comes before
    // the removal.
    if (pixmap) {
        *pixmap = runTool("mutool draw -r 36 -F ppm -o - " + shellQuote(file) + " 2>/dev/null", &status);
    }
    std::filesystem::remove(file);
    std::vector<Line> lines;
    const JsonValue *pages = json ? json->get("pages") : nullptr;
    // Unparsable output gives an empty list, which the callers' size assertions turn into a
    // failure.
    if (!pages || pages->array.empty()) {
        return lines;
    }
    for (const JsonValue &blockValue : pages->array[0].get("blocks")->array) {
        const JsonValue *blockLines = blockValue.get("lines");
        // A block without lines, such as an image, is skipped.
        for (size_t i = 0; blockLines && i < blockLines->array.size(); ++i) {
            const JsonValue &line = blockLines->array[i];
            lines.push_back({ line.get("text")->string, line.get("bbox")->get("x")->number, line.get("bbox")->get("w")->number });
        }
    }
    return lines;
}

TEST(AnnotMutoolTextTest, LinesFitAndAreCentred)
{
    ASSERT_TRUE(haveMutool()) << "mutool is needed: scripts/install-deps installs it";
    const std::vector<Line> lines = mutoolLines("The quick brown fox jumps over the lazy dog and keeps running past the river bank\nsecond paragraph", "centred");
    ASSERT_GE(lines.size(), 3u);
    std::string all;
    for (const Line &line : lines) {
        all += line.text + "|";
        EXPECT_LE(line.width, 300 + 1) << line.text;
        EXPECT_NEAR(line.x + line.width / 2, 250, 1) << line.text;
    }
    EXPECT_EQ(all, "The quick brown fox jumps over the lazy dog and keeps|running past the river bank|second paragraph|");
}

TEST(AnnotMutoolTextTest, ContentsCannotEscapeTheString)
{
    ASSERT_TRUE(haveMutool()) << "mutool is needed: scripts/install-deps installs it";
    std::string ppm;
    // Unescaped, the first parenthesis would end the string, and the rest would fill a 612 by 792
    // area with red.
    const std::vector<Line> lines = mutoolLines(") Tj 1 0 0 rg 0 0 612 792 re f (", "hostile", &ppm);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, ") Tj 1 0 0 rg 0 0 612 792 re f (");
    // P6 header, then RGB: nothing red was painted.
    size_t pos = 0;
    // Skips magic, width, height and maximum, each with exactly one whitespace byte, because a
    // pixel byte may itself look like whitespace. "P6\n306 396\n255\n" leaves pos at 15.
    for (int fields = 0; fields < 4 && pos < ppm.size(); ++fields) {
        while (pos < ppm.size() && !isspace(static_cast<unsigned char>(ppm[pos]))) {
            ++pos;
        }
        ++pos;
    }
    // Without pixels the red count would be 0 and prove nothing.
    ASSERT_GT(ppm.size(), pos);
    int red = 0;
    for (size_t i = pos; i + 2 < ppm.size(); i += 3) {
        // Unsigned, since 255 in a signed char would read as -1 and never count as red. White and
        // grey fail the green and blue limits.
        const unsigned char r = ppm[i], g = ppm[i + 1], b = ppm[i + 2];
        red += r > 200 && g < 100 && b < 100;
    }
    EXPECT_EQ(red, 0);
}

} // namespace
