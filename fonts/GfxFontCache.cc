/*
 * Keeps shared fonts by reference and resource tag behind one mutex, in a cache that a document
 * creates on first request.
 */
#include "fonts/GfxFontCache.h"

#include "document/PDFDoc.h"
#include "fonts/GfxFont.h"
#include "syntax/XRef.h"

std::shared_ptr<GfxFont> GfxFontCache::lookup(Ref ref, std::string_view tag) const
{
    const Key key { ref, std::string(tag) };
    std::scoped_lock locked(mutex);
    const auto it = fonts.find(key);
    return it == fonts.end() ? nullptr : it->second;
}

void GfxFontCache::insert(const std::shared_ptr<GfxFont> &font)
{
    if (!font || !font->isOk() || font->getType() == GfxFontType::Type3) {
        return;
    }
    std::scoped_lock locked(mutex);
    if (fonts.size() < maxFonts) {
        // emplace leaves an existing entry alone, so when two threads build the same font the
        // first one stored stays. A full cache evicts nothing and ignores newcomers.
        fonts.emplace(Key { font->getRef(), font->getTag() }, font);
    }
}

GfxFontCache *unmodifiedDocumentFontCache(PDFDoc *doc)
{
    return doc && doc->getXRef() && !doc->getXRef()->isModified() ? doc->getFontCache() : nullptr;
}

GfxFontCache *PDFDoc::getFontCache()
{
    std::call_once(fontCacheOnce, [this] { fontCache = std::make_shared<GfxFontCache>(); });
    return fontCache.get();
}
