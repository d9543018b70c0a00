// Whole documents of the corpus against independent oracles: the curated
// samples' files.json, and qpdf's view of page trees and page boxes.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "base/Error.h"
#include "document/PDFDoc.h"
#include "document/PDFDocFactory.h"
#include "document/Page.h"
#include "tests/document/DocumentTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

// Keys in knownDifferences are paths relative to this directory, so choosing a different level as
// the root would make those lookups miss.
const fs::path corpusDir = VELDRIN_CORPUS_DIR;

// A generous bound per file: qpdf itself is limited to two minutes.
constexpr auto perFileLimit = std::chrono::seconds(300);

// One page in a form both readers can fill: readPages from the document, QpdfPages from qpdf's
// JSON. comparePages then needs no knowledge of where the values came from.
struct PageBoxes
{
    PDFRectangle media;
    PDFRectangle crop;
    int rotate = 0;
};

// The tolerance is absolute up to a magnitude of 1 and relative above it: 612 may differ by
// 0.000612, while 0.5 may differ by 0.000001. A NaN on either side compares as different.
bool sameNumber(double a, double b)
{
    return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(a));
}

// Corners are matched by position, so both sides must order them alike. readBox puts the smaller
// coordinate first on qpdf's side.
bool sameBox(const PDFRectangle &a, const PDFRectangle &b)
{
    return sameNumber(a.x1, b.x1) && sameNumber(a.y1, b.y1) && sameNumber(a.x2, b.x2) && sameNumber(a.y2, b.y2);
}

// The stream's default precision is six significant digits, so 612.0004 prints as 612. Two boxes
// that sameBox tells apart can therefore look equal in a message, and describe() does not see such
// small differences at all.
std::string boxText(const PDFRectangle &r)
{
    std::ostringstream out;
    out << "[" << r.x1 << " " << r.y1 << " " << r.x2 << " " << r.y2 << "]";
    return out.str();
}

// The pages as qpdf reads them: page objects from "pages", boxes and
// rotation from the objects of "qpdf", inherited along Parent.
class QpdfPages
{
public:
    explicit QpdfPages(const JsonValue &json)
    {
        objects = qpdfJsonObjects(json);
    }

    // False means the JSON lacks the expected shape, and out may then already hold the pages read
    // before the bad one. True with nothing appended means a document without pages, which
    // comparePages then expects of ours too.
    bool pages(const JsonValue &json, std::vector<PageBoxes> *out) const
    {
        const JsonValue *pageList = json.get("pages");
        if (!objects || !pageList || !pageList->isArray()) {
            return false;
        }
        // The top node's Count is the page count: one that is not positive
        // leaves the document without pages, whatever Kids holds.
        const JsonValue *count = topCount();
        // A Count of 0 or -1 ends here with an empty list. A Count that is absent or not a number
        // does not decide anything, and the page list is used as it stands.
        if (count && count->isNumber() && count->number < 1) {
            return true;
        }
        for (const JsonValue &page : pageList->array) {
            const JsonValue *ref = page.get("object");
            const JsonValue *dict = ref ? resolve(ref) : nullptr;
            if (!dict || !dict->isObject()) {
                return false;
            }
            out->push_back(boxesOf(dict));
        }
        return true;
    }

private:
    // Null goes in and null comes out, so lookups can be nested as in topCount without a test at
    // each level: a trailer without Root simply gives no Count.
    const JsonValue *lookup(const JsonValue *dict, const char *key) const
    {
        const JsonValue *value = dict && dict->isObject() ? dict->get(key) : nullptr;
        return value ? resolve(value) : nullptr;
    }

    const JsonValue *topCount() const
    {
        const JsonValue *trailer = objects->get("trailer");
        trailer = trailer ? trailer->get("value") : nullptr;
        return lookup(lookup(lookup(trailer, "/Root"), "/Pages"), "/Count");
    }

    const JsonValue *resolve(const JsonValue *value) const { return qpdfJsonResolve(objects, value); }

    // Returns false and leaves the box untouched unless the entry resolves to four numbers that
    // are not all zero. The caller relies on this to go on to the parent node with its default or
    // earlier value intact.
    bool readBox(const JsonValue *dict, const char *key, PDFRectangle *box) const
    {
        const JsonValue *value = dict->get(key);
        value = value ? resolve(value) : nullptr;
        if (!value || !value->isArray() || value->array.size() != 4) {
            return false;
        }
        // Numbers are collected here first, so an array that turns out bad at its fourth element
        // has not half-written the box. Each element is resolved on its own, since it may be a
        // reference.
        double v[4];
        for (int i = 0; i < 4; ++i) {
            const JsonValue *element = resolve(&value->array[static_cast<size_t>(i)]);
            if (!element || !element->isNumber()) {
                return false;
            }
            v[i] = element->number;
        }
        // An all-zero box counts as absent, so an ancestor's box or the default applies. Other
        // flat boxes pass, and reversed corners are put in order below: [612 792 0 0] becomes [0 0
        // 612 792].
        if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0) {
            return false;
        }
        *box = PDFRectangle(std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3]));
        return true;
    }

    // Collects the page and its ancestors, nearest first, then takes each attribute from the
    // nearest node that has a usable value. The attributes are searched independently: MediaBox
    // may come from the root while Rotate comes from the page itself.
    PageBoxes boxesOf(const JsonValue *page) const
    {
        std::vector<const JsonValue *> chain;
        // Parent links in damaged files can form a loop. A node that was already visited fails the
        // insert and ends the walk.
        std::set<const JsonValue *> seen;
        for (const JsonValue *node = page; node && node->isObject() && seen.insert(node).second;) {
            chain.push_back(node);
            const JsonValue *parent = node->get("/Parent");
            node = parent ? resolve(parent) : nullptr;
        }
        PageBoxes boxes;
        // US Letter in points, 8.5 by 11 inches at 72 to the inch. It stands when no node in the
        // chain has a usable MediaBox.
        boxes.media = PDFRectangle(0, 0, 612, 792);
        bool haveMedia = false;
        bool haveCrop = false;
        bool haveRotate = false;
        for (const JsonValue *node : chain) {
            // The short circuit matters: once a value is found, readBox is not called for nodes
            // farther up, so an ancestor cannot overwrite the nearer value.
            haveMedia = haveMedia || readBox(node, "/MediaBox", &boxes.media);
            haveCrop = haveCrop || readBox(node, "/CropBox", &boxes.crop);
            const JsonValue *rotate = node->get("/Rotate");
            rotate = rotate ? resolve(rotate) : nullptr;
            // A Rotate that is not a whole number, such as 90.5, is passed over and the search
            // goes on in the parent.
            if (!haveRotate && rotate && rotate->isNumber() && rotate->integral) {
                // The remainder keeps the sign in C++, hence the added turn: -90 gives -90, then
                // 270, while 450 gives 90, then 450, then 90 again. The result lies in 0 to 359.
                boxes.rotate = ((static_cast<int>(rotate->number) % 360) + 360) % 360;
                haveRotate = true;
            }
        }
        // This has to wait until the whole chain is read, because the MediaBox may come from a
        // node farther up than the page.
        if (!haveCrop) {
            boxes.crop = boxes.media;
        }
        // The oversize rule below applies only when the page's own Type is Page. Names appear in
        // this JSON as strings with their leading slash.
        const JsonValue *type = page->get("/Type");
        if (type && type->isString() && type->string == "/Page") {
            // Each axis is handled separately, and a crop box wider than the media box takes the
            // whole media width. With media 0 to 200 and crop 100 to 400, the width 300 exceeds
            // 200 and the crop becomes 0 to 200, where clipping alone would leave 100 to 200. That
            // is why this comes before clipTo.
            if (boxes.crop.x2 - boxes.crop.x1 > boxes.media.x2 - boxes.media.x1) {
                boxes.crop.x1 = boxes.media.x1;
                boxes.crop.x2 = boxes.media.x2;
            }
            if (boxes.crop.y2 - boxes.crop.y1 > boxes.media.y2 - boxes.media.y1) {
                boxes.crop.y1 = boxes.media.y1;
                boxes.crop.y2 = boxes.media.y2;
            }
        }
        boxes.crop.clipTo(boxes.media);
        return boxes;
    }

    // Not owned, so the JSON passed to the constructor must outlive this object. It can be null,
    // which pages() tests before it calls the helpers, since topCount dereferences it.
    const JsonValue *objects = nullptr;
};

// Every page's boxes as the document answers them; false when a page is
// missing.
bool readPages(PDFDoc *doc, std::vector<PageBoxes> *out)
{
    // Page numbers start at 1, so the loop includes count itself. When a page cannot be had, out
    // keeps the pages before it.
    const int count = doc->getNumPages();
    for (int i = 1; i <= count; ++i) {
        Page *page = doc->getPage(i);
        if (!page) {
            return false;
        }
        // The rectangles are copied out of the page, so the list stays usable without the
        // document.
        out->push_back(PageBoxes { *page->getMediaBox(), *page->getCropBox(), page->getRotate() });
    }
    return true;
}

// An empty string means agreement. Otherwise the text names the first difference only, with page
// numbers counted from 1, in the order MediaBox, CropBox, Rotate.
std::string comparePages(const std::vector<PageBoxes> &ours, const std::vector<PageBoxes> &theirs)
{
    // This test also keeps theirs[i] in range in the loop below.
    if (ours.size() != theirs.size()) {
        return "pages " + std::to_string(ours.size()) + ", qpdf " + std::to_string(theirs.size());
    }
    for (size_t i = 0; i < ours.size(); ++i) {
        const std::string page = "page " + std::to_string(i + 1) + ": ";
        if (!sameBox(ours[i].media, theirs[i].media)) {
            return page + "MediaBox " + boxText(ours[i].media) + ", qpdf " + boxText(theirs[i].media);
        }
        if (!sameBox(ours[i].crop, theirs[i].crop)) {
            return page + "CropBox " + boxText(ours[i].crop) + ", qpdf " + boxText(theirs[i].crop);
        }
        if (ours[i].rotate != theirs[i].rotate) {
            return page + "Rotate " + std::to_string(ours[i].rotate) + ", qpdf " + std::to_string(theirs[i].rotate);
        }
    }
    return {};
}

// Checks each listed file that is present against its entry: whether it is encrypted, and its page
// count if it opens. A file that stays closed must be an encrypted one and must still answer
// queries harmlessly, with no pages and no permissions.
TEST(DocumentCorpusTest, SampleFilesMatchFilesJson)
{
    QuietErrors quiet;
    const std::string listing = readFileBytes((corpusDir / "sample-files" / "files.json").string());
    std::optional<JsonValue> json = parseJson(listing);
    // Stops the test here, since the loop dereferences the data array.
    ASSERT_TRUE(json && json->get("data") && json->get("data")->isArray()) << "files.json could not be read";
    int checked = 0;
    for (const JsonValue &entry : json->get("data")->array) {
        const std::string path = (corpusDir / "sample-files" / entry.get("path")->string).string();
        SCOPED_TRACE(path);
        // A listed file that is not on disk is skipped, which is why the number of files checked
        // has a lower bound at the end.
        if (!fs::exists(path)) {
            continue;
        }
        const bool encrypted = entry.get("encrypted")->boolean;
        PDFDoc doc(std::make_unique<GooString>(path));
        EXPECT_EQ(doc.isEncrypted(), encrypted);
        if (!doc.isOk()) {
            // Only a password keeps a listed file closed.
            EXPECT_TRUE(encrypted);
            EXPECT_EQ(doc.getErrorCode(), errEncrypted);
            EXPECT_EQ(doc.getNumPages(), 0);
            EXPECT_FALSE(doc.okToPrint());
            EXPECT_FALSE(doc.okToCopy());
            continue;
        }
        const int pages = static_cast<int>(entry.get("pages")->number);
        EXPECT_EQ(doc.getNumPages(), pages);
        EXPECT_NE(doc.getPage(1), nullptr);
        ++checked;
    }
    // Counts only files that opened, so neither an empty corpus nor one where nothing opens can
    // pass.
    EXPECT_GT(checked, 25);
}

// Each file is opened and its pages read before qpdf is asked, so files that qpdf rejects still
// exercise our reader. Where qpdf succeeds, our outcome must agree with it or be the one recorded
// in knownDifferences.
TEST(DocumentCorpusTest, PagesAndBoxesMatchQpdf)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed as the reference reader (scripts/install-deps)";
    QuietErrors quiet;
    const std::vector<fs::path> files = corpusPdfFiles();
    ASSERT_FALSE(files.empty()) << "no corpus under " << corpusDir;

    // Files where another part of the library knowingly differs from qpdf:
    // our outcome, which must stay as it is, and why.
    struct KnownDifference
    {
        std::string outcome;
        std::string reason;
    };
    const std::map<std::string, KnownDifference> knownDifferences = {
        { "qpdf/qpdf/bad-encryption-length.pdf",
          { "does not open (error 4)",
            "the V 2 / R 3 Encrypt dictionary spells Length as Wength; without Length the key is 40 bits, as the standard "
            "defaults it, and the empty password does not match; qpdf assumes a 128-bit key" } },
    };
    // The lambda runs on several threads at once: this mutex guards mismatches, and the counter is
    // atomic. Everything else the lambda writes is local to one file.
    std::mutex mutex;
    std::vector<std::string> mismatches;
    std::atomic<int> compared { 0 };
    forEachFileInParallel(files, perFileLimit, [&](size_t i) {
        const std::string path = files[i].string();
        // Every file opens or fails with a code, and every page it counts
        // can be read or is refused; never a crash.
        PDFDoc doc(std::make_unique<GooString>(path));
        std::vector<PageBoxes> ours;
        // A document that did not open is not asked for pages; its error code is reported further
        // down instead.
        const bool allPages = doc.isOk() && readPages(&doc, &ours);

        int status = 0;
        // Only the two JSON sections that QpdfPages reads are requested. Messages on stderr are
        // dropped, and a run stopped by timeout exits with 124, so a slow file is left out just
        // like a rejected one.
        const std::string out = runTool("timeout 120 qpdf --json=2 --json-key=pages --json-key=qpdf " + shellQuote(path) + " 2>/dev/null", &status);
        // A non-zero code leaves the file out of the comparison. qpdf exits with 3 when it has
        // only warnings, so files it had to repair are left out as well.
        if (toolExitCode(status) != 0) {
            return;
        }
        std::optional<JsonValue> json = parseJson(out);
        std::vector<PageBoxes> theirs;
        std::string problem;
        // The branches go from the oracle to the details: unreadable JSON first, then a document
        // that did not open, then a page that could not be had, and only then the values. Each
        // later branch relies on the earlier ones having been ruled out.
        if (!json || !QpdfPages(*json).pages(*json, &theirs)) {
            problem = "qpdf's JSON could not be read";
        } else if (!doc.isOk()) {
            problem = "does not open (error " + std::to_string(doc.getErrorCode()) + ")";
        } else if (!allPages) {
            problem = "a page of " + std::to_string(doc.getNumPages()) + " is missing";
        } else {
            problem = comparePages(ours, theirs);
        }
        ++compared;
        auto known = knownDifferences.find(fs::relative(files[i], corpusDir).string());
        if (known != knownDifferences.end()) {
            std::printf("%s: %s (%s)\n", path.c_str(), problem.empty() ? "now agrees with qpdf" : problem.c_str(), known->second.reason.c_str());
            // A known file must give exactly the recorded text. If it starts to agree with qpdf,
            // problem is empty, differs from the outcome and is reported too, so a stale entry
            // cannot linger in the table.
            if (problem != known->second.outcome) {
                std::scoped_lock locked(mutex);
                mismatches.push_back(path + ": known to give \"" + known->second.outcome + "\", now " + (problem.empty() ? "agrees with qpdf" : problem));
            }
            return;
        }
        if (!problem.empty()) {
            std::scoped_lock locked(mutex);
            mismatches.push_back(path + ": " + problem);
        }
    });
    // Threads append in whatever order they finish; sorting makes the report the same from run to
    // run.
    std::sort(mismatches.begin(), mismatches.end());
    for (const std::string &m : mismatches) {
        ADD_FAILURE() << m;
    }
    std::printf("compared the pages of %d of %zu files with qpdf\n", compared.load(), files.size());
    // Without this floor the test would pass if qpdf failed on nearly the whole corpus, because
    // such files return before they are counted.
    EXPECT_GT(compared.load(), scaledToCorpusSubset(500));
}

// The outcome of one opening: what every way of opening must agree on.
std::string describe(PDFDoc *doc)
{
    std::ostringstream out;
    out << "ok " << doc->isOk() << " error " << doc->getErrorCode() << " encrypted " << doc->isEncrypted() << " version "
        << doc->getPDFMajorVersion() << "." << doc->getPDFMinorVersion();
    // Page details are added only for an open document; a closed one is described by its error
    // code, encryption and version alone.
    if (doc->isOk()) {
        out << " pages " << doc->getNumPages();
        std::vector<PageBoxes> pages;
        // This call also fills the list printed below. If a page is missing, the text says so and
        // still lists the pages before it.
        out << (readPages(doc, &pages) ? "" : " (incomplete)");
        for (const PageBoxes &p : pages) {
            out << " " << boxText(p.media) << boxText(p.crop) << p.rotate;
        }
    }
    return out.str();
}

// Opens each file by path, by descriptor, from memory and through a seekable source, and requires
// the same description from all four. The path result is the reference for the other three.
TEST(DocumentCorpusTest, EveryWayOfOpeningAgrees)
{
    QuietErrors quiet;
    const std::vector<fs::path> files = corpusPdfFiles();
    ASSERT_FALSE(files.empty());
    std::mutex mutex;
    std::vector<std::string> mismatches;
    PDFDocFactory factory;
    forEachFileInParallel(files, perFileLimit, [&](size_t i) {
        const std::string path = files[i].string();
        const std::string bytes = readFileBytes(path);

        const std::string byPath = describe(factory.createPDFDoc(GooString(path)).get());
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const std::string byDescriptor = describe(factory.createPDFDoc(GooString("fd://" + std::to_string(fd))).get());
        const std::string byMemory = describe(openMemory(bytes).get());
        PDFDoc seekable(SharedSeekSource::over(bytes));
        const std::string bySeekable = describe(&seekable);

        std::string problem;
        // Whole descriptions are compared, but only the first way that disagrees is reported, cut
        // to 200 characters. On a file with many pages the difference itself may lie beyond the
        // cut.
        if (byDescriptor != byPath) {
            problem = "fd:// gives " + byDescriptor.substr(0, 200);
        } else if (byMemory != byPath) {
            problem = "memory gives " + byMemory.substr(0, 200);
        } else if (bySeekable != byPath) {
            problem = "seekable source gives " + bySeekable.substr(0, 200);
        }
        if (!problem.empty()) {
            std::scoped_lock locked(mutex);
            mismatches.push_back(path + ": path gives " + byPath.substr(0, 200) + "; " + problem);
        }
    });
    std::sort(mismatches.begin(), mismatches.end());
    for (const std::string &m : mismatches) {
        ADD_FAILURE() << m;
    }
}

} // namespace
