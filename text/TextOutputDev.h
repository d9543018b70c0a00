#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/CharTypes.h"
#include "base/Export.h"
#include "base/GooString.h"
#include "document/PDFRectangle.h"
#include "interpreter/Matrix.h"
#include "interpreter/OutputDev.h"
#include "syntax/Object.h"

class AnnotLink;
class GfxFont;
class GfxState;
class TextLine;
class TextLineGroup;
class TextPage;
class TextStory;
class TextWord;
class UnicodeMap;
struct GfxColor;

// The text model of a page: glyphs arrive in device space (y down), become
// characters of words, words go to per-rotation pools bucketed by baseline,
// and layout analysis builds lines, blocks and flows in reading order.
// Implementation by subject: TextPage.cc (intake), TextLines.cc (lines and
// blocks), TextReadingOrder.cc (tables, reading order, flows), TextDump.cc
// (output, word lists), TextSearch.cc, TextSelection.cc and the device in
// TextOutputDev.cc.

enum EndOfLineKind
{
    eolUnix = 0, // "\n"
    eolDOS = 1, // "\r\n"
    eolMac = 2 // "\r"
};

enum SelectionStyle
{
    selectionStyleGlyph = 0,
    selectionStyleWord = 1,
    selectionStyleLine = 2
};

using TextWriteCallback = void (*)(void *stream, const char *text, int len);

// One font as the text model sees it.
class VELDRIN_EXPORT TextFontInfo
{
public:
    explicit TextFontInfo(const GfxState *state);
    ~TextFontInfo();
    TextFontInfo(const TextFontInfo &) = delete;
    TextFontInfo &operator=(const TextFontInfo &) = delete;

    bool matches(const GfxState *state) const;
    bool matches(const TextFontInfo *fontInfo) const;
    bool matches(const Ref *ref) const;

    double getAscent() const;
    double getDescent() const;
    int getWMode() const;
    const GooString *getFontName() const { return fontName.get(); }
    int getFlags() const { return flags; }
    const std::shared_ptr<GfxFont> &getGfxFont() const { return gfxFont; }

private:
    std::shared_ptr<GfxFont> gfxFont;
    std::unique_ptr<GooString> fontName;
    int flags = 0;
};

// One character of a word.
struct TextCharRecord
{
    Unicode text;
    CharCode charcode;
    int charPos;
    double edge;
    TextFontInfo *font;
    Matrix textMat;
};

// One word. The fields are public and in a fixed order: the frontend reads
// box, character count, space-after flag and next pointer directly.
class VELDRIN_EXPORT TextWord
{
public:
    TextWord(const GfxState *state, int rotA, double fontSizeA);
    ~TextWord();
    TextWord(const TextWord &) = delete;
    TextWord &operator=(const TextWord &) = delete;

    void addChar(const GfxState *state, TextFontInfo *fontA, double x, double y, double dx, double dy, int charPosA, int charLen, CharCode c, Unicode u, const Matrix &textMatA);
    bool addCombining(const GfxState *state, TextFontInfo *fontA, double fontSizeA, double x, double y, double dx, double dy, int charPosA, int charLen, CharCode c, Unicode u, const Matrix &textMatA);
    void merge(TextWord *word);
    double primaryDelta(const TextWord *word) const;
    static bool cmpYX(const TextWord *a, const TextWord *b);

    // A new string in the process-wide text encoding.
    GooString *getText() const;
    void getCharBBox(int charIdx, double *xMinA, double *yMinA, double *xMaxA, double *yMaxA) const;

    void getBBox(double *xMinA, double *yMinA, double *xMaxA, double *yMaxA) const
    {
        *xMinA = xMin;
        *yMinA = yMin;
        *xMaxA = xMax;
        *yMaxA = yMax;
    }
    PDFRectangle getBoundingBox() const { return PDFRectangle(xMin, yMin, xMax, yMax); }
    int getLength() const { return static_cast<int>(chars.size()); }
    int getCharCount() const { return getLength(); }
    const Unicode *getChar(int idx) const { return &chars[idx].text; }
    int getRotation() const { return rot; }
    int getCharPos() const { return chars.empty() ? 0 : chars.front().charPos; }
    int getCharLen() const { return charPosEnd - getCharPos(); }
    double getFontSize() const { return fontSize; }
    double getBaseline() const { return base; }
    bool hasSpaceAfter() const { return spaceAfter; }
    bool isUnderlined() const { return underlined; }
    bool isInvisible() const { return invisible; }
    TextWord *getNextWord() const { return next; }
    AnnotLink *getLink() const { return link; }
    void getColor(double *r, double *g, double *b) const
    {
        *r = colorR;
        *g = colorG;
        *b = colorB;
    }
    TextFontInfo *getFontInfo(int idx) const { return chars[idx].font; }
    double getEdge(int idx) const { return chars[idx].edge; }

    // Drops the first n characters and moves the start bound to at.
    void dropLeadingChars(int n, double at);
    void setInitialBounds(TextFontInfo *fontA, double x, double y);

    int rot;
    int wMode;
    double xMin, xMax;
    double yMin, yMax;
    double base;
    double fontSize;
    std::vector<TextCharRecord> chars;
    int charPosEnd = 0;
    double edgeEnd = 0;
    bool spaceAfter = false;
    bool underlined = false;
    bool invisible = false;
    TextWord *next = nullptr;
    double colorR, colorG, colorB;
    AnnotLink *link = nullptr;
};

struct TextPoolBucket
{
    TextWord *head = nullptr;
    TextWord *tail = nullptr;
};

// The words of one rotation bucketed by baseline (4 device units a bucket).
class VELDRIN_EXPORT TextPool
{
public:
    TextPool();
    ~TextPool();
    TextPool(const TextPool &) = delete;
    TextPool &operator=(const TextPool &) = delete;

    // The most buckets a pool spans; words that would widen it further are
    // refused like those whose index nears the int range.
    static constexpr int maxBuckets = 1 << 18;

    // Files the word; false (the word deleted, "wordBaseIdx out of range"
    // reported) when its bucket lies outside the allowed range.
    bool addWord(TextWord *word);
    // Sorts every bucket by the words' start along the writing direction.
    void sort();
    // Bucket indices outside [lo, hi] are refused by addWord.
    void setIndexLimits(int lo, int hi)
    {
        limitLo = lo;
        limitHi = hi;
    }

    // The bucket index of a coordinate, clamped to the pool's range.
    int getBaseIdx(double base) const;
    static int rawBaseIdx(double base);
    int getMinBaseIdx() const { return minBaseIdx; }
    int getMaxBaseIdx() const { return maxBaseIdx; }
    bool isEmpty() const { return wordCount == 0; }
    TextWord *getPool(int baseIdx) const { return buckets[static_cast<size_t>(baseIdx - minBaseIdx)].head; }
    // Unlinks word (whose predecessor in the bucket is prev, or null).
    void removeWord(int baseIdx, TextWord *prev, TextWord *word);

private:
    int minBaseIdx = 0;
    int maxBaseIdx = -1;
    int limitLo;
    int limitHi;
    long long wordCount = 0;
    std::vector<TextPoolBucket> buckets;
};

struct TextRule
{
    double x0, y0, x1, y1;
    bool horiz;
};

struct TextLinkArea
{
    int xMin, yMin, xMax, yMax;
    AnnotLink *link;
};

// One line of a block: words, code points, edges and output columns.
class VELDRIN_EXPORT TextLine
{
public:
    TextLine(TextLineGroup *blkA, int rotA, double baseA);
    ~TextLine();
    TextLine(const TextLine &) = delete;
    TextLine &operator=(const TextLine &) = delete;

    void addWord(TextWord *word);
    // Spaces, merges and the arrays.
    void coalesce(const UnicodeMap *uMap);
    double primaryDelta(const TextLine *line) const;
    bool isBefore(const TextLine *line) const;

    TextWord *getWords() const { return words; }
    TextLine *getNext() const { return next; }
    bool isHyphenated() const { return hyphenated; }
    int getLength() const { return len; }
    const Unicode *getText() const { return text.data(); }
    double getEdge(int i) const { return edge[static_cast<size_t>(i)]; }
    double getBaseline() const { return base; }
    int getRotation() const { return rot; }
    TextLineGroup *getBlock() const { return blk; }
    void getBBox(double *xMinA, double *yMinA, double *xMaxA, double *yMaxA) const
    {
        *xMinA = xMin;
        *yMinA = yMin;
        *xMaxA = xMax;
        *yMaxA = yMax;
    }
    // The search forms, built on first use.
    void ensureNormalized();
    void ensureAscii();

    TextLineGroup *blk;
    int rot;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    double base;
    TextWord *words = nullptr;
    TextWord *lastWord = nullptr;
    std::vector<Unicode> text;
    std::vector<double> edge;
    std::vector<int> col;
    int len = 0;
    int convertedLen = 0;
    bool hyphenated = false;
    TextLine *next = nullptr;
    bool haveNormalized = false;
    std::vector<Unicode> normalized;
    std::vector<int> normalizedIdx;
    bool haveAscii = false;
    std::vector<Unicode> ascii;
    std::vector<int> asciiIdx;
};

// A block of lines of one rotation.
class VELDRIN_EXPORT TextLineGroup
{
public:
    TextLineGroup(TextPage *pageA, int rotA);
    ~TextLineGroup();
    TextLineGroup(const TextLineGroup &) = delete;
    TextLineGroup &operator=(const TextLineGroup &) = delete;

    void addWord(TextWord *word);
    // Duplicate removal, lines, columns; the pool is released afterwards.
    void coalesce(const UnicodeMap *uMap, double fixedPitch);
    bool isBefore(const TextLineGroup *blk) const;

    TextLine *getLines() const { return lines; }
    TextLineGroup *getNext() const { return next; }
    int getLineCount() const { return nLines; }
    void getBBox(double *xMinA, double *yMinA, double *xMaxA, double *yMaxA) const
    {
        *xMinA = xMin;
        *yMinA = yMin;
        *xMaxA = xMax;
        *yMaxA = yMax;
    }
    // The font size of the first word of the first line (0 without one).
    double leadFontSize() const;

    TextPage *page;
    int rot;
    double xMin = 0, xMax = -1, yMin = 0, yMax = -1;
    double priMin, priMax;
    double ExMin = 0, ExMax = 0, EyMin = 0, EyMax = 0;
    int tableId = -1;
    bool tableEnd = false;
    std::unique_ptr<TextPool> pool;
    TextLine *lines = nullptr;
    TextLine *curLine = nullptr;
    int nLines = 0;
    int charCount = 0;
    int col = 0;
    int nColumns = 0;
    TextLineGroup *next = nullptr;

private:
    void removeDuplicates();
    void insertLine(TextLine *line);
    void assignLineColumns(double fixedPitch);
};

// A flow: consecutive blocks that read as one column.
class VELDRIN_EXPORT TextStory
{
public:
    TextStory(TextPage *pageA, TextLineGroup *blk);
    ~TextStory();
    TextStory(const TextStory &) = delete;
    TextStory &operator=(const TextStory &) = delete;

    void addBlock(TextLineGroup *blk);
    TextLineGroup *getBlocks() const { return blocks; }
    TextStory *getNext() const { return next; }

    TextPage *page;
    double xMin, xMax, yMin, yMax;
    double priMin, priMax;
    TextLineGroup *blocks;
    TextLineGroup *lastBlock;
    TextStory *next = nullptr;
};

// A run of one line's characters placed for output.
struct TextLineFrag
{
    TextLine *line;
    int start, len;
    double xMin, xMax, yMin, yMax;
    double base;
    int col;

    void init(TextLine *lineA, int startA, int lenA);
    void update(bool oneRot);
};

// The words of a page in one flat list; the words belong to the page.
class VELDRIN_EXPORT TextWordList
{
public:
    TextWordList(const TextPage *text, bool physLayout);
    ~TextWordList();
    TextWordList(const TextWordList &) = delete;
    TextWordList &operator=(const TextWordList &) = delete;

    int getLength() const { return static_cast<int>(words.size()); }
    TextWord *get(int idx) const { return idx < 0 || idx >= getLength() ? nullptr : words[static_cast<size_t>(idx)]; }

private:
    std::vector<TextWord *> words;
};

struct TextWordSpan
{
    TextWord *word;
    int begin;
    int end;
};

class TextSelectionVisitor;

// The analysed text of one page. Reference counted with a plain int: the
// creator holds one reference; decRefCnt deletes on the last.
class VELDRIN_EXPORT TextPage
{
public:
    TextPage(bool rawOrderA, bool discardDiagA = false);
    TextPage(const TextPage &) = delete;
    TextPage &operator=(const TextPage &) = delete;

    void incRefCnt() { ++refCnt; }
    void decRefCnt();

    void startPage(const GfxState *state);
    void endPage();
    void updateFont(const GfxState *state);
    void beginWord(const GfxState *state);
    void addChar(const GfxState *state, double x, double y, double dx, double dy, CharCode c, int nBytes, const Unicode *u, int uLen);
    void endWord();
    void incCharCount(int nChars);
    void addWord(TextWord *word);
    void addUnderline(double x0, double y0, double x1, double y1);
    void addLink(int xMin, int yMin, int xMax, int yMax, AnnotLink *link);
    void setMergeCombining(bool merge) { mergeCombining = merge; }
    void clear();

    void coalesce(bool physLayout, double fixedPitch, bool doHTML, double minColSpacing1);
    void coalesce(bool physLayout, double fixedPitch, bool doHTML);

    bool findText(const Unicode *s, int len, bool startAtTop, bool stopAtBottom, bool startAtLast, bool stopAtLast, bool caseSensitive, bool ignoreDiacritics, bool matchAcrossLines, bool backward, bool wholeWord,
                  double *xMin, double *yMin, double *xMax, double *yMax, PDFRectangle *continueMatch, bool *ignoredHyphen);
    bool findText(const Unicode *s, int len, bool startAtTop, bool stopAtBottom, bool startAtLast, bool stopAtLast, bool caseSensitive, bool ignoreDiacritics, bool backward, bool wholeWord, double *xMin,
                  double *yMin, double *xMax, double *yMax);
    bool findText(const Unicode *s, int len, bool startAtTop, bool stopAtBottom, bool startAtLast, bool stopAtLast, bool caseSensitive, bool backward, bool wholeWord, double *xMin, double *yMin, double *xMax,
                  double *yMax);

    GooString getText(double xMin, double yMin, double xMax, double yMax, EndOfLineKind textEOL) const;
    void dump(void *outputStream, TextWriteCallback outputFunc, bool physLayout, EndOfLineKind textEOL, bool pageBreaks);
    bool findCharRange(int pos, int length, double *xMin, double *yMin, double *xMax, double *yMax) const;
    int dumpFragment(const Unicode *text, int len, const UnicodeMap *uMap, GooString *s) const;
    void assignColumns(TextLineFrag *frags, int nFrags, bool oneRot) const;
    std::unique_ptr<TextWordList> makeWordList(bool physLayout);
    void adjustRotation(TextLine *line, int start, int end, double *xMin, double *xMax, double *yMin, double *yMax);

    void visitSelection(TextSelectionVisitor *visitor, const PDFRectangle *selection, SelectionStyle style);
    void drawSelection(OutputDev *out, double scale, int rotation, const PDFRectangle *selection, SelectionStyle style, const GfxColor *glyphColor, const GfxColor *boxColor);
    std::vector<PDFRectangle *> *getSelectionRegion(const PDFRectangle *selection, SelectionStyle style, double scale);
    GooString getSelectionText(const PDFRectangle *selection, SelectionStyle style);
    std::vector<std::vector<TextWordSpan *> *> *getSelectionWords(const PDFRectangle *selection, SelectionStyle style);

    TextStory *getFlows() const { return flows; }
    bool isRawOrder() const { return rawOrder; }
    bool primaryIsLR() const { return primaryLR; }
    int primaryRotation() const { return primaryRot; }
    double getPageWidth() const { return pageWidth; }
    double getPageHeight() const { return pageHeight; }
    int getBlockCount() const { return static_cast<int>(blocks.size()); }
    TextLineGroup *getBlock(int i) const { return blocks[static_cast<size_t>(i)]; }
    TextWord *getRawWords() const { return rawWords; }
    int getRefCount() const { return refCnt; }
    int getCharPos() const { return charPos; }
    const std::vector<std::unique_ptr<TextRule>> &getRules() const { return underlines; }
    const std::vector<std::unique_ptr<TextLinkArea>> &getLinkAreas() const { return links; }

    // The largest count of tiny glyphs kept on one page.
    static constexpr int maxTinyChars = 50000;

private:
    ~TextPage();

    void makePools();
    void deleteFlowsAndBlocks();
    void attachRulesAndLinks();
    void buildBlocks(double fixedPitch, double minColSpacing1, int charCounts[4]);
    void orderBlocks(bool physLayout, double fixedPitch, double minColSpacing1);
    void detectTables(double minColSpacing1);
    void buildFlows();
    void dumpRaw(void *outputStream, TextWriteCallback outputFunc, const UnicodeMap *uMap, const char *eol, int eolLen);
    void dumpPhysical(void *outputStream, TextWriteCallback outputFunc, const UnicodeMap *uMap, const char *eol, int eolLen, const char *space, int spaceLen);
    void dumpReadingOrder(void *outputStream, TextWriteCallback outputFunc, const UnicodeMap *uMap, const char *eol, int eolLen);
    void sortFrags(std::vector<TextLineFrag> &frags, bool oneRot) const;
    void sortFragRuns(std::vector<TextLineFrag> &frags, bool oneRot) const;

    bool rawOrder;
    bool discardDiag;
    bool mergeCombining = true;
    double pageWidth = 0, pageHeight = 0;
    TextWord *curWord = nullptr;
    int charPos = 0;
    TextFontInfo *curFont = nullptr;
    double curFontSize = 0;
    int nest = 0;
    int nTinyChars = 0;
    bool lastCharOverlap = false;
    bool diagonal = false;
    std::unique_ptr<TextPool> pools[4];
    TextStory *flows = nullptr;
    std::vector<TextLineGroup *> blocks;
    int primaryRot = 0;
    bool primaryLR = true;
    TextWord *rawWords = nullptr;
    TextWord *rawLastWord = nullptr;
    std::vector<std::unique_ptr<TextFontInfo>> fonts;
    double lastFindXMin = 0, lastFindYMin = 0;
    bool haveLastFind = false;
    std::vector<std::unique_ptr<TextRule>> underlines;
    std::vector<std::unique_ptr<TextLinkArea>> links;
    int refCnt = 1;
    bool coalesced = false;

    friend class TextLineGroup;
    friend class TextWordList;
};

// Collects the replacement text of ActualText spans: the glyphs of a span
// are swallowed and its text goes to the page as one glyph. Spans inside a
// span are ignored: the outermost text stands for everything it covers.
class VELDRIN_EXPORT ActualText
{
public:
    explicit ActualText(TextPage *out);
    ~ActualText();
    ActualText(const ActualText &) = delete;
    ActualText &operator=(const ActualText &) = delete;

    void addChar(const GfxState *state, double x, double y, double dx, double dy, CharCode c, int nBytes, const Unicode *u, int uLen);
    void begin(const GfxState *state, const GooString *text);
    void end(const GfxState *state);

private:
    TextPage *text;
    std::unique_ptr<GooString> actualText;
    int depth = 0;
    double actualTextX0 = 0, actualTextY0 = 0, actualTextX1 = 0, actualTextY1 = 0;
    int actualTextNBytes = 0;
    bool swallowed = false;
};

// Receives the selected parts of a page, block by block and line by line.
class VELDRIN_EXPORT TextSelectionVisitor
{
public:
    explicit TextSelectionVisitor(TextPage *p) : page(p) { }
    virtual ~TextSelectionVisitor();
    TextSelectionVisitor(const TextSelectionVisitor &) = delete;
    TextSelectionVisitor &operator=(const TextSelectionVisitor &) = delete;

    virtual void visitSelectedLineGroup(TextLineGroup *group, TextLine *first, TextLine *last, const PDFRectangle *selection) = 0;
    virtual void visitSelectedLine(TextLine *line, TextWord *first, TextWord *end, int beginChar, int endChar, const PDFRectangle *selection) = 0;
    virtual void visitSelectedWord(TextWord *word, int beginChar, int endChar, const PDFRectangle *selection) = 0;

protected:
    TextPage *page;
};

class VELDRIN_EXPORT TextOutputDev : public OutputDev
{
public:
    static double minColSpacing1_default;

    TextOutputDev(const char *fileName, bool physLayoutA, double fixedPitchA, bool rawOrderA, bool append, bool discardDiagA = false);
    TextOutputDev(TextWriteCallback func, void *stream, bool physLayoutA, double fixedPitchA, bool rawOrderA, bool discardDiagA = false);
    ~TextOutputDev() override;

    bool isUpsideDown() override { return true; }
    bool wantsDrawChar() override { return true; }
    bool interpretsType3Chars() override { return false; }
    bool needsNonText() override { return false; }
    bool needsCharCounts() override { return true; }

    void startPage(int pageNum, GfxState *state, XRef *xref) override;
    void endPage() override;
    void restoreState(GfxState *state) override;
    void updateFont(GfxState *state) override;
    void stroke(GfxState *state) override;
    void fill(GfxState *state) override;
    void eoFill(GfxState *state) override;
    void beginString(GfxState *state, const GooString *s) override;
    void endString(GfxState *state) override;
    void drawChar(GfxState *state, double x, double y, double dx, double dy, double originX, double originY, CharCode c, int nBytes, const Unicode *u, int uLen) override;
    void incCharCount(int nChars) override;
    void beginActualText(GfxState *state, const GooString *text) override;
    void endActualText(GfxState *state) override;
    void processLink(AnnotLink *link) override;

    virtual bool isValid() { return ok; }

    bool findText(const Unicode *s, int len, bool startAtTop, bool stopAtBottom, bool startAtLast, bool stopAtLast, bool caseSensitive, bool backward, bool wholeWord, double *xMin, double *yMin, double *xMax,
                  double *yMax) const;
    GooString getText(double xMin, double yMin, double xMax, double yMax) const;
    bool findCharRange(int pos, int length, double *xMin, double *yMin, double *xMax, double *yMax) const;
    void drawSelection(OutputDev *out, double scale, int rotation, const PDFRectangle *selection, SelectionStyle style, const GfxColor *glyphColor, const GfxColor *boxColor);
    std::vector<PDFRectangle *> *getSelectionRegion(const PDFRectangle *selection, SelectionStyle style, double scale);
    GooString getSelectionText(const PDFRectangle *selection, SelectionStyle style);
    void setMergeCombining(bool merge);
    std::unique_ptr<TextWordList> makeWordList();
    // The current page with the device's reference; the caller releases it
    // with decRefCnt. The device goes on with a new empty page. Null on a
    // device that did not open.
    TextPage *takeText();
    TextStory *getFlows() const;

    void setTextEOL(EndOfLineKind kind) { textEOL = kind; }
    EndOfLineKind getTextEOL() const { return textEOL; }
    void setTextPageBreaks(bool breaks) { textPageBreaks = breaks; }
    bool getTextPageBreaks() const { return textPageBreaks; }
    void setCaptureRulesAndLinks(bool capture) { doHTML = capture; }
    bool getCaptureRulesAndLinks() const { return doHTML; }
    void setMinColSpacing1(double spacing) { minColSpacing1 = spacing; }
    double getMinColSpacing1() const { return minColSpacing1; }

private:
    void reportWriteError();

    TextWriteCallback outputFunc = nullptr;
    void *outputStream = nullptr;
    bool needClose = false;
    TextPage *text = nullptr;
    bool physLayout;
    double fixedPitch;
    double minColSpacing1;
    bool rawOrder;
    bool discardDiag;
    bool doHTML = false;
    bool ok = true;
    bool textPageBreaks = true;
    EndOfLineKind textEOL = eolUnix;
    std::unique_ptr<ActualText> actualText;
    std::string fileName;
    bool writeFailed = false;
};
