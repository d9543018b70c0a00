#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "document/Catalog.h"
#include "syntax/DocumentErrorCode.h"
#include "syntax/XRef.h"

class Annot;
class AnnotColor;
class AnnotWidget;
class FormFieldSignature;
class FormWidget;
class GfxFontCache;
class BaseStream;
class GooFile;
class Hints;
class Linearization;
class OutStream;
class OutputDev;
class Links;
class Page;
class PageAttrs;
struct PageExport;
class SecurityHandler;
struct PDFRectangle;

// How saveAs writes a document.
enum PDFWriteMode : int
{
    // An unchanged copy when nothing was edited, else an incremental update.
    standardWrite = 0,
    // A complete rewrite.
    forcedRewrite = 1,
    // An incremental update even when nothing was edited.
    forcedIncremental = 2,
};

enum DocumentSubtype : int
{
    subtypeNull = 0,
    subtypePDFA = 1,
    subtypePDFE = 2,
    subtypePDFUA = 3,
    subtypePDFVT = 4,
    subtypePDFX = 5,
    subtypeNone = 6,
};

// 1 to 8 are the part numbers (PDF/X parts mapped, see extractPDFSubtype).
enum DocumentSubtypePart : int
{
    subtypePartNull = 0,
    subtypePartNone = 9,
};

enum DocumentSubtypeConformance : int
{
    subtypeConfNull = 0,
    subtypeConfA = 1,
    subtypeConfB = 2,
    subtypeConfG = 3,
    subtypeConfN = 4,
    subtypeConfP = 5,
    subtypeConfPG = 6,
    subtypeConfU = 7,
    subtypeConfNone = 8,
};

// One open PDF document. Construction never fails outright: read isOk and
// getErrorCode afterwards. A document that did not open (for instance one
// whose passwords do not open it, error code 4) stays a valid, locked
// object. The document owns its stream, cross-reference table, security
// handler and catalog.
class VELDRIN_EXPORT PDFDoc
{
public:
    // Opens the file read-only.
    explicit PDFDoc(std::unique_ptr<GooString> &&fileNameA, const std::optional<GooString> &ownerPassword = {},
                    const std::optional<GooString> &userPassword = {}, const std::function<void()> &xrefReconstructedCallback = {});
    // Takes ownership of strA.
    explicit PDFDoc(BaseStream *strA, const std::optional<GooString> &ownerPassword = {}, const std::optional<GooString> &userPassword = {},
                    const std::function<void()> &xrefReconstructedCallback = {});
    // An empty document: no stream, table or catalog.
    PDFDoc();
    ~PDFDoc();
    PDFDoc(const PDFDoc &) = delete;
    PDFDoc &operator=(const PDFDoc &) = delete;

    // An empty document that carries only an error code and a file name.
    static std::unique_ptr<PDFDoc> ErrorPDFDoc(int errorCode, std::unique_ptr<GooString> &&fileNameA);

    bool isOk() const { return ok; }
    int getErrorCode() const { return errCode; }
    int getFopenErrno() const { return fopenErrno; }
    const GooString *getFileName() const { return fileName.get(); }
    BaseStream *getBaseStream() const { return str.get(); }
    XRef *getXRef() const { return xref.get(); }
    Catalog *getCatalog() const { return catalog.get(); }
    // The outline items, read on first use; the catalog owns them.
    Outline *getOutline() { return catalog ? catalog->getOutlineItems() : nullptr; }
    int getPDFMajorVersion() const { return pdfMajorVersion; }
    int getPDFMinorVersion() const { return pdfMinorVersion; }
    DocumentSubtype getPDFSubtype() const { return pdfSubtype; }
    DocumentSubtypePart getPDFSubtypePart() const { return pdfPart; }
    DocumentSubtypeConformance getPDFSubtypeConformance() const { return pdfConformance; }

    // Pages.
    int getNumPages();
    // Page n (1-based), owned by the document or its catalog; null when it
    // does not exist.
    Page *getPage(int n);
    // The link annotations of the 1-based page; empty when it does not
    // exist (annotations/PageAnnots.cc).
    std::unique_ptr<Links> getLinks(int page);
    void processLinks(OutputDev *out, int page);
    // Whether the document holds any JavaScript that the scan of every page
    // finds (forms/PDFDocJavascript.cc); nothing is run.
    bool hasJavascript();
    // Page n read through the hint tables; the caller owns it.
    std::unique_ptr<Page> parsePage(int n);

    // Display (interpreter/PageDisplay.cc); missing pages draw nothing.
    void displayPage(OutputDev *out, int page, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, bool printing, bool (*abortCheckCbk)(void *data) = nullptr, void *abortCheckCbkData = nullptr,
                     bool (*annotDisplayDecideCbk)(Annot *annot, void *user_data) = nullptr, void *annotDisplayDecideCbkData = nullptr, bool copyXRef = false);
    void displayPages(OutputDev *out, int firstPage, int lastPage, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, bool printing, bool (*abortCheckCbk)(void *data) = nullptr,
                      void *abortCheckCbkData = nullptr, bool (*annotDisplayDecideCbk)(Annot *annot, void *user_data) = nullptr, void *annotDisplayDecideCbkData = nullptr);
    void displayPageSlice(OutputDev *out, int page, double hDPI, double vDPI, int rotate, bool useMediaBox, bool crop, bool printing, int sliceX, int sliceY, int sliceW, int sliceH,
                          bool (*abortCheckCbk)(void *data) = nullptr, void *abortCheckCbkData = nullptr, bool (*annotDisplayDecideCbk)(Annot *annot, void *user_data) = nullptr,
                          void *annotDisplayDecideCbkData = nullptr, bool copyXRef = false);

    // The fonts display passes share (fonts/GfxFontCache.cc); created on
    // first use.
    GfxFontCache *getFontCache();

    // Signature fields and signing are defined in forms/PDFDocSignatureFields.cc,
    // forms/PDFDocSignatureEntry.cc and forms/PDFDocSigning.cc.
    // Every signature field once: the form's tree first, then the pages'
    // widgets in page order; the form or the pages own them.
    std::vector<FormFieldSignature *> getSignatureFields();

    // Signing (forms/PDFDocSignatureEntry.cc).
    struct CreatedSignatureField
    {
        Ref ref;
        AnnotWidget *widget; // one reference held by the record
        FormWidget *formWidget; // owned by field; null when it has none
        std::unique_ptr<FormFieldSignature> field;

        CreatedSignatureField();
        CreatedSignatureField(CreatedSignatureField &&other) noexcept;
        CreatedSignatureField &operator=(CreatedSignatureField &&other) = delete;
        ~CreatedSignatureField();
    };
    // A visible signature field and widget on page; empty when the image
    // cannot be embedded or no font suits the texts.
    std::optional<CreatedSignatureField> createSignature(Page *page, std::unique_ptr<GooString> &&partialFieldName,
                                                         const PDFRectangle &rect, const GooString &signatureText,
                                                         const GooString &signatureTextLeft, double fontSize, double leftFontSize,
                                                         std::unique_ptr<AnnotColor> &&fontColor, double borderWidth,
                                                         std::unique_ptr<AnnotColor> &&borderColor,
                                                         std::unique_ptr<AnnotColor> &&backgroundColor, const std::string &imagePath);
    // Writes a signed copy to saveFilename through a temporary field that is
    // taken out of this document again; empty on success, else the code.
    std::optional<int> sign(const std::string &saveFilename, const std::string &certNickname, const std::string &password,
                            std::unique_ptr<GooString> &&partialFieldName, int page, const PDFRectangle &rect,
                            const GooString &signatureText, const GooString &signatureTextLeft, double fontSize,
                            double leftFontSize, std::unique_ptr<AnnotColor> &&fontColor, double borderWidth,
                            std::unique_ptr<AnnotColor> &&borderColor, std::unique_ptr<AnnotColor> &&backgroundColor,
                            const GooString *reason, const GooString *location, const std::string &imagePath,
                            const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword);

    // Linearization.
    bool isLinearized(bool tryingToReconstruct = false);
    Linearization *getLinearization();
    bool checkLinearization();
    Hints *getHints();

    // The document information dictionary: a copy of the string entry key,
    // or null.
    std::unique_ptr<GooString> getDocInfoStringEntry(const char *key);
    // Sets entry key; a null or empty value, or a bare UTF-16 byte-order
    // mark, removes it (and Info itself once it is empty).
    void setDocInfoStringEntry(const char *key, std::unique_ptr<GooString> value);
    // The two file identifiers as 32 lower-case hexadecimal digits; either
    // output may be null. False unless every requested one is a 16-byte
    // string.
    bool getID(GooString *permanentId, GooString *updateId) const;

    // Encryption and permissions, as the cross-reference table answers them.
    // A document that did not open because of its encryption answers
    // encrypted, with no permissions.
    bool isEncrypted() const { return xref && xref->isEncrypted(); }
    bool okToPrint(bool ignoreOwnerPW = false) const { return xref && xref->okToPrint(ignoreOwnerPW); }
    bool okToPrintHighRes(bool ignoreOwnerPW = false) const { return xref && xref->okToPrintHighRes(ignoreOwnerPW); }
    bool okToChange(bool ignoreOwnerPW = false) const { return xref && xref->okToChange(ignoreOwnerPW); }
    bool okToCopy(bool ignoreOwnerPW = false) const { return xref && xref->okToCopy(ignoreOwnerPW); }
    bool okToAddNotes(bool ignoreOwnerPW = false) const { return xref && xref->okToAddNotes(ignoreOwnerPW); }
    bool okToFillForm(bool ignoreOwnerPW = false) const { return xref && xref->okToFillForm(ignoreOwnerPW); }
    bool okToAccessibility(bool ignoreOwnerPW = false) const { return xref && xref->okToAccessibility(ignoreOwnerPW); }
    bool okToAssemble(bool ignoreOwnerPW = false) const { return xref && xref->okToAssemble(ignoreOwnerPW); }

    // Saving (PDFDocSave.cc). Results are DocumentErrorCode values. A named
    // file is written to a temporary file beside it and renamed over it only
    // when everything was written; the source is never touched.
    int saveAs(const GooString &name, PDFWriteMode mode = standardWrite);
    int saveAs(OutStream *outStr, PDFWriteMode mode = standardWrite);
    int saveWithoutChangesAs(const GooString &name);
    int saveWithoutChangesAs(OutStream *outStr);
    int saveIncrementalUpdate(OutStream *outStr);
    int saveCompleteRewrite(OutStream *outStr);
    // A new file holding page pageNo; the open document is not changed.
    int savePageAs(const GooString &name, int pageNo);
    // Stores page pageNo with explicit boxes and rotation as an edit.
    bool replacePageDict(int pageNo, int rotate, const PDFRectangle *mediaBox, const PDFRectangle *cropBox);

    // Page-export marking: records in xRef (at number + numOffset) every
    // object the dictionary needs; countRef counts how often each was
    // followed. Objects the export changes (annotation P entries, arrays
    // without the annotations of other pages) are stored in xRef's entries,
    // never in the document.
    bool markPageObjects(Dict *pageDict, XRef *xRef, XRef *countRef, unsigned int numOffset, int oldRefNum, int newRefNum,
                         std::set<Dict *> *alreadyMarkedDicts = nullptr);
    // True when elements were removed; a direct array in *annotsObj is then
    // replaced by the shortened copy.
    bool markAnnotations(Object *annotsObj, XRef *xRef, XRef *countRef, unsigned int numOffset, int oldPageNum, int newPageNum,
                         std::set<Dict *> *alreadyMarkedDicts = nullptr);
    void markAcroForm(Object *afObj, XRef *xRef, XRef *countRef, unsigned int numOffset, int oldPageNum, int newPageNum);
    // Writes every object recorded in xRef from numOffset on; the count.
    int writePageObjects(OutStream *outStr, XRef *xRef, unsigned int numOffset, bool combine = false);

    // Object serialisation (PDFDocWriter.cc); fileKey null writes in clear.
    static void writeObject(Object *obj, OutStream *outStr, XRef *xRef, unsigned int numOffset, unsigned char *fileKey,
                            CryptAlgorithm encAlgorithm, int keyLength, Ref ref, std::set<Dict *> *alreadyWrittenDicts = nullptr);
    static void writeObject(Object *obj, OutStream *outStr, XRef *xRef, unsigned int numOffset, unsigned char *fileKey,
                            CryptAlgorithm encAlgorithm, int keyLength, int objNum, int objGen,
                            std::set<Dict *> *alreadyWrittenDicts = nullptr);
    static void writeDictionary(Dict *dict, OutStream *outStr, XRef *xRef, unsigned int numOffset, unsigned char *fileKey,
                                CryptAlgorithm encAlgorithm, int keyLength, Ref ref, std::set<Dict *> *alreadyWrittenDicts);
    static void writeString(const GooString *s, OutStream *outStr, const unsigned char *fileKey, CryptAlgorithm encAlgorithm,
                            int keyLength, Ref ref);
    static void writeStream(Stream *str, OutStream *outStr);
    static void writeRawStream(Stream *str, OutStream *outStr);
    // The offset of the header, read before it is written.
    static long long writeObjectHeader(Ref *ref, OutStream *outStr);
    static void writeObjectFooter(OutStream *outStr);
    static void writeHeader(OutStream *outStr, int major, int minor);
    // The name with its delimiters, blanks and non-ASCII bytes as #xx.
    static std::string sanitizedName(const std::string &name);
    static Object createTrailerDict(int uxrefSize, bool incrUpdate, long long startxRef, Ref *root, XRef *xref, const char *fileName,
                                    long long fileSize);
    static void writeXRefTableTrailer(Object &&trailerDict, XRef *uxref, bool writeAllEntries, long long uxrefOffset,
                                      OutStream *outStr, XRef *xref);
    static void writeXRefStreamTrailer(Object &&trailerDict, XRef *uxref, Ref *uxrefStreamRef, long long uxrefOffset,
                                       OutStream *outStr, XRef *xref);

    // Opening steps, public for callers that check a file themselves.
    void checkHeader();
    long long getStartXRef(bool tryingToReconstruct = false);
    long long getMainXRefEntriesOffset(bool tryingToReconstruct = false);
    void extractPDFSubtype();
    // Whether the file ends with "%%EOF"; error code 3 when not.
    bool checkFooter();
    // Leading decimal digits of text, stopping before the value would pass
    // 2^63-1; 0 without digits.
    static long long strToLongLong(const char *text);

private:
    // Page export (PDFDocPageExport.cc): savePageAs first marks every object
    // the page needs, then writes them with the new catalog, Pages node and
    // page.
    int markPageExport(PageExport *e);
    void writePageExport(PageExport *e, OutStream *outStr, const GooString &name);
    // Saving helpers (PDFDocSave.cc).
    bool sourceChangedSinceOpen() const;
    // Copies the bytes the document was opened from; lastByte receives the
    // last one copied (EOF for none).
    int copySource(OutStream *outStr, int *lastByte = nullptr);
    void writeXRefTableTrailer(long long uxrefOffset, XRef *uxref, bool writeAllEntries, int uxrefSize, OutStream *outStr,
                               bool incrUpdate);
    bool markObject(Object *obj, XRef *xRef, XRef *countRef, unsigned int numOffset, int oldRefNum, int newRefNum,
                    std::set<Dict *> *alreadyMarkedDicts);
    bool markDictionary(Dict *dict, XRef *xRef, XRef *countRef, unsigned int numOffset, int oldRefNum, int newRefNum,
                        std::set<Dict *> *alreadyMarkedDicts);

    bool setup(const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword,
               const std::function<void()> &xrefReconstructedCallback);
    bool checkEncryption(const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword);
    // Whether the stream length equals the linearization dictionary's L.
    bool hasLinearizedLength();
    // Page n from the page cache, parsed through the hint tables on first
    // use; null when that fails. Called with the document lock held.
    Page *hintedPage(int n);
    // The object num with the generation its table entry gives.
    Object fetchWithTableGeneration(int num, Ref *ref);
    // The attributes of a page reached without the tree walk: those its
    // Parent chain passes down, then its own.
    static std::unique_ptr<PageAttrs> inheritedAttrs(Dict *pageDict);

    std::unique_ptr<GooString> fileName;
    std::unique_ptr<GooFile> file;
    std::unique_ptr<BaseStream> str;
    int pdfMajorVersion = 0;
    int pdfMinorVersion = 0;
    DocumentSubtype pdfSubtype = subtypeNull;
    DocumentSubtypePart pdfPart = subtypePartNull;
    DocumentSubtypeConformance pdfConformance = subtypeConfNull;
    std::unique_ptr<Linearization> linearization;
    // 0 not examined yet, 1 valid, 2 invalid.
    int linearizationState = 0;
    std::unique_ptr<XRef> xref;
    std::unique_ptr<SecurityHandler> secHdlr;
    std::unique_ptr<Catalog> catalog;
    std::unique_ptr<Hints> hints;
    std::vector<std::unique_ptr<Page>> pageCache;
    std::once_flag fontCacheOnce;
    std::shared_ptr<GfxFontCache> fontCache;
    bool ok = false;
    int errCode = errNone;
    int fopenErrno = 0;
    // -1 until searched; 0 when searched and not found.
    long long startXRefPos = -1;
    std::recursive_mutex mutex;
};
