// Linearized files: the linearization dictionary, the hint tables and the
// page path through them, on files laid out here bit by bit.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>

#include "base/Error.h"
#include "document/Catalog.h"
#include "document/Hints.h"
#include "document/Linearization.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/document/DocumentTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"

namespace {

// Big-endian bit fields, most significant bit first.
class BitWriter
{
public:
    // Bits are shifted in from the right and a byte goes out at every eighth one: put(5, 3) adds
    // 101, and put(1, 16) adds the bytes 00 01 when aligned. A width of 0 writes nothing. The
    // width must not exceed 32, the size of the value being shifted.
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            current = static_cast<unsigned char>((current << 1) | ((value >> i) & 1));
            if (++used == 8) {
                flush();
            }
        }
    }
    // Fills the rest of a started byte with zeros on the right: a single 1 bit becomes 0x80. On a
    // byte boundary nothing is added.
    void align()
    {
        if (used > 0) {
            current = static_cast<unsigned char>(current << (8 - used));
            flush();
        }
    }
    // Hands over the bytes by moving them out, so a writer serves for one table; hintData uses a
    // second one for the shared object table.
    std::string take()
    {
        align();
        return std::move(out);
    }

private:
    void flush()
    {
        out.push_back(static_cast<char>(current));
        current = 0;
        used = 0;
    }
    std::string out;
    unsigned char current = 0;
    int used = 0;
};

// Ten digits with leading zeros, so 1234 becomes 0000001234. This is the width of an offset in a
// cross-reference entry, and the constant width is what keeps the layout equal in both passes of
// build().
std::string fixed(long long value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010lld", value);
    return buf;
}

// A linearized file with N one-object pages. Objects 1..N-1 are pages 2..N
// (numbered as the page offset hint table numbers them), N is the Pages
// root, N+1 the catalog, N+2 the first page, N+3 the linearization
// dictionary and N+4 the hint stream. The file starts with the
// linearization dictionary and the cross-reference section, as linearized
// files do.
struct LinearizedFile
{
    int pages = 3;
    int pageFirst = -1; // written as P when not negative
    std::string pagesEntries = "/MediaBox [0 0 200 300] /Rotate 90 /Resources << /Font << /F1 << /Type /Font >> >> >>";
    // Extra objects per page in the page offset table (index 0 unused).
    std::map<int, uint32_t> extraObjects;
    // Written into the table header as it is. Values above 32 are allowed here to make a damaged
    // header; hintData then writes no page length entries.
    uint32_t bitsPageLength = 0;
    bool withHints = true;
    bool withSharedOffset = true;
    // Number of bytes kept of the finished hint data; npos keeps all of it.
    size_t truncateTableTo = std::string::npos;
    // Replaces the body of an object before it is written.
    std::map<int, std::string> replaced;

    // With three pages, objects 1 and 2 are pages 2 and 3, the root is 3, the catalog 4, the first
    // page 5, the linearization dictionary 6 and the hint stream 7.
    int pagesRoot() const { return pages; }
    int catalog() const { return pages + 1; }
    int firstPage() const { return pages + 2; }
    int linearization() const { return pages + 3; }
    int hintStream() const { return pages + 4; }
    // The page object numbers in page order (with P counted in).
    std::vector<int> pageObjects() const
    {
        // The first page's object takes the position given by P, counted from 0, and the others
        // fill the rest in rising order. Three pages without P give 5, 1, 2; four pages with P 2
        // give 1, 2, 6, 3.
        std::vector<int> numbers;
        int next = 1;
        for (int i = 0; i < pages; ++i) {
            numbers.push_back(i == std::max(pageFirst, 0) ? firstPage() : next++);
        }
        return numbers;
    }

    // Returns the page offset table followed by the shared object table, and sets sharedOffset to
    // where the second one starts. The header of the first takes 36 bytes, and three pages add one
    // byte each, so the shared table starts at 39 by default.
    std::string hintData(size_t *sharedOffset) const
    {
        BitWriter w;
        w.put(1, 32); // least number of objects in a page
        w.put(0, 32);
        w.put(8, 16); // bits for the object-count difference
        w.put(100, 32);
        w.put(bitsPageLength, 16);
        w.put(0, 32);
        w.put(0, 16);
        w.put(0, 32);
        w.put(0, 16);
        w.put(0, 16); // bits for the number of shared references
        w.put(0, 16);
        w.put(0, 16);
        w.put(1, 16);
        for (int i = 0; i < pages; ++i) {
            // The entry is the difference from the least object count of 1, so an entry of 1 says
            // that the page has two objects.
            auto extra = extraObjects.find(i);
            w.put(extra == extraObjects.end() ? 0 : extra->second, 8);
        }
        w.align();
        // The limit protects put(), whose shift is only defined below the width of the value. With
        // the default of 0 bits the loop adds nothing.
        for (int i = 0; i < pages && bitsPageLength <= 32; ++i) {
            w.put(0, static_cast<int>(bitsPageLength));
        }
        std::string table = w.take();
        *sharedOffset = table.size();
        BitWriter shared;
        shared.put(0, 32);
        shared.put(0, 32);
        shared.put(1, 32); // groups of the first page
        shared.put(1, 32); // groups
        shared.put(0, 16);
        shared.put(10, 32);
        shared.put(0, 16);
        shared.align();
        // The only entry of the single group is one zero bit, which take() pads to a full byte.
        shared.put(0, 1);
        table += shared.take();
        // Cutting comes last, after both tables are joined. The offset already returned is not
        // adjusted, so after a cut it may point past the end of the data.
        return table.substr(0, truncateTableTo);
    }

    // A replacement stands in for the whole body between obj and endobj. The hint stream is
    // written without this function, so an entry for its number has no effect.
    std::string objectText(int num, const std::string &body) const
    {
        auto it = replaced.find(num);
        return std::to_string(num) + " 0 obj\n" + (it == replaced.end() ? body : it->second) + "\nendobj\n";
    }

    std::string build() const
    {
        // Two passes: numbers are written with a fixed width, so the second
        // pass only fills in the offsets found by the first.
        std::map<std::string, long long> values;
        std::string file;
        for (int pass = 0; pass < 2; ++pass) {
            // Gives ten zeros for a name not yet known, as happens in the first pass for values
            // that are found later in the file.
            auto value = [&](const std::string &name) { return fixed(values.count(name) ? values[name] : 0); };
            std::map<int, long long> offsets;
            file = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
            // Offsets are gathered anew in each pass and copied into values at its end, so the
            // cross-reference entries written in the second pass use the offsets of the first.
            offsets[linearization()] = static_cast<long long>(file.size());
            std::string lin = "<< /Linearized 1 /L " + value("L");
            if (withHints) {
                lin += " /H [" + value("H0") + " " + value("H1") + "]";
            }
            lin += " /O " + std::to_string(firstPage()) + " /E " + value("E") + " /N " + std::to_string(pages) + " /T " + value("T");
            if (pageFirst >= 0) {
                lin += " /P " + std::to_string(pageFirst);
            }
            file += objectText(linearization(), lin + " >>");

            const int size = hintStream() + 1;
            // T is the offset of the xref keyword. The final startxref repeats it, so the section
            // near the start of the file is also the one a reader is sent to from the end.
            values["T"] = static_cast<long long>(file.size());
            file += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
            for (int num = 1; num < size; ++num) {
                // An entry is exactly 20 bytes long: ten digits, a space, five digits, a space,
                // the letter, a space and a line feed. Readers may find entries by multiplying, so
                // the trailing space must stay.
                file += fixed(values.count("obj" + std::to_string(num)) ? values["obj" + std::to_string(num)] : 0) + " 00000 n \n";
            }
            file += "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(catalog()) + " 0 R >>\nstartxref\n0\n%%EOF\n";

            size_t sharedOffset = 0;
            const std::string data = hintData(&sharedOffset);
            values["H0"] = static_cast<long long>(file.size());
            offsets[hintStream()] = static_cast<long long>(file.size());
            // Neither number depends on file offsets, so both can be written at their natural
            // width and still come out equal in the two passes.
            std::string hintDict = "<< /Length " + std::to_string(data.size());
            if (withSharedOffset) {
                hintDict += " /S " + std::to_string(sharedOffset);
            }
            file += std::to_string(hintStream()) + " 0 obj\n" + hintDict + " >>\nstream\n" + data + "\nendstream\nendobj\n";
            // The hint length covers the complete object, from its number to endobj, and not just
            // the data in the stream.
            values["H1"] = static_cast<long long>(file.size()) - values["H0"];

            const std::vector<int> order = pageObjects();
            std::string kids;
            for (int num : order) {
                kids += std::to_string(num) + " 0 R ";
            }
            auto add = [&](int num, const std::string &body) {
                // The offset must be taken before the text is appended, since it has to point at
                // the object number.
                offsets[num] = static_cast<long long>(file.size());
                file += objectText(num, body);
            };
            add(catalog(), "<< /Type /Catalog /Pages " + std::to_string(pagesRoot()) + " 0 R >>");
            add(firstPage(), "<< /Type /Page /Parent " + std::to_string(pagesRoot()) + " 0 R >>");
            // The first page's part ends here, right after its page object; the root and the
            // remaining pages follow.
            values["E"] = static_cast<long long>(file.size());
            // The shared attributes are written only here. The page objects have just Type and
            // Parent, so whatever box, rotation or resources a page reports was inherited.
            add(pagesRoot(), "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " " + pagesEntries + " >>");
            for (int num = 1; num < pages; ++num) {
                add(num, "<< /Type /Page /Parent " + std::to_string(pagesRoot()) + " 0 R >>");
            }
            // T was set earlier in the same pass, so this number has the same width both times
            // although it is not padded.
            file += "startxref\n" + std::to_string(values["T"]) + "\n%%EOF\n";
            // L is the size of the complete file. Bytes appended later make it disagree, which
            // AppendedUpdateEndsTheLinearization uses.
            values["L"] = static_cast<long long>(file.size());
            for (const auto &[num, offset] : offsets) {
                values["obj" + std::to_string(num)] = offset;
            }
        }
        return file;
    }
};

TEST(LinearizationTest, DictionaryEntries)
{
    PdfBuilder b;
    // H holds two pairs here, offset and length of the main hint stream and then of the second
    // one. Linearized is written as a real number to show that this form is accepted too.
    b.set(1, "<< /Linearized 1.0 /L 1234 /H [100 200 300 400] /O 7 /E 999 /N 3 /T 555 /P 2 >>");
    b.addMinimalDocument();
    const std::string bytes = b.build();
    MemStream str(bytes.data(), 0, static_cast<long long>(bytes.size()), Object::null());
    ErrorCapture errors;
    Linearization lin(&str);
    EXPECT_EQ(lin.getLength(), 1234);
    EXPECT_EQ(lin.getHintsOffset(), 100);
    EXPECT_EQ(lin.getHintsLength(), 200);
    EXPECT_EQ(lin.getHintsOffset2(), 300);
    EXPECT_EQ(lin.getHintsLength2(), 400);
    EXPECT_EQ(lin.getObjectNumberFirst(), 7);
    EXPECT_EQ(lin.getEndFirst(), 999);
    EXPECT_EQ(lin.getNumPages(), 3);
    EXPECT_EQ(lin.getMainXRefEntriesOffset(), 555);
    EXPECT_EQ(lin.getPageFirst(), 2);
    EXPECT_TRUE(errors.empty());
}

// A bad entry makes its getter return 0, so the value alone cannot tell bad from absent; the
// warning does. The silent rows are optional entries left out, such as P or the second pair of H,
// and dictionaries with a valid length that are not linearized.
TEST(LinearizationTest, InvalidEntries)
{
    struct Case
    {
        const char *dict;
        std::function<int(const Linearization &)> get;
        const char *message; // null: a silent 0
    };
    // P counts pages from 0, so with N 3 the valid values are 0 to 2, and both 3 and -1 are
    // refused. The length needs a positive whole number, as do the offsets and counts: 0, -5 and
    // 1.5 each fail in one of the rows.
    const Case cases[] = {
        { "<< /Linearized 1 /L -5 >>", &Linearization::getLength, "Length in linearization table is invalid" },
        { "<< /Linearized 1 /H [100 200] >>", &Linearization::getHintsOffset2, nullptr },
        { "<< /Linearized 1 /H [100 200 300] >>", &Linearization::getHintsLength2, nullptr },
        { "<< /Linearized 1 /H [100 200 0 400] >>", &Linearization::getHintsOffset2, "Second hints table offset in linearization table is invalid" },
        { "<< /Linearized 1 /H [100] >>", &Linearization::getHintsOffset, "Hints table offset in linearization table is invalid" },
        { "<< /Linearized 1 /H [100 /x] >>", &Linearization::getHintsLength, "Hints table length in linearization table is invalid" },
        { "<< /Linearized 1 /O 0 >>", &Linearization::getObjectNumberFirst, "Object number of first page in linearization table is invalid" },
        { "<< /Linearized 1 /E 1.5 >>", &Linearization::getEndFirst, "First page end offset in linearization table is invalid" },
        { "<< /Linearized 1 >>", &Linearization::getNumPages, "Page count in linearization table is invalid" },
        { "<< /Linearized 1 /T (x) >>", &Linearization::getMainXRefEntriesOffset, "Main Xref offset in linearization table is invalid" },
        { "<< /Linearized 1 /N 3 /P 3 >>", &Linearization::getPageFirst, "First page in linearization table is invalid" },
        { "<< /Linearized 1 /N 3 /P -1 >>", &Linearization::getPageFirst, "First page in linearization table is invalid" },
        { "<< /Linearized 1 /N 3 >>", &Linearization::getPageFirst, nullptr },
        { "<< /Linearized 0 /L 100 >>", &Linearization::getLength, nullptr },
        { "<< /Type /Catalog /L 100 >>", &Linearization::getLength, nullptr },
        { "<< /Type /Catalog >>", &Linearization::getHintsOffset, "Hints table offset in linearization table is invalid" },
        { "<< /Type /Catalog >>", &Linearization::getHintsLength2, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dict);
        PdfBuilder b;
        b.set(1, c.dict);
        b.addMinimalDocument();
        const std::string bytes = b.build();
        MemStream str(bytes.data(), 0, static_cast<long long>(bytes.size()), Object::null());
        Linearization lin(&str);
        // Created after the Linearization object, so the records hold only what the getter
        // reports.
        ErrorCapture errors;
        EXPECT_EQ(c.get(lin), 0);
        if (c.message) {
            EXPECT_TRUE(errors.contains(syntaxWarning, c.message));
        } else {
            EXPECT_TRUE(errors.empty()) << errors.records()[0].text;
        }
    }
}

// The document's page comes from the hint tables and the catalog's from walking the tree. They
// must be two distinct objects that agree in reference and inherited attributes, so the hinted
// path has to climb to the Pages root as well.
TEST(LinearizationTest, PagesComeFromTheHintTablesWithTheirInheritedAttributes)
{
    LinearizedFile f;
    const std::string bytes = f.build();
    ErrorCapture errors;
    auto doc = openMemory(bytes);
    ASSERT_TRUE(doc->isOk());
    EXPECT_TRUE(doc->isLinearized());
    // The space after the 0 matters: the text startxref followed by 0 and a line feed does not
    // match, so the search finds the section itself.
    EXPECT_EQ(doc->getStartXRef(), bytes.find("xref\n0 "));
    ASSERT_NE(doc->getHints(), nullptr);
    EXPECT_TRUE(doc->getHints()->isOk());
    EXPECT_TRUE(doc->checkLinearization());
    ASSERT_EQ(doc->getNumPages(), 3);
    // The expected object numbers are 5, 1 and 2 for pages 1 to 3.
    const std::vector<int> objects = f.pageObjects();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        Page *hinted = doc->getPage(i);
        Page *walked = doc->getCatalog()->getPage(i);
        ASSERT_NE(hinted, nullptr);
        ASSERT_NE(walked, nullptr);
        EXPECT_NE(hinted, walked);
        EXPECT_EQ(hinted->getRef().num, objects[static_cast<size_t>(i - 1)]);
        EXPECT_EQ(hinted->getRef(), walked->getRef());
        EXPECT_EQ(*hinted->getMediaBox(), PDFRectangle(0, 0, 200, 300));
        EXPECT_EQ(*hinted->getMediaBox(), *walked->getMediaBox());
        EXPECT_EQ(*hinted->getCropBox(), *walked->getCropBox());
        EXPECT_EQ(hinted->getRotate(), 90);
        ASSERT_NE(hinted->getResourceDict(), nullptr);
        EXPECT_TRUE(hinted->getResourceDict()->hasKey("Font"));
        // Asking again must return the same object, so pointers handed out earlier stay the ones
        // in use.
        EXPECT_EQ(doc->getPage(i), hinted);
    }
    EXPECT_TRUE(errors.empty()) << errors.records()[0].text;
}

// With P 2, counted from 0, page 3 is the separately numbered object 6 and the others keep 1, 2
// and 3 in order. Page numbers outside 1 to 4 give object 0, which stands for no object.
TEST(LinearizationTest, FirstPageElsewhere)
{
    LinearizedFile f;
    f.pages = 4;
    f.pageFirst = 2;
    const std::string bytes = f.build();
    auto doc = openMemory(bytes);
    ASSERT_TRUE(doc->checkLinearization());
    Hints *hints = doc->getHints();
    EXPECT_EQ(hints->getPageObjectNum(1), 1);
    EXPECT_EQ(hints->getPageObjectNum(2), 2);
    EXPECT_EQ(hints->getPageObjectNum(3), f.firstPage());
    EXPECT_EQ(hints->getPageObjectNum(4), 3);
    EXPECT_EQ(hints->getPageObjectNum(0), 0);
    EXPECT_EQ(hints->getPageObjectNum(5), 0);
    EXPECT_EQ(doc->getPage(3)->getRef().num, f.firstPage());
}

// Each kind of damage must make checkLinearization fail and leave all pages readable through the
// catalog.
TEST(LinearizationTest, UnusableHintTablesSendPagesToTheCatalog)
{
    struct Case
    {
        const char *name;
        std::function<void(LinearizedFile &)> damage;
        const char *message;
    };
    // A cut at 37 bytes leaves the 36-byte header and the entry of the first page only. With
    // extraObjects[1] set to 1, page 2 claims objects 1 and 2, so page 3 is computed as object 3,
    // which is the Pages root and no page.
    const Case cases[] = {
        { "no hint stream", [](LinearizedFile &f) { f.withHints = false; }, "Hints table offset in linearization table is invalid" },
        { "no shared object table offset", [](LinearizedFile &f) { f.withSharedOffset = false; }, "Invalid shared object hint table offset" },
        { "33-bit page lengths", [](LinearizedFile &f) { f.bitsPageLength = 33; }, "Invalid number of bits reading page offset hints table" },
        { "table ends inside the page entries", [](LinearizedFile &f) { f.truncateTableTo = 37; }, nullptr },
        { "hinted object is no page", [](LinearizedFile &f) { f.extraObjects[1] = 1; }, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LinearizedFile f;
        c.damage(f);
        ErrorCapture errors;
        auto doc = openMemory(f.build());
        ASSERT_TRUE(doc->isOk());
        EXPECT_TRUE(doc->isLinearized());
        EXPECT_FALSE(doc->checkLinearization());
        ASSERT_EQ(doc->getNumPages(), 3);
        for (int i = 1; i <= 3; ++i) {
            // Equal pointers show that the page really is the catalog's; a page built from the
            // hints would be a separate object.
            EXPECT_EQ(doc->getPage(i), doc->getCatalog()->getPage(i));
            EXPECT_EQ(doc->getPage(i)->getRotate(), 90);
        }
        if (c.message) {
            EXPECT_TRUE(errors.contains(syntaxWarning, c.message));
        }
    }
}

// Pages are served one by one: the hints still give pages 1 and 2, and only page 3, which neither
// the hints nor the tree can supply, is null.
TEST(LinearizationTest, BrokenPageTreeStillServesHintedPages)
{
    // The Pages root is damaged, so the tree cannot be walked; the hint
    // tables are fine but name a non-page for page 3.
    LinearizedFile f;
    // Page 2 claims a second object, which moves page 3 from object 2 to object 3, the root that
    // is replaced by a string next.
    f.extraObjects[1] = 1;
    f.replaced[f.pagesRoot()] = "(no pages here)";
    ErrorCapture errors;
    auto doc = openMemory(f.build());
    ASSERT_TRUE(doc->isOk());
    // The tree can no longer supply a count, but the linearization dictionary still says 3.
    ASSERT_EQ(doc->getNumPages(), 3);
    ASSERT_NE(doc->getPage(1), nullptr);
    EXPECT_EQ(doc->getPage(1)->getRef().num, f.firstPage());
    ASSERT_NE(doc->getPage(2), nullptr);
    EXPECT_EQ(doc->getPage(2)->getRef().num, 1);
    EXPECT_EQ(doc->getPage(3), nullptr);
    EXPECT_TRUE(errors.contains(syntaxWarning, "is not a pageDict"));
}

// One appended line makes the file longer than L. By default the document then no longer counts as
// linearized and has no hints, while isLinearized(true) still reports the dictionary at the start.
TEST(LinearizationTest, AppendedUpdateEndsTheLinearization)
{
    LinearizedFile f;
    std::string bytes = f.build();
    const long long sectionStart = static_cast<long long>(bytes.find("xref\n0 "));
    bytes += "% an appended comment\n";
    auto doc = openMemory(bytes);
    ASSERT_TRUE(doc->isOk());
    EXPECT_FALSE(doc->isLinearized());
    EXPECT_TRUE(doc->isLinearized(true));
    // The last startxref in the file is unchanged and still names the same section, so the
    // document opens normally.
    EXPECT_EQ(doc->getStartXRef(), sectionStart);
    EXPECT_EQ(doc->getHints(), nullptr);
    ASSERT_EQ(doc->getNumPages(), 3);
    EXPECT_EQ(doc->getPage(2), doc->getCatalog()->getPage(2));
}

} // namespace
