#pragma once

#include "base/Export.h"

enum SplashScreenType
{
    splashScreenDispersed = 0,
    splashScreenClustered = 1,
    splashScreenStochasticClustered = 2
};

struct SplashScreenParams
{
    int kind = splashScreenDispersed;
    int size = 2;
    int radius = 2;
    double gamma = 1.0;
    double blackLimit = 0.0;
    double whiteLimit = 1.0;
};

struct SplashScreenPoint
{
    int x;
    int y;
    int dist;
};

// A square threshold matrix (side a power of two) tiled over the device
// plane, built on first use; a gray value below a cell's threshold is black.
class VELDRIN_EXPORT SplashScreen
{
public:
    // The parameters are copied; null gives the defaults.
    explicit SplashScreen(const SplashScreenParams *params);
    SplashScreen(const SplashScreen &other);
    SplashScreen &operator=(const SplashScreen &) = delete;
    ~SplashScreen();

    // 0 (black) when value is below the threshold at (x, y), else 1.
    int testPixel(int x, int y, unsigned char value)
    {
        if (!thresholds) {
            buildThresholds();
        }
        return value < thresholds[((y & sizeMask) << sizeLog2) + (x & sizeMask)] ? 0 : 1;
    }

    void buildThresholds();

    int getSize() const { return size; }
    const unsigned char *getThresholds() const { return thresholds; }
    const SplashScreenParams &getParams() const { return params; }

    // The stochastic builder's random numbers in [0, 1); null restores
    // randomUnitDouble. Process-wide, for reproducible tests.
    static void setRandomSource(double (*source)());

    // Largest side built; larger requests are served at this size.
    static constexpr int maxSize = 128;

private:
    void fillDispersed(int i, int j, int val, int delta, int offset);
    void fillClustered();
    void fillStochasticClustered(int r);

    SplashScreenParams params;
    unsigned char *thresholds = nullptr;
    int size = 0;
    int sizeMask = 0;
    int sizeLog2 = 0;
};
