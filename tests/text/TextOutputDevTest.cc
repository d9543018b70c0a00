// The text device over real content streams: output targets, the taken
// page, rule capture, devices that did not open, hostile content.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/ErrorCapture.h"
#include "tests/support/TempFiles.h"
#include "tests/text/TextTestHelpers.h"

namespace {

// Runs small content streams through TextOutputDev and checks what the device writes, answers and
// reports. Most tests set up ScopedGlobalParams, build a document with makeTextDoc, construct a
// device and call displayPage, which fills the device's current page; queries come after that
// call. Output goes to this callback, which appends to the string passed as its stream pointer, to
// a named file, or nowhere when the name is null. Settings such as page breaks, line ends and rule
// capture are made before the page they should affect. Some tests end the device's scope first,
// because they check what remains after its destruction.
void appendTo(void *stream, const char *text, int len)
{
    static_cast<std::string *>(stream)->append(text, static_cast<size_t>(len));
}

// Td moves from the start of the current line, so the second baseline is at 720 - 14 = 706. With
// the origin at the top of a 792 point page the baselines are at 72 and 86.
const char *twoLines = "BT /F1 12 Tf 72 720 Td (Hello world) Tj 0 -14 Td (second line) Tj ET";

TEST(TextOutputDevTest, WritesEachPageWithAFormFeed)
{
    ScopedGlobalParams params;
    auto doc = makeTextDoc(twoLines);
    ASSERT_TRUE(doc->isOk());
    std::string out;
    TextOutputDev dev(&appendTo, &out, false, 0, false);
    EXPECT_TRUE(dev.isValid());
    // At 72 dpi one device unit is one point, so x values carry over from the content stream and y
    // becomes 792 - y.
    doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
    // Each line has its line end, the block adds an empty line, and the form feed closes the page.
    EXPECT_EQ(out, "Hello world\nsecond line\n\n\f");
    dev.setTextPageBreaks(false);
    // The line end applies to the empty line after the block too, so the expected text has three
    // CR LF pairs and, with page breaks off, no form feed.
    dev.setTextEOL(eolDOS);
    // The callback only appends, so the first page's text must go before the second comparison.
    out.clear();
    doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
    EXPECT_EQ(out, "Hello world\r\nsecond line\r\n\r\n");
}

TEST(TextOutputDevTest, WithoutOutputTheDeviceStillAnswers)
{
    ScopedGlobalParams params;
    auto doc = makeTextDoc(twoLines);
    // A null file name means no output target, which is not an error: the page is still built for
    // queries.
    TextOutputDev dev(nullptr, false, 0, false, false);
    ASSERT_TRUE(dev.isValid());
    doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
    // Rectangle text has one line end per line, without the empty line and form feed that written
    // pages get.
    EXPECT_EQ(dev.getText(0, 0, 612, 792).toStr(), "Hello world\nsecond line\n");
    const std::vector<Unicode> q = ucs4("WORLD");
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    EXPECT_TRUE(dev.findText(q.data(), static_cast<int>(q.size()), true, true, false, false, false, false, false, &x0, &y0, &x1, &y1));
    // The top of the hit lies 0.718 of the font size above the baseline: 72 - 8.616 = 63.384,
    // checked to within half a point.
    EXPECT_NEAR(y0, 792 - 720 - 12 * 0.718, 0.5);
    EXPECT_EQ(dev.makeWordList()->getLength(), 4);
    // "Hello" is bytes 0-4 of the first string.
    EXPECT_TRUE(dev.findCharRange(0, 5, &x0, &y0, &x1, &y1));
    EXPECT_NEAR(x0, 72, 0.01);
}

TEST(TextOutputDevTest, TakenPageOutlivesTheDevice)
{
    ScopedGlobalParams params;
    auto doc = makeTextDoc(twoLines);
    // Declared outside the block so that the page can be used after the device's destructor has
    // run.
    TextPage *page;
    {
        TextOutputDev dev(nullptr, false, 0, false, false);
        doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
        page = dev.takeText();
        // Once the page is handed over the device has no flows and gives empty text, but can still
        // be asked.
        EXPECT_EQ(dev.getFlows(), nullptr);
        EXPECT_EQ(dev.getText(0, 0, 612, 792).toStr(), "");
    }
    const std::vector<Unicode> q = ucs4("second");
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    EXPECT_TRUE(page->findText(q.data(), static_cast<int>(q.size()), true, true, false, false, false, false, false, &x0, &y0, &x1, &y1));
    // takeText passed a reference to the caller, so it is released here, after the last use of the
    // page.
    page->decRefCnt();
}

TEST(TextOutputDevTest, UnopenableFileLeavesAHarmlessDevice)
{
    ScopedGlobalParams params;
    // The capture must exist before the device, because the open error is reported during
    // construction.
    ErrorCapture errors;
    TextOutputDev dev("/nonexistent-dir/out.txt", false, 0, false, false);
    EXPECT_FALSE(dev.isValid());
    EXPECT_TRUE(errors.contains(ioError, "Couldn't open text file '/nonexistent-dir/out.txt'"));
    auto doc = makeTextDoc(twoLines);
    // Drawing into a device that did not open must be harmless; the queries below then show that
    // no text was collected.
    doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const std::vector<Unicode> q = ucs4("Hello");
    EXPECT_FALSE(dev.findText(q.data(), 5, true, true, false, false, false, false, false, &x0, &y0, &x1, &y1));
    EXPECT_EQ(dev.getText(0, 0, 612, 792).toStr(), "");
    // There is no page to hand over, so the result is null and no reference has to be released.
    EXPECT_EQ(dev.takeText(), nullptr);
    EXPECT_EQ(dev.makeWordList(), nullptr);
    const PDFRectangle r(0, 0, 612, 792);
    EXPECT_EQ(dev.getSelectionText(&r, selectionStyleGlyph).toStr(), "");
    // The result is an empty vector and not null. The unique_ptr frees just the vector, which is
    // enough when it holds no rectangles.
    std::unique_ptr<std::vector<PDFRectangle *>> region(dev.getSelectionRegion(&r, selectionStyleGlyph, 1));
    EXPECT_TRUE(region->empty());
}

TEST(TextOutputDevTest, FileOutputAppendsAndReportsWriteErrors)
{
    ScopedGlobalParams params;
    auto doc = makeTextDoc(twoLines);
    TempDir dir;
    const std::string path = dir.path() + "/out.txt";
    // The order matters: the first pass starts the file and the second adds to it. Each device is
    // destroyed at the end of its pass, before the file is read back.
    for (bool append : { false, true }) {
        TextOutputDev dev(path.c_str(), false, 0, false, append);
        ASSERT_TRUE(dev.isValid());
        doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
    }
    // Binary mode keeps the bytes as written, with no line end conversion.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "Hello world\nsecond line\n\n\fHello world\nsecond line\n\n\f");

    ErrorCapture errors;
    {
        // On Linux /dev/full opens normally but fails writes with a no-space error, so the device
        // is valid and the failure shows up later.
        TextOutputDev dev("/dev/full", false, 0, false, false);
        ASSERT_TRUE(dev.isValid());
        doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
    }
    // Checked after the device is gone, so that an error which appears only when buffered output
    // is flushed is caught as well.
    EXPECT_TRUE(errors.contains(ioError, "Couldn't write text file '/dev/full'"));
}

TEST(TextOutputDevTest, RulesUnderlineWordsOnlyWhenCaptured)
{
    ScopedGlobalParams params;
    auto doc = makeTextDoc(std::string(twoLines) + " 70 717 m 140 717 l S 70 702 80 1 re f");
    for (bool capture : { false, true }) {
        TextOutputDev dev(nullptr, false, 0, false, false);
        EXPECT_FALSE(dev.getCaptureRulesAndLinks());
        dev.setCaptureRulesAndLinks(capture);
        doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
        auto words = dev.makeWordList();
        int underlined = 0;
        for (int i = 0; i < words->getLength(); ++i) {
            underlined += words->get(i)->isUnderlined();
        }
        // Two words on each of two lines give 4 when both rules count. One missed rule would give
        // 2.
        EXPECT_EQ(underlined, capture ? 4 : 0) << capture;
    }
}

TEST(TextOutputDevTest, HiddenStringsKeepCharPositionsAligned)
{
    ScopedGlobalParams params;
    // The first string belongs to an optional content group that is off by default. It is not
    // shown, but its 6 bytes still take char positions 0 to 5.
    auto doc = makeTextDoc("/OC /oc1 BDC BT /F1 12 Tf 72 720 Td (hidden) Tj ET EMC BT /F1 12 Tf 72 700 Td (shown) Tj ET",
                           "/Properties << /oc1 5 0 R >>", "<< /Type /OCG /Name (off) >>", "/OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >>");
    TextOutputDev dev(nullptr, false, 0, false, false);
    doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
    EXPECT_EQ(dev.getText(0, 0, 612, 792).toStr(), "shown");
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The range covers hidden bytes alone, so there is no box to give.
    EXPECT_FALSE(dev.findCharRange(0, 6, &x0, &y0, &x1, &y1));
    // "shown" starts at position 6. Were the hidden bytes not counted it would start at 0, and
    // this range would miss it.
    ASSERT_TRUE(dev.findCharRange(6, 5, &x0, &y0, &x1, &y1));
    EXPECT_NEAR(x0, 72, 0.01);
}

TEST(TextOutputDevTest, NestedActualTextKeepsTheOuterText)
{
    ScopedGlobalParams params;
    auto doc = makeTextDoc("BT /F1 12 Tf 72 720 Td /Span << /ActualText (outer) >> BDC (ab) Tj /Span << /ActualText (inner) >> BDC (cd) Tj EMC (ef) Tj EMC ET");
    // The inner EMC closes just the inner span, so "ef" is still covered by the outer text and
    // does not appear.
    EXPECT_EQ(deviceText(doc.get()), "outer\n\n");
}

TEST(TextOutputDevTest, Type3FontSizeComesFromTheMGlyph)
{
    ScopedGlobalParams params;
    // The glyph procedure sets a width and paints nothing; the text is still extracted from its
    // code and encoding.
    const std::string proc = "500 0 d0";
    // Code 109 is "m". The font matrix turns its width of 500 into 0.5, so the expected size is 20
    // * 0.5 / 0.6, about 16.67. Each glyph advances 0.5 * 20 = 10 points, so the three touch and
    // form one word.
    auto doc = makeTextDoc("BT /T3 20 Tf 72 720 Td (mmm) Tj ET", "/Font << /T3 5 0 R >>",
                           "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /m 6 0 R >> /Encoding << /Differences [109 /m] >> "
                           "/FirstChar 109 /LastChar 109 /Widths [500] /Resources << >> >>\n%%\n<< /Length "
                               + std::to_string(proc.size()) + " >>\nstream\n" + proc + "\nendstream");
    TextOutputDev dev(nullptr, false, 0, false, false);
    doc->displayPage(&dev, 1, 72, 72, 0, false, true, false);
    auto words = dev.makeWordList();
    ASSERT_EQ(words->getLength(), 1);
    // Size 20 scaled by 0.5 / 0.6.
    EXPECT_NEAR(words->get(0)->getFontSize(), 20 * 0.5 / 0.6, 1e-9);
}

TEST(TextOutputDevTest, HostileMatricesAndSizesGiveTextOrNothing)
{
    ScopedGlobalParams params;
    // The cases cover a zero size, huge scales, a singular matrix and baselines far off the page.
    // Products such as 1e300 * 1e300 exceed the range of a double and become infinite.
    const char *contents[] = {
        "BT /F1 0 Tf 72 720 Td (zero size) Tj ET",
        "BT /F1 12 Tf 1e30 0 0 1e30 0 0 Tm (huge) Tj ET",
        "BT /F1 12 Tf 1e300 1e300 1e300 1e300 1e300 1e300 Tm (inf) Tj ET",
        "BT /F1 12 Tf 0 0 0 0 72 720 Tm (flat) Tj ET",
        "1e200 0 0 1e200 0 0 cm BT /F1 12 Tf 0 0 Td (cm) Tj ET",
        "BT /F1 12 Tf 1 0 0 1 72 -1e9 Tm (far) Tj 1 0 0 1 72 1e9 Tm (far) Tj ET",
    };
    for (const char *c : contents) {
        auto doc = makeTextDoc(c);
        const std::string text = deviceText(doc.get());
        // Either outcome is accepted, the text or nothing. The limit only rules out runaway
        // output, since the longest string here has 9 characters.
        EXPECT_LE(text.size(), 40u) << c;
    }
}

} // namespace
