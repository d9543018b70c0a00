#pragma once

#include <functional>
#include <type_traits>
#include <unordered_set>

// The one guard for recursive walks over document graphs (forms inside forms,
// patterns, Type 3 glyphs, resources, annotation appearances, nested CMaps,
// subroutines, objects being written...). A document can make any such graph
// cyclic or absurdly deep, so every step into it goes through a WalkGuard:
//
//     WalkSet<Ref> formsInProgress(maxFormDepth);    // one per walk (or per thread)
//     ...
//     WalkGuard guard(formsInProgress, formRef);     // insert on entry
//     if (!guard) {                                  // re-entered or too deep
//         error(syntaxError, -1, guard.tooDeep() ? "..." : "...");
//         return;
//     }
//     ...walk the form; nested steps make their own guards...
//                                                    // erase on exit (destructor)
//
// A key is refused while it is in progress, so a node shared by two branches
// is walked at both places but one that contains itself is not. The depth
// counts every entered guard, keyed or not; a keyless guard (for direct
// objects, which cannot form cycles by reference) checks depth only. Keys
// are anything std::hash takes: object numbers, Ref (syntax/Object.h
// supplies its hash), pointers. Not thread-safe: one set per walk or per
// thread (a thread_local set serves a walk whose steps are free functions).

template<typename Key, typename Hash = std::hash<Key>>
class WalkSet
{
public:
    // maxDepth: the most guards that may be entered at once.
    explicit WalkSet(int maxDepthA) : limit(maxDepthA) { }
    WalkSet(const WalkSet &) = delete;
    WalkSet &operator=(const WalkSet &) = delete;

    bool contains(const Key &key) const { return inProgress.count(key) != 0; }
    int depth() const { return currentDepth; }
    int maxDepth() const { return limit; }

private:
    template<typename K, typename H>
    friend class WalkGuard;

    std::unordered_set<Key, Hash> inProgress;
    int currentDepth = 0;
    int limit;
};

template<typename Key, typename Hash = std::hash<Key>>
class WalkGuard
{
public:
    // Enters key unless it is already in progress or the walk is at its depth.
    WalkGuard(WalkSet<Key, Hash> &setA, const std::type_identity_t<Key> &keyA) : set(setA), key(keyA)
    {
        if (set.currentDepth >= set.limit) {
            refusal = Refusal::tooDeep;
        } else if (!set.inProgress.insert(key).second) {
            refusal = Refusal::reentered;
        } else {
            keyed = true;
            ++set.currentDepth;
        }
    }

    // A step without a key: counts towards the depth only.
    explicit WalkGuard(WalkSet<Key, Hash> &setA) : set(setA), key()
    {
        if (set.currentDepth >= set.limit) {
            refusal = Refusal::tooDeep;
        } else {
            ++set.currentDepth;
        }
    }

    ~WalkGuard() { leave(); }

    WalkGuard(const WalkGuard &) = delete;
    WalkGuard &operator=(const WalkGuard &) = delete;

    // True when the step was entered (and must be walked).
    bool entered() const { return refusal == Refusal::none; }
    explicit operator bool() const { return entered(); }
    // Why a step was refused.
    bool reentered() const { return refusal == Refusal::reentered; }
    bool tooDeep() const { return refusal == Refusal::tooDeep; }

    // Leaves the step before the guard's scope ends (for a walk that retries
    // the same key afresh); later calls and the destructor do nothing.
    void leave()
    {
        if (refusal != Refusal::none || left) {
            return;
        }
        left = true;
        --set.currentDepth;
        if (keyed) {
            set.inProgress.erase(key);
        }
    }

private:
    enum class Refusal
    {
        none,
        reentered,
        tooDeep
    };

    WalkSet<Key, Hash> &set;
    Key key;
    Refusal refusal = Refusal::none;
    bool keyed = false;
    bool left = false;
};
