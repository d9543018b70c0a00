#include "raster/SplashOutputDev.h"

// Slots of the device whose raster forms are not written yet keep the plain
// OutputDev behaviour here, so the class links whole. Each block goes away
// when its own file defines those members.

// --- shade: defaults
bool SplashOutputDev::tilingPatternFill(GfxState *state, Gfx *gfx, Catalog *cat, GfxTilingPattern *tPat, const double *mat, int x0, int y0, int x1, int y1, double xStep, double yStep)
{
    return OutputDev::tilingPatternFill(state, gfx, cat, tPat, mat, x0, y0, x1, y1, xStep, yStep);
}

bool SplashOutputDev::functionShadedFill(GfxState *state, GfxFunctionShading *shading)
{
    return OutputDev::functionShadedFill(state, shading);
}

bool SplashOutputDev::axialShadedFill(GfxState *state, GfxAxialShading *shading, double tMin, double tMax)
{
    return OutputDev::axialShadedFill(state, shading, tMin, tMax);
}

bool SplashOutputDev::radialShadedFill(GfxState *state, GfxRadialShading *shading, double tMin, double tMax)
{
    return OutputDev::radialShadedFill(state, shading, tMin, tMax);
}

bool SplashOutputDev::gouraudTriangleShadedFill(GfxState *state, GfxGouraudTriangleShading *shading)
{
    return OutputDev::gouraudTriangleShadedFill(state, shading);
}
// --- end shade

