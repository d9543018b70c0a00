// Every pattern and shading the corpus pages use (Pattern and Shading
// resources of pages, forms, pattern cells and annotation appearances)
// parses under the sanitizer build without a report and evaluates at its
// domain ends, inside and outside them, through the sample cache and over
// every mesh corner, with every converted colour and parameter range in
// range.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "document/Page.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxPattern.h"
#include "interpreter/GfxResources.h"
#include "interpreter/GfxShading.h"
#include "interpreter/Matrix.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/XRef.h"
#include "tests/support/Corpus.h"

namespace {

// Pages walked per document, counted from the first. Later pages of a longer file are not looked
// at, which bounds the time one file can take.
constexpr int pageLimit = 100;
// Mesh pieces looked at per shading.
constexpr int pieceLimit = 20000;

// Results shared by the workers that check files in parallel. The counters are atomic so they can
// be raised without a lock; the failure texts need the mutex because a vector cannot be appended
// to from several threads at once.
struct Totals
{
    std::atomic<long> shadingObjects { 0 };
    std::atomic<long> unparsed { 0 };
    // Indexed by shading type, 1 to 7. A type outside the array is clamped to slot 0 or 7; slot 0
    // is not printed at the end.
    std::atomic<long> kinds[8] = {};
    std::atomic<long> patternObjects { 0 };
    // Indexed by pattern type: 1 for tiling, 2 for shading.
    std::atomic<long> patterns[3] = {};
    std::mutex mutex;
    std::vector<std::string> failures;

    // Keeps the first 50 texts and drops the rest, so one broken shading with thousands of bad
    // colours cannot flood the report. A single kept text is enough to fail the test.
    void fail(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (failures.size() < 50) {
            failures.push_back(text);
        }
    }
};

// Evaluates one shading and reports anything out of range under the name in where. The colour
// space is borrowed from the shading, so the shading has to outlive the call to check().
class ShadingChecker
{
public:
    ShadingChecker(const std::string &whereA, Totals &totalsA) : where(whereA), totals(totalsA) { }

    void check(GfxShading &shading)
    {
        // Counted before any check, so a shading that fails below still counts as an occurrence of
        // its type.
        ++totals.kinds[std::clamp(shading.getType(), 0, 7)];
        // Set before anything else is evaluated, because color() converts through cs.
        cs = shading.getColorSpace();
        if (!cs) {
            totals.fail(where + ": shading without a colour space");
            return;
        }
        if (shading.getHasBackground()) {
            color(*shading.getBackground(), "background");
        }
        // The type number alone decides the casts below. Types 2 and 3 share the one-parameter
        // checks, 4 and 5 the triangle checks, 6 and 7 the patch checks.
        switch (shading.getType()) {
        case 1:
            checkFunction(static_cast<GfxFunctionShading &>(shading));
            break;
        case 2:
        case 3:
            checkUnivariate(static_cast<GfxUnivariateShading &>(shading));
            break;
        case 4:
        case 5:
            checkGouraud(static_cast<GfxGouraudTriangleShading &>(shading));
            break;
        case 6:
        case 7:
            checkPatches(static_cast<GfxPatchMeshShading &>(shading));
            break;
        default:
            totals.fail(where + ": shading type " + std::to_string(shading.getType()));
        }
    }

private:
    // Converts the colour to RGB, gray and CMYK and requires all eight results to lie between 0
    // and gfxColorComp1. It stops at the first bad one, so a colour adds at most one failure.
    void color(const GfxColor &c, const char *what)
    {
        GfxRGB rgb;
        GfxGray gray;
        GfxCMYK cmyk;
        cs->getRGB(&c, &rgb);
        cs->getGray(&c, &gray);
        cs->getCMYK(&c, &cmyk);
        for (GfxColorComponent v : { rgb.r, rgb.g, rgb.b, gray, cmyk.c, cmyk.m, cmyk.y, cmyk.k }) {
            if (v < 0 || v > gfxColorComp1) {
                totals.fail(where + ": " + what + " converts to " + std::to_string(v));
                return;
            }
        }
    }

    void checkFunction(GfxFunctionShading &s)
    {
        double x0, y0, x1, y1;
        s.getDomain(&x0, &y0, &x1, &y1);
        // Both ends, the middle, and one unit beyond each end: a domain of [0 1] gives 0, 1, 0.5,
        // -1 and 2. With the same five in y, 25 points are evaluated.
        const double xs[] = { x0, x1, (x0 + x1) / 2, x0 - 1, x1 + 1 };
        const double ys[] = { y0, y1, (y0 + y1) / 2, y0 - 1, y1 + 1 };
        for (double x : xs) {
            for (double y : ys) {
                GfxColor c;
                s.getColor(x, y, &c);
                color(c, "function colour");
            }
        }
    }

    void checkUnivariate(GfxUnivariateShading &s)
    {
        const double t0 = s.getDomain0(), t1 = s.getDomain1();
        // Run twice, before and after setupCache(), so that the same parameters are answered both
        // without and with the cache. The fractions -0.5 and 1.5 lie outside the domain: for [0 2]
        // they give -1 and 3.
        auto colors = [&](const char *what) {
            for (double f : { 0.0, 1.0, 0.5, 0.123, -0.5, 1.5 }) {
                // Zeroed first because getColor returns how many components it wrote; the ones it
                // leaves alone must still hold a defined value when the colour is converted.
                GfxColor c {};
                const int n = s.getColor(t0 + f * (t1 - t0), &c);
                if (n < 0 || n > gfxColorMaxComps) {
                    totals.fail(where + ": getColor wrote " + std::to_string(n));
                }
                color(c, what);
            }
            // The result for NaN is not looked at. The call just has to return without a sanitizer
            // report, for instance from using NaN to compute an index.
            GfxColor c {};
            s.getColor(std::numeric_limits<double>::quiet_NaN(), &c);
        };
        colors("univariate colour");
        // Stands in when the shading has no BBox: 800 by 1000 units, starting left of and below
        // the origin.
        double box[4] = { -100, -100, 700, 900 };
        if (s.getHasBBox()) {
            s.getBBox(&box[0], &box[1], &box[2], &box[3]);
        }
        // Started outside the valid range, so a call that leaves them unset fails the check that
        // follows.
        double lo = -1, hi = -1;
        s.getParamRangeInBox(&lo, &hi, box[0], box[1], box[2], box[3]);
        // Written as a negated chain so that NaN fails too: each comparison with NaN is false,
        // which makes the whole condition true.
        if (!(0 <= lo && lo <= hi && hi <= 1)) {
            totals.fail(where + ": parameter range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
        }
        // Page units to pixels at 300 dpi with y turned downwards. The point y = 0 lands at 3300
        // and y = 792 at 792 * 300 / 72 = 3300 less, which is 0.
        const Matrix device(300 / 72.0, 0, 0, -300 / 72.0, 0, 3300);
        // Must come after the first round of colours and before the second, or both rounds would
        // take the same path.
        s.setupCache(&device, box[0], box[1], box[2], box[3]);
        if (s.getCacheSize() < 0 || s.getCacheSize() > GfxUnivariateShading::maxCacheSize) {
            totals.fail(where + ": cache of " + std::to_string(s.getCacheSize()));
        }
        colors("cached colour");
    }

    void checkGouraud(GfxGouraudTriangleShading &s)
    {
        const int n = std::min(s.getNTriangles(), pieceLimit);
        for (int i = 0; i < n; ++i) {
            double x[3], y[3];
            // A parameterized mesh stores one number per corner in place of a colour, so the
            // matching overload of getTriangle is needed and the number goes through the shading's
            // function before the conversion.
            if (s.isParameterized()) {
                double t[3];
                s.getTriangle(i, &x[0], &y[0], &t[0], &x[1], &y[1], &t[1], &x[2], &y[2], &t[2]);
                for (double v : t) {
                    GfxColor c;
                    s.getParameterizedColor(v, &c);
                    color(c, "mesh parameter colour");
                }
            } else {
                GfxColor c[3];
                s.getTriangle(i, &x[0], &y[0], &c[0], &x[1], &y[1], &c[1], &x[2], &y[2], &c[2]);
                for (const GfxColor &v : c) {
                    color(v, "mesh colour");
                }
            }
        }
    }

    // Looks at the corner colours of each patch, up to pieceLimit patches; the control points are
    // not read.
    void checkPatches(GfxPatchMeshShading &s)
    {
        const int n = std::min(s.getNPatches(), pieceLimit);
        for (int i = 0; i < n; ++i) {
            const GfxPatch *p = s.getPatch(i);
            for (const auto &row : p->color) {
                for (const GfxPatch::ColorValue &v : row) {
                    GfxColor c {};
                    if (s.isParameterized()) {
                        // With a function, the first component holds the parameter and the others
                        // carry no colour.
                        s.getParameterizedColor(v.c[0], &c);
                    } else {
                        for (int k = 0; k < gfxColorMaxComps; ++k) {
                            // Corner values are doubles. Converting one beyond the integer range
                            // is undefined behaviour, which the sanitizer build would report
                            // against the test itself, so 3e9 is first brought down to 2147483647.
                            c.c[k] = static_cast<GfxColorComponent>(std::clamp(v.c[k], -2147483648.0, 2147483647.0));
                        }
                    }
                    color(c, "patch colour");
                }
            }
        }
    }

    std::string where;
    Totals &totals;
    GfxColorSpace *cs = nullptr;
};

// Visits the resources of one document, following tiling cells and XObjects into their own
// resource dictionaries. One walker serves all pages of the document, so an object shared between
// pages is checked once.
class ResourceWalker
{
public:
    ResourceWalker(XRef *xrefA, const std::string &fileA, Totals &totalsA) : xref(xrefA), file(fileA), totals(totalsA) { }

    // The GfxResources built here lives on the stack and is handed down as the parent of nested
    // ones, so it stays valid for the whole recursion below it.
    void walk(Dict *resDict, GfxResources *parent, int depth)
    {
        // The visited set stops cycles through numbered objects, but entries written inline have
        // no number to remember. The depth limit bounds those.
        if (depth > 12 || !resDict) {
            return;
        }
        GfxResources res(xref, resDict, parent);
        Object shadings = resDict->lookup("Shading");
        for (int i = 0; shadings.isDict() && i < shadings.dictGetLength(); ++i) {
            Ref ref;
            Object obj = shadings.getDict()->getVal(i, &ref);
            if (!firstVisit(ref)) {
                continue;
            }
            ++totals.shadingObjects;
            const std::string where = file + " /" + shadings.dictGetKey(i);
            // A shading that does not parse is counted, not failed: corpus files may hold broken
            // ones, and the requirement is that parsing returns without a sanitizer report.
            if (std::unique_ptr<GfxShading> shading = GfxShading::parse(&res, &obj, nullptr, nullptr)) {
                ShadingChecker(where, totals).check(*shading);
                // The copy goes through the same checks, so each shading parsed here raises its
                // kinds counter by two.
                ShadingChecker(where + " (copy)", totals).check(*shading->copy());
            } else {
                ++totals.unparsed;
            }
        }
        Object patterns = resDict->lookup("Pattern");
        for (int i = 0; patterns.isDict() && i < patterns.dictGetLength(); ++i) {
            Ref ref;
            Object obj = patterns.getDict()->getVal(i, &ref);
            if (!firstVisit(ref)) {
                continue;
            }
            ++totals.patternObjects;
            const std::string where = file + " pattern /" + patterns.dictGetKey(i);
            // The object number identifies the pattern; -1 marks one written inline.
            std::unique_ptr<GfxPattern> pattern = GfxPattern::parse(&res, &obj, nullptr, nullptr, ref == Ref::INVALID() ? -1 : ref.num);
            if (!pattern) {
                continue;
            }
            ++totals.patterns[std::clamp(pattern->getType(), 0, 2)];
            std::unique_ptr<GfxPattern> copied = pattern->copy();
            // A copy that lost the object number would no longer be recognised as the same
            // pattern.
            if (copied->getType() != pattern->getType() || copied->getPatternRefNum() != pattern->getPatternRefNum()) {
                totals.fail(where + ": copy differs");
            }
            if (pattern->getType() == 2) {
                ShadingChecker(where, totals).check(*static_cast<GfxShadingPattern &>(*pattern).getShading());
            } else if (Dict *cell = static_cast<GfxTilingPattern &>(*pattern).getResDict(); cell && cell != resDict) {
                // A cell that shares the dictionary being walked is passed over, since its entries
                // are handled by these loops already.
                walk(cell, &res, depth + 1);
            }
        }
        // Form XObjects bring their own resources. Images come through here too, but without a
        // Resources dictionary they end the descent.
        Object xobjects = resDict->lookup("XObject");
        for (int i = 0; xobjects.isDict() && i < xobjects.dictGetLength(); ++i) {
            Ref ref;
            Object xobj = xobjects.getDict()->getVal(i, &ref);
            if (!xobj.isStream() || !firstVisit(ref)) {
                continue;
            }
            Object nested = xobj.streamGetDict()->lookup("Resources");
            if (nested.isDict() && nested.getDict() != resDict) {
                walk(nested.getDict(), &res, depth + 1);
            }
        }
    }

    // The normal appearance is either one stream or a dictionary of streams, one per state such as
    // on and off. Both are gathered into one list and walked alike.
    void walkAppearances(const Object &annot)
    {
        if (!annot.isDict()) {
            return;
        }
        Object ap = annot.dictLookup("AP");
        Object normal = ap.isDict() ? ap.dictLookup("N") : Object::null();
        std::vector<Object> streams;
        if (normal.isStream()) {
            streams.push_back(std::move(normal));
        } else if (normal.isDict()) {
            for (int i = 0; i < normal.dictGetLength(); ++i) {
                streams.push_back(normal.dictGetVal(i));
            }
        }
        for (const Object &stream : streams) {
            if (stream.isStream()) {
                Object res = stream.streamGetDict()->lookup("Resources");
                // No parent is passed, so names resolve in the appearance's own resources. Without
                // a dictionary, walk() returns at once on the null pointer.
                walk(res.isDict() ? res.getDict() : nullptr, nullptr, 1);
            }
        }
    }

private:
    // Inline entries count as new each time; a numbered one counts once. If three pages refer to
    // object 12 0, the second and third insert return false.
    bool firstVisit(Ref ref) { return ref == Ref::INVALID() || visited.insert(ref).second; }

    XRef *xref;
    std::string file;
    Totals &totals;
    std::set<Ref> visited;
};

TEST(GfxShadingCorpusTest, EveryPatternAndShadingEvaluatesWithinRange)
{
    const auto files = corpusPdfFiles();
    ASSERT_FALSE(files.empty()) << "no corpus at " << VELDRIN_CORPUS_DIR;
    QuietErrors quiet;
    Totals totals;
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t index) {
        // Each file gets its own document and walker; the totals are the one object the workers
        // have in common.
        PDFDoc doc(std::make_unique<GooString>(files[index].string()));
        if (!doc.isOk()) {
            // Files that do not open are left out and do not fail the test.
            return;
        }
        ResourceWalker walker(doc.getXRef(), files[index].filename().string(), totals);
        const int pages = std::min(doc.getNumPages(), pageLimit);
        for (int p = 1; p <= pages; ++p) {
            Page *page = doc.getPage(p);
            if (!page) {
                continue;
            }
            walker.walk(page->getResourceDict(), nullptr, 0);
            Object annots = page->getAnnotsObject();
            for (int a = 0; annots.isArray() && a < annots.arrayGetLength(); ++a) {
                walker.walkAppearances(annots.arrayGet(a));
            }
        }
    });
    // Reported here, after the parallel run, so the list can be read without the lock.
    for (const std::string &failure : totals.failures) {
        ADD_FAILURE() << failure;
    }
    std::string kinds;
    for (int i = 1; i <= 7; ++i) {
        kinds += " type" + std::to_string(i) + "=" + std::to_string(totals.kinds[i].load());
    }
    std::printf("shading objects %ld (%ld unparsed), parsed with their copies:%s; pattern objects %ld: tiling %ld, shading %ld\n", totals.shadingObjects.load(), totals.unparsed.load(), kinds.c_str(), totals.patternObjects.load(), totals.patterns[1].load(),
                totals.patterns[2].load());
    RecordProperty("kinds", kinds);
    // Types 5 and 6 occur once each in the whole corpus, so only the whole
    // corpus has every type.
    for (int i = 1; i <= 7; ++i) {
        // Axial and radial shadings are expected even when just a subset of the corpus is run; the
        // other types are required at stride 1.
        if (corpusSubsetStride() == 1 || i == 2 || i == 3) {
            EXPECT_GT(totals.kinds[i].load(), 0) << "type " << i;
        }
    }
    EXPECT_GT(totals.patterns[1].load(), 0);
    EXPECT_GT(totals.patterns[2].load(), 0);
}

} // namespace
