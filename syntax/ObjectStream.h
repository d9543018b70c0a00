#pragma once

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "syntax/Object.h"

class XRef;

// A small cache that keeps the most recently used items, at most capacity of
// them; it owns what it holds.
template<typename Key, typename Item>
class MruCache
{
public:
    explicit MruCache(size_t capacityA) : capacity(capacityA) { items.reserve(capacity); }

    // The item under key, moved to the front; null when absent.
    Item *lookup(const Key &key)
    {
        auto it = std::find_if(items.begin(), items.end(), [&key](const auto &entry) { return entry.first == key; });
        if (it == items.end()) {
            return nullptr;
        }
        std::rotate(items.begin(), it, it + 1);
        return items.front().second.get();
    }

    // Inserts at the front, dropping the least recently used item when full.
    void put(const Key &key, std::unique_ptr<Item> item)
    {
        if (items.size() == capacity) {
            items.pop_back();
        }
        items.emplace(items.begin(), key, std::move(item));
    }

    size_t getSize() const { return items.size(); }

private:
    size_t capacity;
    std::vector<std::pair<Key, std::unique_ptr<Item>>> items;
};

// The objects of one object stream, parsed once.
class ObjectStreamReader
{
public:
    ObjectStreamReader(XRef *xref, int objStrNumA, int recursion = 0);

    bool isOk() const { return ok; }
    int getObjStrNum() const { return objStrNum; }
    // The object at objIdx when that slot records objNum, else the object the
    // header lists under objNum; null when the stream does not hold it.
    Object getObject(int objIdx, int objNum) const;

private:
    int objStrNum;
    std::vector<Object> objs;
    std::vector<int> objNums;
    // Built on the first lookup by number; readers are used under the
    // table's lock.
    mutable std::unordered_map<int, size_t> slotOfNumber;
    bool ok = false;
};
