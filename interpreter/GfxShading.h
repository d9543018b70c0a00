#pragma once

#include <memory>
#include <vector>

#include <cstdlib>
#include <cstring>

#include "base/Export.h"
#include "base/Memory.h"
#include "interpreter/GfxColor.h"

class Dict;
class Function;
class GfxColorSpace;
class GfxResources;
class GfxState;
class Matrix;
class Object;
class OutputDev;
class Stream;

using GfxShadingFunctions = std::vector<std::unique_ptr<Function>>;

// A smooth colour transition over an area (ShadingType 1 to 7). Shadings
// are immutable once parsed, except for the sample cache of the univariate
// kinds. The virtual slots and the field order are shared with the devices.
class VELDRIN_EXPORT GfxShading
{
public:
    explicit GfxShading(int typeA);
    GfxShading &operator=(const GfxShading &) = delete;
    virtual ~GfxShading();

    // A dictionary or a stream; null (reported unless obj is neither) when
    // the shading is malformed.
    static std::unique_ptr<GfxShading> parse(GfxResources *res, Object *obj, OutputDev *out, GfxState *state);

    virtual std::unique_ptr<GfxShading> copy() const = 0;
    // Reads ColorSpace, Background and BBox; false only without a usable
    // colour space. The kinds add the checks of their functions.
    virtual bool init(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state);

    int getType() const { return type; }
    GfxColorSpace *getColorSpace() const { return colorSpace.get(); }
    const GfxColor *getBackground() const { return &background; }
    bool getHasBackground() const { return hasBackground; }
    // In shading space, as read (not normalised); all 0 without a BBox.
    void getBBox(double *xMinA, double *yMinA, double *xMaxA, double *yMaxA) const
    {
        *xMinA = bbox_xMin;
        *yMinA = bbox_yMin;
        *xMaxA = bbox_xMax;
        *yMaxA = bbox_yMax;
    }
    bool getHasBBox() const { return hasBBox; }

protected:
    GfxShading(const GfxShading &other);

    // The number of outputs a colour evaluation writes: one function of n
    // outputs or n functions of one output.
    static int colorCountOf(const GfxShadingFunctions &funcs);
    // Reads the Function entry: one function or an array of at most 32
    // (at least one unless emptyAllowed, where a missing entry also means
    // none). False after a message when something does not parse.
    static bool parseFunctions(Dict *dict, bool emptyAllowed, GfxShadingFunctions *funcs);
    // One function of nInputs inputs and as many outputs as the colour
    // space has components, or that many functions of one output each.
    bool checkFunctions(const GfxShadingFunctions &funcs, int nInputs, const char *inputMessage, const char *outputMessage) const;
    // Evaluates the functions at in, function i writing from element i, and
    // converts the first count outputs to components.
    static void evaluateColor(const GfxShadingFunctions &funcs, const double *in, int count, GfxColor *color);
    static GfxShadingFunctions copyFunctions(const GfxShadingFunctions &funcs);
    // The shading when its init succeeds, else null.
    template<typename T>
    static std::unique_ptr<T> initialized(std::unique_ptr<T> shading, GfxResources *res, Dict *dict, OutputDev *out, GfxState *state)
    {
        return shading->init(res, dict, out, state) ? std::move(shading) : nullptr;
    }

private:
    friend struct GfxShadingLayout;

    int type;
    bool hasBackground;
    bool hasBBox;
    std::unique_ptr<GfxColorSpace> colorSpace;
    GfxColor background;
    double bbox_xMin, bbox_yMin, bbox_xMax, bbox_yMax;
};

// Type 1: colour as a function of a point of the domain rectangle.
class VELDRIN_EXPORT GfxFunctionShading : public GfxShading
{
public:
    GfxFunctionShading(double x0A, double y0A, double x1A, double y1A, const double *matrixA, GfxShadingFunctions &&funcsA);
    ~GfxFunctionShading() override;

    static std::unique_ptr<GfxFunctionShading> parse(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state);

    std::unique_ptr<GfxShading> copy() const override;
    bool init(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state) override;

    // The point is not clamped to the domain.
    void getColor(double x, double y, GfxColor *color) const;

    void getDomain(double *x0A, double *y0A, double *x1A, double *y1A) const
    {
        *x0A = x0;
        *y0A = y0;
        *x1A = x1;
        *y1A = y1;
    }
    // Domain space to shading space.
    const double *getMatrix() const { return matrix; }
    int getNFuncs() const { return static_cast<int>(funcs.size()); }
    const Function *getFunc(int i) const { return funcs[i].get(); }

private:
    friend struct GfxShadingLayout;
    GfxFunctionShading(const GfxFunctionShading &other);

    double x0, y0, x1, y1;
    double matrix[6];
    GfxShadingFunctions funcs;
};

// Axial and radial shadings: colour as a function of one parameter. The
// parameter s runs from 0 at the start to 1 at the end; the function input
// is t = t0 + s * (t1 - t0).
class VELDRIN_EXPORT GfxUnivariateShading : public GfxShading
{
public:
    GfxUnivariateShading(int typeA, double t0A, double t1A, GfxShadingFunctions &&funcsA, bool extend0A, bool extend1A);
    ~GfxUnivariateShading() override;

    bool init(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state) override;

    // The interval of s in [0, 1] whose geometry reaches the box.
    virtual void getParamRangeInBox(double *lower, double *upper, double xMin, double yMin, double xMax, double yMax) = 0;
    // The length swept in shading space between the parameters s0 and s1.
    virtual double getParamDistance(double s0, double s1) const = 0;

    // The colour for function input t; returns the number of components
    // written (later components are left alone). With a cache the colour is
    // interpolated between the samples and the last interval is remembered,
    // so one shading is not read from two threads at once.
    int getColor(double t, GfxColor *color);

    // Samples the functions for drawing the shading-space box through the
    // matrix: as many samples as the box's extent in device space asks,
    // within a fixed cap, and none for a box smaller than that in pixels.
    void setupCache(const Matrix *shadingToDevice, double xMin, double yMin, double xMax, double yMax);

    double getDomain0() const { return t0; }
    double getDomain1() const { return t1; }
    bool getExtend0() const { return extend0; }
    bool getExtend1() const { return extend1; }
    int getNFuncs() const { return static_cast<int>(funcs.size()); }
    const Function *getFunc(int i) const { return funcs[i].get(); }
    int getCacheSize() const { return cacheSize; }

    // The most samples setupCache takes.
    static constexpr int maxCacheSize = 65536;

protected:
    GfxUnivariateShading(const GfxUnivariateShading &other);

    // Reads Coords (nCoords numbers), Domain, Function and Extend (the axial
    // parser names bad Extend elements) for the parsers of both kinds;
    // false when Coords or Function is bad.
    static bool parseCommon(Dict *dict, int nCoords, double *coords, bool reportBadExtend, double *t0A, double *t1A, GfxShadingFunctions *funcsA, bool *extend0A, bool *extend1A);

private:
    friend struct GfxShadingLayout;

    void freeCache();

    double t0, t1;
    GfxShadingFunctions funcs;
    bool extend0, extend1;
    int cacheSize;
    int lastMatch;
    double *cacheBounds;
    double *cacheCoeff;
    double *cacheValues;
};

// Type 2: colour along the axis from (x0, y0) to (x1, y1).
class VELDRIN_EXPORT GfxAxialShading : public GfxUnivariateShading
{
public:
    GfxAxialShading(double x0A, double y0A, double x1A, double y1A, double t0A, double t1A, GfxShadingFunctions &&funcsA, bool extend0A, bool extend1A);
    ~GfxAxialShading() override;

    static std::unique_ptr<GfxAxialShading> parse(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state);

    std::unique_ptr<GfxShading> copy() const override;
    void getParamRangeInBox(double *lower, double *upper, double xMin, double yMin, double xMax, double yMax) override;
    double getParamDistance(double s0, double s1) const override;

    void getCoords(double *x0A, double *y0A, double *x1A, double *y1A) const
    {
        *x0A = x0;
        *y0A = y0;
        *x1A = x1;
        *y1A = y1;
    }

private:
    friend struct GfxShadingLayout;
    GfxAxialShading(const GfxAxialShading &other);

    double x0, y0, x1, y1;
};

// Type 3: colour across the circles from (x0, y0, r0) to (x1, y1, r1).
class VELDRIN_EXPORT GfxRadialShading : public GfxUnivariateShading
{
public:
    GfxRadialShading(double x0A, double y0A, double r0A, double x1A, double y1A, double r1A, double t0A, double t1A, GfxShadingFunctions &&funcsA, bool extend0A, bool extend1A);
    ~GfxRadialShading() override;

    static std::unique_ptr<GfxRadialShading> parse(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state);

    std::unique_ptr<GfxShading> copy() const override;
    // Every circle (radius not below -2^-20) that touches the box counts.
    void getParamRangeInBox(double *lower, double *upper, double xMin, double yMin, double xMax, double yMax) override;
    double getParamDistance(double s0, double s1) const override;

    void getCoords(double *x0A, double *y0A, double *r0A, double *x1A, double *y1A, double *r1A) const
    {
        *x0A = x0;
        *y0A = y0;
        *r0A = r0;
        *x1A = x1;
        *y1A = y1;
        *r1A = r1;
    }

private:
    friend struct GfxShadingLayout;
    GfxRadialShading(const GfxRadialShading &other);

    double x0, y0, r0, x1, y1, r1;
};

// One corner of a Gouraud triangle. For a parameterized shading colour
// component 0 holds t * 65536; the others are not read.
struct GfxGouraudVertex
{
    double x, y;
    GfxColor color;
};

// The decoded data of a mesh: the corners are kept with only the colour
// components the stream carries, since a full colour value per corner
// would let a few bytes of data claim a hundred times their size.
template<typename T>
class GfxMeshArray
{
public:
    GfxMeshArray() = default;
    // A failed allocation here ends the process, as copies of any object do.
    GfxMeshArray(const GfxMeshArray &other) : count(other.count), capacity(other.count)
    {
        if (count > 0) {
            items = static_cast<T *>(gmallocnChecked(count, sizeof(T)));
            std::memcpy(items, other.items, sizeof(T) * static_cast<size_t>(count));
        }
    }
    GfxMeshArray(GfxMeshArray &&other) noexcept : items(other.items), count(other.count), capacity(other.capacity)
    {
        other.items = nullptr;
        other.count = other.capacity = 0;
    }
    GfxMeshArray &operator=(const GfxMeshArray &) = delete;
    ~GfxMeshArray() { std::free(items); }

    // Appends stride zeroed elements, the capacity doubling from 16 strides;
    // false (and the array is left as it was) when the size is bogus or
    // memory is short, after the allocator's message.
    bool grow(int stride)
    {
        if (count > capacity - stride) {
            long long wanted = capacity == 0 ? 16ll * stride : 2ll * capacity;
            if (wanted < static_cast<long long>(count) + stride) {
                wanted = static_cast<long long>(count) + stride;
            }
            const int wantedInt = wanted > 0x7fffffff ? -1 : static_cast<int>(wanted);
            void *grown = greallocnChecked(items, wantedInt, sizeof(T), true, false);
            if (!grown) {
                return false;
            }
            items = static_cast<T *>(grown);
            capacity = wantedInt;
        }
        std::memset(items + count, 0, sizeof(T) * static_cast<size_t>(stride));
        count += stride;
        return true;
    }
    int size() const { return count; }
    T *data() { return items; }
    const T *data() const { return items; }
    T &operator[](int i) { return items[i]; }
    const T &operator[](int i) const { return items[i]; }

private:
    T *items = nullptr;
    int count = 0;
    int capacity = 0;
};

// Types 4 (free-form) and 5 (lattice-form) triangle meshes.
class VELDRIN_EXPORT GfxGouraudTriangleShading : public GfxShading
{
public:
    ~GfxGouraudTriangleShading() override;

    // Null after a message when the dictionary is malformed or the mesh is
    // too large; truncated data gives the vertices read so far.
    static std::unique_ptr<GfxGouraudTriangleShading> parse(GfxResources *res, int typeA, Dict *dict, Stream *str, OutputDev *out, GfxState *state);

    std::unique_ptr<GfxShading> copy() const override;
    bool init(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state) override;

    int getNTriangles() const { return nTriangles; }
    int getNVertices() const { return nVertices; }
    // i must lie in 0 .. getNTriangles() - 1.
    void getTriangle(int i, double *x0, double *y0, GfxColor *color0, double *x1, double *y1, GfxColor *color1, double *x2, double *y2, GfxColor *color2) const;
    // The corners with their parameters (colour component 0 / 65536).
    void getTriangle(int i, double *x0, double *y0, double *t0, double *x1, double *y1, double *t1, double *x2, double *y2, double *t2) const;
    // i must lie in 0 .. getNVertices() - 1.
    void getVertex(int i, GfxGouraudVertex *vertex) const;
    void getParameterizedColor(double t, GfxColor *color) const;
    bool isParameterized() const { return !funcs.empty(); }
    int getNFuncs() const { return static_cast<int>(funcs.size()); }
    const Function *getFunc(int i) const { return funcs[i].get(); }
    // The colour components each vertex carries.
    int getNComps() const { return nComps; }

    // The most bytes the decoded vertices and triangles of one mesh take.
    static constexpr long long meshBudget = 64ll << 20;

private:
    friend struct GfxShadingLayout;
    GfxGouraudTriangleShading(int typeA, GfxMeshArray<double> &&verticesA, int nVerticesA, int nCompsA, GfxMeshArray<int> &&trianglesA, int nTrianglesA, GfxShadingFunctions &&funcsA);
    GfxGouraudTriangleShading(const GfxGouraudTriangleShading &other);

    // Per vertex: x, y, then nComps components (stored as doubles of the
    // integer components).
    GfxMeshArray<double> vertices;
    int nVertices;
    GfxMeshArray<int> triangles;
    int nTriangles;
    GfxShadingFunctions funcs;
    int nComps;
};

// One patch: the points x[i][j], y[i][j] of row i and column j, and the
// colours of the corners: color[0][0] at point (0,0), [0][1] at (0,3),
// [1][1] at (3,3), [1][0] at (3,0). Components are the doubles of the
// integer components, or in component 0 the raw parameter t of a
// parameterized shading.
struct GfxPatch
{
    struct ColorValue
    {
        double c[gfxColorMaxComps];
    };

    double x[4][4];
    double y[4][4];
    ColorValue color[2][2];
};

// Types 6 (Coons) and 7 (tensor-product) patch meshes.
class VELDRIN_EXPORT GfxPatchMeshShading : public GfxShading
{
public:
    ~GfxPatchMeshShading() override;

    static std::unique_ptr<GfxPatchMeshShading> parse(GfxResources *res, int typeA, Dict *dict, Stream *str, OutputDev *out, GfxState *state);

    std::unique_ptr<GfxShading> copy() const override;
    bool init(GfxResources *res, Dict *dict, OutputDev *out, GfxState *state) override;

    int getNPatches() const { return nPatches; }
    // Writes patch i (0 .. getNPatches() - 1); components the stream does
    // not carry are 0.
    void getPatch(int i, GfxPatch *patch) const;
    // Patch i in a buffer of the shading that the next call overwrites.
    const GfxPatch *getPatch(int i) const;
    void getParameterizedColor(double t, GfxColor *color) const;
    bool isParameterized() const { return !funcs.empty(); }
    int getNFuncs() const { return static_cast<int>(funcs.size()); }
    const Function *getFunc(int i) const { return funcs[i].get(); }
    int getNComps() const { return nComps; }

    // The most bytes the decoded patches of one mesh take.
    static constexpr long long meshBudget = 64ll << 20;

private:
    friend struct GfxShadingLayout;
    GfxPatchMeshShading(int typeA, GfxMeshArray<double> &&patchesA, int nPatchesA, int nCompsA, GfxShadingFunctions &&funcsA);
    GfxPatchMeshShading(const GfxPatchMeshShading &other);

    // Per patch: the 16 x, then the 16 y, then the four corner colours of
    // nComps components each in the order [0][0], [0][1], [1][0], [1][1].
    GfxMeshArray<double> patches;
    int nPatches;
    GfxShadingFunctions funcs;
    int nComps;
    mutable std::unique_ptr<GfxPatch> scratch;
};
