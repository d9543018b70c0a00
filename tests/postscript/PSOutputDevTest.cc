/*
 * Checks the text the PostScript device writes, its default settings and its error reports, on
 * small documents made for each test. Most tests send pages through writeDocumentPS, search the
 * result for exact strings and parse its DSC comments; several also run it in Ghostscript when
 * that is there. Tests of the sink or of the bare device construct PSOutputDev themselves, and
 * must then display the pages and call finish() in that order. Each test first sets up its own
 * ScopedGlobalParams, before any document or device exists.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "postscript/PSOutputDev.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashOutputDev.h"
#include "tests/postscript/PSOutputDevTestSupport.h"
#include "tests/support/DscParser.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"
#include "tests/support/VtableSlot.h"

namespace {

// Counts matches that do not overlap, since the search resumes behind each hit: "aa" is found once
// in "aaa". The text sought must not be empty, or the position would never advance.
int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) {
        ++n;
    }
    return n;
}

// Looks for the text anywhere inside a captured record, so callers can give just the stable part
// of a message.
bool hasMessage(const ErrorCapture &errors, const std::string &text)
{
    for (const ErrorCapture::Record &r : errors.records()) {
        if (r.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

const PSLevel allLevels[] = { psLevel1, psLevel1Sep, psLevel2, psLevel2Sep, psLevel3, psLevel3Sep };

}

TEST(PSOutputDevTest, EveryLevelAndModeIsConformingAndRuns)
{
    ScopedGlobalParams params;
    TracePage page({ "0 0 1 rg 10 10 100 100 re f" }, "<< >>");
    const bool gs = haveGhostscript();
    for (const PSOutMode mode : { psModePS, psModeEPS, psModeForm }) {
        for (const PSLevel level : allLevels) {
            SCOPED_TRACE(std::to_string(mode) + " level " + std::to_string(level));
            PSRun run = writeDocumentPS(page.doc(), { 1 }, level, mode);
            ASSERT_TRUE(run.finished);
            // A form is a resource definition rather than a page document, so here it only has to
            // finish. FormResourceCanBeUsed runs it with a caller added.
            if (mode != psModeForm) {
                const DscReport dsc = parseDsc(run.ps);
                EXPECT_TRUE(dsc.ok()) << dsc.summary();
                // EPS output carries no page comments, so the parser finds 0 pages there and 1 in
                // plain PostScript.
                EXPECT_EQ(dsc.pagesFound, mode == psModePS ? 1 : 0);
            }
            if (gs && mode != psModeForm) {
                std::string out;
                // The nullpage device draws nothing, so this checks only that the program runs
                // without a PostScript error.
                EXPECT_TRUE(runGhostscript(run.ps, "-sDEVICE=nullpage", &out)) << out;
            }
        }
    }
}

TEST(PSOutputDevTest, FormResourceCanBeUsed)
{
    ScopedGlobalParams params;
    if (!haveGhostscript()) {
        GTEST_SKIP() << "no reference interpreter";
    }
    TracePage page({ "10 10 100 100 re f" }, "<< >>");
    // Form resources and execform came with language level 2, so level 1 is left out.
    for (const PSLevel level : { psLevel2, psLevel3 }) {
        PSRun run = writeDocumentPS(page.doc(), { 1 }, level, psModeForm);
        ASSERT_TRUE(run.finished);
        std::string out;
        // The written program only defines the form. The added line looks it up as /Foo, draws it
        // and ends the page, which makes the interpreter execute the form's body as well.
        EXPECT_TRUE(runGhostscript(run.ps + "/Foo /Form findresource execform showpage\n", "-sDEVICE=nullpage", &out)) << out;
    }
}

TEST(PSOutputDevTest, EmptyPageListOpensNothing)
{
    ScopedGlobalParams params;
    TracePage page({ "" });
    const std::string path = tempPath("empty-list.ps");
    // Set up before the device, because the refusal is reported while the device is being
    // constructed.
    ErrorCapture errors;
    {
        // The inner block destroys the device before the path is looked at, so its destructor is
        // covered too: neither construction nor teardown may leave a file behind.
        PSOutputDev dev(path.c_str(), page.doc(), nullptr, {}, psModePS);
        EXPECT_FALSE(dev.isOk());
        EXPECT_FALSE(dev.finish());
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(errors.empty());
}

// A listed page the document cannot give is never displayed: %%Pages counts
// only the pages that are, and the header's boxes come from the first of them.
TEST(PSOutputDevTest, PagesTheDocumentCannotGiveAreNotCounted)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    std::unique_ptr<PDFDoc> doc = buildTestDoc(b, { { "/MediaBox [0 0 100 200]", "0 0 10 10 re f" }, { "/MediaBox [0 0 300 400]", "0 0 10 10 re f" } });
    for (const PSOutMode mode : { psModePS, psModeEPS }) {
        SCOPED_TRACE(mode);
        // The document has two pages, so 9 and 0 name nothing. The first list must count 2 pages;
        // the second must take its box from page 2, which is 300 by 400, although 9 stands first
        // and the paper is 612 by 792.
        PSRun run = writeDocumentPS(doc.get(), mode == psModePS ? std::vector<int> { 9, 2, 0, 1 } : std::vector<int> { 9, 2 }, psLevel2, mode, {}, 612, 792);
        ASSERT_TRUE(run.finished);
        const DscReport dsc = parseDsc(run.ps);
        EXPECT_TRUE(dsc.ok()) << dsc.summary();
        if (mode == psModePS) {
            EXPECT_NE(run.ps.find("%%Pages: 2\n"), std::string::npos);
            EXPECT_EQ(dsc.pagesFound, 2);
        } else {
            EXPECT_NE(run.ps.find("%%BoundingBox: 0 0 300 400\n"), std::string::npos) << run.ps.substr(0, 400);
        }
    }
}

TEST(PSOutputDevTest, WriteFailuresAreReported)
{
    ScopedGlobalParams params;
    TracePage page({ "0 0 10 10 re f" });
    struct Case
    {
        const char *what;
        std::string name;
    };
    // A name starting with "|" is a command that receives the output. cat reads everything, so the
    // writes themselves succeed and the failure shows only in the exit status 3, once the pipe is
    // closed.
    std::vector<Case> cases = { { "failing command", "|cat >/dev/null; exit 3" } };
    // /dev/full can be opened, but writing to it fails for lack of space. It does not exist on
    // every platform, hence the test.
    if (std::filesystem::exists("/dev/full")) {
        cases.push_back({ "full disk", "/dev/full" });
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case, so that the message of the first cannot satisfy the check
        // of the second.
        ErrorCapture errors;
        PSOutputDev dev(c.name.c_str(), page.doc(), nullptr, { 1 }, psModePS);
        // Opening works in both cases; the failure may surface only later, and finish() has to be
        // the one to answer for it.
        ASSERT_TRUE(dev.isOk());
        page.doc()->displayPage(&dev, 1, 72, 72, 0, false, true, true);
        EXPECT_FALSE(dev.finish());
        EXPECT_FALSE(dev.isOk());
        EXPECT_TRUE(hasMessage(errors, "Couldn't write the PostScript output"));
    }
}

TEST(PSOutputDevTest, FileSinkHoldsTheDocument)
{
    ScopedGlobalParams params;
    TracePage page({ "0 0 10 10 re f" });
    const std::string path = tempPath("file-sink.ps");
    {
        // The title holds a line feed and a form feed on purpose. Written raw, the line feed would
        // end the %%Title comment early; the device must write them as the octal escapes \012 and
        // \014.
        PSOutputDev dev(path.c_str(), page.doc(), const_cast<char *>("A\ntitle\f"), { 1 }, psModePS);
        ASSERT_TRUE(dev.isOk());
        page.doc()->displayPage(&dev, 1, 72, 72, 0, false, true, true);
        EXPECT_TRUE(dev.finish());
    }
    // Read only after the block has ended, when the device has finished and been destroyed, so
    // nothing can still sit in a buffer.
    const std::string ps = readFileBytes(path);
    EXPECT_TRUE(parseDsc(ps).ok()) << parseDsc(ps).summary();
    EXPECT_NE(ps.find("%%Title: A\\012title\\014\n"), std::string::npos);
    EXPECT_EQ(ps.substr(ps.size() - 6), "%%EOF\n");
}

TEST(PSOutputDevTest, PaperPerPageAndPlacement)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    std::unique_ptr<PDFDoc> docPtr = buildTestDoc(b, { { "/MediaBox [0 0 596 841]", "" }, { "/MediaBox [0 0 792 612]", "" }, { "/MediaBox [100 100 300 400]", "" } });
    PDFDoc &doc = *docPtr;
    ASSERT_TRUE(doc.isOk());

    // One paper per page size.
    PSRun perPage = writeDocumentPS(&doc, { 1, 2, 3 }, psLevel2);
    ASSERT_TRUE(perPage.finished);
    // The first page is 596 by 841 points, one off A4 each way, and is still given the A4 name and
    // size.
    EXPECT_NE(perPage.ps.find("%%DocumentMedia: A4 595 842 0 () ()\n"), std::string::npos);
    // A size without a known name is named in whole millimetres, cut rather than rounded: 792
    // points are 279.4 mm and 612 are 215.9, giving 279x215. Likewise 200 by 300 points become
    // 70x105.
    EXPECT_NE(perPage.ps.find("%%+ 279x215mm 792 612 0 () ()\n"), std::string::npos);
    EXPECT_NE(perPage.ps.find("%%+ 70x105mm 200 300 0 () ()\n"), std::string::npos);
    // With a different paper for each page there is no common default to state, so each page names
    // its own medium instead.
    EXPECT_EQ(perPage.ps.find("%%BeginDefaults"), std::string::npos);
    EXPECT_EQ(countOf(perPage.ps, "%%PageMedia:"), 3);

    // On one portrait paper the landscape page is turned.
    PSRun fixed = writeDocumentPS(&doc, { 1, 2, 3 }, psLevel2, psModePS, {}, 612, 792);
    ASSERT_TRUE(fixed.finished);
    const DscReport dsc = parseDsc(fixed.ps);
    EXPECT_TRUE(dsc.ok()) << dsc.summary();
    // Page 2 is 792 by 612 and fits the 612 by 792 paper only when turned. The rotation must
    // follow pdfStartPage directly, ahead of the page's content.
    EXPECT_NE(fixed.ps.find("%%PageOrientation: Landscape\n%%BeginPageSetup\npdfStartPage\n90 rotate\n"), std::string::npos);
    // The page box off the origin stays inside its page bounding box.
    EXPECT_NE(fixed.ps.find("%%PageBoundingBox: 206 246 406 546\n"), std::string::npos) << fixed.ps.substr(0, 0);
    if (haveGhostscript()) {
        std::string out;
        EXPECT_TRUE(runGhostscript(fixed.ps, "-sDEVICE=nullpage", &out)) << out;
    }
}

TEST(PSOutputDevTest, ForcedRasterPageMatchesOurBitmap)
{
    ScopedGlobalParams params;
    if (!haveGhostscript()) {
        GTEST_SKIP() << "no reference interpreter";
    }
    TracePage page({ "0.2 g 20 20 200 300 re f 0.7 g 100 400 m 500 700 l 300 100 l f 1 0 0 rg 50 600 80 80 re f" });
    // The Ghostscript device and the colour mode of a row must have the same components, one,
    // three or four bytes a pixel, since the samples are compared byte by byte.
    struct Format
    {
        const char *device;
        PSLevel level;
        SplashColorMode mode;
        bool binary;
    };
    const Format formats[] = {
        { "pgmraw", psLevel1, splashModeMono8, false },  { "pgmraw", psLevel1, splashModeMono8, true },   { "ppmraw", psLevel2, splashModeRGB8, false },
        { "ppmraw", psLevel2, splashModeRGB8, true },    { "ppmraw", psLevel3, splashModeRGB8, false },   { "pamcmyk32", psLevel2Sep, splashModeCMYK8, false },
        { "pamcmyk32", psLevel1Sep, splashModeCMYK8, false }, { "pamcmyk32", psLevel3, splashModeCMYK8, true },
    };
    for (const Format &f : formats) {
        SCOPED_TRACE(std::string(f.device) + " level " + std::to_string(f.level) + (f.binary ? " binary" : ""));
        PSRun run = writeDocumentPS(page.doc(), { 1 }, f.level, psModePS, [&](PSOutputDev &dev) {
            dev.setForceRasterize(psAlwaysRasterize);
            // The same 72 dpi as Ghostscript's -r72 and our own rendering below, so one image
            // sample falls on one device pixel and no scaling blurs the comparison.
            dev.setRasterResolution(72);
            dev.setProcessColorFormat(f.mode);
            dev.setUseBinary(f.binary);
        });
        ASSERT_TRUE(run.finished);
        const DscReport dsc = parseDsc(run.ps);
        EXPECT_TRUE(dsc.ok()) << dsc.summary();
        TempFile out;
        std::string log;
        ASSERT_TRUE(runGhostscript(run.ps, std::string("-r72 -sDEVICE=") + f.device + " -o " + shellQuote(out.path()), &log)) << log;
        // The raw samples of both: a PNM/PAM body after its header, and our
        // bitmap's rows.
        const std::string pnm = readFileBytes(out.path());
        // A PAM header ends with the line ENDHDR, 7 bytes with its line feed; a PGM or PPM header
        // ends with the maximum value 255, 4 bytes with its line feed. The samples start right
        // behind.
        const size_t body = f.mode == splashModeCMYK8 ? pnm.find("ENDHDR\n") + 7 : pnm.find("255\n") + 4;
        ASSERT_LT(body, pnm.size());
        const std::string theirs = pnm.substr(body);

        const SplashColor white = { 255, 255, 255, 255, 255, 255, 255, 255 };
        const SplashColor noInk = { 0, 0, 0, 0, 0, 0, 0, 0 };
        // Blank paper is full light in gray and RGB but no ink in CMYK, so the starting colour
        // depends on the mode. White bytes in CMYK would mean full ink everywhere.
        SplashOutputDev ours(f.mode, 1, false, f.mode == splashModeCMYK8 ? noInk : white, true);
        ours.startDoc(page.doc());
        page.doc()->displayPage(&ours, 1, 72, 72, 0, false, true, true);
        const SplashBitmap *bitmap = ours.getBitmap();
        const int comps = f.mode == splashModeMono8 ? 1 : f.mode == splashModeRGB8 ? 3 : 4;
        std::string mine;
        for (int y = 0; y < bitmap->getHeight(); ++y) {
            // Copied row by row because a row in memory may be longer than its pixels; padding
            // would shift the samples after it.
            mine.append(reinterpret_cast<const char *>(bitmap->getDataPtr()) + static_cast<size_t>(y) * bitmap->getRowStride(), static_cast<size_t>(bitmap->getWidth()) * comps);
        }
        // Must stop the test on a mismatch, as the loop below indexes both strings with one
        // counter.
        ASSERT_EQ(mine.size(), theirs.size());
        size_t close = 0;
        for (size_t i = 0; i < mine.size(); ++i) {
            // Counts samples that differ by at most 2. The casts matter where char is signed: 255
            // would read as -1, and against 1 it would differ by 2 instead of 254 and pass as
            // close.
            close += std::abs(static_cast<unsigned char>(mine[i]) - static_cast<unsigned char>(theirs[i])) <= 2;
        }
        EXPECT_GE(static_cast<double>(close) / static_cast<double>(mine.size()), 0.999);
    }
}

TEST(PSOutputDevTest, LargeRasterPagesGoInStripes)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    // 7200 points are 100 inches, so 100 dpi gives 10000 by 10000 pixels. They must come as five
    // images of 2000 rows, each within its own gsave.
    std::unique_ptr<PDFDoc> doc = buildTestDoc(b, { { "/MediaBox [0 0 7200 7200]", "" } });
    PSRun run = writeDocumentPS(doc.get(), { 1 }, psLevel1, psModePS, [](PSOutputDev &dev) {
        dev.setForceRasterize(psAlwaysRasterize);
        dev.setRasterResolution(100);
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(countOf(run.ps, "gsave\n["), 5);
    // Width, height and bits, then the image matrix. Its negative height and the offset 2000 turn
    // the stripe over, as our rows run from the top down while PostScript's y axis points up.
    EXPECT_EQ(countOf(run.ps, "10000 2000 8 [10000 0 0 -2000 0 2000] pdfIm1\n"), 5);
    EXPECT_TRUE(parseDsc(run.ps).ok());
}

TEST(PSOutputDevTest, RasterPageWithoutPixelsStaysBalanced)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    // At 72 dpi this page is a tenth of a pixel wide and high, so there is no bitmap worth
    // writing. The page must still be opened and closed.
    std::unique_ptr<PDFDoc> doc = buildTestDoc(b, { { "/MediaBox [0 0 0.1 0.1]", "" } });
    ErrorCapture errors;
    PSRun run = writeDocumentPS(doc.get(), { 1 }, psLevel2, psModePS, [](PSOutputDev &dev) {
        dev.setForceRasterize(psAlwaysRasterize);
        dev.setRasterResolution(72);
    });
    ASSERT_TRUE(run.finished);
    const DscReport dsc = parseDsc(run.ps);
    EXPECT_TRUE(dsc.ok()) << dsc.summary();
    EXPECT_EQ(countOf(run.ps, "pdfStartPage\n"), countOf(run.ps, "pdfEndPage\n"));
    EXPECT_EQ(run.ps.find("image\n"), std::string::npos);
}

// The frontend library calls the device through its slots and reads the
// embed switches through the font-embedding base.
TEST(PSOutputDevTest, SlotsAndDefaults)
{
    ScopedGlobalParams params;
    // isOk must stay the first slot after setVectorAntialias, and checkPageSlice must override the
    // base's slot rather than open a new one. Adding or moving a virtual function in either class
    // can break this while everything still compiles.
    EXPECT_EQ(slotOf(&PSOutputDev::isOk), slotOf(&OutputDev::setVectorAntialias) + 1);
    EXPECT_EQ(slotOf(&PSOutputDev::checkPageSlice), slotOf(&OutputDev::checkPageSlice));
    TracePage page({ "" });
    std::string sink;
    // The lambda captures nothing, so it can be passed as a plain function pointer; the string
    // reaches it through the void pointer instead.
    PSOutputDev dev([](void *s, const char *d, unsigned n) { static_cast<std::string *>(s)->append(d, n); }, &sink, nullptr, page.doc(), { 1 }, psModePS);
    ASSERT_TRUE(dev.isOk());
    const PSFontEmbedding &fonts = dev;
    EXPECT_TRUE(fonts.getEmbedType1() && fonts.getEmbedTrueType() && fonts.getEmbedCIDPostScript() && fonts.getEmbedCIDTrueType());
    EXPECT_FALSE(fonts.getPassFontNamesThrough());
    EXPECT_TRUE(dev.getShowText());
    EXPECT_EQ(dev.getRasterResolution(), 300);
    EXPECT_TRUE(dev.getEnableLZW() && dev.getEnableFlate());
    EXPECT_FALSE(dev.getUseBinary() || dev.getUseASCIIHex() || dev.getPreloadImagesForms());
    EXPECT_FALSE(dev.handlesForms());
    EXPECT_FALSE(dev.needsCropBoxClip());
    // Axial shadings (type 2) are taken by the device itself, while with the default settings the
    // mesh types 4 and 7 are declined.
    EXPECT_TRUE(dev.handlesShadingType(2));
    EXPECT_FALSE(dev.handlesShadingType(7));
    EXPECT_FALSE(dev.handlesShadingType(4));
}

TEST(PSOutputDevTest, ProcessColorFormatConflicts)
{
    ScopedGlobalParams params;
    TracePage page({ "" });
    ErrorCapture errors;
    // Level 1 output is gray here, so RGB cannot stand and is replaced by MONO8 with a message.
    // The conflict is not fatal: the document is still finished.
    PSRun run = writeDocumentPS(page.doc(), { 1 }, psLevel1, psModePS, [](PSOutputDev &dev) { dev.setProcessColorFormat(splashModeRGB8); });
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(hasMessage(errors, "Resetting processColorFormat to MONO8."));
    // Cleared so that the next check sees only what the separated run reports, where the fallback
    // is CMYK8.
    errors.clear();
    run = writeDocumentPS(page.doc(), { 1 }, psLevel2Sep, psModePS, [](PSOutputDev &dev) { dev.setProcessColorFormat(splashModeRGB8); });
    EXPECT_TRUE(hasMessage(errors, "Resetting processColorFormat to CMYK8."));
}

TEST(PSOutputDevTest, EpsOfARotatedPage)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    // The page is 200 by 100 but is shown turned by 90 degrees. The bounding box must therefore be
    // 100 by 200, and the content is turned by 270 to match.
    std::unique_ptr<PDFDoc> doc = buildTestDoc(b, { { "/MediaBox [0 0 200 100] /Rotate 90", "0 0 10 10 re f" } });
    PSRun run = writeDocumentPS(doc.get(), { 1 }, psLevel2, psModeEPS);
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.ps.find("%%BoundingBox: 0 0 100 200\n"), std::string::npos);
    EXPECT_NE(run.ps.find("pdfStartPage\n270 rotate\n"), std::string::npos);
    EXPECT_TRUE(parseDsc(run.ps).ok()) << parseDsc(run.ps).summary();
}

TEST(PSOutputDevTest, PreloadedImagesAndForms)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    std::string pixels(64 * 64, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) {
        // 37 is odd, so the low byte runs through all 256 values before it repeats. This gives the
        // compressed stream varied samples instead of one flat tone.
        pixels[i] = static_cast<char>((i * 37) & 0xff);
    }
    const int image = b.addStream("/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8", pixels, PdfBuilder::Compression::Flate);
    // The /BBox is a number instead of an array, to bring on the bounding box error.
    const int badForm = b.addStream("/Type /XObject /Subtype /Form /BBox 5", "0 0 10 10 re f");
    const std::string res = "/Resources << /XObject << /I " + std::to_string(image) + " 0 R /J " + std::to_string(image) + " 0 R /B " + std::to_string(badForm) + " 0 R >> >>";
    std::unique_ptr<PDFDoc> doc = buildTestDoc(b, { { "/MediaBox [0 0 100 100] " + res, "q 50 0 0 50 0 0 cm /I Do Q /B Do" }, { "/MediaBox [0 0 100 100] " + res, "/J Do" } });
    // The array is named after the object and generation number, not the resource name, which is
    // how both pages can share it.
    const std::string imData = "/ImData_" + std::to_string(image) + "_0 exch def\n";
    struct Case
    {
        PSLevel level;
        bool lzw;
        const char *open; // how the strings start
        bool endsEmpty; // recompressed (Flate has no level-2 filter) by LZW or RunLength
    };
    // Level 1 holds its strings in hexadecimal, the higher levels in ASCII85. At level 2 the same
    // picture is tried with LZW and with RunLength.
    const Case cases[] = { { psLevel1, true, "dup 0 <", false }, { psLevel2, true, "dup 0 <~", true }, { psLevel2, false, "dup 0 <~", true }, { psLevel3, true, "dup 0 <~", false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + (c.lzw ? " lzw" : " runlength"));
        ErrorCapture errors;
        PSRun run = writeDocumentPS(doc.get(), { 1, 2 }, c.level, psModePS, [&](PSOutputDev &dev) {
            dev.setPreloadImagesForms(true);
            dev.setEnableLZW(c.lzw);
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(countOf(run.ps, imData), 1);
        const size_t at = run.ps.find(imData);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(run.ps.compare(at + imData.size(), 0, ""), 0);
        EXPECT_NE(run.ps.find(c.open, at), std::string::npos);
        // The recompressed data must close with an empty string as the last array element; the
        // other levels must not have one anywhere behind the definition.
        EXPECT_EQ(run.ps.find("<> put\npop\n", at) != std::string::npos, c.endsEmpty);
        // The broken form is still defined, with an empty body, so that the /B Do on page 1 finds
        // a procedure to call.
        EXPECT_NE(run.ps.find("/f_" + std::to_string(badForm) + "_0 {\n} def\n"), std::string::npos);
        EXPECT_TRUE(hasMessage(errors, "Bad form bounding box"));
        EXPECT_TRUE(parseDsc(run.ps).ok()) << parseDsc(run.ps).summary();
        if (haveGhostscript()) {
            std::string out;
            EXPECT_TRUE(runGhostscript(run.ps, "-sDEVICE=nullpage", &out)) << out;
        }
    }
}
