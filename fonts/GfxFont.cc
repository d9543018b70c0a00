/*
 * Holds what simple and composite fonts have in common: choosing the class to build, finding the
 * real type of the font program, and reading the descriptor and ToUnicode stream. makeFont settles
 * the name, then calls getFontType, whose result selects the class and whose embedded reference
 * goes to the constructor. The type comes from the dictionaries first and is then corrected by the
 * leading bytes of the program. Small helpers deal with subset tags, ligature names and the table
 * of substitute fonts.
 */
#include "fonts/GfxFont.h"

#include <cstring>

#include "base/Error.h"
#include "fonts/CharCodeToUnicode.h"
#include "fonts/FoFiIdentifier.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

// Ordered by family in groups of four: regular, italic, bold, bold italic. getSubstituteIndex
// computes positions from this layout, so the two must change together.
const char *const substituteNames[GfxFont::substituteNameCount] = {
    "Courier",   "Courier-Oblique",   "Courier-Bold",   "Courier-BoldOblique",   "Helvetica",  "Helvetica-Oblique",
    "Helvetica-Bold", "Helvetica-BoldOblique", "Times-Roman", "Times-Italic", "Times-Bold", "Times-BoldItalic",
};

// The position plus one is cast to StretchClass, so the order must follow that enumeration.
const char *const stretchNames[] = { "UltraCondensed", "ExtraCondensed", "Condensed", "SemiCondensed", "Normal",
                                     "SemiExpanded",   "Expanded",       "ExtraExpanded", "UltraExpanded" };

// Far beyond the map of any real font (every 16-bit code takes some 20
// bytes); only a decompression bomb gets there.
constexpr size_t maxToUnicodeSize = 64 << 20;

// Adapter that lets probeFontStream pull bytes from a Stream through a plain function pointer. The
// data argument must point to a Stream that has been reset.
int getStreamChar(void *data)
{
    return static_cast<Stream *>(data)->getChar();
}

// Gives the warnings something printable when the entry is missing or is not a name.
const char *nameOrUnknown(const Object &obj)
{
    return obj.isName() ? obj.getName() : "???";
}

// The type an embedded FontFile3 program announces through its Subtype,
// given the type expected so far.
GfxFontType typeOfFontFile3(const Object &subtype, GfxFontType expected, bool isType0, bool *err)
{
    using T = GfxFontType;
    // Where the subtype names a format, that format wins over the expected type, and isType0
    // selects the CID variant. Type1C in a composite font expected to be CIDType0 sets err and
    // yields CIDType0C. The err flag is raised here but not cleared, so a mismatch found earlier
    // by the caller survives.
    if (subtype.isName("Type1")) {
        if (expected == T::Type1) {
            return T::Type1;
        }
        *err = true;
        return isType0 ? T::CIDType0 : T::Type1;
    }
    if (subtype.isName("Type1C")) {
        if (expected == T::Type1 || expected == T::Type1C) {
            return T::Type1C;
        }
        *err = true;
        return isType0 ? T::CIDType0C : T::Type1C;
    }
    if (subtype.isName("TrueType")) {
        if (expected == T::TrueType) {
            return T::TrueType;
        }
        *err = true;
        return isType0 ? T::CIDType2 : T::TrueType;
    }
    if (subtype.isName("CIDFontType0C")) {
        if (expected == T::CIDType0) {
            return T::CIDType0C;
        }
        *err = true;
        return isType0 ? T::CIDType0C : T::Type1C;
    }
    if (subtype.isName("OpenType")) {
        // OpenType is a container and does not say which outlines it holds, so the expected type
        // picks the matching variant.
        switch (expected) {
        case T::Type1:
            return T::Type1COpenType;
        case T::TrueType:
            return T::TrueTypeOpenType;
        case T::CIDType0:
            return T::CIDType0COpenType;
        case T::CIDType2:
            return T::CIDType2OpenType;
        default:
            *err = true;
            return expected;
        }
    }
    error(syntaxError, -1, "Unknown font type '{0:s}'", nameOrUnknown(subtype));
    return expected;
}

// The type that the first bytes of an embedded program show, if they show
// one.
std::optional<GfxFontType> probeEmbeddedType(XRef *xref, Ref embRef, bool isType0)
{
    using T = GfxFontType;
    // Works on the fetched stream itself, and gives no type if the object is not a stream or
    // cannot be rewound.
    Object obj = Object(embRef).fetch(xref);
    if (!obj.isStream() || !obj.getStream()->reset()) {
        return std::nullopt;
    }
    const FontFileKind kind = probeFontStream(getStreamChar, obj.getStream());
    // Closed before the switch so that each return below leaves the stream closed.
    obj.getStream()->close();
    switch (kind) {
    case FontFileKind::Type1PFA:
    case FontFileKind::Type1PFB:
        return T::Type1;
    // A CFF program without CIDs may sit in either kind of font, so the dictionary decides.
    case FontFileKind::CFF8Bit:
        return isType0 ? T::CIDType0C : T::Type1C;
    // A CID-keyed program is reported as such even in a simple font, and the caller then sees a
    // mismatch.
    case FontFileKind::CFFCID:
        return T::CIDType0C;
    case FontFileKind::TrueType:
    case FontFileKind::TrueTypeCollection:
        return isType0 ? T::CIDType2 : T::TrueType;
    case FontFileKind::OpenTypeCFF8Bit:
        return isType0 ? T::CIDType0COpenType : T::Type1COpenType;
    case FontFileKind::OpenTypeCFFCID:
        return T::CIDType0COpenType;
    case FontFileKind::Unknown:
    case FontFileKind::OpenFailed:
        break;
    }
    error(syntaxError, -1, "Embedded font file may be invalid");
    // No answer makes getFontType keep the type derived from the dictionaries.
    return std::nullopt;
}

} // namespace

GfxFontLoc::GfxFontLoc(GfxFontLoc &&other) noexcept
    : kind(other.kind), fontType(other.fontType), embFontRef(other.embFontRef), path(std::move(other.path)), faceIndex(other.faceIndex), substIndex(other.substIndex)
{
    // A moved-from string has an unspecified value, so clearing it leaves the source with a
    // definitely empty path.
    other.path.clear();
}

GfxFontLoc &GfxFontLoc::operator=(GfxFontLoc &&other) noexcept
{
    // Without this test, assigning an object to itself would clear its own path.
    if (this != &other) {
        kind = other.kind;
        fontType = other.fontType;
        embFontRef = other.embFontRef;
        path = std::move(other.path);
        other.path.clear();
        faceIndex = other.faceIndex;
        substIndex = other.substIndex;
    }
    return *this;
}

// A null tag becomes an empty string, because std::string must not be constructed from a null
// pointer.
GfxFont::GfxFont(const char *tagA, Ref refA, std::optional<std::string> &&nameA, GfxFontType typeA, Ref embFontRefA)
    : tag(tagA ? tagA : ""), ref(refA), name(std::move(nameA)), type(typeA), embFontRef(embFontRefA)
{
}

GfxFont::~GfxFont() = default;

// Takes the name from BaseFont, then the descriptor's FontName, then the Name entry, and leaves it
// unset if none is a name. The caller owns the font returned.
std::unique_ptr<GfxFont> GfxFont::makeFont(XRef *xref, const char *tag, Ref ref, Dict *fontDict)
{
    std::optional<std::string> name;
    Object obj = fontDict->lookup("BaseFont");
    if (obj.isName()) {
        name = obj.getName();
    } else {
        Object desc = fontDict->lookup("FontDescriptor");
        Object fontName = desc.isDict() ? desc.dictLookup("FontName") : Object::null();
        if (fontName.isName()) {
            name = fontName.getName();
        } else if (Object own = fontDict->lookup("Name"); own.isName()) {
            name = own.getName();
        }
    }

    Ref embRef;
    // Has to run before construction, since both the class and the constructor arguments depend on
    // its results.
    const GfxFontType type = getFontType(xref, fontDict, &embRef);
    // A Type 0 dictionary is composite whatever its program turned out to be.
    if (fontDict->lookup("Subtype").isName("Type0") || isCIDFontType(type)) {
        return std::make_unique<GfxCIDFont>(xref, tag, ref, std::move(name), type, embRef, fontDict);
    }
    return std::make_unique<Gfx8BitFont>(xref, tag, ref, std::move(name), type, embRef, fontDict);
}

// Works in three steps: an expected type from Subtype and the descendant, a reference to the
// embedded program with a possible adjustment, and a probe of the program's bytes. The probe has
// the last word; disagreement along the way produces one warning at the end rather than a failure.
// embRef is INVALID on return if no program is embedded.
GfxFontType GfxFont::getFontType(XRef *xref, Dict *fontDict, Ref *embRef)
{
    using T = GfxFontType;
    *embRef = Ref::INVALID();
    T expected = T::Unknown;
    bool err = false;
    bool isType0 = false;

    Object subtype = fontDict->lookup("Subtype");
    if (subtype.isName("Type1") || subtype.isName("MMType1")) {
        expected = T::Type1;
    } else if (subtype.isName("Type1C")) {
        expected = T::Type1C;
    } else if (subtype.isName("Type3")) {
        expected = T::Type3;
    } else if (subtype.isName("TrueType")) {
        expected = T::TrueType;
    } else if (subtype.isName("Type0")) {
        isType0 = true;
    } else {
        error(syntaxWarning, -1, "Unknown font type: '{0:s}'", nameOrUnknown(subtype));
    }

    // Moves to the descendant when there is one, because a composite font keeps its descriptor
    // there.
    Dict *descriptorOwner = fontDict;
    Object descendantFonts = fontDict->lookup("DescendantFonts");
    Object descendant;
    if (descendantFonts.isArray()) {
        if (descendantFonts.arrayGetLength() == 0) {
            error(syntaxWarning, -1, "Empty DescendantFonts array in font");
        } else {
            descendant = descendantFonts.arrayGet(0);
            if (descendant.isDict()) {
                // The descendant is still used for the descriptor in this case, but its Subtype
                // does not affect the expected type.
                if (!isType0) {
                    error(syntaxWarning, -1, "Non-CID font with DescendantFonts array");
                }
                descriptorOwner = descendant.getDict();
                if (isType0) {
                    Object cidSubtype = descriptorOwner->lookup("Subtype");
                    if (cidSubtype.isName("CIDFontType0")) {
                        expected = T::CIDType0;
                    } else if (cidSubtype.isName("CIDFontType2")) {
                        expected = T::CIDType2;
                    }
                }
            }
        }
    }

    Object descriptor = descriptorOwner->lookup("FontDescriptor");
    if (descriptor.isDict()) {
        Dict *desc = descriptor.getDict();
        // lookupNF leaves the reference unresolved, which is needed here because the reference
        // itself is handed back. FontFile is preferred to FontFile2, and FontFile2 to FontFile3.
        if (const Object &file = desc->lookupNF("FontFile"); file.isRef()) {
            *embRef = file.getRef();
            if (expected != T::Type1) {
                err = true;
            }
        }
        if (*embRef == Ref::INVALID()) {
            if (const Object &file = desc->lookupNF("FontFile2"); file.isRef()) {
                *embRef = file.getRef();
                // In a composite font a FontFile2 program settles the type as CIDType2, whatever
                // the descendant's Subtype said, and this is not counted as a mismatch.
                if (isType0) {
                    expected = T::CIDType2;
                } else if (expected != T::TrueType) {
                    err = true;
                }
            }
        }
        if (*embRef == Ref::INVALID()) {
            if (const Object &file = desc->lookupNF("FontFile3"); file.isRef()) {
                *embRef = file.getRef();
                Object stream = file.fetch(xref);
                if (stream.isStream()) {
                    Object fileSubtype = stream.streamGetDict()->lookup("Subtype");
                    expected = typeOfFontFile3(fileSubtype, expected, isType0, &err);
                }
            }
        }
    }

    T result = expected;
    if (*embRef != Ref::INVALID()) {
        if (std::optional<T> detected = probeEmbeddedType(xref, *embRef, isType0)) {
            result = *detected;
        }
    }
    // Catches the case where the dictionaries agree with each other but the program's bytes show
    // another type.
    if (result != expected) {
        err = true;
    }
    if (err) {
        error(syntaxWarning, -1, "Mismatch between font type and embedded font file");
    }
    return result;
}

// Copies the descriptor into the font's fields. An entry that is missing or has the wrong type
// leaves its field as it was, so the defaults must be in place first.
void GfxFont::readFontDescriptor(XRef * /*xref*/, Dict *fontDict)
{
    missingWidth = 0;
    // With no Flags entry the font counts as serif, which getSubstituteIndex turns into 8,
    // Times-Roman.
    flags = fontSerif;

    Object descriptor = fontDict->lookup("FontDescriptor");
    if (!descriptor.isDict()) {
        return;
    }
    Dict *desc = descriptor.getDict();

    if (Object obj = desc->lookup("Flags"); obj.isInt()) {
        flags = obj.getInt();
    }

    if (Object obj = desc->lookup("FontName"); obj.isName()) {
        embFontName = std::make_unique<GooString>(obj.getName());
    }
    // Accepts the misspelled key only when the proper one gave no name.
    if (!embFontName) {
        if (Object obj = desc->lookup("Fontname"); obj.isName()) {
            embFontName = std::make_unique<GooString>(obj.getName());
            error(syntaxWarning, -1, "The file uses Fontname instead of FontName please notify the creator that the file is broken");
        }
    }

    if (Object obj = desc->lookup("FontFamily"); obj.isString()) {
        family = std::make_unique<GooString>(obj.getString());
    }

    if (Object obj = desc->lookup("FontStretch"); obj.isName()) {
        bool found = false;
        for (int i = 0; i < 9; ++i) {
            if (obj.isName(stretchNames[i])) {
                stretch = static_cast<StretchClass>(i + 1);
                found = true;
                break;
            }
        }
        if (!found) {
            error(syntaxWarning, -1, "Invalid Font Stretch");
        }
    }

    if (Object obj = desc->lookup("FontWeight"); obj.isNum()) {
        const double w = obj.getNum();
        bool found = false;
        for (int i = 1; i <= 9; ++i) {
            // Only exact hundreds from 100 to 900 match: 400 becomes class 4, while 450 leaves the
            // weight unchanged and is reported.
            if (w == i * 100) {
                weight = static_cast<WeightClass>(i);
                found = true;
                break;
            }
        }
        if (!found) {
            error(syntaxWarning, -1, "Invalid Font Weight");
        }
    }

    if (Object obj = desc->lookup("MissingWidth"); obj.isNum()) {
        missingWidth = obj.getNum();
    }

    if (Object obj = desc->lookup("Ascent"); obj.isNum()) {
        // Scales to text space and corrects the sign, so 750 and -750 both give 0.75. Zero and
        // values of 3000 or more are taken as bogus and leave the existing ascent in place.
        double t = 0.001 * obj.getNum();
        if (t < 0) {
            t = -t;
        }
        if (t != 0 && t < 3) {
            ascent = t;
        }
    }
    if (Object obj = desc->lookup("Descent"); obj.isNum()) {
        // Mirrors the ascent with the sign reversed: 250 and -250 both give -0.25, and zero or
        // anything at or beyond -3000 is ignored.
        double t = 0.001 * obj.getNum();
        if (t > 0) {
            t = -t;
        }
        if (t != 0 && t > -3) {
            descent = t;
        }
    }

    if (Object obj = desc->lookup("FontBBox"); obj.isArray()) {
        // A short array or a non-numeric element leaves the matching bounds untouched.
        for (int i = 0; i < 4 && i < obj.arrayGetLength(); ++i) {
            Object value = obj.arrayGet(i);
            if (value.isNum()) {
                fontBBox[i] = 0.001 * value.getNum();
            }
        }
    }
}

// Adds the font's ToUnicode stream to the map passed in, or builds a new map if that one is null.
// Ownership passes in and back out, and without a stream the map returns unchanged. Setting
// hasToUnicode tells the font class that the PDF supplied a mapping of its own.
std::unique_ptr<CharCodeToUnicode> GfxFont::readToUnicodeCMap(Dict *fontDict, int codeBits, std::unique_ptr<CharCodeToUnicode> map)
{
    Object obj = fontDict->lookup("ToUnicode");
    if (!obj.isStream()) {
        return map;
    }
    Stream *str = obj.getStream();
    GooString text;
    if (str->reset()) {
        unsigned char block[4096];
        const bool blocks = str->supportsGetChars();
        for (;;) {
            // Checked before each block, so the text can pass the limit by up to 4095 bytes. What
            // was read up to then is still parsed.
            if (text.size() >= maxToUnicodeSize) {
                error(syntaxError, -1, "ToUnicode CMap is too large");
                break;
            }
            int n = 0;
            if (blocks) {
                // A negative count is treated as the end of the data, like zero.
                n = std::max(0, str->getChars(sizeof(block), block));
            } else {
                int c;
                // Streams without block reads are gathered byte by byte into the same buffer, so
                // both paths share the append below.
                while (n < static_cast<int>(sizeof(block)) && (c = str->getChar()) != EOF) {
                    block[n++] = static_cast<unsigned char>(c);
                }
            }
            if (n == 0) {
                break;
            }
            text.append(reinterpret_cast<const char *>(block), static_cast<size_t>(n));
        }
    }
    str->close();

    // Merging keeps the caller's entries as a base for codes that the stream does not mention.
    if (map) {
        map->mergeToUnicodeStream(&text, codeBits);
    } else {
        map = CharCodeToUnicode::loadToUnicodeStream(&text, codeBits);
    }
    hasToUnicode = true;
    return map;
}

// Returns the whole program in memory. An absent value means the reference did not lead to a
// stream, which also invalidates the embedded font; a stream with no data gives an empty vector
// instead.
std::optional<std::vector<unsigned char>> GfxFont::readEmbFontFile(XRef *xref)
{
    Object obj = Object(getEmbeddedFontRef()).fetch(xref);
    if (!obj.isStream()) {
        error(syntaxError, -1, "Embedded font file is not a stream");
        invalidateEmbeddedFont();
        return std::nullopt;
    }
    Stream *str = obj.getStream();
    std::vector<unsigned char> data = str->toUnsignedChars();
    str->close();
    return data;
}

// A subset tag is six capital letters and a plus sign, as in "ABCDEF+Times". The minimum of 8
// characters covers the tag's 7 and at least one of the real name, and it keeps the index 6 in
// range.
bool GfxFont::isSubset() const
{
    if (!name || name->size() < 8 || (*name)[6] != '+') {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        if ((*name)[i] < 'A' || (*name)[i] > 'Z') {
            return false;
        }
    }
    return true;
}

std::string GfxFont::getNameWithoutSubsetTag() const
{
    if (!name) {
        return {};
    }
    // Skips the six letters and the plus sign: "ABCDEF+Times" becomes "Times".
    return isSubset() ? name->substr(7) : *name;
}

// Maps a ligature's short name to its underscore form, such as "ffi" to "f_f_i". It works in that
// direction only and returns null for other names. The result is a string literal, so it must not
// be freed.
const char *GfxFont::getAlternateName(const char *glyphName)
{
    static const char *const pairs[][2] = { { "fi", "f_i" }, { "fl", "f_l" }, { "ff", "f_f" }, { "ffi", "f_f_i" }, { "ffl", "f_f_l" } };
    if (!glyphName) {
        return nullptr;
    }
    for (const auto &pair : pairs) {
        if (std::strcmp(glyphName, pair[0]) == 0) {
            return pair[1];
        }
    }
    return nullptr;
}

// An index outside the table gives null rather than a default name.
const char *GfxFont::getSubstituteName(int index)
{
    return index >= 0 && index < substituteNameCount ? substituteNames[index] : nullptr;
}

// Starts at the family's group, 0 for Courier, 4 for Helvetica or 8 for Times, then adds 2 for
// bold and 1 for italic. Serif, bold and italic give 8 + 2 + 1 = 11, Times-BoldItalic. Fixed width
// is tested first, so a fixed-width serif font gets Courier.
int GfxFont::getSubstituteIndex(int fontFlags)
{
    int index = (fontFlags & fontFixedWidth) ? 0 : (fontFlags & fontSerif) ? 8 : 4;
    if (fontFlags & fontBold) {
        index += 2;
    }
    if (fontFlags & fontItalic) {
        index += 1;
    }
    return index;
}
