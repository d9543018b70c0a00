// Our shapes, polygons, stamps, carets and ink against two independent
// readers: pdf.js's annotation data on the corpus files of these kinds, and
// MuPDF's drawing of the files whose annotations have no appearance.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "annotations/AnnotGeometry.h"
#include "annotations/AnnotStamp.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

// Paths are relative to VELDRIN_CORPUS_DIR.
const char *const kindFiles[] = {
    "pdfjs/annotation-ink-without-appearance.pdf",
    "pdfjs/annotation-polyline-polygon-without-appearance.pdf",
    "pdfjs/annotation-square-circle-without-appearance.pdf",
    "pdfjs/annotation-stamp.pdf",
    "pdfjs/bug1883609.pdf",
    "pdfjs/firefox_logo.pdf",
    "pdfjs/highlight.pdf",
    "pdfjs/inks.pdf",
    "pdfjs/issue13447.pdf",
    "pdfjs/issue14438.pdf",
    "pdfjs/issue17215.pdf",
    "pdfjs/issue19239.pdf",
    "pdfjs/issue19424.pdf",
    "pdfjs/issue20062.pdf",
    "pdfjs/red_stamp.pdf",
    "pdfjs/rotated_ink.pdf",
    "pdfjs/tagged_stamp.pdf",
    "pdfjs/tracemonkey_annotation_on_page_8.pdf",
    "pdfjs/tracemonkey_with_annotations.pdf",
    "sample-files/024-annotations/annotated_pdf.pdf",
};

// A missing or non-array value gives an empty list, which near then accepts only against another
// empty list.
std::vector<double> numbersOf(const JsonValue *v)
{
    std::vector<double> out;
    if (v && v->isArray()) {
        for (const JsonValue &e : v->array) {
            out.push_back(e.number);
        }
    }
    return out;
}

// Points become x, y, x, y, the flat layout that numbersOf yields for the pdf.js side. A null path
// gives an empty list.
std::vector<double> flatten(const AnnotPath *path)
{
    std::vector<double> out;
    if (path) {
        for (const AnnotCoord &c : path->getCoords()) {
            out.push_back(c.getX());
            out.push_back(c.getY());
        }
    }
    return out;
}

// Lists of different length never match, two empty ones do, and a difference equal to the
// tolerance still passes.
bool near(const std::vector<double> &a, const std::vector<double> &b, double tolerance)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::fabs(a[i] - b[i]) > tolerance) {
            return false;
        }
    }
    return true;
}

// One converted number is enough: "12R" gives object 12 with generation 0, and "12R3" gives object
// 12 with generation 3. An id that does not begin with a number yields the invalid reference,
// which the caller skips.
Ref refOfId(const std::string &id)
{
    Ref ref = Ref::INVALID();
    int num = 0, gen = 0;
    if (std::sscanf(id.c_str(), "%dR%d", &num, &gen) >= 1) {
        ref = Ref { num, gen };
    }
    return ref;
}

TEST(AnnotGeometryOracleTest, ValuesAgreeWithPdfjs)
{
    std::string why;
    if (!havePdfjs(&why)) {
        GTEST_SKIP() << why;
    }
    QuietErrors quiet;
    long compared = 0, agreed = 0;
    std::vector<std::string> misses, leftOut;
    // Guards the totals and the two lists above, which the parallel callbacks share.
    std::mutex mutex;
    std::vector<fs::path> files;
    for (const char *name : kindFiles) {
        files.push_back(fs::path(VELDRIN_CORPUS_DIR) / name);
    }
    forEachFileInParallel(files, std::chrono::seconds(240), [&](size_t i) {
        const std::string path = files[i].string();
        int status = 0;
        // The tool's own limit of 120 seconds is half the 240 given to the parallel run. Its error
        // output is dropped so that the captured text holds just its JSON lines. A run that prints
        // nothing adds no comparisons, and the minimum count at the end of the test keeps that
        // from passing for the whole set.
        const std::string out = runTool("timeout 120 node " VELDRIN_SOURCE_DIR "/tests/annotations/geometry_annotations.mjs " + shellQuote(pdfjsDir()) + " " + shellQuote(path) + " 2>/dev/null", &status);
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
        std::istringstream in(out);
        std::string line;
        long fileCompared = 0, fileAgreed = 0;
        std::vector<std::string> fileMisses;
        // Tallies go to variables local to the callback, so no lock is needed for a single
        // comparison.
        auto check = [&](bool same, const std::string &what) {
            ++fileCompared;
            fileAgreed += same;
            if (!same) {
                fileMisses.push_back(files[i].filename().string() + " " + what);
            }
        };
        // One line describes one annotation. Lines that do not parse, or that lack a page or an
        // id, are passed over without being counted.
        while (std::getline(in, line)) {
            const std::optional<JsonValue> v = parseJson(line);
            if (!v || !v->get("page") || !v->get("id")) {
                continue;
            }
            const int page = static_cast<int>(v->get("page")->number);
            const std::string id = v->get("id")->string;
            Ref ref = refOfId(id);
            if (ref == Ref::INVALID()) {
                // A direct annotation: pdf.js names it by position only.
                continue;
            }
            // A document that did not open, or a page that does not exist, gives null here and so
            // counts as a miss below.
            Annot *annot = doc->isOk() && doc->getPage(page) ? doc->getPage(page)->getAnnots()->findAnnot(&ref) : nullptr;
            if (!annot && doc->isOk() && !doc->getXRef()->fetch(ref).dictLookup("Rect").isArray()) {
                // Without a rectangle the annotation is left out of our list
                // by rule; pdf.js lists it with an empty one.
                std::scoped_lock locked(mutex);
                leftOut.push_back(files[i].filename().string() + " " + id);
                continue;
            }
            // An annotation we fail to list costs one miss; the remaining checks need the object
            // and are skipped.
            check(annot != nullptr, id + ": listed");
            if (!annot) {
                continue;
            }
            check(annot->getType() == static_cast<int>(v->get("type")->number), id + ": type");
            if (auto *polygon = dynamic_cast<AnnotPolygon *>(annot)) {
                check(near(flatten(polygon->getVertices()), numbersOf(v->get("vertices")), 0.01), id + ": vertices");
            }
            if (auto *ink = dynamic_cast<AnnotInk *>(annot)) {
                const JsonValue *lists = v->get("inkLists");
                // Null strokes are left out before the counts are compared, so the indexes of the
                // two lists line up.
                std::vector<std::vector<double>> ours;
                for (const auto &stroke : ink->getInkList()) {
                    if (stroke) {
                        ours.push_back(flatten(stroke.get()));
                    }
                }
                // The stroke counts must match before the loop may index the pdf.js list; the loop
                // stops at the first stroke that differs.
                bool same = lists && lists->isArray() && lists->array.size() == ours.size();
                for (size_t s = 0; same && s < ours.size(); ++s) {
                    same = near(ours[s], numbersOf(&lists->array[s]), 0.01);
                }
                check(same, id + ": ink lists");
            }
            if (auto *markup = dynamic_cast<AnnotMarkup *>(annot); markup && v->get("opacity") && v->get("opacity")->isNumber()) {
                check(std::fabs(markup->getOpacity() - v->get("opacity")->number) <= 0.005, id + ": opacity");
            }
            // pdf.js gives the interior colour of some kinds only, as RGB.
            const std::vector<double> interior = numbersOf(v->get("interiorColor"));
            // Stays null for kinds without an interior colour and for shapes that have none set.
            const AnnotColor *ours = nullptr;
            if (auto *shape = dynamic_cast<AnnotGeometry *>(annot)) {
                ours = shape->getInteriorColor();
            } else if (auto *polygon = dynamic_cast<AnnotPolygon *>(annot)) {
                ours = polygon->getInteriorColor();
            }
            // Our components run from 0 to 1 and are scaled to 255: 0.5 becomes 127.5 and rounds
            // to 128, and the tolerance of 1 also accepts 127. If ours is missing or not RGB, the
            // scaled list stays empty and the check fails against three numbers.
            if (interior.size() == 3) {
                std::vector<double> scaled;
                for (int c = 0; ours && ours->getLength() == 3 && c < 3; ++c) {
                    scaled.push_back(std::round(ours->getValues()[c] * 255));
                }
                check(near(scaled, interior, 1), id + ": interior colour");
            }
        }
        // The file's results are merged in one go under the lock.
        std::scoped_lock locked(mutex);
        compared += fileCompared;
        agreed += fileAgreed;
        misses.insert(misses.end(), fileMisses.begin(), fileMisses.end());
    });
    std::cout << "pdf.js agreement on shapes, polygons, stamps, carets and ink: " << agreed << " of " << compared << "\n";
    for (const std::string &miss : misses) {
        std::cout << "  miss: " << miss << "\n";
    }
    for (const std::string &name : leftOut) {
        std::cout << "  left out (no Rect): " << name << "\n";
    }
    EXPECT_GT(compared, 50);
    // At least 99% in whole numbers: of 200 comparisons 198 pass (19800 against 19800), while 197
    // do not.
    EXPECT_GE(agreed * 100, compared * 99);
}

// The file with only the index-th annotation of page 1 left, saved.
std::string keepOnly(const std::string &original, int keep, const std::string &name, bool installOurs, PDFRectangle *drawn)
{
    // The file is opened afresh on each call, so removals and installed appearances do not carry
    // over to the next one.
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(original));
    Page *page = doc->getPage(1);
    Annot *kept = page->getAnnots()->getAnnot(keep);
    if (kept) {
        // Holds the annotation through the removals and the setters below; released once the
        // appearance is in place.
        kept->incRefCnt();
    }
    // Removes from the front, or the second entry when the kept one is in front. With A, B, C and
    // keep 1, A goes first, then B is in front and C goes. A negative keep empties the page.
    while (page->getAnnots()->getNumAnnots() > (keep >= 0 ? 1 : 0)) {
        Annot *first = page->getAnnots()->getAnnot(0);
        page->removeAnnot(first == kept ? page->getAnnots()->getAnnot(1) : first);
    }
    if (installOurs && kept) {
        displayOnce(doc.get());
        // Drawing the page generates the appearance, and the copy is taken before the rect
        // changes, so what is installed is the drawing made for the original rect. The caller must
        // pass a non-null drawn when installOurs is set.
        Object stream = kept->getAppearanceObject().copy();
        *drawn = kept->getAppearanceBBox() ? kept->getAppearanceBBox()->pageRect() : *kept->getRectPtr();
        kept->setRect(*drawn);
        kept->setNewAppearance(std::move(stream));
    }
    if (kept) {
        kept->decRefCnt();
    }
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary) << savePdf(doc.get(), standardWrite);
    return path;
}

// Each generated appearance, installed with its drawing rect as Rect, is
// drawn by mutool inside that rect and where MuPDF draws its own.
TEST(AnnotGeometryOracleTest, MutoolDrawsOursWhereItDrawsItsOwn)
{
    // A missing mutool fails this test, unlike a missing pdf.js, which skips the one above.
    int probe = 0;
    runTool("mutool -v 2>&1", &probe);
    ASSERT_EQ(toolExitCode(probe), 0) << "mutool is needed: scripts/install-deps installs it";
    QuietErrors quiet;
    int checked = 0;
    for (const char *name : { "annotation-ink-without-appearance.pdf", "annotation-polyline-polygon-without-appearance.pdf", "annotation-square-circle-without-appearance.pdf" }) {
        const std::string original = (fs::path(VELDRIN_CORPUS_DIR) / "pdfjs" / name).string();
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(original));
        ASSERT_TRUE(doc->isOk()) << name;
        // PDF coordinates grow upwards and pixel rows downwards, so the vertical bounds below are
        // subtracted from this height.
        const double pageHeight = doc->getPage(1)->getCropBox()->y2;
        // The page without annotations is the baseline: whatever differs from it was drawn by the
        // annotation.
        const std::string bare = mutoolPpm(keepOnly(original, -1, std::string("bare-") + name, false, nullptr));
        for (int i = 0; i < doc->getPage(1)->getAnnots()->getNumAnnots(); ++i) {
            // The index comes from an unmodified copy of the document, so it names the same
            // annotation when keepOnly opens the file again.
            const Annot::AnnotSubtype type = doc->getPage(1)->getAnnots()->getAnnot(i)->getType();
            if (type != Annot::typeInk && type != Annot::typeSquare && type != Annot::typeCircle && type != Annot::typePolygon && type != Annot::typePolyLine) {
                continue;
            }
            PDFRectangle drawn;
            const std::string tag = std::to_string(i) + "-" + name;
            const PixelBox mine = differenceBox(bare, mutoolPpm(keepOnly(original, i, "ours-" + tag, true, &drawn)));
            const PixelBox mupdf = differenceBox(bare, mutoolPpm(keepOnly(original, i, "theirs-" + tag, false, nullptr)));
            // An empty difference would mean that nothing was drawn, leaving no box to compare.
            ASSERT_FALSE(mine.empty()) << tag;
            ASSERT_FALSE(mupdf.empty()) << tag;
            EXPECT_GE(mine.x1, std::floor(drawn.x1) - 1) << tag;
            EXPECT_LE(mine.x2, std::ceil(drawn.x2) + 1) << tag;
            // One pixel stands for one point here. With a page height of 792 and a top edge at
            // 700.5, the row is 91.5, rounded down to 91 and loosened to 90.
            EXPECT_GE(mine.y1, std::floor(pageHeight - drawn.y2) - 1) << tag;
            EXPECT_LE(mine.y2, std::ceil(pageHeight - drawn.y1) + 1) << tag;
            const double iou = intersectionOverUnion(mine, mupdf);
            std::cout << tag << ": IoU with MuPDF's own " << iou << "\n";
            // The two programs may choose different shapes for the same annotation, so half of the
            // joint area is enough.
            EXPECT_GE(iou, 0.5) << tag;
            ++checked;
        }
    }
    // Keeps the test from passing when the type filter has skipped nearly everything.
    EXPECT_GE(checked, 5);
}

} // namespace
