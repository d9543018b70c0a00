// Filling, XOR fills, anti-aliased rows and glyph bitmaps of Splash.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashClip.h"
#include "raster/SplashFont.h"
#include "raster/SplashGlyphBitmap.h"
#include "raster/SplashPath.h"
#include "raster/SplashPattern.h"
#include "raster/SplashState.h"
#include "raster/SplashXPath.h"
#include "raster/SplashXPathScanner.h"

namespace {

// Scales an opacity of 0 to 1 to a byte and holds it in range: 0.2 gives 51, and 1.2 gives 306,
// which is cut to 255.
unsigned char opacityOf(double alpha)
{
    return static_cast<unsigned char>(std::clamp(splashRound(alpha * 255), 0, 255));
}

// Lets callers compute in 64 bits, such as four times a clip row, and saturate instead of wrapping
// when the result goes back to int.
int clampToInt(long long v)
{
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

} // namespace

SplashStatus Splash::fill(SplashPath &path, bool eo)
{
    if (debugMode) {
        std::printf("fill [eo:%d]:\n", eo ? 1 : 0);
        dumpPath(path);
    }
    return fillWithPattern(path, eo, state->fillPattern, state->fillAlpha);
}

// Paints the scanner's spans row by row for fills without anti-aliasing. Rows are cut to the
// bitmap first, so a box reaching above or below it costs nothing. With a clip result other than
// all inside, each span is also cut to the clip's columns.
void Splash::fillSpans(SplashPipe *pipe, const SplashXPathScanner &scanner, int yMinA, int yMaxA, SplashClipResult clipRes)
{
    const SplashClip *clip = state->clip.get();
    yMinA = std::max(yMinA, 0);
    yMaxA = std::min(yMaxA, bitmap->getHeight() - 1);
    for (int y = yMinA; y <= yMaxA; ++y) {
        SplashSpanIterator spans(scanner, y);
        int x0, x1;
        while (spans.nextSpan(&x0, &x1)) {
            if (clipRes == splashClipAllInside) {
                paintSpan(pipe, x0, x1, y, true);
            } else {
                x0 = std::max(x0, clip->getXMinI());
                x1 = std::min(x1, clip->getXMaxI());
                if (x0 <= x1) {
                    // The last argument tells paintSpan whether the whole span passed the clip. It
                    // is worked out per span, so a path that is partly clipped still has spans
                    // that need no further clip test.
                    paintSpan(pipe, x0, x1, y, clip->testRowSpan(x0, x1, y) == splashClipAllInside);
                }
            }
        }
    }
}

// Fills a path in stages: early exits, stroke adjustment hints, conversion to device segments,
// scanning, a clip test on the scanned box, then painting. The path is not const because hints may
// be added to it and an open four-point path may be closed. After the first two checks, each
// return leaves the clip outcome in opClipRes.
SplashStatus Splash::fillWithPattern(SplashPath &path, bool eo, SplashPattern *pattern, double alpha)
{
    if (path.getLength() == 0) {
        return splashErrEmptyPath;
    }
    if (!bitmap->getDataPtr()) {
        return splashOk;
    }
    // A cheap box test that spares outside paths the flattening and scanning below.
    if (pathAllOutside(path)) {
        opClipRes = splashClipAllOutside;
        return splashOk;
    }
    if (state->strokeAdjust && !path.hasHints()) {
        const int n = path.getLength();
        const unsigned char *f = path.getFlags();
        // Five points in one closed subpath form a four-sided figure whose point 4 ends side 3.
        // The hints pair the opposite sides, 0 with 2 and 1 with 3, so that both edges of a pair
        // are adjusted together. A "last" flag on points 1 to 3 would mean several subpaths, where
        // this pairing makes no sense.
        if (n == 5 && (f[0] & splashPathClosed) && !(f[1] & splashPathLast) && !(f[2] & splashPathLast) && !(f[3] & splashPathLast)) {
            path.addStrokeAdjustHint(0, 2, 0, 4);
            path.addStrokeAdjustHint(1, 3, 0, 4);
        } else if (n == 4 && !(f[0] & splashPathClosed) && !(f[1] & splashPathLast) && !(f[2] & splashPathLast)) {
            // Four open points get the same treatment once closed. The hints name point 4, which
            // exists only after the close has succeeded.
            if (path.close(true) == splashOk) {
                path.addStrokeAdjustHint(0, 2, 0, 4);
                path.addStrokeAdjustHint(1, 3, 0, 4);
            }
        }
    }

    const SplashClip *clip = state->clip.get();
    bool adjustLine = false;
    int linePosition = 0;
    // A clip one or two pixels wide or high marks a thin line drawn through a clip. The position
    // handed to SplashXPath is the single column or row, or, for two, the one found from the
    // clip's edge plus the line width: an edge at 10.3 and a width of 0.5 give floor(10.8) = 10.
    // Columns are tested before rows. The sums are 64-bit because adding 1 to INT_MAX would
    // overflow.
    if (thinLineMode != splashThinLineDefault) {
        if (clip->getXMinI() == clip->getXMaxI()) {
            adjustLine = true;
            linePosition = clip->getXMinI();
        } else if (static_cast<long long>(clip->getXMaxI()) == static_cast<long long>(clip->getXMinI()) + 1) {
            adjustLine = true;
            linePosition = splashFloor(clip->getXMin() + state->lineWidth);
        } else if (clip->getYMinI() == clip->getYMaxI()) {
            adjustLine = true;
            linePosition = clip->getYMinI();
        } else if (static_cast<long long>(clip->getYMaxI()) == static_cast<long long>(clip->getYMinI()) + 1) {
            adjustLine = true;
            linePosition = splashFloor(clip->getYMin() + state->lineWidth);
        }
    }

    // The clip rectangle with a margin of two pixels, in device pixels, because it is used before
    // scaleForAA enlarges the coordinates.
    const double cullBox[4] = { clip->getXMin() - 2, clip->getYMin() - 2, clip->getXMax() + 2, clip->getYMax() + 2 };
    SplashXPath xPath(&path, state->matrix, state->flatness, true, adjustLine, linePosition, cullBox);
    if (vectorAntialias) {
        xPath.scaleForAA();
    }
    // The scanner sorts each row itself; the segments' order does not change
    // what it finds.
    const int scanYMin = vectorAntialias ? clampToInt(4LL * clip->getYMinI()) : clip->getYMinI();
    // Anti-aliasing scans four sub-rows per pixel row, and the last row needs its fourth one too:
    // clip rows 10 to 12 become sub-rows 40 to 51.
    const int scanYMax = vectorAntialias ? clampToInt(4LL * clip->getYMaxI() + 3) : clip->getYMaxI();
    SplashXPathScanner scanner(xPath, eo, scanYMin, scanYMax);

    int xMinI, yMinI, xMaxI, yMaxI;
    // Both branches yield whole pixels, so the tests and loops below need not know about sub-rows.
    if (vectorAntialias) {
        scanner.getPixelBBox(&xMinI, &yMinI, &xMaxI, &yMaxI);
    } else {
        scanner.getBBox(&xMinI, &yMinI, &xMaxI, &yMaxI);
    }

    // An even-odd fill confined to one pixel row or column is measured at its real device size
    // across that direction. Below 0.2 pixel it is dropped and reported as outside: a path from y
    // 10.30 to 10.45 spans 0.15 and paints nothing, while one from 10.3 to 10.6 goes on.
    if (eo && thinLineMode != splashThinLineDefault && (yMinI == yMaxI || xMinI == xMaxI)) {
        double lo = 0, hi = 0;
        for (int i = 0; i < path.getLength(); ++i) {
            const SplashPathPoint &p = path.getPoints()[i];
            const double *m = state->matrix;
            // Device y when the box is one row high, otherwise device x.
            const double v = yMinI == yMaxI ? p.x * m[1] + p.y * m[3] + m[5] : p.x * m[0] + p.y * m[2] + m[4];
            if (i == 0) {
                lo = hi = v;
            } else {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        if (hi - lo < 0.2) {
            opClipRes = splashClipAllOutside;
            return splashOk;
        }
    }

    SplashClipResult clipRes = clip->testRectangle(xMinI, yMinI, xMaxI, yMaxI);
    if (clipRes == splashClipAllOutside) {
        opClipRes = splashClipAllOutside;
        return splashOk;
    }
    SplashPipe pipe;
    // The box may start above or below the bitmap, so the pipe's first row is clamped into it. The
    // inner max keeps the bounds of clamp in order even for a height of 0.
    setupPipe(&pipe, 0, std::clamp(yMinI, 0, std::max(bitmap->getHeight() - 1, 0)), pattern, nullptr, opacityOf(alpha), vectorAntialias, false);
    // The box can pass the clip test while the scanner has already cut parts away, so the result
    // is lowered to partial before it steers the painting and reaches opClipRes.
    if (scanner.hasPartialClip()) {
        clipRes = splashClipPartial;
    }

    if (vectorAntialias) {
        const bool oneColumn = xMinI == xMaxI;
        const bool adjustVert = oneColumn && thinLineMode != splashThinLineDefault;
        const bool lineAdjust = thinLineMode == splashThinLineShape && (xMinI == xMaxI || yMinI == yMaxI);
        int lineShape = 0;
        if (lineAdjust) {
            double x0t, y0t, x1t, y1t;
            const double *m = state->matrix;
            x0t = m[4];
            y0t = m[5];
            x1t = state->lineWidth * m[0] + m[4];
            y1t = state->lineWidth * m[1] + m[5];
            (void)y0t;
            (void)y1t;
            // The translation m[4] cancels out, which leaves line width times m[0] as a share of
            // 255. A line width of 3 at m[0] = 1 gives 765 and is held at 255, full opacity.
            lineShape = std::clamp(saturatingDoubleToInt((x1t - x0t) * 255), 0, 255);
        }
        const int yStart = std::max(yMinI, 0), yEnd = std::min(yMaxI, bitmap->getHeight() - 1);
        const int bufWidth = aaBuf->getWidth();
        // Summing coverage needs exactly four buffer columns per pixel. Single columns that are to
        // be adjusted take the buffer route, since renderAARow and clipAARow do that adjustment on
        // the bits.
        if (!adjustVert && bufWidth == 4LL * bitmap->getWidth()) {
            // The row's coverage is summed straight from the spans, cut as
            // the clip rectangle and paths cut the buffer's bits.
            const SplashClip *clipPaths = clip->getNumPaths() > 0 ? clip : nullptr;
            // Limits in sub-pixel columns, with hi one past the last. They start as the full row
            // and are narrowed to the clip rectangle unless the box lies wholly inside it.
            long long lo = 0, hi = bufWidth;
            if (clipRes != splashClipAllInside) {
                clip->aaRectColumns(bufWidth, &lo, &hi);
            }
            // Holds one difference per pixel plus one more, as a span reaching the last pixel ends
            // at index width. The entries must be zero before each row; drawAACoverage restores
            // that as it reads.
            if (aaCoverage.size() < static_cast<size_t>(bitmap->getWidth()) + 1) {
                aaCoverage.assign(static_cast<size_t>(bitmap->getWidth()) + 1, 0);
            }
            for (int y = yStart; y <= yEnd; ++y) {
                int x0, x1;
                scanner.addAACoverage(aaCoverage.data(), lo, hi, y, &x0, &x1, clipPaths);
                drawAACoverage(&pipe, aaCoverage.data(), x0, x1, y, lineAdjust, static_cast<unsigned char>(lineShape));
            }
        } else {
            for (int y = yStart; y <= yEnd; ++y) {
                int x0, x1;
                // The order matters: the row is rendered into aaBuf, the clip then clears bits and
                // may narrow x0 and x1, and drawAALine reads what is left.
                scanner.renderAARow(aaBuf.get(), &x0, &x1, y, adjustVert, &aaExtent);
                if (clipRes != splashClipAllInside) {
                    clip->clipAARow(aaBuf.get(), &x0, &x1, y, adjustVert);
                }
                drawAALine(&pipe, x0, x1, y, lineAdjust, static_cast<unsigned char>(lineShape));
            }
        }
    } else {
        fillSpans(&pipe, scanner, yMinI, yMaxI, clipRes);
    }
    opClipRes = clipRes;
    return splashOk;
}

// Tells whether the path's bounding box misses the clip. The box is built from the points, control
// points included, and a Bezier curve stays within the hull of its control points, so a true
// answer holds for curves as well. The path must have at least one point, because pts[0] is read
// at once.
bool Splash::pathAllOutside(const SplashPath &path) const
{
    const SplashPathPoint *pts = path.getPoints();
    double xMin = pts[0].x, xMax = pts[0].x, yMin = pts[0].y, yMax = pts[0].y;
    for (int i = 1; i < path.getLength(); ++i) {
        xMin = std::min(xMin, pts[i].x);
        xMax = std::max(xMax, pts[i].x);
        yMin = std::min(yMin, pts[i].y);
        yMax = std::max(yMax, pts[i].y);
    }
    const double *m = state->matrix;
    // All four corners are transformed, since under rotation or skew the device extremes can come
    // from any of them.
    const double cx[4] = { xMin, xMin, xMax, xMax }, cy[4] = { yMin, yMax, yMin, yMax };
    double dxMin = 0, dxMax = 0, dyMin = 0, dyMax = 0;
    for (int i = 0; i < 4; ++i) {
        const double tx = cx[i] * m[0] + cy[i] * m[2] + m[4];
        const double ty = cx[i] * m[1] + cy[i] * m[3] + m[5];
        if (i == 0) {
            dxMin = dxMax = tx;
            dyMin = dyMax = ty;
        } else {
            dxMin = std::min(dxMin, tx);
            dxMax = std::max(dxMax, tx);
            dyMin = std::min(dyMin, ty);
            dyMax = std::max(dyMax, ty);
        }
    }
    return state->clip->testRectangle(splashFloor(dxMin), splashFloor(dyMin), splashFloor(dxMax), splashFloor(dyMax)) == splashClipAllOutside;
}

// Fills with the XOR blend at full opacity, without anti-aliasing, hints or thin line handling.
// The path stays unchanged.
SplashStatus Splash::xorFill(const SplashPath &path, bool eo)
{
    if (path.getLength() == 0) {
        return splashErrEmptyPath;
    }
    if (!bitmap->getDataPtr()) {
        return splashOk;
    }
    const SplashClip *clip = state->clip.get();
    const double cullBox[4] = { clip->getXMin() - 2, clip->getYMin() - 2, clip->getXMax() + 2, clip->getYMax() + 2 };
    SplashXPath xPath(&path, state->matrix, state->flatness, true, false, 0, cullBox);
    SplashXPathScanner scanner(xPath, eo, clip->getYMinI(), clip->getYMaxI());
    int xMinI, yMinI, xMaxI, yMaxI;
    scanner.getBBox(&xMinI, &yMinI, &xMaxI, &yMaxI);
    SplashClipResult clipRes = clip->testRectangle(xMinI, yMinI, xMaxI, yMaxI);
    if (clipRes == splashClipAllOutside) {
        opClipRes = splashClipAllOutside;
        return splashOk;
    }
    const SplashBlendRoutine saved = state->blendFunc;
    // The blend function sits in the shared graphics state, so it is swapped in before the pipe is
    // set up and put back once the last span is painted. An early return between the two would
    // leave later drawing in XOR mode.
    state->blendFunc = &xorBlend;
    SplashPipe pipe;
    setupPipe(&pipe, 0, std::clamp(yMinI, 0, std::max(bitmap->getHeight() - 1, 0)), state->fillPattern, nullptr, 255, false, false);
    fillSpans(&pipe, scanner, yMinI, yMaxI, clipRes);
    state->blendFunc = saved;
    opClipRes = scanner.hasPartialClip() ? splashClipPartial : clipRes;
    return splashOk;
}

// Turns a count of 0 to 16 covered sub-pixels into a shape value through the gamma table and runs
// the pipe for one pixel. For adjusted lines that value is scaled by the line opacity: 128 with an
// opacity of 128 gives 16384 / 255, about 64.
void Splash::paintAAPixel(SplashPipe *pipe, int coverage, bool adjustLine, unsigned char lineOpacity)
{
    if (adjustLine) {
        pipe->shape = static_cast<unsigned char>(div255(static_cast<int>(aaGamma[coverage] * lineOpacity)));
    } else {
        pipe->shape = static_cast<unsigned char>(aaGamma[coverage]);
    }
    (this->*pipe->runner)(pipe);
}

// Paints one pixel row from the four sub-rows in aaBuf. Each byte holds two pixels of four bits,
// the even one in the high half: pixel 5 is the low half of byte 2. The pipe advances in step with
// x, so each skipped pixel must be reported to it.
void Splash::drawAALine(SplashPipe *pipe, int x0, int x1, int y, bool adjustLine, unsigned char lineOpacity)
{
    x0 = std::max(x0, 0);
    x1 = std::min(x1, bitmap->getWidth() - 1);
    if (x0 > x1 || y < 0 || y >= bitmap->getHeight()) {
        return;
    }
    const int stride = aaBuf->getRowStride();
    const unsigned char *row0 = aaBuf->getDataPtr();
    const unsigned char *row1 = row0 + stride, *row2 = row1 + stride, *row3 = row2 + stride;
    // The words of the four sub-rows from byte on (sixteen pixels), or'd
    // (any sub-pixel set) and and'ed (all set).
    const auto words = [&](int byte, unsigned long long *any, unsigned long long *all) {
        unsigned long long w[4];
        // Copied with memcpy because the byte offset need not be aligned for a 64-bit load.
        std::memcpy(&w[0], row0 + byte, 8);
        std::memcpy(&w[1], row1 + byte, 8);
        std::memcpy(&w[2], row2 + byte, 8);
        std::memcpy(&w[3], row3 + byte, 8);
        *any = w[0] | w[1] | w[2] | w[3];
        *all = w[0] & w[1] & w[2] & w[3];
    };
    movePipeTo(pipe, x0, y);
    int x = x0;
    while (x <= x1) {
        const int byte = x >> 1;
        // Sixteen empty pixels at once (a word of each sub-row), or two.
        if ((x & 15) == 0 && x + 15 <= x1) {
            // The bound on x + 15 keeps the eight-byte reads within the pixels of this row that
            // are to be drawn.
            unsigned long long any, all;
            words(byte, &any, &all);
            if (any == 0) {
                advancePipe(pipe, 16);
                x += 16;
                continue;
            }
        }
        if ((x & 1) == 0 && x + 1 <= x1 && (row0[byte] | row1[byte] | row2[byte] | row3[byte]) == 0) {
            advancePipe(pipe, 2);
            x += 2;
            continue;
        }
        const int shift = (x & 1) ? 0 : 4;
        // Adds up the set bits of the pixel's 4x4 cell: sub-rows 1111, 1111, 0011 and 0000 give 4
        // + 4 + 2 + 0 = 10, and 16 means full coverage.
        const int t = bitCount4[(row0[byte] >> shift) & 0x0f] + bitCount4[(row1[byte] >> shift) & 0x0f] + bitCount4[(row2[byte] >> shift) & 0x0f]
            + bitCount4[(row3[byte] >> shift) & 0x0f];
        if (t == 0) {
            advancePipe(pipe, 1);
            ++x;
            continue;
        }
        // Full pixels can be painted as one run because they share a shape. Adjusted lines stay
        // out, since paintAAPixel has to scale their shape by the line opacity.
        if (t == 16 && !adjustLine && paintsFullRuns(pipe)) {
            // A run of fully covered pixels.
            int end = x + 1;
            while (end <= x1) {
                const int b = end >> 1;
                // Sixteen covered pixels at once.
                if ((end & 1) == 0 && end + 15 <= x1) {
                    // An even end is enough here, as it falls on a byte boundary. If the and'ed
                    // word is not all ones, the run goes on pixel by pixel until it meets the gap.
                    unsigned long long any, all;
                    words(b, &any, &all);
                    if (all == ~0ULL) {
                        end += 16;
                        continue;
                    }
                }
                const int s = (end & 1) ? 0 : 4;
                // And'ing the four half-bytes leaves 1111 only when all sixteen sub-pixels are
                // set.
                if (((row0[b] >> s) & (row1[b] >> s) & (row2[b] >> s) & (row3[b] >> s) & 0x0f) != 0x0f) {
                    break;
                }
                ++end;
            }
            pipe->shape = 255;
            paintFullRun(pipe, end - x);
            x = end;
            continue;
        }
        paintAAPixel(pipe, t, adjustLine, lineOpacity);
        ++x;
    }
}

namespace {

// The first column of [x, end] whose difference is not zero; end + 1 when
// none is.
int nextNonZero(const signed char *delta, int x, int end)
{
    // Steps over eight zero bytes at a time. The condition keeps the last byte read, x + 7, at or
    // before end: x = 3 with end = 10 still reads 3 to 10. The loop below finds the exact column
    // within a non-zero word, or checks a tail shorter than eight.
    for (; x + 8 <= end + 1; x += 8) {
        unsigned long long word;
        std::memcpy(&word, delta + x, sizeof word);
        if (word != 0) {
            break;
        }
    }
    while (x <= end && delta[x] == 0) {
        ++x;
    }
    return x;
}

} // namespace

// Paints a row from coverage differences: the running sum t is the number of covered sub-pixels at
// x. With 16 at column 4 and -16 at column 9, columns 4 to 8 are full and 9 is empty. Entries are
// zeroed as they are read, which leaves the array ready for the next row.
void Splash::drawAACoverage(SplashPipe *pipe, signed char *delta, int x0, int x1, int y, bool adjustLine, unsigned char lineOpacity)
{
    if (x0 > x1) {
        return;
    }
    movePipeTo(pipe, x0, y);
    int t = 0;
    int x = x0;
    while (x <= x1) {
        t += delta[x];
        delta[x] = 0;
        // While t is constant at 0 or 16, whole stretches are skipped or painted at once. Other
        // sums go pixel by pixel.
        if (t == 0 || (t == 16 && !adjustLine && paintsFullRuns(pipe))) {
            // The sum stays until the next non-zero difference.
            const int end = nextNonZero(delta, x + 1, x1);
            if (t == 0) {
                // When the rest of the row is empty, the pipe need not move on, because the next
                // row positions it anew.
                if (end <= x1) {
                    advancePipe(pipe, end - x);
                }
            } else {
                pipe->shape = 255;
                paintFullRun(pipe, end - x);
            }
            x = end;
            continue;
        }
        paintAAPixel(pipe, t, adjustLine, lineOpacity);
        ++x;
    }
    // The difference that ends a span at x1 lies one past the loop's range and would otherwise
    // leak into the next row.
    delta[x1 + 1] = 0;
}

// Draws one character at a user space position. The device position is split into a whole pixel
// and a quarter-pixel fraction, so the glyph is rendered for where it falls: xt = 10.6 gives x0 =
// 10 and xFrac = floor(2.4) = 2.
SplashStatus Splash::fillChar(double x, double y, int c, SplashFont *font)
{
    if (debugMode) {
        std::printf("fillChar: x=%.2f y=%.2f c=%3d=0x%02x='%c'\n", x, y, c, c, c);
    }
    const double *m = state->matrix;
    const double xt = x * m[0] + y * m[2] + m[4];
    const double yt = x * m[1] + y * m[3] + m[5];
    const int x0 = splashFloor(xt);
    const int y0 = splashFloor(yt);
    // Saturated or non-finite positions leave fractions outside 0..3.
    const int xFrac = std::clamp(splashFloor((xt - x0) * 4), 0, 3);
    const int yFrac = std::clamp(splashFloor((yt - y0) * 4), 0, 3);
    SplashGlyphBitmap glyph;
    SplashClipResult clipRes = splashClipAllOutside;
    if (!font->getGlyph(c, xFrac, yFrac, &glyph, x0, y0, state->clip.get(), &clipRes)) {
        return splashErrNoGlyph;
    }
    if (clipRes != splashClipAllOutside) {
        fillGlyph2(x0, y0, &glyph, clipRes == splashClipAllInside);
    }
    opClipRes = clipRes;
    // A bitmap from the font's cache has freeData unset and stays with the font; one rendered for
    // this call is released here, after it is painted.
    if (glyph.freeData) {
        std::free(glyph.data);
    }
    return splashOk;
}

// Draws a bitmap supplied by the caller, who keeps ownership. The glyph's x and y are the offset
// of its origin from the top left corner, hence the subtraction; the far corner is inclusive,
// hence the - 1.
void Splash::fillGlyph(double x, double y, SplashGlyphBitmap *glyph)
{
    double xt, yt;
    const double *m = state->matrix;
    xt = x * m[0] + y * m[2] + m[4];
    yt = x * m[1] + y * m[3] + m[5];
    const int x0 = splashFloor(xt), y0 = splashFloor(yt);
    const long long left = static_cast<long long>(x0) - glyph->x, top = static_cast<long long>(y0) - glyph->y;
    const SplashClipResult clipRes = state->clip->testRectangle(clampToInt(left), clampToInt(top), clampToInt(left + glyph->w - 1),
                                                                clampToInt(top + glyph->h - 1));
    if (clipRes != splashClipAllOutside) {
        fillGlyph2(x0, y0, glyph, clipRes == splashClipAllInside);
    }
    opClipRes = clipRes;
}

// Paints a glyph bitmap cut to the page bitmap. What sticks out at the top or left becomes
// skipRows and skipX: a start at -3 with a width of 10 leaves skipX 3, start 0 and width 7.
// Positions are 64-bit, so extreme origins do not overflow.
void Splash::fillGlyph2(int x0, int y0, SplashGlyphBitmap *glyph, bool noClip)
{
    if (!glyph->data || glyph->w <= 0 || glyph->h <= 0 || !bitmap->getDataPtr()) {
        return;
    }
    // Anti-aliased glyphs use a byte per pixel, others a bit per pixel in rows padded to whole
    // bytes, so 10 pixels take 2 bytes.
    const long long rowBytes = glyph->aa ? glyph->w : (static_cast<long long>(glyph->w) + 7) / 8;
    long long xStart = static_cast<long long>(x0) - glyph->x;
    long long yStart = static_cast<long long>(y0) - glyph->y;
    long long width = glyph->w, height = glyph->h;
    long long skipRows = 0, skipX = 0;
    if (yStart < 0) {
        skipRows = -yStart;
        height += yStart;
        yStart = 0;
    }
    if (xStart < 0) {
        skipX = -xStart;
        width += xStart;
        xStart = 0;
    }
    height = std::min(height, bitmap->getHeight() - yStart);
    width = std::min(width, bitmap->getWidth() - xStart);
    if (width <= 0 || height <= 0) {
        return;
    }
    SplashPipe pipe;
    setupPipe(&pipe, static_cast<int>(xStart), static_cast<int>(yStart), state->fillPattern, nullptr, opacityOf(state->fillAlpha), glyph->aa, false);
    // blitAAGlyph gets the pointer already moved past the cropped part, which works because each
    // pixel is one byte. When it returns false, the pixel loop below does the work.
    if (glyph->aa
        && blitAAGlyph(pipe, glyph->data + skipRows * rowBytes + skipX, rowBytes, static_cast<int>(xStart), static_cast<int>(yStart),
                       static_cast<int>(width), static_cast<int>(height), noClip)) {
        return;
    }
    const SplashClip *clip = state->clip.get();
    for (long long row = 0; row < height; ++row) {
        const unsigned char *p = glyph->data + (skipRows + row) * rowBytes;
        const int y = static_cast<int>(yStart + row);
        movePipeTo(&pipe, static_cast<int>(xStart), y);
        for (long long col = 0; col < width; ++col) {
            const long long gx = skipX + col;
            bool paint;
            if (glyph->aa) {
                pipe.shape = p[gx];
                paint = pipe.shape != 0;
            } else {
                // Bits come from the glyph's own row only.
                paint = (p[gx >> 3] & (0x80 >> (gx & 7))) != 0;
            }
            const int x = static_cast<int>(xStart + col);
            if (paint && (noClip || clip->testPixel(x, y))) {
                (this->*pipe.runner)(&pipe);
            } else {
                // Unpainted pixels still move the pipe, or the rest of the row would land too far
                // left.
                skipPixel(&pipe);
            }
        }
    }
}

// Prints the points as stored, before the matrix is applied, with their flags.
void Splash::dumpPath(const SplashPath &path) const
{
    for (int i = 0; i < path.getLength(); ++i) {
        const SplashPathPoint &p = path.getPoints()[i];
        const unsigned char f = path.getFlags()[i];
        std::printf("  %3d: x=%8.2f y=%8.2f%s%s%s%s\n", i, p.x, p.y, (f & splashPathFirst) ? " first" : "", (f & splashPathLast) ? " last" : "",
                    (f & splashPathClosed) ? " closed" : "", (f & splashPathCurve) ? " curve" : "");
    }
}
