/*
 * Stores dictionary entries in one vector and finds them by a linear scan while there are few, by
 * binary search once they are sorted. Lookups go through findEntry, which may sort the entries as
 * a side effect, and adding a key clears the sorted flag again. Values are stored as given,
 * possibly as references, and the fetching methods resolve them through xref. Keys pack their text
 * into eight bytes or point to it, and a shared table built on first use supplies the frequent
 * long ones.
 */
#include "syntax/Dict.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/Error.h"
#include "base/Memory.h"
#include "syntax/XRef.h"

namespace {

// Below this size an unsorted dictionary is searched linearly.
constexpr size_t sortThreshold = 32;

// An inline key's tag byte is the low byte of the pointer form.
static_assert(std::endian::native == std::endian::little);

// Eight bytes less the tag byte and the terminating NUL.
constexpr size_t inlineCapacity = 6;

// Keys longer than an inline key that documents use over and over; a key
// found here costs no allocation.
constexpr std::string_view commonKeys[] = {
    "AcroForm", "ActualText", "Alternate", "AntiAlias", "AvgWidth", "Background", "BaseEncoding", "BaseFont", "BaseState", "BitsPerComponent",
    "BitsPerCoordinate", "BitsPerFlag", "BitsPerSample", "BlackIs1", "BlackPoint", "BleedBox", "CIDSystemInfo", "CIDToGIDMap", "CapHeight", "CharProcs",
    "CharSet", "CheckSum", "ColorSpace", "Colorants", "Columns", "Contents", "CreationDate", "Creator", "CropBox", "DecodeParms",
    "DescendantFonts", "Descent", "Differences", "EarlyChange", "EncodedByteAlign", "Encoding", "Encrypt", "EncryptMetadata", "EndOfBlock", "EndOfLine",
    "ExtGState", "Extends", "FirstChar", "FontBBox", "FontDescriptor", "FontFamily", "FontFile", "FontFile2", "FontFile3", "FontMatrix",
    "FontName", "FontStretch", "FontWeight", "FormType", "Function", "FunctionType", "Functions", "Interpolate", "ItalicAngle", "Keywords", "LastChar",
    "Leading", "Linearized", "MarkInfo", "MaxWidth", "MediaBox", "Metadata", "MissingWidth", "ModDate", "NeedAppearances", "OCProperties", "OpenAction",
    "Ordering", "Outlines", "PageLabels", "PageLayout", "PageMode", "PaintType", "ParentTree", "ParentTreeNextKey", "PatternType", "Predictor",
    "ProcSet", "Producer", "Properties", "QuadPoints", "Registry", "Resources", "RoleMap", "ShadingType", "StructParent",
    "StructParents", "StructTreeRoot", "SubFilter", "Subtype", "Supplement", "TilingType", "ToUnicode", "TrimBox", "UseCMap", "Version",
    "ViewerPreferences", "WhitePoint", "XHeight", "XObject", "XRefStm",
};

// Each common key in a 24-byte slot: its length in the first 4 bytes, the
// text (with its NUL) from byte 4, as in a heap key.
constexpr size_t slotSize = 24;
constexpr size_t commonKeyCount = std::size(commonKeys);

// A hash table over the common keys that is filled once and then only read. The text pointers it
// gives out stay its own, so a key holding one must not free it.
struct CommonKeyTable
{
    // With 8-byte alignment and 24-byte slots, each text starts 4 bytes past a multiple of 8. Its
    // address is therefore even, which keeps bit 0 clear as DictKey needs to tell a pointer from
    // an inline key.
    alignas(8) char slots[commonKeyCount * slotSize] = {};
    // Open addressing over slot numbers plus one; 0 is an empty bucket.
    std::array<uint16_t, 512> buckets = {};

    // FNV-1a in 32 bits; callers mask the result, which requires a power of two as the bucket
    // count.
    static uint32_t hash(std::string_view text)
    {
        uint32_t h = 2166136261u;
        for (unsigned char c : text) {
            h = (h ^ c) * 16777619u;
        }
        return h;
    }

    CommonKeyTable()
    {
        for (size_t i = 0; i < commonKeyCount; ++i) {
            const std::string_view key = commonKeys[i];
            const auto length = static_cast<uint32_t>(key.size());
            std::memcpy(slots + i * slotSize, &length, sizeof length);
            std::memcpy(slots + i * slotSize + 4, key.data(), key.size());
            size_t b = hash(key) & (buckets.size() - 1);
            // Linear probing. There are far fewer keys than the 512 buckets, so an empty one is
            // left to end this loop and the one in find.
            while (buckets[b]) {
                b = (b + 1) & (buckets.size() - 1);
            }
            buckets[b] = static_cast<uint16_t>(i + 1);
        }
    }

    const char *find(std::string_view key) const
    {
        for (size_t b = hash(key) & (buckets.size() - 1); buckets[b]; b = (b + 1) & (buckets.size() - 1)) {
            const char *text = slots + (buckets[b] - 1) * slotSize + 4;
            uint32_t length;
            std::memcpy(&length, text - 4, sizeof length);
            if (length == key.size() && std::memcmp(text, key.data(), length) == 0) {
                return text;
            }
        }
        return nullptr;
    }

    // Tells shared text from heap text by its address. The comparison uses integers because
    // ordering pointers into unrelated blocks has no specified result.
    bool holds(const char *text) const
    {
        const auto address = reinterpret_cast<uintptr_t>(text);
        return address >= reinterpret_cast<uintptr_t>(slots) && address < reinterpret_cast<uintptr_t>(slots + sizeof slots);
    }
};

// A key of six bytes or fewer would be stored inline and not be searched here. The upper limit is
// 19 characters: 4 length bytes, the text and its NUL fill 24.
static_assert(std::all_of(std::begin(commonKeys), std::end(commonKeys), [](std::string_view key) { return key.size() > inlineCapacity && key.size() + 5 <= slotSize; }));

const CommonKeyTable &commonKeyTable()
{
    static const CommonKeyTable table;
    return table;
}

} // namespace

DictKey::DictKey(std::string_view key)
{
    if (key.size() <= inlineCapacity) {
        std::memset(bytes, 0, sizeof bytes);
        // The length sits above the tag bit: "Type" gives 1 | 4 << 1 = 9, followed by the four
        // letters and the zeros from memset, which end the text.
        bytes[0] = static_cast<unsigned char>(1 | (key.size() << 1));
        std::memcpy(bytes + 1, key.data(), key.size());
        return;
    }
    if (key.size() + 5 <= slotSize) {
        if (const char *common = commonKeyTable().find(key)) {
            setPointer(common);
            return;
        }
    }
    // Names are limited in length by the lexer and keys built by the program
    // are short, so the length fits in 32 bits.
    const auto length = static_cast<uint32_t>(key.size());
    // Same layout as a table slot, so size() can read the length 4 bytes before the text in either
    // case.
    auto *block = static_cast<char *>(gmalloc(key.size() + 5));
    std::memcpy(block, &length, sizeof length);
    std::memcpy(block + 4, key.data(), key.size());
    block[4 + key.size()] = '\0';
    setPointer(block + 4);
}

DictKey::DictKey(const DictKey &other)
{
    std::memcpy(bytes, other.bytes, sizeof bytes);
    // The copied bytes are enough for inline and shared keys. Heap text is duplicated, since each
    // key frees its own block.
    if (!isInline() && !commonKeyTable().holds(pointer())) {
        const size_t length = other.size();
        auto *block = static_cast<char *>(gmalloc(length + 5));
        std::memcpy(block, other.pointer() - 4, length + 5);
        setPointer(block + 4);
    }
}

void DictKey::releaseText()
{
    if (!commonKeyTable().holds(pointer())) {
        // The block starts at the length, 4 bytes before the text, and free needs that address.
        std::free(const_cast<char *>(pointer()) - 4);
    }
}

Dict::Dict(XRef *xrefA) : xref(xrefA), ref(1), sorted(false) { }

// Takes no lock on dictA; Dict::copy holds it around this call. The sorted flag can be carried
// over because the entries keep their order.
Dict::Dict(const Dict *dictA) : xref(dictA->xref), ref(1), sorted(dictA->sorted.load())
{
    entries.reserve(dictA->entries.size());
    for (const Entry &entry : dictA->entries) {
        entries.emplace_back(entry.first, entry.second.copy());
    }
}

Dict::~Dict() = default;

Dict *Dict::copy(XRef *xrefA) const
{
    std::scoped_lock locker(mutex);
    auto *result = new Dict(this);
    result->xref = xrefA;
    // Nested dictionaries are replaced by copies, not rebound in place, so the originals keep
    // their own xref. Dictionaries inside arrays are not reached.
    for (Entry &entry : result->entries) {
        if (entry.second.getType() == objDict) {
            entry.second = Object(entry.second.getDict()->copy(xrefA));
        }
    }
    return result;
}

Dict *Dict::deepCopy() const
{
    std::scoped_lock locker(mutex);
    auto *result = new Dict(xref);
    result->entries.reserve(entries.size());
    for (const Entry &entry : entries) {
        result->entries.emplace_back(entry.first, entry.second.deepCopy());
    }
    return result;
}

void Dict::sortEntries() const
{
    std::scoped_lock locker(mutex);
    // Tested again under the lock, since two readers may arrive together and the second must not
    // sort anew. The flag is set last, so a reader that sees it finds the entries in order.
    if (!sorted) {
        auto &mutableEntries = const_cast<std::vector<Entry> &>(entries);
        std::sort(mutableEntries.begin(), mutableEntries.end(), [](const Entry &a, const Entry &b) { return a.first.view() < b.first.view(); });
        sorted = true;
    }
}

// The result points into the vector, so adding, removing or sorting entries invalidates it. Once
// sorted, binary search stays in use even if removals bring the size below the threshold.
const Dict::Entry *Dict::findEntry(std::string_view key) const
{
    if (!sorted && entries.size() >= sortThreshold) {
        sortEntries();
    }
    if (sorted) {
        const auto it = std::lower_bound(entries.begin(), entries.end(), key, [](const Entry &entry, std::string_view wanted) { return entry.first.view() < wanted; });
        if (it != entries.end() && it->first.view() == key) {
            return &*it;
        }
        return nullptr;
    }
    // Searching from the back makes the last stored of several equal keys win here.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->first.view() == key) {
            return &*it;
        }
    }
    return nullptr;
}

void Dict::add(std::string_view key, Object &&val)
{
    std::scoped_lock locker(mutex);
    entries.emplace_back(DictKey(key), std::move(val));
    sorted = false;
}

void Dict::reserve(size_t n)
{
    std::scoped_lock locker(mutex);
    entries.reserve(n);
}

void Dict::set(std::string_view key, Object &&val)
{
    if (val.isNull()) {
        remove(key);
        return;
    }
    // The mutex is recursive, so it can stay held across findEntry and add, which may lock it
    // again, and no other writer gets between them.
    std::scoped_lock locker(mutex);
    if (Entry *entry = findEntry(key)) {
        entry->second = std::move(val);
    } else {
        add(key, std::move(val));
    }
}

void Dict::remove(std::string_view key)
{
    std::scoped_lock locker(mutex);
    Entry *entry = findEntry(key);
    if (!entry) {
        return;
    }
    const auto index = entry - entries.data();
    // A sorted vector must close the gap to stay sorted. An unsorted one moves its last entry into
    // the gap, which is cheaper but changes the order: removing B from A B C D leaves A D C.
    if (sorted) {
        entries.erase(entries.begin() + index);
    } else {
        if (entry != &entries.back()) {
            std::swap(*entry, entries.back());
        }
        entries.pop_back();
    }
}

bool Dict::is(std::string_view type) const
{
    const Entry *entry = findEntry("Type");
    return entry && entry->second.isName(type);
}

bool Dict::hasKey(std::string_view key) const
{
    return findEntry(key) != nullptr;
}

Object Dict::lookup(std::string_view key, int recursion) const
{
    const Entry *entry = findEntry(key);
    return entry ? entry->second.fetch(xref, recursion) : Object::null();
}

Object Dict::lookup(std::string_view key, Ref *returnRef, int recursion) const
{
    const Entry *entry = findEntry(key);
    if (!entry) {
        *returnRef = Ref::INVALID();
        return Object::null();
    }
    *returnRef = entry->second.isRef() ? entry->second.getRef() : Ref::INVALID();
    return entry->second.fetch(xref, recursion);
}

const Object &Dict::lookupNF(std::string_view key) const
{
    const Entry *entry = findEntry(key);
    return entry ? entry->second : Object::sharedNull();
}

bool Dict::lookupInt(std::string_view key, const char *altKey, int *value) const
{
    Object obj = lookup(key);
    // altKey is tried only when key gives null; a value of another type is not replaced by it. On
    // failure *value is left untouched.
    if (obj.isNull() && altKey) {
        obj = lookup(altKey);
    }
    if (obj.isInt()) {
        *value = obj.getInt();
        return true;
    }
    return false;
}

Object Dict::lookupEnsureEncryptedIfNeeded(std::string_view key) const
{
    const Entry *entry = findEntry(key);
    if (!entry) {
        return Object::null();
    }
    const Object &stored = entry->second;
    // Only references are checked; a direct value is stored in this dictionary itself. Without an
    // xref the check is skipped.
    if (stored.isRef() && xref && xref->isEncrypted() && !xref->isRefEncrypted(stored.getRef())) {
        const std::string keyText(key);
        error(syntaxError, -1, "{0:s} is not encrypted and the document is. This may be a hacking attempt", keyText.c_str());
        return Object::null();
    }
    return stored.fetch(xref);
}

// The index follows the current order, so a lookup that sorts during a loop over i can move
// entries.
Object Dict::getVal(int i) const
{
    return entries[static_cast<size_t>(i)].second.fetch(xref);
}

Object Dict::getVal(int i, Ref *returnRef) const
{
    const Object &stored = entries[static_cast<size_t>(i)].second;
    *returnRef = stored.isRef() ? stored.getRef() : Ref::INVALID();
    return stored.fetch(xref);
}

// With "Im" and "Im0" taken, the result is "Im1". Nothing is reserved: the same name comes back
// until it is added.
std::string Dict::findAvailableKey(std::string_view key) const
{
    std::string candidate(key);
    for (int i = 0; hasKey(candidate); ++i) {
        candidate = std::string(key) + std::to_string(i);
    }
    return candidate;
}
