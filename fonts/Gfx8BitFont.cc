/*
 * Turns the dictionary of a simple font, whose character codes are single bytes, into 256-entry
 * tables of glyph names, Unicode text and widths. The constructor fills them in a fixed order:
 * built-in metrics and descriptor, font matrix, glyph names, then Unicode and widths, which are
 * both derived from the names. Later calls only read these tables: getNextChar decodes one byte of
 * a string, getCodeToGIDMap matches the codes to the glyphs of a TrueType program, and the Type 3
 * getters find glyph procedures by name. Parsing of numbers and Unicode values hidden in glyph
 * names is kept in free functions, which buildToUnicode uses when the name tables fail.
 */
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/Error.h"
#include "base/Memory.h"
#include "base/UTF.h"
#include "fonts/BuiltinFontWidths.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/FoFiEncodings.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/FoFiType1.h"
#include "fonts/FoFiType1C.h"
#include "fonts/FontEncodingTables.h"
#include "fonts/GfxFont.h"
#include "fonts/GlobalParams.h"
#include "fonts/SimpleFontEncodings.h"
#include "syntax/Dict.h"

// The built-in metrics of one standard font, in 1/1000 of the text space
// unit.
struct Base14FontMetrics
{
    const char *name;
    // 256 glyph names indexed by character code, with null for an unused code. The table is shared
    // and not owned, so names taken from it must not be freed.
    const char *const *encoding;
    const char *encodingName;
    // Ascent and descent are relative to the baseline, so descent is negative. The constructor
    // scales both by 0.001: 629 becomes 0.629.
    short ascent;
    short descent;
    // Left, bottom, right and top, in the same order as the fontBBox array they are copied to.
    short bbox[4];
    // Takes a glyph name and its length and gives null for a glyph that the standard font lacks,
    // so callers must test the result.
    Base14WidthLookup lookupWidth;
};

namespace {

// The order of the records matters: substituteMetrics refers to them by position, so inserting or
// moving one means updating those numbers too. Each name must also equal the standardName used in
// the alias table.
const Base14FontMetrics base14Metrics[] = {
    { "Courier", fofiType1StandardEncoding, "Standard", 629, -157, { -23, -250, 715, 805 }, CourierWidths::lookupBase14Width },
    { "Courier-Bold", fofiType1StandardEncoding, "Standard", 629, -157, { -113, -250, 749, 801 }, CourierBoldWidths::lookupBase14Width },
    { "Courier-BoldOblique", fofiType1StandardEncoding, "Standard", 629, -157, { -57, -250, 869, 801 }, CourierBoldObliqueWidths::lookupBase14Width },
    { "Courier-Oblique", fofiType1StandardEncoding, "Standard", 629, -157, { -27, -250, 849, 805 }, CourierObliqueWidths::lookupBase14Width },
    { "Helvetica", fofiType1StandardEncoding, "Standard", 718, -207, { -166, -225, 1000, 931 }, HelveticaWidths::lookupBase14Width },
    { "Helvetica-Bold", fofiType1StandardEncoding, "Standard", 718, -207, { -170, -228, 1003, 962 }, HelveticaBoldWidths::lookupBase14Width },
    { "Helvetica-BoldOblique", fofiType1StandardEncoding, "Standard", 718, -207, { -174, -228, 1114, 962 }, HelveticaBoldObliqueWidths::lookupBase14Width },
    { "Helvetica-Oblique", fofiType1StandardEncoding, "Standard", 718, -207, { -170, -225, 1116, 931 }, HelveticaObliqueWidths::lookupBase14Width },
    { "Symbol", symbolEncoding, "Symbol", 1010, -293, { -180, -293, 1090, 1010 }, SymbolWidths::lookupBase14Width },
    { "Times-Bold", fofiType1StandardEncoding, "Standard", 683, -217, { -168, -218, 1000, 935 }, TimesBoldWidths::lookupBase14Width },
    { "Times-BoldItalic", fofiType1StandardEncoding, "Standard", 683, -217, { -200, -218, 996, 921 }, TimesBoldItalicWidths::lookupBase14Width },
    { "Times-Italic", fofiType1StandardEncoding, "Standard", 683, -217, { -169, -217, 1010, 883 }, TimesItalicWidths::lookupBase14Width },
    { "Times-Roman", fofiType1StandardEncoding, "Standard", 683, -217, { -168, -218, 1000, 898 }, TimesRomanWidths::lookupBase14Width },
    { "ZapfDingbats", zapfDingbatsEncoding, "ZapfDingbats", 820, -143, { -1, -143, 981, 820 }, ZapfDingbatsWidths::lookupBase14Width },
};

// Sorted by alias in byte order.
const StandardFontAlias standardFontAliases[] = {
    { "Arial", "Helvetica" },
    { "Arial,Bold", "Helvetica-Bold" },
    { "Arial,BoldItalic", "Helvetica-BoldOblique" },
    { "Arial,Italic", "Helvetica-Oblique" },
    { "Arial-Bold", "Helvetica-Bold" },
    { "Arial-BoldItalic", "Helvetica-BoldOblique" },
    { "Arial-BoldItalicMT", "Helvetica-BoldOblique" },
    { "Arial-BoldMT", "Helvetica-Bold" },
    { "Arial-Italic", "Helvetica-Oblique" },
    { "Arial-ItalicMT", "Helvetica-Oblique" },
    { "ArialMT", "Helvetica" },
    { "Courier", "Courier" },
    { "Courier,Bold", "Courier-Bold" },
    { "Courier,BoldItalic", "Courier-BoldOblique" },
    { "Courier,Italic", "Courier-Oblique" },
    { "Courier-Bold", "Courier-Bold" },
    { "Courier-BoldOblique", "Courier-BoldOblique" },
    { "Courier-Oblique", "Courier-Oblique" },
    { "CourierNew", "Courier" },
    { "CourierNew,Bold", "Courier-Bold" },
    { "CourierNew,BoldItalic", "Courier-BoldOblique" },
    { "CourierNew,Italic", "Courier-Oblique" },
    { "CourierNew-Bold", "Courier-Bold" },
    { "CourierNew-BoldItalic", "Courier-BoldOblique" },
    { "CourierNew-Italic", "Courier-Oblique" },
    { "CourierNewPS-BoldItalicMT", "Courier-BoldOblique" },
    { "CourierNewPS-BoldMT", "Courier-Bold" },
    { "CourierNewPS-ItalicMT", "Courier-Oblique" },
    { "CourierNewPSMT", "Courier" },
    { "Helvetica", "Helvetica" },
    { "Helvetica,Bold", "Helvetica-Bold" },
    { "Helvetica,BoldItalic", "Helvetica-BoldOblique" },
    { "Helvetica,Italic", "Helvetica-Oblique" },
    { "Helvetica-Bold", "Helvetica-Bold" },
    { "Helvetica-BoldItalic", "Helvetica-BoldOblique" },
    { "Helvetica-BoldOblique", "Helvetica-BoldOblique" },
    { "Helvetica-Italic", "Helvetica-Oblique" },
    { "Helvetica-Oblique", "Helvetica-Oblique" },
    { "Symbol", "Symbol" },
    { "Symbol,Bold", "Symbol" },
    { "Symbol,BoldItalic", "Symbol" },
    { "Symbol,Italic", "Symbol" },
    { "SymbolMT", "Symbol" },
    { "SymbolMT,Bold", "Symbol" },
    { "SymbolMT,BoldItalic", "Symbol" },
    { "SymbolMT,Italic", "Symbol" },
    { "Times-Bold", "Times-Bold" },
    { "Times-BoldItalic", "Times-BoldItalic" },
    { "Times-Italic", "Times-Italic" },
    { "Times-Roman", "Times-Roman" },
    { "TimesNewRoman", "Times-Roman" },
    { "TimesNewRoman,Bold", "Times-Bold" },
    { "TimesNewRoman,BoldItalic", "Times-BoldItalic" },
    { "TimesNewRoman,Italic", "Times-Italic" },
    { "TimesNewRoman-Bold", "Times-Bold" },
    { "TimesNewRoman-BoldItalic", "Times-BoldItalic" },
    { "TimesNewRoman-Italic", "Times-Italic" },
    { "TimesNewRomanPS", "Times-Roman" },
    { "TimesNewRomanPS-Bold", "Times-Bold" },
    { "TimesNewRomanPS-BoldItalic", "Times-BoldItalic" },
    { "TimesNewRomanPS-BoldItalicMT", "Times-BoldItalic" },
    { "TimesNewRomanPS-BoldMT", "Times-Bold" },
    { "TimesNewRomanPS-Italic", "Times-Italic" },
    { "TimesNewRomanPS-ItalicMT", "Times-Italic" },
    { "TimesNewRomanPSMT", "Times-Roman" },
    { "TimesNewRomanPSMT,Bold", "Times-Bold" },
    { "TimesNewRomanPSMT,BoldItalic", "Times-BoldItalic" },
    { "TimesNewRomanPSMT,Italic", "Times-Italic" },
    { "ZapfDingbats", "ZapfDingbats" },
};
constexpr int standardFontAliasCount = sizeof(standardFontAliases) / sizeof(standardFontAliases[0]);

// The records of base14Metrics in the order of the substitute-name table.
const int substituteMetrics[GfxFont::substituteNameCount] = { 0, 3, 1, 2, 4, 7, 5, 6, 12, 11, 9, 10 };

// Binary search by strcmp, which works only while the alias table stays in byte order. In that
// order a comma comes before a hyphen and a hyphen before letters, hence "Arial,Bold",
// "Arial-Bold", "ArialMT". The match is exact, so a subset prefix or a stray space gives null.
const StandardFontAlias *findStandardFontAlias(const std::string &fontName)
{
    int lo = 0;
    int hi = standardFontAliasCount;
    // While the loop runs, the name is not below the entry at lo, unless lo is still 0, and it is
    // below the entry at hi, if there is one. It stops with one candidate left, which the final
    // comparison accepts or rejects.
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (std::strcmp(fontName.c_str(), standardFontAliases[mid].alias) >= 0) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return fontName == standardFontAliases[lo].alias ? &standardFontAliases[lo] : nullptr;
}

// A linear scan by exact standard name, giving null if there is no such record. The result points
// into the static table, so it stays valid for the whole run.
const Base14FontMetrics *findBase14Metrics(const char *standardName)
{
    for (const Base14FontMetrics &metrics : base14Metrics) {
        if (std::strcmp(metrics.name, standardName) == 0) {
            return &metrics;
        }
    }
    return nullptr;
}

// Returns 0 both for an unknown name and when globalParams does not exist yet. In the latter case
// every glyph name counts as unknown and buildToUnicode falls back to parsing names and codes.
Unicode mapNameToUnicodeText(const char *name)
{
    return globalParams ? globalParams->mapNameToUnicodeText(name) : 0;
}

Unicode mapNameToUnicodeAll(const char *name)
{
    return globalParams ? globalParams->mapNameToUnicodeAll(name) : 0;
}

bool isHexDigit(char c)
{
    // The cast is required: std::isxdigit has undefined behavior for negative values, which a
    // plain char above 127 can have.
    return std::isxdigit(static_cast<unsigned char>(c));
}

bool isHexLetter(char c)
{
    return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isAsciiLetter(char c)
{
    // Explicit ranges keep the answer independent of the locale, and bytes above 127 are not
    // letters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAsciiAlnum(char c)
{
    return isAsciiLetter(c) || (c >= '0' && c <= '9');
}

// Names such as "Cb5" or "7F" that only make sense as hexadecimal codes.
bool looksLikeHexName(const char *name)
{
    const size_t n = std::strlen(name);
    if (n == 3) {
        // At least one of the two digits must be a letter. "A12" is refused because it reads
        // equally well as a letter followed by decimal 12.
        return isAsciiLetter(name[0]) && isHexDigit(name[1]) && isHexDigit(name[2]) && (isHexLetter(name[1]) || isHexLetter(name[2]));
    }
    if (n == 2) {
        // Only the second character is required to be a letter, so "7F" qualifies while "F7" and
        // "41" do not.
        return isHexDigit(name[0]) && isHexDigit(name[1]) && isHexLetter(name[1]);
    }
    return false;
}

// Differences that name every glyph by a number, starting at a code below 6.
bool usesNumericNames(const Object &encoding, bool hex)
{
    if (!encoding.isDict()) {
        return false;
    }
    Object diffs = encoding.dictLookup("Differences");
    if (!diffs.isArray()) {
        return false;
    }
    // Every number in the array has to be below 6, not just the first. [1 /G01 /G02] passes, while
    // [32 /G20] fails at its first entry, and one name that does not parse rejects the whole
    // array.
    for (int i = 0; i < diffs.arrayGetLength(); ++i) {
        Object e = diffs.arrayGet(i);
        if (e.isInt()) {
            if (e.getInt() >= 6) {
                return false;
            }
        } else if (!e.isName() || !parseNumericGlyphName(e.getName(), hex, nullptr)) {
            return false;
        }
    }
    return true;
}

bool isHexString(const char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (!isHexDigit(s[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// Reads a number out of a glyph name after skipping a letter prefix. In decimal, up to two letters
// may precede it, so "a65" gives 65. In hexadecimal the name must be two digits, or one letter and
// two digits, so "Cb5" gives 0xb5, or 181. Pass null for value to test the form only; on failure
// value is not written.
bool parseNumericGlyphName(const char *name, bool hex, unsigned int *value)
{
    const char *p = name;
    int base = 10;
    if (hex) {
        size_t n = 0;
        // Measures the leading run of letters and digits, because the length alone tells whether
        // there is a prefix: three characters mean one prefix letter, two mean none.
        while (isAsciiAlnum(p[n])) {
            ++n;
        }
        if (n == 3 && isAsciiLetter(p[0])) {
            ++p;
        } else if (n != 2) {
            return false;
        }
        base = 16;
    } else {
        if (isAsciiLetter(*p)) {
            ++p;
            if (isAsciiLetter(*p)) {
                ++p;
            }
        }
    }
    char *end = nullptr;
    const long v = std::strtol(p, &end, base);
    // strtol consumed nothing, so there were no digits after the prefix.
    if (end == p) {
        return false;
    }
    // Punctuation may follow the number, but another letter or digit means that the name is not a
    // plain number. In hexadecimal mode "7G" stops at G and is refused here.
    for (const char *rest = end; *rest; ++rest) {
        if (isAsciiAlnum(*rest)) {
            return false;
        }
    }
    if (value) {
        *value = static_cast<unsigned int>(v);
    }
    return true;
}

// Writes the text that a glyph name stands for to uBuf and returns its length, at most uLen, or 0
// if the name makes no sense. The forms are tried in order: variant suffix, ligature, name table,
// "uni" and "u" codes, and finally plain numbers. The flags switch off steps that a caller or an
// outer level has already handled.
int parseCharName(const char *charName, Unicode *uBuf, int uLen, bool names, bool ligatures, bool numeric, bool hex, bool variants)
{
    if (uLen <= 0) {
        error(internalError, -1, "Zero-length output buffer (recursion overflow?) in parseCharName, component \"{0:s}\"", charName);
        return 0;
    }
    if (variants) {
        // Everything from the first dot on is dropped, so "A.sc" is read as "A". A name that
        // starts with a dot, such as ".notdef", has no text.
        if (const char *dot = std::strchr(charName, '.')) {
            if (dot == charName) {
                return 0;
            }
            const std::string main(charName, static_cast<size_t>(dot - charName));
            // The name table is switched on here even if the caller disabled it, because the
            // shortened name has not been looked up yet. Turning variants off ends the recursion
            // after one level.
            return parseCharName(main.c_str(), uBuf, uLen, true, ligatures, numeric, hex, false);
        }
    }
    // "f_i" is split at underscores and the text of its parts is joined. Empty parts, as in
    // "f__i", are skipped.
    if (ligatures && std::strchr(charName, '_')) {
        const std::string name(charName);
        int n = 0;
        size_t start = 0;
        while (start <= name.size() && n < uLen) {
            size_t end = name.find('_', start);
            if (end == std::string::npos) {
                end = name.size();
            }
            if (end > start) {
                const std::string component = name.substr(start, end - start);
                // Each component writes behind the previous ones and gets only the remaining room,
                // which the loop condition keeps above zero. With ligatures off, a component
                // cannot be split again.
                const int m = parseCharName(component.c_str(), uBuf + n, uLen - n, true, false, numeric, hex, variants);
                if (m == 0) {
                    error(syntaxWarning, -1, "Could not parse ligature component \"{0:s}\" of \"{1:s}\" in parseCharName", component.c_str(), charName);
                }
                n += m;
            }
            start = end + 1;
        }
        return n;
    }
    if (names) {
        if (const Unicode u = mapNameToUnicodeText(charName)) {
            uBuf[0] = u;
            return 1;
        }
    }
    const size_t n = std::strlen(charName);
    // "uni" followed by groups of four hexadecimal digits, hence a length of 7, 11, 15 and so on:
    // "uni00660069" has 11 characters and gives U+0066 and U+0069. Groups that are not hexadecimal
    // or lie in the surrogate range are left out.
    if (n >= 7 && n % 4 == 3 && std::strncmp(charName, "uni", 3) == 0) {
        int count = 0;
        for (size_t i = 3; i + 4 <= n && count < uLen; i += 4) {
            if (isHexString(charName + i, 4)) {
                const Unicode u = static_cast<Unicode>(std::strtoul(std::string(charName + i, 4).c_str(), nullptr, 16));
                if (u < 0xd800 || (u >= 0xe000 && u <= 0xffff)) {
                    uBuf[count++] = u;
                }
            }
        }
        return count;
    }
    // "u" with four to six hexadecimal digits names a single character, so "u1F600" gives U+1F600.
    // Surrogates and values above U+10FFFF fall through to the numeric step.
    if (n >= 5 && n <= 7 && charName[0] == 'u' && isHexString(charName + 1, n - 1)) {
        const Unicode u = static_cast<Unicode>(std::strtoul(charName + 1, nullptr, 16));
        if (u < 0xd800 || (u >= 0xe000 && u <= 0x10ffff)) {
            uBuf[0] = u;
            return 1;
        }
    }
    if (numeric) {
        unsigned int value;
        if (parseNumericGlyphName(charName, hex, &value)) {
            uBuf[0] = value;
            return 1;
        }
    }
    return 0;
}

// Later steps depend on earlier ones, so their order must be kept: the widths of a Type 3 font
// need the font matrix, and both the Unicode map and the built-in widths need the glyph names.
// Invalid entries leave defaults in place and do not make the construction fail.
Gfx8BitFont::Gfx8BitFont(XRef *xref, const char *tagA, Ref refA, std::optional<std::string> &&nameA, GfxFontType typeA, Ref embFontRefA, Dict *fontDict)
    : GfxFont(tagA, refA, std::move(nameA), typeA, embFontRefA), charProcs(objNull), resources(objNull)
{
    const Base14FontMetrics *metrics = nullptr;
    if (name) {
        std::string key;
        // Spaces are removed before the lookup, since the aliases have none: "Times New Roman" is
        // found as "TimesNewRoman".
        for (char c : *name) {
            if (c != ' ') {
                key += c;
            }
        }
        standardFontEntry = findStandardFontAlias(key);
        if (standardFontEntry) {
            metrics = findBase14Metrics(standardFontEntry->standardName);
        }
    }

    auto useMetrics = [this](const Base14FontMetrics &m) {
        ascent = 0.001 * m.ascent;
        descent = 0.001 * m.descent;
        for (int i = 0; i < 4; ++i) {
            fontBBox[i] = 0.001 * m.bbox[i];
        }
    };
    // The built-in values are set before the descriptor is read, so that they serve as defaults
    // for a standard font with an embedded program.
    if (metrics) {
        useMetrics(*metrics);
    }
    readFontDescriptor(xref, fontDict);
    // Without an embedded program the built-in metrics are applied again, overriding whatever the
    // descriptor put in their place.
    if (metrics && getEmbeddedFontRef() == Ref::INVALID()) {
        useMetrics(*metrics);
    }

    // Must come before readWidths, which scales Type 3 widths by the first element. Elements that
    // are missing or not numbers keep their defaults.
    if (Object matrix = fontDict->lookup("FontMatrix"); matrix.isArray()) {
        for (int i = 0; i < 6 && i < matrix.arrayGetLength(); ++i) {
            if (Object value = matrix.arrayGet(i); value.isNum()) {
                fontMatrix[i] = value.getNum();
            }
        }
    }

    // The bounding box of a Type 3 font comes from the font dictionary and is stored unscaled.
    // Invalid CharProcs or Resources are set to null, which the getters report as absent.
    if (type == GfxFontType::Type3) {
        if (Object bbox = fontDict->lookup("FontBBox"); bbox.isArray()) {
            for (int i = 0; i < 4 && i < bbox.arrayGetLength(); ++i) {
                if (Object value = bbox.arrayGet(i); value.isNum()) {
                    fontBBox[i] = value.getNum();
                }
            }
        }
        charProcs = fontDict->lookup("CharProcs");
        if (!charProcs.isDict()) {
            error(syntaxError, -1, "Missing or invalid CharProcs dictionary in Type 3 font");
            charProcs.setToNull();
        }
        resources = fontDict->lookup("Resources");
        if (!resources.isDict()) {
            resources.setToNull();
        }
    }

    Object encoding = fontDict->lookup("Encoding");
    // Fills enc first; the next two calls read it. The encoding object is passed on as well,
    // because buildToUnicode looks at its Differences again.
    const bool zapfDingbats = readEncoding(xref, encoding, metrics);
    buildToUnicode(fontDict, encoding, zapfDingbats);
    readWidths(fontDict, metrics);
    ok = true;
}

Gfx8BitFont::~Gfx8BitFont()
{
    for (int code = 0; code < 256; ++code) {
        // Only names copied by setName are freed. The others point into static tables.
        if (encOwned[code]) {
            std::free(const_cast<char *>(enc[code]));
        }
    }
}

// Stores a private copy of the name and releases an earlier copy. The code must be within 0 to
// 255, and glyphName must not be the string already owned by that slot, since that one is freed
// before the copy is made.
void Gfx8BitFont::setName(int code, const char *glyphName)
{
    if (encOwned[code]) {
        std::free(const_cast<char *>(enc[code]));
    }
    enc[code] = copyString(glyphName);
    encOwned[code] = true;
}

// Chooses a base table, copies it to enc and lays Differences over it. The base comes from the
// first source that has one: a ZapfDingbats font name, the dictionary, the embedded program, the
// standard font's metrics, or a default for the font type. Returns true only for the ZapfDingbats
// name.
bool Gfx8BitFont::readEncoding(XRef *xref, const Object &encoding, const Base14FontMetrics *metrics)
{
    const char *const *base = nullptr;
    const char *baseName = nullptr;
    bool zapfDingbats = false;
    bool fromProgram = false;

    // Testing the end of the name also accepts a subset prefix, as in "ABCDEF+ZapfDingbats". Such
    // a font ignores the base encoding in its dictionary, though Differences still apply.
    if (name && name->size() >= 12 && name->ends_with("ZapfDingbats")) {
        base = zapfDingbatsEncoding;
        baseName = "ZapfDingbats";
        encodingKnown = true;
        zapfDingbats = true;
    } else {
        // The entry can be a name or a dictionary with a base name. Any name other than the three
        // tested leaves base null, so that the later sources decide.
        Object baseEncoding = encoding.isDict() ? encoding.dictLookup("BaseEncoding") : encoding.copy();
        if (baseEncoding.isName("MacRomanEncoding")) {
            base = macRomanEncoding;
            baseName = "MacRoman";
            encodingKnown = true;
            macRomanBased = true;
        } else if (baseEncoding.isName("MacExpertEncoding")) {
            base = macExpertEncoding;
            baseName = "MacExpert";
            encodingKnown = true;
        } else if (baseEncoding.isName("WinAnsiEncoding")) {
            base = winAnsiEncoding;
            baseName = "WinAnsi";
            encodingKnown = true;
        }
    }

    // The parsers' encodings point into them, so they live until the names
    // are copied.
    std::optional<std::vector<unsigned char>> program;
    std::unique_ptr<FoFiType1> type1;
    std::unique_ptr<FoFiType1C> type1C;
    // The program is read even if the base is already known, because its own font name is wanted
    // too. Its encoding is used only while base is still null.
    if ((type == GfxFontType::Type1 || type == GfxFontType::Type1C) && getEmbeddedFontRef() != Ref::INVALID()) {
        program = readEmbFontFile(xref);
        if (program && !program->empty() && program->size() <= static_cast<size_t>(INT_MAX)) {
            const int length = static_cast<int>(program->size());
            if (type == GfxFontType::Type1) {
                type1 = FoFiType1::make(program->data(), length);
                const std::string programName = type1->getName();
                if (!programName.empty()) {
                    embFontName = std::make_unique<GooString>(programName);
                }
                if (!base) {
                    base = type1->getEncoding();
                    fromProgram = true;
                }
            } else if ((type1C = FoFiType1C::make(program->data(), length))) {
                if (const char *programName = type1C->getName()) {
                    embFontName = std::make_unique<GooString>(programName);
                }
                if (!base) {
                    base = type1C->getEncoding();
                    fromProgram = true;
                }
            }
        }
    }

    // The two type defaults leave encodingKnown unset because they are guesses. For a TrueType
    // font, getCodeToGIDMap then goes through the character codes instead of these names, unless
    // Differences set the flag.
    if (!base) {
        if (metrics && getEmbeddedFontRef() == Ref::INVALID()) {
            base = metrics->encoding;
            baseName = metrics->encodingName;
            encodingKnown = true;
        } else if (type == GfxFontType::TrueType) {
            base = winAnsiEncoding;
            baseName = "WinAnsi";
        } else {
            base = fofiType1StandardEncoding;
            baseName = "Standard";
        }
    }
    encodingName = fromProgram ? "Builtin" : baseName;

    for (int code = 0; code < 256; ++code) {
        if (!base[code]) {
            continue;
        }
        // Names from the program are copied because the parser is destroyed on return; names from
        // static tables can be shared.
        if (fromProgram) {
            setName(code, base[code]);
        } else {
            enc[code] = base[code];
        }
    }
    // Codes that the program's encoding leaves empty get the standard name. These are static
    // strings and stay unowned.
    if (type == GfxFontType::Type1C && fromProgram) {
        for (int code = 0; code < 256; ++code) {
            if (!enc[code]) {
                enc[code] = fofiType1StandardEncoding[code];
            }
        }
    }

    Object diffs = encoding.isDict() ? encoding.dictLookup("Differences") : Object::null();
    if (diffs.isArray()) {
        encodingName = "Custom";
        encodingKnown = true;
        // A number sets the current code and each following name takes the next one: [65 /A /B 97
        // /a] assigns 65, 66 and 97.
        int code = 0;
        for (int i = 0; i < diffs.arrayGetLength(); ++i) {
            Object e = diffs.arrayGet(i);
            if (e.isInt()) {
                code = e.getInt();
            } else if (e.isName()) {
                // Names outside the table are dropped without advancing the code, so after 255 it
                // rests at 256 until another number appears.
                if (code >= 0 && code <= 255) {
                    setName(code, e.getName());
                    ++code;
                }
            } else {
                error(syntaxError, -1, "Wrong type in font encoding resource differences ({0:s})", e.getTypeName());
            }
        }
    }
    return zapfDingbats;
}

// Builds the map from codes to text in stages: a table lookup for each glyph name, expansion of
// presentation forms, guesses for what is left, and last the font's own ToUnicode data.
void Gfx8BitFont::buildToUnicode(Dict *fontDict, const Object &encoding, bool zapfDingbats)
{
    Unicode table[256] = {};
    bool missingName = false;
    bool hex = false;
    for (int code = 0; code < 256; ++code) {
        const char *glyphName = enc[code];
        if (!glyphName) {
            continue;
        }
        table[code] = zapfDingbats ? mapNameToUnicodeAll(glyphName) : mapNameToUnicodeText(glyphName);
        // ".notdef" is expected to have no text, so it does not count as an unknown name and does
        // not trigger the guessing below.
        if (table[code] == 0 && std::strcmp(glyphName, ".notdef") != 0) {
            missingName = true;
            // One such name switches all names to hexadecimal. The base matters: "Cb5" is 181 in
            // hexadecimal, but in decimal two letters would be skipped and 5 remain.
            if (looksLikeHexName(glyphName)) {
                hex = true;
            }
        }
    }
    // Needs the final value of hex, so it has to follow the complete scan.
    const bool numeric = usesNumericNames(encoding, hex);

    toUnicode = CharCodeToUnicode::createFrom8BitTable(table);

    for (int code = 0; code < 256; ++code) {
        if (!isPresentationFormChar(table[code])) {
            continue;
        }
        int length = 0;
        Unicode *normalized = unicodeNormalizeNFKC(&table[code], 1, &length, nullptr);
        // Only an expansion to several characters replaces the entry, as when NFKC turns the
        // ligature U+FB01 into "f" and "i". A single-character result is ignored and the original
        // kept.
        if (length >= 2) {
            toUnicode->assignSequence(code, normalized, length);
        }
        std::free(normalized);
    }

    // One glyph name that no table knows suggests names of the producer's own
    // making; the codes themselves are then the best guess for the rest.
    if (missingName) {
        for (int code = 0; code < 256; ++code) {
            if (table[code] != 0) {
                continue;
            }
            Unicode text[8];
            int n = 0;
            if (enc[code] && std::strcmp(enc[code], ".notdef") != 0) {
                // The name table is off because this whole name has just failed there;
                // parseCharName turns it on again for the parts of a ligature or variant name.
                n = parseCharName(enc[code], text, 8, false, true, numeric, hex, true);
            }
            // Codes without a usable name stand for themselves, so an unnamed code 65 becomes "A".
            if (n == 0) {
                text[0] = static_cast<Unicode>(code);
                n = 1;
            }
            toUnicode->assignSequence(code, text, n);
        }
    }

    // The map built from names is handed over and replaced by the result. getNextChar and
    // getCodeToGIDMap use that result without a null check.
    toUnicode = readToUnicodeCMap(fontDict, 16, std::move(toUnicode));
}

// Fills the advance widths from the Widths array or, if there is none, from built-in metrics by
// glyph name. Codes that neither source covers keep the descriptor's missing width.
void Gfx8BitFont::readWidths(Dict *fontDict, const Base14FontMetrics *metrics)
{
    for (double &w : widths) {
        w = 0.001 * missingWidth;
    }

    int firstChar = 0;
    if (Object obj = fontDict->lookup("FirstChar"); obj.isInt() && obj.getInt() >= 0 && obj.getInt() <= 255) {
        firstChar = obj.getInt();
    }
    int lastChar = 255;
    if (Object obj = fontDict->lookup("LastChar"); obj.isInt()) {
        lastChar = obj.getInt();
    }
    // Type 3 widths are in the font's own glyph space and scaled by its matrix; other fonts use
    // thousandths, so 500 becomes 0.5.
    const double multiplier = type == GfxFontType::Type3 ? fontMatrix[0] : 0.001;

    Object array = fontDict->lookup("Widths");
    if (array.isArray()) {
        // The font is taken as fixed-width until two nonzero widths differ. Zero widths are
        // ignored, since unused codes often have them.
        flags |= fontFixedWidth;
        if (lastChar < 0 || lastChar > 254) {
            lastChar = 255;
        }
        const int length = array.arrayGetLength();
        // A short array limits the range: with a first code of 32 and 10 widths, the last code
        // becomes 41. An empty array puts it below the first code and the loop does not run.
        if (length < lastChar - firstChar + 1) {
            lastChar = firstChar + length - 1;
        }
        bool haveReference = false;
        double reference = 0;
        for (int code = firstChar; code <= lastChar; ++code) {
            Object value = array.arrayGet(code - firstChar);
            if (!value.isNum()) {
                continue;
            }
            widths[code] = value.getNum() * multiplier;
            if (widths[code] == 0) {
                continue;
            }
            if (!haveReference) {
                reference = widths[code];
                haveReference = true;
            } else if (std::fabs(widths[code] - reference) > 0.00001) {
                flags &= ~fontFixedWidth;
            }
        }
        return;
    }

    // A font that is not one of the standard ones borrows the widths of a substitute chosen from
    // its flags. Index 5, for example, leads to record 7, Helvetica-Oblique.
    if (!metrics) {
        metrics = &base14Metrics[substituteMetrics[getSubstituteIndex(flags)]];
    }
    // Code 32 gets the width of a space even if the encoding gives it no name. A known name at
    // that code overrides it in the loop below.
    if (const Base14WidthEntry *space = metrics->lookupWidth("space", 5)) {
        widths[32] = 0.001 * space->width;
    }
    for (int code = 0; code < 256; ++code) {
        if (!enc[code]) {
            continue;
        }
        if (const Base14WidthEntry *entry = metrics->lookupWidth(enc[code], std::strlen(enc[code]))) {
            widths[code] = 0.001 * entry->width;
        }
    }
}

// The map still belongs to the font, so callers must not delete it.
const CharCodeToUnicode *Gfx8BitFont::getToUnicode() const
{
    return toUnicode.get();
}

// Decodes one byte and returns the number of bytes used, which is 1 even for an empty string. That
// case reports code 0, so a loop must check the remaining length itself. Only the horizontal
// advance is set, because simple fonts have no vertical writing.
int Gfx8BitFont::getNextChar(const char *s, int len, CharCode *code, const Unicode **u, int *uLen, double *dx, double *dy, double *originX, double *originY) const
{
    const CharCode c = len > 0 ? static_cast<unsigned char>(s[0]) : 0;
    *code = c;
    *u = nullptr;
    *uLen = toUnicode->lookupUnicode(c, u);
    *dx = widths[c];
    *dy = *originX = *originY = 0;
    return 1;
}

// Gives the glyph index for each of the 256 codes, with 0 for no glyph. A font with a known
// encoding goes mainly by glyph names, while other TrueType fonts pass the codes straight to a
// cmap. Codes still without a glyph are then looked up by name in the font program.
std::vector<int> Gfx8BitFont::getCodeToGIDMap(const FoFiTrueType *ff) const
{
    std::vector<int> map(256, 0);

    int unicodeCmap = -1;
    int macRomanCmap = -1;
    int msSymbolCmap = -1;
    for (int i = 0; i < ff->getNumCmaps(); ++i) {
        const int platform = ff->getCmapPlatform(i);
        const int encoding = ff->getCmapEncoding(i);
        // Platform 0 and Windows encoding 1 are Unicode cmaps, 1/0 is Mac Roman and 3/0 is Windows
        // symbol. If several match, the last one is used.
        if (platform == 0 || (platform == 3 && encoding == 1)) {
            unicodeCmap = i;
        } else if (platform == 1 && encoding == 0) {
            macRomanCmap = i;
        } else if (platform == 3 && encoding == 0) {
            msSymbolCmap = i;
        }
    }

    auto mapDirect = [&](int cmap) {
        for (int code = 0; code < 256; ++code) {
            int gid = ff->mapCodeToGID(cmap, static_cast<unsigned int>(code));
            // Symbol cmaps often place their glyphs in the private range from U+F000, so code 0x41
            // is tried again as 0xF041.
            if (gid == 0) {
                gid = ff->mapCodeToGID(cmap, 0xf000u + static_cast<unsigned int>(code));
            }
            map[code] = gid;
        }
    };
    auto mapMacRoman = [&]() {
        for (int code = 0; code < 256; ++code) {
            // An unnamed code is marked -1, and a name without a Mac Roman code keeps its 0. The
            // final loop treats both as not found.
            if (!enc[code]) {
                map[code] = -1;
            } else if (const CharCode c = globalParams ? globalParams->getMacRomanCharCode(enc[code]) : 0) {
                map[code] = ff->mapCodeToGID(macRomanCmap, c);
            }
        }
    };

    if (encodingKnown || type == GfxFontType::Type1) {
        if (unicodeCmap >= 0) {
            for (int code = 0; code < 256; ++code) {
                Unicode u = enc[code] ? mapNameToUnicodeAll(enc[code]) : 0;
                // A name without a Unicode value falls back to the first character of the code's
                // text, which may come from the font's ToUnicode data. Without either, -1 leaves
                // the code to the name lookup at the end.
                if (u == 0) {
                    const Unicode *text = nullptr;
                    if (toUnicode->lookupUnicode(static_cast<CharCode>(code), &text) == 0) {
                        map[code] = -1;
                        continue;
                    }
                    u = text[0];
                }
                map[code] = ff->mapCodeToGID(unicodeCmap, u);
            }
        } else if (macRomanBased && macRomanCmap >= 0) {
            mapMacRoman();
        } else if (isSymbolic() && msSymbolCmap >= 0) {
            mapDirect(msSymbolCmap);
        } else if (isSymbolic() && macRomanCmap >= 0) {
            mapDirect(macRomanCmap);
        } else if (macRomanCmap >= 0) {
            mapMacRoman();
        } else {
            // No cmap was recognized, so the first one is used with the plain codes.
            mapDirect(0);
        }
    } else if (msSymbolCmap >= 0) {
        mapDirect(msSymbolCmap);
    } else if (macRomanCmap >= 0) {
        mapDirect(macRomanCmap);
    } else {
        mapDirect(0);
    }

    for (int code = 0; code < 256; ++code) {
        // Catches both -1 and 0, so a glyph absent from the cmap can still be found by its name.
        if (map[code] <= 0 && enc[code]) {
            map[code] = ff->mapNameToGID(enc[code]);
        }
        // Devices index glyph tables with these, so "no glyph" is 0.
        if (map[code] < 0) {
            map[code] = 0;
        }
    }
    return map;
}

// Null for fonts other than Type 3 and for a Type 3 font without valid procedures. The dictionary
// remains owned by the font.
Dict *Gfx8BitFont::getCharProcs() const
{
    return charProcs.isDict() ? charProcs.getDict() : nullptr;
}

// Goes from the code to its glyph name and from there to the procedure, following a reference. An
// invalid code, an unnamed code or a font without procedures gives a null object.
Object Gfx8BitFont::getCharProc(int code) const
{
    if (code < 0 || code > 255 || !enc[code] || !charProcs.isDict()) {
        return Object::null();
    }
    return charProcs.dictLookup(enc[code]);
}

// Same lookup, but a reference is returned as such, so that callers can identify the procedure
// without loading it. The copy makes the result independent of the dictionary.
Object Gfx8BitFont::getCharProcNF(int code) const
{
    if (code < 0 || code > 255 || !enc[code] || !charProcs.isDict()) {
        return Object::null();
    }
    return charProcs.dictLookupNF(enc[code]).copy();
}

// Null when the font has no resource dictionary of its own, which includes all fonts other than
// Type 3. The font keeps ownership.
Dict *Gfx8BitFont::getResources() const
{
    return resources.isDict() ? resources.getDict() : nullptr;
}
