#pragma once

#include <memory>

#include "base/Error.h"
#include "fonts/GlobalParams.h"

// Process-wide set-up shared by the fuzz targets: no data directory, and
// every diagnostic dropped so that the fuzzer's output stays readable.
inline void setUpFuzzing()
{
    static const bool done = [] {
        globalParams = std::make_unique<GlobalParams>("/nonexistent");
        globalParams->setErrQuiet(true);
        setErrorCallback([](ErrorCategory, long long, const char *) { });
        return true;
    }();
    (void)done;
}
