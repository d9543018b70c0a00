/*
 * Writes an open PDF document back out, as a byte copy of its source, as that copy with changed
 * objects appended, or as a newly numbered-off file with a fresh table. The saveAs overloads
 * choose the route from the write mode and from whether the table was modified. The two
 * object-writing routes follow the same order: write the objects while recording their offsets in
 * a new XRef, note where the section starts, then write table and trailer pointing there. Trailers
 * are built by createTrailerDict and come out as a classic table or a cross-reference stream.
 * Write failures along those routes are collected by a CheckedOutStream and turned into the result
 * at the end.
 */
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "base/Error.h"
#include "base/GooFile.h"
#include "document/PDFDoc.h"
#include "document/SaveOutput.h"
#include "syntax/Array.h"
#include "syntax/Ciphers.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"

namespace {

constexpr int copyBlockSize = 4096;

// Holds the table's lock for a whole walk over its entries.
class TableLock
{
public:
    explicit TableLock(XRef *xrefA) : xref(xrefA) { xref->lock(); }
    ~TableLock() { xref->unlock(); }
    // A copy would unlock the same table a second time when it is destroyed.
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

private:
    XRef *xref;
};

// One entry's fields, read before a fetch may move the entry array.
struct EntryState
{
    // Held by value, so the fields stay usable after a fetch that reallocates the table, where a
    // kept XRefEntry pointer would dangle.
    XRefEntryType type;
    int gen;
    int flags;

    bool has(XRefEntry::Flag flag) const { return (flags & flag) != 0; }
};

EntryState entryState(XRef *xref, int num)
{
    const XRefEntry *e = xref->getEntry(num);
    return { e->type, e->gen, e->flags };
}

// The offset named by the file's last "startxref": the newest section,
// which an update's Prev continues from. 0 when the tail holds none.
long long lastStartXRef(BaseStream *str)
{
    static constexpr int tailSize = 1024;
    std::unique_ptr<BaseStream> copy = str->copy();
    if (!copy) {
        return 0;
    }
    copy->setPos(tailSize, -1);
    // One byte more than is read, for the terminator that stops both the whitespace loop and the
    // number parsing at the end of the data.
    char buf[tailSize + 1];
    int n = 0;
    for (int c; n < tailSize && (c = copy->getChar()) != EOF;) {
        buf[n++] = static_cast<char>(c);
    }
    buf[n] = '\0';
    const std::string_view tail(buf, static_cast<size_t>(n));
    // Searching backwards matters because a file with earlier updates can hold several "startxref"
    // lines within the tail, and the last one names the newest section.
    const size_t at = tail.rfind("startxref");
    if (at == std::string_view::npos) {
        return 0;
    }
    // Skips the nine letters of the keyword, then the line break. With
    // "startxref\r\n1234\r\n%%EOF", p passes the two line-end bytes and 1234 is parsed.
    const char *p = buf + at + 9;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') {
        ++p;
    }
    return PDFDoc::strToLongLong(p);
}

// The individual prints and object writes are not checked where they happen; a failure is asked
// for once here, after the last of them.
int savedResult(const CheckedOutStream &out)
{
    return out.hasFailed() ? errFileIO : errNone;
}

}

// The offsets in memory describe the file as it was opened, so saving from a source that changed
// since would mix two states. Without a file, such as for a document held only in memory, the
// answer is false.
bool PDFDoc::sourceChangedSinceOpen() const
{
    return file && file->modificationTimeChangedSinceOpen();
}

int PDFDoc::saveAs(const GooString &name, PDFWriteMode mode)
{
    // Tested before saveToNamedFile is called at all; the stream overload run inside the lambda
    // tests again.
    if (sourceChangedSinceOpen()) {
        return errFileChangedSinceOpen;
    }
    return saveToNamedFile(name, [&](OutStream *out) { return saveAs(out, mode); });
}

int PDFDoc::saveAs(OutStream *outStr, PDFWriteMode mode)
{
    if (sourceChangedSinceOpen()) {
        return errFileChangedSinceOpen;
    }
    if (!str || !xref) {
        return errFileIO;
    }
    // An unmodified document needs no new section, so standardWrite reduces to a plain copy. A
    // modified one in that mode falls through to the incremental update, as does any mode other
    // than forcedRewrite.
    if (mode == standardWrite && !xref->isModified()) {
        return saveWithoutChangesAs(outStr);
    }
    if (mode == forcedRewrite) {
        return saveCompleteRewrite(outStr);
    }
    return saveIncrementalUpdate(outStr);
}

int PDFDoc::saveWithoutChangesAs(const GooString &name)
{
    if (sourceChangedSinceOpen()) {
        return errFileChangedSinceOpen;
    }
    return saveToNamedFile(name, [&](OutStream *out) { return saveWithoutChangesAs(out); });
}

int PDFDoc::saveWithoutChangesAs(OutStream *outStr)
{
    if (sourceChangedSinceOpen()) {
        return errFileChangedSinceOpen;
    }
    return copySource(outStr);
}

// Copies the source block by block and reports the last byte written through lastByte, if given.
// It is an int so that EOF, left there when nothing was copied, stays distinct from the byte value
// 255.
int PDFDoc::copySource(OutStream *outStr, int *lastByte)
{
    if (lastByte) {
        *lastByte = EOF;
    }
    if (!str) {
        return errFileIO;
    }
    // An independent copy, so the document's own reading is not disturbed;
    // it starts at the "%PDF-" header, like every offset of the document.
    std::unique_ptr<BaseStream> copy = str->copy();
    if (!copy) {
        return errFileIO;
    }
    // Every kind of base stream positions at its end from the back.
    copy->setPos(0, -1);
    // Measured from the stream's start rather than from position 0: a start of 10 and an end of
    // 1010 give 1000 expected bytes. The reset that follows moves back to the start for reading.
    const long long expected = copy->getPos() - copy->getStart();
    if (!copy->reset()) {
        return errFileIO;
    }
    unsigned char buffer[copyBlockSize];
    long long copied = 0;
    while (copy->lookChar() != EOF) {
        int n = 0;
        // Block reads are used where the stream offers them, otherwise the block is filled byte by
        // byte. Either way n may be below the block size, so only n bytes are written and counted.
        if (copy->supportsGetChars()) {
            n = copy->getChars(copyBlockSize, buffer);
        } else {
            for (int c; n < copyBlockSize && (c = copy->getChar()) != EOF;) {
                buffer[n++] = static_cast<unsigned char>(c);
            }
        }
        if (n <= 0) {
            break;
        }
        if (outStr->write(std::span<const unsigned char>(buffer, static_cast<size_t>(n))) < static_cast<size_t>(n)) {
            return errFileIO;
        }
        copied += n;
        if (lastByte) {
            *lastByte = buffer[n - 1];
        }
    }
    copy->close();
    // A source that ends early would leave a truncated copy behind.
    if (copied < expected) {
        error(ioError, -1, "Couldn't read the whole document again ({0:lld} of {1:lld} bytes)", copied, expected);
        return errFileIO;
    }
    return errNone;
}

// Keeps the source bytes as they are and appends updated objects plus a section listing them. Old
// offsets stay valid because the copy comes first and unchanged.
int PDFDoc::saveIncrementalUpdate(OutStream *outStr)
{
    if (!str || !xref) {
        return errFileIO;
    }
    CheckedOutStream out(outStr);
    int lastByte;
    if (const int copied = copySource(&out, &lastByte); copied != errNone) {
        return copied;
    }
    // A source ending right after "%%EOF" would glue the first new object
    // to that line.
    bool atLineStart = lastByte == '\n' || lastByte == '\r' || lastByte == EOF;
    // Adds a line break at most once, and only when something is really appended, so an update
    // with nothing to write leaves the copy byte for byte equal.
    auto startLine = [&]() {
        if (!atLineStart) {
            out.printf("\r\n");
            atLineStart = true;
        }
    };

    unsigned char *fileKey;
    CryptAlgorithm encAlgorithm;
    int keyLength;
    xref->getEncryptionParameters(&fileKey, &encAlgorithm, &keyLength);

    // A table rebuilt by scanning the file has no section chain to continue:
    // the new section then lists every object, and objects found inside
    // object streams are written out again, since a table cannot point into
    // them.
    const bool complete = xref->isReconstructed();
    XRef newTable;
    // Entry 0 with generation 65535 is the head of the free list that the PDF format requires in a
    // table.
    newTable.add(0, 65535, 0, false);
    int size;
    {
        TableLock locked(xref.get());
        // Also becomes the number of the cross-reference stream object, if one is written below.
        size = xref->getNumObjects();
        for (int i = 0; i < size; ++i) {
            const EntryState e = entryState(xref.get(), i);
            const bool updated = e.has(XRefEntry::Updated);
            // Free entries are listed only if they were updated and have a generation above 0. An
            // object freed in this session with generation 1 is listed; one that was already free
            // is not.
            if (e.type == xrefEntryFree && (e.gen == 0 || !updated)) {
                continue;
            }
            if (!updated && !complete) {
                continue;
            }
            // Objects inside object streams have generation 0 by definition, so the gen field of a
            // compressed entry is not used as one.
            const int gen = e.type == xrefEntryCompressed ? 0 : e.gen;
            if (e.type == xrefEntryFree) {
                newTable.add(i, gen, 0, false);
                continue;
            }
            // Reached only for a rebuilt table: the object already lies in the copied bytes at its
            // old offset, so it is listed without being written again.
            if (!updated && e.type == xrefEntryUncompressed) {
                newTable.add(i, gen, xref->getEntry(i)->offset, true);
                continue;
            }
            if (e.type != xrefEntryUncompressed && e.type != xrefEntryCompressed) {
                continue;
            }
            Object obj = xref->fetch(i, gen, 1);
            Ref ref { i, gen };
            startLine();
            // The returned offset is that of the object's header, which is what the table must
            // point to.
            const long long offset = writeObjectHeader(&ref, &out);
            writeObject(&obj, &out, xref.get(), 0, fileKey, encAlgorithm, keyLength, ref, nullptr);
            writeObjectFooter(&out);
            newTable.add(ref, offset, true);
        }
    }
    // A count of 1 means that only the free-list head was added, so there is nothing to append and
    // the plain copy is the result.
    if (newTable.getNumObjects() == 1 || (complete && !xref->isModified())) {
        return savedResult(out);
    }

    startLine();
    // Taken after the line break, since startxref must name the exact first byte of the section.
    const long long sectionOffset = out.getPos();
    Ref root = xref->getRoot();
    const char *name = fileName ? fileName->c_str() : nullptr;
    // The file's own last startxref, rather than the first-page section
    // guessed from a linearized file's start (which need not be exact).
    const long long tailSection = lastStartXRef(str.get());
    // Falls back to the document's own lookup if the tail gave no usable offset.
    const long long previousSection = tailSection > 0 ? tailSection : getStartXRef(false);
    if (complete) {
        // Passing true for the incremental flag keeps the first part of the old identifier; the
        // Prev entry that comes with it is then removed, because there is no section to go back
        // to.
        Object trailer = createTrailerDict(newTable.getNumObjects(), true, 0, &root, xref.get(), name, sectionOffset);
        trailer.dictRemove("Prev");
        writeXRefTableTrailer(std::move(trailer), &newTable, false, sectionOffset, &out, xref.get());
    } else if (xref->isXRefStream()) {
        // The stream is itself an object and must be listed in its own table. With size 20,
        // existing numbers run from 0 to 19, the stream becomes object 20, and Size is 21.
        Ref streamRef { size, 0 };
        newTable.add(streamRef, sectionOffset, true);
        Object trailer = createTrailerDict(size + 1, true, previousSection, &root, xref.get(), name, sectionOffset);
        writeXRefStreamTrailer(std::move(trailer), &newTable, &streamRef, sectionOffset, &out, xref.get());
    } else {
        Object trailer = createTrailerDict(size, true, previousSection, &root, xref.get(), name, sectionOffset);
        writeXRefTableTrailer(std::move(trailer), &newTable, false, sectionOffset, &out, xref.get());
    }
    return savedResult(out);
}

// Writes a new file from the header on, holding the objects in use and a single full table, so
// nothing of the earlier sections is carried over.
int PDFDoc::saveCompleteRewrite(OutStream *outStr)
{
    if (!str || !xref) {
        return errFileIO;
    }
    CheckedOutStream out(outStr);
    // Comes before the loop, which decides by the DontRewrite and Unencrypted flags of the
    // entries.
    xref->scanSpecialFlags();
    unsigned char *fileKey;
    CryptAlgorithm encAlgorithm;
    int keyLength;
    xref->getEncryptionParameters(&fileKey, &encAlgorithm, &keyLength);

    const int catalogMajor = catalog ? catalog->getVersionMajor() : -1;
    const int catalogMinor = catalog ? catalog->getVersionMinor() : -1;
    // The higher of the header's and the catalog's version wins, with the minor number taken from
    // the same side. Header 1.7 and catalog 2.0 give 2.0; comparing the minors alone would give
    // 2.7. Without a catalog, -1 lets the header win.
    int major = std::max(pdfMajorVersion, catalogMajor);
    int minor;
    if (catalogMajor > pdfMajorVersion) {
        minor = catalogMinor;
    } else if (pdfMajorVersion > catalogMajor) {
        minor = pdfMinorVersion;
    } else {
        minor = std::max(pdfMinorVersion, catalogMinor);
    }
    writeHeader(&out, major, minor);

    XRef newTable;
    newTable.add(0, 65535, 0, false);
    {
        TableLock locked(xref.get());
        // A fetch may rebuild a damaged table, which can find more objects.
        for (int i = 0; i < xref->getNumObjects(); ++i) {
            const EntryState e = entryState(xref.get(), i);
            if (e.type == xrefEntryFree) {
                // Entry 0 was added before the loop, so it is left out here.
                if (e.gen > 0 && i != 0) {
                    newTable.add(i, e.gen, 0, false);
                }
                continue;
            }
            // The object is dropped and its number marked free with the next generation: object 7
            // of generation 0 becomes a free entry of generation 1.
            if (e.has(XRefEntry::DontRewrite)) {
                newTable.add(i, e.gen + 1, 0, false);
                continue;
            }
            if (e.type != xrefEntryCompressed && e.type != xrefEntryUncompressed) {
                continue;
            }
            // An object leaves its object stream as an ordinary object of
            // generation 0.
            Ref ref { i, e.type == xrefEntryCompressed ? 0 : e.gen };
            Object obj = xref->fetch(ref.num, ref.gen, 1);
            const long long offset = writeObjectHeader(&ref, &out);
            // Objects flagged as unencrypted are written without a key. One from an object stream
            // takes the other branch, since as an ordinary object it needs encryption of its own
            // when the document has a key.
            if (e.type == xrefEntryUncompressed && e.has(XRefEntry::Unencrypted)) {
                writeObject(&obj, &out, xref.get(), 0, nullptr, CryptAlgorithm::rc4, 0, Ref { 0, 0 }, nullptr);
            } else {
                writeObject(&obj, &out, xref.get(), 0, fileKey, encAlgorithm, keyLength, ref, nullptr);
            }
            writeObjectFooter(&out);
            newTable.add(ref, offset, true);
        }
    }
    const long long sectionOffset = out.getPos();
    writeXRefTableTrailer(sectionOffset, &newTable, true, newTable.getNumObjects(), &out, false);
    return savedResult(out);
}

void PDFDoc::writeXRefTableTrailer(long long uxrefOffset, XRef *uxref, bool writeAllEntries, int uxrefSize, OutStream *outStr,
                                   bool incrUpdate)
{
    const char *name = fileName ? fileName->c_str() : nullptr;
    // The size only seeds the new identifier; the stream knows it, so the
    // source need not be read a second time (which could fail and leave the
    // file without its table).
    const long long fileSize = str ? str->getDataLength() : 0;
    Ref root = xref->getRoot();
    Object trailer = createTrailerDict(uxrefSize, incrUpdate, getStartXRef(false), &root, xref.get(), name, fileSize);
    writeXRefTableTrailer(std::move(trailer), uxref, writeAllEntries, uxrefOffset, outStr, xref.get());
}

// Builds the trailer from the old one's Encrypt, ID and Info entries plus the new Size and Root.
// startxRef is used only when incrUpdate is set.
Object PDFDoc::createTrailerDict(int uxrefSize, bool incrUpdate, long long startxRef, Ref *root, XRef *xref, const char *fileName,
                                 long long fileSize)
{
    Dict *trailerDict = new Dict(xref);
    trailerDict->set("Size", Object(uxrefSize));

    // Time, file name, size and the strings of the information dictionary together make the digest
    // differ between saves.
    std::string message = std::to_string(static_cast<int>(std::time(nullptr)));
    if (fileName) {
        message += fileName;
    }
    message += std::to_string(fileSize);

    Object *oldTrailer = xref->getTrailerDict();
    bool encrypted = false;
    if (oldTrailer->isDict()) {
        Object docInfo = xref->getDocInfo();
        if (docInfo.isDict()) {
            for (int i = 0; i < docInfo.dictGetLength(); ++i) {
                Object value = docInfo.dictGetValNF(i).fetch(xref);
                if (value.isString()) {
                    message += *value.getString();
                }
            }
        }
        // Looked up without resolving, so an indirect reference is carried over as a reference.
        const Object &encrypt = oldTrailer->dictLookupNF("Encrypt");
        if (!encrypt.isNull()) {
            trailerDict->set("Encrypt", encrypt.copy());
            encrypted = true;
        }
    }

    unsigned char digest[16];
    md5Digest(reinterpret_cast<const unsigned char *>(message.data()), static_cast<int>(message.size()), digest);
    // The length is given explicitly because the digest is raw bytes and may contain a zero.
    auto digestString = [&]() { return Object(std::make_unique<GooString>(reinterpret_cast<const char *>(digest), 16)); };

    if (encrypted || incrUpdate) {
        // The first identifier stays: an encrypted document's key depends on it.
        Object oldId = oldTrailer->isDict() ? oldTrailer->dictLookup("ID") : Object::null();
        if (oldId.isArray() && oldId.arrayGetLength() >= 1) {
            auto *id = new Array(xref);
            id->add(oldId.arrayGet(0));
            id->add(digestString());
            trailerDict->set("ID", Object(id));
        } else if (encrypted) {
            error(syntaxWarning, -1, "PDFDoc::createTrailerDict original file's ID entry isn't an array. Trying to continue");
        }
    } else {
        // A new file starts with two equal identifiers; later updates change the second alone.
        auto *id = new Array(xref);
        id->add(digestString());
        id->add(digestString());
        trailerDict->set("ID", Object(id));
    }

    trailerDict->set("Root", Object(*root));
    if (incrUpdate) {
        trailerDict->set("Prev", Object(startxRef));
    }
    if (oldTrailer->isDict()) {
        Object info = xref->getDocInfoNF();
        if (!info.isNull()) {
            trailerDict->set("Info", std::move(info));
        }
    }
    return Object(trailerDict);
}

void PDFDoc::writeXRefTableTrailer(Object &&trailerDict, XRef *uxref, bool writeAllEntries, long long uxrefOffset, OutStream *outStr,
                                   XRef *xref)
{
    uxref->writeTableToFile(outStr, writeAllEntries);
    outStr->printf("trailer\r\n");
    // Written without a key, as strings in a trailer are not encrypted.
    writeDictionary(trailerDict.getDict(), outStr, xref, 0, nullptr, CryptAlgorithm::rc4, 0, Ref { 0, 0 }, nullptr);
    outStr->printf("\r\nstartxref\r\n");
    outStr->printf("%lli\r\n", uxrefOffset);
    outStr->printf("%%%%EOF\r\n");
}

void PDFDoc::writeXRefStreamTrailer(Object &&trailerDict, XRef *uxref, Ref *uxrefStreamRef, long long uxrefOffset, OutStream *outStr,
                                    XRef *xref)
{
    GooString buffer;
    // Must run before the stream is made, which takes over the trailer dictionary passed here. The
    // buffer is declared first and so outlives the stream reading from it.
    uxref->writeStreamToBuffer(&buffer, trailerDict.getDict(), xref);
    Object stream(new MemStream(buffer.c_str(), 0, buffer.getLength(), std::move(trailerDict)));
    outStr->printf("%i %i obj\r\n", uxrefStreamRef->num, uxrefStreamRef->gen);
    // Cross-reference streams stay unencrypted, because a reader needs them before it can find the
    // encryption dictionary.
    writeObject(&stream, outStr, xref, 0, nullptr, CryptAlgorithm::rc4, 0, Ref { 0, 0 }, nullptr);
    outStr->printf("\r\nendobj\r\n");
    outStr->printf("startxref\r\n");
    outStr->printf("%lli\r\n", uxrefOffset);
    outStr->printf("%%%%EOF\r\n");
}
