#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"
#include "document/Catalog.h"
#include "syntax/XRef.h"

class BaseStream;
class GooFile;
class Hints;
class Linearization;
class Page;
class PageAttrs;
class SecurityHandler;

// Why a document did not open (or what a save operation met).
enum DocumentErrorCode : int
{
    errNone = 0,
    errOpenFile = 1,
    errBadCatalog = 2,
    errDamaged = 3,
    errEncrypted = 4,
    errFileIO = 10,
    errFileChangedSinceOpen = 11,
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
    // Page n read through the hint tables; the caller owns it.
    std::unique_ptr<Page> parsePage(int n);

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
    bool ok = false;
    int errCode = errNone;
    int fopenErrno = 0;
    // -1 until searched; 0 when searched and not found.
    long long startXRefPos = -1;
    std::recursive_mutex mutex;
};
