/*
 * Draws the core's page operations with a QPainter. The update methods turn graphics state into a
 * pen, a brush and font pointers, which the path, text and image methods then use; saveState and
 * restoreState keep these in step with the painter's own stack. Painters form a stack too: the
 * caller's lies at the bottom, and each open transparency group adds one that records into a
 * QPicture, played back once the group has ended. Glyphs of Type 3 fonts are recorded as pictures
 * by a nested device on first use and replayed from a cache afterwards.
 */
#include "qt6/QPainterOutputDev.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>

#include <QDebug>
#include <QGlyphRun>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/Error.h"
#include "document/PDFDoc.h"
#include "document/PDFRectangle.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/GfxFont.h"
#include "interpreter/Gfx.h"
#include "interpreter/GfxImageColorMap.h"
#include "interpreter/GfxPath.h"
#include "interpreter/GfxShading.h"
#include "interpreter/GfxState.h"
#include "syntax/Dict.h"
#include "syntax/ImageStream.h"
#include "syntax/Stream.h"

namespace {

// Nested glyph recordings beyond this draw nothing: glyphs showing other
// glyphs of Type 3 fonts fan out, so the depth needs a bound of its own.
constexpr int maxType3Nesting = 8;
// Images beyond this many pixels are not drawn (a QImage of them would be
// several gigabytes).
constexpr long long maxImagePixels = 1LL << 28;

QColor rgbColor(const GfxRGB &rgb, int alpha)
{
    QColor colour;
    colour.setRgbF(static_cast<float>(componentToDouble(rgb.r)), static_cast<float>(componentToDouble(rgb.g)), static_cast<float>(componentToDouble(rgb.b)));
    // The alpha has to be set last, because setRgbF without an alpha argument makes the colour
    // opaque again.
    colour.setAlpha(alpha);
    return colour;
}

// Copies the core's subpaths into one Qt path. Qt takes the fill rule from the path and not from
// the fill or clip call, so the caller's choice of winding or even-odd must be stored here.
QPainterPath convertPath(const GfxPath *path, Qt::FillRule rule)
{
    QPainterPath out;
    out.setFillRule(rule);
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        const GfxSubpath *sub = path->getSubpath(i);
        const int n = sub->getNumPoints();
        if (n < 1) {
            continue;
        }
        out.moveTo(sub->getX(0), sub->getY(0));
        int j = 1;
        while (j < n) {
            // A curve flag at j means that j and j + 1 are control points and j + 2 is the end
            // point. With four points and the flag at 1, one cubicTo uses points 1, 2 and 3. If
            // fewer than three points remain, they are joined by straight lines, so no index
            // passes the end.
            if (sub->getCurve(j) && j + 2 < n) {
                out.cubicTo(sub->getX(j), sub->getY(j), sub->getX(j + 1), sub->getY(j + 1), sub->getX(j + 2), sub->getY(j + 2));
                j += 3;
            } else {
                out.lineTo(sub->getX(j), sub->getY(j));
                ++j;
            }
        }
        if (sub->isClosed()) {
            out.closeSubpath();
        }
    }
    return out;
}

int opacityToAlpha(double opacity)
{
    // Written as a negation so that NaN also gives 0. An opacity of 0.5 gives 127.5, which rounds
    // to 128.
    if (!(opacity > 0)) {
        return 0;
    }
    return opacity >= 1 ? 255 : static_cast<int>(std::lround(opacity * 255));
}

bool usableImageSize(int width, int height)
{
    // The product is taken in 64 bits, since two large int sides can overflow: 65536 by 65536 is
    // already 2^32. A 16384 by 16384 image is exactly 2^28 pixels and still passes.
    return width > 0 && height > 0 && static_cast<long long>(width) * height <= maxImagePixels;
}

// Source rows go bottom-up so that the first one ends at the top of the
// unit square once the page's y flip applies.
void drawUnitSquare(QPainter *painter, const QImage &image)
{
    if (!image.isNull()) {
        painter->drawImage(QRectF(0, 0, 1, 1), image);
    }
}

// Gives bytes only for embedded programs. For the other kinds it gives nothing, and updateFont
// opens an external file by its path instead.
std::optional<std::vector<unsigned char>> readFontBytes(GfxFont *font, XRef *xref, const GfxFontLoc &loc)
{
    if (loc.kind == FontLocKind::Embedded) {
        return font->readEmbFontFile(xref);
    }
    return std::nullopt;
}

}

// The painter passed in is borrowed and stays at the bottom of the stack. The set of glyphs being
// recorded starts out private to this device; recordType3Glyph replaces it in nested devices with
// the outer one's.
QPainterOutputDev::QPainterOutputDev(QPainter *painter) : m_brush(Qt::SolidPattern), m_recording(std::make_shared<std::set<QPainterType3Recording>>())
{
    m_painters.push_back(painter);
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library)) {
        qCritical() << "An error occurred will initializing the FreeType library";
        // The device still works without FreeType, but updateFont then cannot build glyph maps for
        // Type 1 fonts and reports an error for them.
        library = nullptr;
    }
    m_ftLibrary = library;
    if (library) {
        FT_Int major = 0;
        FT_Int minor = 0;
        FT_Int patch = 0;
        FT_Library_Version(library, &major, &minor, &patch);
        m_ftAtLeast218 = major > 2 || (major == 2 && minor >= 2) || (major == 2 && minor == 1 && patch > 7);
    }
}

QPainterOutputDev::~QPainterOutputDev()
{
    if (m_ftLibrary) {
        FT_Done_FreeType(m_ftLibrary);
    }
    // Painters above the bottom one draw on unfinished groups' pictures.
    for (size_t i = 1; i < m_painters.size(); ++i) {
        // Each painter has to end before the picture it records into is deleted, so the painters
        // go first and the groups follow. Index 0 is skipped because the caller owns that painter.
        m_painters[i]->end();
        delete m_painters[i];
    }
    for (QPicture *group : m_groups) {
        delete group;
    }
    delete m_lastGroup;
}

void QPainterOutputDev::startDoc(PDFDoc *doc)
{
    m_doc = doc;
    m_xref = doc ? doc->getXRef() : nullptr;
    m_codeToGlyph.clear();
    m_currentCodeToGlyph = nullptr;
    // The saved entries point into m_codeToGlyph, which has just been emptied, so they must not
    // survive it.
    m_savedCodeToGlyph.clear();
}

void QPainterOutputDev::setPen() const
{
    // QPainter keeps its own copy of the pen, so a change to m_pen reaches it only through this
    // call. The methods that alter the pen's style, colour or width end here, directly or through
    // updateLineDash.
    painter()->setPen(m_pen);
}

void QPainterOutputDev::setDefaultCTM(const double *ctm)
{
    // Replaces the painter's whole transform, unlike updateCTM, which combines with the one in
    // force.
    painter()->setTransform(QTransform(ctm[0], ctm[1], ctm[2], ctm[3], ctm[4], ctm[5]));
}

// Pushes one entry on each of the five stacks and saves the painter as well. restoreState relies
// on the stacks having equal depth and tests only the first for emptiness.
void QPainterOutputDev::saveState(GfxState *)
{
    m_savedPens.push_back(m_pen);
    m_savedBrushes.push_back(m_brush);
    m_savedRawFonts.push_back(m_rawFont);
    m_savedType3Fonts.emplace_back(m_type3Font, m_type3Key);
    m_savedCodeToGlyph.push_back(m_currentCodeToGlyph);
    painter()->save();
}

void QPainterOutputDev::restoreState(GfxState *)
{
    painter()->restore();
    if (m_savedPens.empty()) {
        return;
    }
    m_pen = m_savedPens.back();
    m_savedPens.pop_back();
    m_brush = m_savedBrushes.back();
    m_savedBrushes.pop_back();
    m_rawFont = m_savedRawFonts.back();
    m_savedRawFonts.pop_back();
    std::tie(m_type3Font, m_type3Key) = m_savedType3Fonts.back();
    m_savedType3Fonts.pop_back();
    m_currentCodeToGlyph = m_savedCodeToGlyph.back();
    m_savedCodeToGlyph.pop_back();
}

void QPainterOutputDev::updateAll(GfxState *state)
{
    OutputDev::updateAll(state);
}

void QPainterOutputDev::updateCTM(GfxState *state, double m11, double m12, double m21, double m22, double m31, double m32)
{
    updateLineDash(state);
    updateLineJoin(state);
    updateLineCap(state);
    updateLineWidth(state);
    // The true argument multiplies the matrix into the current transform, so new user coordinates
    // pass through this matrix first and then through the earlier one.
    painter()->setTransform(QTransform(m11, m12, m21, m22, m31, m32), true);
}

// Qt measures dash lengths in pen widths while the state gives them in user units, so each is
// divided by the line width. At width 2, a dash of 6 and a gap of 3 become 3 and 1.5. A zero width
// divides by 1 instead.
void QPainterOutputDev::updateLineDash(GfxState *state)
{
    double phase = 0;
    const std::vector<double> &dash = state->getLineDash(&phase);
    // Negative, non-finite or all-zero lengths draw no pattern Qt can follow.
    const bool usable = std::all_of(dash.begin(), dash.end(), [](double d) { return std::isfinite(d) && d >= 0; })
                        && std::any_of(dash.begin(), dash.end(), [](double d) { return d > 0; });
    if (dash.empty() || !usable) {
        m_pen.setStyle(Qt::SolidLine);
    } else {
        const double width = state->getLineWidth();
        const double divisor = width > 0 ? width : 1;
        QList<qreal> pattern;
        pattern.reserve(static_cast<qsizetype>(dash.size()));
        for (double d : dash) {
            pattern.append(d / divisor);
        }
        // Qt wants pairs of dash and gap.
        if (pattern.size() % 2) {
            // An odd pattern is repeated once, which keeps its meaning: 2 1 3 becomes 2 1 3 2 1 3,
            // with dash and gap swapped on the second round.
            pattern.append(pattern);
        }
        m_pen.setDashPattern(pattern);
        m_pen.setDashOffset(phase);
    }
    setPen();
}

void QPainterOutputDev::updateLineJoin(GfxState *state)
{
    switch (state->getLineJoin()) {
    case 0:
        // The SVG style turns a corner that exceeds the miter limit into a bevel, as PDF does;
        // Qt's plain MiterJoin treats such corners differently.
        m_pen.setJoinStyle(Qt::SvgMiterJoin);
        break;
    case 1:
        m_pen.setJoinStyle(Qt::RoundJoin);
        break;
    case 2:
        m_pen.setJoinStyle(Qt::BevelJoin);
        break;
    default:
        break;
    }
    setPen();
}

void QPainterOutputDev::updateLineCap(GfxState *state)
{
    switch (state->getLineCap()) {
    case 0:
        m_pen.setCapStyle(Qt::FlatCap);
        break;
    case 1:
        m_pen.setCapStyle(Qt::RoundCap);
        break;
    case 2:
        m_pen.setCapStyle(Qt::SquareCap);
        break;
    default:
        break;
    }
    setPen();
}

void QPainterOutputDev::updateMiterLimit(GfxState *state)
{
    m_pen.setMiterLimit(state->getMiterLimit());
    setPen();
}

void QPainterOutputDev::updateLineWidth(GfxState *state)
{
    m_pen.setWidthF(state->getLineWidth());
    // The dash pattern is stored relative to the width, so it must be worked out again whenever
    // the width changes. This call also hands the pen to the painter.
    updateLineDash(state);
}

void QPainterOutputDev::updateFillColor(GfxState *state)
{
    GfxRGB rgb;
    state->getFillRGB(&rgb);
    // Colour and opacity arrive through separate calls, so the alpha set by updateFillOpacity is
    // carried over here. The stroke pair does the same with the pen.
    m_brush.setColor(rgbColor(rgb, m_brush.color().alpha()));
}

void QPainterOutputDev::updateStrokeColor(GfxState *state)
{
    GfxRGB rgb;
    state->getStrokeRGB(&rgb);
    m_pen.setColor(rgbColor(rgb, m_pen.color().alpha()));
    setPen();
}

void QPainterOutputDev::updateBlendMode(GfxState *state)
{
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (state->getBlendMode()) {
    case gfxBlendNormal:
        break;
    case gfxBlendMultiply:
        mode = QPainter::CompositionMode_Multiply;
        break;
    case gfxBlendScreen:
        mode = QPainter::CompositionMode_Screen;
        break;
    case gfxBlendDarken:
        mode = QPainter::CompositionMode_Darken;
        break;
    case gfxBlendLighten:
        mode = QPainter::CompositionMode_Lighten;
        break;
    case gfxBlendColorDodge:
        mode = QPainter::CompositionMode_ColorDodge;
        break;
    case gfxBlendColorBurn:
        mode = QPainter::CompositionMode_ColorBurn;
        break;
    case gfxBlendHardLight:
        mode = QPainter::CompositionMode_HardLight;
        break;
    case gfxBlendSoftLight:
        mode = QPainter::CompositionMode_SoftLight;
        break;
    case gfxBlendDifference:
        mode = QPainter::CompositionMode_Difference;
        break;
    case gfxBlendExclusion:
        mode = QPainter::CompositionMode_Exclusion;
        break;
    case gfxBlendColor:
        mode = QPainter::CompositionMode_Plus;
        break;
    default:
        qDebug() << "Unsupported blend mode, falling back to CompositionMode_SourceOver";
        break;
    }
    // The mode goes straight to the painter and has no member here, so only the painter's own save
    // and restore bring an earlier one back.
    painter()->setCompositionMode(mode);
}

void QPainterOutputDev::updateFillOpacity(GfxState *state)
{
    QColor colour = m_brush.color();
    colour.setAlpha(opacityToAlpha(state->getFillOpacity()));
    m_brush.setColor(colour);
}

void QPainterOutputDev::updateStrokeOpacity(GfxState *state)
{
    QColor colour = m_pen.color();
    colour.setAlpha(opacityToAlpha(state->getStrokeOpacity()));
    m_pen.setColor(colour);
    setPen();
}

// Selects the font for drawChar, filling the caches on first use. Type 3 fonts get a glyph set and
// return early. Other fonts need two things: a QRawFont, cached by reference and size because it
// is built for one size, and a map from character code to glyph index, cached by reference alone
// because the size does not affect it.
void QPainterOutputDev::updateFont(GfxState *state)
{
    const std::shared_ptr<GfxFont> &font = state->getFont();
    if (!font) {
        return;
    }
    const QPainterFontKey key { font->getRef().num, font->getRef().gen, state->getFontSize() };

    if (font->getType() == GfxFontType::Type3) {
        auto it = m_type3Fonts.find(key);
        if (it == m_type3Fonts.end()) {
            auto set = std::make_unique<QPainterType3GlyphSet>();
            set->doc = m_doc;
            set->font = std::static_pointer_cast<Gfx8BitFont>(font);
            Dict *charProcs = set->font->getCharProcs();
            const int entries = charProcs ? charProcs->getLength() : 0;
            // The slots start out empty; drawChar has each glyph recorded when it is first shown,
            // so unused glyphs cost nothing.
            set->glyphs.resize(static_cast<size_t>(entries));
            const char *const *enc = set->font->getEncoding();
            for (int code = 0; code < 256; ++code) {
                // Index 0 is a valid glyph procedure, so -1 marks codes that have no name or whose
                // name is missing from the dictionary.
                set->codeToGlyph[code] = -1;
                const char *name = enc ? enc[code] : nullptr;
                if (!name) {
                    continue;
                }
                for (int i = 0; i < entries; ++i) {
                    if (std::strcmp(charProcs->getKey(i), name) == 0) {
                        set->codeToGlyph[code] = i;
                        break;
                    }
                }
            }
            it = m_type3Fonts.emplace(key, std::move(set)).first;
        }
        // The cache holds the set through a unique_ptr, so this raw pointer and its saved copies
        // stay good while further fonts are added.
        m_type3Font = it->second.get();
        m_type3Key = key;
        return;
    }

    auto cached = m_rawFonts.find(key);
    if (cached == m_rawFonts.end()) {
        std::optional<GfxFontLoc> loc = font->locateFont(m_xref, nullptr, nullptr);
        if (!loc) {
            qDebug() << "Font location not found!";
            return;
        }
        if (loc->kind == FontLocKind::Resident) {
            qDebug() << "Resident Font Resident not implemented yet!";
            return;
        }
        std::unique_ptr<QRawFont> raw;
        if (loc->kind == FontLocKind::ExternalFile) {
            raw = std::make_unique<QRawFont>(QString::fromStdString(loc->path), state->getFontSize(), m_hintingPreference);
        } else {
            std::optional<std::vector<unsigned char>> bytes = font->readEmbFontFile(m_xref);
            // Without bytes the array is empty and the QRawFont made from it is invalid. Invalid
            // fonts are cached too, so the same program is not loaded again at every font change.
            const QByteArray data = bytes ? QByteArray(reinterpret_cast<const char *>(bytes->data()), static_cast<qsizetype>(bytes->size())) : QByteArray();
            raw = std::make_unique<QRawFont>(data, state->getFontSize(), m_hintingPreference);
        }
        if (!raw->isValid()) {
            qDebug() << "RawFont is not valid";
        }
        cached = m_rawFonts.emplace(key, std::move(raw)).first;
    }
    m_rawFont = cached->second.get();

    const std::pair<int, int> ref(font->getRef().num, font->getRef().gen);
    auto map = m_codeToGlyph.find(ref);
    if (map == m_codeToGlyph.end()) {
        std::optional<GfxFontLoc> loc = font->locateFont(m_xref, nullptr, nullptr);
        if (!loc) {
            error(syntaxError, -1, "Couldn't find a font for '{0:s}'", font->getName() ? font->getName()->c_str() : "(unnamed)");
            return;
        }
        std::optional<std::vector<unsigned char>> bytes = readFontBytes(font.get(), m_xref, *loc);
        const bool external = loc->kind == FontLocKind::ExternalFile;
        // Loads the program from the file, with its face index, or from the embedded bytes as face
        // 0. The length is capped at INT_MAX because make takes an int. The result is null when
        // there are no bytes.
        auto loadTrueType = [&]() -> std::unique_ptr<FoFiTrueType> {
            if (external) {
                return FoFiTrueType::load(loc->path.c_str(), loc->faceIndex);
            }
            return bytes ? FoFiTrueType::make(bytes->data(), static_cast<int>(std::min<size_t>(bytes->size(), INT_MAX)), 0) : nullptr;
        };
        std::vector<int> codeToGlyph;
        switch (font->getType()) {
        case GfxFontType::Type1:
        case GfxFontType::Type1C:
        case GfxFontType::Type1COpenType: {
            FT_Face face = nullptr;
            // Starts as a failure, so a missing library or missing bytes take the same error path
            // as a face that FreeType rejects.
            FT_Error failed = 1;
            if (m_ftLibrary) {
                if (external) {
                    failed = FT_New_Face(m_ftLibrary, loc->path.c_str(), loc->faceIndex, &face);
                } else if (bytes) {
                    failed = FT_New_Memory_Face(m_ftLibrary, bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &face);
                }
            }
            if (failed) {
                error(syntaxError, -1, "Couldn't create a FreeType face for '{0:s}'", font->getName() ? font->getName()->c_str() : "(unnamed)");
                return;
            }
            const char *const *enc = static_cast<Gfx8BitFont *>(font.get())->getEncoding();
            // Type 1 fonts are addressed by glyph name, so each code goes from encoding name to
            // glyph index. Codes without a name keep index 0.
            codeToGlyph.assign(256, 0);
            for (int code = 0; code < 256; ++code) {
                const char *name = enc ? enc[code] : nullptr;
                if (!name) {
                    continue;
                }
                FT_UInt glyph = FT_Get_Name_Index(face, const_cast<char *>(name));
                // FreeType returns 0 for a name it does not find, so an alternate spelling is
                // tried before the code settles for glyph 0.
                if (glyph == 0) {
                    if (const char *alternate = GfxFont::getAlternateName(name)) {
                        glyph = FT_Get_Name_Index(face, const_cast<char *>(alternate));
                    }
                }
                codeToGlyph[static_cast<size_t>(code)] = static_cast<int>(glyph);
            }
            // FreeType does not copy the memory given to FT_New_Memory_Face, so the face must be
            // released while bytes is still alive. The map holds plain numbers and needs neither
            // afterwards.
            FT_Done_Face(face);
            break;
        }
        case GfxFontType::TrueType:
        case GfxFontType::TrueTypeOpenType: {
            std::unique_ptr<FoFiTrueType> ff = loadTrueType();
            if (ff) {
                // If the program cannot be loaded the map stays empty, and drawChar then uses the
                // character codes themselves as glyph indexes.
                codeToGlyph = static_cast<Gfx8BitFont *>(font.get())->getCodeToGIDMap(ff.get());
            }
            break;
        }
        case GfxFontType::CIDType0COpenType:
        case GfxFontType::CIDType2:
        case GfxFontType::CIDType2OpenType: {
            auto *cid = static_cast<GfxCIDFont *>(font.get());
            // A map supplied by the font wins. Only without one is a map derived from the TrueType
            // program, and for CIDType0COpenType it is left empty.
            if (!cid->getCIDToGID().empty()) {
                codeToGlyph = cid->getCIDToGID();
            } else if (font->getType() != GfxFontType::CIDType0COpenType) {
                std::unique_ptr<FoFiTrueType> ff = loadTrueType();
                if (ff) {
                    codeToGlyph = cid->getCodeToGIDMap(ff.get());
                }
            }
            break;
        }
        default:
            // CID Type 0 programs are indexed by CID in every FreeType this
            // library accepts; other types have no map.
            break;
        }
        map = m_codeToGlyph.emplace(ref, std::move(codeToGlyph)).first;
    }
    m_currentCodeToGlyph = &map->second;
}

void QPainterOutputDev::stroke(GfxState *state)
{
    // The pen is passed explicitly, and the path goes through the painter's transform, so the line
    // width scales with the page.
    painter()->strokePath(convertPath(state->getPath(), Qt::WindingFill), m_pen);
}

void QPainterOutputDev::fill(GfxState *state)
{
    painter()->fillPath(convertPath(state->getPath(), Qt::WindingFill), m_brush);
}

void QPainterOutputDev::eoFill(GfxState *state)
{
    painter()->fillPath(convertPath(state->getPath(), Qt::OddEvenFill), m_brush);
}

// Paints an axial shading as a Qt linear gradient over the clip's bounding box. The colour
// function may be curved while Qt blends linearly between stops, so the range is split until
// linear blending comes close enough, and a stop is set at each split.
bool QPainterOutputDev::axialShadedFill(GfxState *state, GfxAxialShading *shading, double tMin, double tMax)
{
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    shading->getCoords(&x0, &y0, &x1, &y1);
    const double t0 = shading->getDomain0();
    const double t1 = shading->getDomain1();
    double xMin = 0;
    double yMin = 0;
    double xMax = 0;
    double yMax = 0;
    state->getUserClipBBox(&xMin, &yMin, &xMax, &yMax);
    const double opacity = state->getStrokePattern() ? state->getStrokeOpacity() : state->getFillOpacity();
    GfxColorSpace *space = shading->getColorSpace();
    const int nComps = std::clamp(space->getNumComps(), 1, gfxColorMaxComps);

    // Maps s in 0..1 onto the shading's domain and clamps it there, so positions beyond the axis
    // take the end colours. The domain may run backwards, hence the min and max. Clearing the
    // colour first gives components that getColor does not set a defined value.
    auto colourAt = [&](double s, GfxColor *colour) {
        const double lo = std::min(t0, t1);
        const double hi = std::max(t0, t1);
        std::memset(colour, 0, sizeof(*colour));
        shading->getColor(std::clamp(t0 + (t1 - t0) * s, lo, hi), colour);
    };
    auto stopColour = [&](const GfxColor &colour) {
        GfxRGB rgb;
        space->getRGB(&colour, &rgb);
        return QColor(componentToByte(rgb.r), componentToByte(rgb.g), componentToByte(rgb.b), opacityToAlpha(opacity));
    };

    // The gradient runs over the visible part of the axis only. For an axis from x = 0 to 100 with
    // tMin -0.5 and tMax 1.5, it goes from -50 to 150.
    QLinearGradient gradient(x0 + tMin * (x1 - x0), y0 + tMin * (y1 - y0), x0 + tMax * (x1 - x0), y0 + tMax * (y1 - y0));
    GfxColor colour;
    colourAt(tMin, &colour);
    gradient.setColorAt(0, stopColour(colour));

    constexpr int slotCount = 256;
    // Slots 0 to 256 hold the sample positions, and next links each slot in use to the following
    // one. The list starts as 0, 128, 256, so a colour that happens to agree at both ends and the
    // middle is still examined in each half.
    double param[slotCount + 1];
    int next[slotCount + 1];
    param[0] = tMin;
    param[slotCount / 2] = (tMin + tMax) / 2;
    param[slotCount] = tMax;
    next[0] = slotCount / 2;
    next[slotCount / 2] = slotCount;
    const double span = tMax - tMin;
    int i = 0;
    while (i < slotCount) {
        int j = next[i];
        while (j > i + 1) {
            GfxColor ci;
            GfxColor cj;
            GfxColor cm;
            colourAt(param[i], &ci);
            colourAt(param[j], &cj);
            const double mid = (param[i] + param[j]) / 2;
            colourAt(mid, &cm);
            bool close = true;
            for (int k = 0; k < nComps; ++k) {
                const double average = (componentToDouble(ci.c[k]) + componentToDouble(cj.c[k])) / 2;
                // Compares the true colour at the midpoint with the average of both ends,
                // component by component in the shading's own colour space. A gap above 1/256 in
                // one component is enough to split.
                if (std::fabs(componentToDouble(cm.c[k]) - average) > 1.0 / 256) {
                    close = false;
                    break;
                }
            }
            if (close) {
                break;
            }
            // The middle slot takes the midpoint and the left half is examined next; the right
            // half stays linked for later. With a range of 0 to 1, splitting slots 0 and 128 puts
            // 0.25 in slot 64 and links 0 to 64 and 64 to 128. Adjacent slots cannot be split,
            // which bounds the work at 256 intervals.
            const int m = (i + j) / 2;
            param[m] = mid;
            next[i] = m;
            next[m] = j;
            j = m;
        }
        colourAt(param[j], &colour);
        // Qt accepts stops between 0 and 1 only, so the position is rescaled to the visible range.
        // For tMin -0.5 and tMax 1.5, the parameter 0.5 lands at 0.5. An empty range puts its
        // stops at 1 and avoids dividing by zero.
        const double position = span != 0 ? (param[j] - tMin) / span : 1;
        if (std::isfinite(position)) {
            gradient.setColorAt(std::clamp(position, 0.0, 1.0), stopColour(colour));
        }
        i = j;
    }

    QPainterPath box;
    box.setFillRule(Qt::WindingFill);
    box.addRect(QRectF(QPointF(xMin, yMin), QPointF(xMax, yMax)));
    // The box may reach beyond the clip region itself; the clip already set on the painter trims
    // it.
    painter()->fillPath(box, QBrush(gradient));
    state->clearPath();
    return true;
}

void QPainterOutputDev::clip(GfxState *state)
{
    // Intersecting can only shrink the clip. It grows again through restoreState, where the
    // painter restores the clip it saved.
    painter()->setClipPath(convertPath(state->getPath(), Qt::WindingFill), Qt::IntersectClip);
}

void QPainterOutputDev::eoClip(GfxState *state)
{
    painter()->setClipPath(convertPath(state->getPath(), Qt::OddEvenFill), Qt::IntersectClip);
}

void QPainterOutputDev::clipToStrokePath(GfxState *state)
{
    // Qt clips to areas and not to lines, so the stroke's outline is built as a path first. It has
    // to follow the current cap, join and dash settings to match what stroke would draw.
    QPainterPathStroker stroker;
    stroker.setWidth(state->getLineWidth());
    stroker.setMiterLimit(state->getMiterLimit());
    stroker.setCapStyle(m_pen.capStyle());
    stroker.setJoinStyle(m_pen.joinStyle());
    if (m_pen.style() != Qt::SolidLine) {
        stroker.setDashPattern(m_pen.dashPattern());
        stroker.setDashOffset(m_pen.dashOffset());
    }
    painter()->setClipPath(stroker.createStroke(convertPath(state->getPath(), Qt::WindingFill)), Qt::IntersectClip);
}

// Runs a glyph's drawing procedure on a nested device and stores the result as a picture in the
// set. Returns false, storing nothing, when the nesting is too deep, when this glyph is already
// being recorded further out, or when it has no procedure.
bool QPainterOutputDev::recordType3Glyph(QPainterType3GlyphSet *set, const QPainterFontKey &key, int glyph)
{
    // Identified by value and not by the set's address, because a nested device builds glyph sets
    // of its own and the same glyph would have a different address there.
    const QPainterType3Recording id { key.num, key.gen, key.size, glyph };
    if (m_nesting >= maxType3Nesting || m_recording->count(id)) {
        return false;
    }
    Dict *charProcs = set->font->getCharProcs();
    if (!charProcs || glyph >= charProcs->getLength()) {
        return false;
    }
    m_recording->insert(id);
    auto picture = std::make_unique<QPicture>();
    {
        QPainter glyphPainter(picture.get());
        QPainterOutputDev nested(&glyphPainter);
        // Sharing the set lets inner devices see what the outer ones are recording, which stops a
        // glyph that shows itself, directly or through another glyph.
        nested.m_recording = m_recording;
        nested.m_nesting = m_nesting + 1;
        nested.setHintingPreference(m_hintingPreference);
        const double *bbox = set->font->getFontBBox();
        PDFRectangle box(bbox[0], bbox[1], bbox[2], bbox[3]);
        Gfx gfx(set->doc, &nested, set->font->getResources(), &box, nullptr);
        nested.startDoc(set->doc);
        nested.startPage(1, nullptr, m_xref);
        Object proc = charProcs->getVal(glyph);
        if (proc.isStream()) {
            gfx.display(&proc);
        }
        // The picture is complete only once its painter has ended, and the inner block also
        // destroys the nested device before the picture is handed over.
        glyphPainter.end();
    }
    m_recording->erase(id);
    // A procedure that is not a stream leaves an empty picture here, so the glyph draws nothing
    // and is not tried again.
    set->glyphs[static_cast<size_t>(glyph)] = std::move(picture);
    return true;
}

// Draws one character at its origin in user space. A Type 3 glyph is replayed from its picture;
// for other fonts the code is turned into a glyph index and drawn with the raw font in the fill
// colour.
void QPainterOutputDev::drawChar(GfxState *state, double x, double y, double, double, double originX, double originY, unsigned int code, int, const unsigned int *, int)
{
    const double px = x - originX;
    const double py = y - originY;
    const double *tm = state->getTextMat();
    const double h = state->getHorizScaling();
    const std::shared_ptr<GfxFont> &font = state->getFont();

    if (font && font->getType() == GfxFontType::Type3) {
        QPainterType3GlyphSet *set = m_type3Font;
        if (!set || code > 255) {
            return;
        }
        const int glyph = set->codeToGlyph[code];
        if (glyph < 0 || static_cast<size_t>(glyph) >= set->glyphs.size()) {
            return;
        }
        if (!set->glyphs[static_cast<size_t>(glyph)] && !recordType3Glyph(set, m_type3Key, glyph)) {
            return;
        }
        const double *fm = set->font->getFontMatrix();
        const double size = state->getFontSize();
        QPainter *p = painter();
        p->save();
        p->translate(px, py);
        p->setTransform(QTransform(tm[0] * h, tm[1] * h, tm[2], tm[3], 0, 0), true);
        // Each combined transform applies before the earlier ones: the glyph goes through the font
        // matrix and size, then the text matrix, then the shift. With a font matrix scale of 0.001
        // and size 12 the factor is 0.012, so a glyph 1000 units high becomes 12 high.
        p->setTransform(QTransform(fm[0] * size, fm[1] * size, fm[2] * size, fm[3] * size, fm[4] * size, fm[5] * size), true);
        p->drawPicture(0, 0, *set->glyphs[static_cast<size_t>(glyph)]);
        p->restore();
        return;
    }

    const int render = state->getRender();
    if (render == 3 || !m_rawFont) {
        qDebug() << "Invisible text found!";
        return;
    }
    // Mode 3 has already returned, which leaves the odd modes 1, 5 and 7. None of them fills the
    // glyph, and filling is all that is done below.
    if (render & 1) {
        return;
    }
    quint32 index = code;
    // Codes beyond the map, or all codes when it is empty, serve as the glyph index themselves.
    if (m_currentCodeToGlyph && code < m_currentCodeToGlyph->size()) {
        index = static_cast<quint32>((*m_currentCodeToGlyph)[code]);
    }
    GfxRGB rgb;
    state->getFillRGB(&rgb);
    const QColor colour = rgbColor(rgb, opacityToAlpha(state->getFillOpacity()));
    QPainter *p = painter();
    p->save();
    p->translate(px, py);
    // Qt's glyph outlines have y pointing down while text space has it pointing up, so the second
    // row is negated. An identity text matrix at normal scaling becomes 1, 0, 0, -1. The font size
    // is left out because the raw font was created at that size.
    p->setTransform(QTransform(tm[0] * h, tm[1] * h, -tm[2], -tm[3], 0, 0), true);
    QGlyphRun run;
    run.setRawFont(*m_rawFont);
    run.setGlyphIndexes({ index });
    run.setPositions({ QPointF(0, 0) });
    // Qt paints glyph runs with the pen, so the fill colour goes there. The surrounding save and
    // restore give the painter its stroke pen back.
    p->setPen(colour);
    p->drawGlyphRun(QPointF(0, 0), run);
    p->restore();
}

void QPainterOutputDev::drawImageMask(GfxState *, Object *, Stream *str, int width, int height, bool invert, bool, bool)
{
    if (!usableImageSize(width, height)) {
        return;
    }
    ImageStream imgStr(str, width, 1, 1);
    if (!imgStr.reset()) {
        return;
    }
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull()) {
        imgStr.close();
        return;
    }
    // The image format keeps colour and alpha separate, so the brush colour, opacity included, can
    // be stored in each painted pixel as it is.
    const QRgb paint = m_brush.color().rgba();
    // Without invert, sample 0 is painted and sample 1 left clear; invert swaps the two.
    const unsigned char transparentSample = invert ? 0 : 1;
    for (int row = 0; row < height; ++row) {
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(height - 1 - row));
        unsigned char *line = imgStr.getLine();
        for (int col = 0; col < width; ++col) {
            const unsigned char sample = line ? line[col] : 0;
            out[col] = sample == transparentSample ? 0 : paint;
        }
    }
    imgStr.close();
    drawUnitSquare(painter(), image);
}

void QPainterOutputDev::drawImage(GfxState *, Object *, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool, const int *maskColors, bool)
{
    if (!usableImageSize(width, height) || !colorMap) {
        return;
    }
    const int nComps = colorMap->getNumPixelComps();
    ImageStream imgStr(str, width, nComps, colorMap->getBits());
    if (!imgStr.reset()) {
        return;
    }
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull()) {
        imgStr.close();
        return;
    }
    std::vector<unsigned int> rgbLine(static_cast<size_t>(width));
    for (int row = 0; row < height; ++row) {
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(height - 1 - row));
        unsigned char *line = imgStr.getLine();
        if (!line) {
            // The pixels of a new QImage are not initialised, so a row that cannot be read has to
            // be cleared explicitly. The loop goes on with the next row.
            std::fill(out, out + width, qRgba(0, 0, 0, 0));
            continue;
        }
        colorMap->getRGBLine(line, rgbLine.data(), width);
        for (int col = 0; col < width; ++col) {
            bool opaque = true;
            if (maskColors) {
                // Transparent when every raw sample lies within its key range.
                opaque = false;
                for (int k = 0; k < nComps; ++k) {
                    const int sample = line[col * nComps + k];
                    // maskColors holds a minimum and a maximum for each component, compared with
                    // the samples before colour conversion. With 250 to 255 for all three
                    // components, the sample 252, 255, 250 is transparent, while 252, 100, 250 is
                    // opaque because of its second value.
                    if (sample < maskColors[2 * k] || sample > maskColors[2 * k + 1]) {
                        opaque = true;
                        break;
                    }
                }
            }
            out[col] = opaque ? (0xff000000u | (rgbLine[static_cast<size_t>(col)] & 0xffffffu)) : 0u;
        }
    }
    imgStr.close();
    drawUnitSquare(painter(), image);
}

// Draws an image whose alpha comes from a second image, pixel for pixel. A mask of another size or
// with more than one component cannot be paired this way, and the image is then drawn opaque
// through drawImage.
void QPainterOutputDev::drawSoftMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight,
                                            GfxImageColorMap *maskColorMap, bool maskInterpolate)
{
    (void)maskInterpolate;
    if (maskWidth != width || maskHeight != height) {
        qDebug() << "Soft mask size does not match image size!";
        drawImage(state, ref, str, width, height, colorMap, interpolate, nullptr, false);
        return;
    }
    if (!maskColorMap || maskColorMap->getNumPixelComps() != 1) {
        qDebug() << "Soft mask is not a single 8-bit channel!";
        drawImage(state, ref, str, width, height, colorMap, interpolate, nullptr, false);
        return;
    }
    if (!usableImageSize(width, height) || !colorMap) {
        return;
    }
    ImageStream imgStr(str, width, colorMap->getNumPixelComps(), colorMap->getBits());
    ImageStream maskImgStr(maskStr, maskWidth, 1, maskColorMap->getBits());
    if (!imgStr.reset()) {
        return;
    }
    if (!maskImgStr.reset()) {
        // The image stream was reset successfully and has to be closed on this way out too.
        imgStr.close();
        return;
    }
    QImage image(width, height, QImage::Format_ARGB32);
    // A failed allocation skips the loop but still closes both streams; drawUnitSquare then
    // ignores the null image.
    if (!image.isNull()) {
        std::vector<unsigned int> rgbLine(static_cast<size_t>(width));
        for (int row = 0; row < height; ++row) {
            auto *out = reinterpret_cast<QRgb *>(image.scanLine(height - 1 - row));
            unsigned char *line = imgStr.getLine();
            if (line) {
                colorMap->getRGBLine(line, rgbLine.data(), width);
            } else {
                std::fill(rgbLine.begin(), rgbLine.end(), 0u);
            }
            unsigned char *maskLine = maskImgStr.getLine();
            for (int col = 0; col < width; ++col) {
                // Starting at 0 makes pixels fully transparent when their mask row cannot be read.
                GfxGray gray = 0;
                if (maskLine) {
                    maskColorMap->getGray(maskLine + col, &gray);
                }
                // The mask's grey becomes the alpha byte: full grey gives 255, opaque. Colours are
                // not multiplied by it, because this image format expects them unscaled.
                out[col] = (static_cast<unsigned int>(componentToByte(gray)) << 24) | (rgbLine[static_cast<size_t>(col)] & 0xffffffu);
            }
        }
    }
    maskImgStr.close();
    imgStr.close();
    drawUnitSquare(painter(), image);
}

// Redirects drawing into a new picture until endTransparencyGroup. m_groups and m_painters grow
// together here, so the painter stack is one deeper than the group stack, the extra entry being
// the caller's painter.
void QPainterOutputDev::beginTransparencyGroup(GfxState *, const double *, GfxColorSpace *, bool, bool, bool)
{
    const QTransform transform = painter()->transform();
    auto *picture = new QPicture;
    m_groups.push_back(picture);
    auto *groupPainter = new QPainter(picture);
    // The group draws in the page's space; its picture is painted back
    // without a transform of its own.
    groupPainter->setTransform(transform);
    // A new painter starts with Qt's defaults, so the pen and the caller's render hints are
    // carried over.
    groupPainter->setPen(m_pen);
    groupPainter->setRenderHints(m_painters.front()->renderHints());
    m_painters.push_back(groupPainter);
}

void QPainterOutputDev::endTransparencyGroup(GfxState *)
{
    // With fewer than two painters only the caller's is left, and that one must not be ended or
    // deleted here.
    if (m_painters.size() < 2 || m_groups.empty()) {
        return;
    }
    QPainter *groupPainter = m_painters.back();
    m_painters.pop_back();
    // The recording has to be finished before the picture can be played back, and the painter has
    // to go before its picture does.
    groupPainter->end();
    delete groupPainter;
    if (m_lastGroup) {
        qDebug() << "Found a transparency group that has not been painted";
        delete m_lastGroup;
    }
    // Only one finished group can wait here for paintTransparencyGroup; an earlier one that was
    // not painted has just been dropped.
    m_lastGroup = m_groups.back();
    m_groups.pop_back();
}

void QPainterOutputDev::paintTransparencyGroup(GfxState *, const double *)
{
    if (!m_lastGroup) {
        return;
    }
    QPainter *p = painter();
    p->save();
    // The recorded commands already include the page transform, and playback combines them with
    // the painter's own, so leaving it in place would apply it twice.
    p->resetTransform();
    p->drawPicture(0, 0, *m_lastGroup);
    p->restore();
    delete m_lastGroup;
    // Clearing the pointer makes a second paint call do nothing and keeps the destructor from
    // deleting the picture again.
    m_lastGroup = nullptr;
}
