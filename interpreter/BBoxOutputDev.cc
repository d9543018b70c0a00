/*
 * Measures the area that drawing operations cover instead of painting them. Path, glyph and image
 * callbacks reduce their shapes to a few user-space points and pass them to updatePoint, which
 * maps them to device space, clamps them to the clip box, flips the y axis and grows bb. The text,
 * vector and raster switches drop whole kinds of content, and lwidth decides whether line width
 * counts. The hasGraphics flag separates the first point, which sets the box, from later ones,
 * which extend it.
 */
#include "interpreter/BBoxOutputDev.h"

#include <algorithm>
#include <cmath>

#include "fonts/GfxFont.h"
#include "interpreter/GfxPath.h"
#include "interpreter/GfxState.h"
#include "interpreter/Matrix.h"

BBoxOutputDev::BBoxOutputDev() : BBoxOutputDev(true, true, true, true) { }

BBoxOutputDev::BBoxOutputDev(bool textA, bool vectorA, bool rasterA) : BBoxOutputDev(textA, vectorA, rasterA, true) { }

BBoxOutputDev::BBoxOutputDev(bool textA, bool vectorA, bool rasterA, bool lwidthA) : text(textA), vector(vectorA), raster(rasterA), lwidth(lwidthA) { }

// Does not reset the box or hasGraphics, so bounds gathered on one page are still there
// afterwards.
void BBoxOutputDev::endPage() { }

void BBoxOutputDev::stroke(GfxState *state)
{
    updatePath(&bb, state->getPath(), state);
}

void BBoxOutputDev::fill(GfxState *state)
{
    updatePath(&bb, state->getPath(), state);
}

void BBoxOutputDev::eoFill(GfxState *state)
{
    updatePath(&bb, state->getPath(), state);
}

void BBoxOutputDev::updatePoint(PDFRectangle *bbA, double x, double y, const GfxState *state)
{
    double dx, dy;
    state->transform(x, y, &dx, &dy);

    double xMin, yMin, xMax, yMax;
    // The clip box is in device space, hence the transform first. With x limits 0 and 100, a point
    // at 150 counts as 100, so content outside the clip still contributes a point on its edge.
    state->getClipBBox(&xMin, &yMin, &xMax, &yMax);
    // Written as comparisons so that an empty clip box (min > max) does not
    // trip std::clamp's precondition.
    dx = std::min(std::max(dx, xMin), xMax);
    dy = std::min(std::max(dy, yMin), yMax);

    Matrix flip;
    flip.scaleBy(1, -1);
    flip.translateBy(0, -state->getPageHeight());
    double px, py;
    flip.transformPoint(dx, dy, &px, &py);

    // The first point replaces whatever the rectangle held, so its earlier value cannot stretch
    // the result. The flag belongs to the device, not to bbA, so callers must keep passing the
    // same rectangle.
    if (!hasGraphics) {
        bbA->x1 = bbA->x2 = px;
        bbA->y1 = bbA->y2 = py;
    } else {
        bbA->x1 = std::min(bbA->x1, px);
        bbA->y1 = std::min(bbA->y1, py);
        bbA->x2 = std::max(bbA->x2, px);
        bbA->y2 = std::max(bbA->y2, py);
    }
    hasGraphics = true;
}

// Visits the stored points, including curve control points; a Bézier curve stays within the hull
// of its control points, so the box may be larger than the curve. Half the line width is applied
// before the transform: width 4 at (10, 20) gives (8, 18) and (12, 22).
void BBoxOutputDev::updatePath(PDFRectangle *bbA, const GfxPath *path, const GfxState *state)
{
    if (!vector || !path) {
        return;
    }
    const double w = lwidth ? state->getLineWidth() / 2 : 0;
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        const GfxSubpath *sub = path->getSubpath(i);
        for (int j = 0; j < sub->getNumPoints(); ++j) {
            const double x = sub->getX(j);
            const double y = sub->getY(j);
            updatePoint(bbA, x - w, y - w, state);
            updatePoint(bbA, x + w, y + w, state);
        }
    }
}

void BBoxOutputDev::updateImage(PDFRectangle *bbA, const GfxState *state)
{
    if (!raster) {
        return;
    }
    // PDF paints an image into the unit square of user space, so two opposite corners are mapped.
    updatePoint(bbA, 0, 1, state);
    updatePoint(bbA, 1, 0, state);
}

// Spans a glyph by two points, at descent and ascent for horizontal text, plus the same two moved
// by the advance. Code 32 is skipped so that spaces do not widen the box.
void BBoxOutputDev::drawChar(GfxState *state, double x, double y, double dx, double dy, double, double, unsigned int code, int, const unsigned int *, int)
{
    const std::shared_ptr<GfxFont> &font = state->getFont();
    if (!text || code == 32 || !font) {
        return;
    }

    double scale = state->getFontSize();
    if (font->getType() == GfxFontType::Type3) {
        const double *fm = font->getFontMatrix();
        double w = static_cast<const Gfx8BitFont *>(font.get())->getWidth(static_cast<unsigned char>(code & 0xff));
        // The test avoids a division by zero; with fm[0] zero, the width is used unscaled.
        if (fm[0] != 0) {
            w *= std::fabs(fm[3] / fm[0]);
        }
        scale *= 2 * w;
    }

    double fx1, fy1, fx2, fy2;
    if (font->getWMode() == 0) {
        fx1 = 0;
        fy1 = font->getDescent();
        fx2 = 0;
        fy2 = font->getAscent();
    } else {
        const double *fb = font->getFontBBox();
        fx1 = fb[1];
        fy1 = 0;
        fx2 = fb[3];
        fy2 = 0;
        // An all-zero font box carries no extent, so half an em on either side is assumed: -5 to 5
        // at size 10.
        if (fb[0] == 0 && fb[1] == 0 && fb[2] == 0 && fb[3] == 0) {
            fx1 = -0.5;
            fx2 = 0.5;
        }
    }
    fx1 *= scale;
    fy1 *= scale;
    fx2 *= scale;
    fy2 *= scale;

    const double *tm = state->getTextMat();
    // Only the linear part of the text matrix is applied, since x and y already give the position.
    // With an identity matrix, size 10, descent -0.2 and ascent 0.8, a glyph at (100, 200) spans y
    // from 198 to 208.
    const double p1x = x + tm[0] * fx1 + tm[2] * fy1;
    const double p1y = y + tm[1] * fx1 + tm[3] * fy1;
    const double p2x = x + tm[0] * fx2 + tm[2] * fy2;
    const double p2y = y + tm[1] * fx2 + tm[3] * fy2;

    updatePoint(&bb, p1x, p1y, state);
    updatePoint(&bb, p2x, p2y, state);
    updatePoint(&bb, p1x + dx, p1y + dy, state);
    updatePoint(&bb, p2x + dx, p2y + dy, state);
}

void BBoxOutputDev::drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool interpolate, bool inlineImg)
{
    updateImage(&bb, state);
    // The bounds need no pixels, but the base class still receives the call with the stream.
    OutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
}

void BBoxOutputDev::drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, const int *maskColors, bool inlineImg)
{
    updateImage(&bb, state);
    OutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors, inlineImg);
}

void BBoxOutputDev::drawMaskedImage(GfxState *state, Object *, Stream *, int, int, GfxImageColorMap *, bool, Stream *, int, int, bool, bool)
{
    // The mask needs no bounds of its own, because it covers the same unit square as the image.
    updateImage(&bb, state);
}

void BBoxOutputDev::drawSoftMaskedImage(GfxState *state, Object *, Stream *, int, int, GfxImageColorMap *, bool, Stream *, int, int, GfxImageColorMap *, bool)
{
    updateImage(&bb, state);
}
