// Text of the raster device: font loading, glyphs in every render mode,
// text clips and the Type 3 glyph caches.

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/Numbers.h"
#include "document/PDFDoc.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/GfxFont.h"
#include "interpreter/GfxColorSpace.h"
#include "interpreter/GfxState.h"
#include "raster/Splash.h"
#include "raster/SplashBitmap.h"
#include "raster/SplashFont.h"
#include "raster/SplashFontEngine.h"
#include "raster/SplashFontFile.h"
#include "raster/SplashGlyphBitmap.h"
#include "raster/SplashOutFontFileID.h"
#include "raster/SplashOutputDev.h"
#include "raster/SplashPath.h"
#include "raster/SplashPattern.h"
#include "raster/T3FontCache.h"

// Draws text for the raster device. Glyphs of ordinary fonts go through drawChar, which has
// doUpdateFont refresh the current font while needFontUpdate is set, then fills, strokes or
// gathers outlines in textClipPath for endTextObject to clip with. A Type 3 glyph runs between
// beginType3Char and endType3Char: a cached bitmap is painted at once, otherwise a frame goes on
// t3GlyphStack and type3D1 may redirect drawing into a temporary bitmap, which endType3Char stores
// and paints. During that redirection splash and bitmap are the temporary pair, so frames must be
// unwound newest first.
SplashOutFontFileID::~SplashOutFontFileID() = default;

// Two ids match when both object and generation number agree; an id of another class fails the
// cast and compares unequal. This lets doUpdateFont find an already loaded file with a freshly
// built id.
bool SplashOutFontFileID::sameAs(const SplashFontFileID &other) const
{
    const auto *o = dynamic_cast<const SplashOutFontFileID *>(&other);
    return o && o->r.num == r.num && o->r.gen == r.gen;
}

namespace {

// Bounds the number of font and matrix combinations cached at once. The ninth one pushes out the
// entry at index 7, the least recently used.
constexpr int maxT3Fonts = 8;

const char *fontNameOf(const GfxFont &font)
{
    return font.getName() ? font.getName()->c_str() : "(unnamed)";
}

// Gives null when the program can't be parsed. The callers use the parser only to build a
// code-to-glyph map and drop it before src is released.
std::unique_ptr<FoFiTrueType> parseTrueType(const SplashFontSrc &src, int faceIndex)
{
    if (src.isFile()) {
        return FoFiTrueType::load(src.getFileName().c_str(), faceIndex);
    }
    const std::vector<unsigned char> &buf = src.getBuf();
    // The parser takes an int length, so a larger buffer is refused before the cast could change
    // its size.
    if (buf.size() > static_cast<size_t>(INT_MAX)) {
        return nullptr;
    }
    return FoFiTrueType::make(buf.data(), static_cast<int>(buf.size()), faceIndex);
}

// The device box of a user-space rectangle under the state's CTM.
void transformedBox(const GfxState *state, double x0, double y0, double x1, double y1, double *xMin, double *yMin, double *xMax, double *yMax)
{
    const double xs[2] = { x0, x1 };
    const double ys[2] = { y0, y1 };
    // The high bit of i picks x and the low bit picks y, visiting all four corners. Two opposite
    // corners are not enough under rotation: a unit square turned by 45 degrees has (0,0) and
    // (1,1) land at the same x, which would give a box of zero width.
    for (int i = 0; i < 4; ++i) {
        double tx, ty;
        state->transform(xs[i >> 1], ys[i & 1], &tx, &ty);
        if (i == 0) {
            *xMin = *xMax = tx;
            *yMin = *yMax = ty;
        } else {
            *xMin = std::min(*xMin, tx);
            *xMax = std::max(*xMax, tx);
            *yMin = std::min(*yMin, ty);
            *yMax = std::max(*yMax, ty);
        }
    }
}

// The result of handing one located font to the engine.
struct LoadResult
{
    SplashFontFile *file = nullptr;
    // A failure that a substitute for the embedded program may mend.
    bool retry = false;
};

// Loads one located font; src is the device's reference, released here for
// buffers (loaders release file sources themselves).
LoadResult loadLocatedFont(SplashFontEngine *engine, GfxFont *gfxFont, GfxFontType fontType, SplashFontSrc *src, int faceIndex)
{
    LoadResult result;
    auto id = std::make_unique<SplashOutFontFileID>(gfxFont->getRef());
    auto *font8 = dynamic_cast<Gfx8BitFont *>(gfxFont);
    auto *fontCID = dynamic_cast<GfxCIDFont *>(gfxFont);
    // CID fonts have no 8-bit encoding, so enc stays null for them; the cases that pass it on are
    // the Type 1 family.
    const char **enc = font8 ? const_cast<const char **>(font8->getEncoding()) : nullptr;
    bool handedOver = true;
    // Assumes that a failed load is worth another attempt; the branches that reach no loader clear
    // this, and so does success.
    result.retry = true;
    switch (fontType) {
    case GfxFontType::Type1:
        result.file = engine->loadType1Font(std::move(id), src, enc, faceIndex);
        break;
    case GfxFontType::Type1C:
        result.file = engine->loadType1CFont(std::move(id), src, enc, faceIndex);
        break;
    case GfxFontType::Type1COpenType:
        result.file = engine->loadOpenTypeT1CFont(std::move(id), src, enc, faceIndex);
        break;
    case GfxFontType::TrueType:
    case GfxFontType::TrueTypeOpenType: {
        std::vector<int> codeToGID;
        // A failed parse is not fatal here: the map stays empty and the engine is still asked to
        // load the file.
        if (std::unique_ptr<FoFiTrueType> ff = parseTrueType(*src, faceIndex); ff && font8) {
            codeToGID = font8->getCodeToGIDMap(ff.get());
            // Missing glyphs of a substitute draw nothing, not the .notdef box.
            const GfxFontType pdfType = gfxFont->getType();
            // Tests the type declared in the document, not fontType. A Type 1 font replaced by a
            // TrueType file has its 0 entries turned into -1, while a font declared as TrueType
            // keeps glyph 0.
            if (pdfType != GfxFontType::TrueType && pdfType != GfxFontType::TrueTypeOpenType) {
                for (int &gid : codeToGID) {
                    if (gid == 0) {
                        gid = -1;
                    }
                }
            }
        }
        result.file = engine->loadTrueTypeFont(std::move(id), src, std::move(codeToGID), faceIndex);
        break;
    }
    case GfxFontType::CIDType0:
    case GfxFontType::CIDType0C:
        result.file = engine->loadCIDFont(std::move(id), src, faceIndex);
        break;
    case GfxFontType::CIDType0COpenType: {
        std::vector<int> codeToGID;
        if (fontCID) {
            codeToGID = fontCID->getCIDToGID();
        }
        result.file = engine->loadOpenTypeCFFFont(std::move(id), src, std::move(codeToGID), faceIndex);
        break;
    }
    case GfxFontType::CIDType2:
    case GfxFontType::CIDType2OpenType: {
        std::vector<int> codeToGID;
        // An explicit CID-to-GID map from the font takes precedence. Only without one is the
        // program parsed to derive the map, and then a failed parse does end the load.
        if (fontCID && !fontCID->getCIDToGID().empty()) {
            codeToGID = fontCID->getCIDToGID();
        } else {
            std::unique_ptr<FoFiTrueType> ff = parseTrueType(*src, faceIndex);
            if (!ff || !fontCID) {
                handedOver = false;
                result.retry = false;
                break;
            }
            codeToGID = fontCID->getCodeToGIDMap(ff.get());
        }
        result.file = engine->loadTrueTypeFont(std::move(id), src, std::move(codeToGID), faceIndex);
        break;
    }
    default:
        handedOver = false;
        result.retry = false;
        break;
    }
    // handedOver covers file sources that never reached a loader: nobody else would release those,
    // whereas one that did reach a loader must not be released a second time here.
    if (!src->isFile() || !handedOver) {
        src->unref();
    }
    if (result.file) {
        result.retry = false;
    }
    return result;
}

} // namespace

// Sets font for the state's current font, size and matrices, or leaves it null, in which case
// drawChar paints nothing. The font file is looked up in the engine first and loaded only if
// missing; the sized font is then made from it.
void SplashOutputDev::doUpdateFont(GfxState *state)
{
    // Cleared before any early return, so a font that can't be loaded is not tried again for each
    // glyph, only after the flag is next set.
    needFontUpdate = false;
    font = nullptr;

    const std::shared_ptr<GfxFont> &gfxFontPtr = state->getFont();
    if (!gfxFontPtr || gfxFontPtr->getType() == GfxFontType::Type3 || !fontEngine) {
        return;
    }
    GfxFont *gfxFont = gfxFontPtr.get();
    // Written so that a NaN size stops here too.
    if (!(state->getTransformedFontSize() <= 10 * (state->getHDPI() + state->getVDPI()))) {
        // With 72 dpi on both axes the limit is 10 * (72 + 72) = 1440; a larger transformed size
        // leaves font null.
        return;
    }
    XRef *fontXRef = xref ? xref : (doc ? doc->getXRef() : nullptr);

    const SplashOutFontFileID id(gfxFont->getRef());
    // The id depends on the font's reference alone, so one loaded file serves every size and
    // matrix, and a hit skips the loop below.
    SplashFontFile *fontFile = fontEngine->getFontFile(id);
    // One more attempt after a broken embedded program, with a substitute.
    for (int attempt = 0; !fontFile && attempt < 2; ++attempt) {
        if (!fontXRef) {
            return;
        }
        std::optional<GfxFontLoc> loc = gfxFont->locateFont(fontXRef, nullptr, nullptr);
        if (!loc) {
            error(syntaxError, -1, "Couldn't find a font for '{0:s}'", fontNameOf(*gfxFont));
            return;
        }
        auto *src = new SplashFontSrc();
        GfxFontType fontType;
        bool adjustMatrix = false;
        if (loc->kind == FontLocKind::Embedded) {
            std::optional<std::vector<unsigned char>> bytes = gfxFont->readEmbFontFile(fontXRef);
            if (!bytes) {
                src->unref();
                return;
            }
            // An embedded program is loaded as the type the document declares; an external file as
            // the type its locator reports, since a substitute may be of a different kind.
            fontType = gfxFont->getType();
            src->setBuf(std::move(*bytes));
        } else if (loc->kind == FontLocKind::ExternalFile) {
            src->setFile(loc->path);
            fontType = loc->fontType;
            adjustMatrix = true;
        } else {
            src->unref();
            return;
        }
        const LoadResult loaded = loadLocatedFont(fontEngine.get(), gfxFont, fontType, src, loc->faceIndex);
        fontFile = loaded.file;
        if (fontFile) {
            // Kept on the file rather than in a local, because later updates get the file from the
            // engine without passing through this loop and still need to know that it came from
            // outside the document.
            fontFile->doAdjustMatrix = adjustMatrix;
            break;
        }
        error(syntaxError, -1, "Couldn't create a font for '{0:s}'", fontNameOf(*gfxFont));
        // Another round makes sense only if there is an embedded program to discard. Without one,
        // locateFont would be asked the same question again.
        if (!loaded.retry || gfxFont->getEmbeddedFontRef() == Ref::INVALID()) {
            return;
        }
        gfxFont->invalidateEmbeddedFont();
    }
    if (!fontFile) {
        return;
    }

    const double fontSize = state->getFontSize();
    const double h = state->getHorizScaling();
    const double *t = state->getTextMat();
    // Horizontal scaling affects only the first row. Size 12 with scaling 0.5 and an identity text
    // matrix gives { 6, 0, 0, 12 }.
    double mat[4] = { t[0] * fontSize * h, t[1] * fontSize * h, t[2] * fontSize, t[3] * fontSize };
    // A non-finite matrix gives no font (and may free a file no font holds).
    const bool adjustMatrix = fontFile->doAdjustMatrix;
    font = fontEngine->getFont(fontFile, mat, splash->getMatrix());
    if (!font) {
        return;
    }

    // A substitute wider than the document's metrics is narrowed to them,
    // measured on "m".
    auto *font8 = dynamic_cast<Gfx8BitFont *>(gfxFont);
    if (adjustMatrix && font8 && !gfxFont->isCidKeyed()) {
        const char *const *enc = font8->getEncoding();
        // Finds the first code whose glyph name is "m" and stops there, whether or not the widths
        // call for narrowing.
        for (int code = 0; code < 256; ++code) {
            if (!enc[code] || std::strcmp(enc[code], "m") != 0) {
                continue;
            }
            const double w1 = font8->getWidth(static_cast<unsigned char>(code));
            const double w2 = font->glyphAdvance(code);
            // Differences of up to a tenth are tolerated. With w1 = 0.5 and w2 = 0.8 the limit is
            // 0.72, so the factor 0.625 applies; with w1 = 0.75 nothing changes. The lower bounds
            // reject widths that are near zero or no larger than that of code 0, which say little
            // about the real "m".
            if (w2 > 0 && !gfxFont->isSymbolic() && w1 < 0.9 * w2 && w1 > 0.01 && w1 > font8->getWidth(0)) {
                mat[0] *= w1 / w2;
                mat[2] *= w1 / w2;
                font = fontEngine->getFont(fontFile, mat, splash->getMatrix());
            }
            break;
        }
    }
}

// Paints one glyph according to the render mode: the low two bits choose fill (0), stroke (1),
// both (2) or neither (3), and bit 4 adds the outline to the text clip. Mode 6, for example,
// fills, strokes and clips.
void SplashOutputDev::drawChar(GfxState *state, double x, double y, double, double, double originX, double originY, unsigned int code, int, const unsigned int *,
                               int)
{
    const int render = state->getRender();
    if (render == 3) {
        return;
    }
    // Recorded before the font is checked, so that endTextObject learns of the clip request even
    // if this glyph yields no outline.
    if (render & 4) {
        textClipRequested = true;
    }
    if (needFontUpdate) {
        doUpdateFont(state);
    }
    if (!font) {
        return;
    }
    const int c = static_cast<int>(code);
    x -= originX;
    y -= originY;

    // Non-marking colour spaces suppress painting but not clipping, which is why doClip does not
    // look at them.
    const bool doFill = !(render & 1) && !state->getFillColorSpace()->isNonMarking();
    const bool doStroke = ((render & 3) == 1 || (render & 3) == 2) && !state->getStrokeColorSpace()->isNonMarking();
    const bool doClip = (render & 4) != 0;

    std::unique_ptr<SplashPath> path;
    if (doStroke || doClip) {
        // The outline is relative to the glyph's origin and owned by this call, so it can be
        // shifted in place and later moved into textClipPath.
        path.reset(font->glyphOutline(c));
        if (path) {
            path->offset(x, y);
        }
    }

    if (doStroke) {
        if (path) {
            const double lineWidth = splash->getLineWidth();
            if (lineWidth == 0 && state->getVDPI() > 0) {
                // Gives a zero-width stroke a width of 1/VDPI; the saved value is put back after
                // the stroke.
                splash->setLineWidth(1 / state->getVDPI());
            }
            const bool strokeAdjust = splash->getStrokeAdjust();
            splash->setStrokeAdjust(false);
            // When stroking as well, the fill uses the same outline instead of the glyph bitmap,
            // so both edges coincide. It must come first, or it would cover the inner half of the
            // stroke. Each paint sets its own overprint mask because the two colours may differ.
            if (doFill) {
                setOverprintMask(state->getFillColorSpace(), state->getFillOverprint(), state->getOverprintMode(), state->getFillColor());
                splash->fill(*path, false);
            }
            setOverprintMask(state->getStrokeColorSpace(), state->getStrokeOverprint(), state->getOverprintMode(), state->getStrokeColor());
            splash->stroke(*path);
            splash->setStrokeAdjust(strokeAdjust);
            splash->setLineWidth(lineWidth);
        }
    } else if (doFill) {
        setOverprintMask(state->getFillColorSpace(), state->getFillOverprint(), state->getOverprintMode(), state->getFillColor());
        splash->fillChar(x, y, c, font);
    }

    if (doClip && path) {
        // Outlines accumulate over the whole text object, making the final clip the union of its
        // glyphs rather than an intersection of successive ones.
        if (textClipPath) {
            textClipPath->append(path.get());
        } else {
            textClipPath = std::move(path);
        }
    }
}

void SplashOutputDev::beginTextObject(GfxState *) { }

void SplashOutputDev::endTextObject(GfxState *)
{
    if (textClipPath) {
        splash->clipToPath(*textClipPath, false);
        textClipPath.reset();
    } else if (textClipRequested) {
        // Clipping text without outlines (spaces, a font that could not be
        // loaded) clips everything: its pattern or later content must not
        // paint the whole area.
        splash->clipToRect(0, 0, 0, 0);
    }
    // Reset with the path, so one text object's clip request can't affect the next.
    textClipRequested = false;
}

// Returning true means the glyph is finished and its procedure need not run; false means the
// caller should run it. False after a frame was pushed calls for a matching endType3Char.
bool SplashOutputDev::beginType3Char(GfxState *state, double, double, double, double, unsigned int code, const unsigned int *, int)
{
    if (state->getRender() == 3) {
        return true;
    }
    const std::shared_ptr<GfxFont> &gfxFont = state->getFont();
    if (!gfxFont) {
        return false;
    }
    const Ref fontID = gfxFont->getRef();
    const double *ctm = state->getCTM();
    const double xt = ctm[4];
    const double yt = ctm[5];

    int i = 0;
    // The key is the font plus the four scaling and rotation terms. Translation is left out, so
    // the same glyph is reused anywhere on the page, while another size gets its own cache.
    while (i < nT3Fonts && !t3FontCache[i]->matches(fontID, ctm[0], ctm[1], ctm[2], ctm[3])) {
        ++i;
    }
    T3FontCache *t3Font;
    if (i < nT3Fonts) {
        t3Font = t3FontCache[i];
        // Moves the hit to the front by shifting the entries before it, which keeps the array
        // ordered from most to least recently used.
        for (int j = i; j > 0; --j) {
            t3FontCache[j] = t3FontCache[j - 1];
        }
        t3FontCache[0] = t3Font;
    } else {
        if (nT3Fonts == maxT3Fonts) {
            T3FontCache *last = t3FontCache[maxT3Fonts - 1];
            // A glyph procedure may itself show Type 3 text, so the oldest cache can still belong
            // to an unfinished glyph. Deleting it would leave that frame's cache and cacheData
            // dangling, so the new glyph is skipped instead.
            for (T3GlyphFrame *frame = t3GlyphStack; frame; frame = frame->next) {
                if (frame->cache == last) {
                    error(syntaxWarning, -1, "t3FontCache reaches limit but font still on stack in SplashOutputDev::beginType3Char");
                    return true;
                }
            }
            delete last;
            t3FontCache[maxT3Fonts - 1] = nullptr;
            --nT3Fonts;
        }
        for (int j = nT3Fonts; j > 0; --j) {
            t3FontCache[j] = t3FontCache[j - 1];
        }
        ++nT3Fonts;

        const double *bbox = gfxFont->getFontBBox();
        double xMin, yMin, xMax, yMax;
        bool validBBox;
        if (bbox[0] == 0 && bbox[1] == 0 && bbox[2] == 0 && bbox[3] == 0) {
            // A guess of 30 x 45 pixels around the origin.
            xMin = xt - 5;
            xMax = xMin + 30;
            yMax = yt + 15;
            yMin = yMax - 45;
            validBBox = false;
        } else {
            transformedBox(state, bbox[0], bbox[1], bbox[2], bbox[3], &xMin, &yMin, &xMax, &yMax);
            validBBox = true;
        }
        // The box is the document's: every step saturates or runs in 64 bits.
        // Offsets stay negatable.
        const int glyphX = splashClampInt(static_cast<long long>(splashFloor(xMin - xt)) - 2, -INT_MAX, INT_MAX);
        // Offsets are relative to the origin and widened by 2 pixels on each side. With the
        // guessed box and an integral origin, glyphX = -5 - 2 = -7, glyphY = -30 - 2 = -32, and
        // the size is 34 x 49.
        const int glyphY = splashClampInt(static_cast<long long>(splashFloor(yMin - yt)) - 2, -INT_MAX, INT_MAX);
        const long long glyphW = static_cast<long long>(splashCeil(xMax)) - splashFloor(xMin) + 4;
        const long long glyphH = static_cast<long long>(splashCeil(yMax)) - splashFloor(yMin) + 4;
        t3Font = new T3FontCache(fontID, ctm[0], ctm[1], ctm[2], ctm[3], glyphX, glyphY, glyphW, glyphH, validBBox, colorMode != splashModeMono1);
        t3FontCache[0] = t3Font;
    }

    const int slot = t3Font->lookup(static_cast<int>(code));
    if (slot >= 0) {
        drawType3Glyph(state, t3Font, &t3Font->cacheTags[slot], t3Font->slotData(slot));
        return true;
    }

    // On a miss the frame remembers which cache and code the procedure is drawing. Nothing is
    // redirected yet; that waits for type3D1.
    auto *frame = new T3GlyphFrame();
    frame->code = static_cast<unsigned short>(code);
    frame->cache = t3Font;
    frame->next = t3GlyphStack;
    t3GlyphStack = frame;
    return false;
}

// Pops the frame of the glyph just drawn. If type3D1 redirected it, the bitmap is first copied to
// its cache slot and painted; otherwise the procedure has already drawn straight to the target.
void SplashOutputDev::endType3Char(GfxState *state)
{
    T3GlyphFrame *frame = t3GlyphStack;
    if (!frame) {
        return;
    }
    if (frame->cacheIdx >= 0 && frame->origSplash) {
        T3FontCache *t3Font = frame->cache;
        const unsigned char *glyphData = bitmap->getDataPtr();
        if (glyphData) {
            std::memcpy(frame->cacheData, glyphData, static_cast<size_t>(t3Font->glyphSize));
        } else {
            // Without pixel data the reserved slot is blanked, since later lookups would otherwise
            // paint whatever it held.
            std::memset(frame->cacheData, 0, static_cast<size_t>(t3Font->glyphSize));
        }
        delete splash;
        delete bitmap;
        splash = frame->origSplash;
        bitmap = frame->origBitmap;
        const double *ctm = state->getCTM();
        state->setCTM(ctm[0], ctm[1], ctm[2], ctm[3], frame->origCTM4, frame->origCTM5);
        // Must follow the restoring of splash, so that the original translation reaches the
        // surface the glyph is now painted on.
        updateCTM(state, 0, 0, 0, 0, 0, 0);
        drawType3Glyph(state, t3Font, &t3Font->cacheTags[frame->cacheIdx], frame->cacheData);
    }
    t3GlyphStack = frame->next;
    delete frame;
    // The procedure may have shown text of other fonts, evicting ours from
    // the engine's cache.
    needFontUpdate = true;
}

// A d0 glyph sets its own colours, so it can't be kept as a mask. Setting haveDx makes a later d1
// in the same procedure do nothing, and the glyph is drawn directly.
void SplashOutputDev::type3D0(GfxState *, double, double)
{
    if (!t3GlyphStack) {
        error(syntaxWarning, -1, "t3GlyphStack was null in SplashOutputDev::type3D0");
        return;
    }
    t3GlyphStack->haveDx = true;
}

// Switches drawing to a cache-sized bitmap if the glyph's declared box fits the font's. Each early
// return leaves splash and bitmap alone, so the glyph is still drawn, only uncached.
void SplashOutputDev::type3D1(GfxState *state, double, double, double llx, double lly, double urx, double ury)
{
    T3GlyphFrame *frame = t3GlyphStack;
    if (!frame || frame->haveDx) {
        return;
    }
    frame->haveDx = true;
    if (frame->doNotCache) {
        return;
    }
    if (frame->origBitmap) {
        error(syntaxWarning, -1, "t3GlyphStack origBitmap was not null in SplashOutputDev::type3D1");
        return;
    }
    if (frame->origSplash) {
        error(syntaxWarning, -1, "t3GlyphStack origSplash was not null in SplashOutputDev::type3D1");
        return;
    }
    T3FontCache *t3Font = frame->cache;
    const double *ctm = state->getCTM();
    const double xt = ctm[4];
    const double yt = ctm[5];
    double xMin, yMin, xMax, yMax;
    transformedBox(state, llx, lly, urx, ury, &xMin, &yMin, &xMax, &yMax);
    // Written so that NaN fails the test.
    const bool inside = xMin - xt >= t3Font->glyphX && yMin - yt >= t3Font->glyphY && xMax - xt <= static_cast<double>(t3Font->glyphX) + t3Font->glyphW
            && yMax - yt <= static_cast<double>(t3Font->glyphY) + t3Font->glyphH;
    if (!inside) {
        // A glyph outside a guessed box is no error of the document, so only a box the font really
        // declared earns the warning.
        if (t3Font->validBBox) {
            error(syntaxWarning, -1, "Bad bounding box in Type 3 glyph");
        }
        return;
    }
    if (!t3Font->hasSlots()) {
        return;
    }
    // Reserved only after the size checks, so a glyph that can't be cached takes no slot.
    const int slot = t3Font->reserve(frame->code);
    if (slot < 0) {
        return;
    }
    frame->cacheIdx = slot;
    frame->cacheData = t3Font->slotData(slot);

    // Saved before the replacement; from here on the frame holds the only route back to the
    // previous surface and translation.
    frame->origBitmap = bitmap;
    frame->origSplash = splash;
    frame->origCTM4 = ctm[4];
    frame->origCTM5 = ctm[5];
    const bool aa = colorMode != splashModeMono1;
    bitmap = new SplashBitmap(t3Font->glyphW, t3Font->glyphH, 1, aa ? splashModeMono8 : splashModeMono1, false, true);
    splash = new Splash(bitmap, aa && vectorAntialias, frame->origSplash->getScreen());
    const SplashColor clearColor = {};
    splash->clear(clearColor, 0);
    splash->setMinLineWidth(0);
    splash->setThinLineMode(splashThinLineDefault);
    // The glyph is drawn in white on a cleared bitmap, so its pixels record coverage rather than
    // colour. The real fill colour comes in when drawType3Glyph paints it, letting one cached
    // glyph serve any colour.
    SplashColor white = {};
    white[0] = 0xff;
    splash->setFillPattern(new SplashSolidColor(white));
    splash->setStrokePattern(new SplashSolidColor(white));
    // Puts the glyph origin at (-glyphX, -glyphY), so the box's corner falls on pixel (0, 0). With
    // glyphX = -7 the origin sits in column 7.
    state->setCTM(ctm[0], ctm[1], ctm[2], ctm[3], -t3Font->glyphX, -t3Font->glyphY);
    updateCTM(state, 0, 0, 0, 0, 0, 0);
}

// Paints a cached mask with the current fill, both for cache hits and for a glyph just finished by
// endType3Char. The state's CTM must already carry the glyph's real position, as the mask is
// placed at user-space (0, 0).
void SplashOutputDev::drawType3Glyph(GfxState *state, T3FontCache *t3Font, T3FontCacheTag *, unsigned char *data)
{
    setOverprintMask(state->getFillColorSpace(), state->getFillOverprint(), state->getOverprintMode(), state->getFillColor());
    SplashGlyphBitmap glyph;
    glyph.x = -t3Font->glyphX;
    glyph.y = -t3Font->glyphY;
    glyph.w = t3Font->glyphW;
    glyph.h = t3Font->glyphH;
    glyph.aa = colorMode != splashModeMono1;
    glyph.data = data;
    // The pixels belong to the cache slot and must outlive this temporary descriptor.
    glyph.freeData = false;
    splash->fillGlyph(0, 0, &glyph);
}

// Abandons unfinished Type 3 glyphs without storing or painting them. Going from newest to oldest
// matters: each redirected frame saved the surface current at its start, so nested ones lead back
// step by step to the outermost.
void SplashOutputDev::discardType3Frames()
{
    while (T3GlyphFrame *frame = t3GlyphStack) {
        if (frame->origSplash) {
            delete splash;
            delete bitmap;
            splash = frame->origSplash;
            bitmap = frame->origBitmap;
        }
        t3GlyphStack = frame->next;
        delete frame;
    }
}

void SplashOutputDev::deleteType3Caches()
{
    // Frames point into the caches.
    discardType3Frames();
    for (int i = 0; i < nT3Fonts; ++i) {
        delete t3FontCache[i];
        t3FontCache[i] = nullptr;
    }
    nT3Fonts = 0;
}
