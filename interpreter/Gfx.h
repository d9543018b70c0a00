#pragma once

#include <memory>
#include <vector>

#include "base/Export.h"
#include "base/WalkGuard.h"
#include "interpreter/CharProcCache.h"
#include "interpreter/GfxState.h"
#include "syntax/Object.h"

class AnnotBorder;
class AnnotColor;
class Catalog;
class Dict;
class Function;
class GfxAxialShading;
class GfxColorSpace;
class GfxFunctionShading;
class GfxGouraudTriangleShading;
struct GfxPatch;
class GfxPatchMeshShading;
class GfxRadialShading;
class GfxResources;
class GfxShading;
class GfxShadingPattern;
class GfxTilingPattern;
class GooString;
class OutputDev;
class PDFDoc;
struct PDFRectangle;
class Parser;
class Stream;
class XRef;
class Gfx;

// What an operand position of the operator table admits.
enum TchkType : int
{
    tchkBool = 0,
    tchkInt = 1, // 32-bit integer objects only
    tchkNum = 2, // integer, real or 64-bit integer
    tchkString = 3,
    tchkName = 4,
    tchkArray = 5,
    tchkProps = 6, // dictionary or name
    tchkSCN = 7, // number or name
    tchkNone = 8, // never satisfied
};

inline constexpr int maxArgs = 33;

struct VELDRIN_EXPORT OpTabEntry
{
    char name[4];
    int numArgs; // negative: at most -numArgs operands
    TchkType tchk[maxArgs];
    void (Gfx::*func)(Object args[], int numArgs);
};

// Clip requested by W / W*, applied at the next path-ending operator.
enum PendingClip : int
{
    noClip = 0,
    nonzeroClip = 1,
    evenOddClip = 2,
};

enum SectionKind : int
{
    ocSection = 0, // tagged OC, its visibility decided
    actualTextSection = 1, // Span with ActualText: its end ends the device's actual text
    plainSection = 2,
};

// One open marked-content section, linked downward from the top.
struct MarkedContentLevel
{
    SectionKind kind = plainSection;
    bool hides = false;
    MarkedContentLevel *below = nullptr;
};

// Content nested deeper than this in forms, glyph procedures and annotation
// appearances is not run.
inline constexpr int gfxMaxNestingDepth = 100;

// The content-stream interpreter: runs page content, forms, glyph procedures,
// pattern cells and annotation appearances onto an OutputDev.
class VELDRIN_EXPORT Gfx
{
public:
    // Page interpreter. resDict and cropBox may be null; xref null means the document's.
    Gfx(PDFDoc *docA, OutputDev *outA, int pageNum, Dict *resDict, double hDPI, double vDPI, const PDFRectangle *box, const PDFRectangle *cropBox, int rotate, bool (*abortCheckCbkA)(void *data), void *abortCheckCbkDataA,
        XRef *xrefA = nullptr);
    // Nested interpreter over self-contained content; parent may be null.
    Gfx(PDFDoc *docA, OutputDev *outA, Dict *resDict, const PDFRectangle *box, const PDFRectangle *cropBox, bool (*abortCheckCbkA)(void *data) = nullptr, void *abortCheckCbkDataA = nullptr, Gfx *parent = nullptr);
    Gfx(const Gfx &) = delete;
    Gfx &operator=(const Gfx &) = delete;
    ~Gfx();

    XRef *getXRef() { return xref; }
    PDFDoc *getDoc() { return doc; }
    OutputDev *getOut() { return out; }

    // Runs a content stream or an array of content streams.
    void display(Object *obj, bool topLevel = true);

    // Draws an annotation's appearance fitted to its rectangle (default user space).
    void drawAnnot(Object *str, AnnotBorder *border, AnnotColor *aColor, double xMin, double yMin, double xMax, double yMax, int rotate);

    // Starts and ends a nested piece of content (a glyph, a form run from a
    // device): its own state guard and resources.
    void pushResources(Dict *resDict);
    void popResources();

    void saveState();
    void restoreState();
    // Isolates temporary drawing from the caller's state; returns the previous state.
    GfxState *saveStateStack();
    void restoreStateStack(GfxState *oldState);

    GfxState *getState() { return state; }
    GfxResources *getResources() { return resources; }
    bool checkTransparencyGroup(Dict *resDict);
    void drawForm(Object *str, Dict *resDict, const double *matrix, const double *bbox, bool transpGroup = false, bool softMask = false, GfxColorSpace *blendingColorSpace = nullptr, bool isolated = false, bool knockout = false,
                  bool alpha = false, Function *transferFunc = nullptr, GfxColor *backdropColor = nullptr);

    // Binary search of opTab; nothing in the library calls it.
    const OpTabEntry *findOp(const char *name);

    // Stream position of the content being read, -1 without one.
    long long getPos();

    int getNestingDepth() const { return nestingDepth; }
    bool isContentVisible() const { return contentVisible; }

    static const OpTabEntry opTab[];
    static constexpr int numOps = 73;

private:
    // Recursion guards shared by an interpreter and the nested interpreters
    // it spawns: a nested one refuses what its parent is drawing.
    struct ActiveSets
    {
        WalkSet<int> forms { 1 << 20 }; // forms and tiling-pattern cells being drawn
        WalkSet<int> charProcs { 1 << 20 }; // Type 3 glyph procedures being drawn
        CharProcCache charProcCache; // decoded glyph procedures of this display
    };

    void initCommon(PDFDoc *docA, OutputDev *outA, Dict *resDict, XRef *xrefA);
    void clipToCropBox(const PDFRectangle *cropBox);

    // --- content-stream interpreter (core)
    void go(bool topLevel);
    void execOp(Object *cmd, Object args[], int numArgs);
    bool checkArg(Object *arg, TchkType type);
    void pushStateGuard();
    void popStateGuard();
    int bottomGuard() { return guardDepths.back(); }
    void popOneState();
    // Adds weighted work (saturating) to the progress counter.
    void addWork(long long units);

    // --- graphics-state operators (core)
    void opSave(Object args[], int numArgs);
    void opRestore(Object args[], int numArgs);
    void opConcat(Object args[], int numArgs);
    void opSetDash(Object args[], int numArgs);
    void opSetFlat(Object args[], int numArgs);
    void opSetLineJoin(Object args[], int numArgs);
    void opSetLineCap(Object args[], int numArgs);
    void opSetMiterLimit(Object args[], int numArgs);
    void opSetLineWidth(Object args[], int numArgs);
    void opSetExtGState(Object args[], int numArgs);
    void opSetRenderingIntent(Object args[], int numArgs);
    void applyExtGStateDash(Object *dashArray, Object *phase);
    void setExtGStateSoftMask(Object *maskObj);
    void setExtGStateTransfer(Object *obj);

    // --- colour operators (core)
    void opSetFillGray(Object args[], int numArgs);
    void opSetStrokeGray(Object args[], int numArgs);
    void opSetFillCMYKColor(Object args[], int numArgs);
    void opSetStrokeCMYKColor(Object args[], int numArgs);
    void opSetFillRGBColor(Object args[], int numArgs);
    void opSetStrokeRGBColor(Object args[], int numArgs);
    void opSetFillColorSpace(Object args[], int numArgs);
    void opSetStrokeColorSpace(Object args[], int numArgs);
    void opSetFillColor(Object args[], int numArgs);
    void opSetStrokeColor(Object args[], int numArgs);
    void opSetFillColorN(Object args[], int numArgs);
    void opSetStrokeColorN(Object args[], int numArgs);
    void setDeviceColor(bool stroke, int family, Object args[], int numArgs);
    void setColorSpaceOp(bool stroke, Object args[]);
    void setColorOp(bool stroke, Object args[], int numArgs);
    void setColorNOp(bool stroke, Object args[], int numArgs);

    // --- path construction, painting, clipping (core); sh
    void opMoveTo(Object args[], int numArgs);
    void opLineTo(Object args[], int numArgs);
    void opCurveTo(Object args[], int numArgs);
    void opCurveTo1(Object args[], int numArgs);
    void opCurveTo2(Object args[], int numArgs);
    void opRectangle(Object args[], int numArgs);
    void opClosePath(Object args[], int numArgs);
    void opEndPath(Object args[], int numArgs);
    void opStroke(Object args[], int numArgs);
    void opCloseStroke(Object args[], int numArgs);
    void opFill(Object args[], int numArgs);
    void opEOFill(Object args[], int numArgs);
    void opFillStroke(Object args[], int numArgs);
    void opCloseFillStroke(Object args[], int numArgs);
    void opEOFillStroke(Object args[], int numArgs);
    void opCloseEOFillStroke(Object args[], int numArgs);
    void opShFill(Object args[], int numArgs);
    void opClip(Object args[], int numArgs);
    void opEOClip(Object args[], int numArgs);
    void paintPath(bool close, bool fill, bool evenOdd, bool stroke);
    void doEndPath();

    // --- fills: pattern and shading fills
    void doPatternFill(bool eoFill);
    void doPatternStroke();
    void doPatternText();
    void doPatternImageMask(Object *ref, Stream *str, int width, int height, bool invert, bool inlineImg);
    void doTilingPatternFill(GfxTilingPattern *tPat, bool stroke, bool eoFill, bool text);
    void doShadingPatternFill(GfxShadingPattern *sPat, bool stroke, bool eoFill, bool text);
    void doShFill(GfxShading *shading);
    void doFunctionShFill(GfxFunctionShading *shading);
    void doFunctionShFill1(GfxFunctionShading *shading, double x0, double y0, double x1, double y1, GfxColor *colors, int depth);
    void doAxialShFill(GfxAxialShading *shading);
    void doRadialShFill(GfxRadialShading *shading);
    void doGouraudTriangleShFill(GfxGouraudTriangleShading *shading);
    void gouraudFillTriangle(double x0, double y0, GfxColor *color0, double x1, double y1, GfxColor *color1, double x2, double y2, GfxColor *color2, int nComps, int depth, GfxState::ReusablePathIterator *path);
    void gouraudFillTriangle(double x0, double y0, double color0, double x1, double y1, double color1, double x2, double y2, double color2, double refineColorThreshold, int depth, GfxGouraudTriangleShading *shading,
                             GfxState::ReusablePathIterator *path);
    void doPatchMeshShFill(GfxPatchMeshShading *shading);
    void fillPatch(const GfxPatch *patch, int colorComps, int patchColorComps, double refineColorThreshold, int depth, const GfxPatchMeshShading *shading);

    // --- text operators and text showing [text]
    void opBeginText(Object args[], int numArgs);
    void opEndText(Object args[], int numArgs);
    void opSetCharSpacing(Object args[], int numArgs);
    void opSetFont(Object args[], int numArgs);
    void opSetTextLeading(Object args[], int numArgs);
    void opSetTextRender(Object args[], int numArgs);
    void opSetTextRise(Object args[], int numArgs);
    void opSetWordSpacing(Object args[], int numArgs);
    void opSetHorizScaling(Object args[], int numArgs);
    void opTextMove(Object args[], int numArgs);
    void opTextMoveSet(Object args[], int numArgs);
    void opSetTextMatrix(Object args[], int numArgs);
    void opTextNextLine(Object args[], int numArgs);
    void opShowText(Object args[], int numArgs);
    void opMoveShowText(Object args[], int numArgs);
    void opMoveSetShowText(Object args[], int numArgs);
    void opShowSpaceText(Object args[], int numArgs);
    void doShowText(const GooString *s);
    void doIncCharCount(const GooString *s);
    // [text] private helpers go here.
    // The font check and pending font update of a showing operator; false
    // (after the message) without a font.
    bool prepareShowOp(const char *noFontMessage);
    // One string of Tj, ' or ": bracketed for the device, counted when hidden.
    void showOneString(const GooString *s);
    // The part of doShowText that runs Type 3 glyph procedures.
    void showType3Chars(GfxFont *font, const GooString *s, double riseX, double riseY);
    void runCharProc(const GfxFont *font, unsigned int code, Parser *callerParser);

    // --- XObjects, images, forms, soft masks, marked content, Type 3, compatibility [xobj]
    void opXObject(Object args[], int numArgs);
    void doImage(Object *ref, Stream *str, bool inlineImg);
    void doForm(Object *str);
    void doSoftMask(Object *str, bool alpha, GfxColorSpace *blendingColorSpace, bool isolated, bool knockout, Function *transferFunc, GfxColor *backdropColor);
    void opBeginImage(Object args[], int numArgs);
    std::unique_ptr<Stream> buildImageStream();
    void opImageData(Object args[], int numArgs);
    void opEndImage(Object args[], int numArgs);
    void opSetCharWidth(Object args[], int numArgs);
    void opSetCacheDevice(Object args[], int numArgs);
    void opBeginIgnoreUndef(Object args[], int numArgs);
    void opEndIgnoreUndef(Object args[], int numArgs);
    void opBeginMarkedContent(Object args[], int numArgs);
    void opEndMarkedContent(Object args[], int numArgs);
    void opMarkPoint(Object args[], int numArgs);
    MarkedContentLevel *pushMarkedContent();
    void popMarkedContent();
    bool contentIsHidden() const;
    // Glyph procedures, forms and appearances: sections opened inside close
    // at its end and its EMCs cannot close outer ones. Returns the previous floor.
    int beginMarkedContentScope();
    // Closes the levels above the floor (device told as by EMC), restores the floor.
    void endMarkedContentScope(int previousFloor);
    // Frees every open level (the destructor).
    void freeMarkedContent();
    // [xobj] private helpers go here.

    PDFDoc *doc;
    XRef *xref;
    Catalog *catalog;
    OutputDev *out;
    bool isNested;
    bool traceOperators;
    bool profileOperators;
    bool abandonStream;
    GfxResources *resources;
    int workCount;
    GfxState *state;
    int saveDepth;
    std::vector<int> guardDepths;
    bool fontDirty;
    PendingClip pendingClip;
    int compatDepth;
    double baseCTM[6];
    int nestingDepth;
    bool contentVisible;
    MarkedContentLevel *markedContentTop;
    // Open levels, and how many of them belong to enclosing content (a
    // form's or glyph's EMC cannot close those). [xobj]
    int markedContentDepth;
    int markedContentFloor;
    Parser *parser;
    std::shared_ptr<ActiveSets> activeSets;
    bool (*abortCheckCbk)(void *data);
    void *abortCheckCbkData;
    // Abort-check bookkeeping of the running operator loop (core).
    int lastAbortCheck;
    bool aborted;

    // --- fills: pattern painting and software shading fills
    // The fill, stroke or text pattern of the state painted by its kind.
    void doPatternPaint(bool stroke, bool eoFill, bool text);
    // The common part of `sh` and shading patterns, in the shading's user
    // space: clip to its BBox, its colour space, optionally its Background
    // over the clip region, then the fill with vector anti-aliasing off.
    void paintShading(GfxShading *shading, bool withBackground);
    // Polls the abort check for one tiling cell or shading piece; true (and
    // the interpreter stops) when the caller asked to stop.
    bool fillAbortRequested();
    // Counts one piece of a software shading fill: false once the fill has
    // been aborted or has used up its pieces, and nothing more is painted.
    bool nextShadingPiece();
    // Sets the fill colour, sends it, fills the current path (non-zero) and
    // clears it: one piece of a software shading fill.
    void fillShadingPiece(const GfxColor *color);
    // Fills the current path as one piece (colour already sent) and clears
    // it; false, with the path cleared, once the fill must stop.
    bool fillPathPiece();
    // One Gouraud piece: the triangle written into the reused path, filled.
    void paintGouraudTriangle(double x0, double y0, double x1, double y1, double x2, double y2, const GfxColor *color, GfxState::ReusablePathIterator *path);
    long long shadingPiecesLeft = 0;
    bool shadingFillStopped = false;
    // --- fills: end
};
