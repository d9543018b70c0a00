/*
 * Checks which text a structure element collects from the marked content it points to. Each test
 * builds a small tagged document in memory, varying just the element's K and Pg entries, and reads
 * the text of the first child of the structure tree. The strings shown on the pages and in the
 * form differ, so the result tells which content was found and in what order. The global
 * parameters are declared first in each test and thus outlive the document.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/StructElement.h"
#include "document/StructTreeRoot.h"
#include "syntax/Stream.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

const char *const font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// Two pages (objects 3 and 4) with MCIDs 0 and 1, a form (object 8) with
// its own MCID 0 drawn on page 3, and one structure element (object 6)
// whose K and Pg entries the test gives.
std::unique_ptr<PDFDoc> taggedDoc(PdfBuilder &b, const std::string &elementEntries)
{
    const std::string res = std::string("<< /Font << /F1 ") + font + " >> /XObject << /Fm 8 0 R >> >>";
    b.set(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R /MarkInfo << /Marked true >> >>");
    b.set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources " + res + " /Contents 9 0 R >>");
    b.set(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources " + res + " /Contents 10 0 R >>");
    b.set(5, "<< /Type /StructTreeRoot /K [6 0 R] >>");
    b.set(6, "<< /Type /StructElem /S /P /P 5 0 R " + elementEntries + " >>");
    b.setStream(8, std::string("/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /Font << /F1 ") + font + " >> >>",
                "BT /F1 10 Tf 10 20 Td /Span <</MCID 0>> BDC (form) Tj EMC ET");
    b.setStream(9, "", "BT /F1 10 Tf 10 50 Td /P <</MCID 0>> BDC (Hello ) Tj EMC /P <</MCID 1>> BDC (world) Tj EMC ET /Fm Do");
    b.setStream(10, "", "BT /F1 10 Tf 10 50 Td /P <</MCID 0>> BDC (second) Tj EMC ET");
    b.setRoot(1);
    const std::string bytes = b.build();
    // The stream gets its own copy of the bytes, since the built string ends with this function.
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
}

// Gives markers in place of a missing tree or a null result, so that a failed comparison shows
// which of the two occurred.
std::string subtreeText(PDFDoc *doc, bool recursive = true)
{
    StructTreeRoot *root = doc->getCatalog()->getStructTreeRoot();
    if (!root || root->getNumChildren() == 0) {
        return "(no tree)";
    }
    // The returned string belongs to the caller, hence the unique_ptr.
    std::unique_ptr<GooString> text(root->getChild(0)->appendSubTreeText(nullptr, recursive));
    return text ? text->toStr() : "(null)";
}

TEST(StructElementTextTest, MarkedContentOfThePageAndOfAForm)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    auto doc = taggedDoc(b, "/Pg 3 0 R /K [0 << /Type /MCR /MCID 0 /Stm 8 0 R >> 1]");
    // The order is that of K, not of drawing: the page shows "Hello ", "world" and then the form,
    // yet "form" comes second here.
    EXPECT_EQ(subtreeText(doc.get()), "Hello formworld");
    EXPECT_EQ(subtreeText(doc.get(), false), "(null)");
}

TEST(StructElementTextTest, WithoutAPageEveryPageIsSearched)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    auto doc = taggedDoc(b, "/K 0");
    // MCID 0 is found on both pages. The form drawn on the first page has an MCID 0 too, but its
    // text stays out because K names no stream.
    EXPECT_EQ(subtreeText(doc.get()), "Hello second");
}

TEST(StructElementTextTest, ObjectReferencesAddNothing)
{
    ScopedGlobalParams params;
    PdfBuilder b;
    auto doc = taggedDoc(b, "/Pg 4 0 R /K [<< /Type /OBJR /Obj 8 0 R >> 0]");
    EXPECT_EQ(subtreeText(doc.get()), "second");
}

} // namespace
