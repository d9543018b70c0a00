#include "base/Error.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/GooString.h"

namespace {

// Both atomic: rendering threads report errors while another thread may
// install a callback.
std::atomic<ErrorCallback> errorCallback { nullptr };
std::atomic<bool> errorQuiet { false };

const char *const errorCategoryNames[] = { "Syntax Warning", "Syntax Error", "Config Error", "Command Line Error", "I/O Error", "Permission Error", "Unimplemented Feature", "Internal Error" };

bool isPrintable(char c)
{
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7e;
}

// Whether every byte is printable ASCII and, with noBraces, neither brace.
// No early exit and byte-wide flags: the loop is a reduction the compiler
// checks sixteen bytes at a time.
bool isPlain(const char *text, size_t length, bool noBraces)
{
    const unsigned char braceFlag = noBraces ? 1 : 0;
    unsigned char special = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        special |= static_cast<unsigned char>(static_cast<unsigned char>(c - 0x20) > 0x5e);
        special |= static_cast<unsigned char>(((c == '{') | (c == '}')) & braceFlag);
    }
    return special == 0;
}

// Bytes outside printable ASCII become <xx>, in place; most messages have
// none and are left as they are.
void escapeMessage(GooString &text)
{
    if (isPlain(text.data(), text.size(), false)) {
        return;
    }
    GooString escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (isPrintable(c)) {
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
thread_local unsigned long long reportCount = 0;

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

namespace {

void deliver(ErrorCallback callback, ErrorCategory category, long long pos, const char *text)
{
    if (callback) {
        callback(category, pos, text);
    } else if (pos < 0) {
        std::fprintf(stderr, "%s: %s\n", getErrorCategoryName(category), text);
        std::fflush(stderr);
    } else {
        std::fprintf(stderr, "%s (%lld): %s\n", getErrorCategoryName(category), pos, text);
        std::fflush(stderr);
    }
}

} // namespace

unsigned long long getErrorReportCount()
{
    return reportCount;
}

void errorPlain(ErrorCategory category, long long pos, const char *text)
{
    ++reportCount;
    const ErrorCallback callback = errorCallback.load();
    if (!callback && errorQuiet) {
        return;
    }
    deliver(callback, category, pos, text);
}

void error(ErrorCategory category, long long pos, const char *msg, ...)
{
    ++reportCount;
    const ErrorCallback callback = errorCallback.load();
    if (!callback && errorQuiet) {
        return;
    }

    // A format without placeholders that needs no escaping is its own text.
    if (isPlain(msg, std::strlen(msg), true)) {
        deliver(callback, category, pos, msg);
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

    deliver(callback, category, pos, text.c_str());
    if (useShared) {
        messageBufferBusy = false;
        if (messageBuffer.capacity() > 4096) {
            messageBuffer.clear();
            messageBuffer.shrink_to_fit();
        }
    }
}
