/*
 * Turns parsed CFF font data into PostScript text, sent piece by piece to a caller-supplied output
 * function. The three convertTo methods write the font dictionaries and hand glyphs to cvtGlyph,
 * which rewrites a Type 2 charstring as an encrypted Type 1 one. Two of them send the result
 * through the eexec writers, whose running key and line position live in Type1CEexecBuf, so those
 * writes must stay in order. The CID form gathers charstrings in one buffer and writes them as
 * hex. During a glyph, the operand stack, hint count and path state are members shared with its
 * subroutines.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/Numbers.h"
#include "fonts/FoFiEncodings.h"
#include "fonts/FoFiPostScript.h"
#include "fonts/FoFiType1C.h"

// Conversion of CFF fonts into PostScript Type 1, CIDFontType 0 and Type 0
// programs.

namespace {

// Two-byte operators are held as 0x0c00 plus the second byte. A top dictionary whose first
// operator is this one marks a CID-keyed font, where the charset holds CIDs instead of name
// strings.
constexpr int opROS = 0x0c1e;

// Limits that keep a hostile charstring from exhausting the stack or the
// time: Type 2 allows ten levels of subroutine nesting, and no real Type 1
// charstring comes near 64 KB.
constexpr int maxSubrDepth = 16;
// The glyph itself and its subroutine calls.
constexpr int maxCharstringNesting = 1 + maxSubrDepth;
// Measured from the start of the glyph, not of the buffer, because convertToCIDType0 appends many
// glyphs to one buffer.
constexpr size_t maxCharstringBytes = 65535;
// Counts operands and operators read for one glyph, subroutines included. The byte limit alone
// would not stop nested calls that fan out widely while writing nothing.
constexpr long long maxGlyphWork = 1000000;

// Sixty-four zeros; eexecFinish writes the line eight times to give the 512 zeros that end a Type
// 1 font.
const char zeroLine[] = "0000000000000000000000000000000000000000000000000000000000000000\n";

void write(FontOutputFunc outputFunc, void *stream, const char *s)
{
    outputFunc(stream, s, std::strlen(s));
}

void write(FontOutputFunc outputFunc, void *stream, const std::string &s)
{
    outputFunc(stream, s.data(), s.size());
}

std::string fontMatrixLine(const double *m, const char *suffix)
{
    // The suffix carries the closing "def" or "readonly def", so the same helper serves the Type 1
    // form and the CID forms.
    return GooString::format("/FontMatrix [{0:.8g} {1:.8g} {2:.8g} {3:.8g} {4:.8g} {5:.8g}] ", m[0], m[1], m[2], m[3], m[4], m[5]) + suffix;
}

std::string fontBBoxLine(const double *b, const char *suffix)
{
    return GooString::format("/FontBBox [{0:.4g} {1:.4g} {2:.4g} {3:.4g}] ", b[0], b[1], b[2], b[3]) + suffix;
}

} // namespace

// Builds the Private dictionary lines for both eexecWritePrivate and the FDArray of the CID form.
// No lenIV entry is written, so interpreters assume the default of 4, which is the number of
// prefix bytes cvtGlyph puts before each charstring.
std::string FoFiType1C::privateDictEntries(const Type1CPrivateDict &pDict) const
{
    GooString s;
    // The key already contains the opening bracket. An empty array is left out altogether, not
    // written as an empty pair of brackets.
    auto intArray = [&s](const char *key, const int *values, int n) {
        if (n > 0) {
            s.append(key);
            for (int i = 0; i < n; ++i) {
                s.appendf("{0:s}{1:d}", i > 0 ? " " : "", values[i]);
            }
            s.append("] def\n");
        }
    };
    auto fpArray = [&s](const char *key, const double *values, int n) {
        if (n > 0) {
            s.append(key);
            for (int i = 0; i < n; ++i) {
                s.appendf("{0:s}{1:.4g}", i > 0 ? " " : "", values[i]);
            }
            s.append("] def\n");
        }
    };
    intArray("/BlueValues [", pDict.blueValues, pDict.nBlueValues);
    intArray("/OtherBlues [", pDict.otherBlues, pDict.nOtherBlues);
    intArray("/FamilyBlues [", pDict.familyBlues, pDict.nFamilyBlues);
    intArray("/FamilyOtherBlues [", pDict.familyOtherBlues, pDict.nFamilyOtherBlues);
    // The values compared against here and below are the defaults an interpreter assumes, so an
    // entry is written only when it differs from them.
    if (pDict.blueScale != 0.039625) {
        s.appendf("/BlueScale {0:.4g} def\n", pDict.blueScale);
    }
    if (pDict.blueShift != 7) {
        s.appendf("/BlueShift {0:d} def\n", pDict.blueShift);
    }
    if (pDict.blueFuzz != 1) {
        s.appendf("/BlueFuzz {0:d} def\n", pDict.blueFuzz);
    }
    if (pDict.hasStdHW) {
        s.appendf("/StdHW [{0:.4g}] def\n", pDict.stdHW);
    }
    if (pDict.hasStdVW) {
        s.appendf("/StdVW [{0:.4g}] def\n", pDict.stdVW);
    }
    fpArray("/StemSnapH [", pDict.stemSnapH, pDict.nStemSnapH);
    fpArray("/StemSnapV [", pDict.stemSnapV, pDict.nStemSnapV);
    if (pDict.hasForceBold) {
        s.appendf("/ForceBold {0:s} def\n", pDict.forceBold ? "true" : "false");
    }
    if (pDict.forceBoldThreshold != 0) {
        s.appendf("/ForceBoldThreshold {0:.4g} def\n", pDict.forceBoldThreshold);
    }
    if (pDict.languageGroup != 0) {
        s.appendf("/LanguageGroup {0:d} def\n", pDict.languageGroup);
    }
    if (pDict.expansionFactor != 0.06) {
        s.appendf("/ExpansionFactor {0:.4g} def\n", pDict.expansionFactor);
    }
    return s;
}

// Reads the local subroutine index of one FD. A bad FD number, a private dictionary without Subrs
// and an unreadable index all give a default-constructed Type1CIndex, so callers need no error
// path of their own.
Type1CIndex FoFiType1C::localSubrs(int fd) const
{
    Type1CIndex idx;
    if (fd < 0 || fd >= static_cast<int>(privateDicts.size()) || privateDicts[fd].subrsOffset == 0) {
        return idx;
    }
    bool ok = true;
    getIndex(privateDicts[fd].subrsOffset, &idx, &ok);
    if (!ok) {
        // getIndex may have filled part of idx before failing, so it is reset to keep half-read
        // values from being used.
        idx = Type1CIndex();
    }
    return idx;
}

// The FD of a glyph, or -1 when its FDSelect entry names no FD.
int FoFiType1C::glyphFD(int gid) const
{
    // Without an FDSelect table every glyph belongs to FD 0.
    if (fdSelect.empty()) {
        return 0;
    }
    const int fd = gid >= 0 && gid < static_cast<int>(fdSelect.size()) ? fdSelect[gid] : 0;
    // Callers index privateDicts and the subroutine tables with the result, so they must test for
    // -1 first.
    return fd < nFDs ? fd : -1;
}

// Builds a table from CID to glyph index, with -1 for a CID that has no glyph. A non-empty codeMap
// takes precedence; otherwise a CID-keyed font has its charset inverted, and other fonts map each
// CID to the glyph of the same number.
std::vector<int> FoFiType1C::buildCIDMap(const std::vector<int> &codeMap) const
{
    std::vector<int> cidMap;
    if (!codeMap.empty()) {
        cidMap.reserve(codeMap.size());
        for (const int gid : codeMap) {
            // Out-of-range glyph numbers become -1 here, so later code can index by any value that
            // is not negative.
            cidMap.push_back(gid >= 0 && gid < nGlyphs ? gid : -1);
        }
    } else if (topDict.firstOp == opROS) {
        // The charset gives the CID of each glyph, so it has to be turned round. A charset of 0,
        // 5, 7 gives maxCID 7 and a table of eight entries, where CID 5 holds glyph 1, CID 7 holds
        // glyph 2 and CIDs 1 to 4 and 6 hold -1.
        const int n = std::min(nGlyphs, charsetLength);
        int maxCID = 0;
        for (int i = 0; i < n; ++i) {
            maxCID = std::max<int>(maxCID, charset[i]);
        }
        cidMap.assign(maxCID + 1, -1);
        for (int i = 0; i < n; ++i) {
            // If two glyphs claim the same CID, the later one wins.
            cidMap[charset[i]] = i;
        }
    } else {
        cidMap.resize(nGlyphs);
        for (int i = 0; i < nGlyphs; ++i) {
            cidMap[i] = i;
        }
    }
    return cidMap;
}

// Writes a whole Type 1 font: clear-text dictionary, eexec-encrypted private part, trailer. It
// uses privateDicts[0] alone, which must exist. The ascii flag chooses hex or binary for the
// encrypted part.
void FoFiType1C::convertToType1(const char *psName, const char *const *newEncoding, bool ascii, FontOutputFunc outputFunc, void *outputStream)
{
    const std::string fontName = fofiPSName(psName ? std::string_view(psName) : std::string_view(name));
    char buf[256];
    bool ok = true;

    std::string header = "%!FontType1-1.0: " + fontName;
    if (topDict.versionSID != 0) {
        getString(topDict.versionSID, buf, &ok);
        header += " " + fofiPSName(buf);
    }
    header += "\n";
    write(outputFunc, outputStream, header);

    // This dictionary stays open until "currentdict end" below, which leaves it on the operand
    // stack. The encrypted part relies on finding it there to store Private and CharStrings in it.
    write(outputFunc, outputStream, "12 dict begin\n");
    write(outputFunc, outputStream, "/FontInfo 10 dict dup begin\n");
    const struct
    {
        int sid;
        const char *key;
    } infoStrings[] = { { topDict.versionSID, "/version " }, { topDict.noticeSID, "/Notice " }, { topDict.copyrightSID, "/Copyright " }, { topDict.fullNameSID, "/FullName " }, { topDict.familyNameSID, "/FamilyName " }, { topDict.weightSID, "/Weight " } };
    for (const auto &info : infoStrings) {
        if (info.sid != 0) {
            ok = true;
            getString(info.sid, buf, &ok);
            write(outputFunc, outputStream, info.key);
            writePSString(buf, outputFunc, outputStream);
            write(outputFunc, outputStream, " readonly def\n");
        }
    }
    write(outputFunc, outputStream, topDict.isFixedPitch ? "/isFixedPitch true def\n" : "/isFixedPitch false def\n");
    write(outputFunc, outputStream, GooString::format("/ItalicAngle {0:.4g} def\n", topDict.italicAngle));
    write(outputFunc, outputStream, GooString::format("/UnderlinePosition {0:.4g} def\n", topDict.underlinePosition));
    write(outputFunc, outputStream, GooString::format("/UnderlineThickness {0:.4g} def\n", topDict.underlineThickness));
    write(outputFunc, outputStream, "end readonly def\n");

    write(outputFunc, outputStream, "/FontName /" + fontName + " def\n");
    write(outputFunc, outputStream, GooString::format("/PaintType {0:d} def\n", topDict.paintType));
    write(outputFunc, outputStream, "/FontType 1 def\n");
    write(outputFunc, outputStream, fontMatrixLine(topDict.fontMatrix, "readonly def\n"));
    write(outputFunc, outputStream, fontBBoxLine(topDict.fontBBox, "readonly def\n"));
    write(outputFunc, outputStream, GooString::format("/StrokeWidth {0:.4g} def\n", topDict.strokeWidth));
    if (topDict.uniqueID != 0) {
        write(outputFunc, outputStream, GooString::format("/UniqueID {0:d} def\n", topDict.uniqueID));
    }

    write(outputFunc, outputStream, "/Encoding ");
    // This compares addresses, not names: only the shared standard table is abbreviated to
    // StandardEncoding. A table with the same names at another address is written out in full.
    if (!newEncoding && encoding == fofiType1StandardEncoding) {
        write(outputFunc, outputStream, "StandardEncoding def\n");
    } else {
        write(outputFunc, outputStream, "256 array\n");
        // Fills all 256 slots first, so codes with a null name, or a font with no encoding table
        // at all, end up as .notdef.
        write(outputFunc, outputStream, "0 1 255 {1 index exch /.notdef put} for\n");
        const char *const *enc = newEncoding ? newEncoding : encoding;
        if (enc) {
            for (int code = 0; code < 256; ++code) {
                if (enc[code]) {
                    // Names pass through fofiPSName here and again when the CharStrings keys are
                    // written. Both places must treat names alike, or the encoding would point to
                    // glyphs that are not found.
                    write(outputFunc, outputStream, GooString::format("dup {0:d} /", code) + fofiPSName(enc[code]) + " put\n");
                }
            }
        }
        write(outputFunc, outputStream, "readonly def\n");
    }
    write(outputFunc, outputStream, "currentdict end\n");
    write(outputFunc, outputStream, "currentfile eexec\n");

    // 55665 is the standard starting key of eexec encryption; the last field is the count of hex
    // digits on the current line.
    Type1CEexecBuf eb { outputFunc, outputStream, ascii, 55665, 0 };
    eexecWritePrivate(&eb, privateDicts[0]);
    // At this point the stack holds the font dictionary, /Private and the Private dictionary, so
    // "2 index" fetches the font. The glyph count is only a capacity, so glyphs skipped below do
    // no harm.
    eexecWrite(&eb, GooString::format("2 index /CharStrings {0:d} dict dup begin\n", nGlyphs).c_str());

    const Type1CIndex subrIdx = localSubrs(0);
    // Both bounds are needed: the charset may be shorter than the glyph count, and charset[gid] is
    // read below to find the glyph's name.
    for (int gid = 0; gid < nGlyphs && gid < charsetLength; ++gid) {
        Type1CIndexVal val;
        // Reset for each glyph, so one that cannot be read does not make the following ones be
        // skipped.
        ok = true;
        getIndexVal(charStringsIdx, gid, &val, &ok);
        if (!ok) {
            continue;
        }
        getString(charset[gid], buf, &ok);
        if (!ok) {
            continue;
        }
        eexecCvtGlyph(&eb, fofiPSName(buf).c_str(), val.pos, val.len, subrIdx, privateDicts[0]);
    }
    eexecFinish(&eb);
}

// Writes a CIDFontType 0 font. The charstrings are converted before any output, because the header
// states the offset width and the data length, which depend on their total size.
void FoFiType1C::convertToCIDType0(const char *psName, const std::vector<int> &codeMap, FontOutputFunc outputFunc, void *outputStream)
{
    const std::string fontName = fofiPSName(psName ? psName : "");
    const std::vector<int> cidMap = buildCIDMap(codeMap);
    const int nCIDs = static_cast<int>(cidMap.size());

    std::vector<Type1CIndex> subrIdxs(nFDs);
    for (int fd = 0; fd < nFDs; ++fd) {
        subrIdxs[fd] = localSubrs(fd);
    }

    // The charstrings of all CIDs in one buffer; a CID whose glyph cannot be
    // converted gets an empty charstring and FD 0.
    GooString charStrings;
    // One entry more than there are CIDs: a charstring's length is the distance to the next
    // offset, so the last CID needs an end mark too. cidFDs has the same extra entry because both
    // are written in one loop.
    std::vector<int> charStringOffsets(nCIDs + 1);
    std::vector<unsigned char> cidFDs(nCIDs + 1, 0);
    for (int cid = 0; cid < nCIDs; ++cid) {
        charStringOffsets[cid] = static_cast<int>(charStrings.size());
        const int gid = cidMap[cid];
        if (gid < 0) {
            // The offset is already stored, so this CID and the next share one offset, which makes
            // its charstring empty.
            continue;
        }
        Type1CIndexVal val;
        bool ok = true;
        getIndexVal(charStringsIdx, gid, &val, &ok);
        const int fd = glyphFD(gid);
        if (!ok || fd < 0) {
            continue;
        }
        // A fresh set for each glyph, since it tracks only the chain of charstrings now being
        // expanded.
        WalkSet<int> offsetsBeingConverted(maxCharstringNesting);
        if (cvtGlyph(val.pos, val.len, &charStrings, subrIdxs[fd], privateDicts[fd], true, offsetsBeingConverted)) {
            cidFDs[cid] = static_cast<unsigned char>(fd);
        } else {
            charStrings.resize(charStringOffsets[cid]);
        }
    }
    charStringOffsets[nCIDs] = static_cast<int>(charStrings.size());

    // An upper bound on the largest offset: five bytes per map entry, one for the FD and at most
    // four for the offset, plus the data. It avoids needing the offset width in order to compute
    // it. With 1000 CIDs and 70000 charstring bytes, n is 5005 + 70000 = 75005, which is not below
    // 0x10000, so three bytes are used.
    const long long n = 5LL * (nCIDs + 1) + static_cast<long long>(charStrings.size());
    const int gdBytes = n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x1000000 ? 3 : 4;

    write(outputFunc, outputStream, "/CIDInit /ProcSet findresource begin\n");
    write(outputFunc, outputStream, "20 dict begin\n");
    write(outputFunc, outputStream, "/CIDFontName /" + fontName + " def\n");
    write(outputFunc, outputStream, "/CIDFontType 0 def\n");
    write(outputFunc, outputStream, "/CIDSystemInfo 3 dict dup begin\n");
    // Registry and ordering name a character collection only as a pair, so if either is absent
    // both are replaced by Adobe and Identity.
    if (topDict.registrySID > 0 && topDict.orderingSID > 0) {
        char buf[256];
        bool ok = true;
        getString(topDict.registrySID, buf, &ok);
        if (ok) {
            write(outputFunc, outputStream, "  /Registry ");
            writePSString(buf, outputFunc, outputStream);
            write(outputFunc, outputStream, " def\n");
        }
        ok = true;
        getString(topDict.orderingSID, buf, &ok);
        if (ok) {
            write(outputFunc, outputStream, "  /Ordering ");
            writePSString(buf, outputFunc, outputStream);
            write(outputFunc, outputStream, " def\n");
        }
    } else {
        write(outputFunc, outputStream, "  /Registry (Adobe) def\n");
        write(outputFunc, outputStream, "  /Ordering (Identity) def\n");
    }
    write(outputFunc, outputStream, GooString::format("  /Supplement {0:d} def\n", topDict.supplement));
    write(outputFunc, outputStream, "end def\n");

    // The interpreter multiplies this matrix with that of the FD, so the scale to text units must
    // appear in only one of them. If the first FD carries a matrix, the top one is the identity;
    // if neither does, the usual 0.001 goes here.
    if (topDict.hasFontMatrix) {
        write(outputFunc, outputStream, fontMatrixLine(topDict.fontMatrix, "def\n"));
    } else if (privateDicts[0].hasFontMatrix) {
        write(outputFunc, outputStream, "/FontMatrix [1 0 0 1 0 0] def\n");
    } else {
        write(outputFunc, outputStream, "/FontMatrix [0.001 0 0 0.001 0 0] def\n");
    }
    write(outputFunc, outputStream, fontBBoxLine(topDict.fontBBox, "def\n"));
    write(outputFunc, outputStream, "/FontInfo 1 dict dup begin\n");
    write(outputFunc, outputStream, "  /FSType 8 def\n");
    write(outputFunc, outputStream, "end def\n");
    write(outputFunc, outputStream, GooString::format("/CIDCount {0:d} def\n", nCIDs));
    // Must agree with the map loop below, which writes each FD as exactly two hex digits.
    write(outputFunc, outputStream, "/FDBytes 1 def\n");
    write(outputFunc, outputStream, GooString::format("/GDBytes {0:d} def\n", gdBytes));
    write(outputFunc, outputStream, "/CIDMapOffset 0 def\n");
    if (topDict.paintType != 0) {
        write(outputFunc, outputStream, GooString::format("/PaintType {0:d} def\n", topDict.paintType));
        write(outputFunc, outputStream, GooString::format("/StrokeWidth {0:.4g} def\n", topDict.strokeWidth));
    }

    write(outputFunc, outputStream, GooString::format("/FDArray {0:d} array\n", nFDs));
    for (int fd = 0; fd < nFDs; ++fd) {
        write(outputFunc, outputStream, GooString::format("dup {0:d} 10 dict begin\n", fd));
        write(outputFunc, outputStream, "/FontType 1 def\n");
        if (privateDicts[fd].hasFontMatrix) {
            write(outputFunc, outputStream, fontMatrixLine(privateDicts[fd].fontMatrix, "def\n"));
        } else {
            // The identity leaves all scaling to the top-level matrix.
            write(outputFunc, outputStream, "/FontMatrix [1 0 0 1 0 0] def\n");
        }
        write(outputFunc, outputStream, GooString::format("/PaintType {0:d} def\n", topDict.paintType));
        write(outputFunc, outputStream, "/Private 32 dict begin\n");
        write(outputFunc, outputStream, privateDictEntries(privateDicts[fd]));
        write(outputFunc, outputStream, "currentdict end def\n");
        write(outputFunc, outputStream, "currentdict end put\n");
    }
    write(outputFunc, outputStream, "def\n");

    // Offsets count from the start of the data, and the map comes first, so its length is added to
    // each. For the 1000 CIDs above, with three offset bytes, the map takes 1001 * 4 = 4004 bytes,
    // and CID 0 with FD 0 is written as 00000fa4.
    const long long mapLength = static_cast<long long>(nCIDs + 1) * (1 + gdBytes);
    write(outputFunc, outputStream, GooString::format("(Hex) {0:lld} StartData\n", mapLength + static_cast<long long>(charStrings.size())));
    GooString line;
    // Runs one past the last CID to write the closing offset.
    for (int cid = 0; cid <= nCIDs; ++cid) {
        line.appendf("{0:02x}", cidFDs[cid]);
        const long long offset = mapLength + charStringOffsets[cid];
        // Offsets are written high byte first, as the CIDMap format requires.
        for (int j = gdBytes - 1; j >= 0; --j) {
            line.appendf("{0:02x}", static_cast<int>((offset >> (8 * j)) & 0xff));
        }
        // Six entries to a line; the second test flushes a shorter last line.
        if (cid % 6 == 5 || cid == nCIDs) {
            line.append("\n");
            write(outputFunc, outputStream, line);
            line.clear();
        }
    }
    for (size_t i = 0; i < charStrings.size(); i += 32) {
        line.clear();
        for (size_t j = i; j < i + 32 && j < charStrings.size(); ++j) {
            // The cast to unsigned char keeps bytes of 0x80 and above from being widened as
            // negative numbers and printed with extra digits.
            line.appendf("{0:02x}", static_cast<unsigned char>(charStrings[j]));
        }
        if (i + 32 >= charStrings.size()) {
            // Ends the hex data, so it goes after the very last byte only.
            line.append(">");
        }
        line.append("\n");
        write(outputFunc, outputStream, line);
    }
}

// Writes one Type 1 font for each block of 256 CIDs, then a Type 0 parent that joins them. The
// high byte of a CID selects the font and the low byte the character in it.
void FoFiType1C::convertToType0(const char *psName, const std::vector<int> &codeMap, FontOutputFunc outputFunc, void *outputStream)
{
    const std::string fontName = fofiPSName(psName ? psName : "");
    const std::vector<int> cidMap = buildCIDMap(codeMap);
    const int nCIDs = static_cast<int>(cidMap.size());

    for (int i = 0; i < nCIDs; i += 256) {
        // The block's FD is that of its first glyph with a usable FD; glyphs
        // whose FDSelect entry names no FD are left out.
        int fd = 0;
        // CID 0 is passed over in the first block, so that .notdef does not decide the FD for the
        // real glyphs. If no usable glyph is found, FD 0 stands.
        for (int j = i == 0 ? 1 : 0; j < 256 && i + j < nCIDs; ++j) {
            const int gid = cidMap[i + j];
            if (gid >= 0 && glyphFD(gid) >= 0) {
                fd = glyphFD(gid);
                break;
            }
        }
        const Type1CIndex subrIdx = localSubrs(fd);
        const Type1CPrivateDict &pDict = privateDicts[fd];

        write(outputFunc, outputStream, "16 dict begin\n");
        // The block number is the suffix: CIDs 512 to 767 go into the font ending in _02.
        write(outputFunc, outputStream, "/FontName /" + fontName + GooString::format("_{0:02x} def\n", i >> 8));
        write(outputFunc, outputStream, "/FontType 1 def\n");
        // As in the CID form, the matrices of parent and child are multiplied. When the child has
        // none of its own, it gets the identity if the parent brings a matrix, and 0.001 if the
        // parent will be given the identity.
        if (pDict.hasFontMatrix) {
            write(outputFunc, outputStream, fontMatrixLine(pDict.fontMatrix, "def\n"));
        } else if (topDict.hasFontMatrix) {
            write(outputFunc, outputStream, "/FontMatrix [1 0 0 1 0 0] def\n");
        } else {
            write(outputFunc, outputStream, "/FontMatrix [0.001 0 0 0.001 0 0] def\n");
        }
        write(outputFunc, outputStream, fontBBoxLine(topDict.fontBBox, "def\n"));
        write(outputFunc, outputStream, GooString::format("/PaintType {0:d} def\n", topDict.paintType));
        if (topDict.paintType != 0) {
            write(outputFunc, outputStream, GooString::format("/StrokeWidth {0:.4g} def\n", topDict.strokeWidth));
        }
        write(outputFunc, outputStream, "/Encoding 256 array\n");
        int j = 0;
        for (; j < 256 && i + j < nCIDs; ++j) {
            // The names c00 to cff must match those used as CharStrings keys below. A name whose
            // glyph was left out has no key there, and the interpreter then shows .notdef.
            write(outputFunc, outputStream, GooString::format("dup {0:d} /c{1:02x} put\n", j, j));
        }
        // In the last block the loop may stop early; the remaining codes are filled with .notdef.
        // The doubled braces stand for single ones, because format treats a brace as the start of
        // an argument.
        if (j < 256) {
            write(outputFunc, outputStream, GooString::format("{0:d} 1 255 {{ 1 index exch /.notdef put }} for\n", j));
        }
        write(outputFunc, outputStream, "readonly def\n");
        write(outputFunc, outputStream, "currentdict end\n");
        write(outputFunc, outputStream, "currentfile eexec\n");

        Type1CEexecBuf eb { outputFunc, outputStream, true, 55665, 0 };
        eexecWritePrivate(&eb, pDict);
        eexecWrite(&eb, "2 index /CharStrings 256 dict dup begin\n");

        Type1CIndexVal val;
        bool ok = true;
        // Each block needs its own .notdef, taken from glyph 0, since the blocks are separate
        // fonts.
        getIndexVal(charStringsIdx, 0, &val, &ok);
        if (ok) {
            eexecCvtGlyph(&eb, ".notdef", val.pos, val.len, subrIdx, pDict);
        }
        for (j = 0; j < 256 && i + j < nCIDs; ++j) {
            const int gid = cidMap[i + j];
            if (gid < 0 || glyphFD(gid) < 0) {
                continue;
            }
            ok = true;
            getIndexVal(charStringsIdx, gid, &val, &ok);
            if (ok) {
                eexecCvtGlyph(&eb, GooString::format("c{0:02x}", j).c_str(), val.pos, val.len, subrIdx, pDict);
            }
        }
        eexecFinish(&eb);
    }

    // Rounds up so that the count equals the number of blocks written: 600 CIDs make 855 / 256 = 3
    // fonts, _00 to _02.
    writeType0Parent(fontName, topDict.hasFontMatrix ? fontMatrixLine(topDict.fontMatrix, "def\n") : "/FontMatrix [1 0 0 1 0 0] def\n", (nCIDs + 255) / 256, outputFunc, outputStream);
}

// The encrypted start of a Type 1 font's private part: the four lenIV
// bytes, the Private dictionary's procedures and its entries.
void FoFiType1C::eexecWritePrivate(Type1CEexecBuf *eb, const Type1CPrivateDict &pDict) const
{
    // These lead bytes are dropped by the interpreter after decryption. In binary output the first
    // one becomes 0x83 ^ 0xd9 = 0x5a, the letter Z; since that is not a hex digit, the interpreter
    // can tell the data is binary.
    eexecWrite(eb, "\x83\xca\x73\xd5");
    eexecWrite(eb, "dup /Private 32 dict dup begin\n");
    // RD takes a length from the stack and reads that many raw bytes from the file, which is how
    // charstrings are loaded. ND and NP are the customary short names for storing entries.
    eexecWrite(eb, "/RD {string currentfile exch readstring pop} executeonly def\n");
    eexecWrite(eb, "/ND {noaccess def} executeonly def\n");
    eexecWrite(eb, "/NP {noaccess put} executeonly def\n");
    eexecWrite(eb, "/MinFeature {16 16} def\n");
    eexecWrite(eb, "/password 5839 def\n");
    eexecWrite(eb, privateDictEntries(pDict).c_str());
}

// Closes the CharStrings and Private dictionaries, defines the font, and
// writes the clear-text trailer of eight zero lines and cleartomark.
void FoFiType1C::eexecFinish(Type1CEexecBuf *eb) const
{
    eexecWrite(eb, "end\n");
    eexecWrite(eb, "end\n");
    // The two puts unwind the stack built by eexecWritePrivate and its caller: first CharStrings
    // is stored in the font, then Private.
    eexecWrite(eb, "readonly put\n");
    eexecWrite(eb, "noaccess put\n");
    eexecWrite(eb, "dup /FontName get exch definefont pop\n");
    // The mark goes below the zeros that follow, so that cleartomark can remove whatever they
    // leave on the stack. This is the last encrypted text; closefile ends decryption, so the rest
    // is written directly.
    eexecWrite(eb, "mark currentfile closefile\n");
    // Ends a partly filled hex line so that the zeros start on a line of their own. In binary
    // output no byte is added.
    if (eb->ascii && eb->line > 0) {
        write(eb->outputFunc, eb->outputStream, "\n");
    }
    for (int i = 0; i < 8; ++i) {
        write(eb->outputFunc, eb->outputStream, zeroLine);
    }
    write(eb->outputFunc, eb->outputStream, "cleartomark\n");
}

// Converts one glyph and writes it as a CharStrings entry. Conversion finishes before anything is
// written, so a rejected glyph leaves no trace in the output.
bool FoFiType1C::eexecCvtGlyph(Type1CEexecBuf *eb, const char *glyphName, int offset, int nBytes, const Type1CIndex &subrIdx, const Type1CPrivateDict &pDict)
{
    GooString charBuf;
    WalkSet<int> offsetsBeingConverted(maxCharstringNesting);
    if (!cvtGlyph(offset, nBytes, &charBuf, subrIdx, pDict, true, offsetsBeingConverted)) {
        return false;
    }
    // The length covers the four lenIV bytes too. Exactly one space may follow RD, because every
    // byte after it counts as charstring data.
    eexecWrite(eb, GooString::format("/{0:s} {1:d} RD ", glyphName, static_cast<int>(charBuf.size())).c_str());
    eexecWriteCharstring(eb, reinterpret_cast<const unsigned char *>(charBuf.data()), charBuf.size());
    eexecWrite(eb, " ND\n");
    return true;
}

// Converts one Type 2 charstring (a glyph, or a subroutine expanded in place)
// into Type 1 charstring bytes. False rejects the whole glyph.
bool FoFiType1C::cvtGlyph(int offset, int nBytes, GooString *charBuf, const Type1CIndex &subrIdx, const Type1CPrivateDict &pDict, bool top, WalkSet<int> &offsetsBeingConverted)
{
    // State is reset only for the glyph itself. A subroutine works on its caller's operand stack,
    // hint count and open path, so resetting them for it would lose operands and misjudge the
    // length of later hint masks.
    if (top) {
        glyphStart = charBuf->size();
        charBuf->append("\x49\x3a\x93\x86", 4); // the lenIV prefix 73 58 147 134
        nHints = 0;
        nOps = 0;
        firstOp = true;
        openPath = false;
        glyphWork = 0;
        glyphRejected = false;
    }
    // A subroutine that calls itself, directly or not, or nests too deeply
    // is skipped as if not called.
    WalkGuard converting(offsetsBeingConverted, offset);
    if (!converting) {
        return true;
    }

    // Summed in 64 bits so that offset plus length cannot overflow.
    const long long end = static_cast<long long>(offset) + nBytes;
    int pos = offset;
    bool ok = true;
    while (pos < end && !glyphRejected) {
        // Checked before each item is read, so one operator may still push the size past the
        // limit; the test after the loop catches that.
        if (++glyphWork > maxGlyphWork || charBuf->size() - glyphStart > maxCharstringBytes) {
            glyphRejected = true;
            break;
        }
        pos = getOp(pos, true, &ok);
        // Reading stops here without rejecting the glyph: what has been converted so far is kept.
        if (!ok) {
            break;
        }
        // getOp leaves operands and operators alike on top of the ops stack. Numbers simply stay
        // there until an operator uses them.
        if (ops[nOps - 1].isNum) {
            continue;
        }
        --nOps;
        const int op = ops[nOps].op;
        switch (op) {
        case 0x0001: // hstem
        case 0x0003: // vstem
        {
            // The first operator of a glyph may carry the width as an extra operand at the bottom
            // of the stack. Stems take pairs, so an odd count reveals it.
            if (firstOp) {
                cvtGlyphWidth(nOps & 1, charBuf, pDict);
                firstOp = false;
            }
            // Type 2 stems are relative to the edge of the previous one, while Type 1 wants
            // positions from the origin, so d keeps the running edge. A negative width means the
            // stem runs backwards and is turned round: 10 20 30 -20 gives stems "10 20" and "40
            // 20", since the second starts at 60 and goes back to 40.
            double d = 0;
            bool dFP = false;
            for (int k = 0; k + 1 < nOps; k += 2) {
                if (ops[k + 1].num < 0) {
                    d += ops[k].num + ops[k + 1].num;
                    // Once one term is fractional the running sum stays marked as such, so later
                    // positions keep their fraction.
                    dFP |= ops[k].isFP | ops[k + 1].isFP;
                    cvtNum(d, dFP, charBuf);
                    cvtNum(-ops[k + 1].num, ops[k + 1].isFP, charBuf);
                } else {
                    d += ops[k].num;
                    dFP |= ops[k].isFP;
                    cvtNum(d, dFP, charBuf);
                    cvtNum(ops[k + 1].num, ops[k + 1].isFP, charBuf);
                    d += ops[k + 1].num;
                    dFP |= ops[k + 1].isFP;
                }
                charBuf->push_back(static_cast<char>(op));
            }
            nHints += nOps / 2;
            nOps = 0;
            break;
        }
        case 0x0012: // hstemhm
        case 0x0017: // vstemhm
            if (firstOp) {
                cvtGlyphWidth(nOps & 1, charBuf, pDict);
                firstOp = false;
            }
            // These stems are counted but not written, because the output has no hint replacement
            // to go with the masks. The count is still needed to find the length of each mask.
            nHints += nOps / 2;
            nOps = 0;
            break;
        case 0x0013: // hintmask
        case 0x0014: // cntrmask
            if (firstOp) {
                cvtGlyphWidth(nOps & 1, charBuf, pDict);
                firstOp = false;
            }
            // Vertical stems directly before a mask may come without their own operator, so
            // operands still on the stack count as hints.
            nHints += nOps / 2;
            // Skips the mask, one bit per hint rounded up to bytes, so nine hints take two bytes.
            // With a wrong count, mask bytes would be read as operators.
            pos += (nHints + 7) >> 3;
            nOps = 0;
            break;
        case 0x0015: // rmoveto
            if (firstOp) {
                // A plain rmoveto has two operands, so a third is the width. The single-axis moves
                // below have one, so there a second is the width.
                cvtGlyphWidth(nOps == 3, charBuf, pDict);
                firstOp = false;
            }
            // Type 2 closes a subpath implicitly when the next move comes; Type 1 needs an
            // explicit closepath, operator 9.
            if (openPath) {
                charBuf->push_back(9);
                openPath = false;
            }
            // The nOps tests keep isFP from being taken from a stale stack entry when operands are
            // missing.
            cvtNum(opNum(0), nOps > 0 && ops[0].isFP, charBuf);
            cvtNum(opNum(1), nOps > 1 && ops[1].isFP, charBuf);
            charBuf->push_back(21);
            nOps = 0;
            break;
        case 0x0016: // hmoveto
        case 0x0004: // vmoveto
            if (firstOp) {
                cvtGlyphWidth(nOps == 2, charBuf, pDict);
                firstOp = false;
            }
            if (openPath) {
                charBuf->push_back(9);
                openPath = false;
            }
            cvtNum(opNum(0), nOps > 0 && ops[0].isFP, charBuf);
            charBuf->push_back(static_cast<char>(op));
            nOps = 0;
            break;
        case 0x0005: // rlineto
            // Type 1 operators draw one segment each, so a list is split up and the operator
            // repeated. An incomplete pair at the end is dropped.
            for (int k = 0; k + 1 < nOps; k += 2) {
                cvtNum(ops[k].num, ops[k].isFP, charBuf);
                cvtNum(ops[k + 1].num, ops[k + 1].isFP, charBuf);
                charBuf->push_back(5);
            }
            nOps = 0;
            openPath = true;
            break;
        case 0x0006: // hlineto
        case 0x0007: // vlineto
            for (int k = 0; k < nOps; ++k) {
                cvtNum(ops[k].num, ops[k].isFP, charBuf);
                // Directions alternate, starting with the one the operator names. For hlineto,
                // operands 0 and 2 become hlineto (6) and operand 1 becomes vlineto (7).
                charBuf->push_back(static_cast<char>(((k & 1) == 0) == (op == 6) ? 6 : 7));
            }
            nOps = 0;
            openPath = true;
            break;
        case 0x0008: // rrcurveto
            for (int k = 0; k + 6 <= nOps; k += 6) {
                for (int i = 0; i < 6; ++i) {
                    cvtNum(ops[k + i].num, ops[k + i].isFP, charBuf);
                }
                charBuf->push_back(8);
            }
            nOps = 0;
            openPath = true;
            break;
        case 0x0018: // rcurveline
        {
            int k = 0;
            // Stops while two operands remain for the closing line. With eight operands, 0 to 5
            // make the curve and 6 and 7 the line.
            for (; k + 6 <= nOps - 2; k += 6) {
                for (int i = 0; i < 6; ++i) {
                    cvtNum(ops[k + i].num, ops[k + i].isFP, charBuf);
                }
                charBuf->push_back(8);
            }
            if (k + 2 <= nOps) {
                cvtNum(ops[k].num, ops[k].isFP, charBuf);
                cvtNum(ops[k + 1].num, ops[k + 1].isFP, charBuf);
                charBuf->push_back(5);
            }
            nOps = 0;
            openPath = true;
            break;
        }
        case 0x0019: // rlinecurve
        {
            int k = 0;
            // Keeps back the last six operands for the closing curve. With eight operands, 0 and 1
            // make a line and 2 to 7 the curve.
            for (; k + 2 <= nOps - 6; k += 2) {
                cvtNum(ops[k].num, ops[k].isFP, charBuf);
                cvtNum(ops[k + 1].num, ops[k + 1].isFP, charBuf);
                charBuf->push_back(5);
            }
            if (k + 6 <= nOps) {
                for (int i = 0; i < 6; ++i) {
                    cvtNum(ops[k + i].num, ops[k + i].isFP, charBuf);
                }
                charBuf->push_back(8);
            }
            nOps = 0;
            openPath = true;
            break;
        }
        case 0x001a: // vvcurveto
        case 0x001b: // hhcurveto
        {
            const bool vertical = op == 0x001a;
            int k = 0;
            if (nOps & 1) {
                if (nOps >= 5) {
                    // The odd leading operand is the first curve's dx1 (vv) or dy1 (hh).
                    if (vertical) {
                        cvtNum(ops[0].num, ops[0].isFP, charBuf);
                        cvtNum(ops[1].num, ops[1].isFP, charBuf);
                        cvtNum(ops[2].num, ops[2].isFP, charBuf);
                        cvtNum(ops[3].num, ops[3].isFP, charBuf);
                        cvtNum(0, false, charBuf);
                        cvtNum(ops[4].num, ops[4].isFP, charBuf);
                    } else {
                        cvtNum(ops[1].num, ops[1].isFP, charBuf);
                        cvtNum(ops[0].num, ops[0].isFP, charBuf);
                        cvtNum(ops[2].num, ops[2].isFP, charBuf);
                        cvtNum(ops[3].num, ops[3].isFP, charBuf);
                        cvtNum(ops[4].num, ops[4].isFP, charBuf);
                        cvtNum(0, false, charBuf);
                    }
                    charBuf->push_back(8);
                }
                // Continues after the first curve's five operands. With only one or three operands
                // this also ends the case with nothing drawn.
                k = 5;
            }
            // These curves start and end along the same axis, which Type 1's short curve operators
            // cannot express, so the zeros are filled in and rrcurveto (8) is written.
            for (; k + 4 <= nOps; k += 4) {
                if (vertical) {
                    cvtNum(0, false, charBuf);
                    cvtNum(ops[k].num, ops[k].isFP, charBuf);
                    cvtNum(ops[k + 1].num, ops[k + 1].isFP, charBuf);
                    cvtNum(ops[k + 2].num, ops[k + 2].isFP, charBuf);
                    cvtNum(0, false, charBuf);
                    cvtNum(ops[k + 3].num, ops[k + 3].isFP, charBuf);
                } else {
                    cvtNum(ops[k].num, ops[k].isFP, charBuf);
                    cvtNum(0, false, charBuf);
                    cvtNum(ops[k + 1].num, ops[k + 1].isFP, charBuf);
                    cvtNum(ops[k + 2].num, ops[k + 2].isFP, charBuf);
                    cvtNum(ops[k + 3].num, ops[k + 3].isFP, charBuf);
                    cvtNum(0, false, charBuf);
                }
                charBuf->push_back(8);
            }
            nOps = 0;
            openPath = true;
            break;
        }
        case 0x001e: // vhcurveto
        case 0x001f: // hvcurveto
        {
            // Segments alternate between starting vertically and
            // horizontally; "horizontal" tells how the segment at k starts.
            int k = 0;
            // Stops when exactly five operands remain, because the last curve may have an extra
            // one that lets it end at an angle. With nine operands of hvcurveto, the first four
            // give a horizontal start (31), and at k = 4 the remaining five start vertically.
            for (; k + 4 <= nOps && k != nOps - 5; k += 4) {
                const bool horizontal = ((k % 8) == 0) == (op == 0x001f);
                for (int i = 0; i < 4; ++i) {
                    cvtNum(ops[k + i].num, ops[k + i].isFP, charBuf);
                }
                charBuf->push_back(horizontal ? 31 : 30);
            }
            if (k == nOps - 5) {
                const bool horizontal = ((k % 8) == 0) == (op == 0x001f);
                if (horizontal) {
                    cvtNum(ops[k].num, ops[k].isFP, charBuf);
                    cvtNum(0, false, charBuf);
                    cvtNum(ops[k + 1].num, ops[k + 1].isFP, charBuf);
                    cvtNum(ops[k + 2].num, ops[k + 2].isFP, charBuf);
                    // The extra operand belongs to the axis the curve would otherwise leave at
                    // zero. After a horizontal start that is dx, so the last two operands change
                    // places.
                    cvtNum(ops[k + 4].num, ops[k + 4].isFP, charBuf);
                    cvtNum(ops[k + 3].num, ops[k + 3].isFP, charBuf);
                } else {
                    cvtNum(0, false, charBuf);
                    cvtNum(ops[k].num, ops[k].isFP, charBuf);
                    cvtNum(ops[k + 1].num, ops[k + 1].isFP, charBuf);
                    cvtNum(ops[k + 2].num, ops[k + 2].isFP, charBuf);
                    cvtNum(ops[k + 3].num, ops[k + 3].isFP, charBuf);
                    cvtNum(ops[k + 4].num, ops[k + 4].isFP, charBuf);
                }
                charBuf->push_back(8);
            }
            nOps = 0;
            openPath = true;
            break;
        }
        case 0x0c22: // hflex
            // All the flex operators become two ordinary curves, as Type 1 flex would need helper
            // subroutines. With too few operands nothing is drawn.
            if (nOps >= 7) {
                // The second curve undoes the height of the first through -ops[2], so the pair
                // ends at the y where it began.
                const double c[12] = { ops[0].num, 0, ops[1].num, ops[2].num, ops[3].num, 0, ops[4].num, 0, ops[5].num, -ops[2].num, ops[6].num, 0 };
                const bool fp[12] = { ops[0].isFP, false, ops[1].isFP, ops[2].isFP, ops[3].isFP, false, ops[4].isFP, false, ops[5].isFP, ops[2].isFP, ops[6].isFP, false };
                for (int i = 0; i < 12; ++i) {
                    cvtNum(c[i], fp[i], charBuf);
                    if (i % 6 == 5) {
                        charBuf->push_back(8);
                    }
                }
            }
            nOps = 0;
            openPath = true;
            break;
        case 0x0c23: // flex
            if (nOps >= 13) {
                // The thirteenth operand, the flex depth, has no place in plain curves and is left
                // out.
                for (int i = 0; i < 12; ++i) {
                    cvtNum(ops[i].num, ops[i].isFP, charBuf);
                    if (i % 6 == 5) {
                        charBuf->push_back(8);
                    }
                }
            }
            nOps = 0;
            openPath = true;
            break;
        case 0x0c24: // hflex1
            if (nOps >= 9) {
                // The last dy is not stored; it is the negated sum of the other vertical moves,
                // which brings the path back to its starting y.
                const double dy6 = -(ops[1].num + ops[3].num + ops[7].num);
                const bool dy6FP = ops[1].isFP || ops[3].isFP || ops[7].isFP;
                const double c[12] = { ops[0].num, ops[1].num, ops[2].num, ops[3].num, ops[4].num, 0, ops[5].num, 0, ops[6].num, ops[7].num, ops[8].num, dy6 };
                const bool fp[12] = { ops[0].isFP, ops[1].isFP, ops[2].isFP, ops[3].isFP, ops[4].isFP, false, ops[5].isFP, false, ops[6].isFP, ops[7].isFP, ops[8].isFP, dy6FP };
                for (int i = 0; i < 12; ++i) {
                    cvtNum(c[i], fp[i], charBuf);
                    if (i % 6 == 5) {
                        charBuf->push_back(8);
                    }
                }
            }
            nOps = 0;
            openPath = true;
            break;
        case 0x0c25: // flex1
            if (nOps >= 11) {
                double dx = 0, dy = 0;
                bool dxFP = false, dyFP = false;
                // Sums the first five points to find the main direction of the flex. The last
                // operand moves along that axis, and the other coordinate returns to its starting
                // value. With dx = 100 and dy = -3, the final point is ops[10] across and 3 up.
                for (int i = 0; i < 10; i += 2) {
                    dx += ops[i].num;
                    dxFP |= ops[i].isFP;
                    dy += ops[i + 1].num;
                    dyFP |= ops[i + 1].isFP;
                }
                for (int i = 0; i < 10; ++i) {
                    cvtNum(ops[i].num, ops[i].isFP, charBuf);
                    if (i == 5) {
                        charBuf->push_back(8);
                    }
                }
                if (std::fabs(dx) > std::fabs(dy)) {
                    cvtNum(ops[10].num, ops[10].isFP, charBuf);
                    cvtNum(-dy, dyFP, charBuf);
                } else {
                    cvtNum(-dx, dxFP, charBuf);
                    cvtNum(ops[10].num, ops[10].isFP, charBuf);
                }
                charBuf->push_back(8);
            }
            nOps = 0;
            openPath = true;
            break;
        case 0x000a: // callsubr
        case 0x001d: // callgsubr
        {
            if (nOps < 1) {
                break;
            }
            const bool local = op == 0x000a;
            const Type1CIndex &idx = local ? subrIdx : gsubrIdx;
            if (local && idx.pos < 0) {
                // A local subroutine call in a font without local Subrs.
                glyphRejected = true;
                break;
            }
            // Subroutine numbers are stored minus a bias that depends on the index size: with a
            // bias of 107, operand -107 calls subroutine 0. The 64-bit sum cannot overflow even if
            // the operand was clamped to the int limits.
            const long long k = static_cast<long long>(local ? subrBias(idx.count) : gsubrBias) + saturatingDoubleToInt(ops[nOps - 1].num);
            // Only the subroutine number is removed; the operands below it are left for the
            // subroutine to use.
            --nOps;
            if (k < 0 || k >= idx.count) {
                break;
            }
            Type1CIndexVal val;
            bool valOk = true;
            getIndexVal(idx, static_cast<int>(k), &val, &valOk);
            if (valOk) {
                // The result can be ignored because a rejection is also recorded in glyphRejected,
                // which ends this loop as well.
                cvtGlyph(val.pos, val.len, charBuf, subrIdx, pDict, false, offsetsBeingConverted);
            }
            break;
        }
        case 0x000b: // return
            // Operands are left on the stack, since the calling charstring may go on to use them.
            break;
        case 0x000e: // endchar
            if (firstOp) {
                // endchar takes either no operands or the four of an accented character, so one or
                // five means a width comes first.
                cvtGlyphWidth(nOps == 1 || nOps == 5, charBuf, pDict);
                firstOp = false;
            }
            if (openPath) {
                charBuf->push_back(9);
                openPath = false;
            }
            // The four-operand form builds an accented character from two others and becomes Type
            // 1's seac. The leading 0 is the accent's side bearing, in keeping with the side
            // bearing of 0 that cvtGlyphWidth writes.
            if (nOps == 4) {
                cvtNum(0, false, charBuf);
                for (int i = 0; i < 4; ++i) {
                    cvtNum(ops[i].num, ops[i].isFP, charBuf);
                }
                charBuf->append("\x0c\x06", 2);
            } else if (nOps == 0) {
                charBuf->push_back(14);
            }
            nOps = 0;
            break;
        case 0x000f:
            if (firstOp) {
                cvtGlyphWidth(nOps > 0, charBuf, pDict);
                firstOp = false;
            }
            nOps = 0;
            break;
        default:
            nOps = 0;
            break;
        }
    }
    converting.leave();

    if (top) {
        if (glyphRejected || charBuf->size() - glyphStart > maxCharstringBytes) {
            // Cuts the buffer back to where this glyph began, leaving charstrings of earlier
            // glyphs untouched.
            charBuf->resize(glyphStart);
            return false;
        }
        // Charstring encryption uses the standard key 4330 and starts afresh for each glyph,
        // unlike the running eexec key. It covers the lenIV prefix as well: the first byte becomes
        // 0x49 ^ 0x10 = 0x59. Subroutines are already expanded by now, so each byte is encrypted
        // once.
        unsigned short r2 = 4330;
        for (size_t i = glyphStart; i < charBuf->size(); ++i) {
            const unsigned char byte = static_cast<unsigned char>((*charBuf)[i]) ^ (r2 >> 8);
            (*charBuf)[i] = static_cast<char>(byte);
            r2 = static_cast<unsigned short>((static_cast<unsigned int>(byte) + r2) * 52845u + 22719u);
        }
    }
    return !glyphRejected;
}

// Writes hsbw (13) with side bearing 0, which must come before any other Type 1 operator in the
// glyph. A width in the charstring is a difference from nominalWidthX: nominal 500 and operand 20
// give 520. Without one, defaultWidthX applies.
void FoFiType1C::cvtGlyphWidth(bool useOp, GooString *charBuf, const Type1CPrivateDict &pDict)
{
    double w;
    bool wFP;
    if (useOp && nOps > 0) {
        w = pDict.nominalWidthX + ops[0].num;
        wFP = pDict.nominalWidthXFP || ops[0].isFP;
        // The width is at the bottom of the stack, so the rest move down and the calling operator
        // sees just its own operands.
        for (int i = 1; i < nOps; ++i) {
            ops[i - 1] = ops[i];
        }
        --nOps;
    } else {
        w = pDict.defaultWidthX;
        wFP = pDict.defaultWidthXFP;
    }
    cvtNum(0, false, charBuf);
    cvtNum(w, wFP, charBuf);
    charBuf->push_back(13);
}

// Appends a number in Type 1 form. Fractions have no direct encoding there, so they are written as
// a quotient; integers take one, two or five bytes depending on size.
void FoFiType1C::cvtNum(double x, bool isFP, GooString *charBuf) const
{
    auto putInt32 = [charBuf](int v) {
        // Shifting the unsigned form gives the two's-complement bytes, high byte first, for
        // negative values too.
        const auto u = static_cast<unsigned int>(v);
        charBuf->push_back(static_cast<char>(255));
        charBuf->push_back(static_cast<char>(u >> 24));
        charBuf->push_back(static_cast<char>(u >> 16));
        charBuf->push_back(static_cast<char>(u >> 8));
        charBuf->push_back(static_cast<char>(u));
    };
    if (isFP && x >= -32768 && x < 32768) {
        // The value is scaled by 256 and divided again by the interpreter: 0.5 becomes "128 256
        // div". Precision is therefore 1/256 of a unit.
        putInt32(saturatingDoubleToInt(x * 256.0));
        putInt32(256);
        charBuf->append("\x0c\x0c", 2); // div
        return;
    }
    // Integers, and reals too large for the division form, which are
    // rounded: every operator keeps all its operands.
    const int y = saturatingDoubleToInt(isFP ? std::round(x) : x);
    if (y >= -107 && y <= 107) {
        charBuf->push_back(static_cast<char>(y + 139));
    } else if (y > 107 && y <= 1131) {
        // Removing 108 leaves 0 to 1023, whose top two bits go into the first byte. For 500, v is
        // 392, giving bytes 248 and 136, which decode as 1 * 256 + 136 + 108.
        const int v = y - 108;
        charBuf->push_back(static_cast<char>((v >> 8) + 247));
        charBuf->push_back(static_cast<char>(v & 0xff));
    } else if (y < -107 && y >= -1131) {
        // The same scheme for negative numbers, with first bytes 251 to 254: -200 gives v = 92 and
        // bytes 251 and 92.
        const int v = -y - 108;
        charBuf->push_back(static_cast<char>((v >> 8) + 251));
        charBuf->push_back(static_cast<char>(v & 0xff));
    } else {
        putInt32(y);
    }
}

// For text only: the length comes from strlen, so data that may contain zero bytes has to go
// through eexecWriteCharstring.
void FoFiType1C::eexecWrite(Type1CEexecBuf *eb, const char *s) const
{
    eexecWriteCharstring(eb, reinterpret_cast<const unsigned char *>(s), std::strlen(s));
}

// Encrypts n bytes and sends them out, as hex digits in ascii mode. The key and line position
// carry over from call to call, so skipping or reordering a write would garble everything after
// it.
void FoFiType1C::eexecWriteCharstring(Type1CEexecBuf *eb, const unsigned char *s, size_t n) const
{
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string out;
    // Room for two digits per byte plus a line break after each 32 bytes; the extra one covers a
    // line begun by an earlier call.
    out.reserve(eb->ascii ? 2 * n + n / 32 + 1 : n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = s[i] ^ (eb->r1 >> 8);
        // The next key depends on the encrypted byte, not the plain one. The product can reach
        // about 3.48 billion, beyond a signed int, hence the unsigned arithmetic; the cast then
        // keeps the low 16 bits.
        eb->r1 = static_cast<unsigned short>((static_cast<unsigned int>(x) + eb->r1) * 52845u + 22719u);
        if (eb->ascii) {
            out.push_back(hexDigits[x >> 4]);
            out.push_back(hexDigits[x & 0x0f]);
            eb->line += 2;
            // The count rises by two and restarts at 64, so testing for equality is enough.
            if (eb->line == 64) {
                out.push_back('\n');
                eb->line = 0;
            }
        } else {
            out.push_back(static_cast<char>(x));
        }
    }
    eb->outputFunc(eb->outputStream, out.data(), out.size());
}
