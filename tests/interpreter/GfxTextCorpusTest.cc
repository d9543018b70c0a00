// Glyph origins of real text pages against MuPDF's trace device: per page
// the number of glyphs shown, and on pages where the numbers agree every
// glyph's device-space origin at 72 dpi.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "document/PDFDoc.h"
#include "fonts/GfxFont.h"
#include "fonts/GlobalParams.h"
#include "interpreter/GfxState.h"
#include "interpreter/OutputDev.h"
#include "tests/support/Corpus.h"
#include "tests/support/ToolRunner.h"

namespace fs = std::filesystem;

namespace {

struct Point
{
    double x, y;
    double driftX = 0, driftY = 0; // ours only: MuPDF's integer-width drift
};

using PageGlyphs = std::vector<Point>;

// Glyph origins on the device, page by page. Type 3 glyphs are taken as
// characters (MuPDF lists them so too); clip-only text (mode 7) is left
// out, since MuPDF lists clips apart from the text that makes them.
//
// MuPDF keeps the widths of simple fonts as integers (277.8 becomes 278),
// so its pen drifts along a line of fonts with fractional widths. Each
// origin is also given shifted by that drift, summed since the text
// position was last set, so the comparison measures the interpreter.
class GlyphOriginDev : public OutputDev
{
public:
    std::vector<PageGlyphs> pages;

    bool isUpsideDown() override { return true; }
    bool wantsDrawChar() override { return true; }
    bool interpretsType3Chars() override { return false; }
    void startPage(int, GfxState *, XRef *) override { pages.emplace_back(); }
    void beginTextObject(GfxState *) override { resetDrift(); }
    void updateTextMat(GfxState *) override { resetDrift(); }
    void updateTextPos(GfxState *) override { resetDrift(); }
    void drawChar(GfxState *state, double x, double y, double, double, double, double, unsigned int code, int, const unsigned int *, int) override
    {
        if (pages.empty()) {
            return;
        }
        const GfxFont *font = state->getFont().get();
        double tdx = 0;
        if (font && !font->isCidKeyed() && font->getType() != GfxFontType::Type3 && code < 256) {
            const double w = static_cast<const Gfx8BitFont *>(font)->getWidth(static_cast<unsigned char>(code));
            tdx = (std::round(w * 1000) / 1000 - w) * state->getFontSize() * state->getHorizScaling();
        }
        if (state->getRender() != 7) {
            Point p;
            state->transform(x, y, &p.x, &p.y);
            p.driftX = driftX;
            p.driftY = driftY;
            pages.back().push_back(p);
        }
        double ux, uy, dx, dy;
        state->textTransformDelta(tdx, 0, &ux, &uy);
        state->transformDelta(ux, uy, &dx, &dy);
        driftX += dx;
        driftY += dy;
    }

private:
    void resetDrift() { driftX = driftY = 0; }
    double driftX = 0, driftY = 0;
};

double attribute(const std::string &line, const char *name, bool *found)
{
    const std::string key = std::string(" ") + name + "=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) {
        *found = false;
        return 0;
    }
    return std::strtod(line.c_str() + at + key.size(), nullptr);
}

// MuPDF's glyphs per page from `mutool draw -F trace`: fill, stroke and
// invisible text; a stroke repeating the fill just before it (mode 2) and
// the clips are dropped.
std::vector<PageGlyphs> mupdfGlyphs(const std::string &trace)
{
    std::vector<PageGlyphs> pages;
    std::istringstream in(trace);
    std::string line;
    double m[6] = { 1, 0, 0, 1, 0, 0 };
    std::string kind, previousKind;
    PageGlyphs element, previousElement;
    auto endElement = [&]() {
        if (kind.empty() || pages.empty()) {
            return;
        }
        const bool repeatsFill = kind == "stroke_text" && previousKind == "fill_text" && element.size() == previousElement.size();
        if (kind != "clip_text" && kind != "clip_stroke_text" && !repeatsFill) {
            pages.back().insert(pages.back().end(), element.begin(), element.end());
        }
        previousKind = kind;
        previousElement = element;
        kind.clear();
        element.clear();
    };
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) {
            continue;
        }
        const std::string tag = line.substr(start, line.find_first_of(" >", start) - start);
        if (tag == "<page") {
            pages.emplace_back();
            previousKind.clear();
        } else if (tag == "<fill_text" || tag == "<stroke_text" || tag == "<clip_text" || tag == "<clip_stroke_text" || tag == "<ignore_text") {
            kind = tag.substr(1);
            const size_t at = line.find(" transform=\"");
            if (at != std::string::npos) {
                std::istringstream values(line.substr(at + 12));
                for (double &v : m) {
                    values >> v;
                }
            }
        } else if (!kind.empty() && tag == "</" + kind) {
            endElement();
        } else if (tag == "<g" && !kind.empty() && line.find(" glyph=\"") != std::string::npos) {
            // (Entries without a glyph carry the further Unicode values of the glyph before.)
            bool found = true;
            const double x = attribute(line, "x", &found);
            const double y = attribute(line, "y", &found);
            if (found) {
                element.push_back({ m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5] });
            }
        }
    }
    return pages;
}

struct Figures
{
    int pages = 0;
    int textPages = 0;
    int countMatches = 0;
    long long glyphs = 0;
    long long originsWithin = 0; // as drawn
    long long driftedWithin = 0; // with MuPDF's integer widths
    std::vector<std::string> misses;
};

TEST(GfxTextCorpusTest, GlyphOriginsAgreeWithMuPDF)
{
    int toolStatus = 0;
    runTool("mutool -v 2>&1", &toolStatus);
    ASSERT_EQ(toolExitCode(toolStatus), 0) << "mutool (mupdf-tools) is needed; scripts/install-deps installs it";
    globalParams = std::make_unique<GlobalParams>(VELDRIN_TEST_DATA_DIR);
    globalParams->setErrQuiet(true);
    QuietErrors quiet;

    // The curated producer files by default; VELDRIN_TEXT_ORACLE_FOLDER=pdfjs
    // (or qpdf) measures another corpus folder by hand.
    const char *folder = std::getenv("VELDRIN_TEXT_ORACLE_FOLDER");
    const std::string part = "/" + std::string(folder ? folder : "sample-files") + "/";
    std::vector<fs::path> files;
    for (const fs::path &path : corpusPdfFiles()) {
        if (path.string().find(part) != std::string::npos) {
            files.push_back(path);
        }
    }
    ASSERT_FALSE(files.empty());

    Figures figures;
    std::mutex mutex;
    forEachFileInParallel(files, std::chrono::seconds(300), [&](size_t i) {
        const fs::path &path = files[i];
        int status = 0;
        const std::string trace = runTool("timeout 120 mutool draw -F trace -o - " + shellQuote(path.string()) + " 2>/dev/null", &status);
        if (toolExitCode(status) != 0) {
            return; // MuPDF cannot draw it (e.g. a password): nothing to compare
        }
        const std::vector<PageGlyphs> theirs = mupdfGlyphs(trace);
        PDFDoc doc(std::make_unique<GooString>(path.string()));
        if (!doc.isOk()) {
            return;
        }
        GlyphOriginDev dev;
        for (int page = 1; page <= doc.getNumPages(); ++page) {
            doc.displayPage(&dev, page, 72, 72, 0, false, true, false);
        }
        std::lock_guard<std::mutex> lock(mutex);
        const size_t n = std::min(theirs.size(), dev.pages.size());
        if (theirs.size() != dev.pages.size()) {
            figures.misses.push_back(path.filename().string() + ": " + std::to_string(dev.pages.size()) + " pages, MuPDF " + std::to_string(theirs.size()));
        }
        for (size_t p = 0; p < n; ++p) {
            ++figures.pages;
            if (theirs[p].empty() && dev.pages[p].empty()) {
                continue;
            }
            ++figures.textPages;
            if (theirs[p].size() != dev.pages[p].size()) {
                figures.misses.push_back(path.filename().string() + " page " + std::to_string(p + 1) + ": " + std::to_string(dev.pages[p].size()) + " glyphs, MuPDF " + std::to_string(theirs[p].size()));
                continue;
            }
            ++figures.countMatches;
            for (size_t g = 0; g < theirs[p].size(); ++g) {
                ++figures.glyphs;
                const Point &a = dev.pages[p][g];
                const Point &b = theirs[p][g];
                if (std::fabs(b.x - a.x) <= 0.01 && std::fabs(b.y - a.y) <= 0.01) {
                    ++figures.originsWithin;
                }
                if (std::fabs(b.x - a.x - a.driftX) <= 0.01 && std::fabs(b.y - a.y - a.driftY) <= 0.01) {
                    ++figures.driftedWithin;
                } else if (figures.misses.size() < 60) {
                    char buf[200];
                    snprintf(buf, sizeof buf, " page %zu glyph %zu: (%.3f, %.3f), MuPDF (%.3f, %.3f)", p + 1, g, dev.pages[p][g].x, dev.pages[p][g].y, theirs[p][g].x, theirs[p][g].y);
                    figures.misses.push_back(path.filename().string() + buf);
                }
            }
        }
    });
    globalParams.reset();

    std::string report;
    for (const std::string &miss : figures.misses) {
        report += "  " + miss + "\n";
    }
    printf("text pages %d of %d; glyph counts equal on %d; origins within 0.01 on those: %lld of %lld as drawn, %lld with MuPDF's integer widths\n%s", figures.textPages, figures.pages, figures.countMatches,
           figures.originsWithin, figures.glyphs, figures.driftedWithin, report.c_str());
    ASSERT_GT(figures.textPages, 0);
    EXPECT_GE(figures.countMatches, 0.98 * figures.textPages) << report;
    EXPECT_GE(figures.driftedWithin, 0.99 * figures.glyphs) << report;
}

} // namespace
