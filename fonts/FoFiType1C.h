#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "base/WalkGuard.h"
#include "fonts/FoFiBase.h"

// An INDEX of the CFF format. startPos is the byte before the first data
// byte, so the 1-based element offsets index directly; pos is -1 for an
// INDEX that is absent.
struct Type1CIndex
{
    int pos = -1;
    int count = 0;
    int offSize = 0;
    int startPos = 0;
    int endPos = 0;
};

struct Type1CIndexVal
{
    int pos = 0;
    int len = 0;
};

struct CFFTopDict
{
    int firstOp = -1;
    int versionSID = 0;
    int noticeSID = 0;
    int copyrightSID = 0;
    int fullNameSID = 0;
    int familyNameSID = 0;
    int weightSID = 0;
    int isFixedPitch = 0;
    double italicAngle = 0;
    double underlinePosition = -100;
    double underlineThickness = 50;
    int paintType = 0;
    int charStringType = 2;
    double fontMatrix[6] = { 0.001, 0, 0, 0.001, 0, 0 };
    bool hasFontMatrix = false;
    int uniqueID = 0;
    double fontBBox[4] = { 0, 0, 0, 0 };
    double strokeWidth = 0;
    int charsetOffset = 0;
    int encodingOffset = 0;
    int charStringsOffset = 0;
    int privateSize = 0;
    int privateOffset = 0;
    int registrySID = 0;
    int orderingSID = 0;
    int supplement = 0;
    int fdArrayOffset = 0;
    int fdSelectOffset = 0;
};

struct Type1CPrivateDict
{
    double fontMatrix[6] = { 0, 0, 0, 0, 0, 0 };
    bool hasFontMatrix = false;
    int blueValues[14] = {};
    int nBlueValues = 0;
    int otherBlues[10] = {};
    int nOtherBlues = 0;
    int familyBlues[14] = {};
    int nFamilyBlues = 0;
    int familyOtherBlues[10] = {};
    int nFamilyOtherBlues = 0;
    double blueScale = 0.039625;
    int blueShift = 7;
    int blueFuzz = 1;
    double stdHW = 0;
    bool hasStdHW = false;
    double stdVW = 0;
    bool hasStdVW = false;
    double stemSnapH[12] = {};
    int nStemSnapH = 0;
    double stemSnapV[12] = {};
    int nStemSnapV = 0;
    bool forceBold = false;
    bool hasForceBold = false;
    double forceBoldThreshold = 0;
    int languageGroup = 0;
    double expansionFactor = 0.06;
    int initialRandomSeed = 0;
    int subrsOffset = 0;
    double defaultWidthX = 0;
    bool defaultWidthXFP = false;
    double nominalWidthX = 0;
    bool nominalWidthXFP = false;
};

// One DICT or charstring token on the operand stack.
struct Type1COp
{
    double num = 0;
    bool isNum = true;
    bool isFP = false;
    int op = 0;
};

// The eexec writer: ASCII mode writes each cipher byte as two hex digits.
struct Type1CEexecBuf
{
    FontOutputFunc outputFunc;
    void *outputStream;
    bool ascii;
    unsigned short r1;
    int line;
};

// A Compact Font Format font (name-keyed, synthetic or CID-keyed): a bare
// CFF program or the 'CFF ' table of an OpenType font. The parser answers
// name, encoding, glyph names, CID-to-GID map and font matrix, and converts
// the font into PostScript Type 1, CIDFontType 0 or Type 0 programs with the
// Type 2 charstrings rewritten as Type 1 charstrings.
class VELDRIN_EXPORT FoFiType1C : public FoFiBase
{
public:
    // A parser over a borrowed buffer, or null when the font is unusable.
    static std::unique_ptr<FoFiType1C> make(const unsigned char *buffer, int length);
    static std::unique_ptr<FoFiType1C> load(const char *path);

    ~FoFiType1C() override;

    // The font name, or null when there is none.
    const char *getName() const;

    // 256 glyph names by code (null entries for codes without a glyph), or
    // null for CID-keyed and synthetic fonts.
    const char *const *getEncoding() const { return encoding; }

    // The name of glyph gid, or null.
    std::unique_ptr<GooString> getGlyphName(int gid) const;

    // Writes the string of a SID into buf (256 bytes) and returns buf.
    char *getString(int sid, char *buf, bool *ok) const;

    // CID to GID for a CID-keyed font; empty for a name-keyed font.
    std::vector<int> getCIDToGIDMap() const;

    void getFontMatrix(double *mat) const;

    bool isCIDKeyed() const { return topDict.firstOp == 0x0c1e; }
    int getNumGlyphs() const { return nGlyphs; }
    const CFFTopDict &getTopDict() const { return topDict; }

    // psName null means the font's own name; newEncoding null means the
    // font's encoding.
    void convertToType1(const char *psName, const char *const *newEncoding, bool ascii, FontOutputFunc outputFunc, void *outputStream);

    // codeMap holds GIDs by CID; empty means the font's own CIDs (CID-keyed)
    // or the identity over the glyphs (name-keyed).
    void convertToCIDType0(const char *psName, const std::vector<int> &codeMap, FontOutputFunc outputFunc, void *outputStream);
    void convertToType0(const char *psName, const std::vector<int> &codeMap, FontOutputFunc outputFunc, void *outputStream);

private:
    FoFiType1C(const unsigned char *buffer, int length, bool ownsBuffer);

    bool parse();
    void readTopDict();
    void readFD(int offset, int length, Type1CPrivateDict *pDict);
    void readPrivateDict(int offset, int length, Type1CPrivateDict *pDict);
    void readFDSelect();
    void buildEncoding();
    bool readCharset();
    int getDeltaIntArray(int *arr, int maxLen) const;
    int getDeltaFPArray(double *arr, int maxLen) const;
    void getIndex(int pos, Type1CIndex *idx, bool *ok) const;
    void getIndexVal(const Type1CIndex &idx, int i, Type1CIndexVal *val, bool *ok) const;
    int getOp(int pos, bool charstring, bool *ok);
    int opInt(int i) const;
    // The bias of subroutine numbers for an INDEX of count subroutines.
    static int subrBias(int count);
    double opNum(int i) const;

    // Conversion helpers.
    std::vector<int> buildCIDMap(const std::vector<int> &codeMap) const;
    Type1CIndex localSubrs(int fd) const;
    int glyphFD(int gid) const;
    bool cvtGlyph(int offset, int nBytes, GooString *charBuf, const Type1CIndex &subrIdx, const Type1CPrivateDict &pDict, bool top, WalkSet<int> &offsetsBeingConverted);
    void cvtGlyphWidth(bool useOp, GooString *charBuf, const Type1CPrivateDict &pDict);
    void cvtNum(double x, bool isFP, GooString *charBuf) const;
    std::string privateDictEntries(const Type1CPrivateDict &pDict) const;
    void eexecWritePrivate(Type1CEexecBuf *eb, const Type1CPrivateDict &pDict) const;
    void eexecFinish(Type1CEexecBuf *eb) const;
    void eexecWrite(Type1CEexecBuf *eb, const char *s) const;
    void eexecWriteCharstring(Type1CEexecBuf *eb, const unsigned char *s, size_t n) const;
    bool eexecCvtGlyph(Type1CEexecBuf *eb, const char *glyphName, int offset, int nBytes, const Type1CIndex &subrIdx, const Type1CPrivateDict &pDict);

    unsigned char *ownedData = nullptr; // the caller's buffer when loaded from a file
    std::string name;
    bool hasName = false;
    const char *const *encoding = nullptr;
    std::array<std::string, 256> ownedEncodingNames;
    std::array<const char *, 256> ownedEncoding {};

    Type1CIndex nameIdx;
    Type1CIndex topDictIdx;
    Type1CIndex stringIdx;
    Type1CIndex gsubrIdx;
    Type1CIndex charStringsIdx;

    CFFTopDict topDict;
    std::vector<Type1CPrivateDict> privateDicts;
    int nFDs = 0;
    std::vector<unsigned char> fdSelect;
    const unsigned short *charset = nullptr;
    std::vector<unsigned short> ownedCharset;
    int charsetLength = 0;
    int nGlyphs = 0;
    int gsubrBias = 0;
    bool parsedOk = false;

    Type1COp ops[49];
    int nOps = 0;

    // Per-glyph charstring conversion state.
    int nHints = 0;
    bool firstOp = false;
    bool openPath = false;
    size_t glyphStart = 0;
    long long glyphWork = 0;
    bool glyphRejected = false;
};
