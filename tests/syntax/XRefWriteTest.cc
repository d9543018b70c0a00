/*
 * Exercises the editing and writing side of XRef: adding, changing and removing objects, and
 * serialising the table either as classic text or as the binary rows of a cross-reference stream.
 * Most tests build a small table in memory with add, normally starting from entry 0 as the free
 * head with generation 65535, then check entries, fetched objects or exact output. tableOf
 * supplies densely filled tables, while tests that need gaps call add with a higher number.
 * tableText captures the text form so that it can be compared as a string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/GooString.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/StringOutStream.h"
#include "tests/support/VtableSlot.h"

namespace {

// A table of the given size: entry 0 free with generation 65535, the others
// in use at offset 100 * number, except those listed as free with their
// generation.
std::unique_ptr<XRef> tableOf(int size, std::initializer_list<std::pair<int, int>> freeEntries = {})
{
    auto xref = std::make_unique<XRef>();
    xref->add(0, 65535, 0, false);
    for (int i = 1; i < size; ++i) {
        xref->add(i, 0, 100 * i, true);
    }
    // A second add on a number replaces what the loop above stored there, so the free entries have
    // to come last.
    for (auto [num, gen] : freeEntries) {
        xref->add(num, gen, 0, false);
    }
    return xref;
}

// Callers built against the class reach virtual functions by slot index, so reordering the
// declarations would send them to the wrong function without any compile error.
TEST(XRefWriteTest, WriterSlotOrderIsFixed)
{
    // The two operations come first; the destructor follows them.
    EXPECT_EQ(slotOf(&XRef::XRefWriter::startSection), 0);
    EXPECT_EQ(slotOf(&XRef::XRefWriter::writeEntry), 1);
}

// With writeAll set the text is one section covering every number; without it, gaps are left out
// and the table splits into subsections.
std::string tableText(XRef &xref, bool writeAll)
{
    StringOutStream out;
    xref.writeTableToFile(&out, writeAll);
    return out.bytes;
}

TEST(XRefWriteTest, AddIndirectObjectReusesFreeNumbersWithTheirGeneration)
{
    auto xref = tableOf(10, { { 4, 3 } });
    const Ref first = xref->addIndirectObject(Object(1));
    EXPECT_EQ(first, (Ref { 4, 3 }));
    EXPECT_TRUE(xref->isModified());
    EXPECT_TRUE(xref->getEntry(4)->getFlag(XRefEntry::Updated));
    EXPECT_EQ(xref->fetch(first).getInt(), 1);

    // Removal raises the generation from 3 to 4, so the old reference 4 3 no longer matches and
    // fetches nothing, while the next object added takes 4 4.
    xref->removeIndirectObject(first);
    EXPECT_EQ(xref->getEntry(4)->gen, 4);
    EXPECT_TRUE(xref->fetch(first).isNone());
    EXPECT_EQ(xref->addIndirectObject(Object(2)), (Ref { 4, 4 }));

    // Nothing free: the number is the size.
    EXPECT_EQ(xref->addIndirectObject(Object(3)), (Ref { 10, 0 }));
    EXPECT_EQ(xref->getNumObjects(), 11);
}

// A free entry at generation 65535 has no higher generation left to hand out. Entry 1 is therefore
// passed over and the new object gets number 3, the table's size; entry 2, freed at the limit,
// stays at 65535 and the next object becomes 4.
TEST(XRefWriteTest, ExhaustedGenerationsAreNeverReused)
{
    auto xref = tableOf(3, { { 1, 65535 } });
    EXPECT_EQ(xref->addIndirectObject(Object(1)), (Ref { 3, 0 }));
    xref->add(2, 65535, 200, true);
    xref->removeIndirectObject({ 2, 65535 });
    EXPECT_EQ(xref->getEntry(2)->gen, 65535);
    EXPECT_EQ(xref->getEntry(2)->type, xrefEntryFree);
    EXPECT_EQ(xref->addIndirectObject(Object(2)), (Ref { 4, 0 }));
}

TEST(XRefWriteTest, AddGrowsToExactlyTheNumberAndLeavesGaps)
{
    auto xref = tableOf(5);
    ASSERT_TRUE(xref->add(20, 0, 1234, true));
    EXPECT_EQ(xref->getNumObjects(), 21);
    // Numbers skipped by the jump from 5 to 20 become free entries with generation 0 and offset
    // -1, not in-use entries pointing at byte 0.
    for (int i = 5; i < 20; ++i) {
        const XRefEntry *e = xref->getEntry(i);
        EXPECT_EQ(e->type, xrefEntryFree) << i;
        EXPECT_EQ(e->gen, 0) << i;
        EXPECT_EQ(e->offset, -1) << i;
    }
    EXPECT_EQ(xref->getEntry(20)->type, xrefEntryUncompressed);
    EXPECT_EQ(xref->getEntry(20)->offset, 1234);
    // A negative number is refused through the return value.
    EXPECT_FALSE(xref->add(-1, 0, 0, true));
}

TEST(XRefWriteTest, UnknownReferencesAreReportedAndChangeNothing)
{
    auto xref = tableOf(3);
    ErrorCapture errors;
    xref->removeIndirectObject({ 7, 0 });
    Object value(5);
    xref->setModifiedObject(&value, { -2, 0 });
    EXPECT_TRUE(errors.contains(internalError, "XRef::removeIndirectObject on unknown ref: 7, 0"));
    EXPECT_TRUE(errors.contains(internalError, "XRef::setModifiedObject on unknown ref: -2, 0"));
    EXPECT_FALSE(xref->isModified());

    errors.clear();
    // Entry 0 exists but is free, which is treated differently from an unknown number: the error
    // is reported, yet the table still ends up modified.
    xref->setModifiedObject(&value, { 0, 0 });
    EXPECT_TRUE(errors.contains(internalError, "that is marked as free"));
    EXPECT_TRUE(xref->isModified());
}

TEST(XRefWriteTest, IncrementalSectionsSkipGapsAndChainOnlyWrittenFreeEntries)
{
    // Entries 1-3 and 6 are gaps (objects of the base file left alone), 4, 5
    // and 7 changed, 8 deleted.
    XRef xref;
    xref.add(0, 65535, 0, false);
    xref.add(4, 0, 400, true);
    xref.add(5, 2, 500, true);
    xref.add(7, 0, 700, true);
    xref.add(8, 1, 0, false);
    // The first field of a free entry holds the number of the next free one. Entry 0 points to 8,
    // the only other free entry written, and 8 closes the chain with 0; linking a skipped gap
    // would lead readers to an entry this section doesn't contain. Entry 8 shares a subsection
    // with 7 because the numbers are consecutive.
    EXPECT_EQ(tableText(xref, false),
              "xref\r\n"
              "0 1\r\n0000000008 65535 f\r\n"
              "4 2\r\n0000000400 00000 n\r\n0000000500 00002 n\r\n"
              "7 2\r\n0000000700 00000 n\r\n0000000000 00001 f\r\n");
}

TEST(XRefWriteTest, CompleteTableChainsEveryFreeEntry)
{
    auto xref = tableOf(6, { { 2, 0 }, { 4, 7 } });
    // The chain runs 0 to 2 to 4 and back to 0. Entry 2 is written although it is free with
    // generation 0, since a complete table has no gaps to skip.
    EXPECT_EQ(tableText(*xref, true),
              "xref\r\n0 6\r\n"
              "0000000002 65535 f\r\n0000000100 00000 n\r\n0000000004 00000 f\r\n"
              "0000000300 00000 n\r\n0000000000 00007 f\r\n0000000500 00000 n\r\n");
}

TEST(XRefWriteTest, TableLinesAndGenerationLimit)
{
    XRef xref;
    xref.add(0, 65535, 0, false);
    xref.add(1, 0, 1234, true);
    // 9999999999 is the largest offset that fits the ten-digit field. Generation 70000 is limited
    // to 65535, and the stored entry shows the limit too, not just the text.
    xref.add(2, 70000, 9999999999LL, true);
    const std::string text = tableText(xref, true);
    EXPECT_NE(text.find("0000001234 00000 n\r\n"), std::string::npos);
    EXPECT_NE(text.find("9999999999 65535 n\r\n"), std::string::npos);
    EXPECT_EQ(xref.getEntry(2)->gen, 65535);
    // Every entry line is 20 bytes.
    EXPECT_EQ(text.size(), std::string("xref\r\n0 3\r\n").size() + 3 * 20);
}

// The wrong generation is reported but not corrected: the line is written with 00000 as stored.
TEST(XRefWriteTest, BadEntryZeroIsReportedAndWritten)
{
    XRef xref;
    xref.add(0, 0, 0, false);
    xref.add(1, 0, 15, true);
    ErrorCapture errors;
    const std::string text = tableText(xref, true);
    EXPECT_TRUE(errors.contains(internalError, "XRef::writeXRef, entry 0 of the XRef is invalid (gen != 65535)"));
    EXPECT_NE(text.find("0000000000 00000 f\r\n"), std::string::npos);
}

TEST(XRefWriteTest, StreamEntriesChooseTheirOffsetWidth)
{
    // The two values sit on either side of the 32-bit limit: 4294967295 still fits in 4 bytes, and
    // one more widens the offset field to 8 for all rows.
    for (long long big : { 4294967295LL, 4294967296LL }) {
        XRef xref;
        xref.add(0, 65535, 0, false);
        xref.add(3, 0, big, true);
        xref.add(4, 0x1234, 17, true);
        // The old content must be replaced, not appended to; the size check below would otherwise
        // be five bytes off.
        GooString buffer("stale");
        Object dictObj(new Dict(&xref));
        Dict *dict = dictObj.getDict();
        xref.writeStreamToBuffer(&buffer, dict, &xref);
        const int w = big > 4294967295LL ? 8 : 4;
        const Object wObj = dict->lookup("W");
        ASSERT_TRUE(wObj.isArray());
        EXPECT_EQ(wObj.arrayGet(1).getInt(), w);
        EXPECT_EQ(wObj.arrayGet(0).getInt(), 1);
        EXPECT_EQ(wObj.arrayGet(2).getInt(), 2);
        EXPECT_TRUE(dict->lookup("Type").isName("XRef"));
        // Index holds pairs of first number and count: 0 1 for the head, then 3 2 for entries 3
        // and 4. The gaps 1 and 2 get no rows.
        const Object index = dict->lookup("Index");
        ASSERT_TRUE(index.isArray());
        ASSERT_EQ(index.arrayGetLength(), 4);
        EXPECT_EQ(index.arrayGet(0).getInt(), 0);
        EXPECT_EQ(index.arrayGet(1).getInt(), 1);
        EXPECT_EQ(index.arrayGet(2).getInt(), 3);
        EXPECT_EQ(index.arrayGet(3).getInt(), 2);
        // A row is one type byte, w offset bytes and two generation bytes, so the three rows take
        // 21 bytes for w = 4 and 33 for w = 8. The generation starts at index w + 1 of its row.
        ASSERT_EQ(buffer.size(), static_cast<size_t>(3 * (3 + w)));
        const auto *b = reinterpret_cast<const unsigned char *>(buffer.data());
        // Entry 0: type 0, offset 0, generation 65535.
        EXPECT_EQ(b[0], 0);
        EXPECT_EQ(b[w + 1], 0xff);
        EXPECT_EQ(b[w + 2], 0xff);
        // Entry 3 at the big offset, big-endian.
        const unsigned char *e3 = b + (3 + w);
        EXPECT_EQ(e3[0], 1);
        unsigned long long offset = 0;
        for (int i = 0; i < w; ++i) {
            offset = (offset << 8) | e3[1 + i];
        }
        EXPECT_EQ(offset, static_cast<unsigned long long>(big));
        // Entry 4: generation 0x1234.
        const unsigned char *e4 = b + 2 * (3 + w);
        EXPECT_EQ(e4[w + 1], 0x12);
        EXPECT_EQ(e4[w + 2], 0x34);
    }
}

TEST(XRefWriteTest, AddStreamObjectKeepsItsFilter)
{
    XRef xref;
    xref.add(0, 65535, 0, false);
    Dict *dict = new Dict(&xref);
    // The data is taken as already compressed: these three bytes are stored unchanged, Length
    // counts them as they are, and the compression argument only decides the Filter entry.
    const Ref ref = xref.addStreamObject(dict, std::vector<char> { 'x', 'y', 'z' }, StreamCompression::flateCompressed);
    EXPECT_EQ(ref, (Ref { 1, 0 }));
    Object obj = xref.fetch(ref);
    ASSERT_TRUE(obj.isStream());
    EXPECT_EQ(obj.streamGetDict()->lookup("Length").getInt(), 3);
    EXPECT_TRUE(obj.streamGetDict()->lookup("Filter").isName("FlateDecode"));
    auto *mem = dynamic_cast<AutoFreeMemStream *>(obj.getStream());
    ASSERT_NE(mem, nullptr);
    // Filter describes how the stored bytes are encoded, so dropping it without decoding them
    // would make the stream unreadable.
    EXPECT_TRUE(mem->isFilterRemovalBlocked());

    Dict *plain = new Dict(&xref);
    // Empty data still gets a Length, of 0.
    const Ref plainRef = xref.addStreamObject(plain, {}, StreamCompression::uncompressed);
    Object plainObj = xref.fetch(plainRef);
    EXPECT_FALSE(plainObj.streamGetDict()->hasKey("Filter"));
    EXPECT_EQ(plainObj.streamGetDict()->lookup("Length").getInt(), 0);
}

TEST(XRefWriteTest, DocInfoIsCreatedAsAnIndirectDictionary)
{
    // An indirect Info dictionary is used as it is.
    {
        Object emptyTrailer(new Dict(nullptr));
        XRef xref(&emptyTrailer);
        xref.add(0, 65535, 0, false);
        Object infoDict(new Dict(&xref));
        infoDict.dictSet("Title", Object(std::string("t")));
        const Ref infoRef = xref.addIndirectObject(infoDict);
        xref.getTrailerDict()->dictSet("Info", Object(infoRef));
        Ref got;
        Object info = xref.createDocInfoIfNeeded(&got);
        EXPECT_EQ(got, infoRef);
        ASSERT_TRUE(info.isDict());
        EXPECT_TRUE(info.dictLookup("Title").isString());
        // Entry 0 and the existing dictionary are still the only entries, so no second one was
        // allocated.
        EXPECT_EQ(xref.getNumObjects(), 2);
    }
    // A direct one is replaced by a new empty indirect one; none gets one.
    for (bool direct : { true, false }) {
        Object trailer(new Dict(nullptr));
        if (direct) {
            Object infoDict(new Dict(nullptr));
            infoDict.dictSet("Title", Object(std::string("t")));
            trailer.dictSet("Info", std::move(infoDict));
        }
        XRef xref(&trailer);
        xref.add(0, 65535, 0, false);
        Ref got;
        Object info = xref.createDocInfoIfNeeded(&got);
        EXPECT_EQ(got, (Ref { 1, 0 })) << direct;
        ASSERT_TRUE(info.isDict());
        // The direct dictionary's Title is not carried over to the new one.
        EXPECT_EQ(info.dictGetLength(), 0);
        // dictLookupNF returns the stored value without following it; a resolving lookup would
        // yield the dictionary and hide whether the trailer holds a reference.
        const Object &stored = xref.getTrailerDict()->dictLookupNF("Info");
        ASSERT_TRUE(stored.isRef());
        EXPECT_EQ(stored.getRef(), got);
        // Entries set afterwards belong to the table's object.
        info.dictSet("Author", Object(std::string("a")));
        EXPECT_TRUE(xref.fetch(got).dictLookup("Author").isString());

        // Removal has to undo both halves: the trailer key goes and the object's entry is freed,
        // so neither a dangling reference nor an orphaned object remains.
        xref.removeDocInfo();
        EXPECT_FALSE(xref.getTrailerDict()->getDict()->hasKey("Info"));
        EXPECT_EQ(xref.getEntry(1)->type, xrefEntryFree);
        EXPECT_TRUE(xref.isModified());
    }
}

}
