#pragma once

#include <sys/time.h>

#include "base/Export.h"

// A stopwatch over the wall clock; it starts running when constructed.
class VELDRIN_EXPORT GooTimer
{
public:
    GooTimer();

    void start();
    void stop();
    // Seconds between start and stop, or until now while running; never negative.
    double getElapsed();

private:
    struct timeval startTime;
    struct timeval endTime;
    bool active;
};
