#pragma once

#include <vector>

#include "base/Export.h"
#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "raster/SplashPattern.h"
#include "raster/SplashTypes.h"

class GfxFunctionShading;
class GfxGouraudTriangleShading;
class GfxRadialShading;
class GfxAxialShading;
class GfxState;
class GfxUnivariateShading;
struct GfxColor;

// The matrix applying a first, then b.
inline void splashConcatMatrices(const double *a, const double *b, double *r)
{
    r[0] = a[0] * b[0] + a[1] * b[2];
    r[1] = a[0] * b[1] + a[1] * b[3];
    r[2] = a[2] * b[0] + a[3] * b[2];
    r[3] = a[2] * b[1] + a[3] * b[3];
    r[4] = a[4] * b[0] + a[5] * b[2] + b[4];
    r[5] = a[4] * b[1] + a[5] * b[3] + b[5];
}

// The colour source of a Gouraud triangle fill: either corner parameters that
// parameterToColor turns into colour, or corners with fixed colours.
class VELDRIN_EXPORT SplashGouraudColor : public SplashPattern
{
public:
    virtual bool hasParameterFunctions() = 0;
    virtual int triangleCount() = 0;
    // Corners in user space with their parameters.
    virtual void getParameterTriangle(int i, double *x0, double *y0, double *t0, double *x1, double *y1, double *t1, double *x2, double *y2,
                                      double *t2) = 0;
    // Corners in user space with their colours (8 bytes, component order).
    virtual void getColorTriangle(int i, SplashColorMode mode, double *x0, double *y0, SplashColorPtr c0, double *x1, double *y1,
                                  SplashColorPtr c1, double *x2, double *y2, SplashColorPtr c2) = 0;
    virtual void parameterToColor(double t, SplashColorMode mode, SplashColorPtr out) = 0;
};

// Type 1 shadings: device pixels mapped back into the function's domain.
class VELDRIN_EXPORT SplashFunctionPattern : public SplashPattern
{
public:
    SplashFunctionPattern(SplashColorMode colorModeA, GfxState *stateA, GfxFunctionShading *shadingA);
    ~SplashFunctionPattern() override;

    SplashPattern *copy() const override { return new SplashFunctionPattern(colorMode, state, shading); }
    bool getColor(int x, int y, SplashColorPtr c) override;
    bool coversPoint(int, int) override { return true; }
    bool hasConstantColor() override { return false; }
    bool usesCMYKSpace() override { return gfxMode == csDeviceCMYK; }
    virtual GfxFunctionShading *sourceShading() const { return shading; }

    // False when the shading-to-device matrix was singular or not finite.
    bool isOk() const { return ok; }

    // getColor for the n pixels from (x, y) rightwards at once: pixel i's
    // colour (the mode's splashColorModeNComps bytes) at colors + i times
    // that count, covered[i] whether it has one (the colour bytes of a
    // pixel without are unspecified); true when every pixel has one.
    bool getColorRow(int x, int y, int n, unsigned char *colors, bool *covered);

private:
    // A run of pixels along one row, computed together.
    static constexpr int runLength = 64;
    // A colour remembered for a function input value (its bits).
    struct KnownColor
    {
        unsigned long long key;
        bool valid;
        SplashColor color;
    };
    // Colours of count <= runLength pixels from (x, y), as getColorRow.
    bool computeRun(int x, int y, int count, unsigned char *colors, bool *inside);
    // The colours of count function input pairs, the q-th into colors at
    // pixel slot slots[q], the run starting at column x.
    void evaluateRun(const double *inputs, int count, unsigned char *colors, const int *slots, int x);

    double ictm[6];
    double xMin, yMin, xMax, yMax;
    GfxFunctionShading *shading;
    GfxState *state;
    SplashColorMode colorMode;
    ColorSpaceMode gfxMode;
    bool ok;
    int nComps = 0;
    // Bytes of one device colour.
    int modeComps = 1;
    // The pixels [runX, runX + runCount) of row runY (getColor's), packed
    // colours of modeComps bytes; runInside tells the pixels inside the
    // domain.
    bool haveRun = false;
    int runY = 0, runX = 0, runCount = 0;
    unsigned char runColors[runLength * splashMaxColorComps] = {};
    bool runInside[runLength];
    // The last column the fill can reach.
    int lastColumn = 0;
    // When the functions read one input only (keyInput 0 or 1; -1 for both,
    // 2 for none), pixels of equal input share a colour: the last one, and
    // per column when that input does not change along a column.
    int keyInput = -1;
    bool keyPerColumn = false;
    KnownColor lastKnown = {};
    // Per column: the key's bits, whether it is set, and the colour
    // (modeComps bytes a column, so a run of columns is one copy).
    std::vector<unsigned long long> columnKey;
    std::vector<unsigned char> columnValid, columnColor;
    // A run's function outputs, by pixel.
    std::vector<double> compsWork, resultsWork;
};

// Axial and radial shadings: a device pixel maps to one parameter t.
class VELDRIN_EXPORT SplashUnivariatePattern : public SplashPattern
{
public:
    SplashUnivariatePattern(SplashColorMode colorModeA, GfxState *stateA, GfxUnivariateShading *shadingA);
    ~SplashUnivariatePattern() override;

    bool getColor(int x, int y, SplashColorPtr c) override;
    bool coversPoint(int x, int y) override;
    bool hasConstantColor() override { return false; }
    bool usesCMYKSpace() override { return gfxMode == csDeviceCMYK; }
    // The function input at shading-space point (xs, ys); false for none.
    virtual bool parameterAt(double xs, double ys, double *t) = 0;
    virtual GfxUnivariateShading *sourceShading() const { return shading; }

    // False when the CTM was singular or not finite.
    bool isOk() const { return ok; }

protected:
    double ictm[6];
    double t0, t1, dt;
    GfxUnivariateShading *shading;
    GfxState *state;
    SplashColorMode colorMode;
    ColorSpaceMode gfxMode;
    bool ok;

    // getColor through Pattern's parameterAt, which a final class calls
    // without the virtual dispatch.
    template<typename Pattern>
    bool colorThrough(Pattern *pattern, int x, int y, SplashColorPtr c);
    bool hasColorTable() const { return !colorTable.empty(); }
    int tableComponents() const { return tableComps; }
    const unsigned char *tableEntry(int index) const { return colorTable.data() + static_cast<size_t>(index) * tableComps; }
    // The colour table's entry for t, made on first use.
    int tableIndex(double t);
    void copyTableEntry(int index, SplashColorPtr c) const
    {
        // A short loop: memcpy of a variable few bytes is a library call.
        // The count lives in a local, as the stores could alias it.
        const int n = tableComps;
        const unsigned char *entry = colorTable.data() + static_cast<size_t>(index) * n;
        for (int i = 0; i < n; ++i) {
            c[i] = entry[i];
        }
    }

private:
    void colorAt(double t, SplashColorPtr c);

    // Device colours over [t0, t1], twice as fine as the shading's own
    // sample cache; empty when the shading has none. tableFilled marks the
    // entries made so far.
    std::vector<unsigned char> colorTable;
    std::vector<unsigned char> tableFilled;
    double tableScale = 0;
    int tableLast = 0;
    int tableComps = 0;
};

class VELDRIN_EXPORT SplashAxialPattern final : public SplashUnivariatePattern
{
public:
    SplashAxialPattern(SplashColorMode colorModeA, GfxState *stateA, GfxAxialShading *shadingA);
    ~SplashAxialPattern() override;

    SplashPattern *copy() const override;
    bool getColor(int x, int y, SplashColorPtr c) override;
    bool parameterAt(double xs, double ys, double *t) override;
    // getColor of count pixels from (x, y) along the row, without a call a
    // pixel where the row or its columns share colours.
    void getColorRun(int x, int y, int count, SplashColor *colors, bool *covered);

private:
    // The entry that pixel (x, y) shares with its line, noColor for a line
    // without colour, another negative number when that is not known yet
    // or not shared.
    int knownEntry(int x, int y) const
    {
        if (sharing == Sharing::alongRows) {
            return haveRow && y == rowY ? rowEntry : unknownEntry;
        }
        if (sharing == Sharing::alongColumns && x >= 0 && static_cast<size_t>(x) < columnEntry.size()) {
            return columnEntry[static_cast<size_t>(x)];
        }
        return unknownEntry;
    }
    // What a line's pixels share, found once a line.
    static constexpr int unknownEntry = -3, notShared = -2, noColor = -1;
    static constexpr int maxSharedColumns = 1 << 16;
    int sharedEntryAt(int x, int y);
    bool lineColor(int x, int y, SplashColorPtr c);
    template<int N>
    void colorRun(int x, int y, int count, SplashColor *colors, bool *covered);

    double x0, y0, x1, y1;
    double dx, dy, mul;
    // When t cannot change along device rows (or columns), the pixels of a
    // line share one table entry: the current row's, or one per column.
    enum class Sharing
    {
        none,
        alongRows,
        alongColumns
    };
    Sharing sharing = Sharing::none;
    bool haveRow = false;
    int rowY = 0;
    int rowEntry = unknownEntry;
    std::vector<int> columnEntry;
};

class VELDRIN_EXPORT SplashRadialPattern final : public SplashUnivariatePattern
{
public:
    SplashRadialPattern(SplashColorMode colorModeA, GfxState *stateA, GfxRadialShading *shadingA);
    ~SplashRadialPattern() override;

    SplashPattern *copy() const override;
    bool getColor(int x, int y, SplashColorPtr c) override;
    bool parameterAt(double xs, double ys, double *t) override;

private:
    double x0, y0, r0, dx, dy, dr;
    double a, inva;
};

// Types 4 and 5 for the rasterizer's triangle fill.
class VELDRIN_EXPORT SplashGouraudPattern : public SplashGouraudColor
{
public:
    SplashGouraudPattern(bool directColorA, GfxGouraudTriangleShading *shadingA);
    ~SplashGouraudPattern() override;

    SplashPattern *copy() const override { return new SplashGouraudPattern(directColor, shading); }
    bool getColor(int, int, SplashColorPtr) override { return false; }
    bool coversPoint(int, int) override { return false; }
    bool hasConstantColor() override { return false; }
    bool usesCMYKSpace() override { return gfxMode == csDeviceCMYK; }
    bool hasParameterFunctions() override;
    int triangleCount() override;
    void getParameterTriangle(int i, double *x0, double *y0, double *t0, double *x1, double *y1, double *t1, double *x2, double *y2,
                              double *t2) override;
    void getColorTriangle(int i, SplashColorMode mode, double *x0, double *y0, SplashColorPtr c0, double *x1, double *y1,
                          SplashColorPtr c1, double *x2, double *y2, SplashColorPtr c2) override;
    void parameterToColor(double t, SplashColorMode mode, SplashColorPtr out) override;

private:
    GfxGouraudTriangleShading *shading;
    GfxState *state = nullptr;
    bool directColor;
    ColorSpaceMode gfxMode;
};
