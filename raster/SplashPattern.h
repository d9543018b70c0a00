#pragma once

#include <memory>

#include "base/Export.h"
#include "raster/SplashTypes.h"

// A source of colour for painting: constant or varying per device pixel.
class VELDRIN_EXPORT SplashPattern
{
public:
    SplashPattern() = default;
    SplashPattern(const SplashPattern &) = delete;
    SplashPattern &operator=(const SplashPattern &) = delete;

    virtual SplashPattern *copy() const = 0;
    virtual ~SplashPattern();
    // The colour at device pixel (x, y); false when the pixel gets none.
    virtual bool getColor(int x, int y, SplashColorPtr c) = 0;
    virtual bool coversPoint(int x, int y);
    virtual bool hasConstantColor() = 0;
    virtual bool usesCMYKSpace() = 0;
};

class VELDRIN_EXPORT SplashSolidColor : public SplashPattern
{
public:
    explicit SplashSolidColor(SplashColorConstPtr colorA);
    ~SplashSolidColor() override;

    SplashPattern *copy() const override { return new SplashSolidColor(color); }
    bool getColor(int x, int y, SplashColorPtr c) override;
    bool hasConstantColor() override { return true; }
    bool usesCMYKSpace() override { return false; }

private:
    SplashColor color;
};
