/*
 * Records reported errors in whichever capture is currently active. The installed callback is a
 * static function without an object of its own, so it finds its target through one shared atomic
 * pointer. Captures nest like a stack: messages go to the innermost, and they must be destroyed in
 * reverse order of creation.
 */
#include "tests/support/ErrorCapture.h"

#include <atomic>

namespace {

std::atomic<ErrorCapture *> activeCapture { nullptr };

} // namespace

ErrorCapture::ErrorCapture() : previousCallback(getErrorCallback()), previousCapture(activeCapture.load())
{
    // Set before the callback is installed, so the first message already finds this capture.
    activeCapture = this;
    setErrorCallback(&ErrorCapture::callback);
}

ErrorCapture::~ErrorCapture()
{
    activeCapture = previousCapture;
    setErrorCallback(previousCallback);
}

void ErrorCapture::callback(ErrorCategory category, long long position, const char *text)
{
    if (ErrorCapture *capture = activeCapture.load()) {
        std::scoped_lock locker(capture->mutex);
        capture->captured.push_back({ category, position, text });
    }
}

std::vector<ErrorCapture::Record> ErrorCapture::records() const
{
    std::scoped_lock locker(mutex);
    // Returns a copy, so the caller can go through it without the lock while more messages arrive.
    return captured;
}

size_t ErrorCapture::count() const
{
    std::scoped_lock locker(mutex);
    return captured.size();
}

void ErrorCapture::clear()
{
    std::scoped_lock locker(mutex);
    captured.clear();
}

bool ErrorCapture::contains(const std::string &fragment) const
{
    std::scoped_lock locker(mutex);
    for (const Record &record : captured) {
        // An empty fragment matches as soon as there is one record.
        if (record.text.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool ErrorCapture::contains(ErrorCategory category, const std::string &fragment) const
{
    std::scoped_lock locker(mutex);
    for (const Record &record : captured) {
        if (record.category == category && record.text.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}
