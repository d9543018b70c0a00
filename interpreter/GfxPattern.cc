/*
 * Turns pattern objects into typed tiling or shading patterns. The general parse reads the pattern
 * type from a dictionary or a stream's dictionary and hands the object to the matching class,
 * giving null for anything else. A tiling pattern replaces bad entries with defaults and warns
 * about most of them, while a shading pattern is given up when its shading cannot be parsed.
 * Copies are made by passing the stored values through the same constructors.
 */
#include "interpreter/GfxPattern.h"

#include <algorithm>
#include <utility>

#include "base/Error.h"
#include "interpreter/GfxShading.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"

namespace {

const double identityMatrix[6] = { 1, 0, 0, 1, 0, 0 };

// Matrix entries: only an array of exactly six replaces the identity, and
// within it only the numbers.
void readPatternMatrix(Dict *dict, double *matrix)
{
    // Starting from the identity gives every entry a fallback: [2 0 0 2 /A 7] yields 2 0 0 2 0 7,
    // and an array of five entries leaves the identity untouched.
    std::copy(identityMatrix, identityMatrix + 6, matrix);
    Object obj = dict->lookup("Matrix");
    if (obj.isArray() && obj.arrayGetLength() == 6) {
        for (int i = 0; i < 6; ++i) {
            Object elem = obj.arrayGet(i);
            if (elem.isNum()) {
                matrix[i] = elem.getNum();
            }
        }
    }
}

} // namespace

GfxPattern::~GfxPattern() = default;

std::unique_ptr<GfxPattern> GfxPattern::parse(GfxResources *res, Object *obj, OutputDev *out, GfxState *state, int patternRefNum)
{
    Object typeObj;
    if (obj->isDict()) {
        typeObj = obj->dictLookup("PatternType");
    } else if (obj->isStream()) {
        typeObj = obj->streamGetDict()->lookup("PatternType");
    } else {
        return nullptr;
    }
    if (typeObj.isInt() && typeObj.getInt() == 1) {
        // The type alone does not decide: a tiling pattern given as a plain dictionary, or a
        // shading pattern given as a stream, still comes back as null from its own parse.
        return GfxTilingPattern::parse(obj, patternRefNum);
    }
    if (typeObj.isInt() && typeObj.getInt() == 2) {
        return GfxShadingPattern::parse(res, obj, out, state, patternRefNum);
    }
    return nullptr;
}

// The box and matrix are copied into members, so the caller's arrays may be temporary, as they are
// in parse.
GfxTilingPattern::GfxTilingPattern(int paintTypeA, int tilingTypeA, const double *bboxA, double xStepA, double yStepA, const Object *resDictA, const double *matrixA, const Object *contentStreamA, int patternRefNumA)
    : GfxPattern(1, patternRefNumA), paintType(paintTypeA), tilingType(tilingTypeA), xStep(xStepA), yStep(yStepA), resDict(resDictA->copy()), contentStream(contentStreamA->copy())
{
    std::copy(bboxA, bboxA + 4, bbox);
    std::copy(matrixA, matrixA + 6, matrix);
}

GfxTilingPattern::~GfxTilingPattern() = default;

std::unique_ptr<GfxTilingPattern> GfxTilingPattern::parse(Object *obj, int patternRefNum)
{
    // The cell's content is the stream itself, so without one there is nothing to draw.
    if (!obj->isStream()) {
        return nullptr;
    }
    Dict *dict = obj->streamGetDict();

    int paintType = 1;
    Object entry = dict->lookup("PaintType");
    if (entry.isInt()) {
        // Any integer is kept. The tiling fill compares it with 2 only, so other values paint as a
        // coloured cell.
        paintType = entry.getInt();
    } else {
        error(syntaxWarning, -1, "Invalid or missing PaintType in pattern");
    }
    int tilingType = 1;
    entry = dict->lookup("TilingType");
    if (entry.isInt()) {
        tilingType = entry.getInt();
    } else {
        error(syntaxWarning, -1, "Invalid or missing TilingType in pattern");
    }
    // The unit square stands in for a missing box. In an array of four, an entry that is not a
    // number keeps its default without a warning: [0 0 null 50] gives 0 0 1 50.
    double bbox[4] = { 0, 0, 1, 1 };
    entry = dict->lookup("BBox");
    if (entry.isArray() && entry.arrayGetLength() == 4) {
        for (int i = 0; i < 4; ++i) {
            Object elem = entry.arrayGet(i);
            if (elem.isNum()) {
                bbox[i] = elem.getNum();
            }
        }
    } else {
        error(syntaxWarning, -1, "Invalid or missing BBox in pattern");
    }
    // Zero and negative steps are accepted here; the tiling fill draws nothing for a zero step and
    // uses the absolute value of a negative one.
    double xStep = 1;
    entry = dict->lookup("XStep");
    if (entry.isNum()) {
        xStep = entry.getNum();
    } else {
        error(syntaxWarning, -1, "Invalid or missing XStep in pattern");
    }
    double yStep = 1;
    entry = dict->lookup("YStep");
    if (entry.isNum()) {
        yStep = entry.getNum();
    } else {
        error(syntaxWarning, -1, "Invalid or missing YStep in pattern");
    }
    Object resources = dict->lookup("Resources");
    // Missing resources do not reject the pattern; whatever the lookup returned is stored and
    // later passed on with each cell.
    if (!resources.isDict()) {
        error(syntaxWarning, -1, "Invalid or missing Resources in pattern");
    }
    double matrix[6];
    readPatternMatrix(dict, matrix);
    return std::make_unique<GfxTilingPattern>(paintType, tilingType, bbox, xStep, yStep, &resources, matrix, obj, patternRefNum);
}

std::unique_ptr<GfxPattern> GfxTilingPattern::copy() const
{
    return std::make_unique<GfxTilingPattern>(paintType, tilingType, bbox, xStep, yStep, &resDict, matrix, &contentStream, getPatternRefNum());
}

GfxShadingPattern::GfxShadingPattern(std::unique_ptr<GfxShading> shadingA, const double *matrixA, int patternRefNumA) : GfxPattern(2, patternRefNumA), shading(std::move(shadingA))
{
    std::copy(matrixA, matrixA + 6, matrix);
}

// Destroying the owned shading needs its complete type, which this file includes.
GfxShadingPattern::~GfxShadingPattern() = default;

std::unique_ptr<GfxShadingPattern> GfxShadingPattern::parse(GfxResources *res, Object *obj, OutputDev *out, GfxState *state, int patternRefNum)
{
    if (!obj->isDict()) {
        return nullptr;
    }
    Dict *dict = obj->getDict();
    Object shadingObj = dict->lookup("Shading");
    std::unique_ptr<GfxShading> shading = GfxShading::parse(res, &shadingObj, out, state);
    // A pattern is made only around a parsed shading, and copy relies on that when it dereferences
    // the pointer.
    if (!shading) {
        return nullptr;
    }
    double matrix[6];
    readPatternMatrix(dict, matrix);
    return std::make_unique<GfxShadingPattern>(std::move(shading), matrix, patternRefNum);
}

std::unique_ptr<GfxPattern> GfxShadingPattern::copy() const
{
    // The shading has a single owner, so the new pattern needs a duplicate of its own.
    return std::make_unique<GfxShadingPattern>(shading->copy(), matrix, getPatternRefNum());
}
