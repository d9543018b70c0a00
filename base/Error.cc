#include "base/Error.h"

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

GooString escapeMessage(const GooString &text)
{
    GooString escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7e) {
            escaped.push_back(c);
        } else {
            escaped.appendf("<{0:02x}>", static_cast<int>(byte));
        }
    }
    return escaped;
}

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

    va_list args;
    va_start(args, msg);
    const GooString text = escapeMessage(GooString::formatv(msg, args));
    va_end(args);

    if (callback) {
        callback(category, pos, text.c_str());
    } else if (pos < 0) {
        std::fprintf(stderr, "%s: %s\n", getErrorCategoryName(category), text.c_str());
        std::fflush(stderr);
    } else {
        std::fprintf(stderr, "%s (%lld): %s\n", getErrorCategoryName(category), pos, text.c_str());
        std::fflush(stderr);
    }
}
