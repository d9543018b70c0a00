/*
 * Measures elapsed wall-clock time with gettimeofday; calling start again restarts the
 * measurement.
 */
#include "base/GooTimer.h"

GooTimer::GooTimer()
{
    start();
}

void GooTimer::start()
{
    gettimeofday(&startTime, nullptr);
    active = true;
}

void GooTimer::stop()
{
    gettimeofday(&endTime, nullptr);
    active = false;
}

double GooTimer::getElapsed()
{
    if (active) {
        gettimeofday(&endTime, nullptr);
    }
    // The microsecond difference may be negative: 1.9 to 2.1 seconds gives 1 - 0.8 = 0.2.
    const double elapsed = static_cast<double>(endTime.tv_sec - startTime.tv_sec) + static_cast<double>(endTime.tv_usec - startTime.tv_usec) * 1e-6;
    return elapsed < 0 ? 0 : elapsed;
}
