/*
 * Feeds graphics state, paths and clips from a page interpreter to a Splash rasterizer that draws
 * into a bitmap owned by the device. startDoc builds the font engine, startPage sizes the bitmap
 * and makes a new rasterizer with default state, the update methods push state into it, the paint
 * methods convert the current path and draw, and endPage flattens onto the paper colour. bitmap
 * and splash are replaced as a pair because the rasterizer points into the bitmap. Fonts are
 * refreshed lazily through needFontUpdate, and an open Type 3 glyph or group can change how state
 * updates behave.
 */
#include "raster/SplashOutputDev.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/Error.h"
#include "interpreter/Function.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxImageColorMap.h"
#include "interpreter/GfxPath.h"
#include "interpreter/GfxState.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashBlend.h"
#include "raster/SplashFontEngine.h"
#include "raster/SplashPath.h"
#include "raster/SplashPattern.h"
#include "raster/T3FontCache.h"

namespace {

// The all-zero colour of a mode, which for XBGR8 carries an opaque X byte.
void zeroColor(SplashColorMode mode, SplashColorPtr out)
{
    // Clears splashMaxColorComps bytes whatever the mode, so out must be a full SplashColor and
    // not a pixel inside a row.
    std::memset(out, 0, splashMaxColorComps);
    if (mode == splashModeXBGR8) {
        out[3] = 255;
    }
}

unsigned char reversedByte(GfxColorComponent v, bool reverse)
{
    // The subtraction is done in 64 bits and clamped afterwards: a component below 0 or above
    // gfxColorComp1 would otherwise overflow or leave the valid range before it becomes a byte.
    if (reverse) {
        return componentToByte(clampComponent64(static_cast<long long>(gfxColorComp1) - v));
    }
    return componentToByte(v);
}

// A colour through its space in the component order of a mode; reverse
// video inverts gray and RGB only. Writes the mode's components only: out
// may point into a bitmap row.
void convertColor(SplashColorMode mode, const GfxColorSpace *colorSpace, const GfxColor *color, bool reverse, SplashColorPtr out)
{
    // Without a colour space there is nothing to convert: the mode's components become zero, and
    // reverse is not applied to them.
    if (!colorSpace) {
        std::memset(out, 0, static_cast<size_t>(splashColorModeNComps[mode]));
        if (mode == splashModeXBGR8) {
            out[3] = 255;
        }
        return;
    }
    switch (mode) {
    // Mono1 gets a full gray byte here just as Mono8 does; no threshold is applied at this point.
    case splashModeMono1:
    case splashModeMono8: {
        GfxGray gray;
        colorSpace->getGray(color, &gray);
        out[0] = reversedByte(gray, reverse);
        break;
    }
    // The bytes are stored as red, green, blue in all three modes, BGR8 included. XBGR8 also needs
    // its fourth byte set to opaque.
    case splashModeRGB8:
    case splashModeBGR8:
    case splashModeXBGR8: {
        GfxRGB rgb;
        colorSpace->getRGB(color, &rgb);
        out[0] = reversedByte(rgb.r, reverse);
        out[1] = reversedByte(rgb.g, reverse);
        out[2] = reversedByte(rgb.b, reverse);
        if (mode == splashModeXBGR8) {
            out[3] = 255;
        }
        break;
    }
    case splashModeCMYK8: {
        GfxCMYK cmyk;
        colorSpace->getCMYK(color, &cmyk);
        out[0] = componentToByte(cmyk.c);
        out[1] = componentToByte(cmyk.m);
        out[2] = componentToByte(cmyk.y);
        out[3] = componentToByte(cmyk.k);
        break;
    }
    case splashModeDeviceN8: {
        GfxColor deviceN;
        colorSpace->getDeviceN(color, &deviceN);
        // This mode fills all splashMaxColorComps bytes, so out needs that much room.
        for (int i = 0; i < splashMaxColorComps; ++i) {
            out[i] = componentToByte(deviceN.c[i]);
        }
        break;
    }
    }
}

// A transfer function with one input and one output.
bool usableTransfer(const Function *f)
{
    // fillTransferTable hands evaluate the address of one double for input and one for output, so
    // a function of any other shape would read or write past them.
    return f && f->getInputSize() == 1 && f->getOutputSize() == 1;
}

// f(i / 255) as a byte. The value is clamped (NaN to 0): keeping only the
// low byte would turn f = 1.002 at white into black.
void fillTransferTable(const Function *f, unsigned char *table)
{
    for (int i = 0; i < 256; ++i) {
        const double x = i / 255.0;
        // y starts at 0, so an evaluation that stores no result gives a 0 entry instead of an
        // undefined one.
        double y = 0;
        f->evaluate(&x, &y);
        // Adding 0.5 rounds to the nearest byte: y = 0.5 gives 127.5 + 0.5 = 128. For y = 1.002
        // the sum is 256.01, which clip255 brings down to 255.
        const double v = y * 255.0 + 0.5;
        table[i] = static_cast<unsigned char>(clip255(saturatingDoubleToInt(std::isnan(v) ? 0.0 : v)));
    }
}

} // namespace

// A null paper colour selects the mode that keeps the alpha channel: startPage then clears to
// alpha 0 and endPage does not flatten. The mode, row padding and row order must be set before the
// body runs, because newPageBitmap reads them. No font engine exists until startDoc.
SplashOutputDev::SplashOutputDev(SplashColorMode colorModeA, int bitmapRowPadA, bool reverseVideoA, const unsigned char *paperColorA, bool bitmapTopDownA, SplashThinLineMode thinLineMode,
                                 bool overprintPreviewA)
    : keepAlphaChannel(paperColorA == nullptr),
      colorMode(colorModeA),
      bitmapRowPad(bitmapRowPadA),
      bitmapTopDown(bitmapTopDownA),
      overprintPreview(overprintPreviewA),
      reverseVideo(reverseVideoA)
{
    // The caller's array must hold splashMaxColorComps bytes even if the mode uses fewer.
    if (paperColorA) {
        std::memcpy(paperColor, paperColorA, splashMaxColorComps);
    } else {
        std::memset(paperColor, 0, splashMaxColorComps);
    }
    screenParams.kind = splashScreenDispersed;
    screenParams.size = 4;
    screenParams.radius = -1;
    screenParams.gamma = 1.0;
    screenParams.blackLimit = 0.0;
    screenParams.whiteLimit = 1.0;

    // A 1x1 placeholder gives the size getters and the setters a bitmap and a rasterizer to work
    // on before the first page starts.
    bitmap = newPageBitmap(1, 1).release();
    splash = new Splash(bitmap, vectorAntialias, &screenParams);
    splash->setMinLineWidth(0);
    splash->setThinLineMode(thinLineMode);
    splash->clear(paperColor, 0);
}

SplashOutputDev::~SplashOutputDev()
{
    // Open glyph frames and groups may have their own bitmap current, so they are unwound first;
    // the deletes below then reach the page's own objects. The rasterizer goes before the bitmap
    // it points into.
    discardType3Frames();
    discardTransparencyGroups();
    deleteType3Caches();
    fontEngine.reset();
    delete splash;
    delete bitmap;
}

// Every mode except Mono1 gets an alpha plane. The pixel data or the alpha plane can be null in
// the result, which startPage checks for page-sized bitmaps.
std::unique_ptr<SplashBitmap> SplashOutputDev::newPageBitmap(int width, int height) const
{
    return std::make_unique<SplashBitmap>(width, height, bitmapRowPad, colorMode, colorMode != splashModeMono1, bitmapTopDown);
}

void SplashOutputDev::startDoc(PDFDoc *docA)
{
    doc = docA;
    // The current font is borrowed from the engine about to go.
    font = nullptr;
    needFontUpdate = true;
    // Font files are identified by object reference alone, and another document can use the same
    // reference for a different font, so an engine must not outlive its document. The hinting and
    // antialiasing settings are read here.
    fontEngine = std::make_unique<SplashFontEngine>(enableFreeType, enableFreeTypeHinting, enableSlightHinting, fontAntialias && colorMode != splashModeMono1);
    deleteType3Caches();
}

void SplashOutputDev::setFreeTypeHinting(bool enable, bool enableSlightHintingA)
{
    // These values are only stored. An existing engine keeps the settings it was built with, so a
    // change takes effect at the next startDoc.
    enableFreeTypeHinting = enable;
    enableSlightHinting = enableSlightHintingA;
}

void SplashOutputDev::setVectorAntialias(bool vaa)
{
    // Mono1 has no alpha plane and never gets vector antialiasing. The result is kept in the
    // member because startPage and takeBitmap pass it to the rasterizers they create later.
    vectorAntialias = vaa && colorMode != splashModeMono1;
    splash->setVectorAntialias(vectorAntialias);
}

bool SplashOutputDev::getVectorAntialias()
{
    return splash->getVectorAntialias();
}

void SplashOutputDev::setPaperColor(const unsigned char *paperColorA)
{
    // Copies splashMaxColorComps bytes. keepAlphaChannel was fixed by the constructor, so setting
    // a paper colour does not turn on flattening. A call between startPage and endPage changes the
    // colour endPage composites onto.
    std::memcpy(paperColor, paperColorA, splashMaxColorComps);
}

int SplashOutputDev::getBitmapWidth() const
{
    return bitmap->getWidth();
}

int SplashOutputDev::getBitmapHeight() const
{
    return bitmap->getHeight();
}

std::unique_ptr<SplashBitmap> SplashOutputDev::takeBitmap()
{
    // Ownership passes to the caller, and the member gets a placeholder at once so that it never
    // refers to pixels the device no longer owns.
    std::unique_ptr<SplashBitmap> taken(bitmap);
    bitmap = newPageBitmap(1, 1).release();
    // The old rasterizer points at the bitmap just handed out; a new one over
    // the 1x1 keeps later drawing away from the caller's pixels.
    const SplashThinLineMode thinLineMode = splash->getThinLineMode();
    // Only the thin line mode and the device's own settings carry over. Matrix, clip and patterns
    // go with the old rasterizer, so startPage has to run before the next page is drawn.
    delete splash;
    splash = new Splash(bitmap, vectorAntialias, &screenParams);
    splash->setMinLineWidth(0);
    splash->setThinLineMode(thinLineMode);
    return taken;
}

void SplashOutputDev::setupScreenParams(double hDPI, double vDPI)
{
    // Both directions must reach the limit; 299.9 still admits a nominal 300 that arithmetic left
    // slightly low. A 300 x 150 page therefore uses the small dispersed screen. The Splash
    // constructor receives these parameters, so startPage calls this before creating one.
    if (hDPI > 299.9 && vDPI > 299.9) {
        screenParams.kind = splashScreenStochasticClustered;
        screenParams.size = 64;
        screenParams.radius = 2;
    } else {
        screenParams.kind = splashScreenDispersed;
        screenParams.size = 4;
        screenParams.radius = -1;
    }
    screenParams.gamma = 1.0;
    screenParams.blackLimit = 0.0;
    screenParams.whiteLimit = 1.0;
}

void SplashOutputDev::startPage(int, GfxState *state, XRef *xrefA)
{
    // A page left inside a Type 3 glyph or a group (aborted, broken content)
    // still has their bitmap current. Glyphs go first: a glyph drawn inside
    // a group is the common nesting.
    discardType3Frames();
    discardTransparencyGroups();
    xref = xrefA;
    // Without a state the page is 1x1 and keeps the screen parameters already set.
    int w = 1;
    int h = 1;
    if (state) {
        setupScreenParams(state->getHDPI(), state->getVDPI());
        // Rounds to the nearest pixel, so 611.6 becomes 612. A size of zero or less is raised to
        // 1, and a huge one saturates instead of overflowing.
        w = std::max(1, saturatingDoubleToInt(state->getPageWidth() + 0.5));
        h = std::max(1, saturatingDoubleToInt(state->getPageHeight() + 0.5));
    }
    SplashThinLineMode thinLineMode = splashThinLineDefault;
    // The thin line mode is a device setting, not page state, so it is saved before the old
    // rasterizer is deleted. That deletion comes before the bitmap may be freed below.
    if (splash) {
        thinLineMode = splash->getThinLineMode();
        delete splash;
        splash = nullptr;
    }
    // A bitmap of the right size is reused between pages; the clearing at the end of this method
    // resets it.
    if (!bitmap || bitmap->getWidth() != w || bitmap->getHeight() != h) {
        delete bitmap;
        bitmap = newPageBitmap(w, h).release();
        // The rasterizer relies on the alpha plane whenever the mode has one.
        if (!bitmap->getDataPtr() || (colorMode != splashModeMono1 && !bitmap->getAlphaPtr())) {
            // If the page's buffers cannot be had, drawing continues on a 1x1 bitmap, so
            // getBitmapWidth and getBitmapHeight then report 1 and not the page size.
            delete bitmap;
            bitmap = newPageBitmap(1, 1).release();
        }
    }
    splash = new Splash(bitmap, vectorAntialias, &screenParams);
    splash->setMinLineWidth(0);
    splash->setThinLineMode(thinLineMode);
    if (state) {
        splash->setMatrix(state->getCTM());
    }
    SplashColor color;
    // Both patterns start as the zero colour, so painting before any colour operator has a defined
    // pattern.
    zeroColor(colorMode, color);
    splash->setStrokePattern(new SplashSolidColor(color));
    splash->setFillPattern(new SplashSolidColor(color));
    splash->setLineCap(splashLineCapButt);
    splash->setLineJoin(splashLineJoinMiter);
    splash->setLineDash({}, 0);
    splash->setMiterLimit(10);
    // Flatness and stroke adjustment keep these values for the whole page, because updateFlatness
    // and updateStrokeAdjust do nothing.
    splash->setFlatness(1);
    splash->setStrokeAdjust(true);
    if (colorMode != splashModeMono1 && !keepAlphaChannel) {
        // endPage flattens the page onto the paper: its colour under alpha 0
        // is never seen, so it is not written.
        splash->clearUnpainted(paperColor);
    } else {
        // Mono1 has no alpha to flatten later, so its paper colour must be in the pixels from the
        // start. With a kept alpha channel the page starts fully transparent.
        splash->clear(paperColor, 0);
    }
}

void SplashOutputDev::endPage()
{
    // This condition must match the one around clearUnpainted in startPage: pages cleared that way
    // have no paper colour until this composite supplies it.
    if (colorMode != splashModeMono1 && !keepAlphaChannel) {
        // --- group: flatten onto the paper
        splash->compositeBackground(paperColor);
        // --- end group
    }
}

void SplashOutputDev::saveState(GfxState *)
{
    splash->saveState();
    // --- text: q before d0/d1 in a Type 3 glyph (marks the frame uncacheable)
    if (t3GlyphStack && !t3GlyphStack->haveDx) {
        t3GlyphStack->doNotCache = true;
        error(syntaxWarning, -1, "Save (q) operator before d0/d1 in Type 3 glyph");
    }
    // --- end text
}

void SplashOutputDev::restoreState(GfxState *)
{
    splash->restoreState();
    // The restored state may have a different font or text matrix, so the current font cannot be
    // assumed to still fit.
    needFontUpdate = true;
    // --- text: Q before d0/d1 in a Type 3 glyph (marks the frame uncacheable)
    if (t3GlyphStack && !t3GlyphStack->haveDx) {
        t3GlyphStack->doNotCache = true;
        error(syntaxWarning, -1, "Restore (Q) operator before d0/d1 in Type 3 glyph");
    }
    // --- end text
}

void SplashOutputDev::updateAll(GfxState *state)
{
    // Each colour space goes before its colour, so in DeviceN8 the colorant mapping exists when
    // the colour is converted. The matrix, blend mode, opacities, overprint settings and transfer
    // functions are not pushed here; they need their own calls.
    updateLineDash(state);
    updateLineJoin(state);
    updateLineCap(state);
    updateLineWidth(state);
    updateFlatness(state);
    updateMiterLimit(state);
    updateStrokeAdjust(state);
    updateFillColorSpace(state);
    updateFillColor(state);
    updateStrokeColorSpace(state);
    updateStrokeColor(state);
    needFontUpdate = true;
}

void SplashOutputDev::updateCTM(GfxState *state, double, double, double, double, double, double)
{
    // The complete matrix is read from the state, so the six increments are ignored and repeated
    // calls do not accumulate.
    splash->setMatrix(state->getCTM());
}

void SplashOutputDev::updateLineDash(GfxState *state)
{
    double phase = 0;
    std::vector<double> dash = state->getLineDash(&phase);
    // Negative dash lengths are treated as zero, so [-3 2] becomes [0 2]; the phase is passed on
    // unchanged.
    for (double &d : dash) {
        if (d < 0) {
            d = 0;
        }
    }
    splash->setLineDash(std::move(dash), phase);
}

void SplashOutputDev::updateFlatness(GfxState *) { }

void SplashOutputDev::updateLineJoin(GfxState *state)
{
    splash->setLineJoin(state->getLineJoin());
}

void SplashOutputDev::updateLineCap(GfxState *state)
{
    splash->setLineCap(state->getLineCap());
}

void SplashOutputDev::updateMiterLimit(GfxState *state)
{
    splash->setMiterLimit(state->getMiterLimit());
}

void SplashOutputDev::updateLineWidth(GfxState *state)
{
    splash->setLineWidth(state->getLineWidth());
}

void SplashOutputDev::updateStrokeAdjust(GfxState *) { }

void SplashOutputDev::updateFillColorSpace(GfxState *state)
{
    // Only DeviceN8 has room for spot colorants: the components after the first four. Fill and
    // stroke register theirs in the same separationList, so both draw on one set of slots.
    if (colorMode == splashModeDeviceN8 && state->getFillColorSpace()) {
        state->getFillColorSpace()->createMapping(&separationList, splashMaxColorComps - 4);
    }
}

void SplashOutputDev::updateStrokeColorSpace(GfxState *state)
{
    if (colorMode == splashModeDeviceN8 && state->getStrokeColorSpace()) {
        state->getStrokeColorSpace()->createMapping(&separationList, splashMaxColorComps - 4);
    }
}

void SplashOutputDev::updateFillColor(GfxState *state)
{
    // --- text: a cached Type 3 glyph is coverage, painted later in the text's colour
    if (t3GlyphStack && t3GlyphStack->origSplash) {
        return;
    }
    // --- end text
    SplashColor color = {};
    // convertColor writes only the components of the mode, so the zero initialisation defines the
    // rest of the array that the pattern receives.
    convertColor(colorMode, state->getFillColorSpace(), state->getFillColor(), reverseVideo, color);
    splash->setFillPattern(new SplashSolidColor(color));
}

void SplashOutputDev::updateStrokeColor(GfxState *state)
{
    // --- text: a cached Type 3 glyph is coverage, painted later in the text's colour
    if (t3GlyphStack && t3GlyphStack->origSplash) {
        return;
    }
    // --- end text
    SplashColor color = {};
    convertColor(colorMode, state->getStrokeColorSpace(), state->getStrokeColor(), reverseVideo, color);
    splash->setStrokePattern(new SplashSolidColor(color));
}

void SplashOutputDev::updateBlendMode(GfxState *state)
{
    // The range check guards the table lookup: a mode outside 0 to 15 selects no blend function
    // instead of reading past the 16 entries.
    const int mode = static_cast<int>(state->getBlendMode());
    splash->setBlendFunc(mode >= 0 && mode < 16 ? blendRoutineTable[mode] : nullptr);
}

void SplashOutputDev::updateFillOpacity(GfxState *state)
{
    splash->setFillAlpha(state->getFillOpacity());
    // --- group: lower the open group's knockout opacity to the fill opacity
    lowerKnockoutOpacity(state->getFillOpacity());
    // --- end group
}

void SplashOutputDev::updateStrokeOpacity(GfxState *state)
{
    splash->setStrokeAlpha(state->getStrokeOpacity());
    // --- group: lower the open group's knockout opacity to the stroke opacity
    lowerKnockoutOpacity(state->getStrokeOpacity());
    // --- end group
}

void SplashOutputDev::updatePatternOpacity(GfxState *state)
{
    // The stroke opacity is the first argument and the fill opacity the second.
    splash->setPatternAlpha(state->getStrokeOpacity(), state->getFillOpacity());
}

void SplashOutputDev::clearPatternOpacity(GfxState *)
{
    splash->clearPatternAlpha();
}

void SplashOutputDev::updateFillOverprint(GfxState *state)
{
    splash->setFillOverprint(state->getFillOverprint());
}

void SplashOutputDev::updateStrokeOverprint(GfxState *state)
{
    splash->setStrokeOverprint(state->getStrokeOverprint());
}

void SplashOutputDev::updateOverprintMode(GfxState *state)
{
    splash->setOverprintMode(state->getOverprintMode());
}

void SplashOutputDev::updateTransfer(GfxState *state)
{
    unsigned char red[256];
    unsigned char green[256];
    unsigned char blue[256];
    unsigned char gray[256];
    const Function *f0 = state->getTransfer(0);
    // The first function decides. If it is unusable, all four tables are the identity, whatever
    // the others hold. If it is usable but one of the other three is not, it serves all four
    // channels. Separate curves need four usable functions.
    if (usableTransfer(f0)) {
        const Function *f1 = state->getTransfer(1);
        const Function *f2 = state->getTransfer(2);
        const Function *f3 = state->getTransfer(3);
        if (usableTransfer(f1) && usableTransfer(f2) && usableTransfer(f3)) {
            fillTransferTable(f0, red);
            fillTransferTable(f1, green);
            fillTransferTable(f2, blue);
            fillTransferTable(f3, gray);
        } else {
            fillTransferTable(f0, red);
            std::memcpy(green, red, 256);
            std::memcpy(blue, red, 256);
            std::memcpy(gray, red, 256);
        }
    } else {
        // The identity still has to be installed, because the rasterizer would otherwise keep the
        // tables of an earlier transfer function.
        for (int i = 0; i < 256; ++i) {
            red[i] = green[i] = blue[i] = gray[i] = static_cast<unsigned char>(i);
        }
    }
    splash->setTransfer(red, green, blue, gray);
}

void SplashOutputDev::updateFont(GfxState *)
{
    needFontUpdate = true;
}

std::unique_ptr<SplashPath> SplashOutputDev::convertPath(GfxState *, const GfxPath *path, bool dropEmptySubpaths)
{
    auto sPath = std::make_unique<SplashPath>();
    if (!path) {
        return sPath;
    }
    // Fills and clips drop one-point subpaths, which enclose no area. Strokes keep them, since a
    // degenerate subpath can still paint a dot with its line caps. Empty subpaths are dropped
    // either way, which makes the read of point 0 below valid.
    const int minPoints = dropEmptySubpaths ? 1 : 0;
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        const GfxSubpath *subpath = path->getSubpath(i);
        const int n = subpath->getNumPoints();
        if (n <= minPoints) {
            continue;
        }
        // One more than the point count leaves room for a closing point.
        sPath->reserve(n + 1);
        sPath->moveTo(subpath->getX(0), subpath->getY(0));
        int j = 1;
        while (j < n) {
            // A curve needs points j, j + 1 and j + 2. With n = 4 and j = 1 the test 3 < 4 holds,
            // and j moves on to 4, the end. With n = 3 it fails, and the remaining points become
            // line segments instead of being read past the end.
            if (subpath->getCurve(j) && j + 2 < n) {
                sPath->curveTo(subpath->getX(j), subpath->getY(j), subpath->getX(j + 1), subpath->getY(j + 1), subpath->getX(j + 2), subpath->getY(j + 2));
                j += 3;
            } else {
                sPath->lineTo(subpath->getX(j), subpath->getY(j));
                ++j;
            }
        }
        if (subpath->isClosed()) {
            sPath->close(false);
        }
    }
    return sPath;
}

void SplashOutputDev::stroke(GfxState *state)
{
    // Non-marking spaces paint nothing. A missing space is not skipped: setOverprintMask then
    // selects the full mask.
    if (state->getStrokeColorSpace() && state->getStrokeColorSpace()->isNonMarking()) {
        return;
    }
    // Fill and stroke share one mask in the rasterizer, so it must be set before each paint;
    // otherwise the previous operator's mask would apply.
    setOverprintMask(state->getStrokeColorSpace(), state->getStrokeOverprint(), state->getOverprintMode(), state->getStrokeColor());
    const std::unique_ptr<SplashPath> path = convertPath(state, state->getPath(), false);
    splash->stroke(*path);
}

void SplashOutputDev::fill(GfxState *state)
{
    if (state->getFillColorSpace() && state->getFillColorSpace()->isNonMarking()) {
        return;
    }
    setOverprintMask(state->getFillColorSpace(), state->getFillOverprint(), state->getOverprintMode(), state->getFillColor());
    const std::unique_ptr<SplashPath> path = convertPath(state, state->getPath(), true);
    // The flag selects the even-odd rule; false means nonzero winding.
    splash->fill(*path, false);
}

void SplashOutputDev::eoFill(GfxState *state)
{
    if (state->getFillColorSpace() && state->getFillColorSpace()->isNonMarking()) {
        return;
    }
    setOverprintMask(state->getFillColorSpace(), state->getFillOverprint(), state->getOverprintMode(), state->getFillColor());
    const std::unique_ptr<SplashPath> path = convertPath(state, state->getPath(), true);
    splash->fill(*path, true);
}

void SplashOutputDev::clip(GfxState *state)
{
    const std::unique_ptr<SplashPath> path = convertPath(state, state->getPath(), true);
    splash->clipToPath(*path, false);
}

void SplashOutputDev::eoClip(GfxState *state)
{
    const std::unique_ptr<SplashPath> path = convertPath(state, state->getPath(), true);
    splash->clipToPath(*path, true);
}

void SplashOutputDev::clipToStrokePath(GfxState *state)
{
    const std::unique_ptr<SplashPath> path = convertPath(state, state->getPath(), false);
    // The stroke is first turned into an outline, which then clips with the nonzero rule, so
    // overlapping parts of the outline do not cancel as they could under even-odd. If no outline
    // comes back, the clip stays as it was.
    const std::unique_ptr<SplashPath> outline = splash->makeStrokePath(*path, state->getLineWidth());
    if (outline) {
        splash->clipToPath(*outline, false);
    }
}

// Mask bits 1, 2, 4 and 8 stand for cyan, magenta, yellow and black, and a cleared bit leaves that
// component of the backdrop alone. A missing space, overprint turned off or preview turned off
// gives the full mask with additive false. singleColor is the colour of a uniform paint; when it
// is null, the zero-component rule below is not used.
void SplashOutputDev::setOverprintMask(GfxColorSpace *colorSpace, bool overprintFlag, int overprintMode, const GfxColor *singleColor, bool grayIndexed)
{
    if (!colorSpace) {
        splash->setOverprintMask(0xFFFFFFFF, false);
        return;
    }
    // Indexed spaces nest at most a few levels (a base is never Indexed
    // itself in a well-formed file); the loop bounds a malformed chain.
    for (int depth = 0; depth < 8 && colorSpace->getSpaceMode() == csIndexed; ++depth) {
        colorSpace = static_cast<GfxIndexedColorSpace *>(colorSpace)->getBase();
        if (!colorSpace) {
            splash->setOverprintMask(0xFFFFFFFF, false);
            return;
        }
    }
    if (!overprintFlag || !overprintPreview) {
        splash->setOverprintMask(0xFFFFFFFF, false);
        return;
    }
    unsigned int mask = colorSpace->getOverprintMask();
    bool additive = false;
    // In nonzero overprint mode a DeviceCMYK component of exactly 0 leaves the backdrop untouched.
    // Pure magenta at half strength turns mask 15 into 14, then 10, then 2, so only magenta is
    // written.
    if (singleColor && overprintMode && colorSpace->getSpaceMode() == csDeviceCMYK) {
        GfxCMYK cmyk;
        colorSpace->getCMYK(singleColor, &cmyk);
        if (cmyk.c == 0) {
            mask &= ~1u;
        }
        if (cmyk.m == 0) {
            mask &= ~2u;
        }
        if (cmyk.y == 0) {
            mask &= ~4u;
        }
        if (cmyk.k == 0) {
            mask &= ~8u;
        }
    }
    // Clears the cyan, magenta and yellow bits, so 15 becomes 8 and the process part writes only
    // black. This branch comes first, so a Separation space with grayIndexed set never becomes
    // additive.
    if (grayIndexed && colorSpace->getSpaceMode() != csDeviceN) {
        mask &= ~7u;
    } else if (colorSpace->getSpaceMode() == csSeparation) {
        auto *sep = static_cast<GfxSeparationColorSpace *>(colorSpace);
        const GooString *name = sep->getName();
        // A separation is additive only if its mask covers all four process components and it
        // makes marks; the name All is excluded because it addresses every colorant.
        additive = !(name && name->toStr() == "All") && mask == 15 && !sep->isNonMarking();
    } else if (colorSpace->getSpaceMode() == csDeviceN) {
        auto *devN = static_cast<GfxDeviceNColorSpace *>(colorSpace);
        additive = mask == 15 && !devN->isNonMarking();
        // A single process colorant name rules out additive painting; the loop condition then ends
        // the search.
        for (int i = 0; additive && i < devN->getNumComps(); ++i) {
            const std::string &name = devN->getColorantName(i);
            if (name == "Cyan" || name == "Magenta" || name == "Yellow" || name == "Black") {
                additive = false;
            }
        }
    }
    splash->setOverprintMask(mask, additive);
}

std::unique_ptr<SplashSolidColor> SplashOutputDev::getColor(int gray) const
{
    SplashColor color = {};
    // The inversion comes before the clamp, so an out-of-range gray stays valid: 300 becomes -45
    // and then 0.
    if (reverseVideo) {
        gray = 255 - gray;
    }
    color[0] = static_cast<unsigned char>(clip255(gray));
    return std::make_unique<SplashSolidColor>(color);
}

std::unique_ptr<SplashSolidColor> SplashOutputDev::getColor(const GfxRGB *rgb) const
{
    SplashColor color = {};
    color[0] = reversedByte(rgb->r, reverseVideo);
    color[1] = reversedByte(rgb->g, reverseVideo);
    color[2] = reversedByte(rgb->b, reverseVideo);
    if (colorMode == splashModeXBGR8) {
        color[3] = 255;
    }
    return std::make_unique<SplashSolidColor>(color);
}

std::unique_ptr<SplashSolidColor> SplashOutputDev::getColor(const GfxCMYK *cmyk) const
{
    // reverseVideo is not applied to CMYK, just as convertColor leaves it alone.
    SplashColor color = {};
    color[0] = componentToByte(cmyk->c);
    color[1] = componentToByte(cmyk->m);
    color[2] = componentToByte(cmyk->y);
    color[3] = componentToByte(cmyk->k);
    return std::make_unique<SplashSolidColor>(color);
}

std::unique_ptr<SplashSolidColor> SplashOutputDev::getColor(const GfxColor *deviceN) const
{
    SplashColor color = {};
    for (int i = 0; i < splashMaxColorComps; ++i) {
        color[i] = componentToByte(deviceN->c[i]);
    }
    return std::make_unique<SplashSolidColor>(color);
}

void SplashOutputDev::getMatteColor(SplashColorMode mode, GfxImageColorMap *colorMap, const GfxColor *matteColor, unsigned char *out)
{
    // Without a colour map the space is null, and convertColor then yields the zero colour.
    colorToSplash(mode, colorMap ? colorMap->getColorSpace() : nullptr, matteColor, out);
}

void SplashOutputDev::colorToSplash(SplashColorMode mode, const GfxColorSpace *colorSpace, const GfxColor *color, SplashColorPtr out)
{
    // Reverse video is deliberately off here, so the result is the plain colour even on a device
    // that inverts its fill and stroke colours.
    convertColor(mode, colorSpace, color, false, out);
}
