#pragma once

#include <atomic>
#include <thread>

// A recursive mutex of two words, for objects that exist by the hundred
// thousand and are written rarely: std::recursive_mutex (40 bytes on glibc)
// would be half the size of a small dictionary. A contended lock yields
// until the owner releases it, which suits locks held for a few operations.
class SmallRecursiveMutex
{
public:
    SmallRecursiveMutex() = default;
    SmallRecursiveMutex(const SmallRecursiveMutex &) = delete;
    SmallRecursiveMutex &operator=(const SmallRecursiveMutex &) = delete;

    void lock()
    {
        if (!try_lock()) {
            const std::thread::id self = std::this_thread::get_id();
            std::thread::id expected;
            while (!owner.compare_exchange_weak(expected, self, std::memory_order_acquire, std::memory_order_relaxed)) {
                expected = std::thread::id();
                std::this_thread::yield();
            }
            depth = 1;
        }
    }

    bool try_lock()
    {
        const std::thread::id self = std::this_thread::get_id();
        // Only this thread can have stored its own id, so a relaxed read is
        // enough to recognise a nested lock.
        if (owner.load(std::memory_order_relaxed) == self) {
            ++depth;
            return true;
        }
        std::thread::id expected;
        if (owner.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed)) {
            depth = 1;
            return true;
        }
        return false;
    }

    void unlock()
    {
        if (--depth == 0) {
            owner.store(std::thread::id(), std::memory_order_release);
        }
    }

private:
    std::atomic<std::thread::id> owner {};
    unsigned int depth = 0;
};
