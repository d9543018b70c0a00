/*
 * Resolves the names used in page content to fonts, objects, colour spaces, patterns, shadings and
 * graphics states. The constructor keeps the category dictionaries of a level, and lookupInChain
 * is the search those categories share; fonts have a walk of their own, as they sit in a table and
 * not in a plain dictionary. Pattern and shading lookups also learn from the search at which level
 * the name was found and parse the entry there. Two small caches hold fetched graphics states and
 * parsed shadings; callers get copies, so a later eviction leaves their results intact.
 */
#include "interpreter/GfxResources.h"

#include "base/Error.h"
#include "fonts/GfxFont.h"
#include "fonts/GfxFontTable.h"
#include "interpreter/GfxPattern.h"
#include "interpreter/GfxShading.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace {

// A category entry counts only when it is a dictionary.
Object categoryEntry(Dict *resDict, const char *key)
{
    Object entry = resDict->lookup(key);
    // Anything else becomes null, and the isDict test in lookupInChain then passes over the
    // category, so a malformed one does not end the search.
    return entry.isDict() ? std::move(entry) : Object::null();
}

} // namespace

GfxResources::GfxResources(XRef *xrefA, Dict *resDict, GfxResources *nextA, GfxFontCache *fontCache)
    : xObjDict(Object::null()),
      colorSpaceDict(Object::null()),
      patternDict(Object::null()),
      shadingDict(Object::null()),
      gStateDict(Object::null()),
      gStateCache(2),
      xref(xrefA),
      propertiesDict(Object::null()),
      next(nextA),
      shadingCache(4)
{
    // A level without a dictionary keeps null categories and no font table, yet stays in the
    // chain: lookups pass through it to next.
    if (!resDict) {
        return;
    }
    Ref fontDictRef = Ref::INVALID();
    Object fontDict = resDict->lookup("Font", &fontDictRef);
    if (fontDict.isDict()) {
        fonts = std::make_unique<GfxFontTable>(xref, fontDictRef, fontDict.getDict(), fontCache);
    }
    xObjDict = categoryEntry(resDict, "XObject");
    colorSpaceDict = categoryEntry(resDict, "ColorSpace");
    patternDict = categoryEntry(resDict, "Pattern");
    shadingDict = categoryEntry(resDict, "Shading");
    gStateDict = categoryEntry(resDict, "ExtGState");
    propertiesDict = categoryEntry(resDict, "Properties");
}

GfxResources::~GfxResources() = default;

Object GfxResources::lookupInChain(Object GfxResources::*member, const char *name, bool resolve, Ref *ref, const GfxResources **level) const
{
    for (const GfxResources *resources = this; resources; resources = resources->next) {
        const Object &category = resources->*member;
        if (!category.isDict()) {
            continue;
        }
        // When ref is given it is cleared at each level, so a reference met further in, whose
        // target was null, is not reported for a direct entry found further out.
        Object entry;
        if (!resolve) {
            entry = category.dictLookupNF(name).copy();
        } else if (ref) {
            *ref = Ref::INVALID();
            entry = category.getDict()->lookup(name, ref);
        } else {
            entry = category.dictLookup(name);
        }
        // A null entry counts as absent and the walk goes on. With resolve false an indirect entry
        // arrives as a reference, which is not null, so it ends the walk whatever its target is.
        if (!entry.isNull()) {
            if (level) {
                *level = resources;
            }
            return entry;
        }
    }
    return Object::null();
}

std::shared_ptr<GfxFont> GfxResources::doLookupFont(const char *name) const
{
    for (const GfxResources *resources = this; resources; resources = resources->next) {
        if (resources->fonts) {
            if (std::shared_ptr<GfxFont> font = resources->fonts->lookup(name)) {
                return font;
            }
        }
    }
    error(syntaxError, -1, "Unknown font tag '{0:s}'", name);
    return nullptr;
}

std::shared_ptr<GfxFont> GfxResources::lookupFont(const char *name)
{
    return doLookupFont(name);
}

std::shared_ptr<const GfxFont> GfxResources::lookupFont(const char *name) const
{
    return doLookupFont(name);
}

Object GfxResources::lookupXObject(const char *name)
{
    Object obj = lookupInChain(&GfxResources::xObjDict, name, true, nullptr, nullptr);
    if (obj.isNull()) {
        error(syntaxError, -1, "XObject '{0:s}' is unknown", name);
    }
    return obj;
}

Object GfxResources::lookupXObjectNF(const char *name)
{
    Object obj = lookupInChain(&GfxResources::xObjDict, name, false, nullptr, nullptr);
    if (obj.isNull()) {
        error(syntaxError, -1, "XObject '{0:s}' is unknown", name);
    }
    return obj;
}

Object GfxResources::lookupMarkedContentNF(const char *name)
{
    Object obj = lookupInChain(&GfxResources::propertiesDict, name, false, nullptr, nullptr);
    if (obj.isNull()) {
        error(syntaxError, -1, "Marked Content '{0:s}' is unknown", name);
    }
    return obj;
}

Object GfxResources::lookupColorSpace(const char *name)
{
    return lookupInChain(&GfxResources::colorSpaceDict, name, true, nullptr, nullptr);
}

Object GfxResources::lookupGStateNF(const char *name)
{
    Object obj = lookupInChain(&GfxResources::gStateDict, name, false, nullptr, nullptr);
    if (obj.isNull()) {
        error(syntaxError, -1, "ExtGState '{0:s}' is unknown", name);
    }
    return obj;
}

Object GfxResources::lookupGState(const char *name)
{
    Object obj = lookupGStateNF(name);
    // Direct dictionaries have no reference to serve as key and skip the cache, as does the null
    // object of an unknown name, already reported by lookupGStateNF.
    if (!obj.isRef()) {
        return obj;
    }
    const Ref ref = obj.getRef();
    // The cache belongs to the level that was asked, even if the name was found further out.
    if (Object *cached = gStateCache.lookup(ref)) {
        return cached->copy();
    }
    auto fetched = std::make_unique<Object>(xref ? xref->fetch(ref) : Object::null());
    // The copy is taken first because put takes ownership of fetched. Without an xref the result
    // is a null object, cached like any other.
    Object result = fetched->copy();
    gStateCache.put(ref, std::move(fetched));
    return result;
}

std::unique_ptr<GfxPattern> GfxResources::lookupPattern(const char *name, OutputDev *out, GfxState *state)
{
    Ref ref = Ref::INVALID();
    const GfxResources *level = nullptr;
    // The level found is passed on to the parser; a direct pattern has no object number and is
    // given -1 instead.
    Object obj = lookupInChain(&GfxResources::patternDict, name, true, &ref, &level);
    if (obj.isNull()) {
        error(syntaxError, -1, "Unknown pattern '{0:s}'", name);
        return nullptr;
    }
    // The levels of a chain are never const; lookupInChain is shared with
    // the const lookups.
    return GfxPattern::parse(const_cast<GfxResources *>(level), &obj, out, state, ref == Ref::INVALID() ? -1 : ref.num);
}

std::unique_ptr<GfxShading> GfxResources::lookupShading(const char *name, OutputDev *out, GfxState *state)
{
    const GfxResources *level = nullptr;
    Ref ref = Ref::INVALID();
    Object obj = lookupInChain(&GfxResources::shadingDict, name, true, &ref, &level);
    if (obj.isNull()) {
        error(syntaxError, -1, "Unknown shading '{0:s}'", name);
        return nullptr;
    }
    // The cache of the level holding the name is used, so inner levels that reach the same shading
    // share one parsed object.
    auto *owner = const_cast<GfxResources *>(level);
    if (ref == Ref::INVALID()) {
        return GfxShading::parse(owner, &obj, out, state);
    }
    const ShadingKey key { ref, out };
    if (const GfxShading *cached = owner->shadingCache.lookup(key)) {
        return cached->copy();
    }
    std::unique_ptr<GfxShading> shading = GfxShading::parse(owner, &obj, out, state);
    // A failed parse is not stored and is tried again next time. put does not look for an existing
    // key, so it must follow a failed lookup, as here.
    if (shading) {
        owner->shadingCache.put(key, shading->copy());
    }
    return shading;
}
