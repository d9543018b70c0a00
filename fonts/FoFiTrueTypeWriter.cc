/*
 * Turns a parsed TrueType font into PostScript text that carries a rebuilt copy of the font file
 * as hex strings. The Type 42 and CIDFontType 2 converters write a font dictionary with its
 * character mapping and then call cvtSfnts; the Type 0 converter calls cvtSfnts first, under a
 * name its 256-glyph subfonts share. cvtSfnts depends on its order of steps: lay out the glyphs,
 * build 'loca', patch 'head', sum the checksums, dump the tables. These converters write nothing
 * for OpenType-CFF fonts, which go through the object that makeCFF returns.
 */
#include <algorithm>
#include <climits>
#include <cstring>

#include "fonts/FoFiPostScript.h"
#include "fonts/FoFiTrueType.h"
#include "fonts/FoFiType1C.h"

// Conversion of TrueType fonts into PostScript Type 42, CIDFontType 2 and
// Type 0 programs, and the delegation of OpenType-CFF fonts to the CFF
// converters.

namespace {

struct T42Table
{
    const char *tag;
    bool required;
};

// The tables a Type 42 font carries, in the order of the rebuilt directory.
const T42Table t42Tables[] = {
    { "cvt ", true }, { "fpgm", true }, { "glyf", true }, { "head", true }, { "hhea", true }, { "hmtx", true }, { "loca", true }, { "maxp", true }, { "prep", true }, { "vhea", false }, { "vmtx", false },
};
// Row numbers of t42Tables, compared with the loop counter in cvtSfnts: moving or adding a row
// means changing these and the loop's bound of 11. The rows stay in ascending tag order, as a font
// directory must for binary search.
constexpr int t42HeadTable = 3;
constexpr int t42LocaTable = 6;
constexpr int t42MaxpTable = 7;
constexpr int t42GlyfTable = 2;
constexpr int t42VheaTable = 9;
constexpr int t42VmtxTable = 10;

void write(FontOutputFunc outputFunc, void *stream, const char *s)
{
    outputFunc(stream, s, std::strlen(s));
}

void write(FontOutputFunc outputFunc, void *stream, const std::string &s)
{
    outputFunc(stream, s.data(), s.size());
}

// Packs four characters big-endian, so "glyf" gives 0x676c7966. The string needs at least four
// characters; the casts through unsigned char keep a negative char from setting the higher bytes.
unsigned int tagValue(const char *tag)
{
    return (static_cast<unsigned int>(static_cast<unsigned char>(tag[0])) << 24) | (static_cast<unsigned int>(static_cast<unsigned char>(tag[1])) << 16) | (static_cast<unsigned int>(static_cast<unsigned char>(tag[2])) << 8) | static_cast<unsigned char>(tag[3]);
}

void putU16(unsigned char *p, unsigned int v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void putU32(unsigned char *p, unsigned int v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Rounds up to a multiple of four: 10 becomes 12, and 12 stays. Offsets computed with it must
// agree with the zeros that dumpString adds.
int padTo4(int n)
{
    return (n + 3) & ~3;
}

std::string fontBBoxLine(const int *bbox)
{
    return GooString::format("/FontBBox [{0:d} {1:d} {2:d} {3:d}] def\n", bbox[0], bbox[1], bbox[2], bbox[3]);
}

// Writes up to 16 CIDMap entries of a line: the high and low byte of each GID.
void writeCIDMapLines(const std::vector<int> &cidMap, size_t from, size_t to, FontOutputFunc outputFunc, void *outputStream)
{
    GooString line;
    for (size_t j = from; j < to; j += 16) {
        line.assign("  ");
        for (size_t k = j; k < j + 16 && k < to; ++k) {
            line.appendf("{0:02x}{1:02x}", (cidMap[k] >> 8) & 0xff, cidMap[k] & 0xff);
        }
        line.append("\n");
        write(outputFunc, outputStream, line);
    }
}

} // namespace

// Adds up big-endian 32-bit words, letting the sum wrap. A tail of one to three bytes counts as if
// zeros followed, so 01 02 adds 0x01020000, in line with the padding in the written font.
unsigned int FoFiTrueType::computeTableChecksum(const unsigned char *data, int length)
{
    unsigned int checksum = 0;
    int i = 0;
    for (; i + 4 <= length; i += 4) {
        checksum += (static_cast<unsigned int>(data[i]) << 24) | (static_cast<unsigned int>(data[i + 1]) << 16) | (static_cast<unsigned int>(data[i + 2]) << 8) | data[i + 3];
    }
    if (i < length) {
        unsigned int word = 0;
        for (int shift = 24; i < length; ++i, shift -= 8) {
            word |= static_cast<unsigned int>(data[i]) << shift;
        }
        checksum += word;
    }
    return checksum;
}

// Writes the data as hex strings, filled with zeros to a multiple of four. One more zero byte
// closes the last string, because Type 42 treats the final byte of an odd-length string as padding
// and leaves it out of the font.
void FoFiTrueType::dumpString(const unsigned char *s, int length, FontOutputFunc outputFunc, void *outputStream)
{
    GooString out("<");
    for (int i = 0; i < length; i += 32) {
        for (int j = 0; j < 32 && i + j < length; ++j) {
            out.appendf("{0:02x}", s[i + j]);
        }
        // A PostScript string holds at most 65535 bytes. The line at i = 65472 brings the string
        // to 65504 bytes, a multiple of four, and a new string starts there.
        if (i % (65536 - 32) == 65536 - 64) {
            out.append(">\n<");
        } else if (i + 32 < length) {
            out.append("\n");
        }
    }
    for (int pad = (4 - (length & 3)) & 3; pad > 0; --pad) {
        out.append("00");
    }
    out.append("00>\n");
    write(outputFunc, outputStream, out);
}

// Encoding maps codes to names and CharStrings maps those names to GIDs, so both helpers must get
// the same encoding. They write into the dictionary opened here, which definefont closes over at
// the end.
void FoFiTrueType::convertToType42(const char *psName, const char *const *encoding, const std::vector<int> &codeToGID, FontOutputFunc outputFunc, void *outputStream) const
{
    if (openTypeCFF) {
        return;
    }
    bool ok = true;
    write(outputFunc, outputStream, GooString::format("%!PS-TrueTypeFont-{0:2g}\n", static_cast<double>(getS32BE(0, &ok)) / 65536.0));
    write(outputFunc, outputStream, "10 dict begin\n");
    write(outputFunc, outputStream, "/FontName /" + fofiPSName(psName ? psName : "") + " def\n");
    write(outputFunc, outputStream, "/FontType 42 def\n");
    // The interpreter scales Type 42 outlines by unitsPerEm itself, hence an identity matrix.
    write(outputFunc, outputStream, "/FontMatrix [1 0 0 1 0 0] def\n");
    write(outputFunc, outputStream, fontBBoxLine(bbox));
    write(outputFunc, outputStream, "/PaintType 0 def\n");
    cvtEncoding(encoding, outputFunc, outputStream);
    cvtCharStrings(encoding, codeToGID, outputFunc, outputStream);
    int maxUsedGlyph;
    cvtSfnts(outputFunc, outputStream, nullptr, false, &maxUsedGlyph);
    write(outputFunc, outputStream, "FontName currentdict end definefont pop\n");
}

// Without an encoding, code 65 gets the made-up name c41, which cvtCharStrings must spell the same
// way. With one, a null entry becomes .notdef, so the array has no empty slot.
void FoFiTrueType::cvtEncoding(const char *const *encoding, FontOutputFunc outputFunc, void *outputStream) const
{
    write(outputFunc, outputStream, "/Encoding 256 array\n");
    for (int code = 0; code < 256; ++code) {
        if (encoding) {
            const char *glyphName = encoding[code] ? encoding[code] : ".notdef";
            write(outputFunc, outputStream, GooString::format("dup {0:d} /", code) + fofiPSName(glyphName) + " put\n");
        } else {
            write(outputFunc, outputStream, GooString::format("dup {0:d} /c{1:02x} put\n", code, code));
        }
    }
    write(outputFunc, outputStream, "readonly def\n");
}

// Defines the glyph names that lead to a usable glyph. GID 0, GIDs outside the font and codes past
// the end of codeToGID are left out, and showing such a name falls back to .notdef. A font without
// cmaps gets .notdef alone.
void FoFiTrueType::cvtCharStrings(const char *const *encoding, const std::vector<int> &codeToGID, FontOutputFunc outputFunc, void *outputStream) const
{
    write(outputFunc, outputStream, "/CharStrings 256 dict dup begin\n");
    write(outputFunc, outputStream, "/.notdef 0 def\n");
    if (!cmaps.empty()) {
        // Codes run downwards because a later def replaces an earlier one: if codes 65 and 200
        // share a name and both have usable glyphs, the GID of 65 is written last and wins.
        for (int code = 255; code >= 0; --code) {
            std::string glyphName;
            if (encoding) {
                if (!encoding[code]) {
                    continue;
                }
                glyphName = fofiPSName(encoding[code]);
            } else {
                glyphName = GooString::format("c{0:02x}", code);
            }
            if (glyphName == ".notdef") {
                continue;
            }
            const int gid = code < static_cast<int>(codeToGID.size()) ? codeToGID[code] : 0;
            if (gid > 0 && gid < nGlyphs) {
                write(outputFunc, outputStream, "/" + glyphName + GooString::format(" {0:d} def\n", gid));
            }
        }
    }
    write(outputFunc, outputStream, "end readonly def\n");
}

// Writes a CID-keyed font whose CIDMap holds the GID of a CID in two bytes at position 2 * CID, as
// GDBytes announces. For an empty cidMap, PostScript code computes the identity over nGlyphs
// instead of the map being written out. CharStrings needs just .notdef, since glyphs are picked
// through CIDMap.
void FoFiTrueType::convertToCIDType2(const char *psName, const std::vector<int> &cidMap, bool needVerticalMetrics, FontOutputFunc outputFunc, void *outputStream) const
{
    if (openTypeCFF) {
        return;
    }
    bool ok = true;
    write(outputFunc, outputStream, GooString::format("%!PS-TrueTypeFont-{0:2g}\n", static_cast<double>(getS32BE(0, &ok)) / 65536.0));
    write(outputFunc, outputStream, "20 dict begin\n");
    write(outputFunc, outputStream, "/CIDFontName /" + fofiPSName(psName ? psName : "") + " def\n");
    write(outputFunc, outputStream, "/CIDFontType 2 def\n");
    write(outputFunc, outputStream, "/FontType 42 def\n");
    write(outputFunc, outputStream, "/CIDSystemInfo 3 dict dup begin\n");
    write(outputFunc, outputStream, "  /Registry (Adobe) def\n");
    write(outputFunc, outputStream, "  /Ordering (Identity) def\n");
    write(outputFunc, outputStream, "  /Supplement 0 def\n");
    write(outputFunc, outputStream, "  end def\n");
    write(outputFunc, outputStream, "/GDBytes 2 def\n");
    if (!cidMap.empty()) {
        const size_t n = cidMap.size();
        write(outputFunc, outputStream, GooString::format("/CIDCount {0:d} def\n", static_cast<int>(n)));
        // 32767 entries take 65534 bytes, which still fits in one PostScript string; a longer map
        // becomes an array of strings.
        if (n < 32768) {
            write(outputFunc, outputStream, "/CIDMap <\n");
            writeCIDMapLines(cidMap, 0, n, outputFunc, outputStream);
            write(outputFunc, outputStream, "> def\n");
        } else {
            write(outputFunc, outputStream, "/CIDMap [");
            // 32752 is a multiple of 16, so a full piece ends on a full line and takes 65504
            // bytes. A map of 40000 CIDs gives pieces of 32752 and 7248.
            for (size_t i = 0; i < n; i += 32752) {
                write(outputFunc, outputStream, "<\n");
                writeCIDMapLines(cidMap, i, std::min(n, i + 32752), outputFunc, outputStream);
                write(outputFunc, outputStream, "  >");
            }
            write(outputFunc, outputStream, "\n");
            write(outputFunc, outputStream, "] def\n");
        }
    } else {
        write(outputFunc, outputStream, GooString::format("/CIDCount {0:d} def\n", nGlyphs));
        if (nGlyphs < 32768) {
            write(outputFunc, outputStream, GooString::format("/CIDMap {0:d} string\n", 2 * nGlyphs));
            // The loop keeps the string on the stack below the CID and fills two bytes a turn: CID
            // 300 puts 300 >> 8 = 1 at byte 600 and 300 & 255 = 44 at byte 601. The string is left
            // over for the closing def.
            write(outputFunc, outputStream, GooString::format("  0 1 {0:d} {{\n", nGlyphs - 1));
            write(outputFunc, outputStream, "    2 copy dup 2 mul exch -8 bitshift put\n");
            write(outputFunc, outputStream, "    1 index exch dup 2 mul 1 add exch 255 and put\n");
            write(outputFunc, outputStream, "  } for\n");
            write(outputFunc, outputStream, "def\n");
        } else {
            write(outputFunc, outputStream, "/CIDMap [\n");
            // The index restarts at 0 in each string, so the loop body adds o. With 40000 glyphs
            // the second string has o = 32767 and m = 7233, and its index 0 stands for GID 32767.
            for (int o = 0; o < nGlyphs; o += 32767) {
                const int m = std::min(32767, nGlyphs - o);
                write(outputFunc, outputStream, GooString::format("  {0:d} string 0 1 {1:d} {{\n", 2 * m, m - 1));
                write(outputFunc, outputStream, GooString::format("    2 copy dup 2 mul exch {0:d} add -8 bitshift put\n", o));
                write(outputFunc, outputStream, GooString::format("    1 index exch dup 2 mul 1 add exch {0:d} add 255 and put\n", o));
                write(outputFunc, outputStream, "  } for\n");
            }
            write(outputFunc, outputStream, "] def\n");
        }
    }
    write(outputFunc, outputStream, "/FontMatrix [1 0 0 1 0 0] def\n");
    write(outputFunc, outputStream, fontBBoxLine(bbox));
    write(outputFunc, outputStream, "/PaintType 0 def\n");
    write(outputFunc, outputStream, "/Encoding [] readonly def\n");
    write(outputFunc, outputStream, "/CharStrings 1 dict dup begin\n");
    write(outputFunc, outputStream, "  /.notdef 0 def\n");
    write(outputFunc, outputStream, "  end readonly def\n");
    int maxUsedGlyph;
    cvtSfnts(outputFunc, outputStream, nullptr, needVerticalMetrics, &maxUsedGlyph);
    write(outputFunc, outputStream, "CIDFontName currentdict end /CIDFont defineresource pop\n");
}

// Splits the characters into Type 42 subfonts of 256, with suffixes _00, _01 and so on, under one
// composite font. Character 300 is slot c2c of subfont _01. *maxValidGlyph becomes the highest
// character covered, or -1 for an OpenType-CFF font.
void FoFiTrueType::convertToType0(const char *psName, const std::vector<int> &cidMap, bool needVerticalMetrics, int *maxValidGlyph, FontOutputFunc outputFunc, void *outputStream) const
{
    *maxValidGlyph = -1;
    if (openTypeCFF) {
        return;
    }
    const std::string fontName = fofiPSName(psName ? psName : "");
    const GooString sfntsName(fontName + "_sfnts");
    int maxUsedGlyph;
    // This comes first because the subfonts refer to the array by name and the trimming below
    // needs maxUsedGlyph.
    cvtSfnts(outputFunc, outputStream, &sfntsName, needVerticalMetrics, &maxUsedGlyph);

    int n = static_cast<int>(std::min<size_t>(cidMap.size(), INT_MAX));
    if (cidMap.empty()) {
        n = nGlyphs;
        // Drops a long run of trailing empty glyphs. With 1000 glyphs and 299 the last used, 555 <
        // 1000 gives n = 300, so two subfonts instead of four. The floor of 256 cannot exceed
        // nGlyphs, as the condition holds only above 255 glyphs.
        if (maxUsedGlyph + 256 < nGlyphs) {
            n = std::max(256, maxUsedGlyph + 1);
        }
    }
    *maxValidGlyph = n - 1;

    for (int o = 0; o < n; o += 256) {
        write(outputFunc, outputStream, "10 dict begin\n");
        write(outputFunc, outputStream, "/FontName /" + fontName + GooString::format("_{0:02x} def\n", o >> 8));
        write(outputFunc, outputStream, "/FontType 42 def\n");
        write(outputFunc, outputStream, "/FontMatrix [1 0 0 1 0 0] def\n");
        write(outputFunc, outputStream, fontBBoxLine(bbox));
        write(outputFunc, outputStream, "/PaintType 0 def\n");
        // Without a slash the name is executed and yields the array defined before, so the
        // subfonts share one copy of the font data.
        write(outputFunc, outputStream, "/sfnts " + sfntsName + " def\n");
        write(outputFunc, outputStream, "/Encoding 256 array\n");
        for (int j = 0; j < 256; ++j) {
            write(outputFunc, outputStream, GooString::format("dup {0:d} /c{1:02x} put\n", j, j));
        }
        write(outputFunc, outputStream, "readonly def\n");
        write(outputFunc, outputStream, "/CharStrings 257 dict dup begin\n");
        write(outputFunc, outputStream, "/.notdef 0 def\n");
        for (int j = 0; j < 256 && o + j < n; ++j) {
            int gid = cidMap.empty() ? o + j : cidMap[o + j];
            // A GID outside the font becomes glyph 0, so the slot still gets a definition.
            if (gid < 0 || gid >= nGlyphs) {
                gid = 0;
            }
            write(outputFunc, outputStream, GooString::format("/c{0:02x} {1:d} def\n", j, gid));
        }
        write(outputFunc, outputStream, "end readonly def\n");
        write(outputFunc, outputStream, "FontName currentdict end definefont pop\n");
    }

    writeType0Parent(fontName, "/FontMatrix [1 0 0 1 0 0] def\n", (n + 255) / 256, outputFunc, outputStream);
}

// Writes nothing when makeCFF returns null, as do the two methods below.
void FoFiTrueType::convertToType1(const char *psName, const char *const *newEncoding, bool ascii, FontOutputFunc outputFunc, void *outputStream) const
{
    if (const auto cff = makeCFF()) {
        cff->convertToType1(psName, newEncoding, ascii, outputFunc, outputStream);
    }
}

void FoFiTrueType::convertToCIDType0(const char *psName, const std::vector<int> &codeMap, FontOutputFunc outputFunc, void *outputStream) const
{
    if (const auto cff = makeCFF()) {
        cff->convertToCIDType0(psName, codeMap, outputFunc, outputStream);
    }
}

void FoFiTrueType::convertToType0(const char *psName, const std::vector<int> &codeMap, FontOutputFunc outputFunc, void *outputStream) const
{
    if (const auto cff = makeCFF()) {
        cff->convertToType0(psName, codeMap, outputFunc, outputStream);
    }
}

// Rebuilds a font file from the tables in t42Tables and writes it as an array of strings, called
// sfnts when name is null. *maxUsedGlyph receives the highest glyph with data, or -1 if there is
// none. Without a readable 54-byte 'head' it returns before writing anything.
void FoFiTrueType::cvtSfnts(FontOutputFunc outputFunc, void *outputStream, const GooString *name, bool needVerticalMetrics, int *maxUsedGlyph) const
{
    *maxUsedGlyph = -1;
    const int headIdx = seekTable("head");
    if (headIdx < 0 || !checkRegion(tables[headIdx].offset, 54)) {
        return;
    }
    unsigned char headData[54];
    std::memcpy(headData, buffer + tables[headIdx].offset, 54);
    // The checksum adjustment in 'head' has to be zero while the checksums are taken; its value is
    // filled in at the end.
    putU32(headData + 8, 0);
    bool longLoca = locaFmt != 0;
    // A format other than 0 is read as long, so an unknown value is set to 1 in the copied 'head'
    // to match the 'loca' written below.
    if (locaFmt != 0 && locaFmt != 1) {
        putU16(headData + 50, 1);
    }

    // The glyph offsets, clamped into 'glyf' so that every glyph's data lies
    // inside the table; lengths follow from the offsets in sorted order.
    const int locaIdx = seekTable("loca");
    const int glyfIdx = seekTable("glyf");
    const long long locaPos = locaIdx >= 0 ? tables[locaIdx].offset : -1;
    const long long locaEnd = locaIdx >= 0 ? locaPos + tables[locaIdx].len : -1;
    const int glyfPos = glyfIdx >= 0 ? tables[glyfIdx].offset : 0;
    const int glyfLen = glyfIdx >= 0 ? tables[glyfIdx].len : 0;
    std::vector<TrueTypeLocaEntry> locaTable(nGlyphs + 1);
    bool ok = true;
    for (int i = 0; i <= nGlyphs; ++i) {
        // Entries past the end of a 'loca' shorter than the glyph count are
        // empty glyphs: the bytes after the table would cut glyphs short.
        long long offset = glyfLen;
        if (locaPos >= 0) {
            const long long pos = longLoca ? locaPos + 4LL * i : locaPos + 2LL * i;
            if (pos + (longLoca ? 4 : 2) <= locaEnd && pos <= INT_MAX) {
                ok = true;
                // Short entries hold half the offset: 100 stands for byte 200. The wide type keeps
                // a large 32-bit offset from turning negative before it is clamped to glyfLen.
                offset = longLoca ? static_cast<long long>(getU32BE(static_cast<int>(pos), &ok)) : 2LL * getU16BE(static_cast<int>(pos), &ok);
            }
        }
        locaTable[i].idx = i;
        locaTable[i].origOffset = static_cast<int>(std::min<long long>(offset, glyfLen));
    }
    // In offset order a length is the distance to the next entry, so a disordered 'loca' cannot
    // make it negative. The index breaks ties: with offsets 0, 0, 100, glyph 0 gets length 0 and
    // glyph 1 gets 100, as 'loca' marks empty glyphs.
    std::sort(locaTable.begin(), locaTable.end(), [](const TrueTypeLocaEntry &a, const TrueTypeLocaEntry &b) { return a.origOffset != b.origOffset ? a.origOffset < b.origOffset : a.idx < b.idx; });
    for (int i = 0; i < nGlyphs; ++i) {
        locaTable[i].len = locaTable[i + 1].origOffset - locaTable[i].origOffset;
    }
    locaTable[nGlyphs].len = 0;
    std::sort(locaTable.begin(), locaTable.end(), [](const TrueTypeLocaEntry &a, const TrueTypeLocaEntry &b) { return a.idx < b.idx; });
    // The end entry carries no glyph, even when a damaged loca puts glyph
    // data after it.
    locaTable[nGlyphs].len = 0;
    long long glyfLength = 0;
    // Packs the glyphs in GID order on multiples of four: lengths 10, 0 and 7 give offsets 0, 12
    // and 12, and an end of 20. The offsets are thus even, which the halved short format requires.
    for (int i = 0; i <= nGlyphs; ++i) {
        locaTable[i].newOffset = static_cast<int>(glyfLength);
        glyfLength += padTo4(locaTable[i].len);
        if (locaTable[i].len > 0) {
            *maxUsedGlyph = i;
        }
    }
    // Padding can push a short-format table past its 0x1fffe limit; the
    // rebuilt font then uses the long format, so 'loca' always describes the
    // written 'glyf'.
    if (!longLoca && glyfLength > 0x1fffe) {
        longLoca = true;
        putU16(headData + 50, 1);
    }
    std::vector<unsigned char> locaData(static_cast<size_t>(nGlyphs + 1) * (longLoca ? 4 : 2));
    for (int i = 0; i <= nGlyphs; ++i) {
        if (longLoca) {
            putU32(&locaData[4 * i], locaTable[i].newOffset);
        } else {
            putU16(&locaData[2 * i], locaTable[i].newOffset / 2);
        }
    }
    // Glyphs start on four-byte boundaries and are padded with zeros, so their checksums add up to
    // that of the new 'glyf'.
    unsigned int glyfChecksum = 0;
    for (int i = 0; i < nGlyphs; ++i) {
        if (locaTable[i].len > 0) {
            glyfChecksum += computeTableChecksum(buffer + glyfPos + locaTable[i].origOffset, locaTable[i].len);
        }
    }

    // The six-byte 'maxp' of CFF fonts (version 0.5) makes definefont refuse
    // a font with glyph outlines: it gets a version 1.0 table with room for
    // the hinting programs the font may carry.
    unsigned char maxpData[32] = {};
    putU32(maxpData, 0x00010000);
    putU16(maxpData + 4, nGlyphs);
    // In the layout of 'maxp' these values allow two zones, 256 storage cells, 256 function
    // definitions and 1024 stack elements.
    putU16(maxpData + 14, 2);
    putU16(maxpData + 18, 256);
    putU16(maxpData + 20, 256);
    putU16(maxpData + 24, 1024);

    // Synthesised vertical metrics: one long metric of unitsPerEm.
    const int unitsPerEm = getU16BE(tables[headIdx].offset + 18, &ok);
    unsigned char vheaData[36] = {};
    putU32(vheaData, 0x00010000);
    putU16(vheaData + 10, unitsPerEm);
    putU16(vheaData + 20, 1);
    putU16(vheaData + 34, 1);
    // Glyph 0 has a four-byte advance and bearing; the others share its advance and have a
    // two-byte bearing each. For 300 glyphs that is 4 + 2 * 299 = 602 bytes.
    std::vector<unsigned char> vmtxData(4 + 2 * static_cast<size_t>(std::max(0, nGlyphs - 1)));
    putU16(vmtxData.data(), unitsPerEm);

    // A table on its way into the new directory. The data pointer is no copy, so the local arrays
    // must not be resized before the dump, and a later change to headData still reaches the
    // output.
    struct NewTable
    {
        unsigned int tag;
        unsigned int checksum;
        int offset;
        int len;
        const unsigned char *data; // null for the glyphs and absent tables
    };
    std::vector<NewTable> newTables;
    // Rebuilt data takes precedence over the font's own tables. An existing 'vhea' or 'vmtx' is
    // carried even when needVerticalMetrics is false; the flag just fills in absent ones. A
    // missing required table keeps an entry of length zero.
    for (int t = 0; t < 11; ++t) {
        NewTable nt { tagValue(t42Tables[t].tag), 0, 0, 0, nullptr };
        const int idx = seekTable(t42Tables[t].tag);
        if (t == t42HeadTable) {
            nt.len = 54;
            nt.data = headData;
            nt.checksum = computeTableChecksum(headData, 54);
        } else if (t == t42LocaTable) {
            nt.len = static_cast<int>(locaData.size());
            nt.data = locaData.data();
            nt.checksum = computeTableChecksum(nt.data, nt.len);
        } else if (t == t42GlyfTable) {
            nt.len = static_cast<int>(std::min<long long>(glyfLength, INT_MAX));
            nt.checksum = glyfChecksum;
        } else if (t == t42MaxpTable && idx >= 0 && tables[idx].len < 32) {
            nt.len = sizeof(maxpData);
            nt.data = maxpData;
            nt.checksum = computeTableChecksum(nt.data, nt.len);
        } else if (idx >= 0) {
            nt.len = tables[idx].len;
            if (checkRegion(tables[idx].offset, tables[idx].len)) {
                nt.data = buffer + tables[idx].offset;
                nt.checksum = computeTableChecksum(nt.data, nt.len);
            }
        } else if (t == t42VheaTable && needVerticalMetrics) {
            nt.len = sizeof(vheaData);
            nt.data = vheaData;
            nt.checksum = computeTableChecksum(nt.data, nt.len);
        } else if (t == t42VmtxTable && needVerticalMetrics) {
            nt.len = static_cast<int>(vmtxData.size());
            nt.data = vmtxData.data();
            nt.checksum = computeTableChecksum(nt.data, nt.len);
        } else if (!t42Tables[t].required) {
            continue;
        }
        newTables.push_back(nt);
    }

    const int nNewTables = static_cast<int>(newTables.size());
    long long pos = 12 + 16LL * nNewTables;
    for (NewTable &nt : newTables) {
        nt.offset = static_cast<int>(std::min<long long>(pos, INT_MAX));
        pos += padTo4(nt.len);
    }
    std::vector<unsigned char> directory(12 + 16 * static_cast<size_t>(nNewTables));
    putU32(&directory[0], 0x00010000);
    putU16(&directory[4], nNewTables);
    // Binary search fields for 9 to 11 tables: the largest power of two that fits is 8, so the
    // range is 8 * 16 = 128 and the exponent 3. The remainder is 16 * 11 - 128 = 48 for 11 tables.
    putU16(&directory[6], 128);
    putU16(&directory[8], 3);
    putU16(&directory[10], (16 * nNewTables - 128) & 0xff);
    for (int i = 0; i < nNewTables; ++i) {
        unsigned char *record = &directory[12 + 16 * i];
        putU32(record, newTables[i].tag);
        putU32(record + 4, newTables[i].checksum);
        putU32(record + 8, newTables[i].offset);
        putU32(record + 12, newTables[i].len);
    }

    unsigned int checksum = computeTableChecksum(directory.data(), static_cast<int>(directory.size()));
    for (const NewTable &nt : newTables) {
        checksum += nt.checksum;
    }
    // The adjustment makes the finished font add up to 0xb1b0afba, as TrueType demands. The
    // directory keeps the 'head' checksum taken with zero here, so this must be the last change
    // before the dump.
    putU32(headData + 8, 0xb1b0afba - checksum);

    write(outputFunc, outputStream, name ? "/" + *name + " [\n" : std::string("/sfnts [\n"));
    dumpString(directory.data(), static_cast<int>(directory.size()), outputFunc, outputStream);
    for (const NewTable &nt : newTables) {
        if (nt.tag == tagValue("glyf")) {
            // Type 42 wants strings to break at table or glyph boundaries, so each glyph starts a
            // string of its own. The padding in dumpString brings it to the length that newOffset
            // assumed.
            for (int i = 0; i < nGlyphs; ++i) {
                if (locaTable[i].len > 0) {
                    dumpString(buffer + glyfPos + locaTable[i].origOffset, locaTable[i].len, outputFunc, outputStream);
                }
            }
        } else if (nt.data && nt.len > 0) {
            dumpString(nt.data, nt.len, outputFunc, outputStream);
        }
    }
    write(outputFunc, outputStream, "] def\n");
}
