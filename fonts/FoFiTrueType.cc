/*
 * Reads the table directory of a TrueType, OpenType or collection font held in memory and answers
 * lookups from it. The factory functions hand out an object only if parse succeeds; parse records
 * the tables that fit the buffer, the character maps, some header values and the glyph names.
 * Later queries find their table through seekTable and read the buffer on demand with a local
 * error flag, so unreadable data gives a neutral result. Vertical substitution keeps its own
 * state: setupGSUB must select a feature before mapToVertGID can change a glyph. CFF queries go
 * through a FoFiType1C built on the embedded table.
 */
#include "fonts/FoFiTrueType.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "fonts/FoFiType1C.h"

namespace {

constexpr unsigned int tagTTCF = 0x74746366; // 'ttcf'
constexpr unsigned int tagOTTO = 0x4f54544f; // 'OTTO'

// A buffer position computed in 64 bits; one outside the int range becomes
// -1, which every reader refuses.
int at(long long pos)
{
    // The sum must already be 64 bits wide when it arrives, which is why callers add an LL
    // constant or start from a long long position.
    return pos >= 0 && pos <= INT_MAX ? static_cast<int>(pos) : -1;
}

// The standard Macintosh glyph names of the 'post' table, by index.
const char *const macGlyphNames[258] = {
    ".notdef", "null", "CR", "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand",
    "quotesingle", "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash", "zero",
    "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less", "equal",
    "greater", "question", "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q",
    "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum",
    "underscore", "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r",
    "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde", "Adieresis", "Aring",
    "Ccedilla", "Eacute", "Ntilde", "Odieresis", "Udieresis", "aacute", "agrave", "acircumflex", "adieresis",
    "atilde", "aring", "ccedilla", "eacute", "egrave", "ecircumflex", "edieresis", "iacute", "igrave", "icircumflex",
    "idieresis", "ntilde", "oacute", "ograve", "ocircumflex", "odieresis", "otilde", "uacute", "ugrave",
    "ucircumflex", "udieresis", "dagger", "degree", "cent", "sterling", "section", "bullet", "paragraph",
    "germandbls", "registered", "copyright", "trademark", "acute", "dieresis", "notequal", "AE", "Oslash",
    "infinity", "plusminus", "lessequal", "greaterequal", "yen", "mu", "partialdiff", "summation", "product", "pi",
    "integral", "ordfeminine", "ordmasculine", "Omega", "ae", "oslash", "questiondown", "exclamdown", "logicalnot",
    "radical", "florin", "approxequal", "increment", "guillemotleft", "guillemotright", "ellipsis", "nbspace",
    "Agrave", "Atilde", "Otilde", "OE", "oe", "endash", "emdash", "quotedblleft", "quotedblright", "quoteleft",
    "quoteright", "divide", "lozenge", "ydieresis", "Ydieresis", "fraction", "currency", "guilsinglleft",
    "guilsinglright", "fi", "fl", "daggerdbl", "periodcentered", "quotesinglbase", "quotedblbase", "perthousand",
    "Acircumflex", "Ecircumflex", "Aacute", "Edieresis", "Egrave", "Iacute", "Icircumflex", "Idieresis", "Igrave",
    "Oacute", "Ocircumflex", "applelogo", "Ograve", "Uacute", "Ucircumflex", "Ugrave", "dotlessi", "circumflex",
    "tilde", "overscore", "breve", "dotaccent", "ring", "cedilla", "hungarumlaut", "ogonek", "caron", "Lslash",
    "lslash", "Scaron", "scaron", "Zcaron", "zcaron", "brokenbar", "Eth", "eth", "Yacute", "yacute", "Thorn",
    "thorn", "minus", "multiply", "onesuperior", "twosuperior", "threesuperior", "onehalf", "onequarter",
    "threequarters", "franc", "Gbreve", "gbreve", "Idot", "Scedilla", "scedilla", "Cacute", "cacute", "Ccaron",
    "ccaron", "dmacron",
};

} // namespace

// The font does not own the buffer here, so the caller must keep it alive as long as the font. A
// failed parse gives null.
std::unique_ptr<FoFiTrueType> FoFiTrueType::make(const unsigned char *buffer, int length, int faceIndex)
{
    std::unique_ptr<FoFiTrueType> font(new FoFiTrueType(buffer, length, false, faceIndex));
    if (!font->parse()) {
        return nullptr;
    }
    return font;
}

// The bytes read from the file belong to the font from its construction on, so the failure path
// below has nothing to release by hand.
std::unique_ptr<FoFiTrueType> FoFiTrueType::load(const char *path, int faceIndex)
{
    int length;
    unsigned char *data = readFile(path, &length);
    if (!data) {
        return nullptr;
    }
    std::unique_ptr<FoFiTrueType> font(new FoFiTrueType(data, length, true, faceIndex));
    if (!font->parse()) {
        return nullptr;
    }
    return font;
}

// Only stores its arguments. The object is ready for queries once parse has returned true.
FoFiTrueType::FoFiTrueType(const unsigned char *bufferA, int lengthA, bool ownsBufferA, int faceIndexA) : FoFiBase(bufferA, lengthA, ownsBufferA), faceIndex(faceIndexA) { }

FoFiTrueType::~FoFiTrueType() = default;

bool FoFiTrueType::parse()
{
    // Starts true because several reads share the flag before it is tested; a failed read clears
    // it and later good reads must not set it again.
    parsedOk = true;
    int dirStart = 0;
    if (getU32BE(0, &parsedOk) == tagTTCF) {
        const unsigned int nFaces = getU32BE(8, &parsedOk);
        if (!parsedOk || nFaces == 0) {
            return parsedOk = false;
        }
        // An index the collection does not have falls back to the first face instead of failing
        // the load.
        if (faceIndex < 0 || static_cast<unsigned int>(faceIndex) >= nFaces) {
            faceIndex = 0;
        }
        // The collection header takes 12 bytes, then comes one 4-byte directory offset per face,
        // so the offset for face 2 is at byte 20.
        const long long recordPos = 12 + 4LL * faceIndex;
        dirStart = recordPos <= INT_MAX ? getS32BE(static_cast<int>(recordPos), &parsedOk) : (parsedOk = false, 0);
    } else {
        faceIndex = 0;
    }
    if (!parsedOk) {
        return false;
    }
    // The version tag alone decides between CFF and TrueType outlines; the check after the
    // directory loop then demands the matching tables.
    openTypeCFF = getU32BE(dirStart, &parsedOk) == tagOTTO;

    const int nTables = getU16BE(at(dirStart + 4LL), &parsedOk);
    if (!parsedOk) {
        return false;
    }
    for (int i = 0; i < nTables; ++i) {
        const long long recordPos = static_cast<long long>(dirStart) + 12 + 16LL * i;
        // Leaves room for the whole 16-byte record, so the int additions to pos below cannot
        // overflow.
        if (recordPos > INT_MAX - 16) {
            return parsedOk = false;
        }
        const int pos = static_cast<int>(recordPos);
        TrueTypeTableEntry entry;
        entry.tag = getU32BE(pos, &parsedOk);
        entry.checksum = getU32BE(pos + 4, &parsedOk);
        entry.offset = getS32BE(pos + 8, &parsedOk);
        entry.len = getS32BE(pos + 12, &parsedOk);
        entry.origOffset = entry.offset;
        if (!parsedOk) {
            return false;
        }
        // An entry reaching outside the buffer is dropped rather than failing the font. A lost
        // optional table then counts as absent, and a lost required one is caught after the loop.
        if (checkRegion(entry.offset, entry.len)) {
            tables.push_back(entry);
        }
    }
    if (tables.empty() || seekTable("head") < 0 || seekTable("hhea") < 0 || seekTable("maxp") < 0) {
        return parsedOk = false;
    }
    // CFF2 is enough to pass here, but getCFFBlock looks only for 'CFF ', so such a font loads
    // without giving any CFF data.
    if (openTypeCFF ? seekTable("CFF ") < 0 && seekTable("CFF2") < 0 : seekTable("loca") < 0 || seekTable("glyf") < 0) {
        return parsedOk = false;
    }

    const int cmapIdx = seekTable("cmap");
    if (cmapIdx >= 0) {
        const long long cmapPos = tables[cmapIdx].offset;
        const int nCmaps = getU16BE(at(cmapPos + 2), &parsedOk);
        for (int i = 0; i < nCmaps && parsedOk; ++i) {
            // Encoding records follow the 4-byte table header and take 8 bytes each: platform,
            // encoding, and an offset counted from the start of the cmap table.
            const int recordPos = at(cmapPos + 4 + 8LL * i);
            TrueTypeCmapEntry cmap;
            cmap.platform = getU16BE(recordPos, &parsedOk);
            cmap.encoding = getU16BE(recordPos + 2, &parsedOk);
            cmap.offset = at(cmapPos + static_cast<long long>(getU32BE(recordPos + 4, &parsedOk)));
            cmap.fmt = getU16BE(cmap.offset, &parsedOk);
            cmap.len = getU16BE(cmap.offset + 2, &parsedOk);
            cmaps.push_back(cmap);
        }
        // One unreadable record rejects the whole font, whereas a font with no cmap table at all
        // is accepted.
        if (!parsedOk) {
            cmaps.clear();
            return false;
        }
    }

    // The indexes need no test because the directory check above has established that maxp and
    // head exist.
    nGlyphs = getU16BE(at(tables[seekTable("maxp")].offset + 4LL), &parsedOk);
    const long long headPos = tables[seekTable("head")].offset;
    bbox[0] = getS16BE(at(headPos + 36), &parsedOk);
    bbox[1] = getS16BE(at(headPos + 38), &parsedOk);
    bbox[2] = getS16BE(at(headPos + 40), &parsedOk);
    bbox[3] = getS16BE(at(headPos + 42), &parsedOk);
    locaFmt = getS16BE(at(headPos + 50), &parsedOk);
    if (!parsedOk) {
        return false;
    }

    // Must follow the read of nGlyphs, which limits the loops over glyph names. Its failures do
    // not fail the font, as names are optional.
    readPostTable();
    return true;
}

// Fills nameToGID from the three table versions that carry usable names. In any other version, or
// without the table, the map stays empty and name lookups give 0. When two glyphs share a name,
// the one with the higher index wins, since later assignments overwrite earlier ones.
void FoFiTrueType::readPostTable()
{
    const int postIdx = seekTable("post");
    if (postIdx < 0) {
        return;
    }
    const long long postPos = tables[postIdx].offset;
    bool ok = true;
    const unsigned int version = getU32BE(at(postPos), &ok);
    if (!ok) {
        return;
    }
    if (version == 0x00010000) {
        for (int i = 0; i < 258; ++i) {
            nameToGID[macGlyphNames[i]] = i;
        }
    } else if (version == 0x00020000) {
        const int n = std::min(getU16BE(at(postPos + 32), &ok), nGlyphs);
        if (!ok) {
            return;
        }
        // The length-prefixed strings of the name area, indexed once so that
        // indexes used out of order cost no rescans.
        std::vector<int> nameIndexes(n, -1);
        int maxString = -1;
        for (int i = 0; i < n; ++i) {
            ok = true;
            const int j = getU16BE(at(postPos + 34 + 2 * i), &ok);
            if (ok) {
                nameIndexes[i] = j;
                // Indexes below 258 refer to the standard names and leave maxString alone. Index
                // 260 means custom string 2, so strings 0 to 2 must be located.
                maxString = std::max(maxString, j - 258);
            }
        }
        std::vector<int> stringPositions;
        long long stringPos = postPos + 34 + 2LL * n;
        for (int k = 0; k <= maxString; ++k) {
            ok = true;
            const int m = getU8(at(stringPos), &ok);
            if (!ok) {
                // A string can only be found by stepping over those before it, so an unreadable
                // length ends the index. Names already located stay usable.
                break;
            }
            stringPositions.push_back(at(stringPos));
            stringPos += 1 + m;
        }
        for (int i = 0; i < n; ++i) {
            const int j = nameIndexes[i];
            if (j < 0) {
                continue;
            }
            if (j < 258) {
                nameToGID[macGlyphNames[j]] = i;
                continue;
            }
            if (j - 258 >= static_cast<int>(stringPositions.size())) {
                continue;
            }
            const int pos = stringPositions[j - 258];
            ok = true;
            const int m = getU8(pos, &ok);
            // Indexing checked only the length byte, so the characters themselves are checked here
            // before they are copied.
            if (ok && checkRegion(pos + 1, m)) {
                nameToGID[std::string(reinterpret_cast<const char *>(buffer + pos + 1), m)] = i;
            }
        }
    } else if (version == 0x00028000) {
        for (int i = 0; i < nGlyphs; ++i) {
            ok = true;
            // This version stores a signed difference between the glyph index and its standard
            // name index: glyph 5 with -2 takes name 3.
            const int j = i + getS8(at(postPos + 34 + i), &ok);
            if (ok && j >= 0 && j < 258) {
                nameToGID[macGlyphNames[j]] = i;
            }
        }
    }
}

// The result is an index for mapCodeToGID. The first matching record wins, and the -1 for no match
// may be passed on, since it maps codes to glyph 0.
int FoFiTrueType::findCmap(int platform, int encoding) const
{
    for (size_t i = 0; i < cmaps.size(); ++i) {
        if (cmaps[i].platform == platform && cmaps[i].encoding == encoding) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Each format locates the glyph straight in the font data, without a decoded copy. Glyph 0 stands
// for an unmapped code, a bad map index and a failed read alike, so callers cannot tell these
// apart.
int FoFiTrueType::mapCodeToGID(int i, unsigned int c) const
{
    if (i < 0 || i >= static_cast<int>(cmaps.size())) {
        return 0;
    }
    bool ok = true;
    const long long pos = cmaps[i].offset;
    long long gid = 0;
    switch (cmaps[i].fmt) {
    case 0:
        // The glyph bytes start after a 6-byte header, so a subtable of length 262 covers codes 0
        // to 255.
        if (static_cast<long long>(c) + 6 >= cmaps[i].len) {
            return 0;
        }
        gid = getU8(at(pos + 6 + c), &ok);
        break;
    case 2: {
        // Key 0 marks a one-byte code: a code whose high byte has key 0 is
        // no valid two-byte code.
        if (c > 0xffff) {
            return 0;
        }
        const int key = getU16BE(at(pos + 6 + 2LL * (c >> 8)), &ok);
        if (key == 0 && (c >> 8) != 0) {
            return 0;
        }
        // The key is already a byte offset into the subheaders, which begin at 518, after the
        // 6-byte header and 256 two-byte keys.
        const long long subHeader = pos + key;
        const int firstCode = getU16BE(at(subHeader + 518), &ok);
        const int entryCount = getU16BE(at(subHeader + 520), &ok);
        const int idDelta = getS16BE(at(subHeader + 522), &ok);
        const int idRangeOffset = getU16BE(at(subHeader + 524), &ok);
        const int low = static_cast<int>(c & 0xff);
        if (!ok || low < firstCode || low >= firstCode + entryCount) {
            return 0;
        }
        // idRangeOffset counts from its own position, which is subHeader + 524, not from the start
        // of the subtable.
        gid = getU16BE(at(subHeader + 524 + idRangeOffset + 2 * (low - firstCode)), &ok);
        if (gid != 0) {
            gid = (gid + idDelta) & 0xffff;
        }
        break;
    }
    case 4: {
        const long long segCount = getU16BE(at(pos + 6), &ok) / 2;
        if (!ok || segCount == 0) {
            return 0;
        }
        // End codes ascend, so a code above the last one is in no segment. This test also makes
        // the last segment a valid upper bound for the search.
        if (static_cast<unsigned int>(getU16BE(at(pos + 14 + 2 * (segCount - 1)), &ok)) < c) {
            return 0;
        }
        // Throughout the search, segment a ends below c and segment b ends at or above it; -1
        // stands before the first segment. With end codes 90, 122 and 65535 and code 97, a becomes
        // 0, b becomes 1, and segment 1 is chosen.
        long long a = -1;
        long long b = segCount - 1;
        while (b - a > 1 && ok) {
            const long long m = (a + b) / 2;
            if (static_cast<unsigned int>(getU16BE(at(pos + 14 + 2 * m), &ok)) >= c) {
                b = m;
            } else {
                a = m;
            }
        }
        const unsigned int segStart = getU16BE(at(pos + 16 + 2 * segCount + 2 * b), &ok);
        const int segDelta = getU16BE(at(pos + 16 + 4 * segCount + 2 * b), &ok);
        const long long rangeOffsetPos = pos + 16 + 6 * segCount + 2 * b;
        const int segOffset = getU16BE(at(rangeOffsetPos), &ok);
        // The search looked only at end codes, so c may still fall in the gap before this segment.
        if (!ok || segStart > c) {
            return 0;
        }
        if (segOffset == 0) {
            // The delta is read unsigned and wraps at 16 bits, which gives negative shifts: 65 +
            // 65507 is 65572, and its low 16 bits are 36.
            gid = (c + segDelta) & 0xffff;
        } else {
            // The offset counts from its own entry in the range offset array. A stored 0 means no
            // glyph and must stay 0, so the delta is added only to other values.
            gid = getU16BE(at(rangeOffsetPos + segOffset + 2LL * (c - segStart)), &ok);
            if (gid != 0) {
                gid = (gid + segDelta) & 0xffff;
            }
        }
        break;
    }
    case 6: {
        const unsigned int firstCode = getU16BE(at(pos + 6), &ok);
        const unsigned int entryCount = getU16BE(at(pos + 8), &ok);
        if (!ok || c < firstCode || c >= firstCode + entryCount) {
            return 0;
        }
        gid = getU16BE(at(pos + 10 + 2LL * (c - firstCode)), &ok);
        break;
    }
    case 12:
    case 13: {
        const long long nGroups = getU32BE(at(pos + 12), &ok);
        if (!ok || nGroups == 0) {
            return 0;
        }
        // As in format 4, rejects codes past the last group and sets up the upper bound for the
        // same kind of search.
        if (getU32BE(at(pos + 16 + 12 * (nGroups - 1) + 4), &ok) < c) {
            return 0;
        }
        long long a = -1;
        long long b = nGroups - 1;
        while (b - a > 1 && ok) {
            const long long m = (a + b) / 2;
            if (getU32BE(at(pos + 16 + 12 * m + 4), &ok) >= c) {
                b = m;
            } else {
                a = m;
            }
        }
        // Groups take 12 bytes: first code, last code, glyph.
        const long long groupPos = pos + 16 + 12 * b;
        const unsigned int startCode = getU32BE(at(groupPos), &ok);
        const unsigned int startGID = getU32BE(at(groupPos + 8), &ok);
        if (!ok || startCode > c) {
            return 0;
        }
        // Format 12 counts up within a group, format 13 gives one glyph to the whole group. For a
        // group starting at code 100 with glyph 40, code 103 gives 43 or 40.
        gid = cmaps[i].fmt == 12 ? static_cast<long long>(startGID) + (c - startCode) : startGID;
        break;
    }
    default:
        return 0;
    }
    // The 64-bit sum from format 12 can exceed an int, so the range is tested before the cast.
    if (!ok || gid < 0 || gid > INT_MAX) {
        return 0;
    }
    return static_cast<int>(gid);
}

// An unknown name gives 0, the same value as .notdef. The name must not be null.
int FoFiTrueType::mapNameToGID(const char *name) const
{
    const auto it = nameToGID.find(name);
    return it == nameToGID.end() ? 0 : it->second;
}

// The tag must have at least four characters, as in 'CFF ' with its trailing space; unlike
// charToTag, nothing is padded. With duplicate tags the first entry kept by parse is returned.
int FoFiTrueType::seekTable(const char *tag) const
{
    const unsigned int tagValue = (static_cast<unsigned int>(static_cast<unsigned char>(tag[0])) << 24) | (static_cast<unsigned int>(static_cast<unsigned char>(tag[1])) << 16) | (static_cast<unsigned int>(static_cast<unsigned char>(tag[2])) << 8)
            | static_cast<unsigned char>(tag[3]);
    for (size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].tag == tagValue) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The result points into the font's own buffer and is valid only while that buffer lives. On
// false, neither output is written.
bool FoFiTrueType::getCFFBlock(const unsigned char **start, int *cffLength) const
{
    if (!openTypeCFF) {
        return false;
    }
    const int i = seekTable("CFF ");
    if (i < 0 || !checkRegion(tables[i].offset, tables[i].len)) {
        return false;
    }
    *start = buffer + tables[i].offset;
    *cffLength = tables[i].len;
    return true;
}

std::unique_ptr<FoFiType1C> FoFiTrueType::makeCFF() const
{
    const unsigned char *start;
    int cffLength;
    if (!getCFFBlock(&start, &cffLength)) {
        return nullptr;
    }
    return FoFiType1C::make(start, cffLength);
}

std::vector<int> FoFiTrueType::getCIDToGIDMap() const
{
    const auto cff = makeCFF();
    return cff ? cff->getCIDToGIDMap() : std::vector<int>();
}

// Without a CFF table mat is left untouched, so callers should set a default first.
void FoFiTrueType::getFontMatrix(double *mat) const
{
    if (const auto cff = makeCFF()) {
        cff->getFontMatrix(mat);
    }
}

// Returns 0 for restricted, 1 for preview and print, 2 for editable and 3 when none of these bits
// is set; 4 means the OS/2 field is absent or unreadable.
int FoFiTrueType::getEmbeddingRights() const
{
    const int i = seekTable("OS/2");
    if (i < 0) {
        return 4;
    }
    bool ok = true;
    const int fsType = getU16BE(at(tables[i].offset + 8LL), &ok);
    if (!ok) {
        return 4;
    }
    // The tests run from the most to the least permissive bit, so a font with several set gets the
    // widest right: 0x000c gives 2.
    if (fsType & 0x0008) {
        return 2;
    }
    if (fsType & 0x0004) {
        return 1;
    }
    if (fsType & 0x0002) {
        return 0;
    }
    return 3;
}

unsigned int FoFiTrueType::charToTag(const char *name)
{
    unsigned int tag = 0;
    size_t i = 0;
    for (; i < 4 && name[i]; ++i) {
        tag = (tag << 8) | static_cast<unsigned char>(name[i]);
    }
    // Short tags are padded with spaces, as OpenType stores them.
    for (; i < 4; ++i) {
        tag = (tag << 8) | ' ';
    }
    return tag;
}

int FoFiTrueType::setupGSUB(const char *scriptName)
{
    return setupGSUB(scriptName, nullptr);
}

// Walks from script to language system to feature and leaves its choice in gsubFeatureTable for
// mapToVertGID. All paths return 0, so the result does not tell whether a feature was found. A
// null scriptName turns substitution off.
int FoFiTrueType::setupGSUB(const char *scriptName, const char *languageName)
{
    if (!scriptName) {
        gsubFeatureTable = 0;
        return 0;
    }
    const int gsubIdx = seekTable("GSUB");
    if (gsubIdx < 0) {
        return 0;
    }
    bool ok = true;
    const unsigned int gsubTable = tables[gsubIdx].offset;
    const unsigned int scriptList = gsubTable + getU16BE(gsubTable + 4, &ok);
    const unsigned int featureList = gsubTable + getU16BE(gsubTable + 6, &ok);
    gsubLookupList = gsubTable + getU16BE(gsubTable + 8, &ok);
    if (!ok) {
        return 0;
    }

    const unsigned int scriptTag = charToTag(scriptName);
    unsigned int scriptTable = 0;
    const int scriptCount = getU16BE(scriptList, &ok);
    for (int i = 0; i < scriptCount && ok; ++i) {
        // Script records take 6 bytes, a tag and an offset from the start of the script list.
        if (getU32BE(scriptList + 2 + 6 * i, &ok) == scriptTag) {
            scriptTable = scriptList + getU16BE(scriptList + 2 + 6 * i + 4, &ok);
            break;
        }
    }
    if (!ok || scriptTable == 0) {
        return 0;
    }

    unsigned int langSys = 0;
    if (languageName) {
        const unsigned int langTag = charToTag(languageName);
        const int langCount = getU16BE(scriptTable + 2, &ok);
        for (int i = 0; i < langCount && ok; ++i) {
            if (getU32BE(scriptTable + 4 + 6 * i, &ok) == langTag) {
                const unsigned int offset = getU16BE(scriptTable + 4 + 6 * i + 4, &ok);
                if (offset != 0) {
                    langSys = scriptTable + offset;
                    break;
                }
            }
        }
    }
    // Reached without a language, with one the script does not list, or with one whose offset is
    // 0. The script's default language system then serves; without that there is nothing to
    // select.
    if (langSys == 0) {
        const unsigned int offset = getU16BE(scriptTable, &ok);
        if (!ok || offset == 0) {
            return 0;
        }
        langSys = scriptTable + offset;
    }

    const unsigned int tagVrt2 = charToTag("vrt2");
    const unsigned int tagVert = charToTag("vert");
    unsigned int candidate = 0;
    const int requiredIndex = getU16BE(langSys + 2, &ok);
    // 0xffff means that the language system has no required feature.
    if (ok && requiredIndex != 0xffff) {
        const unsigned int record = featureList + 2 + 6 * requiredIndex;
        const unsigned int tag = getU32BE(record, &ok);
        const unsigned int offset = getU16BE(record + 4, &ok);
        if (ok && tag == tagVrt2) {
            gsubFeatureTable = featureList + offset;
            return 0;
        }
        if (ok && tag == tagVert) {
            // Only provisional: the feature list below may still offer vrt2, which takes
            // precedence over vert.
            candidate = featureList + offset;
        }
    }
    const int featureCount = getU16BE(langSys + 4, &ok);
    for (int i = 0; i < featureCount && ok; ++i) {
        const int featureIndex = getU16BE(langSys + 6 + 2 * i, &ok);
        const unsigned int record = featureList + 2 + 6 * featureIndex;
        const unsigned int tag = getU32BE(record, &ok);
        const unsigned int offset = getU16BE(record + 4, &ok);
        if (!ok) {
            break;
        }
        if (tag == tagVrt2) {
            candidate = featureList + offset;
            break;
        }
        // The first vert is kept, but the loop goes on because a later vrt2 would replace it.
        if (tag == tagVert && candidate == 0) {
            candidate = featureList + offset;
        }
    }
    if (candidate != 0) {
        gsubFeatureTable = candidate;
    }
    return 0;
}

// Falls back to the original glyph whenever no substitute is found, so callers can use the result
// directly.
unsigned int FoFiTrueType::mapToVertGID(unsigned int orgGID) const
{
    if (gsubFeatureTable == 0) {
        return orgGID;
    }
    const unsigned int gid = doMapToVertGID(orgGID);
    return gid != 0 ? gid : orgGID;
}

// A hostile GSUB can point its counts and offsets at the same data over and
// over; the budget bounds the reads of one lookup.
unsigned int FoFiTrueType::doMapToVertGID(unsigned int orgGID) const
{
    if (gsubFeatureTable == 0) {
        return 0;
    }
    long long budget = 1000000;
    bool ok = true;
    const int lookupCount = getU16BE(gsubFeatureTable + 2, &ok);
    for (int i = 0; i < lookupCount && ok && budget > 0; ++i) {
        const unsigned int lookupListIndex = getU16BE(gsubFeatureTable + 4 + 2 * i, &ok);
        if (!ok) {
            break;
        }
        // Lookups are tried in the feature's order and the first substitute ends the search. Zero
        // means this lookup has none.
        if (const unsigned int gid = scanLookupList(lookupListIndex, orgGID, &budget)) {
            return gid;
        }
    }
    return 0;
}

unsigned int FoFiTrueType::scanLookupList(unsigned int listIndex, unsigned int orgGID, long long *budget) const
{
    if (gsubLookupList == 0) {
        return 0;
    }
    bool ok = true;
    const unsigned int lookupTable = gsubLookupList + getU16BE(gsubLookupList + 2 + 2 * listIndex, &ok);
    const int subTableCount = getU16BE(lookupTable + 4, &ok);
    // Subtables and coverage entries draw on the same counter, so nested loops cannot multiply
    // past the limit. When it runs out, the glyph counts as having no substitute.
    for (int i = 0; i < subTableCount && ok && --*budget > 0; ++i) {
        const unsigned int subTable = lookupTable + getU16BE(lookupTable + 6 + 2 * i, &ok);
        if (!ok) {
            break;
        }
        if (const unsigned int gid = scanLookupSubTable(subTable, orgGID, budget)) {
            return gid;
        }
    }
    return 0;
}

unsigned int FoFiTrueType::scanLookupSubTable(unsigned int subTable, unsigned int orgGID, long long *budget) const
{
    bool ok = true;
    const int format = getU16BE(subTable, &ok);
    const unsigned int coverage = subTable + getU16BE(subTable + 2, &ok);
    if (!ok) {
        return 0;
    }
    // Coverage comes first in both formats: it decides whether the glyph is affected and, for
    // format 2, which array slot holds its substitute.
    const int coverageIndex = checkGIDInCoverage(coverage, orgGID, budget);
    if (coverageIndex < 0) {
        return 0;
    }
    if (format == 1) {
        const int delta = getS16BE(subTable + 4, &ok);
        // The delta is signed and the sum wraps at 16 bits: glyph 500 with delta -20 gives 480.
        return ok ? (orgGID + delta) & 0xffff : 0;
    }
    if (format == 2) {
        const int glyphCount = getU16BE(subTable + 4, &ok);
        // The coverage table and the substitute array have separate counts, so the index must be
        // checked against this one.
        if (!ok || coverageIndex >= glyphCount) {
            return 0;
        }
        const unsigned int gid = getU16BE(subTable + 6 + 2 * coverageIndex, &ok);
        return ok ? gid : 0;
    }
    return 0;
}

// Returns the glyph's coverage index, or -1 if it is not covered, a read fails, the format is
// unknown or the budget runs out. The linear scan does not depend on the entries being sorted.
int FoFiTrueType::checkGIDInCoverage(unsigned int coverage, unsigned int orgGID, long long *budget) const
{
    bool ok = true;
    const int format = getU16BE(coverage, &ok);
    const int count = getU16BE(coverage + 2, &ok);
    if (!ok) {
        return -1;
    }
    if (format == 1) {
        for (int i = 0; i < count && --*budget > 0; ++i) {
            const unsigned int gid = getU16BE(coverage + 4 + 2 * i, &ok);
            if (!ok) {
                return -1;
            }
            if (gid == orgGID) {
                // In format 1 the position in the glyph list is itself the coverage index.
                return i;
            }
        }
    } else if (format == 2) {
        for (int i = 0; i < count && --*budget > 0; ++i) {
            const unsigned int record = coverage + 4 + 6 * i;
            const unsigned int start = getU16BE(record, &ok);
            const unsigned int end = getU16BE(record + 2, &ok);
            const int startIndex = getU16BE(record + 4, &ok);
            if (!ok) {
                return -1;
            }
            if (start <= orgGID && orgGID <= end) {
                // Indexes run on across ranges through startIndex: in a range 100 to 109 starting
                // at index 5, glyph 103 has index 8.
                return startIndex + static_cast<int>(orgGID - start);
            }
        }
    }
    return -1;
}
