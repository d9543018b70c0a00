#include <string>

#include <gtest/gtest.h>

#include "syntax/Object.h"
#include "tests/support/ErrorCapture.h"
#include "tests/syntax/XRefTestHelpers.h"

namespace {

// A valid classic table that leaves numbers 4..19 out: asking for one of them
// makes the table rebuild itself by scanning the file.
std::string fileWithNumberingGap()
{
    std::string out = "%PDF-1.4\n";
    std::string offsets[4];
    const char *bodies[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
        "(twenty)",
    };
    const int nums[] = { 1, 2, 3, 20 };
    for (int i = 0; i < 4; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%010zu", out.size());
        offsets[i] = buf;
        out += std::to_string(nums[i]) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 4\n0000000000 65535 f \n";
    for (int i = 0; i < 3; ++i) {
        out += offsets[i] + " 00000 n \n";
    }
    out += "20 1\n" + offsets[3] + " 00000 n \n";
    out += "trailer\n<< /Size 21 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

} // namespace

TEST(XRefRebuildEditsTest, RebuildKeepsObjectsEditedInMemory)
{
    ErrorCapture errors;
    const std::string bytes = fileWithNumberingGap();
    const TableLocation loc = locateTable(bytes);
    OpenedTable table(bytes, loc.startxref, loc.headerOffset);
    XRef *xref = table.xref.get();
    ASSERT_TRUE(xref->isOk());

    Object edited(std::string("edited"));
    xref->setModifiedObject(&edited, Ref { 20, 0 });
    const Ref added = xref->addIndirectObject(Object(42));

    // A number the table leaves out: the rebuild happens here.
    xref->getEntry(10);
    ASSERT_TRUE(xref->isReconstructed());

    Object twenty = xref->fetch(20, 0);
    ASSERT_TRUE(twenty.isString());
    EXPECT_EQ(twenty.getString()->toStr(), "edited");
    EXPECT_TRUE(xref->getEntry(20)->getFlag(XRefEntry::Updated));
    Object fortyTwo = xref->fetch(added.num, added.gen);
    ASSERT_TRUE(fortyTwo.isInt());
    EXPECT_EQ(fortyTwo.getInt(), 42);
    // Objects nobody edited are read from the file again.
    Object page = xref->fetch(3, 0);
    EXPECT_TRUE(page.isDict());
}
