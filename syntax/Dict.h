#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Export.h"
#include "base/SmallRecursiveMutex.h"
#include "syntax/Object.h"

// A dictionary key in eight bytes. Keys of up to six bytes are stored in
// place, frequent longer keys point into one shared table, other keys into
// an owned copy on the heap. The text is NUL-terminated in every form and
// stays where it is for as long as the key is not moved or destroyed.
class VELDRIN_EXPORT DictKey
{
public:
    explicit DictKey(std::string_view text);
    DictKey(const DictKey &other);
    DictKey(DictKey &&other) noexcept
    {
        std::memcpy(bytes, other.bytes, sizeof bytes);
        other.setEmpty();
    }
    DictKey &operator=(DictKey &&other) noexcept
    {
        if (this != &other) {
            release();
            std::memcpy(bytes, other.bytes, sizeof bytes);
            other.setEmpty();
        }
        return *this;
    }
    DictKey &operator=(const DictKey &) = delete;
    ~DictKey() { release(); }

    const char *c_str() const { return isInline() ? reinterpret_cast<const char *>(bytes + 1) : pointer(); }
    std::string_view view() const { return { c_str(), size() }; }
    size_t size() const
    {
        if (isInline()) {
            return bytes[0] >> 1;
        }
        uint32_t length;
        std::memcpy(&length, pointer() - 4, sizeof length);
        return length;
    }

private:
    // Bit 0 of the first byte tells the forms apart: it is set for an inline
    // key (the byte also holds the length) and clear in the low byte of a
    // pointer, which always points 4 bytes into an aligned block.
    bool isInline() const { return (bytes[0] & 1) != 0; }
    const char *pointer() const
    {
        const char *text;
        std::memcpy(&text, bytes, sizeof text);
        return text;
    }
    void setPointer(const char *text)
    {
        std::memset(bytes, 0, sizeof bytes);
        std::memcpy(bytes, &text, sizeof text);
    }
    void setEmpty()
    {
        std::memset(bytes, 0, sizeof bytes);
        bytes[0] = 1;
    }
    void release()
    {
        if (!isInline()) {
            releaseText();
        }
    }
    void releaseText();

    alignas(8) unsigned char bytes[8];
};

// A reference-counted PDF dictionary. Entries keep their insertion order until
// the dictionary reaches 32 entries, when the first lookup sorts them once and
// binary search takes over. Writers lock the dictionary's mutex, readers do
// not: a dictionary being modified must not be read on another thread.
class VELDRIN_EXPORT Dict
{
public:
    explicit Dict(XRef *xrefA);
    explicit Dict(std::nullptr_t) : Dict(static_cast<XRef *>(nullptr)) { }
    // Same xref, copied keys, Object::copy of every value, same sorted state.
    explicit Dict(const Dict *dictA);
    ~Dict();
    Dict(const Dict &) = delete;
    Dict &operator=(const Dict &) = delete;

    // Copied like the copy constructor, bound to xrefA; directly nested
    // dictionaries are rebound to xrefA recursively, arrays and streams shared.
    Dict *copy(XRef *xrefA) const;
    // A new dictionary bound to the same xref, values deep-copied.
    Dict *deepCopy() const;

    int getLength() const { return static_cast<int>(entries.size()); }
    XRef *getXRef() const { return xref; }

    // Appends without looking for an existing key.
    void add(std::string_view key, Object &&val);
    // Makes room for n entries in all.
    void reserve(size_t n);
    // Replaces or adds; a null val removes the key.
    void set(std::string_view key, Object &&val);
    void remove(std::string_view key);

    // Whether the stored Type is the name type.
    bool is(std::string_view type) const;
    bool hasKey(std::string_view key) const;

    // The value resolved through the dictionary's xref; null when absent.
    Object lookup(std::string_view key, int recursion = 0) const;
    // As lookup, and *returnRef is the stored value's Ref when it is a
    // reference, else (-1, -1).
    Object lookup(std::string_view key, Ref *returnRef, int recursion = 0) const;
    // The stored value; absent gives a shared static null Object.
    const Object &lookupNF(std::string_view key) const;
    // Looks key up, then altKey (may be null) when key gives null; true and
    // *value set when the result is an int.
    bool lookupInt(std::string_view key, const char *altKey, int *value) const;
    // Refuses (null, with a syntax error) a reference to an object stored in
    // clear inside an encrypted document.
    Object lookupEnsureEncryptedIfNeeded(std::string_view key) const;

    // No bounds check: i must lie in 0..getLength()-1.
    const char *getKey(int i) const { return entries[static_cast<size_t>(i)].first.c_str(); }
    Object getVal(int i) const;
    Object getVal(int i, Ref *returnRef) const;
    const Object &getValNF(int i) const { return entries[static_cast<size_t>(i)].second; }

    // key when absent, else the first absent key followed by 0, 1, 2...
    std::string findAvailableKey(std::string_view key) const;

    void incRef() { ref.fetch_add(1); }

private:
    friend class Object;

    using Entry = std::pair<DictKey, Object>;

    int decRef() { return ref.fetch_sub(1) - 1; }
    const Entry *findEntry(std::string_view key) const;
    Entry *findEntry(std::string_view key) { return const_cast<Entry *>(static_cast<const Dict *>(this)->findEntry(key)); }
    void sortEntries() const;

    XRef *xref;
    std::vector<Entry> entries;
    std::atomic_int ref;
    mutable std::atomic_bool sorted;
    mutable SmallRecursiveMutex mutex;
};
