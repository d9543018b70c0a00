/*
 * Builds small form PDFs in memory and checks the calculation order, the reset-form links and the
 * submit-form links that a Document reports for them. Expected widget IDs come from the core
 * classes or from the fields of a page, and the effect of a reset is read from a copy saved with
 * its changes, so it is judged by what reached the file. Objects are numbered in the order of the
 * add calls, and the references written inside the strings depend on that order.
 */
#include <QBuffer>

#include <gtest/gtest.h>

#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "fonts/GlobalParams.h"
#include "forms/Form.h"
#include "qt6/Conversions.h"
#include "qt6/Converter.h"
#include "qt6/Document.h"
#include "qt6/FormField.h"
#include "qt6/Link.h"
#include "qt6/Page.h"
#include "syntax/Stream.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/PdfBuilder.h"

using namespace Veldrin;

namespace {

// Three text fields a, b, c (objects 1-3, values changed from their
// defaults), calculation order c, a, then a reference to no widget; one link
// on the page resets the fields given by its /A.
std::string formPdf(const std::string &resetAction)
{
    PdfBuilder b;
    for (const char *name : { "a", "b", "c" }) {
        b.add(std::string("<< /FT /Tx /T (") + name + ") /V (changed " + name + ") /DV (default " + name + ") /DA (/Helv 10 Tf 0 g) /Subtype /Widget /Rect [0 0 50 20] /P 6 0 R >>");
    }
    // The stray dictionary becomes object 4 and the link object 5, which makes the page object 6
    // and the page tree object 7, as the fixed references in the strings expect. An object added
    // earlier would shift them all.
    const int stray = b.add("<< /Foo 1 >>");
    const int link = b.add("<< /Type /Annot /Subtype /Link /Rect [100 100 200 200] /A " + resetAction + " >>");
    b.add("<< /Type /Page /Parent 7 0 R /MediaBox [0 0 300 300] /Annots [1 0 R 2 0 R 3 0 R " + std::to_string(link) + " 0 R] >>");
    b.add("<< /Type /Pages /Kids [6 0 R] /Count 1 >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages 7 0 R /AcroForm << /Fields [1 0 R 2 0 R 3 0 R] /CO [3 0 R 1 0 R " + std::to_string(stray) + " 0 R] >> >>"));
    return b.build();
}

// The /V of objects 1 to 3 in the document saved with its changes.
std::vector<std::string> savedValues(Document &doc)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    std::unique_ptr<PDFConverter> converter(doc.pdfConverter());
    converter->setOutputDevice(&buffer);
    // A reset alters the loaded document, so the save has to include changes or the bytes read
    // below would still hold the old values.
    converter->setPDFOptions(PDFConverter::SaveWithChanges);
    EXPECT_TRUE(converter->convert());
    // The core PDFDoc is used here without a Document around it, so the function holds its own
    // initer. It is declared first and therefore destroyed after the PDFDoc.
    GlobalParamsIniter initer(forwardCoreError);
    PDFDoc saved(new MemStream(buffer.data().constData(), 0, buffer.size(), Object::null()));
    std::vector<std::string> values;
    for (int num = 1; num <= 3; ++num) {
        Object field = saved.getXRef()->fetch(num, 0);
        Object v = field.isDict() ? field.dictLookup("V") : Object::null();
        // A missing or non-string value is recorded as "-", which keeps the result at three
        // entries, with object num at index num - 1.
        std::string text = v.isString() ? v.getString()->toStr() : "-";
        // A reset writes the default as UTF-16BE; these are all ASCII.
        if (text.rfind("\xFE\xFF", 0) == 0) {
            std::string ascii;
            // Bytes 0 and 1 are the byte order mark and byte 2 is the high half of the first
            // character, so the low halves sit at 3, 5, 7 and so on. FE FF 00 64 00 65 gives "de".
            for (size_t k = 3; k < text.size(); k += 2) {
                ascii += text[k];
            }
            text = ascii;
        }
        values.push_back(text);
    }
    return values;
}

}

// The expected IDs are looked up by the core in the same bytes, in the order of /CO: object 3,
// then object 1. The third reference leads to no widget, so two IDs are expected and not three.
TEST(QtDocumentFormTest, CalculationOrderListsWidgetIds)
{
    const std::string pdf = formPdf("<< /S /ResetForm >>");
    auto doc = std::unique_ptr<Document>(Document::loadFromData(QByteArray::fromStdString(pdf)));
    ASSERT_NE(doc, nullptr);

    std::vector<int> expected;
    {
        GlobalParamsIniter initer(forwardCoreError);
        PDFDoc core(new MemStream(pdf.data(), 0, pdf.size(), Object::null()));
        Form *form = core.getCatalog()->getForm();
        ASSERT_NE(form, nullptr);
        // The returned widgets are dropped; the calls are made for their effect before the lookup
        // by reference. Core page numbers run from 1, unlike those of the Qt classes.
        for (int i = 1; i <= core.getNumPages(); ++i) {
            core.getPage(i)->getFormWidgets();
        }
        for (const int num : { 3, 1 }) {
            FormWidget *widget = form->findWidgetByRef(Ref { num, 0 });
            ASSERT_NE(widget, nullptr);
            expected.push_back(int(widget->getID()));
        }
    }
    // With equal IDs the comparison below would pass in either order.
    EXPECT_NE(expected[0], expected[1]);
    const QList<int> order = doc->formCalculateOrder();
    EXPECT_EQ(std::vector<int>(order.cbegin(), order.cend()), expected);

    auto plain = loadDocument(samplePdf());
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->formCalculateOrder().isEmpty());
}

// A field can be named by its title or by a reference, as b and c are in the first case. Bit 1 of
// /Flags turns the list into the fields to keep, and a missing list means all fields. A list that
// matches nothing resets nothing, so it must not be treated like a missing one.
TEST(QtDocumentFormTest, ResetFormsLinkResetsTheNamedOrTheOtherFields)
{
    struct Case
    {
        const char *action;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        { "<< /S /ResetForm /Fields [(b) 3 0 R] >>", { "changed a", "default b", "default c" } },
        { "<< /S /ResetForm /Fields [(b)] /Flags 1 >>", { "default a", "changed b", "default c" } },
        { "<< /S /ResetForm >>", { "default a", "default b", "default c" } },
        { "<< /S /ResetForm /Fields [(nosuchfield)] >>", { "changed a", "changed b", "changed c" } },
    };
    for (const Case &c : cases) {
        // Each case loads its own document, since a reset stays in the document and would leak
        // into the next case.
        auto doc = std::unique_ptr<Document>(Document::loadFromData(QByteArray::fromStdString(formPdf(c.action))));
        ASSERT_NE(doc, nullptr);
        auto page = pageOf(*doc, 0);
        const std::vector<std::unique_ptr<Link>> links = page->links();
        ASSERT_EQ(links.size(), 1u) << c.action;
        ASSERT_EQ(links[0]->linkType(), Link::ResetForm) << c.action;
        doc->applyResetFormsLink(static_cast<const LinkResetForm &>(*links[0]));
        EXPECT_EQ(savedValues(*doc), c.values) << c.action;
    }
}

// A submit-form link lists the widget IDs of the named terminal fields that
// may be exported: not a field marked NoExport, not a parent of fields.
TEST(QtDocumentFormTest, SubmitFormLinkListsExportedWidgetIds)
{
    PdfBuilder b;
    b.add("<< /FT /Tx /T (a) /Subtype /Widget /Rect [0 0 50 20] /P 6 0 R >>");
    // Bit 3 of /Ff, value 4, is NoExport, so b is left out although the link names it.
    b.add("<< /FT /Tx /T (b) /Ff 4 /Subtype /Widget /Rect [0 30 50 50] /P 6 0 R >>");
    b.add("<< /FT /Tx /T (c) /Subtype /Widget /Rect [60 0 110 20] /P 6 0 R >>");
    // p has no field type of its own, just the child p.x. Naming p in the link adds neither p nor
    // its child to the expected list.
    b.add("<< /T (p) /Kids [5 0 R] >>");
    b.add("<< /FT /Tx /T (x) /Parent 4 0 R /Subtype /Widget /Rect [120 0 170 20] /P 6 0 R >>");
    b.add("<< /Type /Page /Parent 8 0 R /MediaBox [0 0 300 300] /Annots [1 0 R 2 0 R 3 0 R 5 0 R 7 0 R] >>");
    b.add("<< /Type /Annot /Subtype /Link /Rect [200 200 250 250] /A << /S /SubmitForm /F (http://example.com/submit) /Fields [(c) (b) (p) (a)] >> >>");
    b.add("<< /Type /Pages /Kids [6 0 R] /Count 1 >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages 8 0 R /AcroForm << /Fields [1 0 R 2 0 R 3 0 R 4 0 R] /DA (/Helv 10 Tf 0 g) >> >>"));
    auto doc = std::unique_ptr<Document>(Document::loadFromData(QByteArray::fromStdString(b.build())));
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    ASSERT_NE(page, nullptr);

    int idA = -1, idC = -1;
    for (const auto &field : page->formFields()) {
        if (field->fullyQualifiedName() == "a") {
            idA = field->id();
        } else if (field->fullyQualifiedName() == "c") {
            idC = field->id();
        }
    }
    ASSERT_NE(idA, -1);
    ASSERT_NE(idC, -1);

    // A fresh document: the IDs must not depend on formFields having run.
    auto fresh = std::unique_ptr<Document>(Document::loadFromData(QByteArray::fromStdString(b.build())));
    // This points into the links vector below, which therefore has to be a named variable that
    // lives until the last check.
    const LinkSubmitForm *submit = nullptr;
    const auto links = pageOf(*fresh, 0)->links();
    for (const auto &link : links) {
        if (link->linkType() == Link::SubmitForm) {
            submit = static_cast<const LinkSubmitForm *>(link.get());
        }
    }
    ASSERT_NE(submit, nullptr);
    // The IDs follow the order of the link's /Fields array, c before a, and not the order of the
    // form.
    EXPECT_EQ(submit->getFieldIds(), QList<int>({ idC, idA }));
    EXPECT_EQ(submit->getUrl(), "http://example.com/submit");
}
