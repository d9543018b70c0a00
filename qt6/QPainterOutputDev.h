/*
 * Declares an output device that turns page-drawing callbacks into QPainter calls. Painting goes
 * through painter(), the back of a stack of painters, so a newly pushed painter takes over until
 * it is popped. Raw fonts and Type 3 glyph sets live in maps keyed by num, gen and size, while the
 * current font is held as plain pointers beside vectors of saved ones. A shared set of glyph
 * recordings in progress, together with a nesting count, ties this device to the ones that record
 * Type 3 glyphs for it.
 */
#pragma once

#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include <QBrush>
#include <QFont>
#include <QPen>
#include <QPicture>
#include <QRawFont>

#include "interpreter/OutputDev.h"
#include "syntax/Object.h"

class Gfx8BitFont;
class GfxPath;
class PDFDoc;
class XRef;
class QPainter;
class QPainterPath;
struct FT_LibraryRec_;

struct QPainterFontKey
{
    int num;
    int gen;
    double size;
    // Compares num, then gen, then size. Sizes are compared exactly, so 12.0 and 12.001 become two
    // cache entries even for the same font.
    bool operator<(const QPainterFontKey &other) const { return std::tie(num, gen, size) < std::tie(other.num, other.gen, other.size); }
};

// The glyphs of one Type 3 font at one size, recorded lazily as pictures.
struct QPainterType3GlyphSet
{
    PDFDoc *doc = nullptr;
    std::shared_ptr<Gfx8BitFont> font;
    std::vector<std::unique_ptr<QPicture>> glyphs;
    // CharProcs entry per code; -1 draws nothing.
    int codeToGlyph[256];
};

// Type 3 glyphs being recorded by this device and the devices that nest it:
// a glyph that shows its own font draws nothing instead of recursing.
struct QPainterType3Recording
{
    int num;
    int gen;
    double size;
    // Part of the key, so recording one glyph of a font does not match another glyph of the same
    // font and size.
    int glyph;
    bool operator<(const QPainterType3Recording &other) const { return std::tie(num, gen, size, glyph) < std::tie(other.num, other.gen, other.size, other.glyph); }
};

// Draws pages onto a QPainter: paths, clips, axial shadings, text as glyph
// runs of raw fonts, Type 3 glyphs as pictures, images and transparency groups.
class QPainterOutputDev : public OutputDev
{
public:
    explicit QPainterOutputDev(QPainter *painter);
    ~QPainterOutputDev() override;

    bool isUpsideDown() override { return true; }
    bool wantsDrawChar() override { return true; }
    // Type 2 is the axial shading of PDF, the one kind that axialShadedFill takes.
    bool handlesShadingType(int type) override { return type == 2; }
    // False leaves Type 3 characters to this device, which is why type3D0 and type3D1 below have
    // nothing to do.
    bool interpretsType3Chars() override { return false; }

    void setDefaultCTM(const double *ctm) override;
    void startPage(int, GfxState *, XRef *) override { }
    void endPage() override { }

    void saveState(GfxState *state) override;
    void restoreState(GfxState *state) override;
    void updateAll(GfxState *state) override;
    void updateCTM(GfxState *state, double m11, double m12, double m21, double m22, double m31, double m32) override;
    void updateLineDash(GfxState *state) override;
    void updateFlatness(GfxState *) override { }
    void updateLineJoin(GfxState *state) override;
    void updateLineCap(GfxState *state) override;
    void updateMiterLimit(GfxState *state) override;
    void updateLineWidth(GfxState *state) override;
    void updateFillColor(GfxState *state) override;
    void updateStrokeColor(GfxState *state) override;
    void updateBlendMode(GfxState *state) override;
    void updateFillOpacity(GfxState *state) override;
    void updateStrokeOpacity(GfxState *state) override;
    void updateFont(GfxState *state) override;

    void stroke(GfxState *state) override;
    void fill(GfxState *state) override;
    void eoFill(GfxState *state) override;
    bool axialShadedFill(GfxState *state, GfxAxialShading *shading, double tMin, double tMax) override;

    void clip(GfxState *state) override;
    void eoClip(GfxState *state) override;
    void clipToStrokePath(GfxState *state) override;

    void drawChar(GfxState *state, double x, double y, double dx, double dy, double originX, double originY, unsigned int code, int nBytes, const unsigned int *u, int uLen) override;
    void endTextObject(GfxState *) override { }

    void drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool interpolate, bool inlineImg) override;
    void drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, const int *maskColors, bool inlineImg) override;
    void drawSoftMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight,
                             GfxImageColorMap *maskColorMap, bool maskInterpolate) override;

    void type3D0(GfxState *, double, double) override { }
    void type3D1(GfxState *, double, double, double, double, double, double) override { }

    void beginTransparencyGroup(GfxState *state, const double *bbox, GfxColorSpace *blendingColorSpace, bool isolated, bool knockout, bool forSoftMask) override;
    void endTransparencyGroup(GfxState *state) override;
    void paintTransparencyGroup(GfxState *state, const double *bbox) override;

    void startDoc(PDFDoc *doc);
    void setHintingPreference(QFont::HintingPreference preference) { m_hintingPreference = preference; }

private:
    // Calling back() on an empty vector is undefined, so at least one painter must be on the stack
    // whenever this is used.
    QPainter *painter() const { return m_painters.back(); }
    void setPen() const;
    bool recordType3Glyph(QPainterType3GlyphSet *set, const QPainterFontKey &key, int glyph);
    std::vector<int> buildCodeToGlyphMap(GfxState *state);

    std::vector<QPainter *> m_painters;
    std::vector<QPicture *> m_groups;
    QPicture *m_lastGroup = nullptr;
    // Zero is QFont::PreferDefaultHinting, so hinting is left to Qt until setHintingPreference is
    // called.
    QFont::HintingPreference m_hintingPreference = static_cast<QFont::HintingPreference>(0);
    QPen m_pen;
    std::vector<QPen> m_savedPens;
    QBrush m_brush;
    std::vector<QBrush> m_savedBrushes;
    PDFDoc *m_doc = nullptr;
    XRef *m_xref = nullptr;
    // A plain pointer that owns nothing. The owning pointers are in m_rawFonts, and erasing an
    // entry there would leave this one or a saved one dangling.
    QRawFont *m_rawFont = nullptr;
    std::vector<QRawFont *> m_savedRawFonts;
    QPainterType3GlyphSet *m_type3Font = nullptr;
    QPainterFontKey m_type3Key { 0, 0, 0 };
    // Glyph set and key are saved as a pair, because recordType3Glyph needs both and they must
    // describe the same font.
    std::vector<std::pair<QPainterType3GlyphSet *, QPainterFontKey>> m_savedType3Fonts;
    std::map<QPainterFontKey, std::unique_ptr<QRawFont>> m_rawFonts;
    std::map<QPainterFontKey, std::unique_ptr<QPainterType3GlyphSet>> m_type3Fonts;
    // The key has no size, so one code map serves a font at every size. std::map keeps its values
    // in place while others are inserted, which lets m_currentCodeToGlyph and the saved pointers
    // refer to these vectors.
    std::map<std::pair<int, int>, std::vector<int>> m_codeToGlyph;
    const std::vector<int> *m_currentCodeToGlyph = nullptr;
    std::vector<const std::vector<int> *> m_savedCodeToGlyph;
    FT_LibraryRec_ *m_ftLibrary = nullptr;
    bool m_ftAtLeast218 = false;

protected:
    // Shared with the devices recording Type 3 glyphs for this one.
    std::shared_ptr<std::set<QPainterType3Recording>> m_recording;
    int m_nesting = 0;
};
