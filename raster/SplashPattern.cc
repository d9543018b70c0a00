/*
 * Gives a solid colour the same answer at every pixel, and makes patterns report no covered points
 * by default.
 */
#include "raster/SplashPattern.h"

SplashPattern::~SplashPattern() = default;

SplashSolidColor::SplashSolidColor(SplashColorConstPtr colorA)
{
    splashColorCopy(color, colorA);
}

SplashSolidColor::~SplashSolidColor() = default;

bool SplashSolidColor::getColor(int, int, SplashColorPtr c)
{
    splashColorCopy(c, color);
    return true;
}

bool SplashPattern::coversPoint(int, int)
{
    return false;
}
