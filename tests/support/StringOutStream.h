#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "syntax/Stream.h"

// An OutStream that collects its bytes in a string. With a capacity it takes
// only that many bytes and reports the rest of a write as not written, like a
// full disk.
class StringOutStream : public OutStream
{
public:
    explicit StringOutStream(size_t capacityA = std::string::npos) : capacity(capacityA) { }

    void close() override { ++closeCount; }
    long long getPos() override { return static_cast<long long>(bytes.size()); }
    void put(char c) override { append(&c, 1); }
    size_t write(std::span<const unsigned char> data) override
    {
        return append(reinterpret_cast<const char *>(data.data()), data.size());
    }
    __attribute__((format(printf, 2, 3))) void printf(const char *format, ...) override
    {
        va_list args;
        va_start(args, format);
        char small[512];
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
            append(small, static_cast<size_t>(n));
        } else if (n >= 0) {
            std::string big(static_cast<size_t>(n) + 1, '\0');
            std::vsnprintf(big.data(), big.size(), format, args);
            append(big.data(), static_cast<size_t>(n));
        }
        va_end(args);
    }

    std::string bytes;
    int closeCount = 0;

private:
    size_t append(const char *data, size_t n)
    {
        const size_t room = capacity == std::string::npos ? n : std::min(n, capacity - std::min(capacity, bytes.size()));
        bytes.append(data, room);
        return room;
    }

    size_t capacity;
};
