/*
 * Declares the blend routines of the rasterizer, which share one signature so that a caller can
 * pick one from the table by blend mode and call it through the pointer. Index 0 has no routine,
 * so callers have to test for null before calling. Colours are passed as arrays and the result is
 * written to blend.
 */
#pragma once

#include "base/Export.h"
#include "raster/SplashTypes.h"

// Blends source and destination colours (logical component order of the
// mode) into blend. Separable routines work per component, non-separable
// ones on the RGB (or complemented CMY) triple.
using SplashBlendRoutine = void (*)(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);

// Indexed by the PDF blend mode (Normal 0 .. Luminosity 15); Normal is null.
VELDRIN_EXPORT extern const SplashBlendRoutine blendRoutineTable[16];

VELDRIN_EXPORT void blendMultiply(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
VELDRIN_EXPORT void blendScreen(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
VELDRIN_EXPORT void blendOverlay(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
VELDRIN_EXPORT void blendDarken(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
VELDRIN_EXPORT void blendLighten(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
VELDRIN_EXPORT void blendColorDodge(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
VELDRIN_EXPORT void blendColorBurn(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
VELDRIN_EXPORT void blendHardLight(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
VELDRIN_EXPORT void blendSoftLight(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
// For DeviceN8, this routine and blendExclusion read src and dest again after writing blend, so
// blend must not share storage with either.
VELDRIN_EXPORT void blendDifference(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
VELDRIN_EXPORT void blendExclusion(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
// The source has to be writable for the four non-separable routines: in XBGR8 mode they set src[3]
// to 255. They write at most the first four entries of blend, and only three in the RGB modes.
VELDRIN_EXPORT void blendHue(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
VELDRIN_EXPORT void blendSaturation(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
VELDRIN_EXPORT void blendColor(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
VELDRIN_EXPORT void blendLuminosity(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);

// Component-wise XOR, for XOR fills.
VELDRIN_EXPORT void xorBlend(SplashColorPtr src, SplashColorPtr dest, SplashColorPtr blend, SplashColorMode cm);
