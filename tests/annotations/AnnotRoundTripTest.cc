/*
 * Edits the annotations of real PDF files, saves them and checks the result twice: by reopening
 * the file with the library and by asking the external qpdf tool about its objects. The corpus
 * test snapshots the annotation lists, edits the first page, saves in the mode of its case, then
 * compares the reopened lists, the edited values and the dangling references with those of the
 * source. A second test compares decoded page thumbnails with pixels rebuilt from qpdf's stream
 * data. The last one removes an annotation that others reply to and checks what is left of the
 * links. The qpdf helpers report failures as values, so it is the calling test that turns them
 * into test failures.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "annotations/Annot.h"
#include "annotations/Annots.h"
#include "base/UTF.h"
#include "document/Page.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace fs = std::filesystem;

namespace {

// Comes from a macro the build has to define; the paths in the test cases are relative to it.
const fs::path corpusDir = VELDRIN_CORPUS_DIR;

// A text with the three bytes a literal string escapes and CJK, as a PDF
// text string.
const std::string editedContents = std::string("\xfe\xff\0(\0 \0)\0 \0\\\0 \x4e\x2d\x65\x87", 16);

// Reads the dictionary and not the in-memory type, so it reports what is stored under the key. A
// missing or non-name entry gives an empty string.
std::string subtypeOf(const Annot *annot)
{
    Object subtype = annot->getDictObject().dictLookup("Subtype");
    return subtype.isName() ? subtype.getName() : std::string();
}

// Each page's list as subtype and object number (-1 for direct ones).
std::vector<std::vector<std::pair<std::string, int>>> listsOf(PDFDoc *doc)
{
    std::vector<std::vector<std::pair<std::string, int>>> lists;
    for (int p = 1; p <= doc->getNumPages(); ++p) {
        std::vector<std::pair<std::string, int>> list;
        if (Page *page = doc->getPage(p)) {
            for (Annot *annot : page->getAnnots()->getAnnots()) {
                list.emplace_back(subtypeOf(annot), annot->getHasRef() ? annot->getRef().num : -1);
            }
        }
        // Pushed even when the page could not be loaded, so index p - 1 stays the entry of page p.
        lists.push_back(list);
    }
    return lists;
}

// qpdf's form of a reference: "N G R".
bool isReferenceText(const std::string &text)
{
    // Each round consumes a run of digits and one space, and what is left must be exactly "R". For
    // "12 0 R" the index is 3 after the first round and 5 after the second; "12 R" fails in the
    // second round, which finds no digit.
    size_t i = 0;
    for (int part = 0; part < 2; ++part) {
        const size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        if (i == start || i >= text.size() || text[i] != ' ') {
            return false;
        }
        ++i;
    }
    return text.substr(i) == "R";
}

// References in qpdf's objects that name no object: dangling after a save.
// qpdf lists an object it was asked for but could not find with the value
// null (and drops dictionary entries that name it), so those count too.
std::vector<std::string> danglingReferences(const std::string &file)
{
    int status = 0;
    auto json = parseJson(runTool("qpdf --json=2 --json-key=qpdf " + shellQuote(file) + " 2>/dev/null", &status));
    std::vector<std::string> dangling;
    const JsonValue *objects = json ? qpdfJsonObjects(*json) : nullptr;
    if (!objects) {
        // The placeholder makes a failed run a non-empty result, so a caller that expects an empty
        // list fails instead of passing without data.
        dangling.push_back("(no qpdf output)");
        return dangling;
    }
    // A std::function because the lambda has to call itself by name.
    std::function<void(const JsonValue &)> walk = [&](const JsonValue &value) {
        // The object table is keyed "obj:N G R", so "5 0 R" is looked up as "obj:5 0 R". In this
        // JSON form qpdf puts a prefix such as "u:" before real strings, so document text that
        // reads "5 0 R" is not taken for a reference.
        if (value.isString() && isReferenceText(value.string) && !objects->get("obj:" + value.string)) {
            dangling.push_back(value.string);
        }
        for (const JsonValue &element : value.array) {
            walk(element);
        }
        for (const auto &[key, member] : value.object) {
            walk(member);
        }
    };
    walk(*objects);
    for (const auto &[key, object] : objects->object) {
        const JsonValue *value = object.get("value");
        // rfind from position 0 is a prefix test and leaves out entries such as the trailer.
        // Dropping the four characters of "obj:" gives the same "N G R" form the walk collects, so
        // both sources can be merged.
        if (key.rfind("obj:", 0) == 0 && value && value->isNull()) {
            dangling.push_back(key.substr(4));
        }
    }
    // unique drops only adjacent duplicates, hence the sort: an object named from several places
    // is collected once per place.
    std::sort(dangling.begin(), dangling.end());
    dangling.erase(std::unique(dangling.begin(), dangling.end()), dangling.end());
    return dangling;
}

// qpdf exits with 0 only if it has neither errors nor warnings, so a file with mere warnings also
// gives a non-zero result here.
int qpdfCheckStatus(const std::string &file)
{
    int status = 0;
    runTool("qpdf --check " + shellQuote(file) + " >/dev/null 2>&1", &status);
    return toolExitCode(status);
}

// One source file, relative to the corpus directory, and the mode it is saved in.
struct RoundTripCase
{
    fs::path file;
    PDFWriteMode mode;
};

// Edits the annotations at even indexes of page 1, removes those at odd ones and appends two
// squares. With 5 annotations, 0, 2 and 4 stay and kept is (5 + 1) / 2 = 3. The counts go out
// through pointers because ASSERT macros need a void function; a failed ASSERT returns from here
// only and leaves the caller's counts untouched.
void editRemoveAndAdd(PDFDoc *doc, size_t *kept, size_t *added)
{
    Page *page = doc->getPage(1);
    ASSERT_NE(page, nullptr);
    // A copy, because removeAnnot changes the page's own list during the loop; the parity test
    // relies on the original indexes.
    const std::vector<Annot *> list = page->getAnnots()->getAnnots();
    for (size_t i = 0; i < list.size(); ++i) {
        Annot *annot = list[i];
        if (i % 2) {
            page->removeAnnot(annot);
            continue;
        }
        annot->setContents(std::make_unique<GooString>(editedContents));
        annot->setFlags(Annot::flagPrint | Annot::flagNoZoom);
        annot->setColor(std::make_unique<AnnotColor>(0.2, 0.4, 0.6));
        auto border = std::make_unique<AnnotBorderArray>();
        border->assignWidth(2);
        annot->setBorder(std::move(border));
        // The left edge carries the original index, so the check after reopening can tell whether
        // the survivors kept their order.
        annot->setRect(10 + i, 20, 110 + i, 70);
    }
    *kept = (list.size() + 1) / 2;
    for (int n = 0; n < 2; ++n) {
        // The squares span 300 to 340 and 350 to 390 vertically, so they do not overlap.
        PDFRectangle rect(300, 300 + 50 * n, 350, 340 + 50 * n);
        auto *annot = new Annot(doc, &rect);
        // The object is a plain Annot, so the subtype is written straight into its dictionary,
        // where subtypeOf finds it after the save.
        annot->update("Subtype", Object(objName, "Square"));
        annot->setContents(std::make_unique<GooString>("added"));
        EXPECT_TRUE(page->addAnnot(annot));
        // Gives up the reference that came with new; the pointer must not be used after this.
        annot->decRefCnt();
    }
    *added = 2;
}

class AnnotRoundTripTest : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(AnnotRoundTripTest, EditsRemovalsAndAdditionsSurviveASave)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed: scripts/install-deps installs it";
    const RoundTripCase &c = GetParam();
    const fs::path source = corpusDir / c.file;
    QuietErrors quiet;
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(source.string()));
    ASSERT_TRUE(doc->isOk());
    // Has to be taken before the edits, as it is the reference for the untouched pages.
    auto before = listsOf(doc.get());
    size_t kept = 0, added = 0;
    editRemoveAndAdd(doc.get(), &kept, &added);

    // Stem and mode are both in the name, so the two runs of one file do not overwrite each
    // other's output.
    const std::string out = tempPath("annots-" + c.file.stem().string() + (c.mode == forcedRewrite ? "-rewrite" : "-update") + ".pdf");
    ASSERT_EQ(doc->saveAs(GooString(out), c.mode), 0);

    // A second document object, so the checks below see what was written and not the edited state
    // in memory.
    auto reopened = std::make_unique<PDFDoc>(std::make_unique<GooString>(out));
    ASSERT_TRUE(reopened->isOk());
    auto after = listsOf(reopened.get());
    ASSERT_EQ(after.size(), before.size());
    // Removals and additions touch their page only.
    for (size_t p = 1; p < before.size(); ++p) {
        // An update must keep the object numbers of the other pages. A forced rewrite is not held
        // to that, so only the list lengths are compared.
        if (c.mode != forcedRewrite) {
            EXPECT_EQ(after[p], before[p]) << "page " << p + 1;
        } else {
            EXPECT_EQ(after[p].size(), before[p].size()) << "page " << p + 1;
        }
    }
    // The survivors come first in their old order and the added squares last; both loops below
    // depend on this.
    const std::vector<Annot *> &list = reopened->getPage(1)->getAnnots()->getAnnots();
    ASSERT_EQ(list.size(), kept + added);
    for (size_t i = 0; i < kept; ++i) {
        const Annot *annot = list[i];
        EXPECT_EQ(annot->getContents()->toStr(), editedContents) << i;
        // Text notes add NoZoom and NoRotate in memory.
        const unsigned textFlags = annot->getType() == Annot::typeText ? unsigned(Annot::flagNoRotate) : 0u;
        EXPECT_EQ(annot->getFlags(), unsigned(Annot::flagPrint | Annot::flagNoZoom) | textFlags) << i;
        ASSERT_NE(annot->getColor(), nullptr);
        EXPECT_EQ(annot->getColor()->getLength(), 3);
        EXPECT_DOUBLE_EQ(annot->getColor()->getValues()[1], 0.4);
        ASSERT_NE(annot->getBorder(), nullptr);
        EXPECT_EQ(annot->getBorder()->lineWidth(), 2);
        // Survivor i had index 2 * i before the removals: the third one (i = 2) was number 4 and
        // was placed at 14.
        EXPECT_EQ(annot->getXMin(), 10 + 2 * i);
        EXPECT_EQ(annot->getYMax(), 70);
    }
    for (size_t i = kept; i < list.size(); ++i) {
        EXPECT_EQ(subtypeOf(list[i]), "Square");
        // Converted first, so the check does not depend on the encoding the text string is stored
        // in.
        EXPECT_EQ(TextStringToUtf8(list[i]->getContents()->toStr()), "added");
        EXPECT_EQ(list[i]->getPageNum(), 1);
    }

    // Some sources may not pass the check themselves; the output is held to it only if its source
    // does.
    if (qpdfCheckStatus(source.string()) == 0) {
        EXPECT_EQ(qpdfCheckStatus(out), 0) << out;
    }
    // Nothing dangles that did not dangle before.
    const std::vector<std::string> was = danglingReferences(source.string());
    std::vector<std::string> newlyDangling;
    // Matched by the reference text, so a reference that dangled before but got another number
    // would count as new.
    for (const std::string &ref : danglingReferences(out)) {
        if (std::find(was.begin(), was.end(), ref) == was.end()) {
            newlyDangling.push_back(ref);
        }
    }
    EXPECT_EQ(newlyDangling, std::vector<std::string>()) << out;
    // Not reached after a failed ASSERT, in which case the output stays behind for inspection.
    fs::remove(out);
}

INSTANTIATE_TEST_SUITE_P(CorpusFiles, AnnotRoundTripTest,
                         ::testing::Values(RoundTripCase { "sample-files/024-annotations/annotated_pdf.pdf", standardWrite }, RoundTripCase { "sample-files/024-annotations/annotated_pdf.pdf", forcedRewrite },
                                           RoundTripCase { "qpdf/qpdf/form-fields-and-annotations-shared.pdf", standardWrite },
                                           RoundTripCase { "qpdf/qpdf/form-fields-and-annotations-shared.pdf", forcedRewrite },
                                           RoundTripCase { "pdfjs/annotation-link-text-popup.pdf", standardWrite }, RoundTripCase { "pdfjs/annotation-link-text-popup.pdf", forcedRewrite }));

// The thumbnail of every page that has one, against qpdf's decoded stream
// read in the thumbnail's colour space.
TEST(PageThumbCorpusTest, ThumbnailsMatchQpdfsDecodedData)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed: scripts/install-deps installs it";
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(corpusDir / "sample-files" / "007-imagemagick-images")) {
        if (entry.path().extension() == ".pdf") {
            files.push_back(entry.path());
        }
    }
    for (int n = 5; n <= 8; ++n) {
        files.push_back(corpusDir / "qpdf" / "qpdf" / ("lin" + std::to_string(n) + ".pdf"));
    }
    // Directory iteration has no defined order; sorting keeps the order of the messages stable.
    std::sort(files.begin(), files.end());
    QuietErrors quiet;
    int thumbs = 0, undecoded = 0;
    for (const fs::path &file : files) {
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(file.string()));
        ASSERT_TRUE(doc->isOk()) << file;
        for (int p = 1; p <= doc->getNumPages(); ++p) {
            Page *page = doc->getPage(p);
            // The unresolved entry is needed because qpdf is asked for the thumbnail by its object
            // number.
            if (!page || !page->getThumbNF().isRef()) {
                continue;
            }
            unsigned char *data = nullptr;
            int width = 0, height = 0, stride = 0;
            ASSERT_TRUE(page->loadThumb(&data, &width, &height, &stride)) << file << " page " << p;
            // The buffer is released with free, not delete; the owner covers the early continue
            // and a failing ASSERT below.
            std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);

            Object thumb = page->getThumb();
            Dict *dict = thumb.streamGetDict();
            const int bits = dict->lookup("BitsPerComponent").getInt();
            int status = 0;
            const std::string decoded = runTool("qpdf --show-object=" + std::to_string(page->getThumbNF().getRefNum()) + " --filtered-stream-data --decode-level=all " + shellQuote(file.string()) + " 2>/dev/null", &status);
            Object cs = dict->lookup("ColorSpace");
            std::string expected; // RGB bytes
            const size_t pixels = static_cast<size_t>(width) * height;
            // Returns one sample scaled to 0 to 255, or 0 past the end of the data.
            auto sample = [&](size_t index) -> int {
                if (bits == 8) {
                    return index < decoded.size() ? static_cast<unsigned char>(decoded[index]) : 0;
                }
                // Rows start on a byte boundary: 10 pixels of 1 bit take 2 bytes, not 10 bits.
                const size_t rowBytes = (static_cast<size_t>(width) * bits + 7) / 8;
                const size_t row = index / width, column = index % width;
                const size_t byte = row * rowBytes + column * bits / 8;
                // Samples are packed from the high bit down. With 4 bits, column 3 lies in byte 12
                // / 8 = 1 of its row and is shifted by 8 - 4 - 4 = 0, the low half; a value of 7
                // then scales to 7 * 255 / 15 = 119.
                const int value = byte < decoded.size() ? (static_cast<unsigned char>(decoded[byte]) >> (8 - bits - column * bits % 8)) & ((1 << bits) - 1) : 0;
                return value * 255 / ((1 << bits) - 1);
            };
            // Three components unless the colour space says otherwise; 0 marks a palette image,
            // whose samples are indexes.
            int comps = 3;
            std::string lookup;
            if (cs.isName("DeviceGray")) {
                comps = 1;
            } else if (cs.isArray() && cs.arrayGet(0).isName("ICCBased")) {
                comps = cs.arrayGet(1).streamGetDict()->lookup("N").getInt();
            } else if (cs.isArray() && cs.arrayGet(0).isName("Indexed")) {
                comps = 0;
                // Fetched unresolved to see where the palette lives: a referenced one is read
                // through qpdf, an inline one is taken from the string.
                const Object &table = cs.arrayGetNF(3);
                lookup = table.isRef() ? runTool("qpdf --show-object=" + std::to_string(table.getRefNum()) + " --filtered-stream-data " + shellQuote(file.string()) + " 2>/dev/null", &status)
                                       : cs.arrayGet(3).getString()->toStr();
            }
            // qpdf does not decode every filter (CCITT fax): such data is
            // not the image and cannot be compared.
            const size_t expectedSize = comps == 0 || comps == 1 ? (static_cast<size_t>(width) * bits + 7) / 8 * height : pixels * 3;
            // For 10 by 4 pixels, 1-bit gray needs 2 * 4 = 8 bytes and RGB needs 120. Any other
            // size is counted and skipped, not failed; this also catches a qpdf run that printed
            // nothing.
            if (decoded.size() != expectedSize) {
                ++undecoded;
                continue;
            }
            for (size_t i = 0; i < pixels; ++i) {
                if (comps == 0) {
                    const size_t entry = static_cast<size_t>(sample(i)) * 3;
                    for (int k = 0; k < 3; ++k) {
                        expected += entry + k < lookup.size() ? lookup[entry + k] : '\0';
                    }
                } else if (comps == 1) {
                    expected.append(3, static_cast<char>(sample(i)));
                } else {
                    for (int k = 0; k < 3; ++k) {
                        expected += static_cast<char>(sample(i * 3 + k));
                    }
                }
            }
            // The comparison uses one index for both buffers, which works only if the rows have no
            // padding.
            ASSERT_EQ(stride, width * 3);
            int worst = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                // Both sides are compared as unsigned bytes; a plain char could be negative above
                // 127.
                worst = std::max(worst, std::abs(static_cast<int>(data[i]) - static_cast<unsigned char>(expected[i])));
            }
            // ICC profiles are applied, the other spaces are exact.
            EXPECT_LE(worst, comps == 3 && cs.isArray() ? 3 : 0) << file << " page " << p;
            ++thumbs;
        }
    }
    std::cout << "thumbnails compared: " << thumbs << ", not decoded by qpdf: " << undecoded << "\n";
    // Keeps the test from passing when nearly everything was skipped.
    EXPECT_GE(thumbs, 20);
}

} // namespace

namespace {

// The annotations are objects 4 to 7: 5 and 6 refer to 4, and 7 refers to 5. Removing 4 must strip
// the link from 5 and 6 but leave that of 7 alone.
TEST(AnnotRemovalTest, RepliesOfARemovedAnnotationStayWithoutTheirLink)
{
    TempDir dir;
    const std::string source = dir.write("replies.pdf", annotatedPdf({ "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (question) >>",
                                                                       "<< /Type /Annot /Subtype /Text /Rect [40 10 60 30] /Contents (reply) /IRT 4 0 R /RT /R >>",
                                                                       "<< /Type /Annot /Subtype /StrikeOut /Rect [70 10 90 30] /QuadPoints [70 30 90 30 70 10 90 10] /IRT 4 0 R /RT /Group >>",
                                                                       "<< /Type /Annot /Subtype /Text /Rect [100 10 120 30] /Contents (reply to the reply) /IRT 5 0 R >>" },
                                                                     "[4 0 R 5 0 R 6 0 R 7 0 R]"));
    const std::string out = (fs::path(dir.path()) / "removed.pdf").string();
    {
        PDFDoc doc(std::make_unique<GooString>(source));
        Page *page = doc.getPage(1);
        ASSERT_EQ(page->getAnnots()->getNumAnnots(), 4);
        page->removeAnnot(page->getAnnots()->getAnnot(0));
        ASSERT_EQ(doc.saveAs(GooString(out), forcedIncremental), 0);
    }
    // An incremental save appends, so the output has to begin with the unchanged bytes of the
    // source.
    EXPECT_EQ(readFileBytes(out).compare(0, readFileBytes(source).size(), readFileBytes(source)), 0);
    EXPECT_EQ(qpdfCheckStatus(out), 0);
    EXPECT_TRUE(danglingReferences(out).empty());

    int status = 0;
    auto json = parseJson(runTool("qpdf --json=2 --json-key=qpdf " + shellQuote(out) + " 2>/dev/null", &status));
    const JsonValue *objects = json ? qpdfJsonObjects(*json) : nullptr;
    ASSERT_NE(objects, nullptr);
    // Gives null if the object, its value or the key is absent, so a null result alone does not
    // prove that the object exists.
    auto entry = [&](int num, const char *key) -> const JsonValue * {
        const JsonValue *object = objects->get("obj:" + std::to_string(num) + " 0 R");
        const JsonValue *value = object ? object->get("value") : nullptr;
        return value ? value->get(key) : nullptr;
    };
    EXPECT_EQ(objects->get("obj:4 0 R"), nullptr);
    for (int reply : { 5, 6 }) {
        EXPECT_EQ(entry(reply, "/IRT"), nullptr) << reply;
        EXPECT_EQ(entry(reply, "/RT"), nullptr) << reply;
        // The source annotations have no /M, so its presence shows that the replies were written
        // again, and also that the objects are still there.
        EXPECT_NE(entry(reply, "/M"), nullptr) << reply;
    }
    ASSERT_NE(entry(7, "/IRT"), nullptr);
    EXPECT_EQ(entry(7, "/IRT")->string, "5 0 R");

    PDFDoc reread(std::make_unique<GooString>(out));
    Annots *annots = reread.getPage(1)->getAnnots();
    // The indexes have moved up by one: 0, 1 and 2 are now objects 5, 6 and 7.
    ASSERT_EQ(annots->getNumAnnots(), 3);
    EXPECT_FALSE(dynamic_cast<AnnotMarkup *>(annots->getAnnot(0))->isInReplyTo());
    // This one was a /Group member; without /RT it reads back as the default reply type.
    EXPECT_EQ(dynamic_cast<AnnotMarkup *>(annots->getAnnot(1))->getReplyTo(), replyTypeR);
    EXPECT_EQ(dynamic_cast<AnnotMarkup *>(annots->getAnnot(2))->getInReplyTo(), (Ref { 5, 0 }));
}

} // namespace
