#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/Error.h"

// Collects every message reported through error() while it lives: installs an
// error callback on construction and restores the previous one (and the
// enclosing capture, when captures nest) on destruction.
class ErrorCapture
{
public:
    struct Record
    {
        ErrorCategory category;
        long long position;
        std::string text;
    };

    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;

    std::vector<Record> records() const;
    size_t count() const;
    bool empty() const { return count() == 0; }
    void clear();

    // Whether some record's text contains fragment (of the given category,
    // unless any category is accepted).
    bool contains(const std::string &fragment) const;
    bool contains(ErrorCategory category, const std::string &fragment) const;

private:
    static void callback(ErrorCategory category, long long position, const char *text);

    ErrorCallback previousCallback;
    ErrorCapture *previousCapture;
    mutable std::mutex mutex;
    std::vector<Record> captured;
};
