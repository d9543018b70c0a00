/*
 * Parses a CFF font in place and keeps its tables as offsets into the buffer. Both factories build
 * the object and run parse(), which follows the chain of INDEXes from the header, then reads the
 * Top DICT and uses its offsets to find the private dictionaries, charstrings, FD selection,
 * charset and encoding. The DICT readers share one operand stack, ops and nOps, which getOp()
 * fills and each reader empties after an operator. Failures gather in parsedOk, so a step must
 * test it before relying on what the step before it read. The getters need a finished parse.
 */
#include "fonts/FoFiType1C.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/Numbers.h"
#include "fonts/FoFiEncodings.h"

namespace {

// Two-byte operators are coded as 0x0c00 plus the byte after the escape, as getOp() builds them:
// 12 30 becomes 0x0c1e.
constexpr int opROS = 0x0c1e;
constexpr int opSyntheticBase = 0x0c14;
// Must not exceed the size of the ops array in the class, because getOp() uses it as the only
// bound when pushing.
constexpr int maxOperands = 49;

} // namespace

// Charstrings store subroutine numbers with this bias subtracted, so that small operands reach
// more of them. With 1239 subroutines the bias is 107 and operand -107 calls number 0; with 1240
// it becomes 1131.
int FoFiType1C::subrBias(int count)
{
    if (count < 1240) {
        return 107;
    }
    if (count < 33900) {
        return 1131;
    }
    return 32768;
}

std::unique_ptr<FoFiType1C> FoFiType1C::make(const unsigned char *buffer, int length)
{
    std::unique_ptr<FoFiType1C> font(new FoFiType1C(buffer, length, false));
    if (!font->parse()) {
        return nullptr;
    }
    return font;
}

std::unique_ptr<FoFiType1C> FoFiType1C::load(const char *path)
{
    int length;
    unsigned char *data = readFile(path, &length);
    if (!data) {
        return nullptr;
    }
    // The font takes ownership before parsing starts, so the early return below frees the data
    // through the destructor.
    std::unique_ptr<FoFiType1C> font(new FoFiType1C(data, length, true));
    if (!font->parse()) {
        return nullptr;
    }
    return font;
}

// One stray byte before the CFF header is tolerated; the base then sees the
// buffer from the header on, and the original block is kept for freeing.
FoFiType1C::FoFiType1C(const unsigned char *bufferA, int lengthA, bool ownsBufferA) : FoFiBase(bufferA, lengthA, false), ownedData(ownsBufferA ? const_cast<unsigned char *>(bufferA) : nullptr)
{
    // CFF offsets count from the header, whose first byte is the major version 1. Shifting the
    // buffer here lets all later code use file offsets unchanged.
    if (length > 0 && buffer[0] != 1) {
        buffer += 1;
        length -= 1;
    }
}

FoFiType1C::~FoFiType1C()
{
    std::free(ownedData);
}

const char *FoFiType1C::getName() const
{
    return hasName ? name.c_str() : nullptr;
}

// The charset turns the glyph index into a SID, and getString() turns that into text. The bound is
// charsetLength, not nGlyphs, because a predefined charset has a length of its own.
std::unique_ptr<GooString> FoFiType1C::getGlyphName(int gid) const
{
    if (gid < 0 || gid >= charsetLength) {
        return nullptr;
    }
    char buf[256];
    bool ok = true;
    getString(charset[gid], buf, &ok);
    if (!ok) {
        return nullptr;
    }
    return std::make_unique<GooString>(buf);
}

// SIDs below the standard count come from the built-in table; the first one above it is entry 0 of
// the String INDEX. A negative SID gives an empty string and leaves ok untouched, while a SID
// beyond the INDEX clears ok.
char *FoFiType1C::getString(int sid, char *buf, bool *ok) const
{
    buf[0] = '\0';
    if (sid < 0) {
        return buf;
    }
    if (sid < fofiType1CStdStringCount) {
        std::strcpy(buf, fofiType1CStdStrings[sid]);
        return buf;
    }
    Type1CIndexVal val;
    bool valOk = true;
    getIndexVal(stringIdx, sid - fofiType1CStdStringCount, &val, &valOk);
    if (!valOk) {
        *ok = false;
        return buf;
    }
    // Longer strings are cut to 255 bytes to leave room for the terminator in the caller's 256.
    const int n = std::min(val.len, 255);
    std::memcpy(buf, buffer + val.pos, n);
    buf[n] = '\0';
    return buf;
}

// In a CID-keyed font the charset holds CIDs instead of SIDs, so this inverts it. A charset of 0,
// 5, 7 gives a map of 8 entries with map[5] = 1 and map[7] = 2.
std::vector<int> FoFiType1C::getCIDToGIDMap() const
{
    if (topDict.firstOp != opROS) {
        return {};
    }
    const int n = std::min(nGlyphs, charsetLength);
    int maxCID = 0;
    for (int i = 0; i < n; ++i) {
        maxCID = std::max<int>(maxCID, charset[i]);
    }
    // CIDs without a glyph stay at 0, the .notdef glyph. If a CID occurs twice, the later glyph
    // wins.
    std::vector<int> map(maxCID + 1, 0);
    for (int i = 0; i < n; ++i) {
        map[charset[i]] = i;
    }
    return map;
}

void FoFiType1C::getFontMatrix(double *mat) const
{
    if (topDict.firstOp == opROS && !privateDicts.empty() && privateDicts[0].hasFontMatrix) {
        const double *p = privateDicts[0].fontMatrix;
        if (topDict.hasFontMatrix) {
            const double *t = topDict.fontMatrix;
            mat[0] = t[0] * p[0] + t[1] * p[2];
            mat[1] = t[0] * p[1] + t[1] * p[3];
            mat[2] = t[2] * p[0] + t[3] * p[2];
            mat[3] = t[2] * p[1] + t[3] * p[3];
            mat[4] = t[4] * p[0] + t[5] * p[2];
            mat[5] = t[4] * p[1] + t[5] * p[3];
        } else {
            // The Top DICT matrix is only the 0.001 default here. Multiplying it in would scale
            // twice, 0.001 * 0.001 for a font DICT that already holds 0.001.
            std::copy(p, p + 6, mat);
        }
    } else {
        std::copy(topDict.fontMatrix, topDict.fontMatrix + 6, mat);
    }
}

// Runs the readers in order of dependency and returns false at the first unusable table. The
// factories then drop the object, so callers do not see a half-parsed font.
bool FoFiType1C::parse()
{
    parsedOk = true;
    // Byte 2 of the header is its size, which is also where the Name INDEX begins.
    const int headerSize = getU8(2, &parsedOk);
    if (!parsedOk) {
        return false;
    }
    // These four tables have no offsets of their own: each begins where the one before it ends, so
    // they must be read in this order.
    getIndex(headerSize, &nameIdx, &parsedOk);
    getIndex(nameIdx.endPos, &topDictIdx, &parsedOk);
    getIndex(topDictIdx.endPos, &stringIdx, &parsedOk);
    getIndex(stringIdx.endPos, &gsubrIdx, &parsedOk);
    if (!parsedOk) {
        return false;
    }
    gsubrBias = subrBias(gsubrIdx.count);

    if (nameIdx.count < 1) {
        return false;
    }
    Type1CIndexVal val;
    getIndexVal(nameIdx, 0, &val, &parsedOk);
    if (!parsedOk) {
        return false;
    }
    // INDEX data carries no terminator, so the length has to come from the offsets.
    name.assign(reinterpret_cast<const char *>(buffer + val.pos), val.len);
    hasName = true;

    readTopDict();
    if (!parsedOk) {
        return false;
    }

    // A CID-keyed font has one private dictionary per font DICT, other fonts exactly one. In
    // either case privateDicts ends up with nFDs entries, at least one.
    if (topDict.firstOp == opROS) {
        if (topDict.fdArrayOffset != 0) {
            Type1CIndex fdIdx;
            getIndex(topDict.fdArrayOffset, &fdIdx, &parsedOk);
            if (!parsedOk || fdIdx.count < 1) {
                return false;
            }
            nFDs = fdIdx.count;
            privateDicts.assign(nFDs, Type1CPrivateDict());
            for (int i = 0; i < nFDs; ++i) {
                getIndexVal(fdIdx, i, &val, &parsedOk);
                if (!parsedOk) {
                    return false;
                }
                readFD(val.pos, val.len, &privateDicts[i]);
                if (!parsedOk) {
                    return false;
                }
            }
        } else {
            // Without an FDArray a single dictionary of defaults stands in, so FD 0 still exists.
            nFDs = 1;
            privateDicts.assign(1, Type1CPrivateDict());
        }
    } else {
        nFDs = 1;
        privateDicts.assign(1, Type1CPrivateDict());
        readPrivateDict(topDict.privateOffset, topDict.privateSize, &privateDicts[0]);
        if (!parsedOk) {
            return false;
        }
    }

    // Zero is the default when the operator did not occur, and there are no glyphs without this
    // table.
    if (topDict.charStringsOffset <= 0) {
        return false;
    }
    getIndex(topDict.charStringsOffset, &charStringsIdx, &parsedOk);
    if (!parsedOk) {
        return false;
    }
    // Has to be set before the FD selection, charset and encoding are read, since all three size
    // or limit their work by it.
    nGlyphs = charStringsIdx.count;

    if (topDict.firstOp == opROS) {
        readFDSelect();
        if (!parsedOk) {
            return false;
        }
    }
    if (!readCharset()) {
        parsedOk = false;
        return false;
    }
    // The encoding maps codes through the charset, so it comes after readCharset(). For the two
    // kinds skipped here the encoding pointer stays null.
    if (topDict.firstOp != opSyntheticBase && topDict.firstOp != opROS) {
        buildEncoding();
        if (!parsedOk) {
            return false;
        }
    }
    return true;
}

// A missing operand reads as 0, so callers need not check the stack depth. Use it only after the
// operator has been popped, or nOps still counts the operator.
int FoFiType1C::opInt(int i) const
{
    return i < nOps ? saturatingDoubleToInt(ops[i].num) : 0;
}

double FoFiType1C::opNum(int i) const
{
    return i < nOps ? ops[i].num : 0;
}

// DICT data puts operands before their operator, so numbers pile up on the stack until an operator
// consumes them. The bytes 28 1 0 17 push 256, then operator 0x11 stores it as charStringsOffset.
// Operators that do not occur leave the defaults of CFFTopDict.
void FoFiType1C::readTopDict()
{
    topDict = CFFTopDict();
    Type1CIndexVal val;
    getIndexVal(topDictIdx, 0, &val, &parsedOk);
    if (!parsedOk) {
        return;
    }
    int pos = val.pos;
    const int end = val.pos + val.len;
    nOps = 0;
    while (pos < end) {
        pos = getOp(pos, false, &parsedOk);
        if (!parsedOk) {
            break;
        }
        // After a successful getOp() the stack holds at least one token, so the index is valid.
        if (ops[nOps - 1].isNum) {
            continue;
        }
        --nOps;
        const int op = ops[nOps].op;
        // The first operator tells the kind of font: ROS marks a CID-keyed one and SyntheticBase a
        // synthetic one, and CFF requires either to come first.
        if (topDict.firstOp < 0) {
            topDict.firstOp = op;
        }
        switch (op) {
        case 0x0000:
            topDict.versionSID = opInt(0);
            break;
        case 0x0001:
            topDict.noticeSID = opInt(0);
            break;
        case 0x0c00:
            topDict.copyrightSID = opInt(0);
            break;
        case 0x0002:
            topDict.fullNameSID = opInt(0);
            break;
        case 0x0003:
            topDict.familyNameSID = opInt(0);
            break;
        case 0x0004:
            topDict.weightSID = opInt(0);
            break;
        case 0x0c01:
            topDict.isFixedPitch = opInt(0);
            break;
        case 0x0c02:
            topDict.italicAngle = opNum(0);
            break;
        case 0x0c03:
            topDict.underlinePosition = opNum(0);
            break;
        case 0x0c04:
            topDict.underlineThickness = opNum(0);
            break;
        case 0x0c05:
            topDict.paintType = opInt(0);
            break;
        case 0x0c06:
            topDict.charStringType = opInt(0);
            break;
        case 0x0c07:
            for (int i = 0; i < 6; ++i) {
                topDict.fontMatrix[i] = opNum(i);
            }
            topDict.hasFontMatrix = true;
            break;
        case 0x000d:
            topDict.uniqueID = opInt(0);
            break;
        case 0x0005:
            for (int i = 0; i < 4; ++i) {
                topDict.fontBBox[i] = opNum(i);
            }
            break;
        case 0x0c08:
            topDict.strokeWidth = opNum(0);
            break;
        case 0x000f:
            topDict.charsetOffset = opInt(0);
            break;
        case 0x0010:
            topDict.encodingOffset = opInt(0);
            break;
        case 0x0011:
            topDict.charStringsOffset = opInt(0);
            break;
        case 0x0012:
            // The operands of Private are the size first and then the offset.
            topDict.privateSize = opInt(0);
            topDict.privateOffset = opInt(1);
            break;
        case 0x0c1e:
            topDict.registrySID = opInt(0);
            topDict.orderingSID = opInt(1);
            topDict.supplement = opInt(2);
            break;
        case 0x0c24:
            topDict.fdArrayOffset = opInt(0);
            break;
        case 0x0c25:
            topDict.fdSelectOffset = opInt(0);
            break;
        default:
            break;
        }
        // Cleared after unknown operators too, so their operands cannot leak into the next entry.
        nOps = 0;
    }
}

// Reads one font DICT of a CID-keyed font, taking just its FontMatrix and the location of its
// private dictionary, which it then reads into pDict.
void FoFiType1C::readFD(int offset, int fdLength, Type1CPrivateDict *pDict)
{
    // Held in locals until the end because readPrivateDict() resets the whole of pDict, and a
    // matrix stored there earlier would be lost.
    double fontMatrix[6] = { 0, 0, 0, 0, 0, 0 };
    bool hasFontMatrix = false;
    int privateSize = 0;
    int privateOffset = 0;
    // Computed in 64 bits so that the sum cannot overflow an int.
    const long long end = static_cast<long long>(offset) + fdLength;
    int pos = offset;
    nOps = 0;
    while (pos < end) {
        pos = getOp(pos, false, &parsedOk);
        if (!parsedOk) {
            return;
        }
        if (ops[nOps - 1].isNum) {
            continue;
        }
        --nOps;
        const int op = ops[nOps].op;
        if (op == 0x0c07) {
            for (int i = 0; i < 6; ++i) {
                fontMatrix[i] = opNum(i);
            }
            hasFontMatrix = true;
        } else if (op == 0x0012) {
            // The operator is already popped, so nOps counts only operands. A Private entry
            // lacking its size or offset makes the whole parse fail.
            if (nOps < 2) {
                parsedOk = false;
                return;
            }
            privateSize = opInt(0);
            privateOffset = opInt(1);
            break;
        }
        nOps = 0;
    }
    readPrivateDict(privateOffset, privateSize, pDict);
    if (hasFontMatrix) {
        std::copy(fontMatrix, fontMatrix + 6, pDict->fontMatrix);
        pDict->hasFontMatrix = true;
    }
}

// Starts from the defaults and overwrites what the dictionary sets. An empty or impossible range
// leaves the defaults without clearing parsedOk; a token that cannot be read clears it.
void FoFiType1C::readPrivateDict(int offset, int dictLength, Type1CPrivateDict *pDict)
{
    *pDict = Type1CPrivateDict();
    if (offset == 0 || dictLength == 0) {
        return;
    }
    long long end64 = static_cast<long long>(offset) + dictLength;
    if (offset < 0 || dictLength < 0 || end64 > INT_MAX) {
        return;
    }
    const int end = static_cast<int>(end64);
    int pos = offset;
    nOps = 0;
    while (pos < end) {
        pos = getOp(pos, false, &parsedOk);
        if (!parsedOk) {
            break;
        }
        if (ops[nOps - 1].isNum) {
            continue;
        }
        --nOps;
        const int op = ops[nOps].op;
        // An operator without an operand keeps the default, such as 0.039625 for blueScale, where
        // opInt() or opNum() would give 0.
        const bool hasOperand = nOps >= 1;
        switch (op) {
        case 0x0006:
            pDict->nBlueValues = getDeltaIntArray(pDict->blueValues, 14);
            break;
        case 0x0007:
            pDict->nOtherBlues = getDeltaIntArray(pDict->otherBlues, 10);
            break;
        case 0x0008:
            pDict->nFamilyBlues = getDeltaIntArray(pDict->familyBlues, 14);
            break;
        case 0x0009:
            pDict->nFamilyOtherBlues = getDeltaIntArray(pDict->familyOtherBlues, 10);
            break;
        case 0x000a:
            if (hasOperand) {
                pDict->stdHW = ops[0].num;
                // The flag tells an explicit 0 apart from an entry that was not given, as both
                // leave the same number.
                pDict->hasStdHW = true;
            }
            break;
        case 0x000b:
            if (hasOperand) {
                pDict->stdVW = ops[0].num;
                pDict->hasStdVW = true;
            }
            break;
        case 0x0c09:
            if (hasOperand) {
                pDict->blueScale = ops[0].num;
            }
            break;
        case 0x0c0a:
            if (hasOperand) {
                pDict->blueShift = opInt(0);
            }
            break;
        case 0x0c0b:
            if (hasOperand) {
                pDict->blueFuzz = opInt(0);
            }
            break;
        case 0x0c0c:
            pDict->nStemSnapH = getDeltaFPArray(pDict->stemSnapH, 12);
            break;
        case 0x0c0d:
            pDict->nStemSnapV = getDeltaFPArray(pDict->stemSnapV, 12);
            break;
        case 0x0c0e:
            if (hasOperand) {
                pDict->forceBold = ops[0].num != 0;
                pDict->hasForceBold = true;
            }
            break;
        case 0x0c0f:
            if (hasOperand) {
                pDict->forceBoldThreshold = ops[0].num;
            }
            break;
        case 0x0c11:
            if (hasOperand) {
                pDict->languageGroup = opInt(0);
            }
            break;
        case 0x0c12:
            if (hasOperand) {
                pDict->expansionFactor = ops[0].num;
            }
            break;
        case 0x0c13:
            if (hasOperand) {
                pDict->initialRandomSeed = opInt(0);
            }
            break;
        case 0x0013:
            if (hasOperand) {
                // The operand is relative to the start of this private dictionary: an offset of
                // 2000 and an operand of 150 give 2150. A result outside the positive int range
                // becomes 0, the same value as when there are no local subroutines.
                const long long subrs = static_cast<long long>(offset) + opInt(0);
                pDict->subrsOffset = subrs > 0 && subrs <= INT_MAX ? static_cast<int>(subrs) : 0;
            }
            break;
        case 0x0014:
            if (hasOperand) {
                pDict->defaultWidthX = ops[0].num;
                // Records whether the number was written as a real, which its value alone no
                // longer shows.
                pDict->defaultWidthXFP = ops[0].isFP;
            }
            break;
        case 0x0015:
            if (hasOperand) {
                pDict->nominalWidthX = ops[0].num;
                pDict->nominalWidthXFP = ops[0].isFP;
            }
            break;
        default:
            break;
        }
        nOps = 0;
    }
}

// Fills fdSelect with the font DICT number of each glyph, from either a plain byte array (format
// 0) or ranges (format 3).
void FoFiType1C::readFDSelect()
{
    // Zero filling makes FD 0 the answer for glyphs that no table or range covers.
    fdSelect.assign(nGlyphs, 0);
    if (topDict.fdSelectOffset == 0) {
        return;
    }
    int pos = topDict.fdSelectOffset;
    const int format = getU8(pos++, &parsedOk);
    if (!parsedOk) {
        return;
    }
    if (format == 0) {
        // The copy below reads the buffer directly, so the whole region has to be checked first.
        if (!checkRegion(pos, nGlyphs)) {
            parsedOk = false;
            return;
        }
        std::copy(buffer + pos, buffer + pos + nGlyphs, fdSelect.begin());
    } else if (format == 3) {
        // Each range ends where the next begins, and a final glyph index closes the last one. The
        // values 0, FD 0, 4, FD 1, 10 put glyphs 0 to 3 in FD 0 and 4 to 9 in FD 1.
        const int nRanges = getU16BE(pos, &parsedOk);
        int gid0 = getU16BE(pos + 2, &parsedOk);
        pos += 4;
        for (int i = 1; i <= nRanges && parsedOk; ++i) {
            const int fd = getU8(pos, &parsedOk);
            const int gid1 = getU16BE(pos + 1, &parsedOk);
            if (!parsedOk) {
                return;
            }
            pos += 3;
            // Keeps the fill inside fdSelect and the ranges in ascending order. Equal bounds are
            // allowed and fill nothing.
            if (gid0 > gid1 || gid1 > nGlyphs) {
                parsedOk = false;
                return;
            }
            std::fill(fdSelect.begin() + gid0, fdSelect.begin() + gid1, static_cast<unsigned char>(fd));
            gid0 = gid1;
        }
    }
}

// Offsets 0, 1 and 2 select predefined charsets; any other value is a position in the font.
// Failure is reported by the return value, which parse() copies into parsedOk.
bool FoFiType1C::readCharset()
{
    switch (topDict.charsetOffset) {
    case 0:
        charset = fofiType1CISOAdobeCharset;
        charsetLength = fofiType1CISOAdobeCharsetLength;
        return true;
    case 1:
        charset = fofiType1CExpertCharset;
        charsetLength = fofiType1CExpertCharsetLength;
        return true;
    case 2:
        charset = fofiType1CExpertSubsetCharset;
        charsetLength = fofiType1CExpertSubsetCharsetLength;
        return true;
    default:
        break;
    }
    // Glyph 0 is .notdef and is not stored in the table, so its entry stays 0 and the loops below
    // start at 1.
    ownedCharset.assign(nGlyphs, 0);
    bool ok = true;
    int pos = topDict.charsetOffset;
    const int format = getU8(pos++, &ok);
    if (format == 0) {
        for (int i = 1; i < nGlyphs && ok; ++i) {
            ownedCharset[i] = static_cast<unsigned short>(getU16BE(pos, &ok));
            pos += 2;
        }
    } else if (format == 1 || format == 2) {
        // Each range is a first SID and the number of SIDs that follow it: 34 with 2 left gives
        // glyphs 1, 2 and 3 the SIDs 34, 35 and 36. Format 2 differs only in its two-byte count.
        int i = 1;
        while (i < nGlyphs && ok) {
            int c = getU16BE(pos, &ok);
            int nLeft;
            if (format == 1) {
                nLeft = getU8(pos + 2, &ok);
                pos += 3;
            } else {
                nLeft = getU16BE(pos + 2, &ok);
                pos += 4;
            }
            if (!ok) {
                break;
            }
            // A range may claim more glyphs than the font has, so the glyph bound ends it early.
            for (int j = 0; j <= nLeft && i < nGlyphs; ++j) {
                ownedCharset[i++] = static_cast<unsigned short>(c++);
            }
        }
    }
    if (!ok) {
        ownedCharset.clear();
        charset = nullptr;
        charsetLength = 0;
        return false;
    }
    charset = ownedCharset.data();
    charsetLength = nGlyphs;
    return true;
}

// Offsets 0 and 1 select the shared tables. Otherwise the names are built in the font's own
// arrays, and codes that nothing assigns stay null.
void FoFiType1C::buildEncoding()
{
    if (topDict.encodingOffset == 0) {
        encoding = fofiType1StandardEncoding;
        return;
    }
    if (topDict.encodingOffset == 1) {
        encoding = fofiType1ExpertEncoding;
        return;
    }
    ownedEncoding.fill(nullptr);
    encoding = ownedEncoding.data();
    char buf[256];
    // The text is copied out of buf, which the next call overwrites. The pointer is taken again
    // after each assignment because a second name for the same code may move the string's storage.
    auto setName = [&](int code, int sid) {
        getString(sid, buf, &parsedOk);
        if (parsedOk) {
            ownedEncodingNames[code] = buf;
            ownedEncoding[code] = ownedEncodingNames[code].c_str();
        }
    };

    int pos = topDict.encodingOffset;
    const int format = getU8(pos++, &parsedOk);
    if (!parsedOk) {
        return;
    }
    // The low seven bits choose the layout; the high bit says that a supplement follows.
    if ((format & 0x7f) == 0) {
        // The stored count leaves out .notdef, so 1 is added and the loop starts at glyph 1.
        int nCodes = 1 + getU8(pos++, &parsedOk);
        if (!parsedOk) {
            return;
        }
        nCodes = std::min(nCodes, nGlyphs);
        for (int i = 1; i < nCodes && i < charsetLength; ++i) {
            const int c = getU8(pos++, &parsedOk);
            if (!parsedOk) {
                return;
            }
            setName(c, charset[i]);
            if (!parsedOk) {
                return;
            }
        }
    } else if ((format & 0x7f) == 1) {
        const int nRanges = getU8(pos++, &parsedOk);
        if (!parsedOk) {
            return;
        }
        // Counts glyphs across all ranges, starting after .notdef. A first range of code 65 with 2
        // left assigns codes 65, 66 and 67 to glyphs 1, 2 and 3.
        int nCodes = 1;
        for (int i = 0; i < nRanges; ++i) {
            int c = getU8(pos++, &parsedOk);
            const int nLeft = getU8(pos++, &parsedOk);
            if (!parsedOk) {
                return;
            }
            for (int j = 0; j <= nLeft && nCodes < nGlyphs; ++j) {
                // A range starting near 255 can run past the last code. Such codes are skipped,
                // but the glyph still counts so that later ranges stay aligned.
                if (c < 256 && nCodes < charsetLength) {
                    setName(c, charset[nCodes]);
                    if (!parsedOk) {
                        return;
                    }
                }
                ++nCodes;
                ++c;
            }
        }
    }
    // The supplement pairs a code with a SID directly, which gives a glyph a further code. It is
    // applied last and so replaces a name already set for that code.
    if (format & 0x80) {
        const int nSups = getU8(pos++, &parsedOk);
        if (!parsedOk) {
            return;
        }
        for (int i = 0; i < nSups; ++i) {
            const int c = getU8(pos++, &parsedOk);
            const int sid = getU16BE(pos, &parsedOk);
            pos += 2;
            if (!parsedOk) {
                return;
            }
            setName(c, sid);
            if (!parsedOk) {
                return;
            }
        }
    }
}

// DICT arrays store each value as the difference from the one before, so a running sum restores
// them: -15, 15, 460 becomes -15, 0, 460. Operands beyond maxLen are ignored.
int FoFiType1C::getDeltaIntArray(int *arr, int maxLen) const
{
    const int n = std::min(nOps, maxLen);
    int x = 0;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const double v = ops[i].num;
        // A value that cannot be summed ends the array here; the returned count covers just the
        // entries already written.
        if (!std::isfinite(v)) {
            break;
        }
        if (addOverflows(x, saturatingDoubleToInt(v), &x)) {
            break;
        }
        arr[count++] = x;
    }
    return count;
}

// Works like getDeltaIntArray() but keeps fractions and does not stop early.
int FoFiType1C::getDeltaFPArray(double *arr, int maxLen) const
{
    const int n = std::min(nOps, maxLen);
    double x = 0;
    for (int i = 0; i < n; ++i) {
        x += ops[i].num;
        arr[i] = x;
    }
    return n;
}

// An INDEX is a two-byte count, an offset size, count + 1 offsets and then the data. The checks
// here ensure that startPos and endPos lie within the buffer, which getIndexVal() relies on. On
// failure idx may be partly filled and must not be used.
void FoFiType1C::getIndex(int pos, Type1CIndex *idx, bool *ok) const
{
    idx->pos = pos;
    idx->count = getU16BE(pos, ok);
    if (!*ok) {
        return;
    }
    // An empty INDEX is the count alone, with no offset size or offsets, so the next table starts
    // two bytes on.
    if (idx->count == 0) {
        idx->offSize = 0;
        idx->startPos = idx->endPos = pos + 2;
        return;
    }
    idx->offSize = getU8(pos + 2, ok);
    if (!*ok) {
        return;
    }
    if (idx->offSize < 1 || idx->offSize > 4) {
        *ok = false;
        return;
    }
    // With pos 4, one element and one-byte offsets, this is 4 + 3 + 2 - 1 = 8, and the data begins
    // at 9. If the last offset, read from byte 7 + 1 = 8, is 6, then endPos is 8 + 6 = 14.
    const long long startPos = static_cast<long long>(pos) + 3 + static_cast<long long>(idx->count + 1) * idx->offSize - 1;
    if (startPos < 0 || startPos + 1 > length) {
        *ok = false;
        return;
    }
    idx->startPos = static_cast<int>(startPos);
    const long long lastOffsetPos = static_cast<long long>(pos) + 3 + static_cast<long long>(idx->count) * idx->offSize;
    const unsigned int lastOffset = getUVarBE(static_cast<int>(lastOffsetPos), idx->offSize, ok);
    if (!*ok) {
        return;
    }
    const long long endPos = startPos + lastOffset;
    if (endPos < startPos || endPos > length) {
        *ok = false;
        return;
    }
    idx->endPos = static_cast<int>(endPos);
}

// Element i lies between offsets i and i + 1. With startPos 8 and offsets 1 and 6, it starts at 9
// and is 5 bytes long. On failure val keeps its old content.
void FoFiType1C::getIndexVal(const Type1CIndex &idx, int i, Type1CIndexVal *val, bool *ok) const
{
    if (idx.pos < 0 || i < 0 || i >= idx.count) {
        *ok = false;
        return;
    }
    const long long offsetPos = static_cast<long long>(idx.pos) + 3 + static_cast<long long>(i) * idx.offSize;
    // Ensures that both offset positions still fit an int for the casts below.
    if (offsetPos + 2LL * idx.offSize > INT_MAX) {
        *ok = false;
        return;
    }
    const long long pos0 = idx.startPos + static_cast<long long>(getUVarBE(static_cast<int>(offsetPos), idx.offSize, ok));
    const long long pos1 = idx.startPos + static_cast<long long>(getUVarBE(static_cast<int>(offsetPos) + idx.offSize, idx.offSize, ok));
    // Rejects elements that leave the INDEX or run backwards; equal offsets are fine and give
    // length 0.
    if (!*ok || pos0 < idx.startPos || pos0 > idx.endPos || pos1 <= idx.startPos || pos1 > idx.endPos || pos1 < pos0) {
        *ok = false;
        return;
    }
    val->pos = static_cast<int>(pos0);
    val->len = static_cast<int>(pos1 - pos0);
}

// Decodes one number or operator at pos, pushes it on ops and returns the position after it. The
// charstring flag matters because 29 and 30 start numbers in a DICT but are operators in a
// charstring, while 255 starts a number only in a charstring.
int FoFiType1C::getOp(int pos, bool charstring, bool *ok)
{
    Type1COp op;
    const int b0 = getU8(pos++, ok);
    if (!*ok) {
        return pos;
    }
    if (b0 == 28) {
        const int x = getS16BE(pos, ok);
        pos += 2;
        op.num = x;
    } else if (!charstring && b0 == 29) {
        op.num = getS32BE(pos, ok);
        pos += 4;
    } else if (!charstring && b0 == 30) {
        // A real is packed as two nibbles per byte, closed by nibble f. The bytes e2 a2 5f spell
        // -2.25. Text past 64 characters is dropped, but its bytes are still consumed so that pos
        // stays in step.
        char text[65];
        int n = 0;
        bool done = false;
        while (!done) {
            const int b = getU8(pos++, ok);
            if (!*ok) {
                return pos;
            }
            for (const int nibble : { b >> 4, b & 0x0f }) {
                if (nibble == 0x0f) {
                    done = true;
                    break;
                }
                const char *piece = nibble <= 9 ? nullptr : nibble == 0x0a ? "." : nibble == 0x0b ? "e" : nibble == 0x0c ? "e-" : nibble == 0x0d ? " " : "-";
                const char digit[2] = { static_cast<char>('0' + nibble), '\0' };
                if (!piece) {
                    piece = digit;
                }
                for (const char *p = piece; *p && n < 64; ++p) {
                    text[n++] = *p;
                }
            }
        }
        // from_chars() leaves the value untouched when it cannot parse the text, so a malformed
        // real counts as 0.
        double value = 0;
        std::from_chars(text, text + n, value);
        op.num = value;
        op.isFP = true;
    } else if (b0 >= 32 && b0 <= 246) {
        // One byte covers -107 to 107, with 139 standing for 0.
        op.num = b0 - 139;
    } else if (b0 >= 247 && b0 <= 250) {
        // Two bytes cover 108 to 1131: 247 0 gives 108 and 250 255 gives 768 + 255 + 108 = 1131.
        // The next branch mirrors this for negative numbers.
        op.num = (b0 - 247) * 256 + getU8(pos++, ok) + 108;
    } else if (b0 >= 251 && b0 <= 254) {
        op.num = -(b0 - 251) * 256 - getU8(pos++, ok) - 108;
    } else if (charstring && b0 == 255) {
        // A 16.16 fixed-point number: 0x00018000 gives 1.5.
        op.num = getS32BE(pos, ok) / 65536.0;
        pos += 4;
        op.isFP = true;
    } else if (b0 == 12) {
        op.isNum = false;
        op.op = 0x0c00 + getU8(pos++, ok);
    } else {
        op.isNum = false;
        op.op = b0;
    }
    // When the stack is full the token is dropped, operators included, yet pos still moves past
    // it.
    if (*ok && nOps < maxOperands) {
        ops[nOps++] = op;
    }
    return pos;
}
