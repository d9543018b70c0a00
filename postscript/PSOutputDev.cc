/*
 * Drives the life of a PostScript print device: opening its output, writing the document's header
 * and setup, and closing it with a trailer. The constructors set defaults, check the page list and
 * hand an opened sink to init, which records the settings without writing. Output begins in
 * postInit, which settles paper sizes and colour format before it writes the header, procedure set
 * and resource setup. The write helpers append to captureBuffer while one is set and otherwise
 * reach the sink. The ok flag, false until init succeeds, gates postInit and the trailer, and
 * finish ends the output once, at the latest from the destructor.
 */
#include "postscript/PSOutputDev.h"

#include <cmath>
#include <cstring>

#include "annotations/Annot.h"
#include "annotations/Annots.h"
#include "base/Error.h"
#include "base/GooString.h"
#include "base/Numbers.h"
#include "base/UTF.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "postscript/PSOutputSink.h"
#include "postscript/PSProlog.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace {

const char *const creatorText = "veldrin dokconv version: 1.48.0";

// The fonts every PostScript interpreter holds; the first twelve are also
// the substitutes the font locator names by index.
const char *const baseFontNames[14] = { "Courier",    "Courier-Oblique",       "Courier-Bold", "Courier-BoldOblique", "Helvetica",    "Helvetica-Oblique", "Helvetica-Bold",
                                        "Helvetica-BoldOblique", "Times-Roman", "Times-Italic", "Times-Bold", "Times-BoldItalic", "Symbol", "ZapfDingbats" };

// Adapter from the plain callback signature to a sink object: stream has to be the PSOutputSink
// pointer that openSink passes to init along with this function.
void writeToSink(void *stream, const char *data, unsigned int length)
{
    static_cast<PSOutputSink *>(stream)->write(data, length);
}

// For these levels postInit accepts no process colour format but CMYK8.
bool isSeparableLevel(PSLevel level)
{
    return level == psLevel1Sep || level == psLevel2Sep || level == psLevel3Sep;
}

}

// The constructors differ in how they obtain the sink. The defaults are set before the page check,
// so that a rejected device still has ok false and its destructor can run finish without writing
// anything.
PSOutputDev::PSOutputDev(const char *fileName, PDFDoc *docA, char *psTitleA, const std::vector<int> &pagesA, PSOutMode modeA, int paperWidthA, int paperHeightA, bool noCrop, bool duplexA, int imgLLXA,
                         int imgLLYA, int imgURXA, int imgURYA, PSForceRasterize forceRasterizeA, bool manualCtrlA, PSCustomCodeCallback customCodeCbkA, void *customCodeCbkDataA, PSLevel levelA)
{
    setDefaults(forceRasterizeA, customCodeCbkA, customCodeCbkDataA);
    if (hasPages(pagesA)) {
        openSink(PSOutputSink::open(fileName), psTitleA, docA, pagesA, modeA, imgLLXA, imgLLYA, imgURXA, imgURYA, manualCtrlA, paperWidthA, paperHeightA, noCrop, duplexA, levelA);
    }
}

PSOutputDev::PSOutputDev(int fdA, PDFDoc *docA, char *psTitleA, const std::vector<int> &pagesA, PSOutMode modeA, int paperWidthA, int paperHeightA, bool noCrop, bool duplexA, int imgLLXA, int imgLLYA,
                         int imgURXA, int imgURYA, PSForceRasterize forceRasterizeA, bool manualCtrlA, PSCustomCodeCallback customCodeCbkA, void *customCodeCbkDataA, PSLevel levelA)
{
    setDefaults(forceRasterizeA, customCodeCbkA, customCodeCbkDataA);
    if (hasPages(pagesA)) {
        openSink(PSOutputSink::openDescriptor(fdA), psTitleA, docA, pagesA, modeA, imgLLXA, imgLLYA, imgURXA, imgURYA, manualCtrlA, paperWidthA, paperHeightA, noCrop, duplexA, levelA);
    }
}

PSOutputDev::PSOutputDev(PSWriteCallback outputFuncA, void *outputStreamA, char *psTitleA, PDFDoc *docA, const std::vector<int> &pagesA, PSOutMode modeA, int paperWidthA, int paperHeightA, bool noCrop,
                         bool duplexA, int imgLLXA, int imgLLYA, int imgURXA, int imgURYA, PSForceRasterize forceRasterizeA, bool manualCtrlA, PSCustomCodeCallback customCodeCbkA,
                         void *customCodeCbkDataA, PSLevel levelA)
{
    setDefaults(forceRasterizeA, customCodeCbkA, customCodeCbkDataA);
    if (hasPages(pagesA)) {
        std::unique_ptr<PSOutputSink> sinkA = PSOutputSink::openCallback(outputFuncA, outputStreamA);
        // openSink takes a null sink without complaint and merely skips init, so the missing
        // callback is reported here; ok then stays false.
        if (!sinkA) {
            error(ioError, -1, "No PostScript output function");
        }
        openSink(std::move(sinkA), psTitleA, docA, pagesA, modeA, imgLLXA, imgLLYA, imgURXA, imgURYA, manualCtrlA, paperWidthA, paperHeightA, noCrop, duplexA, levelA);
    }
}

// The page list is checked before anything is opened: a rejected device
// must not leave an empty file or a started command behind.
bool PSOutputDev::hasPages(const std::vector<int> &pagesA)
{
    if (pagesA.empty()) {
        error(ioError, -1, "No pages to write");
        return false;
    }
    return true;
}

void PSOutputDev::openSink(std::unique_ptr<PSOutputSink> sinkA, char *psTitleA, PDFDoc *docA, const std::vector<int> &pagesA, PSOutMode modeA, int imgLLXA, int imgLLYA, int imgURXA, int imgURYA,
                           bool manualCtrlA, int paperWidthA, int paperHeightA, bool noCropA, bool duplexA, PSLevel levelA)
{
    // The device owns the sink, while writeStream gets a bare pointer to it through init. The sink
    // therefore has to stay in place for as long as writeFunc may be called.
    sink = std::move(sinkA);
    if (sink) {
        init(writeToSink, sink.get(), sink->getFileType(), psTitleA, docA, pagesA, modeA, imgLLXA, imgLLYA, imgURXA, imgURYA, manualCtrlA, paperWidthA, paperHeightA, noCropA, duplexA, levelA);
    }
}

// Gives the settings a defined value before anything can fail. The -1 and 0 entries for offset,
// scale and rotation lie outside what a real request would normally hold, and clipBox starts
// inverted, with its upper corner at -1 below its lower corner at 0.
void PSOutputDev::setDefaults(PSForceRasterize forceRasterizeA, PSCustomCodeCallback customCodeCbkA, void *customCodeCbkDataA)
{
    level = psLevel2;
    mode = psModePS;
    paperWidth = paperHeight = 0;
    perPagePaperSize = false;
    imageableX1 = imageableY1 = imageableX2 = imageableY2 = 0;
    cropDisabled = false;
    duplex = false;
    postInitDone = false;
    writeFunc = nullptr;
    writeStream = nullptr;
    fileType = psGeneric;
    manualControl = false;
    pageSequenceNumber = 1;
    customCodeCallback = customCodeCbkA;
    customCodeData = customCodeCbkDataA;
    doc = nullptr;
    xref = nullptr;
    requestedOffset[0] = requestedOffset[1] = -1;
    requestedScale[0] = requestedScale[1] = 0;
    requestedRotation = -1;
    clipBox[0] = clipBox[1] = 0;
    clipBox[2] = clipBox[3] = -1;
    tx = ty = 0;
    xScale = yScale = 1;
    rotate = 0;
    epsBoxX1 = epsBoxY1 = epsBoxX2 = epsBoxY2 = 0;
    processColorsUsed = 0;
    forceRasterize = forceRasterizeA;
    showText = true;
    centerOnPaper = true;
    expandSmallPages = false;
    shrinkLargePages = true;
    simulateOverprint = false;
    antialiasRaster = false;
    preloadUncompressed = false;
    rasterDpi = 300;
    neutralCMYKToBlack = false;
    level1SepSpotColors = false;
    preloadImagesAndForms = false;
    writeOPIComments = false;
    asciiHexEncoding = false;
    binaryData = false;
    lzwCompression = true;
    flateCompression = true;
    processColorFormat = splashModeRGB8;
    processColorFormatGiven = false;
    // Stays false until init has accepted a document and a page list; finish and postInit both
    // test it before they write.
    ok = false;
}

// Stores the job's parameters and writes nothing. Because output waits for postInit, options
// changed between the two calls, such as the process colour format or overprint simulation, still
// shape the header and setup.
bool PSOutputDev::init(PSWriteCallback outputFuncA, void *outputStreamA, PSFileType fileTypeA, char *psTitleA, PDFDoc *docA, const std::vector<int> &pagesA, PSOutMode modeA, int imgLLXA, int imgLLYA,
                       int imgURXA, int imgURYA, bool manualCtrlA, int paperWidthA, int paperHeightA, bool noCropA, bool duplexA, PSLevel levelA)
{
    // postInit and writeHeader dereference doc and read pages[0], so neither may be missing once
    // ok is true.
    if (pagesA.empty() || !docA) {
        ok = false;
        return false;
    }
    writeFunc = outputFuncA;
    writeStream = outputStreamA;
    fileType = fileTypeA;
    // A null title leaves psTitle unset, which postInit passes on as a null title, distinct from
    // an empty one.
    if (psTitleA) {
        psTitle = std::string(psTitleA);
    }
    doc = docA;
    pages = pagesA;
    mode = modeA;
    level = levelA;
    imageableX1 = imgLLXA;
    imageableY1 = imgLLYA;
    imageableX2 = imgURXA;
    imageableY2 = imgURYA;
    manualControl = manualCtrlA;
    paperWidth = paperWidthA;
    paperHeight = paperHeightA;
    cropDisabled = noCropA;
    duplex = duplexA;
    embedType1Fonts = embedTrueTypeFonts = embedCIDPostScriptFonts = embedCIDTrueTypeFonts = true;
    passFontNamesThrough = false;
    pageSequenceNumber = 1;
    ok = true;
    return true;
}

// The result of finish is lost here; a caller that needs to know whether the output was completed
// has to call finish itself first.
PSOutputDev::~PSOutputDev()
{
    finish();
}

bool PSOutputDev::finish()
{
    if (finished) {
        return finishResult;
    }
    // Set before the work starts, so a later call, such as the destructor's after an explicit
    // finish, returns the stored result instead of writing a second trailer.
    finished = true;
    if (!ok) {
        // Whatever was opened is closed; nothing was written.
        if (sink) {
            sink->finish();
        }
        finishResult = false;
        return false;
    }
    // A job on which no page was ever started still gets its header and setup, so that the trailer
    // below does not stand alone.
    if (!postInitDone) {
        postInit();
    }
    // The open page has to be closed before the document trailer, which also reports what the
    // pages have gathered.
    if (pageOpen) {
        endPage();
    }
    // Under manual control the caller supplies the document structure: postInit leaves out the
    // header and setup, and the trailer is left out here to match.
    if (!manualControl) {
        writePS("%%Trailer\n");
        writeTrailer();
        if (mode != psModeForm) {
            writePS("%%EOF\n");
        }
    }
    // Closing can be the point where a write error shows, so its outcome is the result of the
    // whole job and also clears ok.
    finishResult = sink && sink->finish();
    if (!finishResult) {
        ok = false;
    }
    return finishResult;
}

// Types 1 to 3 need a level that compares at or above psLevel2, so the order of the enumerators
// matters here. Type 7 needs one of the two level 3 values: at psLevel2 it gives false. Any other
// type, such as 4, gives false at every level.
bool PSOutputDev::handlesShadingType(int type)
{
    const bool l2 = level >= psLevel2;
    const bool l3 = level == psLevel3 || level == psLevel3Sep;
    return ((type == 1 || type == 2 || type == 3) && l2) || (type == 7 && l3);
}

// ---- writers ----

void PSOutputDev::writeRawToSink(const char *data, size_t len)
{
    // Goes past captureBuffer on purpose of its callers: text sent this way lands in the output at
    // once, ahead of anything still being captured.
    if (sink && len > 0) {
        sink->write(data, len);
    }
}

// Callback form of writeRawToSink. Here stream is the device itself, not the sink as in
// writeToSink, so the two functions cannot be swapped without changing the pointer passed with
// them.
void PSOutputDev::outputToSink(void *stream, const char *data, size_t len)
{
    static_cast<PSOutputDev *>(stream)->writeRawToSink(data, len);
}

void PSOutputDev::writePSBuf(const char *data, int length)
{
    if (length <= 0) {
        return;
    }
    // While a capture is active the text collects in the buffer and nothing reaches the sink from
    // here; whoever set the buffer decides where the text goes.
    if (captureBuffer) {
        captureBuffer->append(data, static_cast<size_t>(length));
    } else {
        writeRawToSink(data, static_cast<size_t>(length));
    }
}

// Measures the text with strlen, so s must not be null and output stops at the first zero byte.
// Data that may hold zero bytes has to go through writePSBuf with its length.
void PSOutputDev::writePS(const char *s)
{
    const size_t n = strlen(s);
    if (captureBuffer) {
        captureBuffer->append(s, n);
    } else {
        writeRawToSink(s, n);
    }
}

void PSOutputDev::writePSChar(char c)
{
    writePSBuf(&c, 1);
}

// Uses GooString's format syntax, with numbered fields such as {0:d}, not printf's. Literal
// braces, which PostScript procedures need, are doubled in that syntax. The argument list is
// consumed and must not be read again by the caller.
void PSOutputDev::writePSFmtV(const char *format, va_list args)
{
    if (captureBuffer) {
        captureBuffer->appendfv(format, args);
    } else {
        const GooString text = GooString::formatv(format, args);
        writeRawToSink(text.c_str(), text.size());
    }
}

void PSOutputDev::writePSFmt(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    writePSFmtV(format, args);
    va_end(args);
}

void PSOutputDev::writePSString(const std::string &s)
{
    const std::string text = psStringLiteral(s, true);
    writePSBuf(text.data(), static_cast<int>(text.size()));
}

void PSOutputDev::writePSName(const char *s)
{
    // A null name is treated as an empty one, so the conversion never receives a null pointer.
    const std::string text = psNameBody(s ? s : "");
    writePSBuf(text.data(), static_cast<int>(text.size()));
}

void PSOutputDev::writePSTextLine(const std::string &s)
{
    const std::string text = psTextLine(s);
    writePSBuf(text.data(), static_cast<int>(text.size()));
}

// ---- set-up ----

void PSOutputDev::postInit()
{
    // The setup is written at most once, whether a page or finish asks for it first. The flag is
    // set before the work, so a nested call returns at once.
    if (postInitDone || !ok) {
        return;
    }
    postInitDone = true;
    Catalog *catalog = doc->getCatalog();

    papers.clear();
    pagePaper.clear();
    // A negative width or height asks for each page's own size. The test must come before the
    // loop, because the loop raises paperWidth and paperHeight to the largest values met and they
    // soon stop being negative.
    perPagePaperSize = paperWidth < 0 || paperHeight < 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        const int pg = pages[i];
        Page *page = (pg >= 1 && pg <= doc->getNumPages()) ? doc->getPage(pg) : nullptr;
        // A page that cannot be fetched ends the per-page sizing: this entry takes the fallback
        // below, and the loop stops at the break.
        if (!page) {
            perPagePaperSize = false;
        }
        int w, h;
        if (page && perPagePaperSize) {
            const PDFRectangle *box = cropDisabled ? page->getMediaBox() : page->getCropBox();
            // Rounded up so that a fractional box still fits: a width of 595.2 becomes 596. The
            // saturating conversion keeps an absurdly large box from overflowing int.
            w = saturatingDoubleToInt(std::ceil(box->x2 - box->x1));
            h = saturatingDoubleToInt(std::ceil(box->y2 - box->y1));
            // A quarter turn exchanges the sides of the box: 612 by 792 at 90 degrees is handled
            // as 792 by 612.
            if (page->getRotate() == 90 || page->getRotate() == 270) {
                std::swap(w, h);
            }
        } else if (paperWidth < 0 || paperHeight < 0) {
            // Reached only while a dimension is still negative, that is, when no usable size was
            // given or found before this entry.
            w = 595;
            h = 842;
        } else {
            w = paperWidth;
            h = paperHeight;
        }
        // Width and height grow independently, so the result may match no single page. Starting
        // from -1 by -1, pages of 612 by 792 and 842 by 595 leave 842 by 792.
        if (w > paperWidth) {
            paperWidth = w;
        }
        if (h > paperHeight) {
            paperHeight = h;
        }
        const size_t index = findOrAddPaper(papers, w, h);
        // emplace keeps the first entry when the same page is listed twice.
        pagePaper.emplace(pg, static_cast<int>(index));
        // With one size for the whole job the first entry says it all, so pagePaper then holds no
        // entry for the later pages.
        if (!perPagePaperSize) {
            break;
        }
    }
    // Four zeros mean that no imageable area was given, and the whole paper is used. This has to
    // follow the loop, which settles the paper size.
    if (imageableX1 == 0 && imageableY1 == 0 && imageableX2 == 0 && imageableY2 == 0) {
        imageableX1 = 0;
        imageableY1 = 0;
        imageableX2 = paperWidth;
        imageableY2 = paperHeight;
    }
    std::vector<int> setupPages = pages;
    // A form is made from one page, so resources of the others are not set up. The resize cannot
    // grow the list, since init refuses an empty one.
    if (mode == psModeForm) {
        setupPages.resize(1);
    }

    writtenFontRefs.reserve(64);
    // The built-in names count as taken before any document font is handled.
    for (const char *name : baseFontNames) {
        definedFontNames.insert(name);
    }
    writtenImageRefs.clear();
    writtenFormRefs.clear();
    stateDepth = 0;
    tileFontDepth = 0;
    functionCounter = 0;

    // An unset format is derived from the level, and these choices already satisfy the checks that
    // follow. The conflict messages therefore arise only from a format that was set explicitly:
    // RGB8 with psLevel2 is kept, but becomes CMYK8 if overprint is simulated.
    if (!processColorFormatGiven) {
        switch (level) {
        case psLevel1: processColorFormat = splashModeMono8; break;
        case psLevel1Sep:
        case psLevel2Sep:
        case psLevel3Sep: processColorFormat = splashModeCMYK8; break;
        case psLevel2:
        case psLevel3: processColorFormat = simulateOverprint ? splashModeCMYK8 : splashModeRGB8; break;
        }
    }
    if (level == psLevel1) {
        if (processColorFormat != splashModeMono8) {
            error(configError, -1, "Conflicting settings between LanguageLevel=psLevel1 and processColorFormat. Resetting processColorFormat to MONO8.");
            processColorFormat = splashModeMono8;
        }
    } else if ((isSeparableLevel(level) || simulateOverprint) && processColorFormat != splashModeCMYK8) {
        error(configError, -1, "Conflicting settings between LanguageLevel and/or overprint simulation, and processColorFormat. Resetting processColorFormat to CMYK8.");
        processColorFormat = splashModeCMYK8;
    }

    embeddedFontList.clear();

    if (!manualControl) {
        // A listed page the document cannot give is never displayed, so it
        // is not counted; the boxes come from the first page that is.
        int displayable = 0;
        Page *page = nullptr;
        for (const int pg : pages) {
            if (Page *p = (pg >= 1 && pg <= doc->getNumPages()) ? doc->getPage(pg) : nullptr) {
                // Keeps the first page found; later ones only add to the count.
                page = page ? page : p;
                ++displayable;
            }
        }
        const char *title = psTitle ? psTitle->c_str() : nullptr;
        if (page) {
            writeHeader(displayable, page->getMediaBox(), page->getCropBox(), page->getRotate(), title);
        } else {
            // With no page to take boxes from, the header is still written, with a count of 0 and
            // a unit box, so that the sections after it have a document to belong to.
            error(syntaxError, -1, "Invalid page {0:d}", pages[0]);
            const PDFRectangle box(0, 0, 1, 1);
            writeHeader(0, &box, &box, 0, title);
        }
        // A form is meant to be embedded in another document, so the section comments that
        // structure a full document are left out around its prolog and setup.
        if (mode != psModeForm) {
            writePS("%%BeginProlog\n");
        }
        // Has to precede writeDocSetup, whose first output opens the zorb dictionary by name.
        writeZorbProcset();
        if (mode != psModeForm) {
            writePS("%%EndProlog\n");
            writePS("%%BeginSetup\n");
        }
        writeDocSetup(catalog, setupPages, duplex);
        if (mode != psModeForm) {
            writePS("%%EndSetup\n");
        }
    }
}

void PSOutputDev::writeHeader(int nPages, const PDFRectangle *mediaBox, const PDFRectangle *cropBox, int pageRotate, const char *title)
{
    PSHeaderInfo info;
    info.mode = mode;
    info.level = level;
    info.creator = creatorText;
    std::unique_ptr<GooString> docCreator = doc ? doc->getDocInfoStringEntry("Creator") : nullptr;
    if (docCreator && !docCreator->empty()) {
        info.creator += ". PDF Creator: ";
        // A leading FE FF marks the text as big-endian UTF-16, and each byte pair gives one unit:
        // 00 41 becomes 0x0041, the letter A. The casts to unsigned char stop bytes of 0x80 and
        // above from being sign-extended, and the loop bound drops an odd last byte. Text without
        // the mark is appended as it is.
        if (docCreator->size() >= 2 && static_cast<unsigned char>((*docCreator)[0]) == 0xfe && static_cast<unsigned char>((*docCreator)[1]) == 0xff) {
            std::u16string units;
            for (size_t i = 2; i + 1 < docCreator->size(); i += 2) {
                units.push_back(static_cast<char16_t>((static_cast<unsigned char>((*docCreator)[i]) << 8) | static_cast<unsigned char>((*docCreator)[i + 1])));
            }
            info.creator += utf16ToUtf8(units.c_str());
        } else {
            info.creator += *docCreator;
        }
    }
    // Declared outside the block because info.title only points to it; it has to live until
    // psDocumentHeader has run.
    std::string titleText;
    if (title) {
        titleText = title;
        info.title = &titleText;
    }
    info.papers = papers;
    info.paperWidth = paperWidth;
    info.paperHeight = paperHeight;
    info.perPagePaperSize = perPagePaperSize;
    info.binaryData = binaryData;
    info.numPages = nPages;
    info.rotate = pageRotate;
    // EPS output is bounded by the crop box, which is also remembered in the epsBox members; the
    // other modes report the media box.
    if (mode == psModeEPS) {
        epsBoxX1 = cropBox->x1;
        epsBoxY1 = cropBox->y1;
        epsBoxX2 = cropBox->x2;
        epsBoxY2 = cropBox->y2;
        info.box[0] = cropBox->x1;
        info.box[1] = cropBox->y1;
        info.box[2] = cropBox->x2;
        info.box[3] = cropBox->y2;
    } else {
        info.box[0] = mediaBox->x1;
        info.box[1] = mediaBox->y1;
        info.box[2] = mediaBox->x2;
        info.box[3] = mediaBox->y2;
    }
    const std::string text = psDocumentHeader(info);
    writePSBuf(text.data(), static_cast<int>(text.size()));
}

void PSOutputDev::writeZorbProcset()
{
    const std::string text = zorbProcset(level, level1SepSpotColors);
    writePSBuf(text.data(), static_cast<int>(text.size()));
}

// Makes the resources of pages, annotations and form fields available before any page is drawn,
// then writes the device setup. The resources go out inside the zorb dictionary, so the line that
// opens it must come first.
void PSOutputDev::writeDocSetup(Catalog *catalog, const std::vector<int> &pageList, bool duplexA)
{
    // In form mode zorb is looked up first, then the current dictionary is closed and zorb opened
    // in its place. The dictionary left on the operand stack is then opened too, with dup keeping
    // a reference to it there.
    writePS(mode == psModeForm ? "zorb end begin dup begin\n" : "zorb begin\n");
    for (const int pg : pageList) {
        Page *page = (pg >= 1 && pg <= doc->getNumPages()) ? doc->getPage(pg) : nullptr;
        if (!page) {
            // One bad page number costs only that page's resources; the rest of the list is still
            // set up.
            error(syntaxError, -1, "Failed writing resources for page {0:d}", pg);
            continue;
        }
        if (Dict *resDict = page->getResourceDict()) {
            setupResources(resDict);
        }
        // An annotation's appearance draws with its own resource dictionary, so the page's
        // resources alone would not cover it.
        if (Annots *annots = page->getAnnots()) {
            for (Annot *annot : annots->getAnnots()) {
                Object obj = annot->getAppearanceResDict();
                if (obj.isDict()) {
                    setupResources(obj.getDict());
                }
            }
        }
    }
    if (catalog) {
        // The form's default resources, under DR, can be named by field appearances without being
        // listed on a page; a field may also carry a DR of its own.
        Object *acroForm = catalog->getAcroForm();
        if (acroForm && acroForm->isDict()) {
            Object dr = acroForm->getDict()->lookup("DR");
            if (dr.isDict()) {
                setupResources(dr.getDict());
            }
            Object fields = acroForm->getDict()->lookup("Fields");
            if (fields.isArray()) {
                for (int i = 0; i < fields.arrayGetLength(); ++i) {
                    Object field = fields.arrayGet(i);
                    if (field.isDict()) {
                        Object fieldDR = field.dictLookup("DR");
                        if (fieldDR.isDict()) {
                            setupResources(fieldDR.getDict());
                        }
                    }
                }
            }
        }
    }
    if (mode == psModePS && !manualControl) {
        writePSFmt("{0:s} pdfSetup\n", duplexA ? "true" : "false");
        // With per-page sizes there is no single paper to select for the whole document.
        if (!perPagePaperSize) {
            writePSFmt("{0:d} {1:d} pdfSetupPaper\n", paperWidth, paperHeight);
        }
    }
    if ((mode == psModePS || mode == psModeEPS) && writeOPIComments) {
        // Records the transformation in force at setup time, before any page changes it.
        writePS("/opiMatrix matrix currentmatrix def\n");
    }
    // Comes last so that the custom code runs with the setup complete; 0 stands in for a page
    // number, as no page is involved.
    writeCustomCode(psOutCustomDocSetup, 0);
}

void PSOutputDev::writeCustomCode(PSOutCustomCodeLocation loc, int page)
{
    if (!customCodeCallback) {
        return;
    }
    // Ownership of the returned text passes to this function, so the callback must allocate it
    // with new. Null means there is nothing to insert.
    GooString *text = customCodeCallback(this, loc, page, customCodeData);
    if (text) {
        writePSBuf(text->c_str(), static_cast<int>(text->size()));
        delete text;
    }
}

// Reports the fonts, process colours and custom colours recorded so far, so it gives the full
// picture only after the last page has been closed.
void PSOutputDev::writeTrailer()
{
    PSTrailerInfo info;
    info.mode = mode;
    info.level = level;
    info.embeddedFontList = embeddedFontList;
    info.processColorsUsed = processColorsUsed;
    info.customColors.assign(customColors.begin(), customColors.end());
    const std::string text = psDocumentTrailer(info);
    writePSBuf(text.data(), static_cast<int>(text.size()));
}

void PSOutputDev::writePageTrailer()
{
    if (mode != psModeForm) {
        writePS("pdfEndPage\n");
    }
}

// ---- the use graph of preloaded resources ----

bool PSOutputDev::noteResourceUse(char kind, Ref id)
{
    // Returns true if the use may go ahead. Outside a definition there is no user to record, so
    // nothing can form a cycle.
    if (resourcesBeingDefined.empty()) {
        return true;
    }
    const ResourceKey from = resourcesBeingDefined.back();
    const ResourceKey to { kind, id };
    // Does the used resource reach the one being defined?
    std::set<ResourceKey> seen;
    // Walks from the used resource along the recorded uses. If 5 was recorded as using 7 and 7,
    // while being defined, now uses 5, the walk goes from 5 to 7 and finds the cycle. A resource
    // that uses itself directly is caught at the first step.
    std::vector<ResourceKey> todo { to };
    bool cycle = false;
    while (!todo.empty() && !cycle) {
        const ResourceKey k = todo.back();
        todo.pop_back();
        if (k == from) {
            cycle = true;
            break;
        }
        // Resources shared by several users are expanded once, which keeps the walk short.
        if (!seen.insert(k).second) {
            continue;
        }
        auto it = resourceUses.find(k);
        if (it != resourceUses.end()) {
            todo.insert(todo.end(), it->second.begin(), it->second.end());
        }
    }
    if (cycle) {
        // The message appears once for each pair, however often the same use is met.
        if (reportedCycles.insert({ from, to }).second) {
            error(syntaxError, -1, "Resource {0:d} {1:d} uses itself; the use is dropped", id.num, id.gen);
        }
        return false;
    }
    // Recorded only when no cycle was found, so the stored graph stays free of cycles and later
    // walks can rely on it.
    resourceUses[from].insert(to);
    return true;
}
