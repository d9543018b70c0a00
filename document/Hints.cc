/*
 * Turns the hint stream of a linearized PDF into per-page and per-group tables, from which
 * getPageObjectNum finds a page's object. The constructor takes counts and positions from the
 * linearization dictionary and sizes the per-page tables. readTables then joins the raw hint bytes
 * in one buffer, parses the stream object there and reads the page offset table, then the shared
 * object table. Both readers pull bit fields through a HintBitReader from the same stream, rewound
 * in between. Slot 0 of the per-page tables belongs to the page shown first, whatever its number;
 * the other pages follow in order.
 */
#include "document/Hints.h"

#include <climits>

#include "base/Error.h"
#include "document/Linearization.h"
#include "syntax/Dict.h"
#include "syntax/Parser.h"
#include "syntax/SecurityHandler.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

// Exclusive upper bound for page, shared object and group counts, checked together with the object
// count before they size a table or bound a loop.
constexpr uint32_t maxHintCount = 536870911;

// Unsigned big-endian bit fields, most significant bit first. At the end of
// the data the error flag is set and fields read as all ones.
class HintBitReader
{
public:
    explicit HintBitReader(Stream *strA) : str(strA) { }

    // Fetches a new byte only when bitsLeft is 0, so a field may start and end inside a byte. From
    // the byte 0xB4 (10110100), readBits(3) gives 101 = 5 and a following readBits(5) gives 10100
    // = 20. A width of 0 consumes nothing and gives 0. Widths must stay at 32 or less, or the
    // leading bits are shifted out of the result.
    uint32_t readBits(int n)
    {
        if (n < 0) {
            return 0xffffffffu;
        }
        uint32_t bits = 0;
        for (int i = 0; i < n; ++i) {
            if (bitsLeft == 0) {
                const int c = str->getChar();
                if (c == EOF) {
                    atEnd = true;
                    return 0xffffffffu;
                }
                current = static_cast<unsigned int>(c);
                bitsLeft = 8;
            }
            --bitsLeft;
            bits = (bits << 1) | ((current >> bitsLeft) & 1);
        }
        return bits;
    }
    uint32_t readBits(uint32_t n) { return readBits(static_cast<int>(n)); }
    // Drops the unread rest of the current byte, so the next field starts on a byte boundary, as
    // each column of the tables does.
    void align() { bitsLeft = 0; }
    bool failed() const { return atEnd; }

private:
    Stream *str;
    unsigned int current = 0;
    int bitsLeft = 0;
    bool atEnd = false;
};

// Appends length raw bytes of str from offset (relative to the document's
// start) to buf; false at a failed reset or an early end of data.
bool appendHintStream(BaseStream *str, unsigned int offset, unsigned int length, std::vector<char> *buf, const char *eofMessage)
{
    std::unique_ptr<BaseStream> sub = str->makeSubStream(str->getStart() + offset, false, 0, Object::null());
    if (!sub->reset()) {
        return false;
    }
    for (unsigned int i = 0; i < length; ++i) {
        const int c = sub->getChar();
        if (c == EOF) {
            error(syntaxWarning, -1, eofMessage);
            return false;
        }
        buf->push_back(static_cast<char>(c));
    }
    return true;
}

} // namespace

Hints::Hints(BaseStream *str, Linearization *linearization, XRef *xref, SecurityHandler *secHdlr)
{
    mainXRefEntriesOffset = static_cast<unsigned int>(linearization->getMainXRefEntriesOffset());
    nPages = linearization->getNumPages();
    pageFirst = linearization->getPageFirst();
    pageEndFirst = linearization->getEndFirst();
    objectLimit = xref->getNumObjects();

    pageObjectFirst = linearization->getObjectNumberFirst();
    if (pageObjectFirst < 0 || pageObjectFirst >= objectLimit) {
        error(syntaxWarning, -1, "Invalid reference for first page object ({0:d}) in linearization table ", pageObjectFirst);
        // Not fatal: only the page shown first then gets 0 as its object number, the others are
        // still answered.
        pageObjectFirst = 0;
    }

    // A page needs a page object, so no file has more pages than objects.
    if (nPages < 0 || static_cast<uint32_t>(nPages) >= maxHintCount || nPages > objectLimit) {
        error(syntaxWarning, -1, "Invalid number of pages ({0:d}) for hints table", nPages);
        // Empties the tables, which makes readPageOffsetTable fail and getPageObjectNum answer 0
        // for any page.
        nPages = 0;
    }
    const size_t n = static_cast<size_t>(nPages);
    nObjects.assign(n, 0);
    pageObjectNum.assign(n, 0);
    pageLength.assign(n, 0);
    numSharedObject.assign(n, 0);

    // Set before readTables, which clears it on failure and otherwise replaces it with the result
    // of the shared object table.
    ok = true;
    readTables(str, linearization, xref, secHdlr);
}

Hints::~Hints() = default;

void Hints::readTables(BaseStream *str, Linearization *linearization, XRef *xref, SecurityHandler *secHdlr)
{
    hintsOffset = static_cast<unsigned int>(linearization->getHintsOffset());
    hintsLength = static_cast<unsigned int>(linearization->getHintsLength());
    hintsOffset2 = static_cast<unsigned int>(linearization->getHintsOffset2());
    hintsLength2 = static_cast<unsigned int>(linearization->getHintsLength2());

    const long long bufLength = static_cast<long long>(hintsLength) + hintsLength2;
    if (bufLength == 0 || bufLength > INT_MAX) {
        ok = false;
        return;
    }
    // The hint object must start the buffer, so without the primary stream
    // nothing can be parsed.
    if (hintsOffset == 0 || hintsLength == 0) {
        ok = false;
        return;
    }
    std::vector<char> buf;
    if (!appendHintStream(str, hintsOffset, hintsLength, &buf, "Found EOF while reading hints")) {
        ok = false;
        return;
    }
    // The overflow part is optional, and a zero offset or length skips it. Once both are given,
    // failing to read it fails the whole read.
    if (hintsOffset2 != 0 && hintsLength2 != 0 && !appendHintStream(str, hintsOffset2, hintsLength2, &buf, "Found EOF while reading hints2")) {
        ok = false;
        return;
    }

    // The buffer begins with the object header, so the object is parsed by hand from here instead
    // of being fetched through xref. buf is declared before parser and hintsObj and is therefore
    // destroyed after them.
    Parser parser(xref, new MemStream(buf.data(), 0, static_cast<long long>(buf.size()), Object::null()), true);
    Object num = parser.getObj();
    Object gen = parser.getObj();
    Object keyword = parser.getObj();
    Object hintsObj;
    if (num.isInt() && gen.isInt() && keyword.isCmd("obj")) {
        // Parsing by hand means the decryption settings must be passed by hand as well. The object
        // and generation numbers go along because PDF ciphers may derive a key per object from
        // them.
        const bool decrypt = secHdlr && xref->isEncrypted();
        const unsigned char *fileKey = decrypt ? secHdlr->getDocumentKey() : nullptr;
        const CryptAlgorithm algorithm = decrypt ? secHdlr->getCryptAlgorithm() : CryptAlgorithm::noCrypt;
        const int keyLength = decrypt ? secHdlr->getDocumentKeyLength() : 0;
        hintsObj = parser.getObj(false, fileKey, algorithm, keyLength, num.getInt(), gen.getInt());
    }
    if (!hintsObj.isStream()) {
        error(syntaxWarning, -1, "Failed parsing hints table object");
        ok = false;
        return;
    }

    // S is the byte position of the shared object table in the decoded stream. The page offset
    // table comes before it, so 0 cannot be right.
    Object sharedOffset = hintsObj.streamGetDict()->lookup("S");
    if (!sharedOffset.isInt() || sharedOffset.getInt() <= 0) {
        error(syntaxWarning, -1, "Invalid shared object hint table offset");
        ok = false;
        return;
    }

    Stream *hintStream = hintsObj.getStream();
    if (!hintStream->reset()) {
        ok = false;
        return;
    }
    if (!readPageOffsetTable(hintStream)) {
        ok = false;
        hintStream->close();
        return;
    }
    // The page table reader stops wherever its last field ended, so the second table is reached by
    // rewinding and skipping S bytes, not by reading on.
    if (!hintStream->reset()) {
        ok = false;
        return;
    }
    hintStream->discardChars(static_cast<unsigned int>(sharedOffset.getInt()));
    ok = readSharedObjectsTable(hintStream);
    hintStream->close();
}

bool Hints::readPageOffsetTable(Stream *str)
{
    if (nPages < 1) {
        error(syntaxWarning, -1, "Invalid number of pages reading page offset hints table");
        return false;
    }
    HintBitReader reader(str);

    // The header fields have a fixed order, and the widths among them set how many bits the
    // per-page columns take. If the data ends early, the remaining fields read as 0xffffffff, so a
    // width that is cut off fails the checks below.
    nObjectLeast = reader.readBits(32);
    objectOffsetFirst = reader.readBits(32);
    nBitsDiffObjects = reader.readBits(16);
    pageLengthLeast = reader.readBits(32);
    nBitsDiffPageLength = reader.readBits(16);
    offsetStreamLeast = reader.readBits(32);
    nBitsOffsetStream = reader.readBits(16);
    lengthStreamLeast = reader.readBits(32);
    nBitsLengthStream = reader.readBits(16);
    nBitsNumShared = reader.readBits(16);
    nBitsShared = reader.readBits(16);
    nBitsNumerator = reader.readBits(16);
    denominator = reader.readBits(16);

    if (nObjectLeast < 1) {
        error(syntaxWarning, -1, "Invalid least number of objects reading page offset hints table");
        nPages = 0;
        return false;
    }
    if (nBitsDiffObjects > 32) {
        error(syntaxWarning, -1, "Invalid number of bits needed to represent the difference between the greatest and least number of objects in a page");
        nPages = 0;
        return false;
    }
    if (nBitsDiffPageLength > 32 || nBitsOffsetStream > 32 || nBitsLengthStream > 32 || nBitsNumShared > 32 || nBitsShared > 32 || nBitsNumerator > 32) {
        error(syntaxWarning, -1, "Invalid number of bits reading page offset hints table");
        return false;
    }

    const size_t n = static_cast<size_t>(nPages);
    for (size_t i = 0; i < n; ++i) {
        // Counts are stored as the excess over the least one: with nObjectLeast 3 and a 2-bit
        // field holding 2, the page has 5 objects. The sum is made in 64 bits and capped at
        // INT_MAX to fit the int table.
        const long long count = static_cast<long long>(nObjectLeast) + reader.readBits(nBitsDiffObjects);
        if (reader.failed()) {
            return false;
        }
        nObjects[i] = static_cast<int>(std::min<long long>(count, INT_MAX));
    }

    // The first page's objects are listed first; the other pages' objects are
    // numbered from 1.
    nObjects[0] = 0;
    // A running sum gives each page its first object number. With counts 0, 3 and 5 in slots 0 to
    // 2, slots 1, 2 and 3 start at objects 1, 4 and 9. The zero in slot 0 keeps the first page out
    // of the sum.
    long long objectNum = 1;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            objectNum = std::min<long long>(objectNum + nObjects[i - 1], INT_MAX);
        }
        pageObjectNum[i] = static_cast<int>(objectNum);
    }
    // The first page is numbered apart from the rest, so its slot takes the number from the
    // linearization dictionary.
    pageObjectNum[0] = pageObjectFirst;

    reader.align();
    for (size_t i = 0; i < n; ++i) {
        pageLength[i] = pageLengthLeast + reader.readBits(nBitsDiffPageLength);
        if (reader.failed()) {
            return false;
        }
    }

    reader.align();
    // The first page's count is read and dropped to keep the reader in step with the column. Its
    // slot stays 0, and the identifier loop skips it too.
    reader.readBits(nBitsNumShared);
    numSharedObject[0] = 0;
    for (size_t i = 1; i < n; ++i) {
        const uint32_t count = reader.readBits(nBitsNumShared);
        if (reader.failed()) {
            return false;
        }
        if (count >= maxHintCount || count > static_cast<uint32_t>(objectLimit)) {
            error(syntaxWarning, -1, "Invalid number of shared objects");
            numSharedObject[i] = 0;
            return false;
        }
        numSharedObject[i] = count;
    }

    // Identifiers of zero bits carry nothing and are not kept.
    reader.align();
    for (size_t i = 1; i < n; ++i) {
        for (uint32_t j = 0; j < numSharedObject[i]; ++j) {
            const uint32_t id = reader.readBits(nBitsShared);
            if (reader.failed()) {
                return false;
            }
            if (nBitsShared > 0) {
                sharedObjectIds.push_back(id);
            }
        }
    }
    return !reader.failed();
}

bool Hints::readSharedObjectsTable(Stream *str)
{
    HintBitReader reader(str);

    reader.readBits(32); // object number of the first shared object
    reader.readBits(32); // its offset
    const uint32_t nSharedGroupsFirst = reader.readBits(32);
    const uint32_t nSharedGroups = reader.readBits(32);
    const uint32_t nBitsNumObjects = reader.readBits(16);
    const uint32_t groupLengthLeast = reader.readBits(32);
    const uint32_t nBitsDiffGroupLength = reader.readBits(16);

    // Every group holds at least one object of the table.
    if (nSharedGroups < 1 || nSharedGroups >= maxHintCount || nSharedGroups > static_cast<uint32_t>(objectLimit)) {
        error(syntaxWarning, -1, "Invalid number of shared object groups");
        return false;
    }
    // The upper bound also keeps the last loop of this method inside groupNumObjects.
    if (nSharedGroupsFirst < 1 || nSharedGroupsFirst > nSharedGroups) {
        error(syntaxWarning, -1, "Invalid number of first page shared object groups");
        return false;
    }
    if (nBitsNumObjects > 32 || nBitsDiffGroupLength > 32) {
        error(syntaxWarning, -1, "Invalid shared object groups bit length");
        return false;
    }

    const size_t n = nSharedGroups;
    groupLength.assign(n, 0);
    groupHasSignature.assign(n, false);
    groupNumObjects.assign(n, 0);

    // The table is stored by column: all lengths, then all signature flags, the signatures and the
    // object counts. The loops stop at the first failed read, which the closing return reports.
    reader.align();
    for (size_t i = 0; i < n && !reader.failed(); ++i) {
        groupLength[i] = groupLengthLeast + reader.readBits(nBitsDiffGroupLength);
    }
    reader.align();
    for (size_t i = 0; i < n && !reader.failed(); ++i) {
        groupHasSignature[i] = reader.readBits(1) == 1;
    }
    reader.align();
    for (size_t i = 0; i < n && !reader.failed(); ++i) {
        if (groupHasSignature[i]) {
            // A signature takes 128 bits, skipped as four 32-bit fields, and is present just for
            // groups whose flag is set.
            for (int k = 0; k < 4; ++k) {
                reader.readBits(32);
            }
        }
    }
    reader.align();
    for (size_t i = 0; i < n && !reader.failed(); ++i) {
        // The field holds the count minus one, so 2 means 3 objects; with a width of 0 the count
        // is 1.
        groupNumObjects[i] = nBitsNumObjects ? reader.readBits(nBitsNumObjects) + 1 : 1;
    }
    for (size_t i = 0; i < nSharedGroupsFirst; ++i) {
        groupNumObjects[i] = 0;
    }
    return !reader.failed();
}

// Translates a page number into a table slot. With pageFirst 2, page 3 uses slot 0, pages 1 and 2
// use slots 1 and 2, and page 4 uses slot 3: pages before the first one shown move up by one,
// later ones keep their index.
int Hints::getPageObjectNum(int page) const
{
    if (page < 1 || page > nPages) {
        return 0;
    }
    const int p = page - 1;
    if (p > pageFirst) {
        return pageObjectNum[static_cast<size_t>(p)];
    }
    if (p == pageFirst) {
        return pageObjectNum[0];
    }
    return pageObjectNum[static_cast<size_t>(page)];
}
