// Every setter of the shape, polygon, caret, ink and stamp kinds, saved
// incrementally: qpdf finds the file sound, pdf.js reads the values back and
// no reference of an annotation names a missing object.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "annotations/AnnotGeometry.h"
#include "annotations/AnnotStamp.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

// Builds a new path moved right and down by the same amount, since the offset is added to x and
// subtracted from y: (10, 20) shifted by 5 gives (15, 15). The path is dereferenced unchecked, so
// callers must not pass null.
AnnotPath shifted(const AnnotPath *path, double by)
{
    std::vector<AnnotCoord> coords;
    for (const AnnotCoord &c : path->getCoords()) {
        coords.emplace_back(c.getX() + by, c.getY() - by);
    }
    return AnnotPath(std::move(coords));
}

// References reachable from value that name a free or missing object.
void collectDangling(XRef *xref, const Object &value, std::set<Ref> *seen, std::vector<Ref> *dangling, int depth = 0)
{
    // Bounds the recursion for deeply nested direct objects, which the seen set cannot stop
    // because it records references only. Whatever lies below level 64 is not examined.
    if (depth > 64) {
        return;
    }
    if (value.isRef()) {
        const Ref ref = value.getRef();
        // The insertion doubles as the visited test. It ends cycles between objects and lists a
        // bad reference once, even when several annotations share it.
        if (!seen->insert(ref).second) {
            return;
        }
        XRefEntry *entry = xref->getEntry(ref.num, false);
        Object target = xref->fetch(ref);
        // Three cases count as dangling: no table entry, an entry marked free, and an entry whose
        // object resolves to null.
        if (!entry || entry->type == xrefEntryFree || target.isNull()) {
            dangling->push_back(ref);
            return;
        }
        collectDangling(xref, target, seen, dangling, depth + 1);
    } else if (value.isArray()) {
        for (int i = 0; i < value.arrayGetLength(); ++i) {
            // Elements are taken unresolved, so a reference arrives as a reference and reaches the
            // check above.
            collectDangling(xref, value.arrayGetNF(i), seen, dangling, depth + 1);
        }
    } else if (value.isDict() || value.isStream()) {
        Dict *dict = value.isDict() ? value.getDict() : value.streamGetDict();
        for (int i = 0; i < dict->getLength(); ++i) {
            // These keys point back up to the page or a parent. Following them would leave the
            // annotation and walk the rest of the document, so a bad reference under either key is
            // not reported here.
            if (std::string(dict->getKey(i)) != "P" && std::string(dict->getKey(i)) != "Parent") {
                collectDangling(xref, dict->getValNF(i), seen, dangling, depth + 1);
            }
        }
    }
}

// What the reader should report for one annotation. The lists stay empty for kinds that have none,
// and the test compares sizes, so an empty vertex list also demands that none be read back.
struct Expected
{
    int type;
    std::vector<double> vertices;
    std::vector<std::vector<double>> inkLists;
};

// Lays the points out as x, y, x, y, the order in which the reader's numbers are compared: (1, 2),
// (3, 4) becomes 1, 2, 3, 4.
std::vector<double> flatten(const AnnotPath &path)
{
    std::vector<double> out;
    for (const AnnotCoord &c : path.getCoords()) {
        out.push_back(c.getX());
        out.push_back(c.getY());
    }
    return out;
}

// Applies every setter of the kind; what pdf.js should read back.
Expected edit(Annot *annot, PDFDoc *doc)
{
    // The type is taken before any edit, so the one branch that changes it has to store the new
    // value again.
    Expected e { annot->getType(), {}, {} };
    if (auto *shape = dynamic_cast<AnnotGeometry *>(annot)) {
        shape->setInteriorColor(std::make_unique<AnnotColor>(0.1, 0.2, 0.3));
        // Swapping square and circle makes the type differ from the one in the source file, so
        // reading it back shows that the change was saved.
        shape->setType(shape->getType() == Annot::typeSquare ? Annot::typeCircle : Annot::typeSquare);
        e.type = shape->getType();
    } else if (auto *polygon = dynamic_cast<AnnotPolygon *>(annot)) {
        // A separate copy, so the expected numbers come from what the setter was given rather than
        // from what it kept.
        const AnnotPath moved = shifted(polygon->getVertices(), 5);
        polygon->setVertices(moved);
        polygon->setStartEndStyle(annotLineEndingOpenArrow, annotLineEndingCircle);
        polygon->setIntent(AnnotPolygon::polygonDimension);
        polygon->setInteriorColor(nullptr);
        e.vertices = flatten(moved);
    } else if (auto *ink = dynamic_cast<AnnotInk *>(annot)) {
        std::vector<std::unique_ptr<AnnotPath>> strokes;
        for (const auto &stroke : ink->getInkList()) {
            // An ink list can hold null strokes. They are left out of both lists, which keeps the
            // written strokes and the expected ones matched index by index.
            if (stroke) {
                strokes.push_back(std::make_unique<AnnotPath>(shifted(stroke.get(), 3)));
                e.inkLists.push_back(flatten(*strokes.back()));
            }
        }
        ink->setInkList(strokes);
    } else if (auto *caret = dynamic_cast<AnnotCaret *>(annot)) {
        caret->setSymbol(AnnotCaret::symbolP);
    } else if (auto *stamp = dynamic_cast<AnnotStamp *>(annot)) {
        GooString icon("Confidential");
        stamp->setIcon(&icon);
        // Four by four pixels with three components of 8 bits make 48 bytes. The buffer has to
        // agree with the width, height, colour space and depth passed below.
        std::vector<char> pixels(4 * 4 * 3, 0x40);
        stamp->setCustomImage(new AnnotStampImageHelper(doc, 4, 4, ColorSpace::DeviceRGB, 8, pixels.data(), static_cast<int>(pixels.size())));
        // The second image replaces the first, which leaves the file.
        stamp->setCustomImage(new AnnotStampImageHelper(doc, 4, 4, ColorSpace::DeviceRGB, 8, pixels.data(), static_cast<int>(pixels.size())));
    }
    // A separate test rather than another branch, because opacity belongs to the markup base and
    // is set in addition to the edits of the specific kind.
    if (auto *markup = dynamic_cast<AnnotMarkup *>(annot)) {
        markup->setOpacity(0.5);
    }
    return e;
}

TEST(AnnotGeometrySaveTest, SettersSavedIncrementally)
{
    // A missing qpdf fails the test, whereas a missing pdf.js only leaves out the last part of
    // each round.
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed: scripts/install-deps installs it";
    std::string why;
    const bool pdfjs = havePdfjs(&why);
    QuietErrors quiet;
    for (const char *name : { "annotation-ink-without-appearance.pdf", "annotation-polyline-polygon-without-appearance.pdf", "annotation-square-circle-without-appearance.pdf", "red_stamp.pdf" }) {
        const std::string original = (fs::path(VELDRIN_CORPUS_DIR) / "pdfjs" / name).string();
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(original));
        ASSERT_TRUE(doc->isOk()) << name;
        Page *page = doc->getPage(1);
        std::map<int, Expected> expected;
        for (Annot *annot : page->getAnnots()->getAnnots()) {
            // Results are matched by object number, so an annotation without a reference of its
            // own cannot be tracked. The count check after reopening holds only if the page has
            // none of these.
            if (annot->getHasRef()) {
                expected[annot->getRef().num] = edit(annot, doc.get());
            }
        }
        // New annotations of every kind, edited the same way.
        PDFRectangle rect(20, 20, 120, 80);
        std::vector<Annot *> created = { new AnnotGeometry(doc.get(), &rect, Annot::typeCircle), new AnnotPolygon(doc.get(), &rect, Annot::typePolyLine), new AnnotInk(doc.get(), &rect),
                                         new AnnotCaret(doc.get(), &rect), new AnnotStamp(doc.get(), &rect) };
        for (Annot *annot : created) {
            // Joins the page before the edit, so the setters run on an annotation that already
            // belongs to a page. The creator's count is given up last, and the pointer is not used
            // afterwards.
            page->addAnnot(annot);
            expected[annot->getRef().num] = edit(annot, doc.get());
            annot->decRefCnt();
        }
        // Setters drop appearances and drawing builds them again. Displaying before the save puts
        // the generated streams into the file, where their references are checked too.
        displayOnce(doc.get());

        const std::string saved = savePdf(doc.get(), standardWrite);
        const std::string before = readFileBytes(original);
        // An incremental save appends, so the result must be longer than the source and begin with
        // exactly its bytes.
        ASSERT_GT(saved.size(), before.size()) << name;
        EXPECT_EQ(saved.compare(0, before.size(), before), 0) << name << ": the original is a prefix";
        const std::string path = tempPath(std::string("edited-") + name);
        std::ofstream(path, std::ios::binary) << saved;
        int status = 0;
        // Error output is merged in so that a failure shows the diagnostics. qpdf exits with 0
        // only when it has neither errors nor warnings.
        const std::string check = runTool("qpdf --check " + shellQuote(path) + " 2>&1", &status);
        EXPECT_EQ(toolExitCode(status), 0) << name << "\n" << check;

        auto reopened = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
        ASSERT_TRUE(reopened->isOk()) << name;
        std::set<Ref> seen;
        std::vector<Ref> dangling;
        for (Annot *annot : reopened->getPage(1)->getAnnots()->getAnnots()) {
            // The walk starts from the dictionary, with seen and dangling shared by the whole
            // page, so a common object is visited once.
            collectDangling(reopened->getXRef(), annot->getDictObject(), &seen, &dangling);
        }
        EXPECT_TRUE(dangling.empty()) << name << ": " << (dangling.empty() ? 0 : dangling[0].num);
        EXPECT_EQ(reopened->getPage(1)->getAnnots()->getNumAnnots(), static_cast<int>(expected.size())) << name;

        if (!pdfjs) {
            continue;
        }
        // Only standard output is parsed, so error output is discarded. The time limit keeps a
        // hanging reader from blocking the test.
        const std::string out = runTool("timeout 120 node " VELDRIN_SOURCE_DIR "/tests/annotations/geometry_annotations.mjs " + shellQuote(pdfjsDir()) + " " + shellQuote(path) + " 2>/dev/null", &status);
        std::istringstream in(out);
        std::string line;
        int read = 0;
        while (std::getline(in, line)) {
            const std::optional<JsonValue> v = parseJson(line);
            // Lines that are not JSON or carry no id are skipped. An annotation lost this way
            // shows up in the final count.
            if (!v || !v->get("id")) {
                continue;
            }
            // Conversion stops at the first character that is not a digit, so an id such as 12R
            // finds object 12.
            const auto it = expected.find(std::atoi(v->get("id")->string.c_str()));
            ASSERT_NE(it, expected.end()) << name << " " << v->get("id")->string;
            ++read;
            const Expected &e = it->second;
            EXPECT_EQ(static_cast<int>(v->get("type")->number), e.type) << name << " " << v->get("id")->string;
            if (v->get("opacity")->isNumber()) {
                EXPECT_NEAR(v->get("opacity")->number, 0.5, 0.005) << name << " " << v->get("id")->string;
            }
            std::vector<double> vertices;
            for (const JsonValue &n : v->get("vertices")->array) {
                vertices.push_back(n.number);
            }
            // Has to stop the test on a mismatch, because the loop below indexes both lists by the
            // same counter.
            ASSERT_EQ(vertices.size(), e.vertices.size()) << name;
            for (size_t k = 0; k < vertices.size(); ++k) {
                EXPECT_NEAR(vertices[k], e.vertices[k], 0.01) << name;
            }
            const JsonValue *ink = v->get("inkLists");
            if (e.type == Annot::typeInk) {
                ASSERT_EQ(ink->array.size(), e.inkLists.size()) << name;
                for (size_t s = 0; s < e.inkLists.size(); ++s) {
                    ASSERT_EQ(ink->array[s].array.size(), e.inkLists[s].size()) << name;
                    for (size_t k = 0; k < e.inkLists[s].size(); ++k) {
                        EXPECT_NEAR(ink->array[s].array[k].number, e.inkLists[s][k], 0.01) << name;
                    }
                }
            }
        }
        // Without this count, empty output from a failed or timed-out run would pass, as the loop
        // would never compare anything.
        EXPECT_EQ(read, static_cast<int>(expected.size())) << name;
    }
}

} // namespace
