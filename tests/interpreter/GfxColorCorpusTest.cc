// Every colour space the corpus pages use (ColorSpace resources with their
// Default spaces, images, shadings, transparency groups, and the same inside
// forms and patterns) parses and converts at its domain ends, outside them
// and at extreme components, under the sanitizer build without a report, with
// every result within [0, 1].

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "document/Page.h"
#include "GfxColorTestHelpers.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxResources.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/XRef.h"
#include "tests/support/Corpus.h"

namespace {

// Pages looked at per document.
constexpr int pageLimit = 100;

// Shared by the parallel workers. The counters are atomic and the failure texts are guarded by the
// mutex, so a worker can report without further locking.
struct Totals
{
    std::atomic<long> objects { 0 };
    std::atomic<long> parsed { 0 };
    // Indexed directly by getSpaceMode(), so 12 has to stay above the highest mode value; the
    // summary loop in the test uses the same bound.
    std::atomic<long> kinds[12] = {};
    std::mutex mutex;
    std::vector<std::string> failures;

    // Keeps the first 50 texts and drops later ones, which bounds the output of a broad breakage.
    // The test still fails, since one kept text is enough.
    void fail(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (failures.size() < 50) {
            failures.push_back(text);
        }
    }
};

// Whether a line conversion may be called: an Indexed space offers all but
// gray whatever its base does, so its base decides.
const GfxColorSpace &lineAnswerer(const GfxColorSpace &cs)
{
    // The mode check makes the downcast valid. The result refers into cs or its base, so it must
    // not outlive cs.
    return cs.getSpaceMode() == csIndexed ? *static_cast<const GfxIndexedColorSpace &>(cs).getBase() : cs;
}

// Runs every line conversion the space offers and looks at none of the output: a bad read or write
// shows up through the sanitizers, not through an expectation.
void exerciseLines(GfxColorSpace &cs)
{
    // A bare Pattern space has 0 components; the lower bound of 1 keeps the input buffer from
    // being empty.
    const int n = std::max(1, cs.getNumComps());
    constexpr int pixels = 300;
    std::vector<unsigned char> in(static_cast<size_t>(pixels * n));
    for (size_t i = 0; i < in.size(); ++i) {
        // The cast wraps modulo 256, so the samples cover low and high bytes, including palette
        // indices above the top. For i = 7 the sum is 259 + 1 = 260, stored as 4.
        in[i] = static_cast<unsigned char>(i * 37 + i / 7);
    }
    // Eight bytes per pixel fits the widest output, the DeviceN line; the RGB, RGBX and CMYK lines
    // need three or four and gray one.
    std::vector<unsigned char> out(pixels * 8);
    std::vector<unsigned int> words(pixels);
    const GfxColorSpace &answers = lineAnswerer(cs);
    if (cs.useGetGrayLine()) {
        cs.getGrayLine(in.data(), out.data(), pixels);
    }
    if (cs.useGetRGBLine() && answers.useGetRGBLine()) {
        cs.getRGBLine(in.data(), words.data(), pixels);
        cs.getRGBLine(in.data(), out.data(), pixels);
        cs.getRGBXLine(in.data(), out.data(), pixels);
    }
    if (cs.useGetCMYKLine() && answers.useGetCMYKLine()) {
        cs.getCMYKLine(in.data(), out.data(), pixels);
    }
    if (cs.useGetDeviceNLine() && answers.useGetDeviceNLine()) {
        cs.getDeviceNLine(in.data(), out.data(), pixels);
    }
}

// Parses one space and checks it three ways: as parsed, as a copy with its inks mapped to spot
// channels, and through each device separation the mapping produced.
void checkColorSpace(GfxResources *res, Object *obj, const std::string &where, Totals &totals)
{
    ++totals.objects;
    // A space that does not parse is counted in objects but not in parsed, and is no failure:
    // corpus files may hold malformed spaces.
    std::unique_ptr<GfxColorSpace> cs = GfxColorSpace::parse(res, obj, nullptr, nullptr, 0);
    if (!cs) {
        return;
    }
    ++totals.parsed;
    ++totals.kinds[cs->getSpaceMode()];
    std::string why;
    if (!convertsWithinRange(*cs, &why)) {
        totals.fail(where + ": " + why);
    }
    exerciseLines(*cs);
    // createMapping changes the space it is called on, so it runs on the copy. This also puts the
    // copy itself through the range check.
    std::unique_ptr<GfxColorSpace> copy = cs->copy();
    GfxSeparationList spots;
    copy->createMapping(&spots, 4);
    if (!convertsWithinRange(*copy, &why)) {
        totals.fail(where + " (mapped copy): " + why);
    }
    for (const auto &spot : spots) {
        if (!convertsWithinRange(*spot, &why)) {
            totals.fail(where + " (device spot): " + why);
        }
    }
}

// Visits the resources of one document. One walker serves all its pages, so an object referenced
// from several pages is looked at once through the visited set.
class ResourceWalker
{
public:
    ResourceWalker(XRef *xrefA, const std::string &fileA, Totals &totalsA) : xref(xrefA), file(fileA), totals(totalsA) { }

    // Checks the spaces of one resource dictionary, then recurses into patterns and forms with
    // this dictionary's resources as the parent.
    void walk(Dict *resDict, GfxResources *parent, int depth)
    {
        // References already seen stop cycles, but entries without a reference are not remembered;
        // the depth limit bounds those.
        if (depth > 12 || !resDict) {
            return;
        }
        // Lives in this stack frame, so the pointer handed to nested walks as parent stays valid
        // until they return.
        GfxResources res(xref, resDict, parent);
        Object colorSpaces = resDict->lookup("ColorSpace");
        if (colorSpaces.isDict()) {
            for (int i = 0; i < colorSpaces.dictGetLength(); ++i) {
                Object cs = colorSpaces.getDict()->getVal(i);
                // Named spaces do not go through firstVisit: one shared by many pages is checked,
                // and counted, for each dictionary that lists it.
                checkColorSpace(&res, &cs, file + " /" + colorSpaces.dictGetKey(i), totals);
            }
        }
        // The device spaces through the Default entries.
        for (const char *name : { "DeviceGray", "DeviceRGB", "DeviceCMYK" }) {
            // Checked for every dictionary walked, with or without Default entries, so these three
            // make up part of the parsed total.
            Object cs(objName, name);
            checkColorSpace(&res, &cs, file + " " + name, totals);
        }
        Object shadings = resDict->lookup("Shading");
        if (shadings.isDict()) {
            for (int i = 0; i < shadings.dictGetLength(); ++i) {
                Ref ref;
                Object shading = shadings.getDict()->getVal(i, &ref);
                if (firstVisit(ref)) {
                    checkSpaceEntry(&res, shading, "ColorSpace", "shading");
                }
            }
        }
        Object patterns = resDict->lookup("Pattern");
        if (patterns.isDict()) {
            for (int i = 0; i < patterns.dictGetLength(); ++i) {
                Ref ref;
                Object pattern = patterns.getDict()->getVal(i, &ref);
                if (!firstVisit(ref)) {
                    continue;
                }
                Dict *dict = dictOf(pattern);
                if (!dict) {
                    continue;
                }
                // A tiling pattern has no Shading entry. The lookup then gives null, dictOf turns
                // that into nullptr and the check does nothing.
                Object shading = dict->lookup("Shading");
                checkSpaceEntry(&res, shading, "ColorSpace", "pattern shading");
                Object nested = dict->lookup("Resources");
                // A pattern that names the dictionary being walked as its own would only repeat
                // the same work.
                if (nested.isDict() && nested.getDict() != resDict) {
                    walk(nested.getDict(), &res, depth + 1);
                }
            }
        }
        Object xobjects = resDict->lookup("XObject");
        if (xobjects.isDict()) {
            for (int i = 0; i < xobjects.dictGetLength(); ++i) {
                Ref ref;
                Object xobj = xobjects.getDict()->getVal(i, &ref);
                // The stream test comes first, so an entry that is not a stream is never recorded
                // as visited.
                if (!xobj.isStream() || !firstVisit(ref)) {
                    continue;
                }
                Dict *dict = xobj.streamGetDict();
                // Images and forms take the same path: a key that the kind of XObject lacks looks
                // up as null and is skipped.
                checkSpaceEntry(&res, xobj, "ColorSpace", "image");
                Object group = dict->lookup("Group");
                checkSpaceEntry(&res, group, "CS", "group");
                Object smask = dict->lookup("SMask");
                checkSpaceEntry(&res, smask, "ColorSpace", "soft mask");
                Object nested = dict->lookup("Resources");
                if (nested.isDict() && nested.getDict() != resDict) {
                    walk(nested.getDict(), &res, depth + 1);
                }
            }
        }
    }

    // The resources of an annotation's normal appearances.
    void walkAppearances(const Object &annot)
    {
        if (!annot.isDict()) {
            return;
        }
        Object ap = annot.dictLookup("AP");
        // The normal appearance is either one stream or a dictionary of streams keyed by
        // appearance state, such as the on and off states of a check box.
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
                // Appearances start without a parent, so page resources are not inherited. A
                // missing dictionary becomes nullptr, which walk ignores.
                walk(res.isDict() ? res.getDict() : nullptr, nullptr, 1);
            }
        }
    }

private:
    static Dict *dictOf(const Object &obj) { return obj.isStream() ? obj.streamGetDict() : obj.isDict() ? obj.getDict() : nullptr; }

    // Accepts a holder that is a stream, a dictionary or anything else; only the first two can
    // carry the key, and an absent key is not counted.
    void checkSpaceEntry(GfxResources *res, const Object &holder, const char *key, const char *what)
    {
        Dict *dict = dictOf(holder);
        if (!dict) {
            return;
        }
        Object cs = dict->lookup(key);
        if (!cs.isNull()) {
            checkColorSpace(res, &cs, file + " " + what, totals);
        }
    }

    // An invalid reference marks a direct object, which has no identity to remember, so it always
    // counts as new. For others, insert tells whether the reference was added just now.
    bool firstVisit(Ref ref) { return ref == Ref::INVALID() || visited.insert(ref).second; }

    XRef *xref;
    std::string file;
    Totals &totals;
    std::set<Ref> visited;
};

// Each worker opens its own document and walker; only totals is shared between them.
TEST(GfxColorCorpusTest, EveryColorSpaceConvertsWithinRange)
{
    const auto files = corpusPdfFiles();
    ASSERT_FALSE(files.empty()) << "no corpus at " << VELDRIN_CORPUS_DIR;
    QuietErrors quiet;
    Totals totals;
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t index) {
        PDFDoc doc(std::make_unique<GooString>(files[index].string()));
        if (!doc.isOk()) {
            return;
        }
        ResourceWalker walker(doc.getXRef(), files[index].filename().string(), totals);
        const int pages = std::min(doc.getNumPages(), pageLimit);
        // Page numbers start at 1, hence the inclusive upper bound.
        for (int p = 1; p <= pages; ++p) {
            Page *page = doc.getPage(p);
            if (!page) {
                continue;
            }
            walker.walk(page->getResourceDict(), nullptr, 0);
            Object annots = page->getAnnotsObject();
            // The array test sits in the loop condition, so a page without an annotation array
            // runs no iteration.
            for (int a = 0; annots.isArray() && a < annots.arrayGetLength(); ++a) {
                walker.walkAppearances(annots.arrayGet(a));
            }
        }
    });
    // Read without the mutex, which is only correct once the parallel run has ended.
    for (const std::string &failure : totals.failures) {
        ADD_FAILURE() << failure;
    }
    std::string kinds;
    for (int i = 0; i < 12; ++i) {
        kinds += std::string(" ") + GfxColorSpace::getColorSpaceModeName(i) + "=" + std::to_string(totals.kinds[i].load());
    }
    RecordProperty("kinds", kinds);
    std::printf("colour-space objects %ld, parsed %ld:%s\n", totals.objects.load(), totals.parsed.load(), kinds.c_str());
    // Guards against an empty pass: without a lower bound, a walk that found nothing to check
    // would succeed.
    EXPECT_GT(totals.parsed.load(), 1000);
    // The corpus has no CalGray space.
    for (ColorSpaceMode mode : { csCalRGB, csLab, csICCBased, csIndexed, csSeparation, csDeviceN, csPattern }) {
        EXPECT_GT(totals.kinds[mode].load(), 0) << GfxColorSpace::getColorSpaceModeName(mode);
    }
}

} // namespace
