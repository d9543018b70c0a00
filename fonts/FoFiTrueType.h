#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "fonts/FoFiBase.h"

struct TrueTypeTableEntry
{
    unsigned int tag;
    unsigned int checksum;
    int offset;
    int origOffset; // used only while rebuilding a font
    int len;
};

struct TrueTypeCmapEntry
{
    int platform;
    int encoding;
    int offset; // absolute
    int len;
    int fmt;
};

struct TrueTypeLocaEntry
{
    int idx;
    int origOffset;
    int newOffset;
    int len;
};

// A TrueType or OpenType font (one face of a collection, OpenType with CFF
// outlines too): cmap lookups, glyph names from 'post', embedding rights,
// vertical substitution through GSUB, and conversion into PostScript Type 42,
// CIDFontType 2 and Type 0 programs (OpenType-CFF fonts go through the CFF
// converters instead).
class VELDRIN_EXPORT FoFiTrueType : public FoFiBase
{
public:
    // A parser over a borrowed buffer, or null when the face is unusable.
    static std::unique_ptr<FoFiTrueType> make(const unsigned char *buffer, int length, int faceIndex = 0);
    static std::unique_ptr<FoFiTrueType> load(const char *path, int faceIndex = 0);

    ~FoFiTrueType() override;

    bool isOpenTypeCFF() const { return openTypeCFF; }
    int getNumGlyphs() const { return nGlyphs; }
    // xMin, yMin, xMax, yMax from 'head'.
    const int *getBBox() const { return bbox; }
    int getLocaFormat() const { return locaFmt; }
    int getFaceIndex() const { return faceIndex; }

    int getNumCmaps() const { return static_cast<int>(cmaps.size()); }
    int getCmapPlatform(int i) const { return cmaps[i].platform; }
    int getCmapEncoding(int i) const { return cmaps[i].encoding; }
    // The first cmap with both IDs, or -1.
    int findCmap(int platform, int encoding) const;
    // The glyph of code through cmap i; 0 when unmapped or unreadable.
    int mapCodeToGID(int i, unsigned int code) const;
    // The glyph that 'post' names so, or 0.
    int mapNameToGID(const char *name) const;
    // The index in the table directory of the first table with this tag, or -1.
    int seekTable(const char *tag) const;

    // For OpenType-CFF fonts, the 'CFF ' table.
    bool getCFFBlock(const unsigned char **start, int *length) const;
    std::vector<int> getCIDToGIDMap() const;
    void getFontMatrix(double *mat) const;

    // From the OS/2 fsType: 0 restricted, 1 print and preview, 2 editable,
    // 3 installable, 4 unknown.
    int getEmbeddingRights() const;

    // encoding is null or 256 glyph names; codeToGID has 256 entries.
    void convertToType42(const char *psName, const char *const *encoding, const std::vector<int> &codeToGID, FontOutputFunc outputFunc, void *outputStream) const;
    // cidMap holds GIDs by CID; empty means the identity.
    void convertToCIDType2(const char *psName, const std::vector<int> &cidMap, bool needVerticalMetrics, FontOutputFunc outputFunc, void *outputStream) const;
    void convertToType0(const char *psName, const std::vector<int> &cidMap, bool needVerticalMetrics, int *maxValidGlyph, FontOutputFunc outputFunc, void *outputStream) const;

    // OpenType-CFF fonts only: the CFF converters over the 'CFF ' table.
    void convertToType1(const char *psName, const char *const *newEncoding, bool ascii, FontOutputFunc outputFunc, void *outputStream) const;
    void convertToCIDType0(const char *psName, const std::vector<int> &codeMap, FontOutputFunc outputFunc, void *outputStream) const;
    void convertToType0(const char *psName, const std::vector<int> &codeMap, FontOutputFunc outputFunc, void *outputStream) const;

    // The tag of the first four characters, padded with spaces.
    static unsigned int charToTag(const char *name);
    // Chooses the vertical feature ('vrt2', else 'vert') of a script and
    // language; always returns 0.
    int setupGSUB(const char *scriptName);
    int setupGSUB(const char *scriptName, const char *languageName);
    // The vertical form of a glyph, or the glyph itself.
    unsigned int mapToVertGID(unsigned int orgGID) const;
    // The vertical form of a glyph, or 0.
    unsigned int doMapToVertGID(unsigned int orgGID) const;

    static unsigned int computeTableChecksum(const unsigned char *data, int length);
    static void dumpString(const unsigned char *s, int length, FontOutputFunc outputFunc, void *outputStream);

private:
    FoFiTrueType(const unsigned char *buffer, int length, bool ownsBuffer, int faceIndex);

    bool parse();
    void readPostTable();
    std::unique_ptr<class FoFiType1C> makeCFF() const;
    void cvtEncoding(const char *const *encoding, FontOutputFunc outputFunc, void *outputStream) const;
    void cvtCharStrings(const char *const *encoding, const std::vector<int> &codeToGID, FontOutputFunc outputFunc, void *outputStream) const;
    void cvtSfnts(FontOutputFunc outputFunc, void *outputStream, const GooString *name, bool needVerticalMetrics, int *maxUsedGlyph) const;
    unsigned int scanLookupList(unsigned int listIndex, unsigned int orgGID, long long *budget) const;
    unsigned int scanLookupSubTable(unsigned int subTable, unsigned int orgGID, long long *budget) const;
    int checkGIDInCoverage(unsigned int coverage, unsigned int orgGID, long long *budget) const;

    std::vector<TrueTypeTableEntry> tables;
    std::vector<TrueTypeCmapEntry> cmaps;
    int nGlyphs = 0;
    int locaFmt = 0;
    int bbox[4] = { 0, 0, 0, 0 };
    std::unordered_map<std::string, int> nameToGID;
    bool openTypeCFF = false;
    bool parsedOk = false;
    int faceIndex = 0;
    unsigned int gsubFeatureTable = 0;
    unsigned int gsubLookupList = 0;
};
