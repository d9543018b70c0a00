/*
 * Compares the annotations read from a corpus of PDF files with two outside sources. One test
 * counts subtypes per file and checks them against files.json; the other runs qpdf and compares
 * the annotations page by page. For that, qpdfPageAnnots() filters qpdf's raw objects,
 * compareAnnot() checks the common entries and compareKindEntries() those of particular kinds.
 * Both return the names of the entries that differ, so an empty string means agreement.
 * Annotations are paired by their position in the two lists, so the filter has to keep the file's
 * order.
 */
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "annotations/Annot.h"
#include "annotations/AnnotLink.h"
#include "annotations/AnnotMarkup.h"
#include "annotations/AnnotText.h"
#include "annotations/Annots.h"
#include "document/Link.h"
#include "base/UTF.h"
#include "document/Catalog.h"
#include "document/Page.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/Json.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace fs = std::filesystem;

namespace {

const fs::path corpusDir = VELDRIN_CORPUS_DIR;

std::unique_ptr<PDFDoc> openFile(const fs::path &path)
{
    return std::make_unique<PDFDoc>(std::make_unique<GooString>(path.string()));
}

std::string subtypeOf(const Annot *annot)
{
    // Read from the dictionary, not from getType(), so a subtype is counted under the name the
    // file gives it.
    Object subtype = annot->getDictObject().dictLookup("Subtype");
    return subtype.isName() ? subtype.getName() : std::string();
}

std::optional<JsonValue> qpdfJson(const fs::path &file)
{
    int status = 0;
    // qpdf exits with a non-zero status for mere warnings too and may still print usable output,
    // so what decides is whether that output parses.
    const std::string out = runTool("qpdf --json=2 --json-key=qpdf " + shellQuote(file.string()) + " 2>/dev/null", &status);
    return parseJson(out);
}

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // unsigned char matters: a signed byte above 0x7f would shift to a negative index. 0xe9 gives
    // e9, in lower case to match qpdf's digits.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// What qpdf writes for a text string: u: and UTF-8, or b: and hex bytes.
bool sameText(const GooString *ours, const JsonValue *theirs)
{
    // A missing or non-string value counts as empty text. After b: the stored bytes are compared;
    // after u: ours is first converted to UTF-8, since the file may hold another encoding.
    const std::string text = theirs && theirs->isString() ? theirs->string : std::string("u:");
    if (text.rfind("b:", 0) == 0) {
        return hexOf(ours->toStr()) == text.substr(2);
    }
    return TextStringToUtf8(ours->toStr()) == text.substr(2);
}

double jsonNumber(const JsonValue *value, double fallback)
{
    return value && value->isNumber() ? value->number : fallback;
}

// The annotation dictionaries qpdf lists for a page, with the rules of the
// page's list applied to its raw objects.
std::vector<const JsonValue *> qpdfPageAnnots(const JsonValue *objects, Ref pageRef)
{
    std::vector<const JsonValue *> result;
    // qpdf names its objects like obj:12 0 R and keeps the dictionary under value. A page without
    // a usable /Annots array gives an empty list.
    const JsonValue *page = objects->get("obj:" + std::to_string(pageRef.num) + " " + std::to_string(pageRef.gen) + " R");
    const JsonValue *pageDict = page ? qpdfJsonResolve(objects, page->get("value")) : nullptr;
    const JsonValue *annots = pageDict && pageDict->isObject() ? qpdfJsonResolve(objects, pageDict->get("/Annots")) : nullptr;
    if (!annots || !annots->isArray()) {
        return result;
    }
    for (const JsonValue &element : annots->array) {
        const JsonValue *dict = qpdfJsonResolve(objects, &element);
        if (!dict || !dict->isObject()) {
            continue;
        }
        // In this JSON names begin with a slash, while text begins with u: or b:, which is how the
        // two are told apart here and below.
        const JsonValue *subtype = dict->get("/Subtype");
        if (!subtype || !subtype->isString() || subtype->string.rfind("/", 0) != 0) {
            continue;
        }
        const JsonValue *parent = dict->get("/Parent");
        // A pop-up with a parent is left to that annotation, where compareKindEntries() looks at
        // it.
        if (subtype->string == "/Popup" && parent && !parent->isNull()) {
            continue;
        }
        const JsonValue *rect = qpdfJsonResolve(objects, dict->get("/Rect"));
        // compareAnnot() reads four elements without checking, and relies on this test and on the
        // one for /Subtype.
        if (!rect || !rect->isArray() || rect->array.size() != 4) {
            continue;
        }
        result.push_back(dict);
    }
    return result;
}

std::string refText(Ref ref)
{
    return std::to_string(ref.num) + " " + std::to_string(ref.gen) + " R";
}

bool isRefText(const JsonValue *value)
{
    return value && value->isString() && value->string.size() > 2 && value->string.compare(value->string.size() - 2, 2, " R") == 0;
}

bool sameOptionalText(const GooString *ours, const JsonValue *theirs)
{
    // With no value, a name or a reference, ours must be null. An empty string in the file is
    // different: ours must then exist and be empty.
    if (!theirs || !theirs->isString() || theirs->string.rfind("/", 0) == 0 || isRefText(theirs)) {
        return !ours;
    }
    return ours && sameText(ours, theirs);
}

// The entries of the markup, pop-up, text and link kinds against qpdf's raw
// object (stored values, references as written).
std::string compareKindEntries(const JsonValue *objects, const Annot *ours, const JsonValue *theirs)
{
    std::string misses;
    // resolved() follows references to the value. /IRT, /Popup and /Parent are read with a plain
    // get() instead, because there the object number itself is compared.
    auto resolved = [&](const char *key) { return qpdfJsonResolve(objects, theirs->get(key)); };
    auto isName = [&](const char *key, const std::string &name) {
        const JsonValue *value = resolved(key);
        return value && value->isString() && value->string == "/" + name;
    };
    auto boolean = [&](const char *key) {
        const JsonValue *value = resolved(key);
        return value && value->type == JsonValue::Type::Bool && value->boolean;
    };
    if (const auto *markup = dynamic_cast<const AnnotMarkup *>(ours)) {
        if (!sameOptionalText(markup->getLabel(), resolved("/T"))) {
            misses += " T";
        }
        if (!sameOptionalText(markup->getSubject(), resolved("/Subj"))) {
            misses += " Subj";
        }
        if (!sameOptionalText(markup->getDate(), resolved("/CreationDate"))) {
            misses += " CreationDate";
        }
        const JsonValue *ca = resolved("/CA");
        if (std::fabs(markup->getOpacity() - jsonNumber(ca, 1)) > 1e-6) {
            misses += " CA";
        }
        const JsonValue *irt = theirs->get("/IRT");
        // Both sides become text such as 12 0 R, or an empty string for no reply, so absence is
        // compared in the same step.
        if ((isRefText(irt) ? irt->string : std::string()) != (markup->isInReplyTo() ? refText(markup->getInReplyTo()) : std::string())) {
            misses += " IRT";
        }
        if (markup->getReplyTo() != (isName("/RT", "Group") ? replyTypeGroup : replyTypeR)) {
            misses += " RT";
        }
        // The pop-up is owned when it is one, is not this annotation and
        // has no other parent.
        const JsonValue *popupRef = theirs->get("/Popup");
        const JsonValue *popup = isRefText(popupRef) ? qpdfJsonResolve(objects, popupRef) : nullptr;
        bool expectPopup = false;
        if (popup && popup->isObject() && popupRef->string != refText(ours->getRef())) {
            const JsonValue *subtype = qpdfJsonResolve(objects, popup->get("/Subtype"));
            const JsonValue *parent = popup->get("/Parent");
            expectPopup = subtype && subtype->isString() && subtype->string == "/Popup" && (!parent || parent->isNull() || (parent->isString() && parent->string == refText(ours->getRef())));
        }
        // Presence is compared first; the second part is reached with expectPopup set only when
        // both sides have a pop-up, so getPopup() is not null there.
        if (expectPopup != (markup->getPopup() != nullptr) || (expectPopup && refText(markup->getPopup()->getRef()) != popupRef->string)) {
            misses += " Popup";
        }
    }
    if (const auto *text = dynamic_cast<const AnnotText *>(ours)) {
        const JsonValue *name = resolved("/Name");
        const std::string icon = name && name->isString() && name->string.rfind("/", 0) == 0 ? name->string.substr(1) : "Note";
        if (text->getIcon()->toStr() != icon || text->getOpen() != boolean("/Open")) {
            misses += " Name/Open";
        }
    }
    if (const auto *popup = dynamic_cast<const AnnotPopup *>(ours)) {
        if (popup->getOpen() != boolean("/Open")) {
            misses += " Open";
        }
    }
    if (const auto *link = dynamic_cast<const AnnotLink *>(ours)) {
        // Invert holds when /H is missing or has a value other than N, O or P.
        AnnotLink::AnnotLinkEffect effect = AnnotLink::effectInvert;
        effect = isName("/H", "N") ? AnnotLink::effectNone : isName("/H", "O") ? AnnotLink::effectOutline : isName("/H", "P") ? AnnotLink::effectPush : effect;
        if (link->getLinkEffect() != effect) {
            misses += " H";
        }
        const JsonValue *quads = resolved("/QuadPoints");
        // Eight numbers make one quadrilateral, so an array of 16 must give 2. When the length is
        // not a multiple of 8, only the presence is compared.
        if ((quads && quads->isArray()) != (link->getQuadrilaterals() != nullptr)) {
            misses += " QuadPoints";
        } else if (quads && quads->isArray() && quads->array.size() % 8 == 0 && link->getQuadrilaterals()->getQuadrilateralsLength() != static_cast<int>(quads->array.size() / 8)) {
            misses += " QuadPoints";
        }
        // A URI action with a plain URI (absolute, no base) reads as written.
        const JsonValue *action = resolved("/A");
        const JsonValue *dest = resolved("/Dest");
        // Checked only for a link without /Dest. The u:http test below takes in both http and
        // https.
        if ((!dest || dest->isNull()) && action && action->isObject()) {
            const JsonValue *kind = qpdfJsonResolve(objects, action->get("/S"));
            const JsonValue *uri = qpdfJsonResolve(objects, action->get("/URI"));
            if (kind && kind->isString() && kind->string == "/URI" && uri && uri->isString() && uri->string.rfind("u:http", 0) == 0) {
                const auto *linkUri = dynamic_cast<const LinkURI *>(link->getAction());
                if (!linkUri || linkUri->getURI() != uri->string.substr(2)) {
                    misses += " URI";
                }
            }
        }
    }
    return misses;
}

// The differences between one annotation of ours and qpdf's raw object;
// empty when they agree.
std::string compareAnnot(const JsonValue *objects, const Annot *ours, const JsonValue *theirs)
{
    std::string misses;
    if ("/" + subtypeOf(ours) != theirs->get("/Subtype")->string) {
        misses += " subtype";
    }
    const JsonValue *flags = qpdfJsonResolve(objects, theirs->get("/F"));
    // Flags may be stored as a negative number. Going through long long makes -1 wrap to all bits
    // set, whereas converting a negative double straight to unsigned is undefined.
    const unsigned expectedFlags = flags && flags->isNumber() && flags->integral ? static_cast<unsigned>(static_cast<long long>(flags->number)) : 0;
    // Text notes add NoZoom and NoRotate in memory.
    const unsigned addedFlags = ours->getType() == Annot::typeText ? unsigned(Annot::flagNoZoom | Annot::flagNoRotate) : 0u;
    if (ours->getFlags() != (expectedFlags | addedFlags)) {
        misses += " flags";
    }
    const JsonValue *contents = qpdfJsonResolve(objects, theirs->get("/Contents"));
    // Text must match, and with no string in the file ours must be empty. A name in /Contents
    // enters neither branch and is not compared.
    if (contents && contents->isString() && contents->string.rfind("/", 0) != 0 && !sameText(ours->getContents(), contents)) {
        misses += " contents";
    } else if ((!contents || !contents->isString()) && !ours->getContents()->empty()) {
        misses += " contents";
    }

    const JsonValue *rect = qpdfJsonResolve(objects, theirs->get("/Rect"));
    double v[4];
    for (int i = 0; i < 4; ++i) {
        // A coordinate that is not a number counts as 0 in the first pair and 1 in the second. The
        // corners may come in either order: 30 50 10 20 is expected as 10 20 30 50.
        v[i] = jsonNumber(qpdfJsonResolve(objects, &rect->array[static_cast<size_t>(i)]), i < 2 ? 0 : 1);
    }
    const double expected[4] = { std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3]) };
    const double got[4] = { ours->getXMin(), ours->getYMin(), ours->getXMax(), ours->getYMax() };
    for (int i = 0; i < 4; ++i) {
        if (std::fabs(expected[i] - got[i]) > 1e-6) {
            misses += " rect";
            break;
        }
    }

    const JsonValue *color = qpdfJsonResolve(objects, theirs->get("/C"));
    if (color && color->isArray()) {
        // Components past the fourth are ignored, so five count as four. Values are compared for
        // gray and RGB only; for other counts, including an empty array, just the length has to
        // agree.
        const size_t n = std::min<size_t>(color->array.size(), 4);
        if (!ours->getColor() || static_cast<size_t>(ours->getColor()->getLength()) != n) {
            misses += " colour";
        } else if (n == 1 || n == 3) {
            // As RGB bytes, within one level.
            for (size_t i = 0; i < 3; ++i) {
                // Gray has a single component, which is compared three times. A value outside 0 to
                // 1 counts as 0.
                double value = jsonNumber(qpdfJsonResolve(objects, &color->array[n == 1 ? 0 : i]), 0);
                value = value >= 0 && value <= 1 ? value : 0;
                const double mine = ours->getColor()->getValues()[n == 1 ? 0 : i];
                // 0.5 * 255 = 127.5 rounds to 128, while a value slightly below 0.5 gives 127; the
                // tolerance lets that pass.
                if (std::fabs(std::round(value * 255) - std::round(mine * 255)) > 1) {
                    misses += " colour";
                    break;
                }
            }
        }
    } else if (ours->getColor()) {
        misses += " colour";
    }

    const JsonValue *border = qpdfJsonResolve(objects, theirs->get("/Border"));
    // A link's "BS" replaces its "Border".
    const JsonValue *bs = qpdfJsonResolve(objects, theirs->get("/BS"));
    const bool linkBS = ours->getType() == Annot::typeLink && bs && bs->isObject();
    // The third number is the width, 2 in [0 0 2]. Arrays of another length, such as one with a
    // dash pattern, are left out.
    if (border && border->isArray() && border->array.size() == 3 && !linkBS) {
        bool numbers = true;
        for (const JsonValue &element : border->array) {
            numbers = numbers && qpdfJsonResolve(objects, &element) && qpdfJsonResolve(objects, &element)->isNumber();
        }
        if (numbers && (!ours->getBorder() || std::fabs(ours->getBorder()->lineWidth() - border->array[2].number) > 1e-9)) {
            misses += " border";
        }
    }
    return misses + compareKindEntries(objects, ours, theirs);
}

TEST(AnnotCorpusTest, SampleFilesCountsPerSubtype)
{
    std::ifstream in(corpusDir / "sample-files" / "files.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto json = parseJson(text);
    ASSERT_TRUE(json);
    const JsonValue *data = json->get("data");
    ASSERT_TRUE(data && data->isArray());
    QuietErrors quiet;
    int files = 0;
    for (const JsonValue &entry : data->array) {
        const JsonValue *annotations = entry.get("annotations");
        const JsonValue *encrypted = entry.get("encrypted");
        // Encrypted files are passed over, as openFile() supplies no password.
        if (!annotations || !annotations->isObject() || (encrypted && encrypted->boolean)) {
            continue;
        }
        const std::string path = entry.get("path")->string;
        // The corpus leaves out some of the listed files.
        if (!fs::exists(corpusDir / "sample-files" / path)) {
            continue;
        }
        auto doc = openFile(corpusDir / "sample-files" / path);
        ASSERT_TRUE(doc->isOk()) << path;
        std::map<std::string, int> counts;
        for (int p = 1; p <= doc->getNumPages(); ++p) {
            Page *page = doc->getPage(p);
            if (!page) {
                continue; // a damaged file whose page tree is cut short
            }
            for (Annot *annot : page->getAnnots()->getAnnots()) {
                ++counts[subtypeOf(annot)];
            }
        }
        std::map<std::string, int> expected;
        for (const auto &[subtype, count] : annotations->object) {
            expected[subtype] = static_cast<int>(count.number);
        }
        EXPECT_EQ(counts, expected) << path;
        ++files;
    }
    // Files that are not there are skipped, so this floor keeps the test from passing with next to
    // nothing compared.
    EXPECT_GE(files, 25);
}

TEST(AnnotCorpusTest, ListsAndCommonValuesAgreeWithQpdf)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed: scripts/install-deps installs it";
    const std::vector<fs::path> files = corpusPdfFiles();
    std::mutex lock;
    std::vector<std::string> misses;
    std::atomic<int> filesCompared = 0, annotsCompared = 0, annotsAgreeing = 0;
    QuietErrors quiet;
    // The calls run in parallel. Each opens its own document and gathers results in locals; what
    // they change together is the atomic counters and misses, which is guarded by lock.
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t i) {
        auto doc = openFile(files[i]);
        if (!doc->isOk() || doc->isEncrypted() || fs::file_size(files[i]) > (20 << 20)) {
            return;
        }
        bool hasAnnots = false;
        const int pages = doc->getNumPages();
        // qpdf is started as a separate process for a file, so that waits until a page with an
        // /Annots entry is found; the loop stops at the first one.
        for (int p = 1; p <= pages && !hasAnnots; ++p) {
            Page *page = doc->getPage(p);
            hasAnnots = page && !page->getAnnotsObjectNF().isNull();
        }
        if (!hasAnnots) {
            return;
        }
        auto json = qpdfJson(files[i]);
        const JsonValue *objects = json ? qpdfJsonObjects(*json) : nullptr;
        if (!objects) {
            return;
        }
        int compared = 0, agreeing = 0;
        std::vector<std::string> fileMisses;
        for (int p = 1; p <= pages; ++p) {
            Page *page = doc->getPage(p);
            if (!page) {
                continue;
            }
            const std::vector<Annot *> &ours = page->getAnnots()->getAnnots();
            const std::vector<const JsonValue *> theirs = qpdfPageAnnots(objects, page->getRef());
            // The longer list sets the count, so an annotation that only one side has is counted
            // as compared and missing. As pairing is by position, one lost early on a page also
            // shifts those after it.
            const size_t n = std::max(ours.size(), theirs.size());
            for (size_t a = 0; a < n; ++a) {
                ++compared;
                std::string why = a < ours.size() && a < theirs.size() ? compareAnnot(objects, ours[a], theirs[a]) : " missing";
                if (why.empty()) {
                    ++agreeing;
                } else {
                    fileMisses.push_back(fs::relative(files[i], corpusDir).string() + " page " + std::to_string(p) + " #" + std::to_string(a) + ":" + why);
                }
            }
        }
        if (compared == 0) {
            return;
        }
        ++filesCompared;
        annotsCompared += compared;
        annotsAgreeing += agreeing;
        std::scoped_lock locked(lock);
        misses.insert(misses.end(), fileMisses.begin(), fileMisses.end());
    });
    // Threads finish in varying order; sorting keeps the printed list stable from run to run.
    std::sort(misses.begin(), misses.end());
    for (size_t m = 0; m < std::min<size_t>(misses.size(), 40); ++m) {
        std::cout << "  miss: " << misses[m] << "\n";
    }
    std::cout << "files with annotations: " << filesCompared << ", annotations: " << annotsCompared << ", agreeing: " << annotsAgreeing << "\n";
    EXPECT_GE(filesCompared, scaledToCorpusSubset(150));
    // At least 995 of 1000 annotations must agree. With nothing compared this alone would hold, as
    // 0 >= 0, hence the floor on files as well.
    EXPECT_GE(annotsAgreeing, 0.995 * annotsCompared);
}

} // namespace
