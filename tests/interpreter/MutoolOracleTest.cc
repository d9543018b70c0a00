// The interpreter against MuPDF as a black box: per page, `mutool draw -F
// trace` glyph, fill, stroke and image counts, the section sequence and the
// glyph origins, and `mutool draw -F bbox` against BBoxOutputDev. Pages
// with annotations or tiling patterns are left out (they are drawn
// differently by design). CI runs a fixed subset (every fourth file); set
// VELDRIN_ORACLE_FULL=1 for the whole corpus.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "document/Page.h"
#include "document/PDFDoc.h"
#include "fonts/GfxFont.h"
#include "interpreter/BBoxOutputDev.h"
#include "interpreter/GfxState.h"
#include "interpreter/OutputDev.h"
#include "syntax/Dict.h"
#include "tests/support/Corpus.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/ToolRunner.h"

namespace {

// What is compared for one page. parseTrace fills one from mutool's output and CountingDev fills
// another from our interpreter. The tile, shading, Type 3 and maximum fields come from the trace
// alone, wholeWidthOrigins from our side alone.
struct PageCounts
{
    long glyphs = 0;
    long fills = 0;
    long strokes = 0;
    long images = 0;
    std::vector<std::string> sections;
    std::vector<std::pair<double, double>> origins; // device space, drawing order
    // Ours again as if glyph widths were whole thousandths of text space,
    // as MuPDF stores them: its origins drift from the exact ones along a
    // line set in a font with fractional widths.
    std::vector<std::pair<double, double>> wholeWidthOrigins;
    bool tiles = false;
    bool shades = false;
    bool type3 = false;
    double maxFontSize = 0;
    // In device units, as the parser multiplies each width by the scale of its transform.
    double maxLineWidth = 0;
    double maxMiter = 1;
    bool hasBBox = false;
    double bbox[4] = { 0, 0, 0, 0 };
};

// The value of attribute name in an XML start tag, or empty.
std::string attr(const std::string &line, const char *name)
{
    // The leading space keeps a short name from matching the end of a longer one: x is not found
    // in max="3".
    const std::string key = std::string(" ") + name + "=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + key.size();
    const size_t end = line.find('"', start);
    // The value comes back as written, entities included; a missing closing quote gives an empty
    // string.
    return end == std::string::npos ? std::string() : line.substr(start, end - start);
}

// Reads until the first thing that is not a number, so a malformed list comes back short. Callers
// check the size before they index.
std::vector<double> numbers(const std::string &text)
{
    std::vector<double> out;
    std::istringstream in(text);
    double v;
    while (in >> v) {
        out.push_back(v);
    }
    return out;
}

std::string xmlUnescape(std::string s)
{
    // The ampersand comes last: "&amp;lt;" has to end as "&lt;", and if it were replaced first the
    // result would be decoded again to "<".
    const std::pair<const char *, const char *> entities[] = { { "&lt;", "<" }, { "&gt;", ">" }, { "&quot;", "\"" }, { "&apos;", "'" }, { "&amp;", "&" } };
    for (const auto &[from, to] : entities) {
        for (size_t at; (at = s.find(from)) != std::string::npos;) {
            s.replace(at, std::string(from).size(), to);
        }
    }
    return s;
}

// One PageCounts per <page> of a trace.
std::vector<PageCounts> parseTrace(const std::string &xml)
{
    std::vector<PageCounts> pages;
    std::istringstream in(xml);
    std::string line;
    // A glyph line holds only its coordinates, so the transform of the enclosing text element is
    // carried over from an earlier line.
    std::vector<double> textTransform;
    bool inText = false;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) {
            continue;
        }
        // Indentation is removed so that the tag tests below can look at the start of the line
        // only.
        line.erase(0, first);
        if (line.rfind("<page ", 0) == 0) {
            pages.emplace_back();
            continue;
        }
        // Anything before the first page element has no page to count towards.
        if (pages.empty()) {
            continue;
        }
        PageCounts &p = pages.back();
        auto starts = [&](const char *tag) { return line.rfind(tag, 0) == 0; };
        // Prefix tests, so attributes may follow the tag. Clipped and invisible text counts too,
        // as drawChar on our side counts glyphs in every render mode.
        if (starts("<fill_text") || starts("<stroke_text") || starts("<clip_text") || starts("<clip_stroke_text") || starts("<ignore_text")) {
            textTransform = numbers(attr(line, "transform"));
            inText = true;
        } else if (starts("</fill_text") || starts("</stroke_text") || starts("</clip_text") || starts("</clip_stroke_text") || starts("</ignore_text")) {
            inText = false;
        } else if (inText && starts("<g ")) {
            ++p.glyphs;
            const std::vector<double> x = numbers(attr(line, "x"));
            const std::vector<double> y = numbers(attr(line, "y"));
            // A glyph lacking a coordinate or a full matrix is still counted, but adds no origin.
            // The origin lists then differ in length and the page is left out of the origin
            // comparison.
            if (x.size() == 1 && y.size() == 1 && textTransform.size() == 6) {
                const double *m = textTransform.data();
                // Applies the text transform to the glyph position: with 1 0 0 -1 0 100, the point
                // (10, 20) lands at (10, 80).
                p.origins.emplace_back(m[0] * x[0] + m[2] * y[0] + m[4], m[1] * x[0] + m[3] * y[0] + m[5]);
            }
        } else if (inText && starts("<span ")) {
            const std::vector<double> trm = numbers(attr(line, "trm"));
            if (trm.size() == 4) {
                // The length of the matrix's second row is the font size even for turned text: 12
                // 0 0 12 and 0 12 -12 0 both give 12.
                p.maxFontSize = std::max(p.maxFontSize, std::hypot(trm[2], trm[3]));
            }
            if (attr(line, "font").find("Type3") != std::string::npos) {
                p.type3 = true;
            }
        } else if (starts("<fill_path")) {
            ++p.fills;
        } else if (starts("<stroke_path")) {
            ++p.strokes;
            const std::vector<double> w = numbers(attr(line, "linewidth"));
            const std::vector<double> ml = numbers(attr(line, "miterlimit"));
            const std::vector<double> m = numbers(attr(line, "transform"));
            // The square root of the determinant is the mean scale of the transform: under 2 0 0 2
            // a line width of 3 becomes 6. Without a full matrix the width is taken as it stands.
            double scale = 1;
            if (m.size() == 6) {
                scale = std::sqrt(std::fabs(m[0] * m[3] - m[1] * m[2]));
            }
            if (!w.empty()) {
                p.maxLineWidth = std::max(p.maxLineWidth, w[0] * scale);
            }
            if (!ml.empty()) {
                p.maxMiter = std::max(p.maxMiter, ml[0]);
            }
        } else if (starts("<fill_image ") || starts("<fill_image_mask") || starts("<clip_image_mask")) {
            // A mask used as a clip counts as an image, because our drawImageMask makes no such
            // distinction.
            ++p.images;
        } else if (starts("<layer ")) {
            // Unescaped because our side collects the names straight from the PDF objects.
            p.sections.push_back(xmlUnescape(attr(line, "name")));
        } else if (starts("<begin_tile")) {
            p.tiles = true;
        } else if (starts("<fill_shade")) {
            p.shades = true;
        }
    }
    return pages;
}

// Our side of the trace comparison.
class CountingDev : public OutputDev
{
public:
    PageCounts counts;
    // Device-space sum of what rounding the widths has cost since the text matrix or position was
    // last set.
    double driftX = 0, driftY = 0;

    // Makes y grow downwards from the top of the page, as in mutool's coordinates.
    bool isUpsideDown() override { return true; }
    bool wantsDrawChar() override { return true; }
    // Type 3 glyphs then arrive at drawChar like other glyphs, and the paths in their procedures
    // do not add to the fill and stroke counts.
    bool interpretsType3Chars() override { return false; }
    void drawChar(GfxState *state, double x, double y, double, double, double originX, double originY, unsigned int code, int nBytes, const unsigned int *, int) override
    {
        const int render = state->getRender() & 7;
        // Modes 2 and 6 both fill and stroke, which the trace lists as two text elements with the
        // glyph in each. Only one origin is stored here, so such a page fails the size test and
        // its origins are not compared.
        counts.glyphs += render == 2 || render == 6 ? 2 : 1;
        // MuPDF reports where the glyph's own origin lands: in vertical
        // writing the pen position less the origin displacement.
        double dx, dy;
        state->transform(x - originX, y - originY, &dx, &dy);
        counts.origins.emplace_back(dx, dy);
        // Uses the drift before this glyph's own loss is added, since a width moves only the
        // glyphs after it.
        counts.wholeWidthOrigins.emplace_back(dx + driftX, dy + driftY);
        const GfxFont *font = state->getFont().get();
        // The drift models horizontal advances only, so vertical text adds nothing to it.
        if (!font || font->getWMode() != 0) {
            return;
        }
        double w = 0;
        if (font->isCidKeyed()) {
            char bytes[4];
            // Keeps the loop within the four bytes of the buffer.
            const int n = std::clamp(nBytes, 1, 4);
            for (int b = 0; b < n; ++b) {
                // Splits the code with its highest byte first: 0x1234 in two bytes becomes 0x12,
                // 0x34.
                bytes[b] = static_cast<char>(code >> (8 * (n - 1 - b)));
            }
            w = static_cast<const GfxCIDFont *>(font)->getWidth(bytes, n);
        } else {
            w = static_cast<const Gfx8BitFont *>(font)->getWidth(static_cast<unsigned char>(code));
        }
        // Widths arrays are rounded, Type 3 widths (scaled by the font
        // matrix) truncated.
        const double whole = font->getType() == GfxFontType::Type3 ? std::trunc(w * 1000) : std::floor(w * 1000 + 0.5);
        // The advance gained or lost by rounding, in text space: a width of 0.5564 becomes 0.556,
        // which at size 10 and normal scaling is -0.004 per glyph.
        const double lost = (whole / 1000 - w) * state->getFontSize() * state->getHorizScaling();
        double ux, uy, devX, devY;
        // Goes through the text matrix and then the page transform. Both are applied as deltas,
        // because a distance must not pick up their translations.
        state->textTransformDelta(lost, 0, &ux, &uy);
        state->transformDelta(ux, uy, &devX, &devY);
        driftX += devX;
        driftY += devY;
    }
    // MuPDF's positions start afresh from every text or line matrix.
    void updateTextMat(GfxState *) override { driftX = driftY = 0; }
    void updateTextPos(GfxState *) override { driftX = driftY = 0; }
    void fill(GfxState *) override { ++counts.fills; }
    void eoFill(GfxState *) override { ++counts.fills; }
    void stroke(GfxState *) override { ++counts.strokes; }
    void drawImageMask(GfxState *state, Object *ref, Stream *str, int w, int h, bool invert, bool interp, bool inl) override
    {
        ++counts.images;
        // The data of an inline image lies in the content stream itself, so the call is passed on
        // to the base class with its inline flag.
        OutputDev::drawImageMask(state, ref, str, w, h, invert, interp, inl);
    }
    void drawImage(GfxState *state, Object *ref, Stream *str, int w, int h, GfxImageColorMap *map, bool interp, const int *mask, bool inl) override
    {
        ++counts.images;
        OutputDev::drawImage(state, ref, str, w, h, map, interp, mask, inl);
    }
    void drawMaskedImage(GfxState *, Object *, Stream *, int, int, GfxImageColorMap *, bool, Stream *, int, int, bool, bool) override { ++counts.images; }
    void drawSoftMaskedImage(GfxState *, Object *, Stream *, int, int, GfxImageColorMap *, bool, Stream *, int, int, GfxImageColorMap *, bool) override { ++counts.images; }
    void beginMarkedContent(const char *name, Dict *properties) override
    {
        std::string n = name ? name : "";
        // Optional-content sections carry the group's name.
        if (n == "OC" && properties) {
            const Object ocName = properties->lookup("Name");
            // A group without a string Name keeps the plain tag OC.
            if (ocName.isString()) {
                n = ocName.getString()->toStr();
            }
        }
        counts.sections.push_back(n);
    }
};

// Asks the shell whether mutool is on the PATH; exit code 0 means that it is.
bool haveMutool()
{
    int status = 0;
    runTool("command -v mutool >/dev/null 2>&1", &status);
    return toolExitCode(status) == 0;
}

bool fullRun()
{
    const char *v = std::getenv("VELDRIN_ORACLE_FULL");
    return v && *v == '1';
}

std::vector<std::filesystem::path> oracleFiles()
{
    // The same files in every build, the corpus subset of the armhf run
    // included: the shares below are measured on this selection.
    std::vector<std::filesystem::path> files = corpusPdfFiles(true);
    if (fullRun()) {
        return files;
    }
    std::vector<std::filesystem::path> subset;
    // Takes indices 0, 4, 8 and so on, so ten files give three.
    for (size_t i = 0; i < files.size(); i += 4) {
        subset.push_back(files[i]);
    }
    return subset;
}

struct Deadline
{
    std::chrono::steady_clock::time_point end;
};

// Handed to displayPage as its abort check, with a Deadline as the data. That Deadline lives on
// the caller's stack and has to outlast the call.
bool pastDeadline(void *data)
{
    return std::chrono::steady_clock::now() > static_cast<Deadline *>(data)->end;
}

bool pageHasAnnots(PDFDoc *doc, int n)
{
    Page *page = doc->getPage(n);
    if (!page) {
        // A page that cannot be loaded is reported as having annotations, which makes both tests
        // skip it.
        return true;
    }
    const Object annots = page->getAnnotsObject();
    return annots.isArray() && annots.arrayGetLength() > 0;
}

// MuPDF scales a page by its UserUnit; the interpreter works in default
// units, so glyph origins of such pages cannot be compared.
bool pageHasUserUnit(PDFDoc *doc, int n)
{
    Page *page = doc->getPage(n);
    const Object dict = page ? doc->getXRef()->fetch(page->getRef()) : Object::null();
    if (!dict.isDict()) {
        return false;
    }
    const Object unit = dict.getDict()->lookup("UserUnit");
    // A UserUnit of 1 is the default and changes nothing, so such a page stays comparable.
    return unit.isNum() && unit.getNum() != 1;
}

// MuPDF unrolls tiling patterns into plain paths in its trace, so pages
// whose resources name one are left out like the pages with tiles.
bool pageHasTilingPattern(PDFDoc *doc, int n)
{
    Page *page = doc->getPage(n);
    Dict *res = page ? page->getResourceDict() : nullptr;
    const Object patterns = res ? res->lookup("Pattern") : Object::null();
    if (!patterns.isDict()) {
        return false;
    }
    for (int i = 0; i < patterns.getDict()->getLength(); ++i) {
        const Object pattern = patterns.getDict()->getVal(i);
        // Tiling patterns are streams, while shading patterns may be plain dictionaries, so both
        // kinds are looked into. PatternType 1 is the tiling kind.
        Dict *dict = pattern.isStream() ? pattern.streamGetDict() : pattern.isDict() ? pattern.getDict() : nullptr;
        if (dict && dict->lookup("PatternType").isInt() && dict->lookup("PatternType").getInt() == 1) {
            return true;
        }
    }
    return false;
}

// Limits the range asked of mutool as well as our own loop, so the two page lists stay the same
// length.
constexpr int maxPagesPerFile = 20;

// Sums over all files, written under the test's mutex. The shares have different bases: textPages
// for glyphOk, originPages for the two origin counts, pages for the others.
struct Tally
{
    long pages = 0, textPages = 0;
    long glyphOk = 0, fillOk = 0, strokeOk = 0, imageOk = 0, sectionOk = 0;
    long originPages = 0, originOk = 0;
    long wholeWidthOriginOk = 0; // with MuPDF's whole-thousandth widths
    std::vector<std::string> misses;
};

// The document and its page count (at most maxPagesPerFile); null for files
// that do not open, have no pages, or are content bombs.
std::unique_ptr<PDFDoc> openOracleFile(const std::string &path, int *numPages)
{
    // Searches the whole path, so a directory name can match too. numPages is not written in this
    // case; callers set it to 0 beforehand.
    if (path.find("bomb") != std::string::npos) {
        return nullptr;
    }
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    *numPages = doc->isOk() ? std::min(doc->getNumPages(), maxPagesPerFile) : 0;
    // The move is needed because a conditional expression does not turn a local unique_ptr into a
    // temporary by itself.
    return *numPages > 0 ? std::move(doc) : nullptr;
}

std::string percent(long ok, long all)
{
    char buf[32];
    // An empty base prints as 100.0%, which also avoids a division by zero.
    std::snprintf(buf, sizeof buf, "%.1f%%", all ? 100.0 * ok / all : 100.0);
    return buf;
}

// Interprets each comparable page with a CountingDev and sets the result against mutool's trace of
// the same page. A page that differs is only noted as a miss; the test fails when a share over all
// pages drops below its limit.
TEST(MutoolOracleTest, TraceCountsSectionsAndGlyphOrigins)
{
    if (!haveMutool()) {
        GTEST_SKIP() << "mutool is missing (scripts/install-deps installs mupdf-tools)";
    }
    const std::vector<std::filesystem::path> files = oracleFiles();
    ASSERT_FALSE(files.empty()) << "the corpus is missing: " << VELDRIN_CORPUS_DIR;
    ScopedGlobalParams params;
    QuietErrors quiet;
    std::mutex mutex;
    Tally t;
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        const std::string path = files[i].string();
        int numPages = 0;
        std::unique_ptr<PDFDoc> doc = openOracleFile(path, &numPages);
        if (!doc) {
            return;
        }
        int status = 0;
        const std::string xml = runTool("timeout 60 mutool draw -F trace -o - " + shellQuote(path) + " 1-" + std::to_string(numPages) + " 2>/dev/null", &status);
        const std::vector<PageCounts> ref = parseTrace(xml);
        if (static_cast<int>(ref.size()) != numPages) {
            return; // MuPDF skipped pages: no page pairing
        }
        for (int n = 1; n <= numPages; ++n) {
            const PageCounts &m = ref[n - 1];
            if (m.tiles || pageHasAnnots(doc.get(), n) || pageHasTilingPattern(doc.get(), n)) {
                continue;
            }
            CountingDev dev;
            // Made anew for each page, so a slow page does not use up the time of the next.
            Deadline deadline { std::chrono::steady_clock::now() + std::chrono::seconds(10) };
            // At 72 dpi one device unit is one point, the scale in which mutool's trace is read.
            doc->displayPage(&dev, n, 72, 72, 0, false, false, false, pastDeadline, &deadline);
            const PageCounts &o = dev.counts;
            // Held to the end of this page's turn, since every line below may write to t.
            // Interpreting the page stays outside it.
            std::scoped_lock locked(mutex);
            ++t.pages;
            std::string miss;
            // Counts a match, or adds ours and theirs to the miss text, as in " fills 12/13".
            auto check = [&](long ours, long theirs, long *ok, const char *what) {
                if (ours == theirs) {
                    ++*ok;
                } else {
                    miss += std::string(" ") + what + " " + std::to_string(ours) + "/" + std::to_string(theirs);
                }
            };
            // Pages without text on either side are left out, as they would raise the glyph share
            // without testing anything.
            if (m.glyphs || o.glyphs) {
                ++t.textPages;
                check(o.glyphs, m.glyphs, &t.glyphOk, "glyphs");
            }
            check(o.fills, m.fills, &t.fillOk, "fills");
            check(o.strokes, m.strokes, &t.strokeOk, "strokes");
            check(o.images, m.images, &t.imageOk, "images");
            // Names and their order both have to match. The miss shows only the two lengths, so it
            // can read 3/3 when a name differs.
            if (o.sections == m.sections) {
                ++t.sectionOk;
            } else {
                miss += " sections " + std::to_string(o.sections.size()) + "/" + std::to_string(m.sections.size());
            }
            if (pageHasUserUnit(doc.get(), n)) {
                miss += " [UserUnit: origins not compared]";
            } else if (o.glyphs == m.glyphs && o.origins.size() == m.origins.size() && !o.origins.empty()) {
                ++t.originPages;
                long close = 0;
                std::string firstFar;
                for (size_t g = 0; g < o.origins.size(); ++g) {
                    // Glyphs are paired by drawing order, and both coordinates have to agree
                    // within 0.01.
                    const bool near = std::fabs(o.origins[g].first - m.origins[g].first) <= 0.01 && std::fabs(o.origins[g].second - m.origins[g].second) <= 0.01;
                    close += near;
                    if (!near && firstFar.empty()) {
                        firstFar = " (glyph " + std::to_string(g) + ": " + RecordingOutputDev::number(o.origins[g].first) + "," + RecordingOutputDev::number(o.origins[g].second) + " vs "
                                 + RecordingOutputDev::number(m.origins[g].first) + "," + RecordingOutputDev::number(m.origins[g].second) + ")";
                    }
                }
                long wholeClose = 0;
                // The two origin lists have the same length, because drawChar adds to both, so g
                // is in range for m.origins too.
                for (size_t g = 0; g < o.wholeWidthOrigins.size(); ++g) {
                    wholeClose += std::fabs(o.wholeWidthOrigins[g].first - m.origins[g].first) <= 0.01 && std::fabs(o.wholeWidthOrigins[g].second - m.origins[g].second) <= 0.01;
                }
                // Passes when at least 99% of the glyphs agree under either width model: 198 of
                // 200 do (19800 >= 19800). Taking the better of the two keeps pages that already
                // match exactly.
                if (std::max(close, wholeClose) * 100 >= static_cast<long>(o.origins.size()) * 99) {
                    ++t.wholeWidthOriginOk;
                }
                if (close * 100 >= static_cast<long>(o.origins.size()) * 99) {
                    ++t.originOk;
                } else {
                    miss += " origins " + std::to_string(close) + "/" + std::to_string(o.origins.size()) + firstFar + ", " + std::to_string(wholeClose) + " with whole-thousandth widths";
                }
            }
            // The UserUnit note alone is no difference, so it is printed only beside a real one.
            if (!miss.empty() && miss != " [UserUnit: origins not compared]") {
                t.misses.push_back(files[i].filename().string() + " p" + std::to_string(n) + ":" + miss + (m.shades ? " [shading]" : "") + (m.type3 ? " [type3]" : ""));
            }
        }
    });
    std::sort(t.misses.begin(), t.misses.end());
    std::cout << "pages " << t.pages << " (text " << t.textPages << "): glyphs " << percent(t.glyphOk, t.textPages) << ", fills " << percent(t.fillOk, t.pages) << ", strokes " << percent(t.strokeOk, t.pages) << ", images "
              << percent(t.imageOk, t.pages) << ", sections " << percent(t.sectionOk, t.pages) << "; origins within 0.01 on " << percent(t.originOk, t.originPages) << " of " << t.originPages
              << " matched pages (" << percent(t.wholeWidthOriginOk, t.originPages) << " with MuPDF's whole-thousandth glyph widths)\n";
    for (const std::string &m : t.misses) {
        std::cout << "  miss " << m << "\n";
    }
    // With no pages compared, the share checks below would all hold as 0 >= 0.
    ASSERT_GT(t.pages, 0);
    EXPECT_GE(t.glyphOk * 100, t.textPages * 98);
    EXPECT_GE(t.fillOk * 100, t.pages * 96);
    EXPECT_GE(t.strokeOk * 100, t.pages * 96);
    EXPECT_GE(t.imageOk * 100, t.pages * 96);
    EXPECT_GE(t.sectionOk * 100, t.pages * 96);
    // The limit applies to the figure that allows for whole-thousandth widths; the exact one is
    // only printed.
    EXPECT_GE(t.wholeWidthOriginOk * 100, t.originPages * 99);
}

// BBoxOutputDev noting the widest line it widened a path by (fills are
// widened too, which MuPDF's trace does not show), in device units.
class WidthNotingBBoxDev : public BBoxOutputDev
{
public:
    double widest = 0;
    void stroke(GfxState *state) override
    {
        note(state);
        BBoxOutputDev::stroke(state);
    }
    void fill(GfxState *state) override
    {
        note(state);
        BBoxOutputDev::fill(state);
    }
    void eoFill(GfxState *state) override
    {
        note(state);
        BBoxOutputDev::eoFill(state);
    }

private:
    // Takes the line width after the current transform, so widths set under different scales can
    // be compared.
    void note(GfxState *state) { widest = std::max(widest, state->getTransformedLineWidth()); }
};

// The page boxes of `mutool draw -F bbox`, in page order.
std::vector<std::vector<double>> parseBBoxes(const std::string &xml)
{
    std::vector<std::vector<double>> boxes;
    std::istringstream in(xml);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("<page ") != std::string::npos) {
            // A page without the attribute still adds an empty entry, which keeps index n - 1 on
            // page n; the caller checks for four numbers.
            boxes.push_back(numbers(attr(line, "bbox")));
        }
    }
    return boxes;
}

// Compares only pages of pure vector work or pure text, because the two need different tolerances.
// The trace decides which kind a page is, and the bbox output supplies the box to compare with.
TEST(MutoolOracleTest, BoundingBoxesOfVectorAndTextPages)
{
    if (!haveMutool()) {
        GTEST_SKIP() << "mutool is missing (scripts/install-deps installs mupdf-tools)";
    }
    const std::vector<std::filesystem::path> files = oracleFiles();
    ASSERT_FALSE(files.empty()) << "the corpus is missing: " << VELDRIN_CORPUS_DIR;
    ScopedGlobalParams params;
    QuietErrors quiet;
    std::mutex mutex;
    long vectorPages = 0, vectorOk = 0, textPages = 0, textOk = 0;
    std::vector<std::string> misses;
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        const std::string path = files[i].string();
        int numPages = 0;
        std::unique_ptr<PDFDoc> doc = openOracleFile(path, &numPages);
        if (!doc) {
            return;
        }
        const std::string range = " 1-" + std::to_string(numPages) + " 2>/dev/null";
        int status = 0;
        const std::vector<PageCounts> ref = parseTrace(runTool("timeout 60 mutool draw -F trace -o - " + shellQuote(path) + range, &status));
        const std::vector<std::vector<double>> boxes = parseBBoxes(runTool("timeout 60 mutool draw -F bbox -o - " + shellQuote(path) + range, &status));
        // Both lists are indexed by page number below, so each needs exactly one entry per page.
        if (static_cast<int>(ref.size()) != numPages || static_cast<int>(boxes.size()) != numPages) {
            return;
        }
        for (int n = 1; n <= numPages; ++n) {
            const PageCounts &m = ref[n - 1];
            const bool vectorOnly = (m.fills || m.strokes) && !m.glyphs && !m.images && !m.shades;
            const bool textOnly = m.glyphs && !m.fills && !m.strokes && !m.images && !m.shades;
            // A mixed page has no tolerance of its own, and a box without four numbers could not
            // be indexed. The page's UserUnit would scale MuPDF's box but not ours.
            if (m.tiles || pageHasTilingPattern(doc.get(), n) || (!vectorOnly && !textOnly) || boxes[n - 1].size() != 4 || pageHasAnnots(doc.get(), n) || pageHasUserUnit(doc.get(), n)) {
                continue;
            }
            WidthNotingBBoxDev dev;
            Deadline deadline { std::chrono::steady_clock::now() + std::chrono::seconds(10) };
            doc->displayPage(&dev, n, 72, 72, 0, false, false, false, pastDeadline, &deadline);
            const std::vector<double> &b = boxes[n - 1];
            // A mitred corner can reach beyond the path by a multiple of the line width, so a
            // width of 2 with a miter limit of 10 allows 20.01. Text is allowed half its largest
            // font size, 6 for 12 points.
            const double tolerance = vectorOnly ? 0.01 + std::max(m.maxLineWidth, dev.widest) * std::max(1.0, m.maxMiter) : m.maxFontSize / 2;
            const double ours[4] = { dev.getX1(), dev.getY1(), dev.getX2(), dev.getY2() };
            double worst = 0;
            for (int k = 0; k < 4; ++k) {
                // The edge that is furthest off decides for the whole box.
                worst = std::max(worst, std::fabs(ours[k] - b[k]));
            }
            // A page on which our device saw no graphics fails whatever its box says.
            const bool ok = dev.getHasGraphics() && worst <= tolerance;
            // Guards the four counters and the list of misses.
            std::scoped_lock locked(mutex);
            (vectorOnly ? vectorPages : textPages)++;
            (vectorOnly ? vectorOk : textOk) += ok;
            if (!ok) {
                misses.push_back(files[i].filename().string() + " p" + std::to_string(n) + (vectorOnly ? " vector" : " text") + ": off by " + RecordingOutputDev::number(worst) + " > " + RecordingOutputDev::number(tolerance));
            }
        }
    });
    std::sort(misses.begin(), misses.end());
    std::cout << "vector-only pages within tolerance " << vectorOk << " of " << vectorPages << ", text-only " << textOk << " of " << textPages << " (" << percent(textOk, textPages) << ")\n";
    for (const std::string &m : misses) {
        std::cout << "  miss " << m << "\n";
    }
    // At least 50 of the corpus's 52 vector-only pages: two misses at most.
    EXPECT_LE(vectorPages - vectorOk, 2);
    // Text boxes are held to a share, not a fixed number of misses: of 100 text pages, 95 have to
    // be within tolerance.
    EXPECT_GE(textOk * 100, textPages * 95);
}

} // namespace
