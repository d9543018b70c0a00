#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/Export.h"
#include "syntax/Object.h"

class Dict;
class GfxFont;
class GfxFontCache;
class XRef;

// The fonts of one Font resource dictionary, loaded at once and found by
// resource tag. Every font gets a Ref for per-document caches: its own, or
// for a font stored directly in the Font dictionary an invented one that
// names its place (or, inside a direct Font dictionary, its contents).
class VELDRIN_EXPORT GfxFontTable
{
public:
    // fontDictRef: the reference the Font dictionary was stored under, or
    // (-1, -1) when it is stored directly. With a cache, fonts whose
    // reference names an object of the file come from it and go into it.
    GfxFontTable(XRef *xref, Ref fontDictRef, Dict *fontDict, GfxFontCache *cache = nullptr);
    ~GfxFontTable();
    GfxFontTable(const GfxFontTable &) = delete;
    GfxFontTable &operator=(const GfxFontTable &) = delete;

    // The first font with this tag, or an empty pointer.
    std::shared_ptr<GfxFont> lookup(std::string_view tag) const;

    // One slot per entry of the Font dictionary, empty where no usable font
    // was found.
    const std::vector<std::shared_ptr<GfxFont>> &getFonts() const { return fonts; }

    // The number of the invented reference of a direct font dictionary inside
    // a direct Font dictionary: a hash of its contents.
    static int hashFontObject(const Object &fontDict);

private:
    std::vector<std::shared_ptr<GfxFont>> fonts;
};
