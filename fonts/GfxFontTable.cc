/*
 * Turns the entries of a Font resource dictionary into a vector of fonts, slot i belonging to
 * entry i, which lookup then searches by tag. The constructor does all loading: for each entry it
 * asks the cache where the reference allows it, otherwise fetches the dictionary, settles on a
 * reference and has the font made. Fonts stored directly get an invented reference, from their
 * position when the enclosing dictionary has a reference and from a content hash otherwise.
 * Entries that fail leave their slot empty, so users of the vector must expect null pointers.
 */
#include "fonts/GfxFontTable.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "base/Error.h"
#include "fonts/GfxFont.h"
#include "fonts/GfxFontCache.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

// 32-bit FNV-1a over a serialisation of a direct object.
class FontHasher
{
public:
    // Feeds a one-letter type tag before the value, so that the integer 1 and the real 1.0 give
    // different input. References are hashed by number and generation without being fetched, so
    // the walk stays within the direct object and needs no XRef.
    void hash(const Object &obj, int depth)
    {
        switch (obj.getType()) {
        case objBool:
            bytes("b");
            byte(obj.getBool() ? 1 : 0);
            break;
        case objInt:
            bytes("i");
            word(static_cast<uint32_t>(obj.getInt()));
            break;
        case objReal: {
            bytes("r");
            const double value = obj.getReal();
            uint64_t bits;
            // Copies the bit pattern instead of converting the number, so reals that differ in any
            // bit hash differently, 0.0 and -0.0 included.
            std::memcpy(&bits, &value, sizeof(bits));
            for (int i = 0; i < 8; ++i) {
                byte(static_cast<unsigned char>(bits >> (8 * i)));
            }
            break;
        }
        case objString:
            bytes("s");
            bytes(*obj.getString());
            break;
        case objName:
            bytes("n");
            bytes(obj.getName());
            break;
        case objNull:
            bytes("z");
            break;
        case objArray: {
            bytes("a");
            const Array *array = obj.getArray();
            word(static_cast<uint32_t>(array->getLength()));
            for (int i = 0; i < array->getLength() && depth < maxDepth; ++i) {
                hash(array->getNF(i), depth + 1);
            }
            break;
        }
        case objDict: {
            bytes("d");
            const Dict *dict = obj.getDict();
            // The entry count goes in before the entries, which separates an empty container from
            // its neighbours. Entries follow in stored order, so the same keys in another order
            // give another sequence.
            word(static_cast<uint32_t>(dict->getLength()));
            for (int i = 0; i < dict->getLength() && depth < maxDepth; ++i) {
                bytes(dict->getKey(i));
                hash(dict->getValNF(i), depth + 1);
            }
            break;
        }
        case objStream:
            break;
        case objRef:
            bytes("f");
            word(static_cast<uint32_t>(obj.getRefNum()));
            word(static_cast<uint32_t>(obj.getRefGen()));
            break;
        default:
            bytes("u");
            break;
        }
    }

    uint32_t value() const { return h; }

private:
    // Parsed objects are nested far less deeply; this only bounds the walk.
    static constexpr int maxDepth = 1000;

    void byte(unsigned char b)
    {
        h ^= b;
        h *= 0x01000193u;
    }
    void bytes(std::string_view s)
    {
        for (char c : s) {
            byte(static_cast<unsigned char>(c));
        }
    }
    void word(uint32_t w)
    {
        // Low byte first by shifting, so the result does not depend on the byte order of the
        // machine.
        for (int i = 0; i < 4; ++i) {
            byte(static_cast<unsigned char>(w >> (8 * i)));
        }
    }

    uint32_t h = 0x811c9dc5u;
};

// Added to the generation of invented references so that they cannot be
// mistaken for objects of the file.
constexpr int inventedGeneration = 100000;

} // namespace

int GfxFontTable::hashFontObject(const Object &fontDict)
{
    FontHasher hasher;
    hasher.hash(fontDict, 0);
    const uint32_t h = hasher.value();
    // Folds the top bit into the lowest one to get a non-negative int: 0x80000005 becomes 5 ^ 1 =
    // 4.
    return static_cast<int>((h & 0x7fffffffu) ^ (h >> 31));
}

GfxFontTable::GfxFontTable(XRef *xref, Ref fontDictRef, Dict *fontDict, GfxFontCache *cache)
{
    // All slots exist as null pointers from the start, so every continue below leaves a valid
    // empty slot and the indices keep matching the dictionary.
    fonts.resize(static_cast<size_t>(fontDict->getLength()));
    for (int i = 0; i < fontDict->getLength(); ++i) {
        const Object &stored = fontDict->getValNF(i);
        const char *tag = fontDict->getKey(i);
        // A cached font saves even fetching its dictionary.
        if (cache && stored.isRef()) {
            if (std::shared_ptr<GfxFont> known = cache->lookup(stored.getRef(), tag)) {
                fonts[static_cast<size_t>(i)] = std::move(known);
                continue;
            }
        }
        Object value = stored.fetch(xref);
        if (!value.isDict()) {
            error(syntaxError, -1, "font resource is not a dictionary");
            continue;
        }
        Ref ref;
        // A hashed reference may name two fonts: those are never shared.
        bool shareable = cache != nullptr;
        if (stored.isRef()) {
            ref = stored.getRef();
        } else if (fontDictRef != Ref::INVALID()) {
            // Entry 2 of a Font dictionary stored as object 17 gets number 2 and generation
            // 100017. The sum is formed in long long and capped at INT_MAX, because a large object
            // number would overflow int.
            ref = { i, static_cast<int>(std::min<long long>(INT_MAX, static_cast<long long>(inventedGeneration) + fontDictRef.num)) };
            if (std::shared_ptr<GfxFont> known = shareable ? cache->lookup(ref, tag) : nullptr) {
                fonts[static_cast<size_t>(i)] = std::move(known);
                continue;
            }
        } else {
            // With no enclosing reference a position would not tell two dictionaries apart, so the
            // contents supply the number.
            ref = { hashFontObject(value), inventedGeneration };
            shareable = false;
        }
        std::shared_ptr<GfxFont> font = GfxFont::makeFont(xref, tag, ref, value.getDict());
        if (font->isOk()) {
            if (shareable) {
                // Only fonts that pass isOk are inserted, and this must come before the move
                // below, which empties the pointer.
                cache->insert(font);
            }
            fonts[static_cast<size_t>(i)] = std::move(font);
        }
    }
}

GfxFontTable::~GfxFontTable() = default;

std::shared_ptr<GfxFont> GfxFontTable::lookup(std::string_view tag) const
{
    for (const std::shared_ptr<GfxFont> &font : fonts) {
        // The null test has to come first, since failed entries keep their empty slots.
        if (font && font->getTag() == tag) {
            return font;
        }
    }
    return {};
}
