#include "base/Error.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "base/GooString.h"

namespace {

// Both atomic: rendering threads report errors while another thread may
// install a callback.
std::atomic<ErrorCallback> errorCallback { nullptr };
std::atomic<bool> errorQuiet { false };

const char *const errorCategoryNames[] = { "Syntax Warning", "Syntax Error", "Config Error", "Command Line Error", "I/O Error", "Permission Error", "Unimplemented Feature", "Internal Error" };

// Bytes outside printable ASCII become <xx>, in place; most messages have
// none and are left as they are.
void escapeMessage(GooString &text)
{
    const auto printable = [](char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7e; };
    if (std::all_of(text.begin(), text.end(), printable)) {
        return;
    }
    GooString escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (printable(c)) {
            escaped.push_back(c);
        } else {
            escaped.appendf("<{0:02x}>", static_cast<int>(static_cast<unsigned char>(c)));
        }
    }
    text = std::move(escaped);
}

// Damaged files report hundreds of thousands of faults; each thread formats
// them into one reused buffer. A report made while the callback runs (the
// buffer in use) gets a buffer of its own.
thread_local GooString messageBuffer;
thread_local bool messageBufferBusy = false;

} // namespace

void setErrorCallback(ErrorCallback callback)
{
    errorCallback.store(callback);
}

ErrorCallback getErrorCallback()
{
    return errorCallback.load();
}

void setErrorQuiet(bool quiet)
{
    errorQuiet = quiet;
}

bool isErrorQuiet()
{
    return errorQuiet;
}

const char *getErrorCategoryName(ErrorCategory category)
{
    const int index = static_cast<int>(category);
    if (index < 0 || index > static_cast<int>(internalError)) {
        return "Unknown Error";
    }
    return errorCategoryNames[index];
}

void error(ErrorCategory category, long long pos, const char *msg, ...)
{
    const ErrorCallback callback = errorCallback.load();
    if (!callback && errorQuiet) {
        return;
    }

    GooString ownBuffer;
    const bool useShared = !messageBufferBusy;
    GooString &text = useShared ? messageBuffer : ownBuffer;
    text.clear();
    va_list args;
    va_start(args, msg);
    text.appendfv(msg, args);
    va_end(args);
    escapeMessage(text);
    messageBufferBusy = true;

    if (callback) {
        callback(category, pos, text.c_str());
    } else if (pos < 0) {
        std::fprintf(stderr, "%s: %s\n", getErrorCategoryName(category), text.c_str());
        std::fflush(stderr);
    } else {
        std::fprintf(stderr, "%s (%lld): %s\n", getErrorCategoryName(category), pos, text.c_str());
        std::fflush(stderr);
    }
    if (useShared) {
        messageBufferBusy = false;
        if (messageBuffer.capacity() > 4096) {
            messageBuffer.clear();
            messageBuffer.shrink_to_fit();
        }
    }
}
