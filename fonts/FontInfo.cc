#include "fonts/FontInfo.h"

#include <algorithm>

#include "document/PDFDoc.h"
#include "document/Page.h"
#include "fonts/GfxFontTable.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace {

// Forms nest far less deeply in real documents; this bounds the walk over a
// chain of distinct forms.
constexpr int maxResourceDepth = 100;

// The entries of a font dictionary that can still add a font: when every
// entry is a reference, those not recorded yet (pages share their fonts, and
// building a font reads its program again only to record nothing); a
// dictionary holding fonts directly is taken whole, since their invented
// references depend on where they stand. Null when nothing is left.
Object fontsNotSeen(const Object &fontDict, XRef *xref, const std::unordered_set<Ref> &seen)
{
    const Dict *fonts = fontDict.getDict();
    int unseen = 0;
    for (int i = 0; i < fonts->getLength(); ++i) {
        const Object &stored = fonts->getValNF(i);
        if (!stored.isRef()) {
            return fontDict.copy();
        }
        unseen += !seen.contains(stored.getRef());
    }
    if (unseen == fonts->getLength()) {
        return fontDict.copy();
    }
    if (unseen == 0) {
        return Object::null();
    }
    Object rest(new Dict(xref));
    for (int i = 0; i < fonts->getLength(); ++i) {
        const Object &stored = fonts->getValNF(i);
        if (!seen.contains(stored.getRef())) {
            rest.dictAdd(fonts->getKey(i), stored.copy());
        }
    }
    return rest;
}

} // namespace

FontInfo::FontInfo(GfxFont *font, XRef *xref)
    : name(font->getName()), encoding(), type(font->getType()), subset(font->isSubset()), hasToUnicode(font->hasToUnicodeMap()), fontRef(font->getRef())
{
    if (type == GfxFontType::Type3) {
        embedded = true;
        embRef = Ref::INVALID();
    } else {
        embRef = font->getEmbeddedFontRef();
        embedded = embRef != Ref::INVALID();
    }
    if (!embedded) {
        GooString substitute;
        std::optional<GfxFontLoc> loc = font->locateFont(xref, nullptr, &substitute);
        if (loc && loc->kind == FontLocKind::ExternalFile) {
            file = loc->path;
        }
        if (!substitute.empty()) {
            substituteName = substitute;
        }
    }
    encoding = font->getEncodingName();
}

FontInfoScanner::FontInfoScanner(PDFDoc *docA, int firstPage) : doc(docA), currentPage(firstPage + 1) { }

FontInfoScanner::~FontInfoScanner() = default;

std::vector<FontInfo *> FontInfoScanner::scan(int nPages)
{
    std::vector<FontInfo *> list;
    const int pageCount = doc->getNumPages();
    if (currentPage > pageCount) {
        return list;
    }
    const int lastPage = static_cast<int>(std::min<long long>(static_cast<long long>(currentPage) + std::max(nPages, 0), pageCount + 1LL));

    std::unique_ptr<XRef> xref = doc->getXRef()->copy();
    for (int p = currentPage; p < lastPage; ++p) {
        Page *page = doc->getPage(p);
        if (!page) {
            continue;
        }
        if (Dict *resources = page->getResourceDictCopy(xref.get())) {
            const Object holder(resources);
            scanFonts(xref.get(), resources, &list);
        }
        for (Object &resources : page->getAnnotAppearanceResources()) {
            scanFonts(xref.get(), resources.getDict(), &list);
        }
    }
    currentPage = lastPage;
    return list;
}

bool FontInfoScanner::firstVisit(Ref ref)
{
    return ref == Ref::INVALID() || visitedObjects.insert(ref.num).second;
}

void FontInfoScanner::scanFonts(XRef *xref, Dict *resources, std::vector<FontInfo *> *list, int depth)
{
    Ref fontDictRef;
    Object fontDict = resources->lookup("Font", &fontDictRef);
    const Object fonts = fontDict.isDict() ? fontsNotSeen(fontDict, xref, fontsSeen) : Object::null();
    if (fonts.isDict()) {
        const GfxFontTable table(xref, fontDictRef, fonts.getDict());
        for (const std::shared_ptr<GfxFont> &font : table.getFonts()) {
            if (font && fontsSeen.insert(font->getRef()).second) {
                list->push_back(new FontInfo(font.get(), xref));
            }
        }
    }

    if (depth >= maxResourceDepth) {
        return;
    }
    for (const char *key : { "XObject", "Pattern" }) {
        Ref ref;
        Object objects = resources->lookup(key, &ref);
        if (!firstVisit(ref) || !objects.isDict()) {
            continue;
        }
        for (int i = 0; i < objects.dictGetLength(); ++i) {
            // The visit is decided on the stored reference: pages that
            // inherit one large resource dictionary would otherwise parse all
            // its XObjects again for every page only to skip them.
            const Object &stored = objects.getDict()->getValNF(i);
            if (stored.isRef() && !firstVisit(stored.getRef())) {
                continue;
            }
            Object entry = objects.getDict()->getVal(i);
            if (!entry.isStream()) {
                continue;
            }
            Ref resourcesRef;
            Object nested = entry.streamGetDict()->lookup("Resources", &resourcesRef);
            if (!firstVisit(resourcesRef)) {
                continue;
            }
            if (nested.isDict() && nested.getDict() != resources) {
                scanFonts(xref, nested.getDict(), list, depth + 1);
            }
        }
    }
}
