#pragma once

#include <memory>

#include "base/Export.h"
#include "syntax/Object.h"

class Dict;
class GfxResources;
class GfxShading;
class GfxState;
class OutputDev;

// What a Pattern colour space paints with: a tiling pattern (type 1) or a
// shading pattern (type 2). Patterns are immutable once made.
class VELDRIN_EXPORT GfxPattern
{
public:
    GfxPattern(int typeA, int patternRefNumA) : type(typeA), patternRefNum(patternRefNumA) { }
    GfxPattern(const GfxPattern &) = delete;
    GfxPattern &operator=(const GfxPattern &) = delete;
    virtual ~GfxPattern();

    // A new pattern of the same kind, owned by the caller.
    virtual std::unique_ptr<GfxPattern> copy() const = 0;

    // Null, without a message, unless the object is a dictionary or stream
    // whose PatternType is the integer 1 or 2. The resources, device and
    // state are passed on to the shading parser only. patternRefNum is the
    // object number the caller found the pattern through, or -1.
    static std::unique_ptr<GfxPattern> parse(GfxResources *res, Object *obj, OutputDev *out, GfxState *state, int patternRefNum);

    int getType() const { return type; }
    // The object number the pattern was read from; -1 for a direct object.
    int getPatternRefNum() const { return patternRefNum; }

private:
    friend struct GfxPatternLayout;

    int type;
    int patternRefNum;
};

// A content stream repeated over the painted area. Every value is kept as
// read: the box is not normalised and the steps may be zero or negative.
class VELDRIN_EXPORT GfxTilingPattern : public GfxPattern
{
public:
    // The two objects are copied (sharing their dictionary or stream).
    GfxTilingPattern(int paintTypeA, int tilingTypeA, const double *bboxA, double xStepA, double yStepA, const Object *resDictA, const double *matrixA, const Object *contentStreamA, int patternRefNumA);
    ~GfxTilingPattern() override;

    // Null, without a message, unless obj is a stream; malformed entries
    // are reported and replaced by their defaults.
    static std::unique_ptr<GfxTilingPattern> parse(Object *obj, int patternRefNum);

    std::unique_ptr<GfxPattern> copy() const override;

    // 1 coloured, 2 uncoloured; other values as read.
    int getPaintType() const { return paintType; }
    int getTilingType() const { return tilingType; }
    // x1, y1, x2, y2 in pattern space.
    const double *getBBox() const { return bbox; }
    double getXStep() const { return xStep; }
    double getYStep() const { return yStep; }
    // The Resources dictionary, null when the entry is not one.
    Dict *getResDict() const { return resDict.isDict() ? resDict.getDict() : nullptr; }
    // The Resources entry whatever its type.
    const Object *getResources() const { return &resDict; }
    // Pattern space to the base space of the page or form.
    const double *getMatrix() const { return matrix; }
    // The pattern stream: its data is the cell's content.
    const Object *getContentStream() const { return &contentStream; }

private:
    friend struct GfxPatternLayout;

    int paintType;
    int tilingType;
    double bbox[4];
    double xStep, yStep;
    Object resDict;
    double matrix[6];
    Object contentStream;
};

// A shading seen through the painted area.
class VELDRIN_EXPORT GfxShadingPattern : public GfxPattern
{
public:
    // Takes the shading, which must not be null.
    GfxShadingPattern(std::unique_ptr<GfxShading> shadingA, const double *matrixA, int patternRefNumA);
    ~GfxShadingPattern() override;

    // Null unless obj is a dictionary (not a stream) whose Shading parses.
    static std::unique_ptr<GfxShadingPattern> parse(GfxResources *res, Object *obj, OutputDev *out, GfxState *state, int patternRefNum);

    // A deep copy: the shading is copied too.
    std::unique_ptr<GfxPattern> copy() const override;

    GfxShading *getShading() const { return shading.get(); }
    const double *getMatrix() const { return matrix; }

private:
    friend struct GfxPatternLayout;

    std::unique_ptr<GfxShading> shading;
    double matrix[6];
};
