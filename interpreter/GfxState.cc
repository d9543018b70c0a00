/*
 * Keeps the drawing parameters of a PDF page while its content is interpreted: the matrix from
 * user space to device space, the clip box, colours, text settings and the current path. The page
 * constructor derives the first matrix and clip from the page box, resolution and rotation. Later
 * calls multiply the matrix and shrink the clip, which is a plain device-space rectangle even when
 * the clipping path is not. States form a linked stack through saved, where save pushes a copy and
 * restore pops it. The path is shared along that stack, so path building carries on across both
 * calls.
 */
#include "interpreter/GfxState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "document/PDFRectangle.h"
#include "fonts/GfxFont.h"
#include "interpreter/Function.h"
#include "interpreter/GfxPattern.h"
#include "syntax/Array.h"
#include "syntax/Object.h"

namespace {

// The bounding box of the points added to it; all zero while empty.
class BoundingBox
{
public:
    void add(double x, double y)
    {
        // The first point sets all four edges. Without this the initial zeros would count as a
        // point and pull the origin into every box.
        if (empty) {
            xMin = xMax = x;
            yMin = yMax = y;
            empty = false;
        } else {
            xMin = std::min(xMin, x);
            yMin = std::min(yMin, y);
            xMax = std::max(xMax, x);
            yMax = std::max(yMax, y);
        }
    }

    bool empty = true;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

} // namespace

GfxPattern::~GfxPattern() = default;

GfxState::ReusablePathIterator::ReusablePathIterator(GfxPath *pathA) : path(pathA), subPathOff(0), coordIdx(0), numCoords(0), curSubPath(nullptr)
{
    reset();
}

void GfxState::ReusablePathIterator::reset()
{
    subPathOff = 0;
    coordIdx = 0;
    if (path->getNumSubpaths() > 0) {
        curSubPath = path->getSubpath(0);
        numCoords = curSubPath->getNumPoints();
    } else {
        curSubPath = nullptr;
        numCoords = 0;
    }
}

void GfxState::ReusablePathIterator::next()
{
    // With subpaths of 3 and 2 points, the third call moves to subpath 1 at index 0. The fifth
    // leaves coordIdx at 2, equal to numCoords, with no subpath left, which is the state isEnd
    // reports. A subpath without points would read as the end too, so each one needs at least a
    // point.
    ++coordIdx;
    if (coordIdx == numCoords) {
        ++subPathOff;
        if (subPathOff < path->getNumSubpaths()) {
            coordIdx = 0;
            curSubPath = path->getSubpath(subPathOff);
            numCoords = curSubPath->getNumPoints();
        }
    }
}

void GfxState::ReusablePathIterator::setCoord(double x, double y)
{
    // Past the last point, or on a path without subpaths, where curSubPath is null, the call does
    // nothing.
    if (isEnd()) {
        return;
    }
    curSubPath->setX(coordIdx, x);
    curSubPath->setY(coordIdx, y);
}

GfxState::GfxState(double hDPIA, double vDPIA, const PDFRectangle *pageBox, int rotateA, bool upsideDown)
    : hDPI(hDPIA),
      vDPI(vDPIA),
      px1(pageBox->x1),
      py1(pageBox->y1),
      px2(pageBox->x2),
      py2(pageBox->y2),
      rotate(rotateA),
      fillColorSpace(std::make_shared<GfxDeviceGrayColorSpace>()),
      strokeColorSpace(std::make_shared<GfxDeviceGrayColorSpace>()),
      fillColor {},
      strokeColor {},
      blendMode(gfxBlendNormal),
      fillOpacity(1),
      strokeOpacity(1),
      fillOverprint(false),
      strokeOverprint(false),
      overprintMode(0),
      lineWidth(1),
      lineDashStart(0),
      flatness(1),
      lineJoin(0),
      lineCap(0),
      miterLimit(10),
      strokeAdjust(false),
      alphaIsShape(false),
      textKnockout(false),
      fontSize(0),
      textMat { 1, 0, 0, 1, 0, 0 },
      charSpace(0),
      wordSpace(0),
      horizScaling(1),
      leading(0),
      rise(0),
      render(0),
      path(std::make_shared<GfxPath>()),
      curX(0),
      curY(0),
      lineX(0),
      lineY(0),
      renderingIntent {},
      saved(nullptr)
{
    // PDF user space has 72 units per inch, so these are device pixels per unit; 144 dpi gives 2.
    const double kx = hDPI / 72.0;
    const double ky = vDPI / 72.0;
    const double x1 = px1, y1 = py1, x2 = px2, y2 = py2;
    // Each branch maps the page box, after rotation, onto a device area that starts at (0, 0). For
    // the box 0 0 612 792 at 72 dpi, rotated by 90 with y upward, m is {0, -1, 1, 0, 0, 612}: the
    // corner (0, 0) lands on (0, 612) and (612, 0) on (0, 0).
    double m[6];
    if (rotate == 90) {
        m[0] = 0;
        m[1] = upsideDown ? ky : -ky;
        m[2] = kx;
        m[3] = 0;
        m[4] = -kx * y1;
        m[5] = upsideDown ? -ky * x1 : ky * x2;
    } else if (rotate == 180) {
        m[0] = -kx;
        m[1] = 0;
        m[2] = 0;
        m[3] = upsideDown ? ky : -ky;
        m[4] = kx * x2;
        m[5] = upsideDown ? -ky * y1 : ky * y2;
    } else if (rotate == 270) {
        m[0] = 0;
        m[1] = upsideDown ? -ky : ky;
        m[2] = -kx;
        m[3] = 0;
        m[4] = kx * y2;
        m[5] = upsideDown ? ky * x2 : -ky * x1;
    } else {
        m[0] = kx;
        m[1] = 0;
        m[2] = 0;
        m[3] = upsideDown ? -ky : ky;
        m[4] = -kx * x1;
        m[5] = upsideDown ? ky * y2 : -ky * y1;
    }
    std::memcpy(ctm, m, sizeof ctm);
    // A quarter turn swaps the sides, so the box 612 by 792 becomes a page 792 wide and 612 high.
    // The box must have x1 <= x2 and y1 <= y2, or the sizes and the initial clip turn negative.
    if (rotate == 90 || rotate == 270) {
        pageWidth = kx * (y2 - y1);
        pageHeight = ky * (x2 - x1);
    } else {
        pageWidth = kx * (x2 - x1);
        pageHeight = ky * (y2 - y1);
    }
    clipXMin = 0;
    clipYMin = 0;
    clipXMax = pageWidth;
    clipYMax = pageHeight;
}

// The copy is not on any save stack: saved starts as null, and save links it afterwards. A new
// field must be added here as well, or copies lose its value.
GfxState::GfxState(const GfxState *state, bool copyPath)
    : hDPI(state->hDPI),
      vDPI(state->vDPI),
      px1(state->px1),
      py1(state->py1),
      px2(state->px2),
      py2(state->py2),
      pageWidth(state->pageWidth),
      pageHeight(state->pageHeight),
      rotate(state->rotate),
      fillColorSpace(state->fillColorSpace),
      strokeColorSpace(state->strokeColorSpace),
      fillColor(state->fillColor),
      strokeColor(state->strokeColor),
      fillPattern(state->fillPattern),
      strokePattern(state->strokePattern),
      blendMode(state->blendMode),
      fillOpacity(state->fillOpacity),
      strokeOpacity(state->strokeOpacity),
      fillOverprint(state->fillOverprint),
      strokeOverprint(state->strokeOverprint),
      overprintMode(state->overprintMode),
      transfer(state->transfer),
      lineWidth(state->lineWidth),
      lineDash(state->lineDash),
      lineDashStart(state->lineDashStart),
      flatness(state->flatness),
      lineJoin(state->lineJoin),
      lineCap(state->lineCap),
      miterLimit(state->miterLimit),
      strokeAdjust(state->strokeAdjust),
      alphaIsShape(state->alphaIsShape),
      textKnockout(state->textKnockout),
      font(state->font),
      fontSize(state->fontSize),
      charSpace(state->charSpace),
      wordSpace(state->wordSpace),
      horizScaling(state->horizScaling),
      leading(state->leading),
      rise(state->rise),
      render(state->render),
      path(copyPath ? std::shared_ptr<GfxPath>(state->path->copy()) : state->path),
      curX(state->curX),
      curY(state->curY),
      lineX(state->lineX),
      lineY(state->lineY),
      clipXMin(state->clipXMin),
      clipYMin(state->clipYMin),
      clipXMax(state->clipXMax),
      clipYMax(state->clipYMax),
      saved(nullptr)
{
    std::memcpy(ctm, state->ctm, sizeof ctm);
    std::memcpy(textMat, state->textMat, sizeof textMat);
    std::memcpy(renderingIntent, state->renderingIntent, sizeof renderingIntent);
}

GfxState::~GfxState() = default;

// The caller must go on with the returned state. This one stays alive below it, owned by the stack
// until restore returns it.
GfxState *GfxState::save()
{
    GfxState *newState = copy(false);
    newState->saved = this;
    return newState;
}

// The matrix, clip, colours and text settings fall back to the saved values, because only the path
// and the positions are carried over. The path has to be handed over since clearPath or setPath
// may have given this state a different object from the one the saved state holds. The state is
// freed with delete, so it must come from new, and pointers obtained from its accessors, such as
// getCTM, die with it.
GfxState *GfxState::restore()
{
    if (!saved) {
        return this;
    }
    GfxState *oldState = saved;
    oldState->path = std::move(path);
    oldState->curX = curX;
    oldState->curY = curY;
    oldState->lineX = lineX;
    oldState->lineY = lineY;
    saved = nullptr;
    delete this;
    return oldState;
}

// Gives getLineDash something to refer to when lineDash is null; the static object outlives every
// state.
const std::vector<double> &GfxState::emptyDash()
{
    static const std::vector<double> empty;
    return empty;
}

double GfxState::transformWidth(double w) const
{
    // Measures the image of the vector (1, 1), whose own length is the square root of 2; the
    // factor 0.5 cancels that. The result is exact for rotation with uniform scaling. For unequal
    // scales it is a compromise: 3 across and 1 up turn width 1 into about 2.24.
    const double x = ctm[0] + ctm[2];
    const double y = ctm[1] + ctm[3];
    return w * std::sqrt(0.5 * (x * x + y * y));
}

double GfxState::getTransformedFontSize() const
{
    // Follows the vertical vector (0, fontSize) through the text matrix and then the CTM and takes
    // its length. Size 12 with an identity text matrix and a CTM scale of 2 gives 24. Horizontal
    // stretching of the text does not change it.
    const double x1 = textMat[2] * fontSize;
    const double y1 = textMat[3] * fontSize;
    const double x2 = ctm[0] * x1 + ctm[2] * y1;
    const double y2 = ctm[1] * x1 + ctm[3] * y1;
    return std::sqrt(x2 * x2 + y2 * y2);
}

// Product of the linear parts of the text matrix and the CTM, in that order, times the font size.
// Translation, horizScaling and rise are left out, so a caller that needs them applies them
// itself.
void GfxState::getFontTransMat(double *m11, double *m12, double *m21, double *m22) const
{
    *m11 = (textMat[0] * ctm[0] + textMat[1] * ctm[2]) * fontSize;
    *m12 = (textMat[0] * ctm[1] + textMat[1] * ctm[3]) * fontSize;
    *m21 = (textMat[2] * ctm[0] + textMat[3] * ctm[2]) * fontSize;
    *m22 = (textMat[2] * ctm[1] + textMat[3] * ctm[3]) * fontSize;
}

void GfxState::getUserClipBBox(double *xMin, double *yMin, double *xMax, double *yMax) const
{
    double ictm[6];
    if (!invertMatrix(ctm, ictm)) {
        *xMin = *yMin = *xMax = *yMax = 0;
        return;
    }
    // All four corners are mapped back, because under a rotated or skewed CTM two opposite corners
    // would not give the extremes. The result encloses the clip and can be larger than it.
    const double xs[4] = { clipXMin, clipXMin, clipXMax, clipXMax };
    const double ys[4] = { clipYMin, clipYMax, clipYMin, clipYMax };
    BoundingBox box;
    for (int i = 0; i < 4; ++i) {
        box.add(xs[i] * ictm[0] + ys[i] * ictm[2] + ictm[4], xs[i] * ictm[1] + ys[i] * ictm[3] + ictm[5]);
    }
    *xMin = box.xMin;
    *yMin = box.yMin;
    *xMax = box.xMax;
    *yMax = box.yMax;
}

void GfxState::setCTM(double a, double b, double c, double d, double e, double f)
{
    ctm[0] = a;
    ctm[1] = b;
    ctm[2] = c;
    ctm[3] = d;
    ctm[4] = e;
    ctm[5] = f;
}

void GfxState::concatCTM(double a, double b, double c, double d, double e, double f)
{
    // The new matrix is applied before the current one. The old linear part is saved first because
    // the assignments overwrite it while it is still needed. With the CTM {2, 0, 0, 2, 10, 10}, a
    // translation by (5, 0) moves ctm[4] to 5 * 2 + 10 = 20.
    const double a1 = ctm[0], b1 = ctm[1], c1 = ctm[2], d1 = ctm[3];
    ctm[0] = a * a1 + b * c1;
    ctm[1] = a * b1 + b * d1;
    ctm[2] = c * a1 + d * c1;
    ctm[3] = c * b1 + d * d1;
    ctm[4] = e * a1 + f * c1 + ctm[4];
    ctm[5] = e * b1 + f * d1 + ctm[5];
}

// The shift is in device units, unlike a translation through concatCTM, which the CTM scales.
// Matrix and clip box move together, so the clip keeps covering the same user-space area.
void GfxState::shiftCTMAndClip(double tx, double ty)
{
    ctm[4] += tx;
    ctm[5] += ty;
    clipXMin += tx;
    clipYMin += ty;
    clipXMax += tx;
    clipYMax += ty;
}

// Replaces this state's reference only; a saved state that shares the old space keeps it. The
// components in fillColor stay as they are, so a colour that fits the new space has to be set as
// well.
void GfxState::setFillColorSpace(std::unique_ptr<GfxColorSpace> &&colorSpace)
{
    fillColorSpace = std::move(colorSpace);
}

void GfxState::setStrokeColorSpace(std::unique_ptr<GfxColorSpace> &&colorSpace)
{
    strokeColorSpace = std::move(colorSpace);
}

void GfxState::setFillPattern(std::unique_ptr<GfxPattern> &&pattern)
{
    fillPattern = std::move(pattern);
}

void GfxState::setStrokePattern(std::unique_ptr<GfxPattern> &&pattern)
{
    strokePattern = std::move(pattern);
}

void GfxState::setTransfer(std::array<std::unique_ptr<Function>, 4> &&funcs)
{
    for (int i = 0; i < 4; ++i) {
        transfer[i] = std::move(funcs[i]);
    }
}

void GfxState::setLineDash(std::vector<double> &&dash, double start)
{
    // An empty dash array is stored as null, which getLineDash turns back into an empty vector. A
    // new vector is made rather than the old one changed, since saved states may share it.
    lineDash = dash.empty() ? nullptr : std::make_shared<const std::vector<double>>(std::move(dash));
    lineDashStart = start;
}

void GfxState::setFont(std::shared_ptr<GfxFont> fontA, double fontSizeA)
{
    font = std::move(fontA);
    fontSize = fontSizeA;
}

void GfxState::setRenderingIntent(const char *intent)
{
    // One byte is kept back for the terminator, so a longer name is cut and the buffer still ends
    // in a null byte.
    const size_t n = strnlen(intent, sizeof renderingIntent - 1);
    std::memcpy(renderingIntent, intent, n);
    renderingIntent[n] = '\0';
}

// The old path object is released only if no saved state still shares it. pathA must not already
// belong to another owner, and must not be null, because the path methods use it unchecked.
void GfxState::setPath(GfxPath *pathA)
{
    path.reset(pathA);
}

void GfxState::clearPath()
{
    // Installs a new object instead of emptying the old one, which a saved state or a copy may
    // still share.
    path = std::make_shared<GfxPath>();
}

void GfxState::textShift(double tx, double ty)
{
    // Only the linear part of the text matrix applies, because this is a displacement. The line
    // start stays put, so a later line move is still measured from it.
    double dx, dy;
    textTransformDelta(tx, ty, &dx, &dy);
    curX += dx;
    curY += dy;
}

// The box can only shrink. Boxes that do not overlap leave a minimum above its maximum, which
// stands for an empty clip.
void GfxState::intersectClip(double xMin, double yMin, double xMax, double yMax)
{
    clipXMin = std::max(clipXMin, xMin);
    clipYMin = std::max(clipYMin, yMin);
    clipXMax = std::min(clipXMax, xMax);
    clipYMax = std::min(clipYMax, yMax);
}

namespace {

// The device-space bounding box of every point of the path (control points
// included); all zero for a path without subpaths.
BoundingBox pathDeviceBox(const GfxState *state, const GfxPath *path)
{
    BoundingBox box;
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        const GfxSubpath *subpath = path->getSubpath(i);
        for (int j = 0; j < subpath->getNumPoints(); ++j) {
            double x, y;
            state->transform(subpath->getX(j), subpath->getY(j), &x, &y);
            box.add(x, y);
        }
    }
    return box;
}

} // namespace

// Curves are bounded by their control points, so the box may be larger than the shape. A path
// without points yields the zero box, which reduces the clip to at most the device origin.
void GfxState::clip()
{
    const BoundingBox box = pathDeviceBox(this, path.get());
    intersectClip(box.xMin, box.yMin, box.xMax, box.yMax);
}

void GfxState::clipToStrokePath()
{
    const BoundingBox box = pathDeviceBox(this, path.get());
    // Half the line width lies on either side of the path. It is scaled per device axis by the
    // larger matrix entry feeding that axis: width 4 under the CTM {2, 0, 0, 3, 0, 0} widens the
    // box by 4 in x and 6 in y.
    const double w = 0.5 * lineWidth;
    const double dx = w * std::max(std::fabs(ctm[0]), std::fabs(ctm[2]));
    const double dy = w * std::max(std::fabs(ctm[1]), std::fabs(ctm[3]));
    intersectClip(box.xMin - dx, box.yMin - dy, box.xMax + dx, box.yMax + dy);
}

void GfxState::clipToRect(double xMin, double yMin, double xMax, double yMax)
{
    // The rectangle is in user space. Transforming all four corners keeps the box right under
    // rotation and flips, where xMin need not map to the smallest device x.
    const double xs[4] = { xMin, xMin, xMax, xMax };
    const double ys[4] = { yMin, yMax, yMin, yMax };
    BoundingBox box;
    for (int i = 0; i < 4; ++i) {
        double x, y;
        transform(xs[i], ys[i], &x, &y);
        box.add(x, y);
    }
    intersectClip(box.xMin, box.yMin, box.xMax, box.yMax);
}

namespace {

struct BlendModeName
{
    const char *name;
    GfxBlendMode mode;
};

// "Compatible" is a second name for the normal mode. A name that is not listed here counts as
// unknown.
constexpr BlendModeName blendModeNames[] = {
    { "Normal", gfxBlendNormal },         { "Compatible", gfxBlendNormal },   { "Multiply", gfxBlendMultiply },     { "Screen", gfxBlendScreen },
    { "Overlay", gfxBlendOverlay },       { "Darken", gfxBlendDarken },       { "Lighten", gfxBlendLighten },       { "ColorDodge", gfxBlendColorDodge },
    { "ColorBurn", gfxBlendColorBurn },   { "HardLight", gfxBlendHardLight }, { "SoftLight", gfxBlendSoftLight },   { "Difference", gfxBlendDifference },
    { "Exclusion", gfxBlendExclusion },   { "Hue", gfxBlendHue },             { "Saturation", gfxBlendSaturation }, { "Color", gfxBlendColor },
    { "Luminosity", gfxBlendLuminosity },
};

// The match is exact and case-sensitive. On failure the output is left unwritten.
bool lookupBlendMode(const char *name, GfxBlendMode *mode)
{
    for (const BlendModeName &entry : blendModeNames) {
        if (std::strcmp(entry.name, name) == 0) {
            *mode = entry.mode;
            return true;
        }
    }
    return false;
}

} // namespace

// A single unknown name fails and leaves mode unchanged, so the caller decides what to use then.
// An array lists choices in order of preference, and the first known one wins.
bool GfxState::parseBlendMode(Object *obj, GfxBlendMode *mode)
{
    if (obj->isName()) {
        return lookupBlendMode(obj->getName(), mode);
    }
    if (obj->isArray()) {
        for (int i = 0; i < obj->arrayGetLength(); ++i) {
            Object element = obj->arrayGet(i);
            // Elements after the first known name are not looked at, so a non-name fails the call
            // only when it comes before one. An array that is empty or holds only unknown names
            // succeeds with the normal mode.
            if (!element.isName()) {
                return false;
            }
            if (lookupBlendMode(element.getName(), mode)) {
                return true;
            }
        }
        *mode = gfxBlendNormal;
        return true;
    }
    return false;
}
