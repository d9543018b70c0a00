// Pattern and shading fills. Until the tiling and shading fills are built
// these paint nothing, so a Pattern fill or stroke leaves the area unpainted
// rather than guessing a colour.

#include "interpreter/Gfx.h"
#include "interpreter/GfxPattern.h"
#include "interpreter/GfxResources.h"

void Gfx::doPatternFill(bool /*eoFill*/) { }

void Gfx::doPatternStroke() { }

void Gfx::doPatternText() { }

void Gfx::doPatternImageMask(Object * /*ref*/, Stream * /*str*/, int /*width*/, int /*height*/, bool /*invert*/, bool /*inlineImg*/) { }

void Gfx::doTilingPatternFill(GfxTilingPattern * /*tPat*/, bool /*stroke*/, bool /*eoFill*/, bool /*text*/) { }

void Gfx::doShadingPatternFill(GfxShadingPattern * /*sPat*/, bool /*stroke*/, bool /*eoFill*/, bool /*text*/) { }

void Gfx::doShFill(GfxShading * /*shading*/) { }

void Gfx::doFunctionShFill(GfxFunctionShading * /*shading*/) { }

void Gfx::doFunctionShFill1(GfxFunctionShading * /*shading*/, double /*x0*/, double /*y0*/, double /*x1*/, double /*y1*/, GfxColor * /*colors*/, int /*depth*/) { }

void Gfx::doAxialShFill(GfxAxialShading * /*shading*/) { }

void Gfx::doRadialShFill(GfxRadialShading * /*shading*/) { }

void Gfx::doGouraudTriangleShFill(GfxGouraudTriangleShading * /*shading*/) { }

void Gfx::gouraudFillTriangle(double, double, GfxColor *, double, double, GfxColor *, double, double, GfxColor *, int, int, GfxState::ReusablePathIterator *) { }

void Gfx::gouraudFillTriangle(double, double, double, double, double, double, double, double, double, double, int, GfxGouraudTriangleShading *, GfxState::ReusablePathIterator *) { }

void Gfx::doPatchMeshShFill(GfxPatchMeshShading * /*shading*/) { }

void Gfx::fillPatch(const GfxPatch *, int, int, double, int, const GfxPatchMeshShading *) { }
