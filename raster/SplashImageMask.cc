// Image masks of Splash: resampling, block painting, the general transform
// and the anti-aliased single pixel shared with images.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/Error.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
#include "raster/SplashImageResample.h"
#include "raster/SplashPattern.h"
#include "raster/SplashState.h"

namespace {

// Mask rows as 0/1 bytes, whatever non-zero value the source writes.
class MaskRowPuller : public SplashRowPuller
{
public:
    // The source callback and its data pointer are borrowed, not owned, so both must outlive the
    // puller. The width is the number of bytes normalised per row, and the buffer passed to next()
    // must hold at least that many.
    MaskRowPuller(SplashMaskRowSource srcA, void *dataA, int widthA) : src(srcA), data(dataA), width(widthA) {}
    void next(unsigned char *color, unsigned char *) override
    {
        // One call to next() makes one callback, so the source has to hand out its rows in
        // sequence. The second buffer is not touched, because a mask row carries no alpha.
        src(data, color);
        // Eight bytes at a time: any set bit of a byte ends in its lowest.
        int i = 0;
        // The three shifts fold the bits of a byte downwards, and their masks drop bits that slid
        // in from the neighbouring byte. A byte of 0x80 becomes 0x88, then 0xaa, then 0xff, and
        // the last mask leaves 1; a zero byte stays 0.
        for (; i + 8 <= width; i += 8) {
            unsigned long long w;
            // Copying through memcpy avoids any alignment demand on the row buffer. Byte order
            // does not matter, since the bytes of the word are treated independently.
            std::memcpy(&w, color + i, 8);
            w |= (w >> 4) & 0x0f0f0f0f0f0f0f0full;
            w |= (w >> 2) & 0x3333333333333333ull;
            w |= (w >> 1) & 0x5555555555555555ull;
            w &= 0x0101010101010101ull;
            std::memcpy(color + i, &w, 8);
        }
        // Handles what is left after the last full group of eight: a width of 13 takes one word
        // and then five single bytes.
        for (; i < width; ++i) {
            color[i] = color[i] != 0;
        }
    }

private:
    SplashMaskRowSource src;
    void *data;
    int width;
};

unsigned char fillOpacity(double alpha)
{
    // The clamp comes before the narrowing cast, which would otherwise wrap. An alpha of 1.2 gives
    // 306 and is held at 255.
    return static_cast<unsigned char>(std::clamp(splashRound(alpha * 255), 0, 255));
}

int clampInt(long long v)
{
    // Saturates instead of wrapping, so a box far outside the int range stays on its own side of
    // the page when it is tested against the clip.
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

} // namespace

// Intersects a device box with the clip box and the bitmap. Input and output are half-open, and
// the four outputs are written only when the result is true.
bool Splash::imageClipWindow(long long x0, long long y0, long long x1, long long y1, int *wx0, int *wy0, int *wx1, int *wy1) const
{
    const SplashClip *clip = state->clip.get();
    const long long ax0 = std::max({ x0, static_cast<long long>(clip->getXMinI()), 0LL });
    const long long ay0 = std::max({ y0, static_cast<long long>(clip->getYMinI()), 0LL });
    // The clip maxima are inclusive, hence the added 1. A box from -5 to 40, a clip from 10 to 29
    // and a bitmap 100 wide give the range 10 to 30. The sums are done in 64 bits so that the
    // increment cannot overflow.
    const long long ax1 = std::min({ x1, static_cast<long long>(clip->getXMaxI()) + 1, static_cast<long long>(bitmap->getWidth()) });
    const long long ay1 = std::min({ y1, static_cast<long long>(clip->getYMaxI()) + 1, static_cast<long long>(bitmap->getHeight()) });
    if (ax0 >= ax1 || ay0 >= ay1) {
        return false;
    }
    *wx0 = static_cast<int>(ax0);
    *wy0 = static_cast<int>(ay0);
    *wx1 = static_cast<int>(ax1);
    *wy1 = static_cast<int>(ay1);
    return true;
}

SplashStatus Splash::fillImageMask(SplashMaskRowSource src, void *srcData, int w, int h, const double *mat, bool glyphMode)
{
    if (debugMode) {
        std::printf("fillImageMask: w=%d h=%d mat=[%.2f %.2f %.2f %.2f %.2f %.2f]\n", w, h, mat[0], mat[1], mat[2], mat[3], mat[4], mat[5]);
    }
    // A mask without rows or columns paints nothing.
    if (w <= 0 || h <= 0) {
        return splashErrZeroImage;
    }
    // Written as a negated comparison so that a NaN determinant is rejected too.
    if (!(std::fabs(mat[0] * mat[3] - mat[1] * mat[2]) >= 0.000001)) {
        return splashErrSingularMatrix;
    }
    // The direct path needs an unrotated, unskewed matrix with a positive x scale; a vertical
    // mirror is still handled there through place.flipped. Other matrices go to the general
    // transform, which returns no status, so splashOk is reported whatever it painted.
    if (!(mat[1] == 0 && mat[2] == 0 && mat[0] > 0)) {
        arbitraryTransformMask(src, srcData, w, h, mat, glyphMode);
        return splashOk;
    }
    const SplashAxisPlacement place(mat, glyphMode);
    // testRectangle takes inclusive corners while the placement is half-open, hence the
    // subtraction of 1.
    const SplashClipResult clipRes = state->clip->testRectangle(clampInt(place.x0), clampInt(place.y0), clampInt(place.x1 - 1), clampInt(place.y1 - 1));
    // Stored before the early return, so that opClipRes also describes a mask that is clipped away
    // entirely.
    opClipRes = clipRes;
    if (clipRes == splashClipAllOutside) {
        return splashOk;
    }
    const long long scaledWidth = place.x1 - place.x0, scaledHeight = place.y1 - place.y0;
    // The sizes are cast to int further down, so larger ones have to be turned away here.
    if (scaledWidth > INT_MAX || scaledHeight > INT_MAX) {
        return splashErrBadArg;
    }
    int wx0, wy0, wx1, wy1;
    // A mask that is not wholly outside the clip can still miss the bitmap, and then there is
    // nothing to resample.
    if (!imageClipWindow(place.x0, place.y0, place.x1, place.y1, &wx0, &wy0, &wx1, &wy1)) {
        return splashOk;
    }
    const SplashResampleWindow win = place.window(wx0, wy0, wx1, wy1);
    // The window lies inside the clip box, so it may well be unclipped even
    // when the whole mask is not.
    const SplashClipResult winRes = clipRes == splashClipAllInside ? clipRes : state->clip->testRectangle(wx0, wy0, wx1 - 1, wy1 - 1);
    // Rows of a large window go to the bitmap as they are resampled.
    const int stripRows = SplashStripRowSink::rowsFor(win.width());
    if (win.height() > stripRows) {
        const int winH = win.height();
        // The sink hands over strips in resampling order, with the index of their first row. For a
        // flipped mask each strip is turned over by itself and placed from the bottom up, which
        // equals flipping the whole window. With a window of 100 rows, a 16-row strip starting at
        // 0 lands at wy0 + 84, and a final 4-row strip starting at 96 lands at wy0.
        SplashStripRowSink sink(win.width(), winH, stripRows, splashModeMono8, false, [&](SplashBitmap *strip, int first) {
            int y = wy0 + first;
            if (place.flipped) {
                vertFlipImage(strip, strip->getWidth(), strip->getHeight(), 1);
                y = wy0 + winH - first - strip->getHeight();
            }
            blitMask(strip, wx0, y, winRes);
        });
        MaskRowPuller puller(src, srcData, w);
        // The order of the operands matters: resampling starts only with a usable sink, and
        // finish() runs only after the resampling has succeeded.
        if (sink.ok()
            && splashBoxResample(puller, w, h, static_cast<int>(scaledWidth), static_cast<int>(scaledHeight), win, 1, false, 255, sink)) {
            sink.finish();
        }
        return splashOk;
    }
    std::unique_ptr<SplashBitmap> mask = scaleMask(src, srcData, w, h, static_cast<int>(scaledWidth), static_cast<int>(scaledHeight), &win);
    if (!mask) {
        return splashOk;
    }
    if (place.flipped) {
        // The bitmap holds just the window, so the window's own size is flipped, not that of the
        // whole scaled mask.
        vertFlipImage(mask.get(), win.width(), win.height(), 1);
    }
    blitMask(mask.get(), wx0, wy0, winRes);
    return splashOk;
}

// Returns a new bitmap owned by the caller, or null for an empty source or target size. With a
// window the bitmap has the window's size, while the scaled size still sets the resampling ratio;
// a null window means the whole scaled mask.
std::unique_ptr<SplashBitmap> Splash::scaleMask(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight,
                                                const SplashResampleWindow *window)
{
    if (srcWidth <= 0 || srcHeight <= 0) {
        error(syntaxError, -1, "srcWidth <= 0 || srcHeight <= 0 in Splash::scaleMaskYupXup");
        return nullptr;
    }
    if (scaledWidth <= 0 || scaledHeight <= 0) {
        return nullptr;
    }
    const SplashResampleWindow whole = { 0, 0, scaledWidth, scaledHeight };
    const SplashResampleWindow &win = window ? *window : whole;
    auto dest = std::make_unique<SplashBitmap>(win.width(), win.height(), 1, splashModeMono8, false);
    // An axis of equal size counts as up. Scaling 100 by 50 to 40 by 50 therefore picks
    // scaleMaskYupXdown.
    if (scaledHeight < srcHeight) {
        if (scaledWidth < srcWidth) {
            scaleMaskYdownXdown(src, srcData, srcWidth, srcHeight, scaledWidth, scaledHeight, dest.get(), &win);
        } else {
            scaleMaskYdownXup(src, srcData, srcWidth, srcHeight, scaledWidth, scaledHeight, dest.get(), &win);
        }
    } else if (scaledWidth < srcWidth) {
        scaleMaskYupXdown(src, srcData, srcWidth, srcHeight, scaledWidth, scaledHeight, dest.get(), &win);
    } else {
        scaleMaskYupXup(src, srcData, srcWidth, srcHeight, scaledWidth, scaledHeight, dest.get(), &win);
    }
    return dest;
}

namespace {

// The four mask resamplers differ only in which axis merges and which
// replicates; the shared box engine does both with their exact steps.
void resampleMask(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight, SplashBitmap *dest,
                  const SplashResampleWindow *window, const char *noDataMessage)
{
    if (!dest->getDataPtr()) {
        // A null message makes the missing pixel memory a silent return, which scaleMaskYdownXdown
        // relies on.
        if (noDataMessage) {
            error(internalError, -1, noDataMessage);
        }
        return;
    }
    const SplashResampleWindow whole = { 0, 0, scaledWidth, scaledHeight };
    const SplashResampleWindow &win = window ? *window : whole;
    // The sink writes straight into the bitmap's memory, so the window must match its size
    // exactly; otherwise the bitmap is left unwritten.
    if (win.width() != dest->getWidth() || win.height() != dest->getHeight()) {
        return;
    }
    MaskRowPuller puller(src, srcData, srcWidth);
    SplashBlockRowSink sink(dest->getDataPtr(), dest->getRowStride(), nullptr, 0);
    // A failed run may leave some rows written and others not, so the whole bitmap is cleared,
    // including the row padding covered by the stride.
    if (!splashBoxResample(puller, srcWidth, srcHeight, scaledWidth, scaledHeight, win, 1, false, 255, sink)) {
        // A cleared mask paints nothing.
        std::memset(dest->getDataPtr(), 0, static_cast<size_t>(dest->getRowStride()) * dest->getHeight());
    }
}

} // namespace

void Splash::scaleMaskYdownXdown(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight,
                                 SplashBitmap *dest, const SplashResampleWindow *window)
{
    resampleMask(src, srcData, srcWidth, srcHeight, scaledWidth, scaledHeight, dest, window, nullptr);
}

void Splash::scaleMaskYdownXup(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight,
                               SplashBitmap *dest, const SplashResampleWindow *window)
{
    resampleMask(src, srcData, srcWidth, srcHeight, scaledWidth, scaledHeight, dest, window, "dest->data is NULL in Splash::scaleMaskYdownXup");
}

void Splash::scaleMaskYupXdown(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight,
                               SplashBitmap *dest, const SplashResampleWindow *window)
{
    resampleMask(src, srcData, srcWidth, srcHeight, scaledWidth, scaledHeight, dest, window, "dest->data is NULL in Splash::scaleMaskYupXdown");
}

void Splash::scaleMaskYupXup(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, int scaledWidth, int scaledHeight,
                             SplashBitmap *dest, const SplashResampleWindow *window)
{
    resampleMask(src, srcData, srcWidth, srcHeight, scaledWidth, scaledHeight, dest, window, "dest->data is NULL in Splash::scaleMaskYupXup");
}

// Paints the fill pattern through the mask with its top left corner at (xDest, yDest). The
// caller's clipRes must hold for the mask's rectangle, because splashClipAllInside switches off
// the clip tests per pixel.
void Splash::blitMask(SplashBitmap *mask, int xDest, int yDest, SplashClipResult clipRes)
{
    if (!mask || !mask->getDataPtr()) {
        error(internalError, -1, "src->getDataPtr() is NULL in Splash::blitMask");
        return;
    }
    if (!bitmap->getDataPtr()) {
        return;
    }
    const int w = mask->getWidth(), h = mask->getHeight();
    SplashPipe pipe;
    setupPipe(&pipe, xDest, yDest, state->fillPattern, nullptr, fillOpacity(state->fillAlpha), true, false);
    const SplashClip *clip = state->clip.get();
    // Partial coverage can occur only where the clip cuts the mask, so a fully inside mask takes
    // the cheaper loop below even with antialiasing on.
    if (vectorAntialias && clipRes != splashClipAllInside) {
        // Forgets the cached clip row, which may belong to an earlier clip. No row can match -1,
        // since loadAARow rejects negative rows first.
        aaBufY = -1;
        for (int y = 0; y < h; ++y) {
            const unsigned char *row = mask->getDataPtr() + static_cast<long long>(y) * mask->getRowStride();
            for (int x = 0; x < w; ++x) {
                // A zero shape leaves the destination as it is.
                if (row[x]) {
                    pipe.shape = row[x];
                    drawAAPixel(&pipe, xDest + x, yDest + y);
                }
            }
        }
        return;
    }
    for (int y = 0; y < h; ++y) {
        const int yy = yDest + y;
        if (yy < 0 || yy >= bitmap->getHeight()) {
            continue;
        }
        const unsigned char *row = mask->getDataPtr() + static_cast<long long>(y) * mask->getRowStride();
        // Columns outside the bitmap are never painted.
        const int xFirst = std::max(0, -xDest), xEnd = std::min(w, bitmap->getWidth() - xDest);
        // With xDest at -3, a mask 10 wide and a bitmap 5 wide, the range is columns 3 to 7, which
        // land on device columns 0 to 4. The range is empty when the mask lies wholly to one side.
        if (xFirst >= xEnd) {
            continue;
        }
        movePipeTo(&pipe, xDest + xFirst, yy);
        for (int x = xFirst; x < xEnd; ++x) {
            // The pipe is positioned once per row, so it has to move on by one pixel per column.
            // Columns that are not painted go through skipPixel to keep it in step with x.
            if (row[x] && (clipRes == splashClipAllInside || clip->testPixel(xDest + x, yy))) {
                pipe.shape = row[x];
                (this->*pipe.runner)(&pipe);
            } else {
                skipPixel(&pipe);
            }
        }
    }
}

// Reverses the first height rows in place, exchanging width pixels of nComps bytes and leaving the
// rest of each row alone. A size larger than the bitmap, or not positive, changes nothing.
void Splash::vertFlipImage(SplashBitmap *img, int width, int height, int nComps)
{
    if (!img || !img->getDataPtr()) {
        error(internalError, -1, "img->data is NULL in Splash::vertFlipImage");
        return;
    }
    if (width > img->getWidth() || height > img->getHeight() || width <= 0 || height <= 0) {
        return;
    }
    const long long stride = img->getRowStride();
    const size_t rowBytes = static_cast<size_t>(width) * nComps;
    unsigned char *data = img->getDataPtr();
    // Stopping at half the height keeps pairs from being swapped back. Of five rows, 0 pairs with
    // 4 and 1 with 3, and row 2 stays.
    for (int i = 0; i < height / 2; ++i) {
        std::swap_ranges(data + i * stride, data + i * stride + rowBytes, data + (height - 1 - i) * stride);
    }
    // The alpha plane has one byte per pixel and no padding, so its stride is the bitmap width
    // rather than the colour stride.
    if (unsigned char *alpha = img->getAlphaPtr()) {
        const long long aStride = img->getWidth();
        for (int i = 0; i < height / 2; ++i) {
            std::swap_ranges(alpha + i * aStride, alpha + i * aStride + width, alpha + (height - 1 - i) * aStride);
        }
    }
}

// Makes aaBuf hold the clip coverage of device row y, and returns false when that row cannot be
// painted. Consecutive pixels of a row reuse the buffer; code that starts painting under another
// clip must first set aaBufY to -1, as blitMask does.
bool Splash::loadAARow(int y)
{
    const SplashClip *clip = state->clip.get();
    if (y < clip->getYMinI() || y > clip->getYMaxI() || y < 0 || y >= bitmap->getHeight() || !aaBuf) {
        return false;
    }
    if (y != aaBufY) {
        // The four sample rows start with all bits set, so that what remains after clipAARow is
        // the coverage of the clip alone.
        std::memset(aaBuf->getDataPtr(), 0xff, static_cast<size_t>(aaBuf->getRowStride()) * 4);
        int x0 = 0, x1 = bitmap->getWidth() - 1;
        clip->clipAARow(aaBuf.get(), &x0, &x1, y);
        aaBufY = y;
        // Fills must clear the whole buffer before their next row.
        aaExtent = { 0, -1 };
    }
    return true;
}

// Counts the set samples of a pixel's 4 by 4 cell, giving 0 to 16. It needs a successful loadAARow
// and an x inside the bitmap.
int Splash::aaRowCoverage(int x) const
{
    const int stride = aaBuf->getRowStride();
    const unsigned char *buf = aaBuf->getDataPtr();
    const int byte = x >> 1;
    // A byte holds two pixels, the even one in the high half. For x = 5 the byte is 2 and the
    // shift 0, which selects the low half.
    const int shift = (x & 1) ? 0 : 4;
    return bitCount4[(buf[byte] >> shift) & 0x0f] + bitCount4[(buf[stride + byte] >> shift) & 0x0f] + bitCount4[(buf[2 * stride + byte] >> shift) & 0x0f]
        + bitCount4[(buf[3 * stride + byte] >> shift) & 0x0f];
}

// Paints one pixel with its shape reduced by the clip coverage. The shape is read from the pipe
// and overwritten with the product, so the caller must set it again before each call.
void Splash::drawAAPixel(SplashPipe *pipe, int x, int y)
{
    if (x < 0 || x >= bitmap->getWidth() || !loadAARow(y)) {
        return;
    }
    const int t = aaRowCoverage(x);
    if (t == 0) {
        return;
    }
    movePipeTo(pipe, x, y);
    pipe->shape = static_cast<unsigned char>(div255(static_cast<int>(aaGamma[t] * pipe->shape)));
    (this->*pipe->runner)(pipe);
}

namespace {

// Intermediate size along one output axis: the larger device extent of the
// two matrix columns' components (a, with offset e) and (b, with offset f).
long long transformExtent(double a, double e, double b, double f, bool glyphMode)
{
    // A negative component swaps the two ends, which keeps the extent from turning negative: a =
    // -3 with e = 10 is measured from 7 to 10.
    const long long t0 = a >= 0 ? splashImgUpper(a + e, glyphMode) - splashImgLower(e, glyphMode)
                                : splashImgUpper(e, glyphMode) - splashImgLower(a + e, glyphMode);
    const long long t1 = b >= 0 ? splashImgUpper(b + f, glyphMode) - splashImgLower(f, glyphMode)
                                : splashImgUpper(f, glyphMode) - splashImgLower(b + f, glyphMode);
    const long long t = std::max(t0, t1);
    // The caller divides by this size, so a collapsed axis is given one pixel.
    return t == 0 ? 1 : t;
}

} // namespace

// Works in two stages: the mask is first resampled to an upright intermediate of about its device
// size, then each device pixel in the transformed outline looks up one intermediate pixel through
// the inverse matrix.
void Splash::arbitraryTransformMask(SplashMaskRowSource src, void *srcData, int srcWidth, int srcHeight, const double *mat, bool glyphMode)
{
    const SplashTransformCorners corners(mat, glyphMode);
    if (!corners.inRange) {
        error(internalError, -1, "arbitraryTransformMask vertices values don't fit in an integer");
        return;
    }
    const double *vx = corners.vx, *vy = corners.vy;
    const long long xMin = corners.xMin, yMin = corners.yMin, xMax = corners.xMax, yMax = corners.yMax;
    SplashClipResult clipRes = state->clip->testRectangle(clampInt(xMin), clampInt(yMin), clampInt(xMax - 1), clampInt(yMax - 1));
    opClipRes = clipRes;
    if (clipRes == splashClipAllOutside) {
        return;
    }
    // The width follows the first matrix vector and the height the second, so a mask turned by 90
    // degrees keeps its own orientation in the intermediate.
    const long long scaledWidth = transformExtent(mat[0], mat[4], mat[1], mat[5], glyphMode);
    const long long scaledHeight = transformExtent(mat[2], mat[4], mat[3], mat[5], glyphMode);
    if (scaledWidth > INT_MAX || scaledHeight > INT_MAX) {
        return;
    }
    // Dividing by the intermediate size gives the matrix from intermediate pixels to device
    // pixels.
    const double r00 = mat[0] / scaledWidth, r01 = mat[1] / scaledWidth;
    const double r10 = mat[2] / scaledHeight, r11 = mat[3] / scaledHeight;
    const double det = r00 * r11 - r01 * r10;
    // Tested again because the division scales the determinant down by the product of both sizes,
    // so a matrix that passed the caller's test can still fail here.
    if (!(std::fabs(det) >= 0.000001)) {
        return;
    }
    // For the matrix 0, 20, -10, 0 and an intermediate of 20 by 10, the scaled entries are 0, 1,
    // -1, 0 with determinant 1, and the inverse is 0, -1, 1, 0. The column then follows dy and the
    // row follows -dx.
    const double ir[4] = { r11 / det, -r01 / det, -r10 / det, r00 / det };

    int rx0, ry0, rx1, ry1;
    if (!imageClipWindow(xMin, yMin, xMax, yMax, &rx0, &ry0, &rx1, &ry1)) {
        return;
    }
    const int sw = static_cast<int>(scaledWidth), sh = static_cast<int>(scaledHeight);
    // Limits resampling to the part of the intermediate needed by the clipped device window, whose
    // last row and column are passed inclusively.
    const SplashResampleWindow win = splashInverseWindow(rx0, ry0, rx1 - 1, ry1 - 1, mat, ir, sw, sh);
    std::unique_ptr<SplashBitmap> scaledMask = scaleMask(src, srcData, srcWidth, srcHeight, sw, sh, &win);
    if (!scaledMask || !scaledMask->getDataPtr()) {
        error(internalError, -1, "scaledMask->data is NULL in Splash::arbitraryTransformMask");
        return;
    }

    // Finds the topmost corner. On a tie it takes the one whose successor is level with it, so
    // that the flat-top test below can compare i with i + 1. That is why corner 3 wins over corner
    // 0: with y values 0, 5, 5, 0 the result is 3, and its successor is 0.
    int i = 3;
    if (vy[2] <= vy[3]) {
        i = 2;
    }
    if (vy[1] <= vy[i]) {
        i = 1;
    }
    if (vy[0] < vy[i] || (i != 3 && vy[0] == vy[i])) {
        i = 0;
    }
    SplashTransformSection sec[3];
    const int nSections = splashBuildTransformSections(vx, vy, i, vy[i] == vy[(i + 1) % 4], glyphMode, sec);

    SplashPipe pipe;
    setupPipe(&pipe, 0, 0, state->fillPattern, nullptr, fillOpacity(state->fillAlpha), true, false);
    if (vectorAntialias) {
        aaBufY = -1;
    }
    // Widened sections can reach pixels that the earlier rectangle test did not cover, so its
    // result no longer holds and clipping has to be checked again.
    if (splashWidenNarrowSections(sec, nSections)) {
        clipRes = opClipRes = splashClipPartial;
    }

    const SplashClip *clip = state->clip.get();
    const unsigned char *maskData = scaledMask->getDataPtr();
    const long long maskStride = scaledMask->getRowStride();
    for (int s = 0; s < nSections; ++s) {
        const SplashTransformSection &t = sec[s];
        // Rows and columns outside the clip box paint nothing.
        const long long yFirst = std::max<long long>(t.y0, ry0), yLast = std::min<long long>(t.y1, ry1 - 1);
        for (long long y = yFirst; y <= yLast; ++y) {
            // Both edges are evaluated at the vertical centre of the row, by walking along the
            // edge's slope from its starting point.
            long long xa = splashImgLower(t.xa0 + (static_cast<double>(y) + 0.5 - t.ya0) * t.dxdya, glyphMode);
            long long xb = splashImgUpper(t.xb0 + (static_cast<double>(y) + 0.5 - t.yb0) * t.dxdyb, glyphMode);
            if (xa < 0) {
                xa = 0;
            }
            // A span that rounds to nothing still gets one pixel, so thin shapes do not break up.
            if (xa == xb) {
                ++xb;
            }
            // Unless the whole mask is inside, the span is tested by itself, so rows that the clip
            // does not cut can skip the tests per pixel.
            const SplashClipResult spanRes = clipRes == splashClipAllInside ? splashClipAllInside
                                                                            : clip->testRowSpan(clampInt(xa), clampInt(xb - 1), static_cast<int>(y));
            const long long xFirst = std::max<long long>(xa, rx0), xEnd = std::min<long long>(xb, rx1);
            SplashClipResult rowRes = spanRes;
            for (long long x = xFirst; x < xEnd; ++x) {
                const double dx = static_cast<double>(x) + 0.5 - mat[4], dy = static_cast<double>(y) + 0.5 - mat[5];
                long long col = splashImgFloor(dx * ir[0] + dy * ir[2]), row = splashImgFloor(dx * ir[1] + dy * ir[3]);
                // Rounding at the slanted edges can point just past the intermediate. The nearest
                // edge pixel is used then, and the rest of the row is treated as partly clipped.
                if (col < 0) {
                    col = 0;
                    rowRes = splashClipPartial;
                } else if (col >= sw) {
                    col = sw - 1;
                    rowRes = splashClipPartial;
                }
                if (row < 0) {
                    row = 0;
                    rowRes = splashClipPartial;
                } else if (row >= sh) {
                    row = sh - 1;
                    rowRes = splashClipPartial;
                }
                // The bitmap holds only the window, so the position is limited to it and made
                // relative to its corner. With a window from 30 to 50, column 52 becomes 49 and is
                // read at offset 19.
                col = std::clamp<long long>(col, win.x0, win.x1 - 1) - win.x0;
                row = std::clamp<long long>(row, win.y0, win.y1 - 1) - win.y0;
                pipe.shape = maskData[row * maskStride + col];
                if (vectorAntialias && rowRes != splashClipAllInside) {
                    drawAAPixel(&pipe, static_cast<int>(x), static_cast<int>(y));
                } else if (rowRes == splashClipAllInside || clip->testPixel(static_cast<int>(x), static_cast<int>(y))) {
                    // Painted pixels need not be adjacent here, so the pipe is positioned for each
                    // one instead of being stepped along as in blitMask.
                    movePipeTo(&pipe, static_cast<int>(x), static_cast<int>(y));
                    (this->*pipe.runner)(&pipe);
                }
            }
        }
    }
}
