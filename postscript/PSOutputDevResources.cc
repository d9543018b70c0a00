/*
 * Turns the fonts, images and forms named in a PDF resource dictionary into PostScript
 * definitions, written before the content that uses them. The walk starts at setupResources,
 * defines what one dictionary holds and then descends into the resources of its XObjects and
 * patterns. A font passes through setupFont, which has its program converted or copied under a
 * chosen name and then writes the line tying the PDF font's object number to that name. Lists of
 * references and names already written are kept in the device across calls, so a shared resource
 * is defined once. The flag inProcDefinition travels with the walk and makes images inside
 * procedures preload; whoever sets it puts the former value back.
 */
#include <cstdio>
#include <cstring>

#include "base/Error.h"
#include "base/GooFile.h"
#include "base/GooString.h"
#include "document/PDFDoc.h"
#include "filters/Encoders.h"
#include "fonts/FoFiPostScript.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/FoFiType1.h"
#include "fonts/FoFiType1C.h"
#include "fonts/GfxFont.h"
#include "fonts/GfxFontTable.h"
#include "interpreter/Gfx.h"
#include "postscript/PSOutputDev.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

// The width of "m" in the standard fonts that stand in for fonts without a
// program, by substitute index.
const double substituteMWidths[14] = { 0.6, 0.6, 0.6, 0.6, 0.833, 0.833, 0.889, 0.889, 0.788, 0.722, 0.833, 0.778, 0, 0 };

// Resource dictionaries nested deeper than the interpreter ever draws are not
// walked.
constexpr int maxResourceDepth = 100;

// The longest run of encoded characters in one string of a preloaded image,
// and the most strings in one array.
constexpr int maxStringChars = 225;
constexpr int maxArrayStrings = 65535;

// Takes an int because it is fed straight from getChar: EOF and bytes from 0x80 up fall outside
// all three ranges.
bool isHexDigit(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Separation output counts as Level 3 too. This test picks the kind of CID font that is written as
// well as the operator that later uses it, so both places must ask the same question.
bool isLevel3(PSLevel level)
{
    return level == psLevel3 || level == psLevel3Sep;
}

// The name a program defines, as it can be referred to: regular names stay,
// others are sanitised (and then refer to no font).
std::string sanitisedName(const std::string &raw)
{
    return fofiPSName(raw);
}

// A verbatim Type 1 program defines its name itself: a name of regular
// PostScript characters ("#" among them, which the sanitiser escapes) is
// referred to as it stands.
std::string type1ProgramName(const std::string &raw)
{
    // An empty name starts out as not regular and therefore goes to the sanitiser.
    bool regular = !raw.empty();
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        // The range test has to come before strchr, which would also match a zero byte against the
        // end of its string. "AB#20" stays as it is, while "A(B" is sanitised.
        regular = regular && c > 0x20 && c < 0x7f && !std::strchr("()<>[]{}/%", c);
    }
    return regular ? raw : sanitisedName(raw);
}

// Lowercase hex of bytes with a line feed after every lineBytes bytes.
class HexLineWriter
{
public:
    // lineBytesA counts input bytes, so a value of 32 gives lines of 64 digits.
    HexLineWriter(PSOutputDev *devA, int lineBytesA) : dev(devA), lineBytes(lineBytesA) { }
    void put(int c)
    {
        static const char digits[] = "0123456789abcdef";
        // Only the low eight bits of c are used: 0xa5 becomes "a5".
        char two[2] = { digits[(c >> 4) & 0x0f], digits[c & 0x0f] };
        dev->writePSBuf(two, 2);
        if (++count == lineBytes) {
            dev->writePSChar('\n');
            count = 0;
        }
    }
    // Ends a partly filled line. It must be called after the last byte, and it writes nothing when
    // the data stopped exactly at a line end.
    void finish()
    {
        if (count > 0) {
            dev->writePSChar('\n');
            count = 0;
        }
    }

private:
    PSOutputDev *dev;
    int lineBytes;
    int count = 0;
};

// The clear-text part of a Type 1 program with its lines kept to what DSC
// readers take: a long line breaks inside a string as a backslash-newline
// (which the string does not see) or outside one at a blank.
class ClearTextWriter
{
public:
    explicit ClearTextWriter(PSOutputDev *devA) : dev(devA) { }
    // Tracks strings, escapes and comments as the PostScript scanner would, since where a line may
    // break depends on which of them the character is in. The break is decided before c is stored,
    // using the state left by the characters before it.
    void put(char c)
    {
        // Past the limit the writer waits for the first place where a break is allowed, so a line
        // can grow longer than maxColumn, for instance inside a comment, where a break would turn
        // the rest of the text into code.
        if (col >= maxColumn) {
            // Right after a backslash no break is made, because the inserted backslash would be
            // taken as the escaped character. If c ends the line itself, none is needed.
            if (depth > 0 && !escape && c != '\n' && c != '\r') {
                out += "\\\n";
                col = 0;
            } else if (depth == 0 && !inComment && (c == ' ' || c == '\t')) {
                // The blank is replaced rather than followed by the line feed: both separate
                // tokens, so the program keeps its meaning and its length.
                c = '\n';
            }
        }
        out.push_back(c);
        const bool lineEnd = c == '\n' || c == '\r';
        col = lineEnd ? 0 : col + 1;
        if (inComment) {
            // A comment runs to the end of its line; parentheses in it count
            // for nothing.
            inComment = !lineEnd;
        } else if (escape) {
            // The character after a backslash is taken as it comes, so an escaped parenthesis does
            // not change the depth.
            escape = false;
        } else if (depth > 0) {
            if (c == '\\') {
                escape = true;
            } else if (c == '(') {
                // Balanced parentheses may stand unescaped in a PostScript string, so a string
                // ends only when the depth is back at 0.
                ++depth;
            } else if (c == ')') {
                --depth;
            }
        } else if (c == '(') {
            depth = 1;
        } else if (c == '%') {
            inComment = true;
        }
        if (out.size() >= 4096) {
            flush();
        }
    }
    // Nothing flushes on destruction, so the caller must do it after the last character and before
    // writing to the device directly. Column and string state survive a flush.
    void flush()
    {
        dev->writePSBuf(out.data(), static_cast<int>(out.size()));
        out.clear();
    }

private:
    static constexpr int maxColumn = 240;
    PSOutputDev *dev;
    std::string out;
    int col = 0;
    // Open parentheses of the current string; 0 means outside any string.
    int depth = 0;
    bool escape = false;
    bool inComment = false;
};

}

// ---- the resource walk ----

void PSOutputDev::setupResources(Dict *resDict)
{
    // setupType3Font also enters here for a font's own resources, which starts the depth count
    // again; a font that leads back to itself is stopped by writtenFontRefs in setupFont.
    setupResourcesWalk(resDict, 0);
}

// Handles one dictionary and then recurses into the resources of its XObjects and patterns. Two
// things end the recursion: visitedResources for anything reached by reference, and the depth
// limit for dictionaries written in place.
void PSOutputDev::setupResourcesWalk(Dict *resDict, int depth)
{
    if (!resDict) {
        return;
    }
    if (depth > maxResourceDepth) {
        error(syntaxError, -1, "Resources nested too deeply");
        return;
    }
    setupFonts(resDict);
    setupImages(resDict);
    setupForms(resDict);

    const bool patternPass[2] = { false, true };
    for (const bool isPattern : patternPass) {
        Object dict = resDict->lookup(isPattern ? "Pattern" : "XObject");
        if (!dict.isDict()) {
            continue;
        }
        // Patterns are painted from a procedure, so below them setupImages has to preload images
        // even when the mode alone would not ask for it. The old value is saved because this walk
        // may already be inside another pattern or a Type 3 font.
        const bool savedInProc = inProcDefinition;
        if (isPattern) {
            inProcDefinition = true;
        }
        for (int i = 0; i < dict.dictGetLength(); ++i) {
            // The unfetched value is needed here, since fetching would hide the reference that
            // identifies the object.
            const Object &raw = dict.dictGetValNF(i);
            if (raw.isRef()) {
                if (visitedResources.count(raw.getRefNum())) {
                    continue;
                }
                // Marked before descending, so that a form whose resources name the form itself is
                // not entered again. The set holds object numbers only, without generations, for
                // streams and resource dictionaries alike.
                visitedResources.insert(raw.getRefNum());
            }
            Object obj = dict.dictGetVal(i);
            if (!obj.isStream()) {
                continue;
            }
            Dict *sdict = obj.streamGetDict();
            if (!sdict) {
                continue;
            }
            Ref resRef;
            Object res = sdict->lookup("Resources", &resRef);
            if (!res.isDict()) {
                continue;
            }
            // A resource dictionary written directly in the stream has no reference to remember.
            if (resRef != Ref::INVALID()) {
                if (visitedResources.count(resRef.num)) {
                    if (isPattern) {
                        error(syntaxWarning, -1, "PSOutputDev::setupResources: Circular resources found.");
                    } else {
                        error(syntaxError, -1, "loop in Resources (numObj: {0:d})", resRef.num);
                    }
                    continue;
                }
                visitedResources.insert(resRef.num);
            }
            setupResourcesWalk(res.getDict(), depth + 1);
        }
        // Restored before the function returns to its caller, whose remaining entries may lie
        // outside any procedure.
        inProcDefinition = savedInProc;
    }
}

void PSOutputDev::setupFonts(Dict *resDict)
{
    Ref fontDictRef;
    Object fontDict = resDict->lookup("Font", &fontDictRef);
    if (!fontDict.isDict()) {
        return;
    }
    // An xref set on the device takes precedence over the document's own; the font readers below
    // make the same choice.
    XRef *x = xref ? xref : doc->getXRef();
    GfxFontTable table(x, fontDictRef, fontDict.getDict());
    for (const std::shared_ptr<GfxFont> &font : table.getFonts()) {
        // The table may hold empty entries, which are passed over.
        if (font) {
            setupFont(font.get(), resDict);
        }
    }
}

// Defines a font once per reference. It finds or writes the font program, settles the PostScript
// name in psName, and then writes an /F line keyed by object and generation number that binds the
// name to the PDF font. parentResDict serves Type 3 fonts that have no resources of their own.
void PSOutputDev::setupFont(GfxFont *font, Dict *parentResDict)
{
    const Ref fontRef = font->getRef();
    for (const Ref &r : writtenFontRefs) {
        if (r == fontRef) {
            return;
        }
    }
    // Recorded before any work is done, so that a Type 3 font reached again through its own glyph
    // resources returns at once.
    writtenFontRefs.push_back(fontRef);
    XRef *x = xref ? xref : doc->getXRef();

    // psName is the name as given to the font converters, which sanitise it
    // themselves; the definitions below write it sanitised the same way.
    std::string psName;
    // Stays false when no usable program or substitute turns up; the /F line is then left out.
    bool named = false;
    bool verbatimType1 = false;
    double xs = 1;
    bool resident = false;
    int substIndex = -1;

    if (font->getType() == GfxFontType::Type3) {
        // Object and generation number make this name unique, and it has only regular characters,
        // so setupType3Font can write it unsanitised.
        psName = GooString::format("T3_{0:d}_{1:d}", fontRef.num, fontRef.gen);
        named = true;
        setupType3Font(font, psName, parentResDict);
    } else {
        GooString substituteName;
        std::optional<GfxFontLoc> loc = font->locateFont(x, this, &substituteName);
        if (loc) {
            Ref fileRef = loc->embFontRef;
            const GfxFontType t = loc->fontType;
            // A resident font has no program to write. Here path holds the PostScript name, and
            // substIndex selects the width used for scaling below.
            if (loc->kind == FontLocKind::Resident) {
                psName = loc->path;
                named = true;
                resident = true;
                substIndex = loc->substIndex;
            } else if (loc->kind == FontLocKind::ExternalFile) {
                if (t == GfxFontType::TrueType || t == GfxFontType::TrueTypeOpenType) {
                    psName = makePSFontName(font, &fontRef);
                    named = true;
                    setupExternalTrueTypeFont(font, loc->path, psName, loc->faceIndex);
                } else if (t == GfxFontType::CIDType2 || t == GfxFontType::CIDType2OpenType) {
                    psName = makePSFontName(font, &fontRef);
                    named = true;
                    setupExternalCIDTrueTypeFont(font, loc->path, psName, true, loc->faceIndex);
                } else if (t == GfxFontType::Type1) {
                    psName = font->getEmbeddedFontName() ? std::string(*font->getEmbeddedFontName()) : makePSFontName(font, &fontRef);
                    named = true;
                    setupExternalType1Font(loc->path, psName);
                }
            } else {
                switch (t) {
                case GfxFontType::Type1: {
                    // A verbatim program defines the name it carries.
                    Object fileObj = Object(fileRef).fetch(x);
                    std::string programName;
                    if (fileObj.isStream()) {
                        // The program is read once just to learn the name it defines;
                        // setupEmbeddedType1Font then fetches the stream again and copies it. The
                        // name from the PDF font serves only if the program yields none.
                        std::vector<unsigned char> data = fileObj.getStream()->toUnsignedChars();
                        if (std::unique_ptr<FoFiType1> ff = FoFiType1::make(data.data(), static_cast<int>(data.size()))) {
                            programName = ff->getName();
                        }
                    }
                    if (programName.empty() && font->getEmbeddedFontName()) {
                        programName = *font->getEmbeddedFontName();
                    }
                    psName = programName;
                    named = true;
                    verbatimType1 = true;
                    setupEmbeddedType1Font(&fileRef, psName);
                    break;
                }
                case GfxFontType::Type1C:
                case GfxFontType::Type1COpenType:
                case GfxFontType::CIDType0C:
                case GfxFontType::CIDType0COpenType:
                    // Named after the program, which fonts may share.
                    psName = makePSFontName(font, &fileRef);
                    named = true;
                    if (t == GfxFontType::Type1C) {
                        setupEmbeddedType1CFont(font, &fileRef, psName);
                    } else if (t == GfxFontType::Type1COpenType) {
                        setupEmbeddedOpenTypeT1CFont(font, &fileRef, psName, loc->faceIndex);
                    } else if (t == GfxFontType::CIDType0C) {
                        setupEmbeddedCIDType0Font(font, &fileRef, psName);
                    } else {
                        setupEmbeddedOpenTypeCFFFont(font, &fileRef, psName, loc->faceIndex);
                    }
                    break;
                case GfxFontType::TrueType:
                case GfxFontType::TrueTypeOpenType:
                case GfxFontType::CIDType2:
                case GfxFontType::CIDType2OpenType:
                    // Named after the font rather than the file, because the conversion depends on
                    // the font's own encoding or glyph map: two fonts sharing one file can need
                    // different programs.
                    psName = makePSFontName(font, &fontRef);
                    named = true;
                    if (t == GfxFontType::TrueType || t == GfxFontType::TrueTypeOpenType) {
                        setupEmbeddedTrueTypeFont(font, &fileRef, psName, loc->faceIndex);
                    } else {
                        setupEmbeddedCIDTrueTypeFont(font, &fileRef, psName, true, loc->faceIndex);
                    }
                    break;
                default: break;
                }
            }
        }
    }

    if (!named) {
        if (font->isCidKeyed()) {
            const GooString *collection = static_cast<GfxCIDFont *>(font)->getCollection();
            error(syntaxError, -1, "Couldn't find a font to substitute for '{0:s}' ('{1:s}' character collection)", font->getName() ? font->getName()->c_str() : "(unnamed)",
                  collection ? collection->c_str() : "(unknown)");
            // The CID font is still entered, with an empty encoding, so that a lookup by reference
            // finds it. An 8-bit font only gets the error message.
            cidFontEncodings.push_back({ fontRef, std::nullopt });
        } else {
            error(syntaxError, -1, "Couldn't find a font to substitute for '{0:s}'", font->getName() ? font->getName()->c_str() : "(unnamed)");
        }
        return;
    }

    // Only a substituted resident font is stretched, since an embedded program brings its own
    // widths. Entries of zero in the table are excluded here, which also keeps the division below
    // from dividing by zero.
    if (!font->isCidKeyed() && resident && substIndex >= 0 && substIndex < 14 && substituteMWidths[substIndex] > 0) {
        const Gfx8BitFont *font8 = static_cast<const Gfx8BitFont *>(font);
        const char *const *enc = font8->getEncoding();
        double w1 = 0;
        // The first code that maps to "m" gives the PDF font's width for it. Without such a code
        // w1 stays 0 and the scale falls back to 1.
        for (int code = 0; code < 256; ++code) {
            if (enc[code] && strcmp(enc[code], "m") == 0) {
                w1 = font8->getWidth(static_cast<unsigned char>(code));
                break;
            }
        }
        const double ratio = w1 / substituteMWidths[substIndex];
        // A width of 0.3 against 0.6 gives a scale of 0.5. Ratios under 0.1 are taken as missing
        // data rather than as a real width and leave the font unscaled.
        xs = ratio >= 0.1 ? ratio : 1;
    }

    // Must produce the very name that the font resource defined: setupEmbeddedType1Font uses
    // type1ProgramName, the other paths sanitise.
    const std::string defName = verbatimType1 ? type1ProgramName(psName) : sanitisedName(psName);
    if (font->isCidKeyed()) {
        // The operator must fit what was written: at Level 3 the converters make CID-keyed fonts,
        // below that Type 0 fonts. CID fonts take no encoding array, so the entry ends here.
        writePSFmt(isLevel3(level) ? "/F{0:d}_{1:d} /{2:s} {3:d} pdfMakeFont16L3\n" : "/F{0:d}_{1:d} /{2:s} {3:d} pdfMakeFont16\n", fontRef.num, fontRef.gen, defName.c_str(), font->getWMode());
        return;
    }
    writePSFmt("/F{0:d}_{1:d} /{2:s} {3:.6g} {4:.6g}\n", fontRef.num, fontRef.gen, defName.c_str(), xs, 1.0);
    const Gfx8BitFont *font8 = static_cast<const Gfx8BitFont *>(font);
    const char *const *enc = font8->getEncoding();
    // With no known encoding writeType42 hands the converter a null encoding, so glyphs are named
    // by character code instead: code 65 is "c41".
    const bool codeNames = font->getType() == GfxFontType::TrueType && xs == 1 && !font8->isEncodingKnown();
    std::string line;
    // Writes all 256 names in rows of eight; the bracket opens on row 0 and closes on row 248.
    for (int i = 0; i < 256; i += 8) {
        line = i == 0 ? "[ " : "  ";
        for (int j = 0; j < 8; ++j) {
            const int code = i + j;
            line += "/";
            if (codeNames) {
                line += GooString::format("c{0:02x}", code);
            } else if (!enc[code]) {
                // A code without a glyph still takes its place, or all later names would shift to
                // wrong codes.
                line += ".notdef";
            } else if (enc[code][0] == '\0') {
                // A slash followed by a blank is PostScript's empty name. Without the blank the
                // next slash would follow directly, and two slashes mean a name that is looked up
                // at once.
                line += " ";
            } else {
                line += psNameBody(enc[code]);
            }
            // Long glyph names wrap, so no line passes 255 bytes.
            if (line.size() > 200 && j < 7) {
                // The size is that of the whole row so far, so once it passes 200 each further
                // name goes on a line of its own. The last name needs no break because the row
                // ends there.
                line += "\n ";
            }
        }
        line += i == 248 ? "]\n" : "\n";
        writePSBuf(line.data(), static_cast<int>(line.size()));
    }
    writePS("pdfMakeFont\n");
}

// Picks a name not yet taken: first the embedded font name, then the PDF font name, and failing
// both one built from id. The caller passes the font's or the file's reference, depending on which
// of them the program belongs to.
std::string PSOutputDev::makePSFontName(GfxFont *font, const Ref *id)
{
    // Names are kept as the converters want them; "f" goes before a leading
    // digit so that the sanitised form is a valid name.
    auto prefixed = [](const std::string &s) { return (!s.empty() && s[0] >= '0' && s[0] <= '9') ? "f" + s : s; };
    if (const GooString *emb = font->getEmbeddedFontName()) {
        const std::string raw = prefixed(*emb);
        // The insertion tests and reserves in one step. The set holds the sanitised form, as two
        // raw names could become equal after sanitising, while the caller gets the raw one.
        if (definedFontNames.insert(fofiPSName(raw)).second) {
            return raw;
        }
    }
    if (font->getName()) {
        const std::string raw = prefixed(*font->getName());
        if (definedFontNames.insert(fofiPSName(raw)).second) {
            return raw;
        }
    }
    // The numbers keep fonts with equal names apart: a second font "Body" with id 12 0 becomes
    // "FF12_0_Body".
    std::string raw = GooString::format("FF{0:d}_{1:d}", id->num, id->gen);
    if (const GooString *emb = font->getEmbeddedFontName()) {
        raw += "_" + prefixed(*emb);
    } else if (font->getName()) {
        raw += "_" + prefixed(*font->getName());
    }
    definedFontNames.insert(fofiPSName(raw));
    return raw;
}

// Keeps the largest value per font name, so fonts sharing a name share one entry. A negative value
// means the conversion reported none and leaves the map untouched.
void PSOutputDev::updateFontMaxValidGlyph(GfxFont *font, int maxValidGlyph)
{
    if (maxValidGlyph >= 0 && font->getName()) {
        int &entry = maxValidCodeByFont[*font->getName()];
        if (maxValidGlyph > entry) {
            entry = maxValidGlyph;
        }
    }
}

// ---- font programs ----

namespace {

// Opens a font resource; the name is written as the program defines it.
void beginFontResource(PSOutputDev *dev, std::string &fontList, const std::string &name)
{
    dev->writePSFmt("%%BeginResource: font {0:s}\n", name.c_str());
    // Collected as DSC continuation lines, one for each font resource opened. Every caller must
    // close the resource with %%EndResource, also when it gives up early.
    fontList += "%%+ font " + name + "\n";
}

}

// Copies a Type 1 program in three parts: clear text with its lines kept short, the encrypted part
// as hex, and the trailer. Bare data and data with PFB segment headers are both accepted; a
// header's length overrides the one in the stream dictionary.
void PSOutputDev::setupEmbeddedType1Font(Ref *id, const std::string &psName)
{
    const std::string name = type1ProgramName(psName);
    // Two files that define the same name are written once. The check comes before the resource is
    // opened, so a duplicate leaves no trace in the output.
    if (!definedFontNames.insert(name).second) {
        return;
    }
    XRef *x = xref ? xref : doc->getXRef();
    Object fileObj = Object(*id).fetch(x);
    if (!fileObj.isStream()) {
        error(syntaxError, -1, "Embedded font file object is not a stream");
        return;
    }
    Dict *dict = fileObj.streamGetDict();
    if (!dict) {
        error(syntaxError, -1, "Embedded font stream is missing its dictionary");
        return;
    }
    Object obj1 = dict->lookup("Length1");
    Object obj2 = dict->lookup("Length2");
    Object obj3 = dict->lookup("Length3");
    // A negative Length3 is let through, because the trailer code treats anything below 1 as no
    // trailer.
    if (!obj1.isInt() || !obj2.isInt() || !obj3.isInt() || obj1.getInt() < 0 || obj2.getInt() < 0) {
        error(syntaxError, -1, "Missing length fields in embedded font stream dictionary");
        return;
    }
    const long long length1 = obj1.getInt();
    const long long length2 = obj2.getInt();
    const long long length3 = obj3.getInt();
    Stream *str = fileObj.getStream();
    if (!str->reset()) {
        return;
    }

    // The failures above return with nothing written. From here on the resource is open, so each
    // exit has to write %%EndResource.
    beginFontResource(this, embeddedFontList, name);

    // Clear-text part: a PFB segment header gives its own length.
    long long clearLength = length1;
    const int b0 = str->getChar();
    const int b1 = str->getChar();
    // 0x80 0x01 opens a PFB text segment.
    if (b0 == 0x80 && b1 == 0x01) {
        unsigned long long n = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = str->getChar();
            // The length is little-endian: the bytes 34 12 00 00 give 0x1234, or 4660. A byte
            // missing at the end of the data counts as zero.
            n |= static_cast<unsigned long long>(c < 0 ? 0 : c) << (8 * i);
        }
        // With no header, the branch below rewinds the stream, because the two bytes just read
        // belong to the program text.
        clearLength = static_cast<long long>(n);
    } else if (!str->reset()) {
        error(syntaxError, -1, "Failed reset stream");
        writePS("%%EndResource\n");
        str->close();
        return;
    }
    ClearTextWriter clearText(this);
    for (long long i = 0; i < clearLength; ++i) {
        const int c = str->getChar();
        if (c == EOF) {
            break;
        }
        clearText.put(static_cast<char>(c));
    }
    // The encrypted part bypasses this buffer, so text still held in it would come out too late.
    clearText.flush();

    // Encrypted part.
    int start[4];
    // Four bytes are enough to tell the forms apart: in binary form at least one of the first four
    // is not a hex digit. They also cover the start of a PFB header.
    for (int &c : start) {
        c = str->getChar();
        if (c == EOF) {
            error(syntaxError, -1, "Unexpected end of file in embedded font stream");
            writePS("%%EndResource\n");
            str->close();
            return;
        }
    }
    // Without a length the end of the encrypted part is unknown, so the rest of the stream,
    // trailer included, goes through the loops below and the trailer step is skipped.
    const bool toEnd = length2 == 0;
    if (toEnd) {
        error(syntaxWarning, -1, "Font has length2 as 0, trying to overcome the problem reading the stream until the end");
    }
    if (isHexDigit(start[0]) && isHexDigit(start[1]) && isHexDigit(start[2]) && isHexDigit(start[3])) {
        for (const int c : start) {
            writePSChar(static_cast<char>(c));
        }
        // Hex data pass through unchanged with their own line breaks. Counting starts at 4 because
        // the bytes in start belong to length2.
        for (long long i = 4; toEnd || i < length2; ++i) {
            const int c = str->getChar();
            if (c == EOF) {
                break;
            }
            writePSChar(static_cast<char>(c));
        }
    } else {
        HexLineWriter hex(this, 32);
        long long remaining;
        // In a binary PFB segment the last two bytes of start are already the low half of the
        // length and the next two are its high half. The header is dropped, as only the data
        // belong in the output.
        if (start[0] == 0x80 && start[1] == 0x02) {
            const int c4 = str->getChar();
            const int c5 = str->getChar();
            remaining = static_cast<long long>(start[2]) | (static_cast<long long>(start[3]) << 8) | (static_cast<long long>(c4 < 0 ? 0 : c4) << 16) | (static_cast<long long>(c5 < 0 ? 0 : c5) << 24);
        } else {
            for (const int c : start) {
                hex.put(c);
            }
            // The four bytes just written are taken off. A length2 below 4 gives a negative rest,
            // and the loop then does not run.
            remaining = length2 - 4;
        }
        for (long long i = 0; toEnd || i < remaining; ++i) {
            const int c = str->getChar();
            if (c == EOF) {
                break;
            }
            hex.put(c);
        }
        hex.finish();
    }

    // Trailer.
    if (!toEnd) {
        // A program stored without a trailer gets the usual one: lines of zeros that end the
        // encrypted section, then cleartomark.
        if (length3 < 1) {
            for (int i = 0; i < 8; ++i) {
                writePS("0000000000000000000000000000000000000000000000000000000000000000\n");
            }
            writePS("cleartomark\n");
        } else {
            int c = str->getChar();
            // A further PFB header: a text segment is copied by its own length, and a different
            // segment type, such as the end marker, adds nothing.
            if (c == 0x80) {
                if (str->getChar() == 0x01) {
                    unsigned long long n = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int d = str->getChar();
                        n |= static_cast<unsigned long long>(d < 0 ? 0 : d) << (8 * i);
                    }
                    for (unsigned long long i = 0; i < n; ++i) {
                        const int d = str->getChar();
                        if (d == EOF) {
                            break;
                        }
                        writePSChar(static_cast<char>(d));
                    }
                }
            } else {
                // Copies from the byte already read up to the end of the stream; the value of
                // length3 is not used as a count.
                while (c != EOF) {
                    writePSChar(static_cast<char>(c));
                    c = str->getChar();
                }
            }
        }
    }
    writePS("%%EndResource\n");
    str->close();
}

// Writes a Type 1 program from a font file. A PFB file is taken apart segment by segment, with
// binary segments turned into hex; a file that does not start with 0x80 is copied byte for byte.
void PSOutputDev::setupExternalType1Font(const std::string &fileName, const std::string &psName)
{
    const std::string name = sanitisedName(psName);
    if (!definedFontNames.insert(name).second) {
        return;
    }
    beginFontResource(this, embeddedFontList, name);
    FILE *f = openFile(fileName.c_str(), "rb");
    if (!f) {
        error(ioError, -1, "Couldn't open external font file");
        writePS("%%EndResource\n");
        return;
    }
    int c = fgetc(f);
    if (c == 0x80) {
        // The marker is pushed back so that the loop can read each segment the same way, the first
        // included.
        ungetc(c, f);
        while (fgetc(f) == 0x80) {
            const int segType = fgetc(f);
            unsigned long long n = 0;
            for (int i = 0; i < 4; ++i) {
                const int d = fgetc(f);
                n |= static_cast<unsigned long long>(d < 0 ? 0 : d) << (8 * i);
            }
            if (segType == 1) {
                for (unsigned long long i = 0; i < n; ++i) {
                    const int d = fgetc(f);
                    if (d == EOF) {
                        break;
                    }
                    writePSChar(static_cast<char>(d));
                }
            } else if (segType == 2) {
                // A new writer for each segment, so that each one starts and ends on its own line;
                // 36 bytes make 72 digits.
                HexLineWriter hex(this, 36);
                for (unsigned long long i = 0; i < n; ++i) {
                    const int d = fgetc(f);
                    if (d == EOF) {
                        break;
                    }
                    hex.put(d);
                }
                hex.finish();
            } else {
                // An end marker or an unknown type has no data to copy, so this leaves the segment
                // loop.
                break;
            }
        }
    } else {
        char buf[4096];
        // The byte read to detect the format is part of the text and has to go out first. An empty
        // file has none.
        if (c != EOF) {
            writePSChar(static_cast<char>(c));
        }
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            writePSBuf(buf, static_cast<int>(n));
        }
    }
    fclose(f);
    writePS("%%EndResource\n");
}

namespace {

// The embedded program of a CFF-based font already written, if any: the
// later font then takes its name.
bool takeWrittenFontFile(std::vector<PSFontFileEntry> &fontFiles, const Ref *id, std::string &psName)
{
    for (const PSFontFileEntry &entry : fontFiles) {
        if (entry.fileID == *id) {
            // Changes the caller's name through the reference, so the /F line in setupFont points
            // to the program that exists.
            psName = entry.psName;
            return true;
        }
    }
    // Entered before the program is converted, so psName must be final by the time this is called.
    fontFiles.push_back({ *id, psName });
    return false;
}

}

// Converts a bare CFF program to Type 1. If the data cannot be read or parsed the resource stays
// empty, but it is still closed.
void PSOutputDev::setupEmbeddedType1CFont(GfxFont *font, Ref *id, std::string &psName)
{
    if (takeWrittenFontFile(fontFiles, id, psName)) {
        return;
    }
    beginFontResource(this, embeddedFontList, sanitisedName(psName));
    if (std::optional<std::vector<unsigned char>> data = font->readEmbFontFile(xref ? xref : doc->getXRef())) {
        if (std::unique_ptr<FoFiType1C> ff = FoFiType1C::make(data->data(), static_cast<int>(data->size()))) {
            // No encoding is passed, because setupFont writes the 256 glyph names for this font
            // afterwards.
            ff->convertToType1(psName.c_str(), nullptr, true, outputToSink, this);
        }
    }
    writePS("%%EndResource\n");
}

// Does the same for CFF inside an OpenType wrapper, where faceIndex selects the face. A wrapper
// without CFF outlines leaves the resource empty.
void PSOutputDev::setupEmbeddedOpenTypeT1CFont(GfxFont *font, Ref *id, std::string &psName, int faceIndex)
{
    if (takeWrittenFontFile(fontFiles, id, psName)) {
        return;
    }
    beginFontResource(this, embeddedFontList, sanitisedName(psName));
    if (std::optional<std::vector<unsigned char>> data = font->readEmbFontFile(xref ? xref : doc->getXRef())) {
        if (std::unique_ptr<FoFiTrueType> ff = FoFiTrueType::make(data->data(), static_cast<int>(data->size()), faceIndex)) {
            if (ff->isOpenTypeCFF()) {
                ff->convertToType1(psName.c_str(), nullptr, true, outputToSink, this);
            }
        }
    }
    writePS("%%EndResource\n");
}

void PSOutputDev::setupEmbeddedCIDType0Font(GfxFont *font, Ref *id, std::string &psName)
{
    if (takeWrittenFontFile(fontFiles, id, psName)) {
        return;
    }
    beginFontResource(this, embeddedFontList, sanitisedName(psName));
    if (std::optional<std::vector<unsigned char>> data = font->readEmbFontFile(xref ? xref : doc->getXRef())) {
        if (std::unique_ptr<FoFiType1C> ff = FoFiType1C::make(data->data(), static_cast<int>(data->size()))) {
            // Has to agree with setupFont, which chooses pdfMakeFont16L3 or pdfMakeFont16 by the
            // same test.
            if (isLevel3(level)) {
                ff->convertToCIDType0(psName.c_str(), {}, outputToSink, this);
            } else {
                ff->convertToType0(psName.c_str(), {}, outputToSink, this);
            }
        }
    }
    writePS("%%EndResource\n");
}

void PSOutputDev::setupEmbeddedOpenTypeCFFFont(GfxFont *font, Ref *id, std::string &psName, int faceIndex)
{
    if (takeWrittenFontFile(fontFiles, id, psName)) {
        return;
    }
    beginFontResource(this, embeddedFontList, sanitisedName(psName));
    if (std::optional<std::vector<unsigned char>> data = font->readEmbFontFile(xref ? xref : doc->getXRef())) {
        if (std::unique_ptr<FoFiTrueType> ff = FoFiTrueType::make(data->data(), static_cast<int>(data->size()), faceIndex)) {
            if (ff->isOpenTypeCFF()) {
                // setupFont comes here only for a CID font type, which makes the cast valid.
                // Unlike the bare CFF case, the font's CID-to-glyph map is passed on.
                const std::vector<int> &map = static_cast<GfxCIDFont *>(font)->getCIDToGID();
                if (isLevel3(level)) {
                    ff->convertToCIDType0(psName.c_str(), map, outputToSink, this);
                } else {
                    ff->convertToType0(psName.c_str(), map, outputToSink, this);
                }
            }
        }
    }
    writePS("%%EndResource\n");
}

namespace {

void writeType42(PSOutputDev *dev, std::vector<PSFont8Info> &maps, GfxFont *font, const FoFiTrueType *ff, const std::string &psName, FontOutputFunc out)
{
    const Gfx8BitFont *font8 = static_cast<const Gfx8BitFont *>(font);
    std::vector<int> codeToGID = font8->getCodeToGIDMap(ff);
    // A null encoding makes setupFont name the glyphs by code. The two decisions belong together:
    // with different names the /F line would refer to glyphs the program does not define.
    ff->convertToType42(psName.c_str(), font8->isEncodingKnown() ? font8->getEncoding() : nullptr, codeToGID, out, dev);
    if (!codeToGID.empty()) {
        // Kept under the font's reference for later use. The map is moved, which is possible only
        // now that the conversion is done with it.
        maps.push_back({ font->getRef(), std::move(codeToGID) });
    }
}

}

// The file reference is unused, as this program is made for one font's encoding and is not shared
// through fontFiles.
void PSOutputDev::setupEmbeddedTrueTypeFont(GfxFont *font, Ref *, const std::string &psName, int faceIndex)
{
    beginFontResource(this, embeddedFontList, sanitisedName(psName));
    if (std::optional<std::vector<unsigned char>> data = font->readEmbFontFile(xref ? xref : doc->getXRef())) {
        if (std::unique_ptr<FoFiTrueType> ff = FoFiTrueType::make(data->data(), static_cast<int>(data->size()), faceIndex)) {
            writeType42(this, codeToGIDMaps, font, ff.get(), psName, outputToSink);
        }
    }
    writePS("%%EndResource\n");
}

void PSOutputDev::setupExternalTrueTypeFont(GfxFont *font, const std::string &fileName, const std::string &psName, int faceIndex)
{
    beginFontResource(this, embeddedFontList, sanitisedName(psName));
    if (std::unique_ptr<FoFiTrueType> ff = FoFiTrueType::load(fileName.c_str(), faceIndex)) {
        writeType42(this, codeToGIDMaps, font, ff.get(), psName, outputToSink);
    }
    writePS("%%EndResource\n");
}

namespace {

void writeCIDTrueType(PSOutputDev *dev, PSLevel level, GfxFont *font, const FoFiTrueType *ff, const std::vector<int> &map, const std::string &psName, bool needVerticalMetrics, int *maxValidGlyph,
                      FontOutputFunc out)
{
    // The Level 3 branch never sets maxValidGlyph, so the caller's starting value of -1 comes back
    // and updateFontMaxValidGlyph ignores it.
    if (isLevel3(level)) {
        ff->convertToCIDType2(psName.c_str(), map, needVerticalMetrics, out, dev);
    } else {
        ff->convertToType0(psName.c_str(), map, needVerticalMetrics, maxValidGlyph, out, dev);
    }
    (void)font;
}

}

void PSOutputDev::setupEmbeddedCIDTrueTypeFont(GfxFont *font, Ref *, const std::string &psName, bool needVerticalMetrics, int faceIndex)
{
    beginFontResource(this, embeddedFontList, sanitisedName(psName));
    if (std::optional<std::vector<unsigned char>> data = font->readEmbFontFile(xref ? xref : doc->getXRef())) {
        if (std::unique_ptr<FoFiTrueType> ff = FoFiTrueType::make(data->data(), static_cast<int>(data->size()), faceIndex)) {
            int maxValidGlyph = -1;
            writeCIDTrueType(this, level, font, ff.get(), static_cast<GfxCIDFont *>(font)->getCIDToGID(), psName, needVerticalMetrics, &maxValidGlyph, outputToSink);
            updateFontMaxValidGlyph(font, maxValidGlyph);
        }
    }
    writePS("%%EndResource\n");
}

void PSOutputDev::setupExternalCIDTrueTypeFont(GfxFont *font, const std::string &fileName, const std::string &psName, bool needVerticalMetrics, int faceIndex)
{
    beginFontResource(this, embeddedFontList, sanitisedName(psName));
    if (std::unique_ptr<FoFiTrueType> ff = FoFiTrueType::load(fileName.c_str(), faceIndex)) {
        // A font file that forbids embedding is reported and its resource left empty; the name is
        // still used in the /F line.
        if (ff->getEmbeddingRights() < 1) {
            error(syntaxError, -1, "TrueType font '{0:s}' does not allow embedding", font->getName() ? font->getName()->c_str() : "(unnamed)");
        } else {
            GfxCIDFont *cidFont = static_cast<GfxCIDFont *>(font);
            std::vector<int> map = cidFont->getCIDToGID();
            // If the PDF gives no map, one is worked out from the file just loaded, since glyph
            // numbers hold only for the program they were made for.
            if (map.empty()) {
                map = cidFont->getCodeToGIDMap(ff.get());
            }
            if (ff->isOpenTypeCFF()) {
                ff->convertToCIDType0(psName.c_str(), map, outputToSink, this);
            } else {
                int maxValidGlyph = -1;
                writeCIDTrueType(this, level, font, ff.get(), map, psName, needVerticalMetrics, &maxValidGlyph, outputToSink);
                updateFontMaxValidGlyph(font, maxValidGlyph);
            }
        }
    }
    writePS("%%EndResource\n");
}

// ---- Type 3 fonts ----

void PSOutputDev::setupType3Font(GfxFont *font, const std::string &psName, Dict *parentResDict)
{
    Gfx8BitFont *font8 = static_cast<Gfx8BitFont *>(font);
    Dict *resDict = font8->getResources();
    if (resDict) {
        // Glyph descriptions run as procedures, so the images they use must be preloaded. This
        // happens before the font resource is opened, which keeps the definitions of nested fonts
        // and images out of it.
        const bool saved = inProcDefinition;
        inProcDefinition = true;
        setupResources(resDict);
        inProcDefinition = saved;
    } else {
        // The glyphs are then drawn with the resources of the dictionary that named the font,
        // which the running walk takes care of.
        resDict = parentResDict;
    }

    beginFontResource(this, embeddedFontList, psName);
    // Room for the seven entries defined below and the FID that definefont adds.
    writePS("8 dict begin\n");
    writePS("/FontType 3 def\n");
    const double *m = font->getFontMatrix();
    writePSFmt("/FontMatrix [{0:.6g} {1:.6g} {2:.6g} {3:.6g} {4:.6g} {5:.6g}] def\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    const double *b = font->getFontBBox();
    writePSFmt("/FontBBox [{0:.6g} {1:.6g} {2:.6g} {3:.6g}] def\n", b[0], b[1], b[2], b[3]);
    writePS("/Encoding 256 array def\n");
    // Only a placeholder: the real glyph names follow in the encoding array that setupFont writes
    // for pdfMakeFont.
    writePS("  0 1 255 { Encoding exch /.notdef put } for\n");
    writeType3GlyphBuilders();

    if (Dict *charProcs = font8->getCharProcs()) {
        // BuildGlyph shows a code without a procedure as /.notdef, which
        // the document's procedures need not hold: an empty one stands in.
        const bool addNotdef = !charProcs->hasKey(".notdef");
        writePSFmt("/CharProcs {0:d} dict def\n", charProcs->getLength() + (addNotdef ? 1 : 0));
        writePS("CharProcs begin\n");
        if (addNotdef) {
            writePS("/.notdef { 0 0 setcharwidth } def\n");
        }
        const PDFRectangle box(b[0], b[1], b[2], b[3]);
        auto gfx = std::make_unique<Gfx>(doc, this, resDict, &box, nullptr);
        const bool savedInProc = inProcDefinition;
        inProcDefinition = true;
        // Marks the font as being defined while its glyphs are drawn through this same device; the
        // entry comes off again after the last glyph.
        resourcesBeingDefined.push_back({ 't', font->getRef() });
        for (int i = 0; i < charProcs->getLength(); ++i) {
            // The flags describe a single glyph and are set while it is displayed, so values from
            // the one before must not remain.
            procFillColorOnly = false;
            procCacheable = false;
            procNeedsRestore = false;
            writePS("/");
            writePSName(charProcs->getKey(i));
            writePS(" {\n");
            Object charProc = charProcs->getVal(i);
            gfx->display(&charProc);
            // The width operator must come before the drawing, yet its values are known only after
            // the glyph has run. The drawing is therefore held back in captureBuffer and written
            // after them. Moving the buffer out also leaves it empty for the next glyph.
            if (std::unique_ptr<GooString> captured = std::move(captureBuffer)) {
                if (procCacheable) {
                    writePSFmt("{0:.6g} {1:.6g} {2:.6g} {3:.6g} {4:.6g} {5:.6g} setcachedevice\n", charWidthX, charWidthY, charBBox[0], charBBox[1], charBBox[2], charBBox[3]);
                } else {
                    writePSFmt("{0:.6g} {1:.6g} setcharwidth\n", charWidthX, charWidthY);
                }
                writePSBuf(captured->c_str(), static_cast<int>(captured->size()));
            }
            // Balances a save made inside the glyph, which must not outlive the procedure.
            if (procNeedsRestore) {
                writePS("Q\n");
            }
            writePS("} def\n");
        }
        resourcesBeingDefined.pop_back();
        gfx.reset();
        inProcDefinition = savedInProc;
        writePS("end\n");
    } else {
        // With no procedures at all BuildGlyph still needs /.notdef, so the dictionary holds just
        // that one.
        writePS("/CharProcs 1 dict def\n");
        writePS("CharProcs begin\n");
        writePS("/.notdef { 0 0 setcharwidth } def\n");
        writePS("end\n");
    }
    // Leaves the finished font dictionary on the operand stack, where definefont expects it under
    // the name.
    writePS("currentdict end\n");
    writePSFmt("/{0:s} exch definefont pop\n", psName.c_str());
    writePS("%%EndResource\n");
}

// Level 1 interpreters call BuildChar with a code, later ones BuildGlyph with a name. BuildChar
// looks the code up in Encoding and passes the name on, so both end in the same lookup.
void PSOutputDev::writeType3GlyphBuilders()
{
    writePS("/BuildGlyph {\n");
    writePS("  exch /CharProcs get exch\n");
    // The stack holds CharProcs and the name here; an unknown name is swapped for /.notdef so that
    // the following get cannot fail.
    writePS("  2 copy known not { pop /.notdef } if\n");
    writePS("  get exec\n");
    writePS("} bind def\n");
    writePS("/BuildChar {\n");
    writePS("  1 index /Encoding get exch get\n");
    writePS("  1 index /BuildGlyph get exec\n");
    writePS("} bind def\n");
}

// ---- preloaded images ----

void PSOutputDev::setupImages(Dict *resDict)
{
    // In other modes an image can be written where it is drawn. It needs a definition in advance
    // only if it is used from a procedure or preloading is asked for.
    if (!(mode == psModeForm || inProcDefinition || preloadImagesAndForms)) {
        return;
    }
    Object xObjDict = resDict->lookup("XObject");
    if (!xObjDict.isDict()) {
        return;
    }
    for (int i = 0; i < xObjDict.dictGetLength(); ++i) {
        Object xObj = xObjDict.dictGetVal(i);
        if (!xObj.isStream() || !xObj.streamGetDict()) {
            continue;
        }
        Object subtype = xObj.streamGetDict()->lookup("Subtype");
        if (!subtype.isName("Image")) {
            continue;
        }
        // The reference gives the PostScript array its name, so an image without one cannot be
        // preloaded.
        const Object &raw = xObjDict.dictGetValNF(i);
        if (!raw.isRef()) {
            error(syntaxError, -1, "Image in resource dict is not an indirect reference");
            continue;
        }
        const Ref ref = raw.getRef();
        bool written = false;
        for (const Ref &r : writtenImageRefs) {
            written = written || r == ref;
        }
        if (written) {
            continue;
        }
        writtenImageRefs.push_back(ref);
        setupImage(ref, xObj.getStream(), false);
        if (isLevel3(level)) {
            Object maskObj = xObj.streamGetDict()->lookup("Mask");
            // An explicit mask is a stream; a colour key mask is an array and has no data to
            // write. The mask goes under the image's own reference and is told apart by its "Mask"
            // prefix.
            if (maskObj.isStream()) {
                setupImage(ref, maskObj.getStream(), true);
            }
        }
    }
}

// Writes the image data as an array of arrays of strings. PostScript needs the array sizes before
// the contents, so the data are encoded twice: the first pass counts the strings, the second
// writes them. Both must cut at the same places.
void PSOutputDev::setupImage(Ref id, Stream *str, bool mask)
{
    // Level 1 has no ASCII85 decoding, so hex is the only choice there.
    const bool hex = level == psLevel1 || level == psLevel1Sep || asciiHexEncoding;
    bool endsWithEmpty = false;
    Stream *base = str;
    Stream *compressed = nullptr;
    if (level != psLevel1 && level != psLevel1Sep && !preloadUncompressed) {
        // If the stream's own filters can be expressed in PostScript, the data are passed on as
        // stored and not compressed again.
        std::optional<std::string> filter = str->getPSFilter(isLevel3(level) ? 3 : 2, "");
        if (filter) {
            base = str->getEncodedStream();
        } else {
            if (isLevel3(level) && flateCompression) {
                compressed = new FlateEncoder(str);
            } else if (lzwCompression) {
                compressed = new LZWEncoder(str);
                // One extra, empty string then closes the array, which the total below takes into
                // account.
                endsWithEmpty = true;
            } else {
                compressed = new RunLengthEncoder(str);
                endsWithEmpty = true;
            }
            base = compressed;
        }
    }
    std::unique_ptr<Stream> chain(hex ? static_cast<Stream *>(new ASCIIHexEncoder(base)) : static_cast<Stream *>(new ASCII85Encoder(base)));
    // ASCII85 data end in "~>", so the first character of that is enough to stop at. The
    // terminator is not copied, because each string gets its own.
    const int eod = hex ? '>' : '~';

    // First pass: count the strings the second one cuts.
    long long dataStrings = 0;
    if (chain->reset()) {
        int col = 0;
        int group = 0;
        for (int c = chain->getChar(); c != EOF && c != eod; c = chain->getChar()) {
            if (c == '\r' || c == '\n') {
                continue;
            }
            ++col;
            // Strings may be cut only between whole groups: two hex digits, five ASCII85
            // characters, or a single "z", which stands for four zero bytes.
            if (hex ? (++group == 2) : (c == 'z' || ++group == 5)) {
                group = 0;
                // The cut comes at the first group end beyond the limit of 225: after 226 hex
                // digits, or after 230 ASCII85 characters if no "z" is among them.
                if (col > maxStringChars) {
                    ++dataStrings;
                    col = 0;
                }
            }
        }
        chain->close();
    }
    // The last string holds whatever is left. It is counted even if it is empty, so there is at
    // least one.
    ++dataStrings;
    const long long total = dataStrings + (endsWithEmpty ? 1 : 0);
    const long long arrays = total / maxArrayStrings + 1;
    // The outer array stays on the stack, where the lines written below store into it.
    writePSFmt("{0:d} array dup /{1:s}Data_{2:d}_{3:d} exch def\n", static_cast<int>(arrays), mask ? "Mask" : "Im", id.num, id.gen);

    // Second pass: exactly the counted strings, whatever the data do now.
    const bool readable = chain->reset();
    const char *open = hex ? "<" : "<~";
    const char *close = hex ? "> put\n" : "~> put\n";
    // If the second reset fails, the counted strings are still written, only empty, so the array
    // keeps the announced shape.
    bool dataEnded = !readable;
    // Skips line breaks and remembers the end of the data, so that the encoder is not read again
    // after it.
    auto nextChar = [&]() {
        while (!dataEnded) {
            const int c = chain->getChar();
            if (c == EOF || c == eod) {
                dataEnded = true;
                break;
            }
            if (c != '\r' && c != '\n') {
                return c;
            }
        }
        return EOF;
    };
    for (long long k = 0; k < total; ++k) {
        const long long inArray = k % maxArrayStrings;
        if (inArray == 0) {
            if (k > 0) {
                writePS("pop\n");
            }
            const long long size = std::min<long long>(maxArrayStrings, total - k);
            // Stores the new inner array in the outer one and leaves both on the stack; the pop
            // above removes the previous inner array. With 70000 strings the sizes are 65535 and
            // 4465.
            writePSFmt("{0:d} array 1 index {1:d} 2 index put\n", static_cast<int>(size), static_cast<int>(k / maxArrayStrings));
        }
        if (endsWithEmpty && k == total - 1) {
            // With no dup before it this put consumes the inner array, so the pop that normally
            // follows the last string is skipped.
            writePSFmt("{0:d} <> put\n", static_cast<int>(inArray));
            break;
        }
        writePSFmt("dup {0:d} {1:s}", static_cast<int>(inArray), open);
        int col = 0;
        int group = 0;
        // The last string takes all remaining data, so the second pass cannot need more strings
        // than were counted.
        const bool last = k == dataStrings - 1;
        // A string ends only after a whole group, as the count assumed.
        for (;;) {
            const int c = nextChar();
            if (c == EOF) {
                break;
            }
            writePSChar(static_cast<char>(c));
            ++col;
            if (hex ? (++group == 2) : (c == 'z' || ++group == 5)) {
                group = 0;
                if (col > maxStringChars && !last) {
                    break;
                }
            }
        }
        writePS(close);
        if (k == total - 1) {
            writePS("pop\n");
        }
    }
    // Removes the outer array, leaving the stack as it was before the image.
    writePS("pop\n");
    if (readable) {
        chain->close();
    }
    // The encoders delete the compression encoder below them, not the image.
    chain.reset();
}

// ---- preloaded forms ----

void PSOutputDev::setupForms(Dict *resDict)
{
    // Without preloading no form procedures are written.
    if (!preloadImagesAndForms) {
        return;
    }
    Object xObjDict = resDict->lookup("XObject");
    if (!xObjDict.isDict()) {
        return;
    }
    for (int i = 0; i < xObjDict.dictGetLength(); ++i) {
        Object xObj = xObjDict.dictGetVal(i);
        if (!xObj.isStream() || !xObj.streamGetDict()) {
            continue;
        }
        Object subtype = xObj.streamGetDict()->lookup("Subtype");
        if (!subtype.isName("Form")) {
            continue;
        }
        const Object &raw = xObjDict.dictGetValNF(i);
        // The procedure is named after the reference, so a direct form cannot be defined.
        if (raw.isRef()) {
            setupForm(raw.getRef(), &xObj);
        } else {
            error(syntaxError, -1, "Form in resource dict is not an indirect reference");
        }
    }
}

void PSOutputDev::setupForm(Ref id, Object *strObj)
{
    for (const Ref &r : writtenFormRefs) {
        if (r == id) {
            return;
        }
    }
    // Recorded before the content is drawn, so that a form met again while it is being defined is
    // not started a second time.
    writtenFormRefs.push_back(id);
    Dict *dict = strObj->streamGetDict();
    Object bboxObj = dict->lookup("BBox");
    double bbox[4] = { 0, 0, 0, 0 };
    // The loop stops at the first entry that is not a number, which rejects the box as a whole.
    bool bboxOk = bboxObj.isArray() && bboxObj.arrayGetLength() == 4;
    for (int i = 0; i < 4 && bboxOk; ++i) {
        Object v = bboxObj.arrayGet(i);
        bboxOk = v.isNum();
        if (bboxOk) {
            bbox[i] = v.getNum();
        }
    }
    double m[6] = { 1, 0, 0, 1, 0, 0 };
    Object matrixObj = dict->lookup("Matrix");
    if (matrixObj.isArray() && matrixObj.arrayGetLength() == 6) {
        // Read into a temporary, so that a matrix with a bad entry leaves the identity in place
        // instead of a mixture.
        double mm[6];
        bool matrixOk = true;
        for (int i = 0; i < 6 && matrixOk; ++i) {
            Object v = matrixObj.arrayGet(i);
            matrixOk = v.isNum();
            mm[i] = matrixOk ? v.getNum() : 0;
        }
        if (matrixOk) {
            std::copy(mm, mm + 6, m);
        }
    }
    Object resObj = dict->lookup("Resources");
    Dict *resDict = resObj.isDict() ? resObj.getDict() : nullptr;

    // The doubled brace is the formatter's escape for a single one; the closing brace goes through
    // writePS, which does not format.
    writePSFmt("/f_{0:d}_{1:d} {{\n", id.num, id.gen);
    // A box that is not four numbers gives an empty procedure, so that uses
    // of the form still find one.
    if (bboxOk) {
        // The q and Q pair confines the form's matrix and graphics state to the procedure.
        writePS("q\n");
        writePSFmt("[{0:.6gs} {1:.6gs} {2:.6gs} {3:.6gs} {4:.6gs} {5:.6gs}] cm\n", m[0], m[1], m[2], m[3], m[4], m[5]);
        const PDFRectangle box(bbox[0], bbox[1], bbox[2], bbox[3]);
        // Marks the form as being defined while its content is drawn. The inner block destroys the
        // interpreter before the mark is removed and the closing Q is written.
        resourcesBeingDefined.push_back({ 'f', id });
        {
            Gfx gfx(doc, this, resDict, &box, &box);
            gfx.display(strObj);
        }
        resourcesBeingDefined.pop_back();
        writePS("Q\n");
    } else {
        error(syntaxError, -1, "Bad form bounding box");
    }
    writePS("} def\n");
}
