// The glyph positions of corpus pages written as PostScript, as the
// reference interpreter's text extraction reports them, agree with MuPDF's
// extraction from the PDF itself: x-extents and baselines within 1 pt for
// at least 98% of the glyphs (simple fonts).

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "postscript/PSOutputDev.h"
#include "tests/postscript/PSOutputDevTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

struct Glyph
{
    std::string c;
    double x0, x1, baseline; // points, y from the top of the page
};

// Ghostscript's txtwrite -dTextFormat=0: spans of characters whose bbox is
// "x0 y x1 y" at the baseline. It multiplies the displacements of xshow and
// xyshow by the span's font size (a plain show of the same string comes out
// right; Times-Roman 10 "H", 7.22 wide, is reported 72 wide): within a span
// the offsets from its start are divided back.
std::vector<Glyph> txtwriteGlyphs(const std::string &xml)
{
    std::vector<Glyph> glyphs;
    static const std::regex span("<span bbox=\"([-0-9.]+) [-0-9.]+ [-0-9.]+ [-0-9.]+\" font=\"[^\"]*\" size=\"([-0-9.]+)\">");
    static const std::regex chr("<char bbox=\"([-0-9.]+) ([-0-9.]+) ([-0-9.]+) [-0-9.]+\" c=\"([^\"]*)\"/>");
    double start = 0, size = 1;
    std::smatch m;
    size_t pos = 0;
    while (pos < xml.size()) {
        const size_t eol = xml.find('\n', pos);
        const std::string line = xml.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? xml.size() : eol + 1;
        if (std::regex_search(line, m, span)) {
            start = std::stod(m[1]);
            size = std::stod(m[2]);
            if (!(size > 0)) {
                size = 1;
            }
        } else if (std::regex_search(line, m, chr)) {
            const double x0 = std::stod(m[1]), x1 = std::stod(m[3]);
            glyphs.push_back({ m[4], start + (x0 - start) / size, start + (x1 - start) / size, std::stod(m[2]) });
        }
    }
    return glyphs;
}

// mutool draw -F stext: characters with their quad (x0 of the left edge,
// x1 of the right) and origin.
std::vector<Glyph> stextGlyphs(const std::string &xml)
{
    std::vector<Glyph> glyphs;
    static const std::regex chr("<char quad=\"([-0-9.e]+) [-0-9.e]+ ([-0-9.e]+) [^\"]*\" x=\"[-0-9.e]+\" y=\"([-0-9.e]+)\"[^>]* c=\"([^\"]*)\"/>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), chr); it != std::sregex_iterator(); ++it) {
        glyphs.push_back({ (*it)[4], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]) });
    }
    return glyphs;
}

struct TextPage
{
    const char *file;
    int page;
};

// Embedded Type 1 (pdfTeX), TrueType (LibreOffice) and two-column text.
const TextPage textPages[] = {
    { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 1 },
    { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 3 },
    { "sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf", 1 },
    { "sample-files/026-latex-multicolumn/multicolumn.pdf", 1 },
    { "sample-files/006-pdflatex-outline/pdflatex-outline.pdf", 1 },
};

TEST(PSGraphicsTextPositionTest, GlyphPositionsAgreeWithMuPDF)
{
    ScopedGlobalParams params;
    QuietErrors quiet;
    for (const TextPage &tp : textPages) {
        const std::string path = std::string(VELDRIN_CORPUS_DIR) + "/" + tp.file;
        PDFDoc doc(std::make_unique<GooString>(path));
        ASSERT_TRUE(doc.isOk()) << path;
        TempFile stext;
        int status = 0;
        runTool("mutool draw -q -F stext -o " + shellQuote(stext.path()) + " " + shellQuote(path) + " " + std::to_string(tp.page) + " 2>/dev/null", &status);
        const std::vector<Glyph> reference = stextGlyphs(readFileBytes(stext.path()));
        ASSERT_FALSE(reference.empty()) << path;
        for (const PSLevel level : { psLevel1, psLevel2, psLevel3 }) {
            SCOPED_TRACE(std::string(tp.file) + " page " + std::to_string(tp.page) + " at level " + std::to_string(level));
            const PSRun run = writeDocumentPS(&doc, { tp.page }, level);
            ASSERT_TRUE(run.finished);
            TempFile out;
            std::string log;
            ASSERT_TRUE(runGhostscript(run.ps, "-sDEVICE=txtwrite -dTextFormat=0 -o " + shellQuote(out.path()), &log)) << log;
            const std::vector<Glyph> glyphs = txtwriteGlyphs(readFileBytes(out.path()));
            int counted = 0, agreeing = 0;
            for (const Glyph &g : glyphs) {
                if (g.c == " ") {
                    continue;
                }
                ++counted;
                // A subset font with codes from 1 up (its text through a
                // ToUnicode map that PostScript does not carry) is reported
                // by code: only its position is compared.
                const bool byCode = g.c.rfind("&#x", 0) == 0;
                for (const Glyph &r : reference) {
                    if ((byCode || r.c == g.c) && std::fabs(r.x0 - g.x0) <= 1 && std::fabs(r.x1 - g.x1) <= 1 && std::fabs(r.baseline - g.baseline) <= 1) {
                        ++agreeing;
                        break;
                    }
                }
            }
            EXPECT_GT(counted, 20);
            EXPECT_GE(agreeing, 0.98 * counted) << agreeing << " of " << counted;
        }
    }
}

} // namespace
