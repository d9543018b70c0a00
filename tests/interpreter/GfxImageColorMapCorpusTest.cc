// The colour map of every image XObject on the corpus pages (their
// BitsPerComponent, ColorSpace and Decode) builds, and converts a line of
// samples on every path under the sanitizer build with per-pixel components
// within [0, 1].

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "document/Page.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxImageColorMap.h"
#include "interpreter/GfxResources.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "syntax/XRef.h"
#include "tests/support/Corpus.h"

namespace {

// Longer documents contribute only their first 100 pages, which bounds the time one file can take.
constexpr int pageLimit = 100;

// One instance is shared by the callbacks of the parallel loop. The counters are atomic so that no
// increment is lost, while the failure list needs the mutex because push_back can reallocate.
struct Totals
{
    // Counted before the colour space is parsed, so the gap between images and maps is the number
    // of images whose space or map was rejected.
    std::atomic<long> images { 0 };
    std::atomic<long> maps { 0 };
    // Indexed by ColorSpaceMode. The size has to exceed the highest mode value, and the reporting
    // loop in the test repeats the same 12.
    std::atomic<long> kinds[12] = {};
    std::mutex mutex;
    std::vector<std::string> failures;

    void fail(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Failures past the fiftieth are dropped. The test fails from the first one anyway, so the
        // cap only limits the output.
        if (failures.size() < 50) {
            failures.push_back(text);
        }
    }
};

bool inRange(GfxColorComponent v)
{
    return v >= 0 && v <= gfxColorComp1;
}

// The bytes written by the line conversions are not inspected: those calls are there for the
// sanitizer to watch. Only the per-pixel results are range-checked.
void exerciseMap(GfxImageColorMap &map, const std::string &where, Totals &totals)
{
    const int n = map.getNumPixelComps();
    const int pixels = 256;
    std::vector<unsigned char> samples(static_cast<size_t>(pixels) * n);
    // A sample is one byte per component at any depth, since deeper ones are cut to their top 8
    // bits. So 4 bits give a maximum of 15, while 8, 12 and 16 bits all give 255.
    const int maxPixel = map.getBits() >= 8 ? 255 : (1 << map.getBits()) - 1;
    for (size_t i = 0; i < samples.size(); ++i) {
        // The modulo keeps each sample valid for its depth. With three components, i = 4 gives 1 +
        // 212 = 213, which stays 213 at 8 bits and becomes 5 at 4 bits.
        samples[i] = static_cast<unsigned char>((i / n + i * 53) % (maxPixel + 1));
    }
    // Eight bytes per pixel fit the widest form, DeviceN, so one buffer serves the 1, 3 and 4 byte
    // outputs too.
    std::vector<unsigned char> in, out(static_cast<size_t>(pixels) * 8);
    std::vector<unsigned int> words(pixels);
    // Each line conversion gets a fresh copy: they may rewrite their input.
    using Line = void (GfxImageColorMap::*)(unsigned char *, unsigned char *, int);
    // getRGBLine is overloaded on its output type, so the cast is needed to pick the byte version.
    // The version that writes words is called separately below.
    for (Line line : { &GfxImageColorMap::getGrayLine, static_cast<Line>(&GfxImageColorMap::getRGBLine), &GfxImageColorMap::getRGBXLine, &GfxImageColorMap::getCMYKLine, &GfxImageColorMap::getDeviceNLine }) {
        in = samples;
        (map.*line)(in.data(), out.data(), pixels);
    }
    in = samples;
    map.getRGBLine(in.data(), words.data(), pixels);
    for (int p = 0; p < pixels; ++p) {
        const unsigned char *x = &samples[static_cast<size_t>(p) * n];
        GfxGray gray;
        GfxRGB rgb;
        GfxCMYK cmyk;
        GfxColor deviceN = {}, color = {};
        map.getGray(x, &gray);
        map.getRGB(x, &rgb);
        map.getCMYK(x, &cmyk);
        map.getDeviceN(x, &deviceN);
        map.getColor(x, &color);
        bool ok = inRange(gray) && inRange(rgb.r) && inRange(rgb.g) && inRange(rgb.b) && inRange(cmyk.c) && inRange(cmyk.m) && inRange(cmyk.y) && inRange(cmyk.k);
        // The values from getColor stay out of the check because their scale belongs to the
        // image's own space: the L of a Lab image, for one, runs to 100.
        for (int k = 0; k < 8; ++k) {
            ok = ok && inRange(deviceN.c[k]);
        }
        if (!ok) {
            totals.fail(where + ": a component outside [0, 1] at pixel " + std::to_string(p));
            // One report per map is enough. Stopping here also skips the copy check for this map.
            return;
        }
    }
    // Both maps are destroyed after this, so a table shared between them by mistake would be freed
    // twice and show up in the sanitizer build.
    std::unique_ptr<GfxImageColorMap> copy = map.copy();
    in = samples;
    copy->getRGBLine(in.data(), out.data(), pixels);
}

// Serves a single document and borrows its XRef, so the document must outlive it. Refs in visited
// have a meaning only within that one file.
class ImageWalker
{
public:
    ImageWalker(XRef *xrefA, const std::string &fileA, Totals &totalsA) : xref(xrefA), file(fileA), totals(totalsA) { }

    void walk(Dict *resDict, GfxResources *parent, int depth)
    {
        if (depth > 12 || !resDict) {
            return;
        }
        // Lives on the stack for the whole loop, because nested calls and colour space parsing
        // reach it by pointer. The parent link lets names missing here be looked up in the
        // enclosing resources.
        GfxResources res(xref, resDict, parent);
        Object xobjects = resDict->lookup("XObject");
        if (!xobjects.isDict()) {
            return;
        }
        for (int i = 0; i < xobjects.dictGetLength(); ++i) {
            Ref ref;
            Object xobj = xobjects.getDict()->getVal(i, &ref);
            // The insert tests and marks in one step, so an image used on several pages is checked
            // once and a form that contains itself ends the recursion. Values without a reference
            // are let through, as they would otherwise all count as the same object.
            if (!xobj.isStream() || (ref != Ref::INVALID() && !visited.insert(ref).second)) {
                continue;
            }
            Dict *dict = xobj.streamGetDict();
            Object subtype = dict->lookup("Subtype");
            if (subtype.isName("Image")) {
                checkImage(&res, dict, file + " /" + xobjects.dictGetKey(i));
                Object smask = dict->lookup("SMask");
                // A soft mask is an image with its own depth, Decode and colour space. Its
                // reference is not recorded, so a mask shared by two images is checked for each.
                if (smask.isStream()) {
                    checkImage(&res, smask.streamGetDict(), file + " /" + xobjects.dictGetKey(i) + " SMask");
                }
            } else if (subtype.isName("Form")) {
                Object nested = dict->lookup("Resources");
                // A form that shares its parent's dictionary would only list the same XObjects
                // again.
                if (nested.isDict() && nested.getDict() != resDict) {
                    walk(nested.getDict(), &res, depth + 1);
                }
            }
        }
    }

private:
    void checkImage(GfxResources *res, Dict *dict, const std::string &where)
    {
        Object imageMask = dict->lookup("ImageMask");
        // Stencil masks paint with the current colour and have no colour space to map.
        if (imageMask.isBool() && imageMask.getBool()) {
            return;
        }
        Object csObj = dict->lookup("ColorSpace");
        Object bitsObj = dict->lookup("BitsPerComponent");
        if (csObj.isNull() || !bitsObj.isInt()) {
            return;
        }
        ++totals.images;
        std::unique_ptr<GfxColorSpace> cs = GfxColorSpace::parse(res, &csObj, nullptr, nullptr, 0);
        if (!cs) {
            return;
        }
        // Has to be read before the move below, which leaves cs empty.
        const ColorSpaceMode mode = cs->getSpaceMode();
        Object decode = dict->lookup("Decode");
        GfxImageColorMap map(bitsObj.getInt(), &decode, std::move(cs));
        if (!map.isOk()) {
            return;
        }
        ++totals.maps;
        ++totals.kinds[mode];
        exerciseMap(map, where, totals);
    }

    XRef *xref;
    std::string file;
    Totals &totals;
    std::set<Ref> visited;
};

TEST(GfxImageColorMapCorpusTest, EveryImageColorMapConvertsWithinRange)
{
    const auto files = corpusPdfFiles();
    ASSERT_FALSE(files.empty()) << "no corpus at " << VELDRIN_CORPUS_DIR;
    QuietErrors quiet;
    Totals totals;
    // Each callback opens its own document and walker, so totals is the only state written by more
    // than one of them.
    forEachFileInParallel(files, std::chrono::seconds(120), [&](size_t index) {
        PDFDoc doc(std::make_unique<GooString>(files[index].string()));
        if (!doc.isOk()) {
            return;
        }
        ImageWalker walker(doc.getXRef(), files[index].filename().string(), totals);
        const int pages = std::min(doc.getNumPages(), pageLimit);
        for (int p = 1; p <= pages; ++p) {
            Page *page = doc.getPage(p);
            if (page) {
                walker.walk(page->getResourceDict(), nullptr, 0);
            }
        }
    });
    for (const std::string &failure : totals.failures) {
        ADD_FAILURE() << failure;
    }
    std::string kinds;
    for (int i = 0; i < 12; ++i) {
        kinds += std::string(" ") + GfxColorSpace::getColorSpaceModeName(i) + "=" + std::to_string(totals.kinds[i].load());
    }
    std::printf("images with a colour space %ld, valid maps %ld:%s\n", totals.images.load(), totals.maps.load(), kinds.c_str());
    // Images whose space or map is rejected are skipped silently, so without a minimum the test
    // would pass even if no map were ever built.
    EXPECT_GT(totals.maps.load(), scaledToCorpusSubset(100));
    for (ColorSpaceMode mode : { csDeviceGray, csDeviceRGB, csICCBased, csIndexed }) {
        EXPECT_GT(totals.kinds[mode].load(), 0) << GfxColorSpace::getColorSpaceModeName(mode);
    }
    // A handful of corpus images are CMYK: a subset may hold none.
    if (corpusSubsetStride() == 1) {
        EXPECT_GT(totals.kinds[csDeviceCMYK].load(), 0);
    }
}

} // namespace
