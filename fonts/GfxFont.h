#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/CharTypes.h"
#include "base/Export.h"
#include "base/GooString.h"
#include "syntax/Object.h"

class CharCodeToUnicode;
class CMap;
class Dict;
class FoFiTrueType;
class PSFontEmbedding;
class XRef;
struct Base14FontMetrics;

// The kind of a font's glyph program. Values 0-6 are simple fonts, 7-11
// CID-keyed ones; the numbers are stable and callers compare ranges.
enum class GfxFontType
{
    Unknown = 0,
    Type1 = 1, // also MMType1
    Type1C = 2,
    Type1COpenType = 3,
    Type3 = 4,
    TrueType = 5,
    TrueTypeOpenType = 6,
    CIDType0 = 7,
    CIDType0C = 8,
    CIDType0COpenType = 9,
    CIDType2 = 10,
    CIDType2OpenType = 11
};

inline bool isCIDFontType(GfxFontType type)
{
    return type >= GfxFontType::CIDType0;
}

// Where the glyph program of a font comes from.
enum class FontLocKind
{
    Embedded = 0, // the stream at embFontRef
    ExternalFile = 1, // the file at path
    Resident = 2 // a PostScript printer's font named path
};

struct VELDRIN_EXPORT GfxFontLoc
{
    GfxFontLoc() = default;
    GfxFontLoc(const GfxFontLoc &) = delete;
    GfxFontLoc &operator=(const GfxFontLoc &) = delete;
    GfxFontLoc(GfxFontLoc &&other) noexcept;
    GfxFontLoc &operator=(GfxFontLoc &&other) noexcept;

    FontLocKind kind = FontLocKind::Embedded;
    GfxFontType fontType = GfxFontType::Unknown;
    Ref embFontRef = Ref::INVALID();
    std::string path;
    int faceIndex = 0;
    // Index into the substitute-name table when the font is a substitute.
    int substIndex = -1;
};

// One PDF font dictionary: its names, descriptor values, type, embedded
// program and metrics. Built only through makeFont; read-only afterwards
// except for the substitution of locateFont and the reset of a broken
// embedded reference in readEmbFontFile, so one font must not be located or
// read from two threads at once.
class VELDRIN_EXPORT GfxFont
{
public:
    enum StretchClass
    {
        StretchNotDefined = 0,
        UltraCondensed,
        ExtraCondensed,
        Condensed,
        SemiCondensed,
        Normal,
        SemiExpanded,
        Expanded,
        ExtraExpanded,
        UltraExpanded
    };
    enum WeightClass
    {
        WeightNotDefined = 0,
        W100,
        W200,
        W300,
        W400,
        W500,
        W600,
        W700,
        W800,
        W900
    };

    // Never null; the caller tests isOk.
    static std::unique_ptr<GfxFont> makeFont(XRef *xref, const char *tag, Ref ref, Dict *fontDict);
    // The type of the dictionary; *embRef receives the embedded program's
    // reference, or (-1, -1).
    static GfxFontType getFontType(XRef *xref, Dict *fontDict, Ref *embRef);

    GfxFont(const GfxFont &) = delete;
    GfxFont &operator=(const GfxFont &) = delete;
    virtual ~GfxFont();

    virtual bool isCidKeyed() const { return false; }
    virtual const CharCodeToUnicode *getToUnicode() const = 0;
    virtual int getWMode() const { return 0; }
    // Decodes the character code at the start of s: returns the bytes used
    // and reports the code, its Unicode text (owned by the font; count 0 when
    // unmapped), its advance in text space for size 1 and, for vertical
    // writing, the origin displacement.
    virtual int getNextChar(const char *s, int len, CharCode *code, const Unicode **u, int *uLen, double *dx, double *dy, double *originX, double *originY) const = 0;

    bool isOk() const { return ok; }
    const std::string &getTag() const { return tag; }
    Ref getRef() const { return ref; }
    const std::optional<std::string> &getName() const { return name; }
    const GooString *getFamily() const { return family.get(); }
    StretchClass getStretch() const { return stretch; }
    WeightClass getWeight() const { return weight; }
    GfxFontType getType() const { return type; }
    int getFlags() const { return flags; }
    const GooString *getEmbeddedFontName() const { return embFontName.get(); }
    Ref getEmbeddedFontRef() const { return embFontDropped ? Ref::INVALID() : embFontRef; }
    // Forgets the embedded program (a renderer that cannot load it), so the
    // next locateFont looks for a substitute. Fonts are shared between
    // display passes on several threads, hence the atomic flag.
    void invalidateEmbeddedFont() { embFontDropped = true; }
    const double *getFontMatrix() const { return fontMatrix; }
    const double *getFontBBox() const { return fontBBox; }
    double getMissingWidth() const { return missingWidth; }
    double getAscent() const { return ascent; }
    double getDescent() const { return descent; }
    bool hasToUnicodeMap() const { return hasToUnicode; }
    const std::string &getEncodingName() const { return encodingName; }

    bool isFixedWidth() const { return flags & fontFixedWidth; }
    bool isSerif() const { return flags & fontSerif; }
    bool isSymbolic() const { return flags & fontSymbolic; }
    bool isItalic() const { return flags & fontItalic; }
    bool isBold() const { return flags & fontBold; }

    // The name carries a subset tag: six capital letters and '+'.
    bool isSubset() const;
    std::string getNameWithoutSubsetTag() const;

    // Where the glyph program comes from; nothing when there is none. ps is
    // the asking PostScript device, if any, seen through the options it sets
    // (fonts/PSFontEmbedding.h). A substitute renames the font.
    std::optional<GfxFontLoc> locateFont(XRef *xref, const PSFontEmbedding *ps, GooString *substituteFontName);
    // A font file on disk classified by its contents.
    static std::optional<GfxFontLoc> getExternalFont(const std::string &path, bool wantCID);
    // The whole embedded program; nothing (and the embedded reference is
    // dropped) when the reference does not lead to a stream.
    std::optional<std::vector<unsigned char>> readEmbFontFile(XRef *xref);

    // The underscore form of the ligature names fi, fl, ff, ffi and ffl.
    static const char *getAlternateName(const char *name);

    // The standard names that stand in for fonts without a program, indexed
    // by getSubstituteIndex.
    static constexpr int substituteNameCount = 12;
    static const char *getSubstituteName(int index);
    // Courier, Helvetica or Times by the FixedPitch and Serif flags, styled
    // by ForceBold and Italic.
    static int getSubstituteIndex(int flags);

    static constexpr int fontFixedWidth = 0x1;
    static constexpr int fontSerif = 0x2;
    static constexpr int fontSymbolic = 0x4;
    static constexpr int fontItalic = 0x40;
    static constexpr int fontBold = 0x40000;

protected:
    GfxFont(const char *tagA, Ref refA, std::optional<std::string> &&nameA, GfxFontType typeA, Ref embFontRefA);

    void readFontDescriptor(XRef *xref, Dict *fontDict);
    // Reads the ToUnicode stream of fontDict into map (a new map when null).
    std::unique_ptr<CharCodeToUnicode> readToUnicodeCMap(Dict *fontDict, int codeBits, std::unique_ptr<CharCodeToUnicode> map);

    std::string tag;
    Ref ref;
    std::optional<std::string> name;
    std::unique_ptr<GooString> family;
    StretchClass stretch = StretchNotDefined;
    WeightClass weight = WeightNotDefined;
    GfxFontType type;
    int flags = fontSerif;
    std::unique_ptr<GooString> embFontName;
    Ref embFontRef; // fixed after construction; see embFontDropped
    std::atomic<bool> embFontDropped { false };
    double fontMatrix[6] = { 1, 0, 0, 1, 0, 0 };
    double fontBBox[4] = { 0, 0, 0, 0 };
    double missingWidth = 0;
    double ascent = 0.95;
    double descent = -0.35;
    bool ok = false;
    bool hasToUnicode = false;
    std::string encodingName;
};

// An entry of the table of names under which documents refer to the 14
// standard fonts.
struct StandardFontAlias
{
    const char *alias;
    const char *standardName;
};

// A simple font: one-byte codes, each with a glyph name, Unicode text and
// width worked out at construction; Type 3 fonts also keep their glyph
// procedures.
class VELDRIN_EXPORT Gfx8BitFont : public GfxFont
{
public:
    Gfx8BitFont(XRef *xref, const char *tagA, Ref refA, std::optional<std::string> &&nameA, GfxFontType typeA, Ref embFontRefA, Dict *fontDict);
    ~Gfx8BitFont() override;

    const CharCodeToUnicode *getToUnicode() const override;
    int getNextChar(const char *s, int len, CharCode *code, const Unicode **u, int *uLen, double *dx, double *dy, double *originX, double *originY) const override;

    // 256 glyph names by code, null where a code has none.
    const char *const *getEncoding() const { return enc; }
    bool isEncodingKnown() const { return encodingKnown; }
    bool isMacRomanBased() const { return macRomanBased; }
    double getWidth(unsigned char code) const { return widths[code]; }
    const StandardFontAlias *getStandardFontEntry() const { return standardFontEntry; }

    // The glyph of each of the 256 codes in a TrueType program (0 when the
    // program has none).
    std::vector<int> getCodeToGIDMap(const FoFiTrueType *ff) const;

    // Type 3 fonts only; null otherwise.
    Dict *getCharProcs() const;
    Object getCharProc(int code) const;
    Object getCharProcNF(int code) const;
    Dict *getResources() const;

private:
    // Returns whether the font counts as a ZapfDingbats font.
    bool readEncoding(XRef *xref, const Object &encoding, const Base14FontMetrics *metrics);
    void buildToUnicode(Dict *fontDict, const Object &encoding, bool zapfDingbats);
    void readWidths(Dict *fontDict, const Base14FontMetrics *metrics);
    void setName(int code, const char *glyphName);

    const StandardFontAlias *standardFontEntry = nullptr;
    const char *enc[256] = {};
    bool encOwned[256] = {};
    std::unique_ptr<CharCodeToUnicode> toUnicode;
    bool encodingKnown = false;
    bool macRomanBased = false;
    double widths[256] = {};
    Object charProcs;
    Object resources;
};

// A range of CIDs sharing one horizontal advance.
struct CIDWidthRange
{
    CID first;
    CID last;
    double width;
};

// A range of CIDs sharing one vertical displacement and origin.
struct CIDVerticalMetricsRange
{
    CID first;
    CID last;
    double height;
    double vx;
    double vy;
};

// A composite (Type 0) font with its CIDFont descendant: code bytes go
// through the CMap to CIDs, which select glyphs, metrics and Unicode text.
class VELDRIN_EXPORT GfxCIDFont : public GfxFont
{
public:
    GfxCIDFont(XRef *xref, const char *tagA, Ref refA, std::optional<std::string> &&nameA, GfxFontType typeA, Ref embFontRefA, Dict *fontDict);
    ~GfxCIDFont() override;

    bool isCidKeyed() const override { return true; }
    const CharCodeToUnicode *getToUnicode() const override { return toUnicode.get(); }
    int getWMode() const override;
    int getNextChar(const char *s, int len, CharCode *code, const Unicode **u, int *uLen, double *dx, double *dy, double *originX, double *originY) const override;

    // The CMap's collection; null without a CMap.
    const GooString *getCollection() const;
    double getWidth(CID cid) const;
    // The advance of the first character code of s.
    double getWidth(const char *s, int len) const;

    // The glyph of each CID for a TrueType program: empty for the identity;
    // never negative. Sets up the program's vertical substitution.
    std::vector<int> getCodeToGIDMap(FoFiTrueType *ff) const;
    // The glyph of a code point through cmap cmapIndex; in vertical writing
    // its vertical form when the program has one.
    int mapCodeToGID(const FoFiTrueType *ff, int cmapIndex, Unicode unicode, bool vertical) const;

    const std::vector<int> &getCIDToGID() const { return cidToGID; }
    const std::shared_ptr<CMap> &getCMap() const { return cMap; }
    const std::vector<CIDWidthRange> &getWidthRanges() const { return widths; }
    const std::vector<CIDVerticalMetricsRange> &getVerticalMetrics() const { return verticalMetrics; }
    double getDefaultWidth() const { return defWidth; }

private:
    void readCIDToGIDMap(Dict *descendant);
    void readWidths(Dict *descendant);
    void readVerticalMetrics(Dict *descendant);

    std::unique_ptr<GooString> collection;
    std::shared_ptr<CMap> cMap;
    std::shared_ptr<CharCodeToUnicode> toUnicode;
    double defWidth = 1.0;
    double defHeight = -1.0;
    double defVY = 0.88;
    std::vector<CIDWidthRange> widths;
    std::vector<CIDVerticalMetricsRange> verticalMetrics;
    std::vector<int> cidToGID;
};

// Glyph name to Unicode: the glyph-name tables (names), underscore
// ligatures, "uniXXXX" and "uXXXX[XX]" forms, numeric names and '.'
// variants, each as asked. Returns the number of code points written.
VELDRIN_EXPORT int parseCharName(const char *charName, Unicode *uBuf, int uLen, bool names, bool ligatures, bool numeric, bool hex, bool variants);
// A name of one or two letters and a number ("g5", "cid12" is not one), or
// with hex a hexadecimal number after at most one letter.
VELDRIN_EXPORT bool parseNumericGlyphName(const char *name, bool hex, unsigned int *value);
