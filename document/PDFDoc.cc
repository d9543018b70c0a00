/*
 * Opens a document from a file or a caller's stream and serves its pages, Info strings, file ID
 * and PDF/A-style subtype. Setup runs in a fixed order: the header fixes where offsets count from,
 * the startxref value locates the cross-reference table, decryption is attached to that table, and
 * then the catalog is read through it. A damaged table or catalog gets a further attempt before an
 * error code is recorded. Pages come from the hint tables when the file is linearized and its
 * stated length matches, otherwise from the catalog. The lazily built linearization and hint
 * objects share one mutex, which nested calls lock again, so it has to be recursive.
 */
#include "document/PDFDoc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unordered_set>

#include "base/Error.h"
#include "base/GooFile.h"
#include "document/Hints.h"
#include "document/Linearization.h"
#include "document/Page.h"
#include "syntax/Dict.h"
#include "syntax/Lexer.h"
#include "syntax/SecurityHandler.h"
#include "syntax/Stream.h"

namespace {

constexpr int headerSearchSize = 1024;
constexpr int linearizationSearchSize = 1024;
constexpr int xrefSearchSize = 1024;
constexpr long long startxrefTailSize = 24576;
// Successive 1024-byte windows share 16 bytes, so the 9-byte word "startxref" lies whole in at
// least one of them even when it crosses a window edge.
constexpr int xrefWindowStep = 1008;

// Up to n bytes from the stream's position; the count read.
int readUpTo(Stream *str, char *buf, int n)
{
    // getChars may deliver less than asked, so the loop goes on until n bytes are in or a call
    // yields nothing. The buffer gets no terminator here; callers that need one reserve an extra
    // byte.
    if (str->supportsGetChars()) {
        int total = 0;
        while (total < n) {
            const int got = str->getChars(n - total, reinterpret_cast<unsigned char *>(buf + total));
            if (got <= 0) {
                break;
            }
            total += got;
        }
        return total;
    }
    int total = 0;
    // The count is tested before the read, so no byte beyond the n-th is consumed.
    for (int c; total < n && (c = str->getChar()) != EOF;) {
        buf[total++] = static_cast<char>(c);
    }
    return total;
}

bool isHeaderSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Plain ranges keep the test independent of the locale and valid for negative char values, which
// the <cctype> functions do not accept.
bool isAsciiAlpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The position of the digit after the first "PDF/<family>-" at or after
// from that a digit follows; npos when there is none. The families are
// those of the subtype version entries.
size_t findSubtypeDigit(const std::string &text, size_t from)
{
    static constexpr std::string_view families[] = { "A", "X", "VT", "E", "UA" };
    // A match of "PDF/" guarantees four characters, so family is at most text.size() and compare
    // cannot throw. The search resumes one character after a match that no family fits.
    for (size_t at = text.find("PDF/", from); at != std::string::npos; at = text.find("PDF/", at + 1)) {
        const size_t family = at + 4;
        for (std::string_view name : families) {
            const size_t dash = family + name.size();
            if (text.compare(family, name.size(), name) == 0 && dash + 1 < text.size() && text[dash] == '-' && isAsciiDigit(text[dash + 1])) {
                return dash + 1;
            }
        }
    }
    return std::string::npos;
}

// The letters (at most maxLetters) that follow position pos.
std::string lettersAt(const std::string &text, size_t pos, size_t maxLetters)
{
    // pos may equal the text size, which yields an empty string; a larger pos would make substr
    // throw.
    size_t end = pos;
    while (end < text.size() && end - pos < maxLetters && isAsciiAlpha(text[end])) {
        ++end;
    }
    return text.substr(pos, end - pos);
}

// Maps the digit and year of a PDF/X version to the part value. Digits 1 and 3 are split by year:
// 1 gives 4 for 2003 and otherwise 1, and 3 gives 6 for 2003 and otherwise 3. A missing year
// arrives as 0 and takes the otherwise branch.
int pdfXPart(int digit, int year)
{
    switch (digit) {
    case 1:
        return year == 2003 ? 4 : 1;
    case 2:
        return 5;
    case 3:
        return year == 2003 ? 6 : 3;
    case 4:
        return 7;
    case 5:
        return 8;
    default:
        return subtypePartNone;
    }
}

// Reads the digit, skips up to two letters and an optional colon, then takes four digits as the
// year. "PDF/X-1a:2003" gives digit 1 and year 2003, hence part 4; "PDF/A-2b" gives 2 directly,
// since the year matters only for PDF/X.
DocumentSubtypePart subtypePart(const std::string &text, DocumentSubtype family)
{
    const size_t digitPos = findSubtypeDigit(text, 0);
    if (digitPos == std::string::npos) {
        return subtypePartNone;
    }
    const int digit = text[digitPos] - '0';
    size_t pos = digitPos + 1 + lettersAt(text, digitPos + 1, 2).size();
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
    }
    int year = 0;
    // Exactly four digits are checked and converted, so stoi can neither throw nor overflow.
    if (pos + 4 <= text.size() && std::all_of(text.begin() + static_cast<long>(pos), text.begin() + static_cast<long>(pos + 4), isAsciiDigit)) {
        year = std::stoi(text.substr(pos, 4));
    }
    return static_cast<DocumentSubtypePart>(family == subtypePDFX ? pdfXPart(digit, year) : digit);
}

// Looks for the first version with letters after its digit and maps them without regard to case.
// In "PDF/X-4 PDF/A-2u" the 4 has no letters, so the search moves on and finds "u". An unknown run
// of letters ends the search with a warning.
DocumentSubtypeConformance subtypeConformance(const std::string &text)
{
    static constexpr std::pair<std::string_view, DocumentSubtypeConformance> levels[] = {
        { "a", subtypeConfA }, { "b", subtypeConfB }, { "g", subtypeConfG }, { "n", subtypeConfN },
        { "p", subtypeConfP }, { "pg", subtypeConfPG }, { "u", subtypeConfU },
    };
    for (size_t digitPos = findSubtypeDigit(text, 0); digitPos != std::string::npos; digitPos = findSubtypeDigit(text, digitPos)) {
        // Three letters are read although the longest level has two, so a longer run such as "pgx"
        // is rejected instead of being taken for "pg".
        std::string letters = lettersAt(text, digitPos + 1, 3);
        if (letters.empty()) {
            continue;
        }
        GooString::lowerCase(letters);
        for (const auto &[name, level] : levels) {
            if (letters == name) {
                return level;
            }
        }
        error(syntaxWarning, -1, "Unexpected pdf subtype {0:s}", letters.c_str());
        return subtypeConfNone;
    }
    return subtypeConfNone;
}

// Replaces the contents of out with two lowercase digits per byte, so byte 0x4f becomes "4f".
void appendHex(const GooString *bytes, GooString *out)
{
    static constexpr char digits[] = "0123456789abcdef";
    out->clear();
    for (char c : *bytes) {
        // Without the unsigned conversion, a byte above 0x7f could be negative and index outside
        // the digit table.
        const unsigned char b = static_cast<unsigned char>(c);
        out->push_back(digits[b >> 4]);
        out->push_back(digits[b & 0xf]);
    }
}

} // namespace

PDFDoc::PDFDoc() = default;

PDFDoc::PDFDoc(std::unique_ptr<GooString> &&fileNameA, const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword,
               const std::function<void()> &xrefReconstructedCallback)
    : fileName(std::move(fileNameA))
{
    file = fileName ? GooFile::open(fileName->toStr()) : nullptr;
    if (!file) {
        // errno is saved at once, because the error report that follows may change it.
        fopenErrno = errno;
        error(ioError, -1, "Couldn't open file '{0:t}': {1:s}.", fileName.get(), std::strerror(fopenErrno));
        errCode = errOpenFile;
        return;
    }
    str = std::make_unique<FileStream>(file.get(), 0, false, file->size(), Object::null());
    ok = setup(ownerPassword, userPassword, xrefReconstructedCallback);
}

// Takes ownership of strA, which must not be null. The file name is copied from the stream when it
// has one.
PDFDoc::PDFDoc(BaseStream *strA, const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword,
               const std::function<void()> &xrefReconstructedCallback)
    : str(strA)
{
    if (const GooString *sourceName = str->getSourceFileName()) {
        fileName = sourceName->copy();
    }
    ok = setup(ownerPassword, userPassword, xrefReconstructedCallback);
}

// The order is deliberate: the table, hints and linearization were built on the raw stream pointer
// and go before str, and a FileStream was given the raw file pointer, so file goes after str.
PDFDoc::~PDFDoc()
{
    secHdlr.reset();
    catalog.reset();
    xref.reset();
    hints.reset();
    linearization.reset();
    str.reset();
    while (!pageCache.empty()) {
        pageCache.pop_back();
    }
    file.reset();
    fileName.reset();
}

// Builds a document that carries only an error code and a name. With no stream, table or catalog,
// getNumPages gives 0, getPage gives null and getID gives false.
std::unique_ptr<PDFDoc> PDFDoc::ErrorPDFDoc(int errorCode, std::unique_ptr<GooString> &&fileNameA)
{
    auto doc = std::make_unique<PDFDoc>();
    doc->errCode = errorCode;
    doc->fileName = std::move(fileNameA);
    return doc;
}

// Runs the opening steps in dependency order and stops at the first that fails, leaving the reason
// in errCode. The mutex stays held throughout, including in the helpers that lock it again.
bool PDFDoc::setup(const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword,
                   const std::function<void()> &xrefReconstructedCallback)
{
    std::scoped_lock locked(mutex);

    if (str->getDataLength() <= 0) {
        error(syntaxError, -1, "Document stream is empty");
        errCode = errDamaged;
        return false;
    }
    // A direction of -1 counts from the end, so this seeks to the end; a negative position
    // afterwards means the stream cannot seek.
    str->setPos(0, -1);
    if (str->getPos() < 0) {
        error(syntaxError, -1, "Document base stream is not seekable");
        errCode = errFileIO;
        return false;
    }
    if (!str->reset()) {
        error(syntaxError, -1, "Document base stream reset failure");
        errCode = errFileIO;
        return false;
    }

    // This reads from the position reset has just set, and it may move the start of the stream, so
    // it has to precede the steps that work with file offsets.
    checkHeader();

    bool wasReconstructed = false;
    const long long startXRef = getStartXRef();
    const long long mainXRefEntriesOffset = getMainXRefEntriesOffset();
    xref = std::make_unique<XRef>(str.get(), startXRef, mainXRefEntriesOffset, &wasReconstructed, false, xrefReconstructedCallback);
    if (!xref->isOk() && wasReconstructed) {
        // Clearing the cached position makes getStartXRef compute it anew. The retry also accepts
        // a linearization dictionary whose length does not match the file, which can change both
        // offsets.
        startXRefPos = -1;
        const long long retryStartXRef = getStartXRef(true);
        const long long retryMainXRefEntriesOffset = getMainXRefEntriesOffset(true);
        // A table is a function of these two offsets: the same ones would
        // rebuild the same failed table and report every fault of the file
        // a second time.
        if (retryStartXRef != startXRef || retryMainXRefEntriesOffset != mainXRefEntriesOffset) {
            xref.reset();
            xref = std::make_unique<XRef>(str.get(), retryStartXRef, retryMainXRefEntriesOffset, &wasReconstructed, false, xrefReconstructedCallback);
        }
    }
    if (!xref->isOk()) {
        error(syntaxError, -1, "Couldn't read xref table");
        errCode = xref->getErrorCode() != errNone ? xref->getErrorCode() : errDamaged;
        return false;
    }

    // Decryption has to be in place before the catalog and the Info strings are read through the
    // table.
    if (!checkEncryption(ownerPassword, userPassword)) {
        errCode = errEncrypted;
        return false;
    }

    catalog = std::make_unique<Catalog>(this);
    // A table already rebuilt by scanning is not scanned again, since a second pass would read the
    // same bytes.
    if (!catalog->isOk() && !wasReconstructed) {
        // One rebuild by scanning the whole file; the rebuilt table keeps
        // the decryption set up above.
        catalog.reset();
        xref.reset();
        xref = std::make_unique<XRef>(str.get(), 0, 0, nullptr, true, xrefReconstructedCallback);
        if (secHdlr) {
            secHdlr->setXRefEncryption(xref.get());
        }
        catalog = std::make_unique<Catalog>(this);
    }
    if (!catalog->isOk()) {
        error(syntaxError, -1, "Couldn't read page catalog");
        errCode = errBadCatalog;
        return false;
    }
    extractPDFSubtype();
    return true;
}

void PDFDoc::checkHeader()
{
    pdfMajorVersion = 0;
    pdfMinorVersion = 0;

    char buf[headerSearchSize + 1];
    const int n = readUpTo(str.get(), buf, headerSearchSize);
    buf[n] = '\0';
    const std::string_view bytes(buf, static_cast<size_t>(n));
    // The last byte read is left out of the search, so at least one byte follows any "%PDF-"
    // found. This is why fewer than 6 bytes cannot qualify.
    const size_t header = n >= 6 ? bytes.substr(0, static_cast<size_t>(n - 1)).find("%PDF-") : std::string_view::npos;
    if (header == std::string_view::npos) {
        error(syntaxWarning, -1, "May not be a PDF file (continuing anyway)");
        return;
    }
    // Bytes ahead of the header are dropped from the numbering: with "%PDF-" at byte 12, the
    // stream now starts at byte 12.
    str->moveStart(static_cast<long long>(header));

    // The version is the run of non-separators after "%PDF-", with leading separators skipped, so
    // "%PDF-1.7" followed by a newline gives "1.7". When there is no such run, both version
    // numbers stay 0.
    size_t tokenStart = header + 5;
    while (tokenStart < bytes.size() && isHeaderSeparator(bytes[tokenStart])) {
        ++tokenStart;
    }
    size_t tokenEnd = tokenStart;
    while (tokenEnd < bytes.size() && !isHeaderSeparator(bytes[tokenEnd])) {
        ++tokenEnd;
    }
    if (tokenEnd == tokenStart) {
        error(syntaxWarning, -1, "May not be a PDF file (continuing anyway)");
        return;
    }
    const std::string token(bytes.substr(tokenStart, tokenEnd - tokenStart));
    scanVersionNumbers(token.c_str(), &pdfMajorVersion, &pdfMinorVersion);
}

// Converts leading digits only, so text that starts with anything else gives 0.
long long PDFDoc::strToLongLong(const char *text)
{
    long long value = 0;
    for (const char *p = text; isAsciiDigit(*p); ++p) {
        const int digit = *p - '0';
        // Testing before the multiplication avoids signed overflow. For 9223372036854775808 the
        // last digit no longer fits, and the result is the prefix 922337203685477580.
        if (value > (LLONG_MAX - digit) / 10) {
            break;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Finds the offset of the cross-reference section once and caches it in startXRefPos, where -1
// means not yet computed. A linearized file is searched from its beginning, any other from its
// end. The result is 0 when nothing is found.
long long PDFDoc::getStartXRef(bool tryingToReconstruct)
{
    if (startXRefPos != -1) {
        return startXRefPos;
    }

    if (isLinearized(tryingToReconstruct)) {
        // The first-page cross-reference section follows the linearization
        // dictionary.
        char buf[linearizationSearchSize + 1];
        str->setPos(str->getStart());
        const int n = readUpTo(str.get(), buf, linearizationSearchSize);
        const std::string_view bytes(buf, static_cast<size_t>(n));
        startXRefPos = 0;
        const size_t end = bytes.find("endobj");
        if (end != std::string_view::npos) {
            // With "endobj" at 120 and one newline after it, pos goes from 126 to 127, the first
            // byte of the section. If "endobj" is not within the bytes read, the result stays 0.
            size_t pos = end + 6;
            while (pos < bytes.size() && Lexer::isSpace(static_cast<unsigned char>(bytes[pos]))) {
                ++pos;
            }
            startXRefPos = static_cast<long long>(pos);
        }
        return startXRefPos;
    }

    const long long length = str->getDataLength();
    if (length <= 0) {
        return -1;
    }
    // The search is limited to the tail: a large file gets at most 25 windows, as 24 * 1008 is
    // below 24576 and 25 * 1008 is not.
    const long long span = length > startxrefTailSize - 1 ? startxrefTailSize : length;
    char buf[xrefSearchSize + 1];
    for (long long k = 0; k * xrefWindowStep < span; ++k) {
        str->setPos(k * xrefWindowStep + xrefSearchSize, -1);
        const int n = readUpTo(str.get(), buf, xrefSearchSize);
        // The terminator stops both the whitespace skip and the digit scan below at the end of the
        // data.
        buf[n] = '\0';
        // Scanning backwards finds the last keyword in the window first. Incremental updates
        // append a new section, so the last one is the current one.
        for (int i = n - 9; i >= 0; --i) {
            if (std::memcmp(buf + i, "startxref", 9) != 0) {
                continue;
            }
            const char *p = buf + i + 9;
            while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') {
                ++p;
            }
            startXRefPos = strToLongLong(p);
            return startXRefPos;
        }
        startXRefPos = 0;
    }
    startXRefPos = 0;
    return startXRefPos;
}

// Gives 0 when the file does not count as linearized, by the same test getStartXRef uses, so the
// two offsets passed to XRef agree on the file's layout.
long long PDFDoc::getMainXRefEntriesOffset(bool tryingToReconstruct)
{
    return isLinearized(tryingToReconstruct) ? getLinearization()->getMainXRefEntriesOffset() : 0;
}

// Parsed on first use and then kept; null only when there is no stream. A fresh object also resets
// the cached verdict of checkLinearization.
Linearization *PDFDoc::getLinearization()
{
    std::scoped_lock locked(mutex);
    if (!linearization && str) {
        linearization = std::make_unique<Linearization>(str.get());
        linearizationState = 0;
    }
    return linearization.get();
}

// An incremental update makes the file longer than the length its linearization dictionary states,
// and that data may then be stale. A stated length of 50000 in a file of 51200 bytes therefore
// gives false.
bool PDFDoc::hasLinearizedLength()
{
    if (!str) {
        return false;
    }
    const long long length = str->getDataLength();
    return length != 0 && length == getLinearization()->getLength();
}

bool PDFDoc::isLinearized(bool tryingToReconstruct)
{
    if (!str) {
        return false;
    }
    if (hasLinearizedLength()) {
        return true;
    }
    // During reconstruction any nonzero stated length is enough, even if it differs from the real
    // one.
    return tryingToReconstruct && getLinearization()->getLength() != 0;
}

// Returns true when the document can be read: it has no Encrypt dictionary, the handler reports it
// as unencrypted, or a password fits. A missing handler counts as failure, just like a wrong
// password.
bool PDFDoc::checkEncryption(const std::optional<GooString> &ownerPassword, const std::optional<GooString> &userPassword)
{
    Object encrypt = xref->getTrailerDict()->dictLookup("Encrypt");
    if (!encrypt.isDict()) {
        return true;
    }
    secHdlr = SecurityHandler::fromEncryptDict(this, &encrypt);
    if (secHdlr && secHdlr->isUnencrypted()) {
        return true;
    }
    if (secHdlr && secHdlr->checkPasswords(ownerPassword, userPassword)) {
        secHdlr->setXRefEncryption(xref.get());
        return true;
    }
    // Locked: the table answers encrypted and grants nothing, so the
    // document never passes for an unencrypted one with every permission.
    static constexpr unsigned char noKey[1] = { 0 };
    xref->setEncryption(0, false, noKey, 0, 0, 0, CryptAlgorithm::noCrypt);
    return false;
}

// The first key present in the Info dictionary decides the family, in table order, so a document
// with both a PDF/A and a PDF/X entry is reported as PDF/A. It needs the table with decryption
// already set.
void PDFDoc::extractPDFSubtype()
{
    static constexpr std::pair<const char *, DocumentSubtype> versionKeys[] = {
        { "GTS_PDFA1Version", subtypePDFA }, { "GTS_PDFEVersion", subtypePDFE }, { "GTS_PDFUAVersion", subtypePDFUA },
        { "GTS_PDFVTVersion", subtypePDFVT }, { "GTS_PDFXVersion", subtypePDFX },
    };
    pdfSubtype = subtypeNull;
    pdfPart = subtypePartNull;
    pdfConformance = subtypeConfNull;

    std::unique_ptr<GooString> version;
    for (const auto &[key, family] : versionKeys) {
        version = getDocInfoStringEntry(key);
        if (version) {
            pdfSubtype = family;
            break;
        }
    }
    if (!version) {
        pdfSubtype = subtypeNone;
        pdfPart = subtypePartNone;
        pdfConformance = subtypeConfNone;
        return;
    }
    pdfPart = subtypePart(*version, pdfSubtype);
    pdfConformance = subtypeConformance(*version);
}

// Looks for "%%EOF" anywhere in the last 1024 bytes, so trailing bytes after the marker are
// tolerated. A missing marker also sets errCode to errDamaged.
bool PDFDoc::checkFooter()
{
    char buf[xrefSearchSize + 1];
    const long long pos = str->getPos();
    str->setPos(xrefSearchSize, -1);
    const int n = readUpTo(str.get(), buf, xrefSearchSize);
    for (int i = n - 5; i >= 0; --i) {
        if (std::memcmp(buf + i, "%%EOF", 5) == 0) {
            str->setPos(pos);
            return true;
        }
    }
    error(syntaxError, -1, "Document has not the mandatory ending %%EOF");
    errCode = errDamaged;
    return false;
}

int PDFDoc::getNumPages()
{
    // The count in a matching linearization dictionary spares a walk of the page tree; a count of
    // 0 or less falls through to the catalog.
    if (hasLinearizedLength()) {
        const int n = getLinearization()->getNumPages();
        if (n > 0) {
            return n;
        }
    }
    return catalog ? catalog->getNumPages() : 0;
}

// Pages are numbered from 1, and a number out of range gives null. The hint tables are tried first
// if checkLinearization accepts them all, then the catalog.
Page *PDFDoc::getPage(int n)
{
    if (n < 1 || n > getNumPages()) {
        return nullptr;
    }
    const bool linearized = hasLinearizedLength();
    if (linearized) {
        std::scoped_lock locked(mutex);
        if (checkLinearization()) {
            if (Page *page = hintedPage(n)) {
                return page;
            }
            error(syntaxWarning, -1, "Failed parsing page {0:d} using hint tables", n);
        }
    }
    Page *page = catalog ? catalog->getPage(n) : nullptr;
    if (!page && linearized) {
        // A page tree that cannot be walked: pages the hint tables still
        // name correctly remain readable.
        std::scoped_lock locked(mutex);
        if (hints && hints->isOk()) {
            page = hintedPage(n);
        }
    }
    return page;
}

// The caller holds the mutex and has checked that n lies between 1 and getNumPages. The cache owns
// the page, so callers must not delete it. A failed parse leaves the slot empty, and a later call
// tries again.
Page *PDFDoc::hintedPage(int n)
{
    if (pageCache.empty()) {
        pageCache.resize(static_cast<size_t>(getNumPages()));
    }
    std::unique_ptr<Page> &slot = pageCache[static_cast<size_t>(n - 1)];
    if (!slot) {
        slot = parsePage(n);
    }
    return slot.get();
}

// The caller must have checked num against getNumObjects. The hint tables supply only an object
// number, so the generation comes from the table; the PDF format gives objects inside object
// streams generation 0.
Object PDFDoc::fetchWithTableGeneration(int num, Ref *ref)
{
    const XRefEntry *entry = xref->getEntry(num);
    *ref = Ref { num, entry->type == xrefEntryCompressed ? 0 : entry->gen };
    return xref->fetch(*ref);
}

// Collects the Parent chain from the page upwards, then builds attributes from the topmost
// ancestor down, so that a nearer dictionary is applied after a more distant one.
std::unique_ptr<PageAttrs> PDFDoc::inheritedAttrs(Dict *pageDict)
{
    std::vector<Object> ancestors;
    std::unordered_set<int> visited;
    Ref parentRef = Ref::INVALID();
    Object parent = pageDict->lookup("Parent", &parentRef);
    while (parent.isDict()) {
        // A parent reference met twice means the chain loops, and the walk ends there instead of
        // running forever. Parents stored directly have no reference and skip this test.
        if (parentRef != Ref::INVALID() && !visited.insert(parentRef.num).second) {
            break;
        }
        parentRef = Ref::INVALID();
        // The next parent is looked up before the current one is moved into the list, because the
        // lookup needs its dictionary.
        Object next = parent.getDict()->lookup("Parent", &parentRef);
        ancestors.push_back(std::move(parent));
        parent = std::move(next);
    }
    std::unique_ptr<PageAttrs> attrs;
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        attrs = std::make_unique<PageAttrs>(attrs.get(), it->getDict());
    }
    return std::make_unique<PageAttrs>(attrs.get(), pageDict);
}

// Turns a hint-table object number into a Page, or returns null with a warning if the number is
// zero, out of range or names something other than a page dictionary. Null also results when there
// are no hints.
std::unique_ptr<Page> PDFDoc::parsePage(int n)
{
    Hints *pageHints = getHints();
    if (!pageHints) {
        return nullptr;
    }
    const int num = pageHints->getPageObjectNum(n);
    if (num == 0) {
        error(syntaxWarning, -1, "Failed to get object num from hint tables for page {0:d}", n);
        return nullptr;
    }
    if (num < 0 || num >= xref->getNumObjects()) {
        error(syntaxWarning, -1, "Invalid object num ({0:d}) for page {1:d}", num, n);
        return nullptr;
    }
    Ref ref;
    Object obj = fetchWithTableGeneration(num, &ref);
    if (!obj.isDict("Page")) {
        error(syntaxWarning, -1, "Object ({0:d} {1:d}) is not a pageDict", ref.num, ref.gen);
        return nullptr;
    }
    std::unique_ptr<PageAttrs> attrs = inheritedAttrs(obj.getDict());
    return std::make_unique<Page>(this, n, std::move(obj), ref, std::move(attrs), nullptr);
}

// Accepts the hint tables only if they name a Page dictionary for all pages, and remembers the
// verdict: 0 is undecided, 1 accepted, 2 rejected. The full check thus runs once. The
// linearization object must already exist, which getPage ensures by calling hasLinearizedLength
// first.
bool PDFDoc::checkLinearization()
{
    std::scoped_lock locked(mutex);
    if (!linearization || !xref) {
        return false;
    }
    if (linearizationState == 1) {
        return true;
    }
    if (linearizationState == 2) {
        return false;
    }
    if (!hints) {
        hints = std::make_unique<Hints>(str.get(), linearization.get(), xref.get(), secHdlr.get());
    }
    if (!hints->isOk()) {
        linearizationState = 2;
        return false;
    }
    const int numPages = linearization->getNumPages();
    for (int page = 1; page <= numPages; ++page) {
        const int num = hints->getPageObjectNum(page);
        Ref ref;
        // The range tests come first because fetchWithTableGeneration looks the number up in the
        // table unchecked.
        if (num <= 0 || num >= xref->getNumObjects() || !fetchWithTableGeneration(num, &ref).isDict("Page")) {
            linearizationState = 2;
            return false;
        }
    }
    linearizationState = 1;
    return true;
}

Hints *PDFDoc::getHints()
{
    std::scoped_lock locked(mutex);
    // hasLinearizedLength creates the linearization object as a side effect, so it is never null
    // when passed on here.
    if (!hints && xref && hasLinearizedLength()) {
        hints = std::make_unique<Hints>(str.get(), linearization.get(), xref.get(), secHdlr.get());
    }
    return hints.get();
}

std::unique_ptr<GooString> PDFDoc::getDocInfoStringEntry(const char *key)
{
    if (!xref) {
        return nullptr;
    }
    Object info = xref->getDocInfo();
    if (!info.isDict()) {
        return nullptr;
    }
    Object entry = info.dictLookup(key);
    return entry.isString() ? entry.getString()->copy() : nullptr;
}

// A null or empty value, or one holding only the Unicode marker, removes the entry; anything else
// sets it. The change is recorded in the cross-reference table as a modified object.
void PDFDoc::setDocInfoStringEntry(const char *key, std::unique_ptr<GooString> value)
{
    if (!xref || !xref->getTrailerDict()->isDict()) {
        return;
    }
    const bool removal = !value || value->empty() || value->hasJustUnicodeMarker();
    // Leaves early so that removing an entry does not first create an Info dictionary.
    if (removal && xref->getDocInfo().isNull()) {
        return;
    }
    Ref infoRef;
    Object info = xref->createDocInfoIfNeeded(&infoRef);
    if (removal) {
        info.dictSet(key, Object::null());
    } else {
        info.dictSet(key, Object(std::move(value)));
    }
    // An Info dictionary left without entries is removed altogether instead of being kept empty.
    if (info.dictGetLength() > 0) {
        xref->setModifiedObject(&info, infoRef);
    } else {
        xref->removeDocInfo();
    }
}

// Writes the two file identifiers as hexadecimal text; either pointer may be null to skip that
// one. On false, permanentId may already have been filled if only the second element was
// unsuitable.
bool PDFDoc::getID(GooString *permanentId, GooString *updateId) const
{
    if (!xref || !xref->getTrailerDict()->isDict()) {
        return false;
    }
    Object id = xref->getTrailerDict()->dictLookup("ID");
    if (!id.isArray() || id.arrayGetLength() != 2) {
        return false;
    }
    const std::pair<GooString *, const char *> wanted[] = { { permanentId, "Invalid permanent ID" }, { updateId, "Invalid update ID" } };
    for (int i = 0; i < 2; ++i) {
        GooString *out = wanted[i].first;
        if (!out) {
            continue;
        }
        Object element = id.arrayGet(i);
        if (!element.isString()) {
            error(syntaxError, -1, wanted[i].second);
            return false;
        }
        // Only 16-byte identifiers are accepted, giving 32 digits; other lengths fail without a
        // message.
        if (element.getString()->size() != 16) {
            return false;
        }
        appendHex(element.getString(), out);
    }
    return true;
}
