#pragma once

#include "base/Export.h"

// The central diagnostic of the library. Every message goes through error():
// to the installed callback when there is one, otherwise to standard error
// unless quiet operation was asked for.

enum ErrorCategory
{
    syntaxWarning = 0,
    syntaxError = 1,
    configError = 2,
    commandLineError = 3,
    ioError = 4,
    permissionError = 5,
    unimplementedFeature = 6,
    internalError = 7
};

// Receives the category, the byte position (-1 when none applies) and the
// escaped message text, which is valid only during the call. It may be called
// from several threads at once.
using ErrorCallback = void (*)(ErrorCategory category, long long pos, const char *msg);

// Replaces the process-wide callback; null restores output to standard error.
VELDRIN_EXPORT void setErrorCallback(ErrorCallback callback);
VELDRIN_EXPORT ErrorCallback getErrorCallback();

// The quiet switch consulted only when no callback is installed. GlobalParams
// owns it: its error-quiet setter forwards here, and it clears the switch when
// the process-wide parameters are destroyed.
VELDRIN_EXPORT void setErrorQuiet(bool quiet);
VELDRIN_EXPORT bool isErrorQuiet();

// Formats msg with the positional formatter (GooString::format) and reports
// it. Bytes outside 0x20-0x7E are delivered as "<xx>".
VELDRIN_EXPORT void error(ErrorCategory category, long long pos, const char *msg, ...);

// Reports a text that is its own message: printable ASCII without braces, so
// there is nothing to format or escape. For reports made once a byte of
// damaged input, where error()'s checks would cost more than the rest.
VELDRIN_EXPORT void errorPlain(ErrorCategory category, long long pos, const char *text);

// How many reports this thread has made so far, delivered or not: callers
// learn whether a piece of work reported anything.
unsigned long long getErrorReportCount();

// "Syntax Warning", "Syntax Error", ... for standard error output.
const char *getErrorCategoryName(ErrorCategory category);
