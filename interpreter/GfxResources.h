#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/Export.h"
#include "syntax/Object.h"

class Dict;
class GfxFont;
class GfxFontCache;
class GfxFontTable;
class GfxPattern;
class GfxShading;
class GfxState;
class OutputDev;
class XRef;

// A cache of at most `capacity` owned values, most recently used first.
template<typename Key, typename Value>
class LruCache
{
public:
    explicit LruCache(size_t capacityA) : capacity(capacityA) { }

    // The value (borrowed) or null; a hit moves to the front.
    Value *lookup(const Key &key)
    {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].first == key) {
                if (i > 0) {
                    std::rotate(entries.begin(), entries.begin() + i, entries.begin() + i + 1);
                }
                return entries[0].second.get();
            }
        }
        return nullptr;
    }

    // Inserts at the front, dropping the least recently used entry when full.
    void put(const Key &key, std::unique_ptr<Value> value)
    {
        if (capacity == 0) {
            return;
        }
        if (entries.size() == capacity) {
            entries.pop_back();
        }
        entries.emplace(entries.begin(), key, std::move(value));
    }

    size_t size() const { return entries.size(); }

private:
    size_t capacity;
    std::vector<std::pair<Key, std::unique_ptr<Value>>> entries;
};

// One level of named resources, chained to the enclosing level. Lookups walk
// the chain from this level outward, so inner names hide outer ones.
class VELDRIN_EXPORT GfxResources
{
public:
    // resDict may be null; next is the enclosing level (borrowed). Fonts
    // come from and go to fontCache when one is given.
    GfxResources(XRef *xrefA, Dict *resDict, GfxResources *nextA, GfxFontCache *fontCache = nullptr);
    GfxResources(const GfxResources &) = delete;
    GfxResources &operator=(const GfxResources &) = delete;
    ~GfxResources();

    std::shared_ptr<GfxFont> lookupFont(const char *name);
    std::shared_ptr<const GfxFont> lookupFont(const char *name) const;
    Object lookupXObject(const char *name);
    Object lookupXObjectNF(const char *name);
    Object lookupMarkedContentNF(const char *name);
    // The null object, without a message, when no level has the name.
    Object lookupColorSpace(const char *name);
    // Parsed by the pattern and shading code, starting their own lookups at
    // the level where the name was found. (Defined with those parsers.)
    std::unique_ptr<GfxPattern> lookupPattern(const char *name, OutputDev *out, GfxState *state);
    std::unique_ptr<GfxShading> lookupShading(const char *name, OutputDev *out, GfxState *state);
    // Indirect graphics-state dictionaries are fetched once per level and
    // kept in a two-entry cache.
    Object lookupGState(const char *name);
    Object lookupGStateNF(const char *name);

    GfxResources *getNext() const { return next; }

private:
    // The entry `name` of the category `member` at the first level that has
    // it (not null), with its Ref (when ref is given and the entry is a reference) and the
    // level in *level; the null object when none.
    Object lookupInChain(Object GfxResources::*member, const char *name, bool resolve, Ref *ref, const GfxResources **level) const;
    std::shared_ptr<GfxFont> doLookupFont(const char *name) const;

    std::unique_ptr<GfxFontTable> fonts;
    Object xObjDict;
    Object colorSpaceDict;
    Object patternDict;
    Object shadingDict;
    Object gStateDict;
    LruCache<Ref, Object> gStateCache;
    XRef *xref;
    Object propertiesDict;
    GfxResources *next;
    // Indirect shadings parsed at this level, by object number and device:
    // pages that paint one shading many times (each with its functions and
    // sample tables) parse it once and hand out copies.
    struct ShadingKey
    {
        Ref ref;
        const OutputDev *out;
        bool operator==(const ShadingKey &) const = default;
    };
    LruCache<ShadingKey, GfxShading> shadingCache;
};
