#pragma once

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/Memory.h"

// An array of plain values whose size comes from the document: allocated
// through the checked allocator, so an impossible size fails softly.
template<typename T>
class JPXSampleBuffer
{
public:
    JPXSampleBuffer() = default;
    ~JPXSampleBuffer() { std::free(values); }
    JPXSampleBuffer(JPXSampleBuffer &&other) noexcept : values(std::exchange(other.values, nullptr)), count(std::exchange(other.count, 0)) { }
    JPXSampleBuffer &operator=(JPXSampleBuffer &&other) noexcept
    {
        std::swap(values, other.values);
        std::swap(count, other.count);
        return *this;
    }
    JPXSampleBuffer(const JPXSampleBuffer &) = delete;
    JPXSampleBuffer &operator=(const JPXSampleBuffer &) = delete;

    // Zero-filled room for n values; false when it cannot be had.
    bool allocate(size_t n)
    {
        release();
        if (n == 0) {
            return true;
        }
        if (n > static_cast<size_t>(INT_MAX) / sizeof(T)) {
            return false;
        }
        values = static_cast<T *>(gmallocnOrNull(static_cast<int>(n), static_cast<int>(sizeof(T))));
        if (!values) {
            return false;
        }
        std::memset(values, 0, n * sizeof(T));
        count = n;
        return true;
    }

    void release()
    {
        std::free(values);
        values = nullptr;
        count = 0;
    }

    T *data() { return values; }
    const T *data() const { return values; }
    size_t size() const { return count; }
    T &operator[](size_t i) { return values[i]; }
    const T &operator[](size_t i) const { return values[i]; }

private:
    T *values = nullptr;
    size_t count = 0;
};
