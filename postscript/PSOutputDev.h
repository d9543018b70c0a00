#pragma once

#include <cstdarg>
#include <forward_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "document/PDFRectangle.h"
#include "fonts/PSFontEmbedding.h"
#include "interpreter/OutputDev.h"
#include "raster/SplashTypes.h"
#include "syntax/Object.h"

// The types of the PostScript device. Their values are part of the interface
// shared with the frontend library.

enum PSOutMode
{
    psModePS = 0,
    psModeEPS = 1,
    psModeForm = 2
};

enum PSLevel
{
    psLevel1 = 0,
    psLevel1Sep = 1,
    psLevel2 = 2,
    psLevel2Sep = 3,
    psLevel3 = 4,
    psLevel3Sep = 5
};

enum PSFileType
{
    psFile = 0,
    psPipe = 1,
    psStdout = 2,
    psGeneric = 3
};

enum PSForceRasterize
{
    psRasterizeWhenNeeded = 0,
    psAlwaysRasterize = 1,
    psNeverRasterize = 2
};

// Receives every chunk of PostScript output.
using PSWriteCallback = void (*)(void *stream, const char *data, unsigned int length);

enum PSOutCustomCodeLocation
{
    psOutCustomDocSetup = 0,
    psOutCustomPageSetup = 1
};

// The text forms that the device's writers put into the output.

// A string literal: "(", the bytes with "(", ")" and "\\" escaped by a
// backslash, 0x20 to 0x7F copied, others as a backslash and three octal
// digits, then ")". With breakLines, a backslash-newline goes before a byte
// once the line holds 64 bytes, and a "%" that would begin the continuation
// line is written in octal (a DSC reader could take it for a comment). DSC
// comments pass breakLines false: a comment line never breaks.
VELDRIN_EXPORT std::string psStringLiteral(std::string_view s, bool breakLines = true);

// The body of a name: bytes 0x01 to 0x20, 0x7F to 0xFF and the delimiters
// % ( ) / < > [ \\ ] { } as "#" and two hex digits.
VELDRIN_EXPORT std::string psNameBody(std::string_view s);

// A PostScript font name from any text: "f" before a leading digit, then the
// text through the one font-name sanitiser of the font code.
VELDRIN_EXPORT std::string filterPSName(std::string_view s);

// One line of DSC comment text with its newline: UTF-16BE text (FE FF) by
// the low bytes of its units, "\\" doubled, 0x20 to 0x7E copied (a leading
// "(" excepted), everything else, control characters included, in octal;
// at most about 200 bytes.
VELDRIN_EXPORT std::string psTextLine(std::string_view s);

// A page label for "%%Page:": UTF-16BE by its low bytes (a final 0 unit
// dropped), parentheses and backslashes escaped, other bytes outside 0x20 to
// 0x7E in octal, fewer than 200 bytes taken. needParens (when not null) is
// set unless the label is non-empty and all digits.
VELDRIN_EXPORT std::string filterPSLabel(std::string_view label, bool *needParens);

// One paper size of the document, in points, in order of first use.
struct PSPaperEntry
{
    std::string name;
    int width;
    int height;
};

// The index into papers of the paper for a page of width x height points:
// an entry already there within 4 points both ways, else a new one named
// from the table of standard sizes (with its exact size) or, failing that,
// "{w}x{h}mm".
VELDRIN_EXPORT size_t findOrAddPaper(std::vector<PSPaperEntry> &papers, int width, int height);

// What the DSC header says about the document.
struct PSHeaderInfo
{
    PSOutMode mode = psModePS;
    PSLevel level = psLevel2;
    std::string creator; // the whole creator text
    const std::string *title = nullptr; // none when null
    std::vector<PSPaperEntry> papers;
    int paperWidth = 0, paperHeight = 0;
    bool perPagePaperSize = false;
    bool binaryData = false;
    int numPages = 0;
    double box[4] = { 0, 0, 0, 0 }; // EPS: the crop box; Form: the media box
    int rotate = 0;
};

// The DSC header, up to and including "%%EndComments" and, for documents
// with one paper, the defaults; in Form mode also the start of the form
// dictionary.
VELDRIN_EXPORT std::string psDocumentHeader(const PSHeaderInfo &info);

// A custom (spot) colour used by the document, with its CMYK equivalent.
struct PSCustomColor
{
    double c, m, y, k;
    std::string name;
};

// What the DSC trailer lists: the font resources supplied (one
// "%%+ font NAME" line each), and at the separable levels the process
// colours used (bits 1 cyan, 2 magenta, 4 yellow, 8 black) and the custom
// colours, newest first.
struct PSTrailerInfo
{
    PSOutMode mode = psModePS;
    PSLevel level = psLevel2;
    std::string embeddedFontList;
    int processColorsUsed = 0;
    std::vector<PSCustomColor> customColors;
};

// The trailer after "%%Trailer": in Form mode the resource definition, else
// the end of the prolog dictionary and the (atend) comments.
VELDRIN_EXPORT std::string psDocumentTrailer(const PSTrailerInfo &info);

class Catalog;
class Gfx;
class GfxFont;
class GfxPath;
class GfxSeparationColorSpace;
class ImageStream;
class PDFDoc;
class PSOutputDev;
class PSOutputSink;
class SplashBitmap;

// Returns text the device writes verbatim at the location (it deletes it), or
// null for nothing.
using PSCustomCodeCallback = GooString *(*)(PSOutputDev *device, PSOutCustomCodeLocation location, int page, void *data);

// An embedded font program already written, by the reference of its file.
struct PSFontFileEntry
{
    Ref fileID;
    std::string psName;
};

// The code-to-glyph map of an 8-bit TrueType font written as Type 42.
struct PSFont8Info
{
    Ref fontID;
    std::vector<int> codeToGID;
};

// The Unicode output map of a CID font drawn through a substitute; none
// marks a CID font for which no substitute exists.
struct PSFont16Enc
{
    Ref fontID;
    std::optional<std::string> enc;
};

// Writes the pages of one document as PostScript: a DSC document, EPS or a
// Form resource, at levels 1 to 3, to a file, a descriptor, standard output,
// a command or the caller's write function. The caller displays each listed
// page through the device; finish (or the destructor) writes the trailer and
// closes the sink. The layout and the virtual-slot order are shared with the
// frontend library.
class VELDRIN_EXPORT PSOutputDev : public OutputDev, public PSFontEmbedding
{
public:
    // "-" is standard output. A name beginning with "|" runs the rest as a
    // shell command: the name is the caller's and must never come from
    // untrusted input, documents included. Anything else is a file.
    PSOutputDev(const char *fileName, PDFDoc *docA, char *psTitleA, const std::vector<int> &pagesA, PSOutMode modeA, int paperWidthA = -1, int paperHeightA = -1, bool noCrop = false, bool duplexA = true,
                int imgLLXA = 0, int imgLLYA = 0, int imgURXA = 0, int imgURYA = 0, PSForceRasterize forceRasterizeA = psRasterizeWhenNeeded, bool manualCtrlA = false,
                PSCustomCodeCallback customCodeCbkA = nullptr, void *customCodeCbkDataA = nullptr, PSLevel levelA = psLevel2);
    PSOutputDev(int fdA, PDFDoc *docA, char *psTitleA, const std::vector<int> &pagesA, PSOutMode modeA, int paperWidthA = -1, int paperHeightA = -1, bool noCrop = false, bool duplexA = true, int imgLLXA = 0,
                int imgLLYA = 0, int imgURXA = 0, int imgURYA = 0, PSForceRasterize forceRasterizeA = psRasterizeWhenNeeded, bool manualCtrlA = false, PSCustomCodeCallback customCodeCbkA = nullptr,
                void *customCodeCbkDataA = nullptr, PSLevel levelA = psLevel2);
    PSOutputDev(PSWriteCallback outputFuncA, void *outputStreamA, char *psTitleA, PDFDoc *docA, const std::vector<int> &pagesA, PSOutMode modeA, int paperWidthA = -1, int paperHeightA = -1,
                bool noCrop = false, bool duplexA = true, int imgLLXA = 0, int imgLLYA = 0, int imgURXA = 0, int imgURYA = 0, PSForceRasterize forceRasterizeA = psRasterizeWhenNeeded,
                bool manualCtrlA = false, PSCustomCodeCallback customCodeCbkA = nullptr, void *customCodeCbkDataA = nullptr, PSLevel levelA = psLevel2);
    ~PSOutputDev() override;

    // ---- output-device queries ----
    bool isUpsideDown() override { return false; }
    bool wantsDrawChar() override { return false; }
    bool handlesTilingPatterns() override { return true; }
    bool handlesShadingType(int type) override;
    bool handlesForms() override { return preloadImagesAndForms; }
    bool interpretsType3Chars() override { return false; }
    bool needsCropBoxClip() override { return mode == psModeEPS; }

    // ---- pages ----
    bool checkPageSlice(Page *page, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool printing, AbortCheckCallback abortCheckCbk,
                        void *abortCheckCbkData, AnnotDisplayDecideCallback annotDisplayDecideCbk, void *annotDisplayDecideCbkData) override;
    void startPage(int pageNum, GfxState *state, XRef *xref) override;
    void endPage() override;

    // ---- state (ps-graphics) ----
    void saveState(GfxState *state) override;
    void restoreState(GfxState *state) override;
    void updateCTM(GfxState *state, double m11, double m12, double m21, double m22, double m31, double m32) override;
    void updateLineDash(GfxState *state) override;
    void updateFlatness(GfxState *state) override;
    void updateLineJoin(GfxState *state) override;
    void updateLineCap(GfxState *state) override;
    void updateMiterLimit(GfxState *state) override;
    void updateLineWidth(GfxState *state) override;
    void updateFillColorSpace(GfxState *state) override;
    void updateStrokeColorSpace(GfxState *state) override;
    void updateFillColor(GfxState *state) override;
    void updateStrokeColor(GfxState *state) override;
    void updateFillOverprint(GfxState *state) override;
    void updateStrokeOverprint(GfxState *state) override;
    void updateOverprintMode(GfxState *state) override;
    void updateTransfer(GfxState *state) override;

    // ---- text state (ps-graphics) ----
    void updateFont(GfxState *state) override;
    void updateTextMat(GfxState *state) override;
    void updateCharSpace(GfxState *state) override;
    void updateRender(GfxState *state) override;
    void updateRise(GfxState *state) override;
    void updateWordSpace(GfxState *state) override;
    void updateHorizScaling(GfxState *state) override;
    void updateTextPos(GfxState *state) override;
    void updateTextShift(GfxState *state, double shift) override;
    void saveTextPos(GfxState *state) override;
    void restoreTextPos(GfxState *state) override;

    // ---- paths, patterns, shadings (ps-graphics) ----
    void stroke(GfxState *state) override;
    void fill(GfxState *state) override;
    void eoFill(GfxState *state) override;
    bool tilingPatternFill(GfxState *state, Gfx *gfx, Catalog *cat, GfxTilingPattern *tPat, const double *mat, int x0, int y0, int x1, int y1, double xStep, double yStep) override;
    bool functionShadedFill(GfxState *state, GfxFunctionShading *shading) override;
    bool axialShadedFill(GfxState *state, GfxAxialShading *shading, double tMin, double tMax) override;
    bool radialShadedFill(GfxState *state, GfxRadialShading *shading, double sMin, double sMax) override;
    bool patchMeshShadedFill(GfxState *state, GfxPatchMeshShading *shading) override;
    void clip(GfxState *state) override;
    void eoClip(GfxState *state) override;
    void clipToStrokePath(GfxState *state) override;

    // ---- text (ps-graphics) ----
    void drawString(GfxState *state, const GooString *s) override;
    void beginTextObject(GfxState *state) override;
    void endTextObject(GfxState *state) override;

    // ---- images (ps-graphics) ----
    void drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool interpolate, bool inlineImg) override;
    void setSoftMaskFromImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool inlineImg, double *baseMatrix) override;
    void unsetSoftMaskFromImageMask(GfxState *state, double *baseMatrix) override;
    void drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, const int *maskColors, bool inlineImg) override;
    void drawMaskedImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap, bool interpolate, Stream *maskStr, int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override;

    // ---- OPI, Type 3, forms, PostScript XObjects (ps-graphics) ----
    void opiBegin(GfxState *state, Dict *opiDict) override;
    void opiEnd(GfxState *state, Dict *opiDict) override;
    void type3D0(GfxState *state, double wx, double wy) override;
    void type3D1(GfxState *state, double wx, double wy, double llx, double lly, double urx, double ury) override;
    void drawForm(Ref ref) override;
    void psXObject(Stream *psStream, Stream *level1Stream) override;

    // ---- the device's own virtuals, after the interface ----
    virtual bool isOk() const { return ok; }

    // Writes the trailer and closes the sink when that has not been done;
    // false when the output is incomplete (the sink failed or the device was
    // never ok). Later calls answer the same.
    bool finish();

    // ---- options (set before the first page) ----
    PSLevel getLevel() const { return level; }
    PSOutMode getMode() const { return mode; }
    bool getEnableLZW() const { return lzwCompression; }
    bool getEnableFlate() const { return flateCompression; }
    bool getUseASCIIHex() const { return asciiHexEncoding; }
    bool getUseBinary() const { return binaryData; }
    bool getPreloadImagesForms() const { return preloadImagesAndForms; }
    bool getOptimizeColorSpace() const { return neutralCMYKToBlack; }
    bool getPassLevel1CustomColor() const { return level1SepSpotColors; }
    bool getEnableOPIComments() const { return writeOPIComments; }
    bool getFontPassthrough() const { return passFontNamesThrough; }
    bool getUncompressPreloadedImages() const { return preloadUncompressed; }
    double getRasterResolution() const { return rasterDpi; }
    bool getRasterAntialias() const { return antialiasRaster; }
    bool getShowText() const { return showText; }
    SplashColorMode getProcessColorFormat() const { return processColorFormat; }
    PSForceRasterize getForceRasterize() const { return forceRasterize; }

    void setOffset(double x, double y)
    {
        requestedOffset[0] = x;
        requestedOffset[1] = y;
    }
    void setScale(double x, double y)
    {
        requestedScale[0] = x;
        requestedScale[1] = y;
    }
    void setRotate(int rotateA) { requestedRotation = rotateA; }
    void setClip(double llx, double lly, double urx, double ury)
    {
        clipBox[0] = llx;
        clipBox[1] = lly;
        clipBox[2] = urx;
        clipBox[3] = ury;
    }
    void setShowText(bool on) { showText = on; }
    void setCenterOnPaper(bool on) { centerOnPaper = on; }
    void setExpandSmallPages(bool on) { expandSmallPages = on; }
    void setShrinkLargePages(bool on) { shrinkLargePages = on; }
    void setSimulateOverprint(bool on) { simulateOverprint = on; }
    void setRasterAntialias(bool on) { antialiasRaster = on; }
    void setUncompressPreloadedImages(bool on) { preloadUncompressed = on; }
    void setRasterResolution(double dpi) { rasterDpi = dpi; }
    void setFontPassthrough(bool on) { passFontNamesThrough = on; }
    void setOptimizeColorSpace(bool on) { neutralCMYKToBlack = on; }
    void setPassLevel1CustomColor(bool on) { level1SepSpotColors = on; }
    void setPreloadImagesForms(bool on) { preloadImagesAndForms = on; }
    void setEnableOPIComments(bool on) { writeOPIComments = on; }
    void setUseASCIIHex(bool on) { asciiHexEncoding = on; }
    void setUseBinary(bool on) { binaryData = on; }
    void setEnableLZW(bool on) { lzwCompression = on; }
    void setEnableFlate(bool on) { flateCompression = on; }
    void setForceRasterize(PSForceRasterize f) { forceRasterize = f; }
    void setProcessColorFormat(SplashColorMode format)
    {
        processColorFormat = format;
        processColorFormatGiven = true;
    }

    // ---- writers: all output goes through these ----
    void writePS(const char *s);
    void writePSBuf(const char *data, int length);
    void writePSChar(char c);
    void writePSFmt(const char *format, ...);
    // A string literal (psStringLiteral); lines break for code.
    void writePSString(const std::string &s);
    void writePSName(const char *s);
    // One DSC comment line (psTextLine).
    void writePSTextLine(const std::string &s);

    // ---- document structure ----
    void postInit();
    void writeHeader(int nPages, const PDFRectangle *mediaBox, const PDFRectangle *cropBox, int pageRotate, const char *title);
    void writeZorbProcset();
    void writeDocSetup(Catalog *catalog, const std::vector<int> &pageList, bool duplexA);
    void writePageTrailer();
    void writeTrailer();

    // ---- resources and fonts ----
    void setupResources(Dict *resDict);
    void setupFonts(Dict *resDict);
    void setupFont(GfxFont *font, Dict *parentResDict);
    std::string makePSFontName(GfxFont *font, const Ref *id);
    void setupType3Font(GfxFont *font, const std::string &psName, Dict *parentResDict);
    void setupEmbeddedType1Font(Ref *id, const std::string &psName);
    void setupEmbeddedType1CFont(GfxFont *font, Ref *id, std::string &psName);
    void setupEmbeddedOpenTypeT1CFont(GfxFont *font, Ref *id, std::string &psName, int faceIndex);
    void setupEmbeddedTrueTypeFont(GfxFont *font, Ref *id, const std::string &psName, int faceIndex);
    void setupEmbeddedCIDType0Font(GfxFont *font, Ref *id, std::string &psName);
    void setupEmbeddedCIDTrueTypeFont(GfxFont *font, Ref *id, const std::string &psName, bool needVerticalMetrics, int faceIndex);
    void setupEmbeddedOpenTypeCFFFont(GfxFont *font, Ref *id, std::string &psName, int faceIndex);
    void setupExternalType1Font(const std::string &fileName, const std::string &psName);
    void setupExternalTrueTypeFont(GfxFont *font, const std::string &fileName, const std::string &psName, int faceIndex);
    void setupExternalCIDTrueTypeFont(GfxFont *font, const std::string &fileName, const std::string &psName, bool needVerticalMetrics, int faceIndex);
    void updateFontMaxValidGlyph(GfxFont *font, int maxValidGlyph);
    // The /BuildGlyph and /BuildChar procedures of a Type 3 font whose glyph
    // procedures are in its /CharProcs.
    void writeType3GlyphBuilders();

    // ---- preloaded images and forms ----
    void setupImages(Dict *resDict);
    void setupImage(Ref id, Stream *str, bool mask);
    void setupForms(Dict *resDict);
    void setupForm(Ref id, Object *strObj);

    // Preloaded forms and Type 3 fonts call each other by name, so one that
    // uses itself through others would loop in the printer. Call before
    // writing a use of the form (kind 'f') or Type 3 font (kind 't') id from
    // the resource being defined: false when the use would close a cycle (a
    // message is reported once per pair); the caller then drops the use.
    bool noteResourceUse(char kind, Ref id);

protected:
    // The resources being defined, innermost last (for tests of the graph).
    std::vector<std::pair<char, Ref>> &resourcesBeingDefinedForTest() { return resourcesBeingDefined; }

protected:
    // The font converters write straight to the sink (not to the capture
    // buffer).
    static void outputToSink(void *stream, const char *data, size_t len);
    void writeRawToSink(const char *data, size_t len);
    void writePSFmtV(const char *format, va_list args);
    // Copies an encoded stream to the output; a line of ASCII85 data that
    // would begin with "%" gets a blank first (a spooler would take it for a
    // DSC comment).
    void copyEncodedData(Stream *str, bool ascii85);

    // Members, in the order of the interface shared with the frontend.
    PSLevel level;
    PSOutMode mode;
    int paperWidth;
    int paperHeight;
    bool perPagePaperSize;
    int imageableX1, imageableY1, imageableX2, imageableY2;
    bool cropDisabled;
    bool duplex;
    std::vector<int> pages;
    bool postInitDone;
    PSWriteCallback writeFunc;
    void *writeStream;
    PSFileType fileType;
    bool manualControl;
    int pageSequenceNumber;
    PSCustomCodeCallback customCodeCallback;
    void *customCodeData;
    PDFDoc *doc;
    XRef *xref;
    std::vector<Ref> writtenFontRefs;
    std::set<int> visitedResources;
    std::set<std::string> definedFontNames;
    std::vector<PSFontFileEntry> fontFiles;
    std::vector<PSFont8Info> codeToGIDMaps;
    std::vector<PSFont16Enc> cidFontEncodings;
    std::map<std::string, int> maxValidCodeByFont;
    std::vector<Ref> writtenImageRefs;
    std::vector<Ref> writtenFormRefs;
    std::vector<PSPaperEntry> papers;
    std::map<int, int> pagePaper;
    double requestedOffset[2];
    double requestedScale[2];
    int requestedRotation;
    double clipBox[4];
    double tx, ty;
    double xScale, yScale;
    int rotate;
    double epsBoxX1, epsBoxY1, epsBoxX2, epsBoxY2;
    std::string embeddedFontList;
    int processColorsUsed;
    std::forward_list<PSCustomColor> customColors; // newest first
    std::unique_ptr<GooString> captureBuffer;
    PSForceRasterize forceRasterize;

    bool showText;
    bool centerOnPaper;
    bool expandSmallPages;
    bool shrinkLargePages;
    bool simulateOverprint;
    bool antialiasRaster;
    bool preloadUncompressed;
    double rasterDpi;
    // embedType1Fonts ... passFontNamesThrough live in PSFontEmbedding.
    bool neutralCMYKToBlack;
    bool level1SepSpotColors;
    bool preloadImagesAndForms;
    bool writeOPIComments;
    bool asciiHexEncoding;
    bool binaryData;
    bool lzwCompression;
    bool flateCompression;
    SplashColorMode processColorFormat;
    bool processColorFormatGiven;

    bool ok;

    // Private state.
private:
    bool init(PSWriteCallback outputFuncA, void *outputStreamA, PSFileType fileTypeA, char *psTitleA, PDFDoc *docA, const std::vector<int> &pagesA, PSOutMode modeA, int imgLLXA, int imgLLYA, int imgURXA,
              int imgURYA, bool manualCtrlA, int paperWidthA, int paperHeightA, bool noCropA, bool duplexA, PSLevel levelA);
    static bool hasPages(const std::vector<int> &pagesA);
    void openSink(std::unique_ptr<PSOutputSink> sinkA, char *psTitleA, PDFDoc *docA, const std::vector<int> &pagesA, PSOutMode modeA, int imgLLXA, int imgLLYA, int imgURXA, int imgURYA, bool manualCtrlA,
                  int paperWidthA, int paperHeightA, bool noCropA, bool duplexA, PSLevel levelA);
    void setDefaults(PSForceRasterize forceRasterizeA, PSCustomCodeCallback customCodeCbkA, void *customCodeCbkDataA);
    void writeCustomCode(PSOutCustomCodeLocation loc, int page);
    void setupResourcesWalk(Dict *resDict, int depth);
    void rasterizePage(Page *page, int rotateA, bool useMediaBox, bool crop, int sliceX, int sliceY, int sliceW, int sliceH, bool printing, AbortCheckCallback abortCheckCbk, void *abortCheckCbkData,
                       AnnotDisplayDecideCallback annotDisplayDecideCbk, void *annotDisplayDecideCbkData);
    void writeRasterStripe(SplashBitmap *bitmap, bool level1Sep);
    void writeRasterStripeL2(SplashBitmap *bitmap);

    std::unique_ptr<PSOutputSink> sink;
    std::optional<std::string> psTitle;
    bool finished = false;
    bool finishResult = false;
    int resourceDepth = 0;
    bool pageOpen = false; // the page setup was written and awaits its end
    // The preloaded resource whose definition is being written, and the uses
    // recorded so far between resources (kind, object number, generation).
    using ResourceKey = std::pair<char, Ref>;
    std::vector<ResourceKey> resourcesBeingDefined;
    std::map<ResourceKey, std::set<ResourceKey>> resourceUses;
    std::set<std::pair<ResourceKey, ResourceKey>> reportedCycles;

    // (The OutputDev overrides marked "(ps-graphics)" above are defined by
    // ps-graphics; the members below are the names its operations use.)
protected:
    int stateDepth = 0;
    bool inProcDefinition = false;
    bool procFillColorOnly = false;
    bool procCacheable = false;
    bool procNeedsRestore = false;
    double charWidthX = 0, charWidthY = 0;
    double charBBox[4] = { 0, 0, 0, 0 };
    bool inUncoloredCell = false;
    int tileFontDepth = 0;
    std::set<int> tilingPatternsInProgress;
    bool textClipPending = false;
    // Between BT and ET.
    bool inTextObject = false;
    void moveToTextPosition(GfxState *state);
    int opi13Depth = 0;
    int opi20Depth = 0;
    int functionCounter = 0;

public:
    // A PDF function as a PostScript procedure (n outputs replace m inputs),
    // preceded by the definitions it needs. With invertRange the results are
    // mapped from the function's Range back to 0..1.
    void cvtFunction(const Function *func, bool invertRange = false);
    // A colour space as a level 2/3 colour-space array; withTransform adds
    // the empty transform the cs/CS procedures expect, recordColors notes
    // the colours the space can produce, unitRanges asks for components
    // that all run from 0 to 1.
    void dumpColorSpaceL2(GfxState *state, GfxColorSpace *space, bool withTransform, bool recordColors, bool unitRanges);
    void addCustomColor(GfxSeparationColorSpace *sep);
    void addProcessColor(double c, double m, double y, double k);

    void doPath(const GfxPath *path);
    bool tilingPatternFillL1(GfxState *state, Catalog *cat, Object *str, const double *pMat, int paintType, int tilingType, Dict *resDict, const double *mat, const double *bbox, int x0, int y0, int x1,
                             int y1, double xStep, double yStep);
    bool tilingPatternFillL2(GfxState *state, Catalog *cat, Object *str, const double *pMat, int paintType, int tilingType, Dict *resDict, const double *mat, const double *bbox, int x0, int y0, int x1,
                             int y1, double xStep, double yStep);

    void maskToClippingPath(Stream *maskStr, int maskWidth, int maskHeight, bool maskInverted);
    void doImageL1(Object *ref, GfxImageColorMap *colorMap, bool invert, bool inlineImg, Stream *str, int width, int height, int len, const int *maskColors, Stream *maskStr, int maskWidth,
                   int maskHeight, bool maskInverted);
    void doImageL1Sep(Object *ref, GfxImageColorMap *colorMap, bool invert, bool inlineImg, Stream *str, int width, int height, int len, const int *maskColors, Stream *maskStr, int maskWidth,
                      int maskHeight, bool maskInverted);
    // The level 2 and 3 writer (the level decides masks and encodings).
    void doImageL23(Object *ref, GfxImageColorMap *colorMap, bool invert, bool inlineImg, Stream *str, int width, int height, int len, const int *maskColors, Stream *maskStr, int maskWidth,
                    int maskHeight, bool maskInverted);

    void opiBegin20(GfxState *state, Dict *dict);
    void opiBegin13(GfxState *state, Dict *dict);
    void opiTransform(GfxState *state, double x, double y, double *outX, double *outY);
    // PostScript XObjects carry the document's own code, which the printer
    // would run unchecked; they are copied only with this option (default
    // off) and otherwise left out.
    void setPassPSXObjects(bool on) { passPSXObjects = on; }
    bool getPassPSXObjects() const { return passPSXObjects; }

protected:
    bool passPSXObjects = false;
    void writeColor(GfxState *state, bool stroke);
    // The rectangle cover, as a clip, of the pixels read by reader: with
    // maskColors those with a component outside its range, else the
    // one-component pixels equal to want. True when it was written as a path
    // (ended by grestore).
    bool writeRectangleCover(class ImageStream *reader, int width, int height, int nComps, const int *maskColors, unsigned char want);
    bool writeMaskArray(Stream *str, int len);
    // Copies the rest of s; with ascii85 a data line that would begin with
    // "%" gets a blank first.
    void copyStreamToOutput(Stream *s, bool ascii85);
    // False when shading colours in this space cannot be written at this
    // level (the interpreter then draws the shading).
    bool shadingColorsAllowed(GfxColorSpace *space);
    // A shading's colour function(s) as /func; twoInputs for function-based
    // shadings.
    void writeShadingFunctions(int nFuncs, const Function *const *funcs, bool twoInputs);
    void dumpColorSpaceL2Depth(GfxState *state, GfxColorSpace *space, bool withTransform, bool recordColors, bool unitRanges, int depth);
};
