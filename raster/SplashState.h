#pragma once

#include <memory>
#include <vector>

#include "base/Export.h"
#include "raster/SplashBlend.h"
#include "raster/SplashClip.h"
#include "raster/SplashPattern.h"
#include "raster/SplashScreen.h"
#include "raster/SplashTypes.h"

class SplashBitmap;

// The sixteen transfer tables: R, G, B, gray, C, M, Y, K, DeviceN 0..7.
struct SplashTransferTables
{
    unsigned char rgb[3][256];
    unsigned char gray[256];
    unsigned char cmyk[4][256];
    unsigned char deviceN[8][256];

    SplashTransferTables();
};

// One entry of the rasterizer's state stack. Transfer tables and the screen
// are shared with the saved copies until a setter replaces them, so deep
// save stacks stay small.
class VELDRIN_EXPORT SplashGraphicsState
{
public:
    SplashGraphicsState(int width, int height, bool vectorAntialias, const SplashScreenParams *screenParams);
    SplashGraphicsState(int width, int height, bool vectorAntialias, const SplashScreen *screen);
    // The copy pushed by saveState; the soft mask is borrowed.
    explicit SplashGraphicsState(const SplashGraphicsState *other);
    SplashGraphicsState(const SplashGraphicsState &) = delete;
    SplashGraphicsState &operator=(const SplashGraphicsState &) = delete;
    ~SplashGraphicsState();

    void setStrokePattern(SplashPattern *pattern);
    void setFillPattern(SplashPattern *pattern);
    void setScreen(SplashScreen *screen);
    void setLineDash(const std::vector<double> &dash, double phase);
    void setSoftMask(SplashBitmap *mask);
    // A mask of its box only: mask's pixels at (x, y) of the bitmap, outside
    // elsewhere.
    void setSoftMask(SplashBitmap *mask, int x, int y, unsigned char outside);
    void setTransfer(const unsigned char *red, const unsigned char *green, const unsigned char *blue, const unsigned char *gray);

    double matrix[6] = { 1, 0, 0, 1, 0, 0 };
    SplashPattern *strokePattern = nullptr;
    SplashPattern *fillPattern = nullptr;
    std::shared_ptr<SplashScreen> screen;
    SplashBlendRoutine blendFunc = nullptr;
    double strokeAlpha = 1;
    double fillAlpha = 1;
    bool multiplyPatternAlpha = false;
    double patternStrokeAlpha = 1;
    double patternFillAlpha = 1;
    double lineWidth = 1;
    int lineCap = splashLineCapButt;
    int lineJoin = splashLineJoinMiter;
    double miterLimit = 10;
    double flatness = 1;
    std::vector<double> lineDash;
    double lineDashPhase = 0;
    bool strokeAdjust = false;
    std::unique_ptr<SplashClip> clip;
    SplashBitmap *softMask = nullptr;
    bool deleteSoftMask = false;
    // Where softMask lies on the bitmap and the value that holds outside
    // it; an unboxed mask must have the bitmap's size.
    bool softMaskBoxed = false;
    int softMaskX = 0, softMaskY = 0;
    unsigned char softMaskOutside = 0;
    bool inNonIsolatedGroup = false;
    bool fillOverprint = false;
    bool strokeOverprint = false;
    int overprintMode = 0;
    std::shared_ptr<const SplashTransferTables> transfer;
    unsigned int overprintMask = 0xffffffff;
    bool overprintAdditive = false;
    SplashGraphicsState *next = nullptr;
};
