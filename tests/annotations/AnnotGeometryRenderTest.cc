// Our raster drawing of generated shape, polygon, ink and stamp appearances
// against mutool's drawing of the same appearances saved into the file.

#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/AnnotGeometry.h"
#include "annotations/AnnotStamp.h"
#include "annotations/Annots.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"
#include "tests/support/Corpus.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/PixelCompare.h"
#include "tests/support/StringOutStream.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

namespace fs = std::filesystem;

// Installs every generated appearance of the page (with its drawing rect as
// Rect) and saves the document for mutool.
std::string withOurAppearances(PDFDoc *doc, const std::string &name)
{
    for (Annot *annot : doc->getPage(1)->getAnnots()->getAnnots()) {
        Object stream = annot->getAppearanceObject().copy();
        if (!stream.isStream()) {
            continue;
        }
        // A file cannot hold a stream inside another object: the inner form
        // of an appearance with opacity becomes an object of its own.
        Object resources = stream.streamGetDict()->lookup("Resources");
        Object xobjects = resources.isDict() ? resources.dictLookup("XObject") : Object::null();
        for (int i = 0; xobjects.isDict() && i < xobjects.dictGetLength(); ++i) {
            const Object &inner = xobjects.getDict()->getValNF(i);
            if (inner.isStream()) {
                xobjects.getDict()->set(xobjects.dictGetKey(i), Object(doc->getXRef()->addIndirectObject(inner)));
            }
        }
        const PDFRectangle drawn = annot->getAppearanceBBox() ? annot->getAppearanceBBox()->pageRect() : *annot->getRectPtr();
        annot->setRect(drawn);
        annot->setNewAppearance(std::move(stream));
    }
    StringOutStream out;
    EXPECT_EQ(doc->saveAs(&out, standardWrite), 0) << name;
    const std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary) << out.bytes;
    return path;
}

void compareWithMutool(PDFDoc *doc, const std::string &name)
{
    const PnmImage ours = renderPageImage(doc, 1, 72);
    const std::string path = withOurAppearances(doc, name);
    const std::optional<PnmImage> theirs = mutoolPageImage(path, 1, 72);
    ASSERT_TRUE(theirs) << name << ": mutool is needed (scripts/install-deps installs it)";
    const PixelComparison c = comparePixels(ours, *theirs);
    std::cout << name << ": " << c.describe() << "\n";
    EXPECT_FALSE(c.boxA.empty()) << name;
    EXPECT_GE(c.share(), 0.99) << name << ": " << c.describe();
}

TEST(AnnotGeometryRenderTest, GeneratedAppearancesDrawAsMutoolDrawsThem)
{
    QuietErrors quiet;
    for (const char *name : { "annotation-ink-without-appearance.pdf", "annotation-polyline-polygon-without-appearance.pdf", "annotation-square-circle-without-appearance.pdf" }) {
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>((fs::path(VELDRIN_CORPUS_DIR) / "pdfjs" / name).string()));
        ASSERT_TRUE(doc->isOk()) << name;
        compareWithMutool(doc.get(), name);
    }
}

TEST(AnnotGeometryRenderTest, StampDesignsDrawAsMutoolDrawsThem)
{
    const char *const names[] = { "Approved", "AsIs", "Confidential", "Final", "Experimental", "Expired", "NotApproved", "NotForPublicRelease", "Sold", "Departmental", "ForComment", "ForPublicRelease", "TopSecret", "Draft" };
    PdfBuilder b;
    b.addMinimalDocument(1);
    std::string annots = "[";
    int y = 20;
    for (const char *name : names) {
        const int num = b.add("<< /Type /Annot /Subtype /Stamp /F 4 /Name /" + std::string(name) + " /Rect [20 " + std::to_string(y) + " 290 " + std::to_string(y + 45) + "] >>");
        annots += std::to_string(num) + " 0 R ";
        y += 54;
    }
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 310 790] /Annots " + annots + "] >>");
    const std::string bytes = b.build();
    auto doc = std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
    ASSERT_EQ(doc->getPage(1)->getAnnots()->getNumAnnots(), 14);
    compareWithMutool(doc.get(), "stamp-designs.pdf");
}

} // namespace
