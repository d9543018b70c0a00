/*
 * Checks the comment header and trailer that frame a PostScript file, and the list of paper sizes
 * the header is written from. Most tests fill an info struct, produce the text and compare it
 * whole or look for single comments. Several change the same struct between calls, so later
 * expectations depend on the fields set earlier. One test joins header, prolog, set-up and a page
 * into a file and has Ghostscript measure the drawing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "postscript/PSOutputDev.h"
#include "postscript/PSProlog.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// The result is an index into the list, which grows when a size is new. Known papers keep their
// table size: 596 x 841 is stored as A4 with 595 x 842.
TEST(PSDocumentHeaderTest, PapersComeFromTheTableOrTheSizeInMillimetres)
{
    std::vector<PSPaperEntry> papers;
    EXPECT_EQ(findOrAddPaper(papers, 596, 841), 0u);
    EXPECT_EQ(findOrAddPaper(papers, 612, 792), 1u);
    EXPECT_EQ(findOrAddPaper(papers, 500, 500), 2u);
    // This is 4 points off A4 in both directions and still matches; the next size is 5 off and
    // becomes an entry of its own.
    EXPECT_EQ(findOrAddPaper(papers, 599, 846), 0u);
    EXPECT_EQ(findOrAddPaper(papers, 600, 847), 3u);
    ASSERT_EQ(papers.size(), 4u);
    EXPECT_EQ(papers[0].name, "A4");
    EXPECT_EQ(papers[0].width, 595);
    EXPECT_EQ(papers[0].height, 842);
    EXPECT_EQ(papers[1].name, "Letter");
    EXPECT_EQ(papers[2].name, "176x176mm");
    EXPECT_EQ(papers[2].width, 500);
    // Millimetres are cut, not rounded: 600 points are 211.67 mm and 847 points are 298.80 mm.
    EXPECT_EQ(papers[3].name, "211x298mm");
}

// A newline at the end of the text adds no empty last entry, so expected lists stop at the last
// real line.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(PSDocumentHeaderTest, PostScriptModeHeader)
{
    PSHeaderInfo info;
    info.creator = "veldrin dokconv version: 1.48.0";
    // A raw line break would end the comment and leave the rest of the title as PostScript code,
    // so the break and the form feed must come out as octal escapes.
    const std::string title = "Two\nlines\fand a feed";
    // The struct holds a pointer, so the title has to outlive the calls that use it.
    info.title = &title;
    info.level = psLevel2Sep;
    findOrAddPaper(info.papers, 595, 842);
    findOrAddPaper(info.papers, 612, 792);
    // The box combines both papers: Letter is the wider at 612, A4 the taller at 842.
    info.paperWidth = 612;
    info.paperHeight = 842;
    info.numPages = 3;
    info.binaryData = true;
    const std::vector<std::string> expected = {
        "%!PS-Adobe-3.0",
        "%%Creator: veldrin dokconv version: 1.48.0",
        "%%Title: Two\\012lines\\014and a feed",
        "%%LanguageLevel: 2",
        "%%DocumentProcessColors: (atend)",
        "%%DocumentCustomColors: (atend)",
        "%%DocumentSuppliedResources: (atend)",
        "%%DocumentData: Binary",
        "%%DocumentMedia: A4 595 842 0 () ()",
        "%%+ Letter 612 792 0 () ()",
        "%%BoundingBox: 0 0 612 842",
        "%%Pages: 3",
        "%%EndComments",
        "%%BeginDefaults",
        "%%PageMedia: A4",
        "%%EndDefaults",
    };
    EXPECT_EQ(lines(psDocumentHeader(info)), expected);
    // Each changed field should remove or alter its own comment: paper size by page drops the
    // defaults, text data drops the data comment, and a null title drops the title.
    info.perPagePaperSize = true;
    info.binaryData = false;
    info.title = nullptr;
    info.level = psLevel3;
    const std::string perPage = psDocumentHeader(info);
    EXPECT_EQ(perPage.find("%%BeginDefaults"), std::string::npos);
    EXPECT_EQ(perPage.find("%%Title"), std::string::npos);
    EXPECT_EQ(perPage.find("%%DocumentData"), std::string::npos);
    EXPECT_NE(perPage.find("%%LanguageLevel: 3\n"), std::string::npos);
}

TEST(PSDocumentHeaderTest, EpsAndFormBoxes)
{
    PSHeaderInfo info;
    info.mode = psModeEPS;
    info.creator = "c";
    const double box[4] = { 10.5, 20.25, 110.5, 320.75 };
    std::copy(box, box + 4, info.box);
    std::vector<std::string> eps = lines(psDocumentHeader(info));
    ASSERT_GE(eps.size(), 4u);
    EXPECT_EQ(eps[0], "%!PS-Adobe-3.0 EPSF-3.0");
    // The lower corner is rounded down and the upper one up, so the whole-number box encloses the
    // exact one: 110.5 becomes 111 and 320.75 becomes 321.
    EXPECT_NE(std::find(eps.begin(), eps.end(), "%%BoundingBox: 10 20 111 321"), eps.end());
    EXPECT_NE(std::find(eps.begin(), eps.end(), "%%HiResBoundingBox: 10.5 20.25 110.5 320.75"), eps.end());
    EXPECT_EQ(eps.back(), "%%EndComments");

    info.rotate = 90;
    eps = lines(psDocumentHeader(info));
    // The box is 100 wide and 300.5 high. A quarter turn swaps the two and moves the corner to the
    // origin, and 300.5 is rounded up to 301.
    EXPECT_NE(std::find(eps.begin(), eps.end(), "%%BoundingBox: 0 0 301 100"), eps.end());

    info.mode = psModeForm;
    const std::string form = psDocumentHeader(info);
    // Finding the text at position 0 means the header starts with it. The rotation of 90 is still
    // set, yet the form's box below is the unrotated one.
    EXPECT_EQ(form.rfind("%!PS-Adobe-3.0 Resource-Form\n", 0), 0u);
    EXPECT_NE(form.find("%%EndComments\n32 dict dup begin\n/BBox [10 20 111 321] def\n/FormType 1 def\n/Matrix [1 0 0 1 0 0] def\n"), std::string::npos);
}

// Header, prolog, set-up and one page as the device frames them: Ghostscript
// runs the document without error and finds the drawing.
TEST(PSDocumentHeaderTest, FramedDocumentRunsInGhostscript)
{
    const std::string gsRef = std::string(VELDRIN_SOURCE_DIR) + "/../shared/tools/gs-ref";
    int status = 0;
    // Running the tool once with nothing to do tells a missing Ghostscript from a document that
    // fails.
    runTool(shellQuote(gsRef) + " -q -dSAFER -dNODISPLAY -c quit 2>&1", &status);
    ASSERT_EQ(status, 0) << "the PostScript oracle is missing: run ../shared/tools/setup-gs (scripts/install-deps does)";
    for (PSLevel level : { psLevel1, psLevel2, psLevel3 }) {
        SCOPED_TRACE(level);
        PSHeaderInfo info;
        info.level = level;
        info.creator = "veldrin dokconv version: 1.48.0";
        findOrAddPaper(info.papers, 612, 792);
        info.paperWidth = 612;
        info.paperHeight = 792;
        info.numPages = 1;
        // The order matters: the prolog defines what the set-up uses, and the "end" in the trailer
        // closes the dictionary opened by "zorb begin".
        const std::string doc = psDocumentHeader(info) + "%%BeginProlog\n" + zorbProcset(level, false) + "%%EndProlog\n%%BeginSetup\nzorb begin\nfalse pdfSetup\n612 792 pdfSetupPaper\n%%EndSetup\n" +
            "%%Page: 1 1\n%%BeginPageSetup\n%%PageOrientation: Portrait\npdfStartPage\n%%EndPageSetup\n100 100 200 300 re f\npdfEndPage\nshowpage\n%%PageTrailer\n" +
            "%%Trailer\nend\n%%DocumentSuppliedResources:\n%%EOF\n";
        for (const std::string &line : lines(doc)) {
            // The document structuring conventions limit a line to 255 characters.
            EXPECT_LE(line.size(), 255u);
        }
        const std::string path = processTempDir() + "/framed-" + std::to_string(level) + ".ps";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // Ghostscript opens it.
        std::ofstream(path) << doc;
        // The bbox device reports on standard error, hence the redirection into the captured
        // output.
        const std::string out = runTool(shellQuote(gsRef) + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox -o /dev/null " + shellQuote(path) + " 2>&1", &status);
        EXPECT_EQ(toolExitCode(status), 0) << out;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        double box[4] = { 0, 0, 0, 0 };
        const size_t at = out.find("%%HiResBoundingBox:");
        ASSERT_NE(at, std::string::npos) << out;
        // In the scan format each percent sign is doubled, so four stand for the two in the
        // output.
        ASSERT_EQ(std::sscanf(out.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &box[0], &box[1], &box[2], &box[3]), 4) << out;
        // The rectangle starts at 100, 100 and is 200 wide and 300 high, which puts its far corner
        // at 300, 400.
        const double expected[4] = { 100, 100, 300, 400 };
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(box[i], expected[i], 0.1) << out;
        }
    }
}

}

namespace {

// The colours are set from the start, but the first trailer leaves them out; they appear once the
// level is a separation level. The flags 1 and 8 give Cyan and Black. The name of 100 letters
// makes a long comment line, which must stay in one piece.
TEST(PSDocumentTrailerTest, TrailerByModeAndLevel)
{
    PSTrailerInfo info;
    info.embeddedFontList = "%%+ font Foo\n";
    info.processColorsUsed = 1 | 8;
    info.customColors = { { 0, 0.5, 1, 0, "Newest" }, { 0.25, 0, 0, 0, std::string(100, 'S') } };
    EXPECT_EQ(psDocumentTrailer(info), "end\n%%DocumentSuppliedResources:\n%%+ font Foo\n");
    info.level = psLevel2Sep;
    const std::string sep = psDocumentTrailer(info);
    EXPECT_EQ(sep, "end\n%%DocumentSuppliedResources:\n%%+ font Foo\n%%DocumentProcessColors: Cyan Black\n%%DocumentCustomColors: (Newest) (" + std::string(100, 'S') +
                       ")\n%%CMYKCustomColor:\n%%+ 0 0.5 1 0 (Newest)\n%%+ 0.25 0 0 0 (" + std::string(100, 'S') + ")\n");
    // No comment line was broken into a line of code.
    for (const std::string &line : lines(sep)) {
        EXPECT_TRUE(line == "end" || line.rfind("%%", 0) == 0) << line;
    }
    info.mode = psModeForm;
    // In form mode the trailer is just the resource definition, although fonts, colours and the
    // separation level are still set.
    EXPECT_EQ(psDocumentTrailer(info), "/Foo exch /Form defineresource pop\n");
}

}
