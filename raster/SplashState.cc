/*
 * Builds, copies and updates the graphics state that a rasterizer saves and restores. A fresh
 * state gets black patterns, a clip covering the bitmap and identity transfer tables. A copy
 * duplicates patterns and clip, shares screen and transfer tables, and borrows the soft mask.
 * Setters then replace what one state holds without changing what its copies see, and the
 * destructor frees the patterns and an owned mask.
 */
#include "raster/SplashState.h"

#include <cstring>

#include "raster/SplashBitmap.h"

namespace {

const std::shared_ptr<const SplashTransferTables> &identityTransfer()
{
    static const std::shared_ptr<const SplashTransferTables> tables = std::make_shared<SplashTransferTables>();
    return tables;
}

// Returns a new object on each call, because a state deletes its stroke and fill patterns
// separately and the two must never be the same object.
SplashPattern *blackPattern()
{
    const SplashColor black = {};
    return new SplashSolidColor(black);
}

} // namespace

SplashTransferTables::SplashTransferTables()
{
    // The counter is an int since an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<unsigned char>(i);
        rgb[0][i] = rgb[1][i] = rgb[2][i] = v;
        gray[i] = v;
        for (auto &table : cmyk) {
            table[i] = v;
        }
        for (auto &table : deviceN) {
            table[i] = v;
        }
    }
}

// The clip stops 0.001 short of the far edges: a width of 100 gives 99.999, which still lies in
// pixel 99.
SplashGraphicsState::SplashGraphicsState(int width, int height, bool vectorAntialias, const SplashScreenParams *screenParams)
    : strokePattern(blackPattern()), fillPattern(blackPattern()), screen(std::make_shared<SplashScreen>(screenParams)),
      clip(std::make_unique<SplashClip>(0, 0, width - 0.001, height - 0.001, vectorAntialias)), transfer(identityTransfer())
{
}

SplashGraphicsState::SplashGraphicsState(int width, int height, bool vectorAntialias, const SplashScreen *screenA)
    : strokePattern(blackPattern()), fillPattern(blackPattern()),
      screen(screenA ? std::make_shared<SplashScreen>(*screenA) : std::make_shared<SplashScreen>(nullptr)),
      clip(std::make_unique<SplashClip>(0, 0, width - 0.001, height - 0.001, vectorAntialias)), transfer(identityTransfer())
{
}

// The copy has deleteSoftMask false, so the state owning the mask must outlive the copy's use of
// it. The next link is not copied and stays null.
SplashGraphicsState::SplashGraphicsState(const SplashGraphicsState *other)
    : strokePattern(other->strokePattern->copy()), fillPattern(other->fillPattern->copy()), screen(other->screen),
      blendFunc(other->blendFunc), strokeAlpha(other->strokeAlpha), fillAlpha(other->fillAlpha),
      multiplyPatternAlpha(other->multiplyPatternAlpha), patternStrokeAlpha(other->patternStrokeAlpha),
      patternFillAlpha(other->patternFillAlpha), lineWidth(other->lineWidth), lineCap(other->lineCap), lineJoin(other->lineJoin),
      miterLimit(other->miterLimit), flatness(other->flatness), lineDash(other->lineDash), lineDashPhase(other->lineDashPhase),
      strokeAdjust(other->strokeAdjust), clip(other->clip->copy()), softMask(other->softMask), deleteSoftMask(false),
      softMaskBoxed(other->softMaskBoxed), softMaskX(other->softMaskX), softMaskY(other->softMaskY), softMaskOutside(other->softMaskOutside),
      inNonIsolatedGroup(other->inNonIsolatedGroup), fillOverprint(other->fillOverprint), strokeOverprint(other->strokeOverprint),
      overprintMode(other->overprintMode), transfer(other->transfer), overprintMask(other->overprintMask),
      overprintAdditive(other->overprintAdditive)
{
    std::memcpy(matrix, other->matrix, sizeof(matrix));
}

SplashGraphicsState::~SplashGraphicsState()
{
    delete strokePattern;
    delete fillPattern;
    if (deleteSoftMask) {
        delete softMask;
    }
}

// Takes ownership of pattern, which must not be the one already held, as that is deleted first.
void SplashGraphicsState::setStrokePattern(SplashPattern *pattern)
{
    delete strokePattern;
    strokePattern = pattern;
}

void SplashGraphicsState::setFillPattern(SplashPattern *pattern)
{
    delete fillPattern;
    fillPattern = pattern;
}

void SplashGraphicsState::setScreen(SplashScreen *screenA)
{
    // Drops only this state's reference; copies made earlier keep the old screen.
    screen.reset(screenA);
}

void SplashGraphicsState::setLineDash(const std::vector<double> &dash, double phase)
{
    lineDash = dash;
    lineDashPhase = phase;
}

void SplashGraphicsState::setSoftMask(SplashBitmap *mask)
{
    // Setting the owned mask again must not free it. A borrowed mask is left to its owner.
    if (deleteSoftMask && mask != softMask) {
        delete softMask;
    }
    softMask = mask;
    deleteSoftMask = true;
    softMaskBoxed = false;
    softMaskX = softMaskY = 0;
    softMaskOutside = 0;
}

void SplashGraphicsState::setSoftMask(SplashBitmap *mask, int x, int y, unsigned char outside)
{
    // Must come first, since it resets the box fields assigned below.
    setSoftMask(mask);
    softMaskBoxed = mask != nullptr;
    softMaskX = x;
    softMaskY = y;
    softMaskOutside = outside;
}

void SplashGraphicsState::setTransfer(const unsigned char *red, const unsigned char *green, const unsigned char *blue, const unsigned char *gray)
{
    // Works on a clone because other states may share the current tables. DeviceN tables 4 to 7
    // keep their cloned values.
    auto tables = std::make_shared<SplashTransferTables>(*transfer);
    // The subtractive tables follow the tables given here, so a lone
    // transfer function reaches CMYK output too.
    for (int i = 0; i < 256; ++i) {
        // Complements both input and output: if red maps 200 to 180, cyan 55 becomes 255 - 180 =
        // 75.
        tables->cmyk[0][i] = static_cast<unsigned char>(255 - red[255 - i]);
        tables->cmyk[1][i] = static_cast<unsigned char>(255 - green[255 - i]);
        tables->cmyk[2][i] = static_cast<unsigned char>(255 - blue[255 - i]);
        tables->cmyk[3][i] = static_cast<unsigned char>(255 - gray[255 - i]);
    }
    for (int k = 0; k < 4; ++k) {
        std::memcpy(tables->deviceN[k], tables->cmyk[k], 256);
    }
    std::memcpy(tables->rgb[0], red, 256);
    std::memcpy(tables->rgb[1], green, 256);
    std::memcpy(tables->rgb[2], blue, 256);
    std::memcpy(tables->gray, gray, 256);
    transfer = std::move(tables);
}
