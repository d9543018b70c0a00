#include "syntax/Dict.h"

#include <algorithm>

#include "base/Error.h"
#include "syntax/XRef.h"

namespace {

// Below this size an unsorted dictionary is searched linearly.
constexpr size_t sortThreshold = 32;

} // namespace

Dict::Dict(XRef *xrefA) : xref(xrefA), ref(1), sorted(false) { }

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
    if (!sorted) {
        auto &mutableEntries = const_cast<std::vector<Entry> &>(entries);
        std::sort(mutableEntries.begin(), mutableEntries.end(), [](const Entry &a, const Entry &b) { return a.first < b.first; });
        sorted = true;
    }
}

const Dict::Entry *Dict::findEntry(std::string_view key) const
{
    if (!sorted && entries.size() >= sortThreshold) {
        sortEntries();
    }
    if (sorted) {
        const auto it = std::lower_bound(entries.begin(), entries.end(), key, [](const Entry &entry, std::string_view wanted) { return std::string_view(entry.first) < wanted; });
        if (it != entries.end() && it->first == key) {
            return &*it;
        }
        return nullptr;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->first == key) {
            return &*it;
        }
    }
    return nullptr;
}

void Dict::add(std::string_view key, Object &&val)
{
    std::scoped_lock locker(mutex);
    entries.emplace_back(std::string(key), std::move(val));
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
    if (stored.isRef() && xref && xref->isEncrypted() && !xref->isRefEncrypted(stored.getRef())) {
        const std::string keyText(key);
        error(syntaxError, -1, "{0:s} is not encrypted and the document is. This may be a hacking attempt", keyText.c_str());
        return Object::null();
    }
    return stored.fetch(xref);
}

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

std::string Dict::findAvailableKey(std::string_view key) const
{
    std::string candidate(key);
    for (int i = 0; hasKey(candidate); ++i) {
        candidate = std::string(key) + std::to_string(i);
    }
    return candidate;
}
