/*
 * Checks the cross-reference table on PDF files built in memory: finding and fetching objects,
 * rebuilding by a scan, surviving damage, editing entries, and serving several threads. A typical
 * test fills a PdfBuilder, calls build() and only then reads startxref(), and opens the bytes
 * through OpenedTable, which counts rebuilds. The builder's model then serves as the expected
 * result, compared through describe() and describeModel(). The rebuild count is checked beside the
 * objects, because a wrong table can still give right objects once the file has been scanned.
 * Other tests write their bytes by hand or work on an empty XRef.
 */
#include "syntax/XRef.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "syntax/ObjectStream.h"
#include "tests/support/ErrorCapture.h"
#include "tests/syntax/XRefTestHelpers.h"

namespace {

using Style = PdfBuilder::XRefStyle;
using Compression = PdfBuilder::Compression;
using Kind = PdfBuilder::Kind;

// Bytes that do not compress.
std::string noise(size_t n)
{
    std::string out;
    // The fixed seed gives the same bytes on each run; the unsigned arithmetic wraps, as the
    // generator needs.
    unsigned state = 12345;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1103515245 + 12345;
        // The low bits of such a generator repeat after short periods, so the byte is taken from
        // bit 16 upwards.
        out.push_back(static_cast<char>(state >> 16));
    }
    return out;
}

// Objects of every kind the tables must locate. Returns the numbers of the
// plain objects that may go into an object stream.
std::vector<int> addSample(PdfBuilder &b)
{
    // The returned number is the catalog's. The catalog and the number after it stay out of the
    // list, so they remain ordinary objects even when a test packs the whole list into an object
    // stream.
    int catalog = b.addMinimalDocument(2);
    std::vector<int> plain { catalog + 2, catalog + 3 };
    plain.push_back(b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Widths [1 2.5 -3] >>"));
    plain.push_back(b.add("(a string with \\) and \\(nested\\) parens)"));
    plain.push_back(b.add("[1 0 R /Name 3.25 true null <48656c6c6f> << /Nested << /Deep [] >> >>]"));
    // One more than the largest 32-bit int, so the value has to survive as a 64-bit integer.
    plain.push_back(b.add("2147483648"));
    plain.push_back(b.add("/JustAName"));
    // The two streams are not put in the returned list, since PDF does not allow a stream inside
    // an object stream.
    b.addStream("/Subtype /XML", "raw stream data\nwith two lines");
    b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", std::string(3000, 'q') + " Q",
                Compression::Flate);
    return plain;
}

// Every object of the model fetches as the model says; stream data decode to
// what was stored, or start with it where a repaired Length runs on (after a
// rebuild, stored data keep the end of line before "endstream").
void expectModel(OpenedTable &t, const PdfBuilder &b, bool exactData = true)
{
    // A failed ASSERT leaves only this helper, not the test that called it; the caller carries on
    // with its own checks.
    ASSERT_TRUE(t.xref->isOk());
    for (const auto &[num, m] : b.model()) {
        Object obj = t.xref->fetch(num, m.gen);
        EXPECT_EQ(describe(obj), describeModel(m)) << "object " << num;
        if (m.kind != Kind::Plain && obj.isStream()) {
            std::string data = streamText(obj.getStream());
            // The rebuild count is read anew for each object, because the fetch just above may
            // itself have caused the rebuild. Kinds other than Stream are compared in full even
            // then.
            if ((exactData && t.rebuilds == 0) || m.kind != Kind::Stream) {
                EXPECT_EQ(data, m.decoded) << "stream data of object " << num;
            } else {
                // Data shorter than the stored bytes still fail here: substr then returns less
                // than the model holds. Only extra bytes at the end are tolerated.
                EXPECT_EQ(data.substr(0, m.decoded.size()), m.decoded) << "stream data of object " << num;
            }
        }
    }
}

// One way to build a file and what reading it must show. make may end earlier revisions itself but
// leaves the last one open, which build() then closes with lastStyle.
struct Variant
{
    const char *name;
    std::function<void(PdfBuilder &)> make;
    Style lastStyle;
    bool rebuilt; // the table is rebuilt by scanning, at opening or on a fetch
    // False where even a table that was not rebuilt may give stream data with extra bytes at the
    // end.
    bool exactData = true;
    // A negative value means the builder's own startxref. Zero is a real override, which is how
    // the variant without startxref is opened.
    long long startxrefOverride = -1;
    // An error text that must have been reported; null leaves the errors unchecked.
    const char *message = nullptr;
    int probe = 0; // a number below the size that no section lists, fetched last
};

TEST(XRefTest, EveryFileVariantFetchesTheModel)
{
    const std::vector<Variant> variants = {
        { "classic table", [](PdfBuilder &b) { addSample(b); }, Style::Table, false },
        { "cross-reference stream", [](PdfBuilder &b) { addSample(b); }, Style::Stream, false },
        { "object stream, Flate",
          [](PdfBuilder &b) { b.addObjectStream(addSample(b), Compression::Flate); }, Style::Stream, false },
        { "object stream, stored", [](PdfBuilder &b) { b.addObjectStream(addSample(b)); }, Style::Stream, false },
        { "two object streams",
          [](PdfBuilder &b) {
              // The list has seven numbers, so the first stream takes three and the second four.
              // One is compressed and one stored, so both kinds are read in the same file.
              std::vector<int> plain = addSample(b);
              b.addObjectStream({ plain.begin(), plain.begin() + 3 }, Compression::Flate);
              b.addObjectStream({ plain.begin() + 3, plain.end() });
          },
          Style::Stream, false },
        { "hybrid file", [](PdfBuilder &b) { b.addObjectStream(addSample(b), Compression::Flate); }, Style::Hybrid, false },
        { "incremental updates over all section kinds",
          [](PdfBuilder &b) {
              // Four revisions, each with a different duty: the second replaces the font and adds
              // a packed object, the third replaces the string and frees the array, and the last
              // only adds. The model holds the newest state, so a reader that lets an older
              // section win gives a wrong object.
              std::vector<int> plain = addSample(b);
              b.endRevision(Style::Table);
              b.set(plain[2], "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
              int added = b.add("(added in the second revision)");
              b.addObjectStream({ added }, Compression::Flate);
              b.endRevision(Style::Stream);
              b.set(plain[3], "(third revision)");
              b.remove(plain[4]);
              b.endRevision(Style::Hybrid);
              b.add("42");
          },
          Style::Table, false },
        { "generation numbers", [](PdfBuilder &b) {
              // Number 40 lies well past the sample, so the table also has a gap, and the object
              // can be fetched only with its generation 3.
              addSample(b);
              b.set(40, "(gen 3)", 3);
          },
          Style::Table, false },
        { "Prev naming its own section",
          [](PdfBuilder &b) {
              addSample(b);
              b.endRevision(Style::Table);
              b.add("(newer)");
              // Revisions count from 0 here: the sample is revision 0, so 1 is the section being
              // written, and its Prev leads back to itself.
              b.setPrevToRevision(1);
          },
          Style::Table, true, true, -1, "Infinite loop in xref table" },
        { "Prev chain returning to a newer section",
          [](PdfBuilder &b) {
              addSample(b);
              // Number 71 pushes the size past 70 while leaving 70 unlisted. Looking for 70
              // therefore follows the Prev chain to its end, which is where the loop shows.
              b.set(71, "(past the gap)");
              // The oldest section points forward to revision 2, the newest one, closing a ring of
              // three sections.
              b.setPrevToRevision(2);
              b.endRevision(Style::Table);
              b.add("(middle)");
              b.endRevision(Style::Table);
              b.add("(newest)");
          },
          Style::Table, true, true, -1, "Circular XRef", 70 },
        { "Prev loop between cross-reference streams",
          [](PdfBuilder &b) {
              addSample(b);
              b.set(71, "(past the gap)");
              // The same ring with two sections. As they are cross-reference streams, the failed
              // search for 70 ends in null without a rebuild.
              b.setPrevToRevision(1);
              b.endRevision(Style::Stream);
              b.add("(newest)");
          },
          Style::Stream, false, true, -1, "Circular XRef", 70 },
        { "wrong offset in a classic table",
          [](PdfBuilder &b) {
              addSample(b);
              b.setWrongOffset(3, 7);
          },
          Style::Table, true, true, -1, "xref num 3 not found but needed, try to reconstruct" },
        { "missing startxref",
          [](PdfBuilder &b) {
              addSample(b);
              // The variant passes 0 as the table's position, where the file header stands, so
              // opening has to fall back to the scan.
              b.omitStartxref();
          },
          Style::Table, true, true, 0 },
        { "junk before the header",
          [](PdfBuilder &b) {
              addSample(b);
              // Offsets no longer equal positions in the file, so the header offset handed to
              // OpenedTable has to make up for the junk; needing a rebuild would count as a
              // failure.
              b.setJunkBeforeHeader("garbage that is not PDF\r\n\x01\x02\n");
          },
          Style::Table, false },
        { "wrong stream lengths",
          [](PdfBuilder &b) {
              addSample(b);
              // Noise keeps the compressed stream long, so a wrong length falls well within real
              // data or past its end, and not in a handful of bytes.
              b.setWrongLength(b.addStream("", noise(500), Compression::Flate), -100);
              b.setWrongLength(b.addStream("", noise(500), Compression::Flate), 40);
              b.setWrongLength(b.addStream("", "stored bytes"), -4);
          },
          Style::Table, false, false },
        { "first subsection numbered from 1",
          [](PdfBuilder &b) {
              addSample(b);
              b.setFirstSubsectionAtOne();
          },
          Style::Table, false },
    };

    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        ErrorCapture errors;
        PdfBuilder b;
        v.make(b);
        std::string bytes = b.build(v.lastStyle);
        // The builder is asked for its positions only after build() has laid out the file.
        OpenedTable t(bytes, v.startxrefOverride >= 0 ? v.startxrefOverride : b.startxref(), b.headerOffset());
        // These fetches come before the rebuild checks on purpose: in some variants opening
        // succeeds and the first bad fetch is what starts the scan.
        expectModel(t, b, v.exactData);
        if (v.probe) {
            // A chain rebuild does not count against the one rebuild a
            // failing fetch may still ask for.
            EXPECT_TRUE(t.xref->fetch(v.probe, 0).isNull());
        }
        EXPECT_EQ(t.rebuilds > 0, v.rebuilt);
        // With a probe two rebuilds are allowed, one for the broken chain and one for the failed
        // fetch; without a probe a second one is an error.
        EXPECT_LE(t.rebuilds, v.probe ? 2 : 1);
        if (v.message) {
            EXPECT_TRUE(errors.contains(v.message));
        }
        // Checked for the rebuilt variants too: the scan has to arrive at the same root as the
        // intact table.
        EXPECT_EQ(t.xref->getRoot(), (Ref { 1, 0 }));
        Object catalog = t.xref->getCatalog();
        EXPECT_TRUE(catalog.isDict("Catalog"));
    }
}

// The object is written by a classic table and freed by a cross-reference stream, so the newer
// section has to hide the older entry even though the two differ in kind.
TEST(XRefTest, RemovedObjectsAreFree)
{
    PdfBuilder b;
    std::vector<int> plain = addSample(b);
    b.endRevision(Style::Table);
    b.remove(plain[3]);
    std::string tBytes = b.build(Style::Stream);
    OpenedTable t(tBytes, b.startxref());
    XRefEntry *e = t.xref->getEntry(plain[3]);
    EXPECT_EQ(e->type, xrefEntryFree);
    // Freeing raises the generation from 0 to 1, the one a later object under this number would
    // carry.
    EXPECT_EQ(e->gen, 1);
    EXPECT_EQ(t.rebuilds, 0);
}

TEST(XRefTest, OlderSectionsAreReadOnDemand)
{
    ErrorCapture errors;
    PdfBuilder b;
    b.addMinimalDocument();
    int old = b.add("(old)");
    b.endRevision(Style::Table);
    int newer = b.add("(new)");
    std::string tBytes = b.build(Style::Table);
    OpenedTable t(tBytes, b.startxref());
    // Only the newest section is read while opening: the old object's
    // number lies below the announced size but has no entry yet.
    EXPECT_EQ(t.xref->getNumObjects(), newer + 1);
    // The minimal document takes numbers 1 to 3, so the old object is 4 and the new one 5. This
    // fetch makes the table follow Prev; describe() shows strings as hex digits, and 6f 6c 64 is
    // "old".
    EXPECT_EQ(describe(t.xref->fetch(old, 0)), "(6f6c64)");
    EXPECT_EQ(t.rebuilds, 0);
    // Reading the older section late is normal work, so it must neither rebuild nor report
    // anything.
    EXPECT_TRUE(errors.empty());
}

// The counterpart of the classic table with a wrong offset: there the bad entry starts a scan,
// here it costs just the one object.
TEST(XRefTest, WrongOffsetInCrossReferenceStreamGivesNull)
{
    ErrorCapture errors;
    PdfBuilder b;
    addSample(b);
    b.setWrongOffset(4, 3);
    std::string tBytes = b.build(Style::Stream);
    OpenedTable t(tBytes, b.startxref());
    EXPECT_TRUE(t.xref->fetch(4, 0).isNull());
    EXPECT_EQ(t.rebuilds, 0);
    // The neighbouring entry still works, so the damage stays with number 4.
    EXPECT_TRUE(t.xref->fetch(5, 0).isDict());
}

TEST(XRefTest, TruncatedFilesNeverCrashAndKeepCompleteObjects)
{
    PdfBuilder b;
    addSample(b);
    // Closing a revision here puts a complete trailer in the middle of the file, so many of the
    // later cuts still leave one to rebuild from.
    b.endRevision(Style::Table);
    for (int i = 0; i < 6; ++i) {
        b.add("<< /Added " + std::to_string(i) + " /Padding (" + std::string(40, 'p') + ") >>");
    }
    b.addStream("", std::string(700, 's'), Compression::Flate);
    const std::string full = b.build(Style::Table);
    // The position just past the first trailer's dictionary; the 2 steps over the closing
    // brackets.
    const size_t firstTrailerEnd = full.find(">>", full.find("trailer")) + 2;

    ErrorCapture errors;
    // A step of 37 bytes makes the cuts fall at changing places: inside numbers, keywords, table
    // lines and stream data.
    for (size_t cut = 0; cut < full.size(); cut += 37) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // The position of the full file's last table is passed for every cut, so for most of them
        // it points past the end of the bytes.
        OpenedTable t(full.substr(0, cut), b.startxref());
        if (!t.xref->isOk()) {
            EXPECT_EQ(t.xref->getErrorCode(), 3);
            // Once the first trailer is complete a rebuild always succeeds.
            EXPECT_LT(cut, firstTrailerEnd);
            continue;
        }
        for (const auto &[num, m] : b.model()) {
            Object obj = t.xref->fetch(num, m.gen);
            const size_t end = full.find("endobj", m.offset);
            // Objects are fetched whether complete or not, but compared only if the whole keyword,
            // six bytes long, lies before the cut. The test for a negative offset keeps out model
            // entries that have no position in the file.
            if (m.offset >= 0 && end + 6 <= cut) {
                EXPECT_EQ(describe(obj), describeModel(m)) << "object " << num;
            }
        }
    }
}

// Random damage anywhere in files of every section kind: whatever the table
// makes of them, reading every number must not crash or hang.
TEST(XRefTest, DamagedBytesNeverCrash)
{
    std::vector<std::pair<std::string, long long>> originals;
    for (Style style : { Style::Table, Style::Stream, Style::Hybrid }) {
        PdfBuilder b;
        std::vector<int> plain = addSample(b);
        b.addObjectStream({ plain.begin(), plain.begin() + 4 }, Compression::Flate);
        b.endRevision(style);
        b.add("(update)");
        // The hybrid file also ends in a cross-reference stream, so its hybrid section is reached
        // through Prev.
        std::string bytes = b.build(style == Style::Table ? Style::Table : Style::Stream);
        originals.emplace_back(bytes, b.startxref());
    }
    ErrorCapture errors;
    unsigned state = 7;
    // Gives a number from 0 to bound - 1, so bound must not be 0. The seed is fixed, so a failing
    // round can be repeated.
    auto next = [&state](unsigned bound) {
        state = state * 1103515245 + 12345;
        return (state >> 8) % bound;
    };
    for (int round = 0; round < 1000; ++round) {
        // The pair is copied, not referenced, so each round damages a fresh file and the edits do
        // not add up.
        auto [bytes, startxref] = originals[round % originals.size()];
        const int edits = 1 + static_cast<int>(next(4));
        for (int k = 0; k < edits; ++k) {
            // The size is read again for each edit, since the one before may have changed it. Four
            // edits remove at most 80 bytes, so the file cannot become empty.
            const size_t at = next(static_cast<unsigned>(bytes.size()));
            switch (next(3)) {
            case 0:
                bytes[at] = static_cast<char>(next(256));
                break;
            case 1:
                // Removes 1 to 20 bytes; erase stops at the end of the string when fewer remain.
                // Everything behind the gap moves, so later offsets become wrong.
                bytes.erase(at, 1 + next(20));
                break;
            default:
                // Inserts 1 to 3 copies of one character that means something in PDF syntax. The
                // literal has 30 characters and the index reaches 30, its terminating zero, so a
                // zero byte can be inserted as well.
                bytes.insert(at, std::string(1 + next(3), "0123456789 <>[]/Rendobjstream\n"[next(31)]));
                break;
            }
        }
        OpenedTable t(bytes, startxref);
        // Damage may raise the number of objects, and the limit keeps each round short. A table
        // that failed to open is read as well.
        const int n = std::min(t.xref->getNumObjects(), 200);
        for (int i = 0; i < n; ++i) {
            Object obj = t.xref->fetch(i, 0);
            if (obj.isStream()) {
                // The text is dropped: decoding damaged data only has to come to an end.
                streamText(obj.getStream());
            }
        }
        t.xref->getCatalog();
        // Keeps the captured errors from piling up over a thousand rounds.
        errors.clear();
    }
}

TEST(XRefTest, ReconstructionCallbackAndFlag)
{
    PdfBuilder b;
    addSample(b);
    // There is no table at position 0, so opening has to scan, which should run the callback once
    // and set the flag.
    OpenedTable t(b.build(), 0);
    EXPECT_TRUE(t.xref->isOk());
    EXPECT_TRUE(t.wasReconstructed);
    EXPECT_EQ(t.rebuilds, 1);

    std::string forcedBytes = b.build();

    // Here the position is right and the last argument alone asks for the scan. The result has to
    // look just like the forced fallback above.
    OpenedTable forced(forcedBytes, b.startxref(), 0, true);
    EXPECT_TRUE(forced.wasReconstructed);
    EXPECT_EQ(forced.rebuilds, 1);
    expectModel(forced, b);
}

TEST(XRefTest, UnreadableFileIsDamaged)
{
    ErrorCapture errors;
    // Position 9 is the first byte after the header line, which is plain text. The scan that
    // follows finds neither objects nor a trailer, and that is what code 3 stands for in these
    // tests.
    OpenedTable t("%PDF-1.4\nnothing here\n", 9);
    EXPECT_FALSE(t.xref->isOk());
    EXPECT_EQ(t.xref->getErrorCode(), 3);
    EXPECT_TRUE(errors.contains(syntaxError, "Couldn't find trailer dictionary"));
}

// A tiny file whose trailer claims a huge Size, or whose table lists a
// number no file of its length could hold, must not reserve memory for it.
TEST(XRefTest, SizesClaimedByTheDocumentAreBoundedByTheFile)
{
    ErrorCapture errors;
    PdfBuilder b;
    b.addMinimalDocument();
    // The builder's own Size is still there, so the next edit blanks it with eight spaces for its
    // eight characters. Equal length keeps the offsets and startxref valid, and only the huge Size
    // is left.
    b.setTrailerEntries("/Size 53000000");
    std::string bytes = b.build();
    bytes.replace(bytes.find("/Size 4 "), 8, "        ");
    OpenedTable t(bytes, b.startxref());
    ASSERT_TRUE(t.xref->isOk());
    // The table must still open, but with a size held down by the length of the file and not the
    // 53 million claimed.
    EXPECT_LT(t.xref->getNumObjects(), 4096);
    EXPECT_TRUE(t.xref->fetch(1, 0).isDict("Catalog"));
    // A number below the claimed Size but outside the real table gives an entry of type none;
    // asking for it must not make the table grow.
    EXPECT_EQ(t.xref->getEntry(3000000)->type, xrefEntryNone);

    std::string far = b.build();
    // The extra subsection goes in behind the xref keyword, so startxref still points at the
    // table. Its one entry has the usual 20 bytes, and only its number is absurd.
    far.insert(far.find("trailer"), "40000000 1\n0000000009 00000 n\r\n");
    OpenedTable t2(far, b.startxref());
    EXPECT_LT(t2.xref->getNumObjects(), 4096);
    // The listed number makes the table unusable, so it is given up and the file scanned once.
    EXPECT_EQ(t2.rebuilds, 1);
    EXPECT_TRUE(t2.xref->fetch(1, 0).isDict("Catalog"));
}

TEST(XRefTest, ClassicTableDetails)
{
    ErrorCapture errors;
    PdfBuilder b;
    b.addMinimalDocument();
    // Number 4 is left out, so the table also has to cope with a gap.
    b.set(5, "(five)");
    b.endRevision();
    b.set(5, "(newer five)");
    std::string tBytes = b.build();
    OpenedTable t(tBytes, b.startxref());
    EXPECT_EQ(describe(t.xref->fetch(5, 0)), "(6e657765722066697665)");
    // The second fetch has to agree with the first and with the model, which holds the newer text.
    EXPECT_EQ(describe(t.xref->fetch(5, 0)), describeModel(b.model().at(5)));

    // The subsection numbered from 1 moves the free head to entry 0.
    PdfBuilder one;
    one.addMinimalDocument();
    one.setFirstSubsectionAtOne();
    std::string t1Bytes = one.build();
    OpenedTable t1(t1Bytes, one.startxref());
    // The section starts its count at 1 although its first line is the free head. Without the
    // correction every number would be one too high and entry 1 would be the free one.
    EXPECT_EQ(t1.xref->getEntry(0)->type, xrefEntryFree);
    EXPECT_EQ(t1.xref->getEntry(0)->gen, 65535);
    EXPECT_EQ(t1.xref->getEntry(1)->type, xrefEntryUncompressed);
    // The last object of the document shows that the shift reaches the end of the subsection.
    EXPECT_TRUE(t1.xref->fetch(3, 0).isDict("Page"));
}

// A file made of pieces whose offsets are known, for cross-reference
// streams with unusual field widths.
struct XRefStreamFile
{
    std::string bytes = "%PDF-1.5\n";
    // The index is the object number. Slot 0 is filled in advance for the free head, so the first
    // call to object() gets number 1.
    std::vector<long long> offsets { 0 };

    void object(const std::string &text)
    {
        // The offset has to be taken before the text is appended; the new size less one is then
        // the object's number.
        offsets.push_back(static_cast<long long>(bytes.size()));
        bytes += std::to_string(offsets.size() - 1) + " 0 obj\n" + text + "\nendobj\n";
    }
    // Writes v in width bytes, highest byte first: 300 in two bytes is 01 2c. A width of 0 writes
    // nothing, and a value too large for the width loses its upper bytes.
    static std::string field(unsigned long long v, int width)
    {
        std::string out;
        for (int i = width - 1; i >= 0; --i) {
            // Shifting a 64-bit value by 64 or more is undefined, so bytes beyond the eighth are
            // written as zeros. The case with width 9 depends on this.
            out.push_back(i < 8 ? static_cast<char>((v >> (8 * i)) & 0xff) : '\0');
        }
        return out;
    }
    // The stream lists entry 0 and every object with the widths w, then
    // itself; zeroGen is written as entry 0's generation.
    long long finish(std::vector<int> w, unsigned long long zeroGen = 0)
    {
        // The stream's own offset serves both as its entry and as startxref, so it is taken before
        // anything is appended. Call this once, after the last object().
        const long long self = static_cast<long long>(bytes.size());
        // offsets already counts entry 0, so one more makes room for the stream itself: two
        // objects give 3 + 1 = 4 entries, and the stream is number 3.
        const size_t n = offsets.size() + 1;
        std::string data;
        for (size_t i = 0; i < n; ++i) {
            const long long off = i == 0 ? 0 : i < offsets.size() ? offsets[i] : self;
            // Type 0 marks entry 0 as free and type 1 the rest as uncompressed. With w[0] at 0 no
            // type is written at all, and PDF then takes type 1 for each entry.
            data += field(i == 0 ? 0 : 1, w[0]) + field(static_cast<unsigned long long>(off), w[1])
                + field(i == 0 ? zeroGen : 0, w[2]);
        }
        bytes += std::to_string(n - 1) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(n) + " /W [" + std::to_string(w[0])
            + " " + std::to_string(w[1]) + " " + std::to_string(w[2]) + "] /Root 1 0 R /Length "
            + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n"
            + std::to_string(self) + "\n%%EOF\n";
        return self;
    }
};

TEST(XRefTest, CrossReferenceStreamFieldWidths)
{
    struct Case
    {
        std::vector<int> w;
        unsigned long long zeroGen;
        bool ok;
    };
    // The refused cases fail on one field each: a type of five bytes, and an offset of nine, more
    // than a 64-bit number holds. The value 4294967295 fills four bytes with ones.
    const std::vector<Case> cases = {
        { { 1, 2, 1 }, 0, true },
        { { 0, 2, 1 }, 0, true }, // every entry uncompressed, entry 0 included
        { { 1, 3, 2 }, 65535, true },
        { { 1, 2, 4 }, 4294967295ULL, true }, // entry 0's all-bits generation reads as 65535
        { { 5, 2, 1 }, 0, false },
        { { 1, 9, 1 }, 0, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.w));
        ErrorCapture errors;
        XRefStreamFile f;
        f.object("<< /Type /Catalog /Pages 2 0 R >>");
        f.object("<< /Type /Pages /Kids [] /Count 0 >>");
        long long startxref = f.finish(c.w, c.zeroGen);
        OpenedTable t(f.bytes, startxref);
        // A refused stream leaves nothing to rebuild from: no trailer keyword.
        EXPECT_EQ(t.xref->isOk(), c.ok);
        if (c.ok) {
            EXPECT_TRUE(t.xref->fetch(1, 0).isDict("Catalog"));
            EXPECT_TRUE(t.xref->isXRefStream());
            if (c.w[0] == 0) {
                EXPECT_EQ(t.xref->getEntry(0)->type, xrefEntryUncompressed);
            }
            if (c.zeroGen) {
                // Two cases get here: one stores 65535 itself, the other stores the four-byte
                // maximum and has to be brought down to it.
                EXPECT_EQ(t.xref->getEntry(0)->gen, 65535);
            }
        }
    }

    ErrorCapture errors;
    XRefStreamFile f;
    f.object("<< /Type /Catalog /Pages 2 0 R >>");
    f.object("<< /Type /Pages /Kids [] /Count 0 >>");
    // Kept from before finish() so that its size gives the stream's offset, the same value
    // finish() returns.
    std::string bytes = f.bytes;
    f.finish({ 1, 2, 4 });
    // Any other entry with a generation beyond INT_MAX is refused.
    size_t at = f.bytes.find("stream\n") + 7 + 7 + 3;
    // The position skips "stream\n" (7 bytes), entry 0 (1 + 2 + 4 = 7) and the type and offset of
    // entry 1 (3), so these four bytes are the generation of object 1. All ones is 4294967295,
    // above INT_MAX.
    f.bytes.replace(at, 4, std::string(4, '\xff'));
    OpenedTable t(f.bytes, static_cast<long long>(bytes.size()));
    EXPECT_FALSE(t.xref->isOk());
    EXPECT_TRUE(errors.contains("Gen inside xref table too large (bigger than INT_MAX)"));
}

TEST(XRefTest, FetchCompatibilityAndFailures)
{
    ErrorCapture errors;
    PdfBuilder b;
    b.addMinimalDocument();
    b.set(12, "7");
    b.set(13, "(gen check)");
    b.setStream(14, "/Length 14 0 R", "data");
    std::string bytes = b.build();
    // The line end and the digit change places within the same ten bytes, so "obj7" becomes one
    // word while the offsets of the other objects stay right.
    bytes.replace(bytes.find("12 0 obj\n7"), 10, "12 0 obj7\n");
    OpenedTable t(bytes, b.startxref());

    long long endPos = 0;
    Object seven = t.xref->fetch(12, 0, 0, &endPos);
    EXPECT_EQ(describe(seven), "7");
    // The end position is reported through the last argument, here only checked to lie beyond the
    // start of the object.
    EXPECT_GT(endPos, b.model().at(12).offset);
    EXPECT_TRUE(errors.contains(syntaxWarning, "Cmd was not obj but obj7, assuming the creator meant obj 7"));

    // A stream whose Length refers to itself: the inner fetch gets null.
    Object self = t.xref->fetch(14, 0);
    EXPECT_TRUE(self.isStream());
    EXPECT_TRUE(errors.contains(syntaxError, "Bad 'Length' attribute in stream"));
    // Both oddities are handled while parsing; neither may count as a broken table.
    EXPECT_EQ(t.rebuilds, 0);

    // (-1, -1) goes straight to the failure path, which rebuilds once.
    EXPECT_TRUE(t.xref->fetch(-1, -1).isNull());
    EXPECT_EQ(t.rebuilds, 1);
    // A generation mismatch fails; the table is not rebuilt a second time.
    EXPECT_TRUE(t.xref->fetch(13, 2).isNull());
    EXPECT_EQ(t.rebuilds, 1);
    // The two failed fetches must leave the table usable, with object 13 still found under its
    // real generation.
    EXPECT_EQ(describe(t.xref->fetch(13, 0)), describeModel(b.model().at(13)));
}

TEST(XRefTest, MissingObjectRebuildsOnceUnlessEdited)
{
    ErrorCapture errors;
    PdfBuilder b;
    b.addMinimalDocument();
    b.add("(listed)");
    std::string bytes = b.build();
    // An object the table does not list, appended after the end.
    std::string unlisted = "9 0 obj\n(unlisted)\nendobj\n";
    // The addition comes after the end of the file, so startxref and the listed offsets stay valid
    // and only number 9 is unknown to the table.
    bytes += unlisted;
    {
        OpenedTable t(bytes, b.startxref());
        // The first fetch already returns the object: the scan runs inside it and the search is
        // then repeated.
        EXPECT_FALSE(t.xref->fetch(9, 0).isNull());
        EXPECT_EQ(t.rebuilds, 1);
        EXPECT_TRUE(errors.contains(internalError, "xref num 9 not found but needed, try to reconstruct"));
        EXPECT_EQ(describe(t.xref->fetch(9, 0)), "(756e6c6973746564)");
    }
    {
        // Without this the messages of the first block would still be in the capture when the
        // second block looks for its own.
        errors.clear();
        OpenedTable t(bytes, b.startxref());
        Object edited(42);
        t.xref->setModifiedObject(&edited, { 4, 0 });
        EXPECT_TRUE(t.xref->isModified());
        EXPECT_EQ(describe(t.xref->fetch(4, 0)), "42");
        // With an edit pending, this fetch must not start a scan, so the object stays missing
        // though it is in the file.
        EXPECT_TRUE(t.xref->fetch(9, 0).isNull());
        EXPECT_EQ(t.rebuilds, 0);
        EXPECT_TRUE(errors.contains("xref num 9 not found but needed, document has changes, reconstruct aborted"));
    }
}

TEST(XRefTest, ObjectStreamLimitsAndSlots)
{
    ErrorCapture errors;
    PdfBuilder b;
    b.addMinimalDocument();
    int a = b.add("(first)");
    int c = b.add("(second)");
    int stm = b.addObjectStream({ a, c });
    std::string bytes = b.build(Style::Stream);
    OpenedTable t(bytes, b.startxref());
    EXPECT_EQ(describe(t.xref->fetch(c, 0)), "(7365636f6e64)");

    // A compressed entry whose index points past N, or at a slot recording
    // another number, is found by its number in the stream's header; a
    // number the stream does not hold gives null.
    XRefEntry *e = t.xref->getEntry(c);
    // For a compressed entry gen holds the index within the object stream. The stream has two
    // members, so 5 points past the end and 0 at the slot of the first one.
    e->gen = 5;
    EXPECT_EQ(describe(t.xref->fetch(c, 0)), "(7365636f6e64)");
    e->gen = 0;
    EXPECT_EQ(describe(t.xref->fetch(c, 0)), "(7365636f6e64)");
    e = t.xref->getEntry(3);
    // Object 3 is an ordinary object outside the stream. Its entry is turned into a compressed
    // one, whose offset field holds the number of the object stream and not a position.
    e->type = xrefEntryCompressed;
    e->offset = stm;
    e->gen = 0;
    EXPECT_TRUE(t.xref->fetch(3, 0).isNull());
    EXPECT_EQ(t.rebuilds, 0);

    // The limit itself is allowed and one more is refused, so the two values pin down the
    // comparison.
    for (int n : { 1000000, 1000001 }) {
        std::string edited = bytes;
        const std::string from = "/Type /ObjStm /N 2";
        const std::string to = "/N " + std::to_string(n);
        size_t at = edited.find(from);
        ASSERT_NE(at, std::string::npos);
        // The new text is filled with spaces to the 18 characters of the old one, as a change of
        // length would move what follows. The Type entry is given up to make room for the longer
        // number.
        edited.replace(at, from.size(), to + std::string(from.size() - to.size(), ' '));
        errors.clear();
        OpenedTable tn(edited, b.startxref());
        tn.xref->fetch(a, 0);
        // The fetched object is not looked at, since the stream holds only two members whatever N
        // says; what counts is whether the limit was reported.
        EXPECT_EQ(errors.contains("Too many objects in an object stream"), n > 1000000);
    }
}

TEST(XRefTest, MruCacheKeepsTheMostRecent)
{
    MruCache<long long, int> cache(5);
    for (int i = 0; i < 6; ++i) {
        cache.put(i, std::make_unique<int>(i * 10));
    }
    EXPECT_EQ(cache.getSize(), 5u);
    // Six items went into five places, so the first one put in has been dropped, and a miss gives
    // null.
    EXPECT_EQ(cache.lookup(0), nullptr);
    ASSERT_NE(cache.lookup(1), nullptr);
    // The lookups do more than read: they make 1 the most recent item, which decides what the next
    // put drops.
    EXPECT_EQ(*cache.lookup(1), 10);
    cache.put(6, std::make_unique<int>(60));
    // 1 moved to the front, so 2 was the least recently used.
    EXPECT_EQ(cache.lookup(2), nullptr);
    EXPECT_NE(cache.lookup(1), nullptr);
}

// With a budget the cache keeps items beyond its count while their costs
// fit; the count's worth of most recent items stays whatever they cost.
TEST(XRefTest, MruCacheWithBudget)
{
    MruCache<long long, int> cache(2, 100);
    for (int i = 0; i < 10; ++i) {
        // Ten items of cost 10 use the budget of 100 exactly, so the count of 2 does not make any
        // of them leave.
        cache.put(i, std::make_unique<int>(i), 10);
    }
    EXPECT_EQ(cache.getSize(), 10u);
    ASSERT_NE(cache.lookup(0), nullptr);
    // 1 is now the least recently used and leaves for the new item.
    cache.put(10, std::make_unique<int>(10), 10);
    // The new item brings the cost to 110, and dropping one item of 10 is enough to fit again.
    EXPECT_EQ(cache.getSize(), 10u);
    EXPECT_EQ(cache.lookup(1), nullptr);
    EXPECT_NE(cache.lookup(0), nullptr);
    // An item larger than the budget empties the cache down to the count.
    cache.put(11, std::make_unique<int>(11), 1000);
    EXPECT_EQ(cache.getSize(), 2u);
    EXPECT_NE(cache.lookup(11), nullptr);
    // 0 is the survivor because the lookup before the large put made it the most recent of the
    // older items.
    EXPECT_NE(cache.lookup(0), nullptr);
    // Putting a key again replaces its item.
    cache.put(0, std::make_unique<int>(100), 10);
    // The size stays at 2, so the old item under this key was taken out and not kept beside the
    // new one.
    EXPECT_EQ(cache.getSize(), 2u);
    EXPECT_EQ(*cache.lookup(0), 100);
}

TEST(XRefTest, SixObjectStreamsInTurn)
{
    PdfBuilder b;
    b.addMinimalDocument();
    std::vector<int> members;
    for (int i = 0; i < 6; ++i) {
        members.push_back(b.add("(member " + std::to_string(i) + ")"));
        // Each member gets an object stream of its own, so reading the members in order changes
        // stream with every fetch.
        b.addObjectStream({ members.back() }, Compression::Flate);
    }
    std::string tBytes = b.build(Style::Stream);
    OpenedTable t(tBytes, b.startxref());
    // In the later rounds each stream is asked for after five others. Whether it was kept or has
    // to be decoded again, the member must come out the same.
    for (int round = 0; round < 3; ++round) {
        for (int m : members) {
            EXPECT_EQ(describe(t.xref->fetch(m, 0)), describeModel(b.model().at(m)));
        }
    }
}

// Members are parsed from a copy of their slot, or in place when the slot is
// long or the last one; both give the stored objects.
TEST(XRefTest, ObjectStreamMembersShortLongAndLast)
{
    PdfBuilder b;
    b.addMinimalDocument();
    std::vector<int> members;
    members.push_back(b.add("<< /A [1 2 (x)] /B << /C /D >> >>"));
    // The 70000 characters make this slot the long one; the short slots before and after it show
    // that the change of method does not disturb its neighbours.
    members.push_back(b.add("(" + std::string(70000, 'y') + ")"));
    members.push_back(b.add("[/E 3.5 true null]"));
    members.push_back(b.add("<< /Last 4 >>"));
    b.addObjectStream(members, Compression::Flate);
    std::string bytes = b.build(Style::Stream);
    OpenedTable t(bytes, b.startxref());
    for (int m : members) {
        EXPECT_EQ(describe(t.xref->fetch(m, 0)), describeModel(b.model().at(m)));
    }
    EXPECT_EQ(t.rebuilds, 0);
}

// text and a comment line, together length bytes.
std::string padTo(const std::string &text, size_t length)
{
    // The 2 stands for the percent sign and the newline. length must be at least text.size() + 2,
    // or the unsigned subtraction wraps round.
    return text + "%" + std::string(length - text.size() - 2, 'x') + "\n";
}

TEST(XRefTest, ReconstructionScanning)
{
    struct Case
    {
        const char *name;
        std::string text;
        std::vector<std::pair<int, long long>> objects; // number, offset of its header
        Ref root;
    };
    const std::string head = "%PDF-1.4\n";
    // An empty object list leaves only the root to check. For the block cases, a header at 65532
    // puts CR at 65535, the last byte of the first block, and LF in the next; one at 65531 leaves
    // just the "o" of obj in the first block.
    const std::vector<Case> cases = {
        { "two objects on one line",
          head + "1 0 obj << >> endobj 2 0 obj (x) endobj\ntrailer << /Root 1 0 R >>\n",
          { { 1, 9 }, { 2, 30 } },
          { 1, 0 } },
        { "obj keyword on the next line", head + "3 0\nobj\n(three)\nendobj\ntrailer\n<< /Root 3 0 R >>\n", { { 3, 9 } }, { 3, 0 } },
        { "last copy of a header wins", head + "12 0 obj 1 endobj\n12 0 obj 2 endobj\ntrailer << /Root 12 0 R >>\n",
          { { 12, 27 } }, { 12, 0 } },
        { "the last trailer wins",
          head + "1 0 obj 1 endobj\n7 0 obj 7 endobj\ntrailer << /Root 1 0 R >>\ntrailer << /Root 7 0 R >>\n", {}, { 7, 0 } },
        { "indented trailer", head + "4 0 obj 4 endobj\n   trailer << /Root 4 0 R >>\n", {}, { 4, 0 } },
        // The scan reads 64 KB blocks: a CR LF and a header split by the
        // first block's end.
        { "CR LF across a block end", padTo(head, 65535 - 3) + "7 0\r\nobj 7 endobj\ntrailer << /Root 7 0 R >>\n", { { 7, 65535 - 3 } }, { 7, 0 } },
        { "header across a block end", padTo(head, 65536 - 5) + "8 0 obj 8 endobj\ntrailer << /Root 8 0 R >>\n", { { 8, 65536 - 5 } }, { 8, 0 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ErrorCapture errors;
        // Position 0 is no table, so each text is read by the scan alone.
        OpenedTable t(c.text, 0);
        ASSERT_TRUE(t.xref->isOk());
        for (auto [num, offset] : c.objects) {
            EXPECT_EQ(t.xref->getEntry(num)->type, xrefEntryUncompressed);
            EXPECT_EQ(t.xref->getEntry(num)->offset, offset);
        }
        EXPECT_EQ(t.xref->getRoot(), c.root);
    }

    ErrorCapture errors;
    // A lower generation never replaces a higher one.
    OpenedTable gens(head + "12 1 obj (a) endobj\n12 0 obj (b) endobj\ntrailer << /Root 12 1 R >>\n", 0);
    // The copy with generation 0 comes later in the file, yet the rule that the last copy wins
    // holds only between equal generations.
    EXPECT_EQ(gens.xref->getEntry(12)->gen, 1);
    EXPECT_EQ(describe(gens.xref->fetch(12, 1)), "(61)");

    // With a catalog required, the first trailer wins.
    OpenedTable first(head + "1 0 obj 1 endobj\n7 0 obj 7 endobj\ntrailer << /Root 1 0 R >>\ntrailer << /Root 7 0 R >>\n", 0);
    // The same file has just been opened by the ordinary scan; this second scan with the catalog
    // required has to replace that result.
    ASSERT_TRUE(first.xref->constructXRef(nullptr, true));
    EXPECT_EQ(first.xref->getRootNum(), 1);

    // Object 300 grows the table to 512 entries; object 0 is never recorded.
    OpenedTable big(head + "0 0 obj 0 endobj\n300 0 obj 3 endobj\ntrailer << /Root 300 0 R >>\n" + std::string(1200, ' '), 0);
    // After a scan the count is the size of the table, not the highest number plus one, which
    // would be 301.
    EXPECT_EQ(big.xref->getNumObjects(), 512);
    EXPECT_EQ(big.xref->getEntry(0, false)->type, xrefEntryFree);

    OpenedTable noRoot(head + "1 0 obj 1 endobj\ntrailer << /Size 2 >>\n", 0);
    // A trailer without Root is not accepted, and the outcome is the same as with no trailer at
    // all.
    EXPECT_FALSE(noRoot.xref->isOk());
    EXPECT_TRUE(errors.contains(syntaxError, "Couldn't find trailer dictionary"));
}

TEST(XRefTest, ReconstructionRecordsStreamEnds)
{
    ErrorCapture errors;
    const std::string text = "%PDF-1.4\n1 0 obj << /Length 99 >> stream\nabcdefendstream\n  endstream\nendobj\n"
                             "2 0 obj << /Length 1 >> stream\nxyz\nendstream\nendobj\ntrailer << /Root 1 0 R >>\n";
    OpenedTable t(text, 0);
    ASSERT_TRUE(t.xref->isOk());
    // Both expected ends are the position of the keyword itself: 2 skips the spaces before it, and
    // 4 in the next line skips "xyz" and its newline.
    const long long firstEnd = static_cast<long long>(text.find("  endstream") + 2);
    const long long secondEnd = static_cast<long long>(text.find("xyz\nendstream") + 4);
    long long end = 0;
    // The search goes forward from the given position, so asking again from just past a found end
    // leads to the next one, and past the last it fails.
    ASSERT_TRUE(t.xref->getStreamEnd(0, &end));
    EXPECT_EQ(end, firstEnd); // the glued keyword is not recorded
    ASSERT_TRUE(t.xref->getStreamEnd(firstEnd + 1, &end));
    EXPECT_EQ(end, secondEnd);
    EXPECT_FALSE(t.xref->getStreamEnd(secondEnd + 1, &end));

    // The parser takes the recorded end over the wrong Length.
    Object first = t.xref->fetch(1, 0);
    ASSERT_TRUE(first.isStream());
    // The glued keyword and the two spaces belong to the data here, because the recorded end is
    // the later keyword.
    EXPECT_EQ(streamText(first.getStream()), "abcdefendstream\n  ");
    Object second = t.xref->fetch(2, 0);
    ASSERT_TRUE(second.isStream());
    // A wrong Length gives the data up to the end of line before the keyword.
    EXPECT_EQ(streamText(second.getStream()), "xyz");
}

TEST(XRefTest, CrossReferenceStreamOnlyFileCannotBeRebuilt)
{
    ErrorCapture errors;
    PdfBuilder b;
    addSample(b);
    // Such a file keeps its root in the stream's dictionary and has no trailer keyword, so a scan
    // finds objects but nothing to start from.
    OpenedTable t(b.build(Style::Stream), 0);
    EXPECT_FALSE(t.xref->isOk());
    EXPECT_EQ(t.xref->getErrorCode(), 3);
}

TEST(XRefTest, NumEntryOfAnOffset)
{
    PdfBuilder b;
    b.addMinimalDocument();
    b.add("(four)");
    std::string tBytes = b.build();
    OpenedTable t(tBytes, b.startxref());
    const auto &m = b.model();
    // The answer is the entry with the largest offset below the given one. Three bytes into object
    // 4 gives 4, while its exact start still gives 3.
    EXPECT_EQ(t.xref->getNumEntry(m.at(4).offset + 3), 4);
    EXPECT_EQ(t.xref->getNumEntry(m.at(4).offset), 3);
    // Nothing but entry 0 lies before the first object, so that is the answer.
    EXPECT_EQ(t.xref->getNumEntry(m.at(1).offset), 0);
    // Edits show at once: a freed entry no longer counts, a new one does.
    t.xref->removeIndirectObject({ 4, 0 });
    EXPECT_EQ(t.xref->getNumEntry(m.at(4).offset + 3), 3);
    t.xref->add(9, 0, m.at(4).offset + 1, true);
    // The new entry starts one byte after the freed one and so is the nearest below the position
    // asked for.
    EXPECT_EQ(t.xref->getNumEntry(m.at(4).offset + 3), 9);
    XRef empty;
    // An empty table has no entry to offer and answers -1, which cannot be mistaken for entry 0.
    EXPECT_EQ(empty.getNumEntry(100), -1);
}

TEST(XRefTest, DummyEntryIsNeverChanged)
{
    ErrorCapture errors;
    XRef empty;
    // An empty table has no entry -5, yet the caller gets one it can write to and not null.
    XRefEntry *e = empty.getEntry(-5);
    e->setFlag(XRefEntry::Unencrypted, true);
    e->gen = 9;
    XRefEntry *again = empty.getEntry(7);
    // The second request is out of range too. What was written through the first pointer must not
    // show up here, or one stray write would colour every later miss.
    EXPECT_EQ(again->flags, 0);
    EXPECT_EQ(again->gen, 0);
    EXPECT_EQ(again->offset, -1);
    EXPECT_EQ(again->type, xrefEntryNone);
    EXPECT_TRUE(errors.contains(internalError, "Request for invalid XRef entry [-5]"));
}

TEST(XRefTest, PermissionQueries)
{
    XRef plain;
    // Without encryption nothing is restricted.
    EXPECT_TRUE(plain.okToPrint());
    EXPECT_TRUE(plain.okToPrintHighRes());
    EXPECT_TRUE(plain.okToAssemble());

    const unsigned char key[40] = { 1, 2, 3 };
    XRef r3;
    // The first argument holds the permission bits, and what is not granted there is refused:
    // there is no bit for changing, so okToChange() is false further down.
    r3.setEncryption(0x4 | 0x10, false, key, 40, 2, 3, CryptAlgorithm::rc4);
    EXPECT_TRUE(r3.okToPrint());
    EXPECT_FALSE(r3.okToPrintHighRes()); // no 0x800
    EXPECT_TRUE(r3.okToCopy());
    EXPECT_FALSE(r3.okToChange());
    unsigned char *k = nullptr;
    CryptAlgorithm alg;
    int len = 0;
    r3.getEncryptionParameters(&k, &alg, &len);
    // 40 bytes were handed in, but the stored key is cut to 32.
    EXPECT_EQ(len, 32);
    EXPECT_NE(k, nullptr);

    XRef owner;
    owner.setEncryption(0, true, key, 16, 2, 3, CryptAlgorithm::aes128);
    // No permission bit is set, so this comes from the owner flag alone. Passing true leaves the
    // owner out of account, and the empty bits then refuse.
    EXPECT_TRUE(owner.okToChange());
    EXPECT_FALSE(owner.okToChange(true));
    EXPECT_FALSE(owner.okToPrintHighRes(true));

    XRef r2;
    r2.setEncryption(0x4, false, key, 5, 1, 2, CryptAlgorithm::rc4);
    // The bit 0x4 alone is enough here, unlike in the first encrypted table, where high resolution
    // needs 0x800 as well.
    EXPECT_TRUE(r2.okToPrintHighRes());

    plain.getEncryptionParameters(&k, &alg, &len);
    // k and len still held the values of the earlier table, so an unencrypted one has to overwrite
    // them and not just leave them alone.
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(len, 0);
}

TEST(XRefTest, EditingEntries)
{
    ErrorCapture errors;
    XRef x;
    ASSERT_TRUE(x.add(0, 65535, 0, false));
    for (int i = 1; i < 10; ++i) {
        // Numbers 1 to 9 are in use except 4, which is free with generation 3.
        x.add(i, i == 4 ? 3 : 0, 100 * i, i != 4);
    }
    // The free number is taken again with the generation it carries. Entry 0 is free as well but
    // must not be handed out.
    EXPECT_EQ(x.addIndirectObject(Object(1)), (Ref { 4, 3 }));
    x.removeIndirectObject({ 4, 3 });
    EXPECT_EQ(x.getEntry(4)->gen, 4);
    // The generation matches, but the entry is free, so the result is an object of type none.
    EXPECT_TRUE(x.fetch(4, 4).isNone());
    EXPECT_EQ(x.addIndirectObject(Object(2)), (Ref { 4, 4 }));
    // With 4 in use again no free number is left, so the table grows by one and starts the new
    // number at generation 0.
    EXPECT_EQ(x.addIndirectObject(Object(3)), (Ref { 10, 0 }));
    EXPECT_EQ(describe(x.fetch(10, 0)), "3");

    XRef y;
    y.add(4, 0, 0, true);
    ASSERT_TRUE(y.add(20, 0, 1234, true));
    EXPECT_EQ(y.getNumObjects(), 21);
    // Adding number 20 makes the table 21 long, and the numbers skipped on the way become free
    // entries without a position.
    EXPECT_EQ(y.getEntry(10)->type, xrefEntryFree);
    EXPECT_EQ(y.getEntry(10)->offset, -1);
    EXPECT_EQ(y.getEntry(20)->offset, 1234);

    // A number beyond the table is reported and otherwise ignored.
    x.removeIndirectObject({ 50, 0 });
    EXPECT_TRUE(errors.contains(internalError, "XRef::removeIndirectObject on unknown ref: 50, 0"));
}

TEST(XRefTest, CopiesServeConcurrentReaders)
{
    PdfBuilder b;
    std::vector<int> plain = addSample(b);
    b.addObjectStream(plain, Compression::Flate);
    // The packed objects sit in the older section, so the threads also meet at the late reading of
    // that section and at decoding the object stream.
    b.endRevision(Style::Stream);
    for (int i = 0; i < 40; ++i) {
        b.add("(object " + std::to_string(i) + ")");
    }
    std::string tBytes = b.build(Style::Table);
    OpenedTable t(tBytes, b.startxref());

    // The expected texts are prepared before the threads start, in the order of the model, which
    // readAll follows too.
    std::vector<std::string> expected;
    for (const auto &[num, m] : b.model()) {
        expected.push_back(describeModel(m));
    }
    auto readAll = [&](XRef *xref, std::vector<std::string> *out) {
        for (const auto &[num, m] : b.model()) {
            // Looking an entry up may read older sections, as fetching does.
            xref->getEntry(num + 1, false);
            out->push_back(describe(xref->fetch(num, m.gen)));
        }
    };
    // Sized in advance: each thread holds a pointer to its own element, and a growing vector would
    // move them.
    std::vector<std::vector<std::string>> results(8);
    std::vector<std::unique_ptr<XRef>> copies;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Half of the readers share the document's table, half read copies.
        XRef *xref = t.xref.get();
        if (i % 2) {
            // The copy is made while earlier threads may already be reading the original, so
            // copy() itself is tested against readers. The vector owns the copies until the
            // threads have ended.
            copies.push_back(t.xref->copy());
            xref = copies.back().get();
        }
        threads.emplace_back(readAll, xref, &results[i]);
    }
    for (std::thread &th : threads) {
        // The results may be read only after the threads are joined, and the comparison then runs
        // on the test's own thread.
        th.join();
    }
    for (const auto &r : results) {
        EXPECT_EQ(r, expected);
    }
}

} // namespace
