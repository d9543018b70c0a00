/*
 * Writes the cross-reference data of a PDF, and adds or replaces objects that the table and
 * trailer refer to. writeXRef() builds the free list, splits the entries into sections and hands
 * them to an XRefWriter, so the text table, the binary stream and a measuring pass select entries
 * by the same rules. The stream form runs it twice: first to learn how wide offsets must be, then
 * to write. createDocInfoIfNeeded() calls removeDocInfo() with the mutex held, and that locks it
 * again, so the mutex has to be recursive.
 */
#include <utility>

#include "base/Error.h"
#include "base/GooString.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

namespace {

constexpr int maxGeneration = 65535;
constexpr long long fourGB = 1LL << 32;

}

Ref XRef::addStreamObject(Dict *dict, std::vector<char> data, StreamCompression compression)
{
    const long long length = static_cast<long long>(data.size());
    if (length <= INT_MAX) {
        dict->add("Length", Object(static_cast<int>(length)));
    } else {
        dict->add("Length", Object(length));
    }
    // Only labels the data: nothing here compresses it, so a caller passing flateCompressed must
    // hand over bytes that are already deflated.
    if (compression == StreamCompression::flateCompressed) {
        dict->add("Filter", Object(objName, "FlateDecode"));
    }
    auto *stream = new AutoFreeMemStream(std::move(data), Object(dict));
    stream->setFilterRemovalBlocked(true);
    return addIndirectObject(Object(stream));
}

Object XRef::createDocInfoIfNeeded(Ref *ref)
{
    std::scoped_lock locked(mutex);
    *ref = Ref::INVALID();
    if (!trailerDict.isDict()) {
        trailerDict = Object(new Dict(this));
    }
    // Refers into the trailer dictionary, so it must not be read after removeDocInfo() below. An
    // Info that is direct, or that leads to something other than a dictionary, is dropped and
    // replaced by an empty one.
    const Object &stored = trailerDict.dictLookupNF("Info");
    if (stored.isRef()) {
        *ref = stored.getRef();
        Object info = fetch(*ref);
        if (info.isDict()) {
            return info;
        }
    }
    removeDocInfo();
    Object fresh(new Dict(this));
    *ref = addIndirectObject(fresh);
    trailerDict.dictSet("Info", Object(*ref));
    return fresh;
}

void XRef::removeDocInfo()
{
    std::scoped_lock locked(mutex);
    if (!trailerDict.isDict() || !trailerDict.getDict()->hasKey("Info")) {
        return;
    }
    // Copied before the removal, which would otherwise take away the reference needed to delete
    // the object itself.
    const Object info = trailerDict.dictLookupNF("Info").copy();
    trailerDict.dictRemove("Info");
    // The trailer itself changed, so an unchanged copy would lose the removal.
    modified = true;
    if (info.isRef()) {
        removeIndirectObject(info.getRef());
    }
}

XRef::XRefWriter::~XRefWriter() = default;

void XRef::XRefTableWriter::startSection(int first, int count)
{
    out->printf("%i %i\r\n", first, count);
}

void XRef::XRefTableWriter::writeEntry(long long offset, int gen, XRefEntryType type)
{
    out->printf("%010lli %05i %c\r\n", offset, gen, type == xrefEntryFree ? 'f' : 'n');
}

void XRef::XRefStreamWriter::startSection(int first, int count)
{
    index->add(Object(first));
    index->add(Object(count));
}

void XRef::XRefStreamWriter::writeEntry(long long offset, int gen, XRefEntryType type)
{
    // One type byte, the offset with its high byte first, then two generation bytes, matching /W.
    // With offsetSize 4, an entry in use at 0x1234 with generation 0 gives 01 00 00 12 34 00 00.
    buffer->push_back(type == xrefEntryFree ? 0 : 1);
    for (int i = offsetSize - 1; i >= 0; --i) {
        buffer->push_back(static_cast<char>((static_cast<unsigned long long>(offset) >> (8 * i)) & 0xff));
    }
    buffer->push_back(static_cast<char>((gen >> 8) & 0xff));
    buffer->push_back(static_cast<char>(gen & 0xff));
}

void XRef::XRefPreScanWriter::writeEntry(long long offset, int /*gen*/, XRefEntryType /*type*/)
{
    if (offset >= fourGB) {
        hasOffsetsBeyond4GB = true;
    }
}

void XRef::writeXRef(XRefWriter *writer, bool writeAllEntries)
{
    std::scoped_lock locked(mutex);
    if (size <= 0) {
        return;
    }
    if (entries[0].gen != maxGeneration) {
        error(internalError, -1, "XRef::writeXRef, entry 0 of the XRef is invalid (gen != 65535)");
    }

    // A free entry of generation 0 is a number this table never defined (in
    // an incremental update, an object of the base file that is still in
    // use). It is not written unless every entry is, so it must not be
    // chained either: the written free list names only written free entries.
    auto isGap = [this](int i) { return entries[i].type == xrefEntryFree && entries[i].gen == 0; };
    // Free entries are chained through their offset fields, from entry 0 back to 0. With 2 and 4
    // free and 3 a gap, 0 gets 2, 2 gets 4 and 4 gets 0. This overwrites stored offsets and must
    // be complete before the first entry is written.
    int lastFree = 0;
    for (int i = 1; i < size; ++i) {
        if (entries[i].type == xrefEntryFree && (writeAllEntries || !isGap(i))) {
            entries[lastFree].offset = i;
            lastFree = i;
        }
    }
    entries[lastFree].offset = 0;

    auto writeRange = [&](int first, int count) {
        writer->startSection(first, count);
        for (int i = first; i < first + count; ++i) {
            XRefEntry &e = entries[i];
            // A larger generation would not fit five digits or two bytes. The stored entry is
            // changed too.
            if (e.gen > maxGeneration) {
                e.gen = maxGeneration;
            }
            writer->writeEntry(e.offset, e.gen, e.type);
        }
    };

    if (writeAllEntries) {
        writeRange(0, size);
        return;
    }
    // Each run between gaps becomes a section: with size 6 and 3 a gap, the headers are 0 3 and 4
    // 2.
    int i = 0;
    while (i < size) {
        while (i < size && isGap(i)) {
            ++i;
        }
        int j = i;
        while (j < size && !isGap(j)) {
            ++j;
        }
        if (j > i) {
            writeRange(i, j - i);
        }
        i = j;
    }
}

void XRef::writeTableToFile(OutStream *outStr, bool writeAllEntries)
{
    XRefTableWriter writer(outStr);
    outStr->printf("xref\r\n");
    writeXRef(&writer, writeAllEntries);
}

void XRef::writeStreamToBuffer(GooString *buffer, Dict *xrefDict, XRef *xref)
{
    buffer->clear();
    XRefPreScanWriter prescan;
    writeXRef(&prescan, false);
    const int offsetSize = prescan.hasOffsetsBeyond4GB ? 8 : 4;

    auto *index = new Array(xref);
    XRefStreamWriter writer(index, buffer, offsetSize);
    writeXRef(&writer, false);

    auto *widths = new Array(xref);
    widths->add(Object(1));
    widths->add(Object(offsetSize));
    widths->add(Object(2));
    xrefDict->set("Type", Object(objName, "XRef"));
    xrefDict->set("Index", Object(index));
    xrefDict->set("W", Object(widths));
}
