/*
 * Reads composite (Type 0) fonts and turns character codes into CIDs, text, widths and glyph
 * indices. The constructor takes the first descendant font, names its character collection,
 * chooses a Unicode map, loads the CMap, and then reads the glyph map and the metrics, which it
 * sorts for binary search. getNextChar walks a string one code at a time, using the CMap for the
 * CID and the sorted ranges for the metrics. getCodeToGIDMap serves TrueType programs: an embedded
 * one uses the map from the PDF, and any other goes from CID to Unicode to glyph.
 */
#include <algorithm>
#include <climits>

#include "base/Error.h"
#include "fonts/CMap.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/GfxFont.h"
#include "fonts/GlobalParams.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"

namespace {

// The Adobe character collections whose CIDs non-embedded TrueType fonts
// reach through Unicode.
struct CIDCollection
{
    // Has the form registry, hyphen, ordering, because it is compared with the string the
    // constructor builds from CIDSystemInfo.
    const char *name;
    const char *scriptTag;
    const char *languageTag;
    const char *toUnicodeFile;
    // Each CMap's own writing mode, not its place in this list, decides whether it feeds the
    // vertical or the horizontal table in getCodeToGIDMap.
    const char *unicodeCMaps[4];
};

const CIDCollection cidCollections[] = {
    { "Adobe-CNS1", "hani", "CHN ", "Adobe-CNS1-UCS2", { "UniCNS-UTF32-V", "UniCNS-UCS2-V", "UniCNS-UTF32-H", "UniCNS-UCS2-H" } },
    { "Adobe-GB1", "hani", "CHN ", "Adobe-GB1-UCS2", { "UniGB-UTF32-V", "UniGB-UCS2-V", "UniGB-UTF32-H", "UniGB-UCS2-H" } },
    { "Adobe-Japan1", "kana", "JAN ", "Adobe-Japan1-UCS2", { "UniJIS-UTF32-V", "UniJIS-UCS2-V", "UniJIS-UTF32-H", "UniJIS-UCS2-H" } },
    { "Adobe-Japan2", "kana", "JAN ", "Adobe-Japan2-UCS2", { "UniHojo-UTF32-V", "UniHojo-UCS2-V", "UniHojo-UTF32-H", "UniHojo-UCS2-H" } },
    { "Adobe-Korea1", "hang", "KOR ", "Adobe-Korea1-UCS2", { "UniKS-UTF32-V", "UniKS-UCS2-V", "UniKS-UTF32-H", "UniKS-UCS2-H" } },
};

// Matches the name exactly and returns a pointer into the static table, so the caller must not
// free it. A null result means the collection is not in the table.
const CIDCollection *findCIDCollection(const std::string &name)
{
    for (const CIDCollection &c : cidCollections) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

// Covers the typographic spaces and the zero-width characters that many fonts leave out of their
// cmap. U+0020 is absent because the fallback that uses this test looks up U+0020 itself.
bool isSpaceCharacter(Unicode u)
{
    return (u >= 0x2000 && u <= 0x200b) || u == 0x00a0 || u == 0x2060 || u == 0x3000 || u == 0xfeff;
}

// CIDs are limited to 16 bits in practice; maps beyond that are not used.
constexpr unsigned int cidLimit = 65536;

// Binary search for the range that holds a CID, or null if none does. The ranges must be sorted by
// first and should not overlap, since a single candidate is tested against its last CID. With
// ranges 10-11, 20-30 and 40-40, CID 25 moves lo to 1 and hi to 2, and 25 <= 30 accepts the middle
// range.
template<typename Range>
const Range *findRange(const std::vector<Range> &ranges, CID cid)
{
    if (ranges.empty() || cid < ranges[0].first) {
        return nullptr;
    }
    size_t lo = 0;
    size_t hi = ranges.size();
    // The loop keeps ranges[lo].first <= cid, and cid below ranges[hi].first whenever hi is a real
    // index. The check above establishes this for lo = 0.
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (cid < ranges[mid].first) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return cid <= ranges[lo].last ? &ranges[lo] : nullptr;
}

} // namespace

GfxCIDFont::GfxCIDFont(XRef *xref, const char *tagA, Ref refA, std::optional<std::string> &&nameA, GfxFontType typeA, Ref embFontRefA, Dict *fontDict)
    : GfxFont(tagA, refA, std::move(nameA), typeA, embFontRefA)
{
    // A Type 0 font whose program reads as a Type 1 font keeps a CID type, so
    // that the type alone tells devices which kind of font they hold.
    if (type != GfxFontType::Unknown && !isCIDFontType(type)) {
        type = GfxFontType::CIDType0;
    }

    // The returns from here on leave before ok is set, so ok tells whether the whole font was
    // read. They also leave cMap null, which the accessors below allow for.
    Object descendantFonts = fontDict->lookup("DescendantFonts");
    if (!descendantFonts.isArray() || descendantFonts.arrayGetLength() == 0) {
        error(syntaxError, -1, "Missing or empty DescendantFonts entry in Type 0 font");
        return;
    }
    Object descendantObj = descendantFonts.arrayGet(0);
    if (!descendantObj.isDict()) {
        error(syntaxError, -1, "Bad descendant font in Type 0 font");
        return;
    }
    Dict *descendant = descendantObj.getDict();
    // In a composite font the descriptor belongs to the descendant, not to the Type 0 dictionary.
    readFontDescriptor(xref, descendant);

    Object info = descendant->lookup("CIDSystemInfo");
    if (!info.isDict()) {
        error(syntaxError, -1, "Missing CIDSystemInfo dictionary in Type 0 descendant font");
        error(syntaxError, -1, "Assuming Adobe-Identity for character collection");
        collection = std::make_unique<GooString>("Adobe-Identity");
    } else {
        Object registry = info.dictLookup("Registry");
        Object ordering = info.dictLookup("Ordering");
        if (!registry.isString() || !ordering.isString()) {
            error(syntaxError, -1, "Invalid CIDSystemInfo dictionary in Type 0 descendant font");
            error(syntaxError, -1, "Assuming Adobe-Identity for character collection");
            collection = std::make_unique<GooString>("Adobe-Identity");
        } else {
            // Registry "Adobe" and ordering "Japan1" give "Adobe-Japan1", the form used in
            // cidCollections.
            collection = std::make_unique<GooString>(*registry.getString() + "-" + *ordering.getString());
        }
    }

    // A ToUnicode map in the font dictionary takes precedence over anything derived from the
    // collection. The null argument means there is no base map to merge it into.
    if (std::unique_ptr<CharCodeToUnicode> own = readToUnicodeCMap(fontDict, 16, nullptr)) {
        toUnicode = std::move(own);
    } else if (*collection == "Adobe-Identity" || *collection == "Adobe-UCS") {
        toUnicode = CharCodeToUnicode::createIdentity();
    } else {
        toUnicode = globalParams ? globalParams->getCIDToUnicode(*collection) : nullptr;
        // The glyphs can still be drawn; only the text of the font is lost.
        if (!toUnicode) {
            if (findCIDCollection(*collection)) {
                error(syntaxError, -1, "Missing language pack for '{0:t}' mapping", collection.get());
            } else {
                error(syntaxError, -1, "Unknown character collection '{0:t}'", collection.get());
            }
        }
    }

    Object encoding = fontDict->lookup("Encoding");
    if (encoding.isNull()) {
        error(syntaxError, -1, "Missing Encoding entry in Type 0 font");
        return;
    }
    // The collection must be settled before this call, since it is passed on to the CMap loader.
    cMap = CMap::fromObject(nullptr, collection.get(), &encoding);
    if (!cMap) {
        return;
    }
    encodingName = cMap->getCMapName() ? std::string(*cMap->getCMapName()) : "Custom";

    readCIDToGIDMap(descendant);
    readWidths(descendant);
    readVerticalMetrics(descendant);
    ok = true;
}

GfxCIDFont::~GfxCIDFont() = default;

// Fills cidToGID from a stream of big-endian byte pairs, where the position of a pair is its CID.
// Bytes 0x01 0x02 at the start map CID 0 to glyph 258. The vector stays empty for Identity or a
// missing entry, and a stream that cannot be reset is reported as invalid.
void GfxCIDFont::readCIDToGIDMap(Dict *descendant)
{
    Object obj = descendant->lookup("CIDToGIDMap");
    if (obj.isStream() && obj.getStream()->reset()) {
        Stream *str = obj.getStream();
        int hi;
        int lo;
        // The size test comes first, so nothing is read past the last usable CID. A lone byte at
        // the end is dropped because its partner reads as EOF.
        while (cidToGID.size() < cidLimit && (hi = str->getChar()) != EOF && (lo = str->getChar()) != EOF) {
            cidToGID.push_back((hi << 8) | lo);
        }
        str->close();
    } else if (!obj.isName("Identity") && !obj.isNull()) {
        error(syntaxError, -1, "Invalid CIDToGIDMap entry in CID font");
    }
}

// Reads the default width and the W array, scaling from thousandths to text space units. W mixes
// two forms: [10 [500 600] 20 30 700] gives CID 10 width 0.5, CID 11 width 0.6, and CIDs 20 to 30
// width 0.7.
void GfxCIDFont::readWidths(Dict *descendant)
{
    if (Object dw = descendant->lookup("DW"); dw.isInt()) {
        defWidth = dw.getInt() * 0.001;
    }

    Object w = descendant->lookup("W");
    if (!w.isArray()) {
        return;
    }
    const int length = w.arrayGetLength();
    int i = 0;
    while (i + 1 < length) {
        Object first = w.arrayGet(i);
        Object second = w.arrayGet(i + 1);
        if (first.isInt() && second.isInt()) {
            if (i + 2 < length) {
                Object width = w.arrayGet(i + 2);
                if (width.isNum()) {
                    widths.push_back({ static_cast<CID>(first.getInt()), static_cast<CID>(second.getInt()), width.getNum() * 0.001 });
                } else {
                    error(syntaxError, -1, "Bad widths array in Type 0 font");
                }
                // The triple is consumed even if its width was bad, which keeps the next group
                // aligned.
                i += 3;
            } else {
                error(syntaxError, -1, "Bad widths array in Type 0 font");
                i += 1;
            }
        } else if (first.isInt() && second.isArray()) {
            const int n = second.arrayGetLength();
            // Subtracting n from INT_MAX, rather than adding it to the first CID, tests the end of
            // the run without overflowing. A run that fails the test is skipped.
            if (first.getInt() < INT_MAX - n) {
                CID cid = static_cast<CID>(first.getInt());
                for (int k = 0; k < n; ++k) {
                    Object width = second.arrayGet(k);
                    if (width.isNum()) {
                        widths.push_back({ cid, cid, width.getNum() * 0.001 });
                        ++cid;
                    } else {
                        error(syntaxError, -1, "Bad widths array in Type 0 font");
                    }
                }
            }
            i += 2;
        } else {
            error(syntaxError, -1, "Bad widths array in Type 0 font");
            // With no recognizable group here, moving on by one element gives the loop a chance to
            // find the next valid group.
            i += 1;
        }
    }
    // findRange depends on this order. Entries with the same first CID end up in no guaranteed
    // order, because std::sort is not stable.
    std::sort(widths.begin(), widths.end(), [](const CIDWidthRange &a, const CIDWidthRange &b) { return a.first < b.first; });
}

// Reads the vertical counterparts of DW and W. Each W2 record holds the vertical advance followed
// by the x and y of the origin, so 7 9 -900 500 800 gives CIDs 7 to 9 an advance of -0.9 and an
// origin of (0.5, 0.8).
void GfxCIDFont::readVerticalMetrics(Dict *descendant)
{
    if (Object dw2 = descendant->lookup("DW2"); dw2.isArray() && dw2.arrayGetLength() == 2) {
        if (Object vy = dw2.arrayGet(0); vy.isNum()) {
            defVY = vy.getNum() * 0.001;
        }
        if (Object height = dw2.arrayGet(1); height.isNum()) {
            defHeight = height.getNum() * 0.001;
        }
    }

    Object w2 = descendant->lookup("W2");
    if (!w2.isArray()) {
        return;
    }
    const int length = w2.arrayGetLength();
    int i = 0;
    while (i + 1 < length) {
        Object first = w2.arrayGet(i);
        Object second = w2.arrayGet(i + 1);
        // The range form needs five elements. A shorter tail drops to the last branch, which
        // reports it and steps one element on.
        if (first.isInt() && second.isInt() && i + 4 < length) {
            Object height = w2.arrayGet(i + 2);
            Object vx = w2.arrayGet(i + 3);
            Object vy = w2.arrayGet(i + 4);
            if (height.isNum() && vx.isNum() && vy.isNum()) {
                verticalMetrics.push_back({ static_cast<CID>(first.getInt()), static_cast<CID>(second.getInt()), height.getNum() * 0.001, vx.getNum() * 0.001, vy.getNum() * 0.001 });
            } else {
                error(syntaxError, -1, "Bad widths (W2) array in Type 0 font");
            }
            i += 5;
        } else if (first.isInt() && second.isArray()) {
            CID cid = static_cast<CID>(first.getInt());
            for (int k = 0; k < second.arrayGetLength(); k += 3) {
                Object height = second.arrayGet(k);
                Object vx = second.arrayGet(k + 1);
                Object vy = second.arrayGet(k + 2);
                if (height.isNum() && vx.isNum() && vy.isNum()) {
                    verticalMetrics.push_back({ cid, cid, height.getNum() * 0.001, vx.getNum() * 0.001, vy.getNum() * 0.001 });
                    ++cid;
                } else {
                    error(syntaxError, -1, "Bad widths (W2) array in Type 0 font");
                }
            }
            i += 2;
        } else {
            error(syntaxError, -1, "Bad widths (W2) array in Type 0 font");
            i += 1;
        }
    }
    // Sorted for findRange, as the widths are.
    std::sort(verticalMetrics.begin(), verticalMetrics.end(), [](const CIDVerticalMetricsRange &a, const CIDVerticalMetricsRange &b) { return a.first < b.first; });
}

// Zero is horizontal writing, which is also the answer when no CMap was loaded.
int GfxCIDFont::getWMode() const
{
    return cMap ? cMap->getWMode() : 0;
}

const GooString *GfxCIDFont::getCollection() const
{
    return cMap ? cMap->getCollection() : nullptr;
}

double GfxCIDFont::getWidth(CID cid) const
{
    const CIDWidthRange *range = findRange(widths, cid);
    return range ? range->width : defWidth;
}

double GfxCIDFont::getWidth(const char *s, int len) const
{
    if (!cMap) {
        return defWidth;
    }
    // lookupCID insists on these outputs, but a width depends on the CID alone.
    CharCode code;
    int used;
    return getWidth(cMap->lookupCID(s, len, &code, &used));
}

// Decodes one character and returns the number of bytes it used. The value stored in code is the
// CID, not the bytes of the string. A horizontal font gets an x advance and a zero origin; a
// vertical one gets a y advance and an origin offset.
int GfxCIDFont::getNextChar(const char *s, int len, CharCode *code, const Unicode **u, int *uLen, double *dx, double *dy, double *originX, double *originY) const
{
    *u = nullptr;
    *uLen = 0;
    if (!cMap) {
        *code = 0;
        *dx = *dy = *originX = *originY = 0;
        // Returning 1 rather than 0 lets a caller that advances by the result reach the end of its
        // string.
        return 1;
    }

    CharCode c;
    int used = 1;
    const CID cid = cMap->lookupCID(s, len, &c, &used);
    // Keeps the result at least 1 and within the string: 4 bytes reported with len 2 becomes 2.
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    used = std::clamp(used, 1, std::max(len, 1));
    *code = cid;

    if (toUnicode) {
        CharCode key = cid;
        // A ToUnicode map from the PDF is keyed by character code, so the code is rebuilt from its
        // bytes: 0x12 0x34 gives 0x1234. Maps made from the collection are keyed by CID.
        if (hasToUnicode) {
            key = 0;
            for (int i = 0; i < used && i < len; ++i) {
                key = (key << 8) | static_cast<unsigned char>(s[i]);
            }
        }
        *uLen = toUnicode->lookupUnicode(key, u);
    }

    if (cMap->getWMode() == 0) {
        *dx = getWidth(cid);
        *dy = *originX = *originY = 0;
    } else {
        *dx = 0;
        *dy = defHeight;
        *originX = getWidth(cid) / 2;
        *originY = defVY;
        // The defaults set above center the origin on the glyph's width; an entry from W2 replaces
        // all three values together.
        if (const CIDVerticalMetricsRange *range = findRange(verticalMetrics, cid)) {
            *dy = range->height;
            *originX = range->vx;
            *originY = range->vy;
        }
    }
    return used;
}

// Looks up a code point in one cmap and, for vertical text, swaps the glyph for its vertical form.
// When there is no such form the upright glyph is kept.
int GfxCIDFont::mapCodeToGID(const FoFiTrueType *ff, int cmapIndex, Unicode unicode, bool vertical) const
{
    const int gid = ff->mapCodeToGID(cmapIndex, unicode);
    if (vertical && gid > 0) {
        if (const unsigned int vgid = ff->mapToVertGID(static_cast<unsigned int>(gid))) {
            return static_cast<int>(vgid & 0xffff);
        }
    }
    return gid;
}

std::vector<int> GfxCIDFont::getCodeToGIDMap(FoFiTrueType *ff) const
{
    const GooString *cMapCollection = getCollection();
    if (!cMapCollection) {
        return {};
    }
    // An embedded program comes with its own map (empty for the identity).
    if (getEmbeddedFontRef() != Ref::INVALID()) {
        return cidToGID;
    }

    // Prefers the full Unicode table (3, 10), then the Windows BMP table (3, 1), then a platform 0
    // table. For tables (0, 3), (3, 1), (3, 10) the choice moves through 0, 1 and 2, and the loop
    // stops at the last.
    int cmap = -1;
    for (int i = 0; i < ff->getNumCmaps(); ++i) {
        const int platform = ff->getCmapPlatform(i);
        const int encoding = ff->getCmapEncoding(i);
        if (platform == 3 && encoding == 10) {
            cmap = i;
            break;
        }
        if (platform == 3 && encoding == 1) {
            cmap = i;
        } else if (platform == 0 && cmap < 0) {
            cmap = i;
        }
    }
    if (cmap < 0) {
        return {};
    }

    const bool vertical = getWMode() != 0;
    // Two slots for each CID, because several code points may lead to one CID: CID 5 owns entries
    // 10 and 11. Zero marks a free slot.
    std::vector<Unicode> hmap(cidLimit * 2, 0);
    std::vector<Unicode> vmap;
    std::vector<Unicode> tmap;

    if (const CIDCollection *known = findCIDCollection(*cMapCollection)) {
        const GooString toUnicodeName(known->toUnicodeFile);
        if (std::unique_ptr<CharCodeToUnicode> text = CharCodeToUnicode::loadToUnicodeFile(&toUnicodeName, 16)) {
            tmap.assign(cidLimit, 0);
            for (CID cid = 0; cid < cidLimit; ++cid) {
                const Unicode *points;
                // CIDs that stand for a sequence are left at zero, since a cmap lookup takes a
                // single code point.
                if (text->lookupUnicode(cid, &points) == 1) {
                    tmap[cid] = points[0];
                }
            }
        }
        for (const char *cMapName : known->unicodeCMaps) {
            const GooString nameString(cMapName);
            std::shared_ptr<CMap> unicodeCMap = globalParams ? globalParams->getCMap(cMapCollection, &nameString) : nullptr;
            if (!unicodeCMap) {
                continue;
            }
            if (unicodeCMap->getWMode() != 0) {
                // Allocated on first use, so an empty vmap tells the loop below that no vertical
                // CMap was found.
                if (vmap.empty()) {
                    vmap.assign(cidLimit, 0);
                }
                unicodeCMap->buildReverseMap(vmap.data(), cidLimit, 1);
            } else {
                unicodeCMap->buildReverseMap(hmap.data(), cidLimit * 2, 2);
            }
        }
        // Must come before the mapping loop, whose vertical lookups ask the font for substitutes
        // under this script and language.
        ff->setupGSUB(known->scriptTag, known->languageTag);
    } else {
        if (*cMapCollection == "Adobe-Identity") {
            error(syntaxError, -1, "non-embedded font using identity encoding: {0:s}", name ? name->c_str() : "(null)");
        } else {
            error(syntaxError, -1, "Unknown character collection {0:t}", cMapCollection);
        }
        if (!toUnicode) {
            return {};
        }
        for (CID cid = 0; cid < cidLimit; ++cid) {
            const Unicode *points;
            if (toUnicode->lookupUnicode(cid, &points) > 0) {
                hmap[cid * 2] = points[0];
            }
        }
    }

    // Candidates are tried in order until one gives a nonzero glyph: both horizontal code points,
    // the vertical ones, then the collection's text mapping. Glyph 0 is the missing glyph, so it
    // counts as a failure at each step.
    std::vector<int> map(cidLimit, 0);
    for (CID cid = 0; cid < cidLimit; ++cid) {
        const Unicode first = hmap[cid * 2];
        const Unicode second = hmap[cid * 2 + 1];
        int gid = first ? mapCodeToGID(ff, cmap, first, false) : 0;
        if (gid == 0 && second) {
            gid = mapCodeToGID(ff, cmap, second, false);
        }
        if (gid == 0 && !vmap.empty() && vmap[cid]) {
            gid = mapCodeToGID(ff, cmap, vmap[cid], true);
            // The text mapping is tried with vertical substitution here, ahead of the plain
            // attempt below.
            if (gid == 0 && !tmap.empty() && tmap[cid]) {
                gid = mapCodeToGID(ff, cmap, tmap[cid], true);
            }
        }
        if (gid == 0 && !tmap.empty() && tmap[cid]) {
            gid = mapCodeToGID(ff, cmap, tmap[cid], false);
        }
        if (gid == 0 && isSpaceCharacter(first)) {
            gid = mapCodeToGID(ff, cmap, 0x20, vertical);
        }
        // Negative results become glyph 0, and the mask keeps the index within 16 bits.
        map[cid] = std::max(gid, 0) & 0xffff;
    }
    return map;
}
