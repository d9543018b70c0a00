#pragma once

#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "syntax/Object.h"

class XRef;

// A cache that keeps the most recently used items and owns what it holds.
// It holds at most capacity items, or, with a budget, as many as fit in
// the budget by the costs given to put, but always up to capacity of them.
template<typename Key, typename Item>
class MruCache
{
public:
    explicit MruCache(size_t capacityA, size_t budgetA = 0) : capacity(capacityA), budget(budgetA) { }

    // The item under key, moved to the front; null when absent.
    Item *lookup(const Key &key)
    {
        if (!items.empty() && items.front().key == key) {
            return items.front().item.get();
        }
        auto it = positions.find(key);
        if (it == positions.end()) {
            return nullptr;
        }
        items.splice(items.begin(), items, it->second);
        return items.front().item.get();
    }

    // Inserts at the front (replacing an item under the same key), dropping
    // least recently used items until the new one fits.
    void put(const Key &key, std::unique_ptr<Item> item, size_t cost = 1)
    {
        if (auto it = positions.find(key); it != positions.end()) {
            heldCost -= it->second->cost;
            items.erase(it->second);
            positions.erase(it);
        }
        while (!items.empty() && items.size() >= capacity && (!budget || heldCost + cost > budget)) {
            dropLast();
        }
        items.push_front(Slot { key, std::move(item), cost });
        positions[key] = items.begin();
        heldCost += cost;
    }

    size_t getSize() const { return items.size(); }

private:
    struct Slot
    {
        Key key;
        std::unique_ptr<Item> item;
        size_t cost;
    };

    void dropLast()
    {
        heldCost -= items.back().cost;
        positions.erase(items.back().key);
        items.pop_back();
    }

    size_t capacity;
    size_t budget;
    size_t heldCost = 0;
    std::list<Slot> items;
    std::unordered_map<Key, typename std::list<Slot>::iterator> positions;
};

// The objects of one object stream, parsed once.
class ObjectStreamReader
{
public:
    ObjectStreamReader(XRef *xref, int objStrNumA, int recursion = 0);

    bool isOk() const { return ok; }
    int getObjStrNum() const { return objStrNum; }
    // Roughly the memory the parsed objects take: their decoded text and a
    // few objects' worth of bookkeeping each.
    size_t getMemorySize() const { return memorySize; }
    // The object at objIdx when that slot records objNum, else the object the
    // header lists under objNum; null when the stream does not hold it.
    Object getObject(int objIdx, int objNum) const;

private:
    int objStrNum;
    std::vector<Object> objs;
    std::vector<int> objNums;
    // (number, slot) pairs in order, built on the first lookup by number;
    // readers are used under the table's lock.
    mutable std::vector<std::pair<int, int>> slotOfNumber;
    size_t memorySize = 0;
    bool ok = false;
};
