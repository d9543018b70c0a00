/*
 * Builds shading objects from their dictionaries or streams and computes their colours.
 * GfxShading::parse picks a class by ShadingType; the class reads its geometry and functions,
 * while init reads colour space, background and box and checks that the functions fit. Axial and
 * radial shadings share a base that turns one parameter into a colour. Its setupCache asks the
 * subclass which part of the parameter range a box touches and how long that part is, then samples
 * the functions there; getColor interpolates between the samples, or calls the functions directly
 * when there is no cache.
 */
#include "interpreter/GfxShading.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/Error.h"
#include "base/Memory.h"
#include "base/Numbers.h"
#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/Matrix.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"

namespace {

// Functions write from element i, up to funcMaxOutputs values each.
constexpr int workSize = 2 * funcMaxOutputs;

// Non-numbers read as 0 in Coords arrays.
double numOrZero(const Object &obj)
{
    return obj.isNum() ? obj.getNum() : 0;
}

} // namespace

GfxShading::GfxShading(int typeA) : type(typeA), hasBackground(false), hasBBox(false), background {}, bbox_xMin(0), bbox_yMin(0), bbox_xMax(0), bbox_yMax(0) { }

// The colour space is owned, so it is cloned; sharing the pointer would have two shadings delete
// it.
GfxShading::GfxShading(const GfxShading &other)
    : type(other.type),
      hasBackground(other.hasBackground),
      hasBBox(other.hasBBox),
      colorSpace(other.colorSpace ? other.colorSpace->copy() : nullptr),
      background(other.background),
      bbox_xMin(other.bbox_xMin),
      bbox_yMin(other.bbox_yMin),
      bbox_xMax(other.bbox_xMax),
      bbox_yMax(other.bbox_yMax)
{
}

GfxShading::~GfxShading() = default;

// Accepts a dictionary or a stream, whose dictionary then serves the same way. Types 1 to 3 need
// only the dictionary; types 4 to 7 also read the stream and are refused without one. A null
// result means the shading cannot be used.
std::unique_ptr<GfxShading> GfxShading::parse(GfxResources *res, Object *obj, OutputDev *out, GfxState *state)
{
    Dict *dict;
    if (obj->isDict()) {
        dict = obj->getDict();
    } else if (obj->isStream()) {
        dict = obj->streamGetDict();
    } else {
        return nullptr;
    }
    Object typeObj = dict->lookup("ShadingType");
    if (!typeObj.isInt()) {
        error(syntaxWarning, -1, "Invalid ShadingType in shading dictionary");
        return nullptr;
    }
    const int typeA = typeObj.getInt();
    switch (typeA) {
    case 1:
        return GfxFunctionShading::parse(res, dict, out, state);
    case 2:
        return GfxAxialShading::parse(res, dict, out, state);
    case 3:
        return GfxRadialShading::parse(res, dict, out, state);
    case 4:
    case 5:
    case 6:
    case 7:
        if (!obj->isStream()) {
            error(syntaxWarning, -1, "Invalid Type {0:d} shading object", typeA);
            return nullptr;
        }
        if (typeA <= 5) {
            return GfxGouraudTriangleShading::parse(res, typeA, dict, obj->getStream(), out, state);
        }
        return GfxPatchMeshShading::parse(res, typeA, dict, obj->getStream(), out, state);
    default:
        error(syntaxWarning, -1, "Unimplemented shading type {0:d}", typeA);
        return nullptr;
    }
}

// Fails only on a bad colour space. A bad Background or BBox is reported and dropped, and the
// shading is kept without it. The colour space must come first, as its component count decides
// whether Background is valid.
bool GfxShading::init(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state)
{
    Object csObj = dict->lookup("ColorSpace");
    colorSpace = GfxColorSpace::parse(res, &csObj, out, state, 0);
    if (!colorSpace) {
        error(syntaxWarning, -1, "Bad color space in shading dictionary");
        return false;
    }

    hasBackground = false;
    background = {};
    Object obj = dict->lookup("Background");
    if (obj.isArray()) {
        if (obj.arrayGetLength() == colorSpace->getNumComps()) {
            hasBackground = true;
            for (int i = 0; i < obj.arrayGetLength() && i < gfxColorMaxComps; ++i) {
                Object elem = obj.arrayGet(i);
                if (elem.isNum()) {
                    background.c[i] = doubleToComponent(elem.getNum());
                } else {
                    // One bad element discards the whole background, but the loop runs on, so
                    // background.c may hold values while hasBackground is false. Test the flag
                    // before using them.
                    background.c[i] = 0;
                    hasBackground = false;
                }
            }
        }
        if (!hasBackground) {
            error(syntaxWarning, -1, "Bad Background in shading dictionary");
        }
    }

    hasBBox = false;
    bbox_xMin = bbox_yMin = bbox_xMax = bbox_yMax = 0;
    obj = dict->lookup("BBox");
    if (obj.isArray()) {
        if (obj.arrayGetLength() == 4) {
            hasBBox = true;
            double *box[4] = { &bbox_xMin, &bbox_yMin, &bbox_xMax, &bbox_yMax };
            for (int i = 0; i < 4; ++i) {
                Object elem = obj.arrayGet(i);
                if (elem.isNum()) {
                    *box[i] = elem.getNum();
                } else {
                    *box[i] = 0;
                    // As with the background, numbers already read stay in the fields, so the box
                    // counts only when hasBBox is set.
                    hasBBox = false;
                }
            }
            if (!hasBBox) {
                error(syntaxWarning, -1, "Bad BBox in shading dictionary (Values not numbers)");
            }
        } else {
            error(syntaxWarning, -1, "Bad BBox in shading dictionary");
        }
    }
    return true;
}

// Relies on the functions having equal output sizes, which checkFunctions ensures: one function
// with 3 outputs and three functions with 1 output both give 3.
int GfxShading::colorCountOf(const GfxShadingFunctions &funcs)
{
    return funcs.empty() ? 0 : static_cast<int>(funcs.size()) * funcs[0]->getOutputSize();
}

// Takes either one function or an array of them. On failure *funcs is left empty, so no partial
// list reaches the caller; with emptyAllowed a missing entry or an empty array succeeds with no
// functions.
bool GfxShading::parseFunctions(Dict *dict, bool emptyAllowed, GfxShadingFunctions *funcs)
{
    funcs->clear();
    Object obj = dict->lookup("Function");
    if (emptyAllowed && obj.isNull()) {
        return true;
    }
    if (obj.isArray()) {
        const int n = obj.arrayGetLength();
        // The upper limit also protects evaluation: function i writes from element i of a buffer
        // of workSize values, so the number of functions must not exceed funcMaxOutputs.
        if (n > funcMaxOutputs || (n < 1 && !emptyAllowed)) {
            error(syntaxWarning, -1, "Invalid Function array in shading dictionary");
            return false;
        }
        for (int i = 0; i < n; ++i) {
            Object elem = obj.arrayGet(i);
            std::unique_ptr<Function> f = Function::parse(&elem);
            if (!f) {
                funcs->clear();
                return false;
            }
            funcs->push_back(std::move(f));
        }
        return true;
    }
    std::unique_ptr<Function> f = Function::parse(&obj);
    if (!f) {
        return false;
    }
    funcs->push_back(std::move(f));
    return true;
}

// Needs colorSpace, so it must run after GfxShading::init. For three components it accepts one
// function with 3 outputs or three functions with 1 output each. An empty list passes; a wrong
// number of functions fails without a message.
bool GfxShading::checkFunctions(const GfxShadingFunctions &funcs, int nInputs, const char *inputMessage, const char *outputMessage) const
{
    if (funcs.empty()) {
        return true;
    }
    const int nComps = colorSpace->getNumComps();
    const int outputsEach = funcs.size() == 1 ? nComps : 1;
    if (funcs.size() != 1 && static_cast<int>(funcs.size()) != nComps) {
        return false;
    }
    for (const std::unique_ptr<Function> &f : funcs) {
        if (f->getInputSize() != nInputs) {
            error(syntaxWarning, -1, inputMessage);
            return false;
        }
        if (f->getOutputSize() != outputsEach) {
            error(syntaxWarning, -1, outputMessage);
            return false;
        }
    }
    return true;
}

GfxShadingFunctions GfxShading::copyFunctions(const GfxShadingFunctions &funcs)
{
    GfxShadingFunctions copies;
    for (const std::unique_ptr<Function> &f : funcs) {
        copies.push_back(f->copy());
    }
    return copies;
}

// Function i writes its outputs from out[i] on, so single-output functions fill consecutive
// components and a lone function fills them by itself. The last start is funcMaxOutputs - 1, which
// leaves room for funcMaxOutputs values. The buffer begins at zero, so components that no function
// writes are converted from 0.
void GfxShading::evaluateColor(const GfxShadingFunctions &funcs, const double *in, int count, GfxColor *color)
{
    double out[workSize] = {};
    for (size_t i = 0; i < funcs.size() && i < static_cast<size_t>(funcMaxOutputs); ++i) {
        funcs[i]->evaluate(in, out + i);
    }
    for (int i = 0; i < count; ++i) {
        color->c[i] = doubleToComponent(out[i]);
    }
}

GfxFunctionShading::GfxFunctionShading(double x0A, double y0A, double x1A, double y1A, const double *matrixA, GfxShadingFunctions &&funcsA)
    : GfxShading(1), x0(x0A), y0(y0A), x1(x1A), y1(y1A), funcs(std::move(funcsA))
{
    std::copy(matrixA, matrixA + 6, matrix);
}

GfxFunctionShading::GfxFunctionShading(const GfxFunctionShading &other) : GfxShading(other), x0(other.x0), y0(other.y0), x1(other.x1), y1(other.y1), funcs(copyFunctions(other.funcs))
{
    std::copy(other.matrix, other.matrix + 6, matrix);
}

GfxFunctionShading::~GfxFunctionShading() = default;

std::unique_ptr<GfxFunctionShading> GfxFunctionShading::parse(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state)
{
    // The unit square and the identity matrix stand when the arrays are missing or have the wrong
    // length; an array of the right length with a non-number makes the parse fail. Domain [0 2 0
    // 5] gives x0 = 0, y0 = 0, x1 = 2 and y1 = 5.
    double domain[4] = { 0, 1, 0, 1 };
    Object obj = dict->lookup("Domain");
    if (obj.isArray() && obj.arrayGetLength() == 4) {
        for (int i = 0; i < 4; ++i) {
            Object elem = obj.arrayGet(i);
            if (!elem.isNum()) {
                error(syntaxWarning, -1, "Invalid Domain array in function shading dictionary");
                return nullptr;
            }
            domain[i] = elem.getNum();
        }
    }
    double matrix[6] = { 1, 0, 0, 1, 0, 0 };
    obj = dict->lookup("Matrix");
    if (obj.isArray() && obj.arrayGetLength() == 6) {
        for (int i = 0; i < 6; ++i) {
            Object elem = obj.arrayGet(i);
            if (!elem.isNum()) {
                error(syntaxWarning, -1, "Invalid Matrix array in function shading dictionary");
                return nullptr;
            }
            matrix[i] = elem.getNum();
        }
    }
    GfxShadingFunctions funcs;
    if (!parseFunctions(dict, false, &funcs)) {
        return nullptr;
    }
    // The Domain array is x0, x1, y0, y1.
    return initialized(std::make_unique<GfxFunctionShading>(domain[0], domain[2], domain[1], domain[3], matrix, std::move(funcs)), res, dict, out, state);
}

std::unique_ptr<GfxShading> GfxFunctionShading::copy() const
{
    return std::unique_ptr<GfxShading>(new GfxFunctionShading(*this));
}

bool GfxFunctionShading::init(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state)
{
    // The base goes first, since checkFunctions reads the colour space it sets; the && stops
    // before that when the colour space is bad.
    return GfxShading::init(res, dict, out, state)
        && checkFunctions(funcs, 2, "GfxFunctionShading: function with input size != 2", "GfxFunctionShading: function with wrong output size");
}

void GfxFunctionShading::getColor(double x, double y, GfxColor *color) const
{
    double in[funcMaxInputs] = { x, y };
    // Converts the full width of GfxColor, so components beyond those of the colour space are set
    // too and hold no leftovers.
    evaluateColor(funcs, in, gfxColorMaxComps, color);
}

GfxUnivariateShading::GfxUnivariateShading(int typeA, double t0A, double t1A, GfxShadingFunctions &&funcsA, bool extend0A, bool extend1A)
    : GfxShading(typeA), t0(t0A), t1(t1A), funcs(std::move(funcsA)), extend0(extend0A), extend1(extend1A), cacheSize(0), lastMatch(0), cacheBounds(nullptr), cacheCoeff(nullptr), cacheValues(nullptr)
{
}

// The sample cache is not copied: it is a raw block freed by the destructor, and sharing it would
// free it twice. A copy evaluates its functions directly until setupCache is called on it.
GfxUnivariateShading::GfxUnivariateShading(const GfxUnivariateShading &other)
    : GfxShading(other), t0(other.t0), t1(other.t1), funcs(copyFunctions(other.funcs)), extend0(other.extend0), extend1(other.extend1), cacheSize(0), lastMatch(0), cacheBounds(nullptr), cacheCoeff(nullptr), cacheValues(nullptr)
{
}

GfxUnivariateShading::~GfxUnivariateShading()
{
    freeCache();
}

void GfxUnivariateShading::freeCache()
{
    // The three arrays lie in one block that starts at cacheBounds, so a single free releases
    // them; the other two pointers must never be freed. With cacheSize at 0, getColor goes back to
    // direct evaluation.
    std::free(cacheBounds);
    cacheBounds = cacheCoeff = cacheValues = nullptr;
    cacheSize = 0;
}

bool GfxUnivariateShading::init(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state)
{
    return GfxShading::init(res, dict, out, state)
        && checkFunctions(funcs, 1, "GfxUnivariateShading: function with wrong input size", "GfxUnivariateShading: function with wrong output size");
}

// Reads what axial and radial shadings have in common; nCoords is 4 or 6. Coords and Function are
// required, while Domain defaults to 0 and 1 and Extend to false. On failure some of the output
// arguments may be unset, so the caller must not use them.
bool GfxUnivariateShading::parseCommon(Dict *dict, int nCoords, double *coords, bool reportBadExtend, double *t0A, double *t1A, GfxShadingFunctions *funcsA, bool *extend0A, bool *extend1A)
{
    Object coordsObj = dict->lookup("Coords");
    if (!coordsObj.isArray() || coordsObj.arrayGetLength() != nCoords) {
        error(syntaxWarning, -1, "Missing or invalid Coords in shading dictionary");
        return false;
    }
    for (int i = 0; i < nCoords; ++i) {
        coords[i] = numOrZero(coordsObj.arrayGet(i));
    }
    *t0A = 0;
    *t1A = 1;
    Object obj = dict->lookup("Domain");
    if (obj.isArray() && obj.arrayGetLength() == 2) {
        *t0A = obj.arrayGet(0).getNumWithDefaultValue(0);
        *t1A = obj.arrayGet(1).getNumWithDefaultValue(1);
    }
    if (!parseFunctions(dict, false, funcsA)) {
        return false;
    }
    *extend0A = *extend1A = false;
    obj = dict->lookup("Extend");
    if (obj.isArray() && obj.arrayGetLength() == 2) {
        bool *flags[2] = { extend0A, extend1A };
        for (int i = 0; i < 2; ++i) {
            Object elem = obj.arrayGet(i);
            // An element that is not a boolean leaves its flag false. The message speaks of axial
            // shadings, and the radial parser passes reportBadExtend as false.
            if (elem.isBool()) {
                *flags[i] = elem.getBool();
            } else if (reportBadExtend) {
                error(syntaxWarning, -1, "Invalid axial shading extend ({0:d})", i);
            }
        }
    }
    return true;
}

// Returns the number of components written. With a cache it finds the first bound not below t and
// mixes the samples on either side. For bounds 0, 0.5, 1 and t = 0.75, m becomes 2, cacheCoeff is
// 2 and x = 0.25 * 2 = 0.5, an even mix of samples 1 and 2.
int GfxUnivariateShading::getColor(double t, GfxColor *color)
{
    const int count = colorCountOf(funcs);
    if (cacheSize <= 0) {
        double in[funcMaxInputs] = { t };
        evaluateColor(funcs, in, count, color);
        return count;
    }
    // Neighbouring pixels tend to have close parameters, so the search starts at the last interval
    // and, if t lies outside it, covers just the side where t must be. This needs lastMatch
    // between 1 and cacheSize - 1.
    int m = lastMatch;
    if (cacheBounds[m - 1] >= t) {
        m = static_cast<int>(std::lower_bound(cacheBounds, cacheBounds + m - 1, t) - cacheBounds);
    } else if (cacheBounds[m] < t) {
        m = static_cast<int>(std::lower_bound(cacheBounds + m + 1, cacheBounds + cacheSize, t) - cacheBounds);
    }
    // The search yields 0 for t at or below the first bound and cacheSize for t above the last.
    // Clamping keeps both m - 1 and m valid; such a t continues the line of the end interval.
    m = std::clamp(m, 1, cacheSize - 1);
    const double x = (t - cacheBounds[m - 1]) * cacheCoeff[m];
    const double *upper = cacheValues + static_cast<size_t>(m) * count;
    const double *lower = upper - count;
    for (int j = 0; j < count; ++j) {
        color->c[j] = doubleToComponent(x * upper[j] + (1 - x) * lower[j]);
    }
    lastMatch = m;
    return count;
}

// Prepares samples for painting the given box, in shading coordinates, through the given matrix.
// Each early return leaves cacheSize at 0, so getColor still works, by direct evaluation. Call it
// again when the box or matrix changes, as the old samples cover only the old range.
void GfxUnivariateShading::setupCache(const Matrix *shadingToDevice, double xMin, double yMin, double xMax, double yMax)
{
    freeCache();
    if (funcs.empty()) {
        return;
    }
    double sMin, sMax;
    getParamRangeInBox(&sMin, &sMax, xMin, yMin, xMax, yMax);

    const double *mat = shadingToDevice->m;
    const double p = mat[0] * mat[0] + mat[1] * mat[1];
    const double q = mat[2] * mat[2] + mat[3] * mat[3];
    // The largest factor by which the matrix stretches any direction, that is, its largest
    // singular value. For a scaling by 2 and 3, p = 4 and q = 9, giving sqrt(6.5 + 2.5) = 3. At
    // least two samples are taken, since interpolation needs an interval and the spacing divides
    // by n - 1.
    const double scale = std::sqrt((p + q) / 2 + std::hypot((p - q) / 2, mat[0] * mat[2] + mat[1] * mat[3]));
    // The device asks for about one sample per pixel along the gradient;
    // the cap keeps a huge box or matrix from asking for millions.
    const int n = std::clamp(saturatingDoubleToInt(std::ceil(scale * getParamDistance(sMin, sMax))), 2, maxCacheSize);

    // A rotated or skewed box is measured by the upright device rectangle around its four
    // transformed corners.
    double devXMin = 0, devYMin = 0, devXMax = 0, devYMax = 0;
    const double corners[4][2] = { { xMin, yMin }, { xMin, yMax }, { xMax, yMin }, { xMax, yMax } };
    for (int i = 0; i < 4; ++i) {
        double tx, ty;
        shadingToDevice->transformPoint(corners[i][0], corners[i][1], &tx, &ty);
        if (i == 0) {
            devXMin = devXMax = tx;
            devYMin = devYMax = ty;
        } else {
            devXMin = std::min(devXMin, tx);
            devXMax = std::max(devXMax, tx);
            devYMin = std::min(devYMin, ty);
            devYMax = std::max(devYMax, ty);
        }
    }
    // Sampling pays off only if the box has at least as many device pixels as there are samples: a
    // 10 by 20 box has 200, too few for 300 samples. The negated test also returns when the area
    // is NaN.
    if (!((devXMax - devXMin) * (devYMax - devYMin) >= n)) {
        return;
    }

    const int count = colorCountOf(funcs);
    // One block holds n bounds, n coefficients and n rows of count values. With n = 256 and count
    // = 3 that makes 256 * 5 = 1280 doubles.
    cacheBounds = static_cast<double *>(gmallocnOrNull(n, static_cast<int>(sizeof(double)) * (2 + count)));
    if (!cacheBounds) {
        return;
    }
    cacheCoeff = cacheBounds + n;
    cacheValues = cacheCoeff + n;

    const double tA = t0 + sMin * (t1 - t0);
    const double tB = t0 + sMax * (t1 - t0);
    // The bounds must ascend for the binary search even if the domain runs backwards. With t0 = 1,
    // t1 = 0 and s from 0.25 to 0.75, tA is 0.75 and tB is 0.25, so lo = 0.25 and hi = 0.75.
    const double lo = t0 < t1 ? tA : tB;
    const double hi = t0 < t1 ? tB : tA;
    lastMatch = 1;
    // Equal ends would divide by zero below, and infinite ones give no usable spacing. The block
    // stays allocated with cacheSize 0 until freeCache releases it.
    if (lo == hi || !std::isfinite(lo) || !std::isfinite(hi)) {
        return;
    }
    cacheSize = n;
    for (int i = 0; i < n; ++i) {
        cacheBounds[i] = lo + i * (hi - lo) / (n - 1);
        // The inverse of the spacing, the same for each interval; getColor multiplies by it
        // instead of dividing for each pixel.
        cacheCoeff[i] = (n - 1) / (hi - lo);
        double in[funcMaxInputs] = { cacheBounds[i] };
        // Has the same layout as in evaluateColor, but the results are stored as doubles, so
        // conversion to components happens after interpolation.
        double outs[workSize] = {};
        for (size_t k = 0; k < funcs.size(); ++k) {
            funcs[k]->evaluate(in, outs + k);
        }
        std::copy(outs, outs + count, cacheValues + static_cast<size_t>(i) * count);
    }
}

GfxAxialShading::GfxAxialShading(double x0A, double y0A, double x1A, double y1A, double t0A, double t1A, GfxShadingFunctions &&funcsA, bool extend0A, bool extend1A)
    : GfxUnivariateShading(2, t0A, t1A, std::move(funcsA), extend0A, extend1A), x0(x0A), y0(y0A), x1(x1A), y1(y1A)
{
}

GfxAxialShading::GfxAxialShading(const GfxAxialShading &other) : GfxUnivariateShading(other), x0(other.x0), y0(other.y0), x1(other.x1), y1(other.y1) { }

GfxAxialShading::~GfxAxialShading() = default;

std::unique_ptr<GfxAxialShading> GfxAxialShading::parse(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state)
{
    double c[4];
    double t0A, t1A;
    bool e0, e1;
    GfxShadingFunctions funcsA;
    if (!parseCommon(dict, 4, c, true, &t0A, &t1A, &funcsA, &e0, &e1)) {
        return nullptr;
    }
    return initialized(std::make_unique<GfxAxialShading>(c[0], c[1], c[2], c[3], t0A, t1A, std::move(funcsA), e0, e1), res, dict, out, state);
}

std::unique_ptr<GfxShading> GfxAxialShading::copy() const
{
    return std::unique_ptr<GfxShading>(new GfxAxialShading(*this));
}

namespace {

// NaN (from infinite coordinates) reads as 0.
double clampUnit(double s)
{
    return s > 0 ? std::min(s, 1.0) : 0.0;
}

} // namespace

// Projects the box corners onto the axis, where s is 0 at (x0, y0) and 1 at (x1, y1). As s is
// linear in x and y, its extremes lie at corners. For an axis from (0, 0) to (10, 0) and a box
// from x = 2 to 15, s runs from 0.2 to 1.5 and is cut to 0.2 to 1.
void GfxAxialShading::getParamRangeInBox(double *lower, double *upper, double xMin, double yMin, double xMax, double yMax)
{
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double len = dx * dx + dy * dy;
    // Coinciding end points give no direction to project on and would divide by zero; the empty
    // range then keeps setupCache from building a cache.
    if (len == 0) {
        *lower = *upper = 0;
        return;
    }
    const double corners[4][2] = { { xMin, yMin }, { xMin, yMax }, { xMax, yMin }, { xMax, yMax } };
    double lo = 0, hi = 0;
    for (int i = 0; i < 4; ++i) {
        const double s = ((corners[i][0] - x0) * dx + (corners[i][1] - y0) * dy) / len;
        if (i == 0) {
            lo = hi = s;
        } else {
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
    }
    *lower = clampUnit(lo);
    *upper = clampUnit(hi);
}

double GfxAxialShading::getParamDistance(double s0, double s1) const
{
    // The length of that part of the axis: for an axis of (30, 40), going from s = 0 to 0.5 covers
    // 25.
    return std::hypot((x1 - x0) * (s1 - s0), (y1 - y0) * (s1 - s0));
}

GfxRadialShading::GfxRadialShading(double x0A, double y0A, double r0A, double x1A, double y1A, double r1A, double t0A, double t1A, GfxShadingFunctions &&funcsA, bool extend0A, bool extend1A)
    : GfxUnivariateShading(3, t0A, t1A, std::move(funcsA), extend0A, extend1A), x0(x0A), y0(y0A), r0(r0A), x1(x1A), y1(y1A), r1(r1A)
{
}

GfxRadialShading::GfxRadialShading(const GfxRadialShading &other) : GfxUnivariateShading(other), x0(other.x0), y0(other.y0), r0(other.r0), x1(other.x1), y1(other.y1), r1(other.r1) { }

GfxRadialShading::~GfxRadialShading() = default;

std::unique_ptr<GfxRadialShading> GfxRadialShading::parse(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state)
{
    double c[6];
    double t0A, t1A;
    bool e0, e1;
    GfxShadingFunctions funcsA;
    if (!parseCommon(dict, 6, c, false, &t0A, &t1A, &funcsA, &e0, &e1)) {
        return nullptr;
    }
    return initialized(std::make_unique<GfxRadialShading>(c[0], c[1], c[2], c[3], c[4], c[5], t0A, t1A, std::move(funcsA), e0, e1), res, dict, out, state);
}

std::unique_ptr<GfxShading> GfxRadialShading::copy() const
{
    return std::unique_ptr<GfxShading>(new GfxRadialShading(*this));
}

// Adds the path of the centre and the change of radius, which bounds how far any point of the
// circle moves between s0 and s1. Concentric circles growing from radius 0 to 10 give 10, though
// the centre stays put.
double GfxRadialShading::getParamDistance(double s0, double s1) const
{
    const double ds = s1 - s0;
    return std::hypot((x1 - x0) * ds, (y1 - y0) * ds) + std::fabs((r1 - r0) * ds);
}

namespace {

// The smallest interval holding every value added.
struct ParamRange
{
    // Needed because lo and hi start at 0, which must not count as a value that was added.
    bool empty = true;
    double lo = 0, hi = 0;

    void add(double s)
    {
        // A NaN stored first would stay for good, since later comparisons with it are false.
        if (std::isnan(s)) {
            return;
        }
        if (empty) {
            lo = hi = s;
            empty = false;
        } else if (s < lo) {
            lo = s;
        } else if (s > hi) {
            hi = s;
        }
    }
};

} // namespace

// Circle s has centre (x0 + s * dx, y0 + s * dy) and radius r0 + s * dr. The range of s whose
// circles meet the box is bounded by special circles: the one shrunk to a point inside the box,
// those touching a side, and those passing through a corner. These are collected in range, which
// is then cut to 0 to 1.
void GfxRadialShading::getParamRangeInBox(double *lower, double *upper, double xMin, double yMin, double xMax, double yMax)
{
    constexpr double eps = 1.0 / (1 << 20);
    *lower = *upper = 0;
    if (!(xMin < xMax) || !(yMin < yMax)) {
        return;
    }
    // With equal radii there is nothing to sample if the radius is close to zero or the centres
    // coincide, so the range stays 0 to 0.
    if (std::fabs(r0 - r1) < eps && (std::min(r0, r1) < eps || std::max(std::fabs(x0 - x1), std::fabs(y0 - y1)) < 2 * eps)) {
        return;
    }
    const double dx = x1 - x0, dy = y1 - y0, dr = r1 - r0;
    // From here on coordinates are relative to the first centre. The box grows by eps, and the
    // limits used for comparison by another eps, so that rounding does not lose circles that just
    // touch it.
    const double bx0 = xMin - x0 - eps, by0 = yMin - y0 - eps;
    const double bx1 = xMax - x0 + eps, by1 = yMax - y0 + eps;
    const double minX = bx0 - eps, minY = by0 - eps, maxX = bx1 + eps, maxY = by1 + eps;
    // Rejects circles of negative radius, which solve the equations below but do not exist; eps
    // tolerates a radius of about zero.
    auto admissible = [&](double s) { return s * dr >= -(r0 + eps); };
    ParamRange range;

    // Where the radius reaches zero the circles shrink to a point, which counts if it lies within
    // the box.
    if (std::fabs(dr) >= eps) {
        const double s = -r0 / dr;
        if (minX <= s * dx && s * dx <= maxX && minY <= s * dy && s * dy <= maxY) {
            range.add(s);
        }
    }
    // Solves for a circle touching a vertical side. The point of contact is level with the centre,
    // so the centre's y must lie within the side. A denominator near zero means that edge of the
    // circle does not move with s.
    auto tangentX = [&](double num, double den) {
        if (std::fabs(den) >= eps) {
            const double s = num / den;
            if (minY <= s * dy && s * dy <= maxY && admissible(s)) {
                range.add(s);
            }
        }
    };
    auto tangentY = [&](double num, double den) {
        if (std::fabs(den) >= eps) {
            const double s = num / den;
            if (minX <= s * dx && s * dx <= maxX && admissible(s)) {
                range.add(s);
            }
        }
    };
    // First the right edge of a circle meets the left side, then its left edge the right side; the
    // y calls do the same. With r0 = 1, dx = 10, dr = 0 and the left side at 4, s is about (4 - 1)
    // / 10 = 0.3: centre 3, right edge 4.
    tangentX(bx0 - r0, dx + dr);
    tangentX(bx1 + r0, dx - dr);
    tangentY(by0 - r0, dy + dr);
    tangentY(by1 + r0, dy - dr);

    // A circle passes through corner P when a * s * s - 2 * b * s + c = 0, with b and c as
    // computed for each corner below.
    const double a = dx * dx + dy * dy - dr * dr;
    const double corners[4][2] = { { bx0, by0 }, { bx0, by1 }, { bx1, by0 }, { bx1, by1 } };
    // When the centres are as far apart as the radii differ, the square term vanishes and s = c /
    // (2 * b) is left; dividing by a would fail.
    if (std::fabs(a) < eps * eps) {
        // Here the circles touch a common line at one point, and s may run off to infinity as they
        // grow. As the result is cut to 0 to 1, adding the end with the larger radius is enough.
        range.add(dr < 0 ? 0 : 1);
        for (const auto &corner : corners) {
            const double b = corner[0] * dx + corner[1] * dy + r0 * dr;
            const double c = corner[0] * corner[0] + corner[1] * corner[1] - r0 * r0;
            if (std::fabs(b) >= eps) {
                const double s = c / (2 * b);
                if (admissible(s)) {
                    range.add(s);
                }
            }
        }
    } else {
        for (const auto &corner : corners) {
            const double b = corner[0] * dx + corner[1] * dy + r0 * dr;
            const double c = corner[0] * corner[0] + corner[1] * corner[1] - r0 * r0;
            const double disc = b * b - a * c;
            // A negative value means that no circle passes through this corner.
            if (disc >= 0) {
                const double root = std::sqrt(disc);
                // For concentric circles growing from radius 0 to 10 and a corner at (3, 4), a =
                // -100, b = 0 and c = 25, so root is 50 and s is -0.5 or 0.5. The first would have
                // radius -5 and is rejected; the second has radius 5.
                for (double s : { (b + root) / a, (b - root) / a }) {
                    if (admissible(s)) {
                        range.add(s);
                    }
                }
            }
        }
    }
    // No special circle was found, so the 0 to 0 stored at the start stands.
    if (range.empty) {
        return;
    }
    *lower = clampUnit(range.lo);
    *upper = clampUnit(range.hi);
}
