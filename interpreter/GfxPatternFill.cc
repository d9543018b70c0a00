// Painting with patterns (tiling cells through the form machinery, shading
// patterns through the shading fills) and the `sh` operator.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <vector>

#include "base/Error.h"
#include "base/Numbers.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxPath.h"
#include "interpreter/GfxPattern.h"
#include "interpreter/GfxResources.h"
#include "interpreter/GfxShading.h"
#include "interpreter/Matrix.h"
#include "interpreter/OutputDev.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"

namespace {

// Software tiling of one fill, its nested fills included, draws at most
// this many cells (2-pt steps over a Letter page are 121,000), and at most
// this much estimated work (cells weighted by the size of their content):
// 0.01-pt cells over a page would otherwise be billions of form runs, and
// distinct patterns nested through each other multiply their cells.
constexpr long long maxTilingCells = 1ll << 18;
constexpr long long maxTilingWork = 1ll << 22;

// The budget left to the outermost software tiling fill running on this
// thread. Nested interpreters built by a device for a tile draw their own
// fills synchronously on the same thread, so a thread-local budget bounds
// the cells of every level together; -1 when no fill is running.
thread_local long long tilingWorkLeft = -1;
// Whether that fill has reported its budget spent (once, not per cell).
thread_local bool tilingBudgetReported = false;

// Cell indices handed to a device stay within ±2^30, so that a device can
// take differences of them in int; farther cells are drawn (if at all) by
// the interpreter, whose 64-bit loop takes indices up to ±2^52, where
// doubles still count by one.
constexpr double maxDeviceCellIndex = 1 << 30;
constexpr double maxCellIndex = 4503599627370496.0;

// p applied first, then q.
void concatMatrices(const double *p, const double *q, double *r)
{
    r[0] = p[0] * q[0] + p[1] * q[2];
    r[1] = p[0] * q[1] + p[1] * q[3];
    r[2] = p[2] * q[0] + p[3] * q[2];
    r[3] = p[2] * q[1] + p[3] * q[3];
    r[4] = p[4] * q[0] + p[5] * q[2] + q[4];
    r[5] = p[4] * q[1] + p[5] * q[3] + q[5];
}

bool finiteMatrix(const double *m)
{
    return std::all_of(m, m + 6, [](double v) { return std::isfinite(v); });
}

// The interpreter's test for a CTM it cannot paint through; NaN entries
// and non-finite ones count as singular too.
bool singularCTM(const double *ctm)
{
    return !finiteMatrix(ctm) || !(std::fabs(ctm[0] * ctm[3] - ctm[1] * ctm[2]) >= 1e-6);
}

void rectanglePath(GfxState *state, double xMin, double yMin, double xMax, double yMax)
{
    state->moveTo(xMin, yMin);
    state->lineTo(xMax, yMin);
    state->lineTo(xMax, yMax);
    state->lineTo(xMin, yMax);
    state->closePath();
}

bool withinIndexRange(double limit, std::initializer_list<double> indices)
{
    return std::all_of(indices.begin(), indices.end(), [limit](double v) { return std::fabs(v) <= limit; });
}

// Estimated work of one cell: 16 units plus one per 16 bytes of content,
// so that the work budget alone allows the cell budget of small cells.
long long cellWork(const Object *content)
{
    long long length = 0;
    if (content->isStream()) {
        Object len = content->streamGetDict()->lookup("Length");
        if (len.isInt() && len.getInt() > 0) {
            length = len.getInt();
        }
    }
    return 16 + length / 16;
}

// Content streams of cells drawn one by one are decoded once up to this
// size; larger ones are read again for each cell.
constexpr size_t maxDecodedCellContent = 1 << 20;

// A pattern's content stream decoded into memory, for the cells it is drawn
// in one after the other: each would otherwise decode it again, reading the
// file anew. Null when the content is not a stream or decodes to more than
// maxDecodedCellContent bytes.
Object decodedCellContent(Object *content)
{
    if (!content->isStream() || !content->streamReset()) {
        return Object::null();
    }
    Stream *str = content->getStream();
    std::vector<char> bytes;
    unsigned char block[4096];
    bool fits = true;
    for (;;) {
        const int n = str->readBlock(block, static_cast<int>(sizeof(block)));
        if (n <= 0) {
            break;
        }
        if (bytes.size() + static_cast<size_t>(n) > maxDecodedCellContent) {
            fits = false;
            break;
        }
        bytes.insert(bytes.end(), block, block + n);
        if (n < static_cast<int>(sizeof(block))) {
            break;
        }
    }
    str->close();
    if (!fits) {
        return Object::null();
    }
    return Object(new AutoFreeMemStream(std::move(bytes), str->getDictObject()->copy()));
}

} // namespace

void Gfx::doPatternPaint(bool stroke, bool eoFill, bool text)
{
    if (!out->needsNonText()) {
        return;
    }
    GfxPattern *pattern = stroke ? state->getStrokePattern() : state->getFillPattern();
    if (!pattern) {
        return;
    }
    switch (pattern->getType()) {
    case 1:
        doTilingPatternFill(static_cast<GfxTilingPattern *>(pattern), stroke, eoFill, text);
        break;
    case 2:
        doShadingPatternFill(static_cast<GfxShadingPattern *>(pattern), stroke, eoFill, text);
        break;
    default:
        error(syntaxError, getPos(), stroke ? "Unknown pattern type ({0:d}) in stroke" : "Unknown pattern type ({0:d}) in fill", pattern->getType());
        break;
    }
}

void Gfx::doPatternFill(bool eoFill)
{
    doPatternPaint(false, eoFill, false);
}

void Gfx::doPatternStroke()
{
    doPatternPaint(true, false, false);
}

void Gfx::doPatternText()
{
    doPatternPaint(false, false, true);
}

void Gfx::doPatternImageMask(Object *ref, Stream *str, int width, int height, bool invert, bool inlineImg)
{
    saveState();
    out->setSoftMaskFromImageMask(state, ref, str, width, height, invert, inlineImg, baseCTM);
    state->clearPath();
    rectanglePath(state, 0, 0, 1, 1);
    // The mask lies in the unit square: narrowing the clip box to it (the
    // device clips by the mask itself) spares the cells and pieces outside.
    state->clip();
    doPatternText();
    out->unsetSoftMaskFromImageMask(state, baseCTM);
    restoreState();
}

bool Gfx::fillAbortRequested()
{
    if (aborted) {
        return true;
    }
    if (abortCheckCbk && (*abortCheckCbk)(abortCheckCbkData)) {
        aborted = true;
    }
    return aborted;
}

void Gfx::doTilingPatternFill(GfxTilingPattern *tPat, bool stroke, bool eoFill, bool text)
{
    const double *ctm = state->getCTM();
    if (singularCTM(ctm)) {
        error(syntaxError, getPos(), "Singular matrix in tiling pattern fill");
        return;
    }
    // Pattern space to device space: the pattern sits in the base space of
    // the content, whatever `cm` did since.
    double m1[6];
    concatMatrices(tPat->getMatrix(), baseCTM, m1);
    const double det = m1[0] * m1[3] - m1[1] * m1[2];
    if (!finiteMatrix(m1) || !std::isfinite(1 / det)) {
        error(syntaxError, getPos(), "Singular matrix in tiling pattern fill");
        return;
    }

    GfxColorSpace *patternSpace = stroke ? state->getStrokeColorSpace() : state->getFillColorSpace();
    GfxColorSpace *under = patternSpace->getSpaceMode() == csPattern ? static_cast<GfxPatternColorSpace *>(patternSpace)->getUnder() : nullptr;

    GfxState *savedState = saveStateStack();
    state->setFillPattern(nullptr);
    state->setStrokePattern(nullptr);

    // An uncoloured cell paints in the colour given with the pattern; a
    // coloured one starts from black like any content.
    if (tPat->getPaintType() == 2 && under) {
        state->setFillColorSpace(under->copy());
        out->updateFillColorSpace(state);
        state->setStrokeColorSpace(under->copy());
        out->updateStrokeColorSpace(state);
        if (stroke) {
            state->setFillColor(state->getStrokeColor());
        } else {
            state->setStrokeColor(state->getFillColor());
        }
        out->updateFillColor(state);
        out->updateStrokeColor(state);
    } else {
        auto gray = std::make_unique<GfxDeviceGrayColorSpace>();
        GfxColor black;
        gray->getDefaultColor(&black);
        state->setFillColorSpace(std::move(gray));
        state->setFillColor(&black);
        out->updateFillColorSpace(state);
        state->setStrokeColorSpace(std::make_unique<GfxDeviceGrayColorSpace>());
        state->setStrokeColor(&black);
        out->updateStrokeColorSpace(state);
    }

    if (stroke) {
        state->clipToStrokePath();
        out->clipToStrokePath(state);
    } else {
        state->setLineWidth(0);
        out->updateLineWidth(state);
        if (!text) {
            state->clip();
            if (eoFill) {
                out->eoClip(state);
            } else {
                out->clip(state);
            }
        }
    }
    state->clearPath();

    double cxMin, cyMin, cxMax, cyMax;
    state->getClipBBox(&cxMin, &cyMin, &cxMax, &cyMax);
    const double xStep = tPat->getXStep();
    const double yStep = tPat->getYStep();
    if (cxMin > cxMax || cyMin > cyMax || xStep == 0 || yStep == 0 || nestingDepth >= gfxMaxNestingDepth) {
        restoreStateStack(savedState);
        return;
    }

    double im1[6];
    invertMatrix(m1, im1);
    const double xs[4] = { cxMin, cxMin, cxMax, cxMax };
    const double ys[4] = { cyMin, cyMax, cyMin, cyMax };
    double pxMin = 0, pyMin = 0, pxMax = 0, pyMax = 0;
    for (int i = 0; i < 4; ++i) {
        const double px = xs[i] * im1[0] + ys[i] * im1[2] + im1[4];
        const double py = xs[i] * im1[1] + ys[i] * im1[3] + im1[5];
        pxMin = i == 0 ? px : std::min(pxMin, px);
        pxMax = i == 0 ? px : std::max(pxMax, px);
        pyMin = i == 0 ? py : std::min(pyMin, py);
        pyMax = i == 0 ? py : std::max(pyMax, py);
    }

    const double sx = std::fabs(xStep);
    const double sy = std::fabs(yStep);
    const double *bbox = tPat->getBBox();
    // Pattern space to the current user space.
    double ictm[6];
    invertMatrix(ctm, ictm);
    double m[6];
    concatMatrices(m1, ictm, m);

    // The index range as doubles first: a tiny step or a huge box gives
    // counts no int holds.
    const double xi0 = std::ceil((pxMin - std::max(bbox[0], bbox[2])) / sx);
    const double xi1 = std::floor((pxMax - std::min(bbox[0], bbox[2])) / sx) + 1;
    const double yi0 = std::ceil((pyMin - std::max(bbox[1], bbox[3])) / sy);
    const double yi1 = std::floor((pyMax - std::min(bbox[1], bbox[3])) / sy) + 1;
    const double cells = (xi1 - xi0) * (yi1 - yi0);
    // Cells beyond the interpreter's indices are not drawn; more cells than
    // it draws are reported below.
    const bool farCells = !withinIndexRange(maxCellIndex, { xi0, xi1, yi0, yi1 }) && cells <= static_cast<double>(maxTilingCells);
    if (!(xi1 > xi0 && yi1 > yi0 && std::isfinite(cells)) || farCells) {
        restoreStateStack(savedState);
        return;
    }

    const int refNum = tPat->getPatternRefNum();
    std::optional<WalkGuard<int>> guard;
    if (refNum != -1) {
        guard.emplace(activeSets->forms, refNum);
    } else {
        guard.emplace(activeSets->forms);
    }
    if (!guard->entered()) {
        restoreStateStack(savedState);
        return;
    }

    if (withinIndexRange(maxDeviceCellIndex, { xi0, xi1, yi0, yi1 }) && out->handlesTilingPatterns()) {
        // The device's tile interpreter starts one level deeper, so that
        // distinct patterns nested through tiles still meet the limit.
        ++nestingDepth;
        const bool done = out->tilingPatternFill(state, this, catalog, tPat, m, static_cast<int>(xi0), static_cast<int>(yi0), static_cast<int>(xi1), static_cast<int>(yi1), sx, sy);
        --nestingDepth;
        if (done) {
            restoreStateStack(savedState);
            return;
        }
    }

    Object content = tPat->getContentStream()->copy();
    const bool outermost = tilingWorkLeft < 0;
    if (outermost) {
        tilingWorkLeft = maxTilingWork;
        tilingBudgetReported = false;
    }
    const double work = cells * static_cast<double>(cellWork(&content));
    if (cells > static_cast<double>(maxTilingCells) || work > static_cast<double>(tilingWorkLeft)) {
        if (!tilingBudgetReported) {
            error(syntaxError, getPos(), "Too many tiling pattern cells ({0:lld}); the pattern is not drawn", saturatingDoubleToInt64(cells));
            tilingBudgetReported = true;
        }
    } else {
        tilingWorkLeft -= static_cast<long long>(work);
        const long long x0 = static_cast<long long>(xi0), x1 = static_cast<long long>(xi1);
        const long long y0 = static_cast<long long>(yi0), y1 = static_cast<long long>(yi1);
        double cellMatrix[6] = { m[0], m[1], m[2], m[3], m[4], m[5] };
        Object decoded = cells > 1 ? decodedCellContent(&content) : Object::null();
        Object *cellContent = decoded.isStream() ? &decoded : &content;
        out->updatePatternOpacity(state);
        for (long long yi = y0; yi < y1 && !fillAbortRequested(); ++yi) {
            for (long long xi = x0; xi < x1 && !fillAbortRequested(); ++xi) {
                const double tx = static_cast<double>(xi) * sx;
                const double ty = static_cast<double>(yi) * sy;
                cellMatrix[4] = m[4] + tx * m[0] + ty * m[2];
                cellMatrix[5] = m[5] + tx * m[1] + ty * m[3];
                drawForm(cellContent, tPat->getResDict(), cellMatrix, bbox);
            }
        }
        out->clearPatternOpacity(state);
    }
    if (outermost) {
        tilingWorkLeft = -1;
    }
    guard.reset();
    restoreStateStack(savedState);
}

void Gfx::doShadingPatternFill(GfxShadingPattern *sPat, bool stroke, bool eoFill, bool text)
{
    GfxShading *shading = sPat->getShading();
    GfxState *savedState = saveStateStack();

    if (stroke) {
        state->clipToStrokePath();
        out->clipToStrokePath(state);
    } else if (!text) {
        state->clip();
        if (eoFill) {
            out->eoClip(state);
        } else {
            out->clip(state);
        }
    }
    state->clearPath();

    if (singularCTM(state->getCTM())) {
        error(syntaxError, getPos(), "Singular matrix in shading pattern fill");
        restoreStateStack(savedState);
        return;
    }

    double m1[6];
    concatMatrices(sPat->getMatrix(), baseCTM, m1);
    double ictm[6];
    invertMatrix(state->getCTM(), ictm);
    double m[6];
    concatMatrices(m1, ictm, m);
    state->concatCTM(m[0], m[1], m[2], m[3], m[4], m[5]);
    // A pattern matrix that collapses the plane leaves nothing to paint
    // (and nothing finite to map pieces through).
    if (singularCTM(state->getCTM())) {
        restoreStateStack(savedState);
        return;
    }
    out->updateCTM(state, m[0], m[1], m[2], m[3], m[4], m[5]);

    paintShading(shading, true);
    restoreStateStack(savedState);
}

void Gfx::opShFill(Object args[], int /*numArgs*/)
{
    if (!contentVisible) {
        return;
    }
    std::unique_ptr<GfxShading> shading = resources->lookupShading(args[0].getName(), out, state);
    if (!shading) {
        return;
    }
    // Nothing maps the shading onto the page through a collapsed or
    // non-finite CTM.
    if (singularCTM(state->getCTM())) {
        return;
    }
    GfxState *savedState = saveStateStack();
    paintShading(shading.get(), false);
    restoreStateStack(savedState);
}

void Gfx::paintShading(GfxShading *shading, bool withBackground)
{
    if (shading->getHasBBox()) {
        double xMin, yMin, xMax, yMax;
        shading->getBBox(&xMin, &yMin, &xMax, &yMax);
        rectanglePath(state, xMin, yMin, xMax, yMax);
        state->clip();
        out->clip(state);
        state->clearPath();
    }

    state->setFillColorSpace(shading->getColorSpace()->copy());
    out->updateFillColorSpace(state);

    if (withBackground && shading->getHasBackground()) {
        state->setFillColor(shading->getBackground());
        out->updateFillColor(state);
        double xMin, yMin, xMax, yMax;
        state->getUserClipBBox(&xMin, &yMin, &xMax, &yMax);
        rectanglePath(state, xMin, yMin, xMax, yMax);
        out->fill(state);
        state->clearPath();
    }

    const bool vaa = out->getVectorAntialias();
    if (vaa) {
        out->setVectorAntialias(false);
    }
    doShFill(shading);
    if (vaa) {
        out->setVectorAntialias(true);
    }
}
