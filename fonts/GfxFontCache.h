#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/Export.h"
#include "syntax/Object.h"

class GfxFont;
class PDFDoc;

// The fonts that display passes of one document have built, so that each
// font dictionary and its program are read once per document instead of
// once per page. Safe to use from several threads. Only fonts that keep no
// objects of the pass's cross-reference table are held (not Type 3 fonts),
// and at most maxFonts of them.
class VELDRIN_EXPORT GfxFontCache
{
public:
    static constexpr size_t maxFonts = 256;

    // The font built under this reference and resource tag, or empty.
    std::shared_ptr<GfxFont> lookup(Ref ref, std::string_view tag) const;
    // Keeps font (built ok) unless it is a Type 3 font or the cache is full.
    void insert(const std::shared_ptr<GfxFont> &font);

private:
    struct Key
    {
        Ref ref;
        std::string tag;
        bool operator<(const Key &other) const { return ref < other.ref || (ref == other.ref && tag < other.tag); }
    };

    mutable std::mutex mutex;
    std::map<Key, std::shared_ptr<GfxFont>, std::less<>> fonts;
};

// The document's font cache while its table is unedited, else null: an edit
// may change a font dictionary a cached font was built from.
VELDRIN_EXPORT GfxFontCache *unmodifiedDocumentFontCache(PDFDoc *doc);
