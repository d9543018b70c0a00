/*
 * Builds one-page PDF files in memory, opens them and reads back what their form widgets draw. The
 * text from formPdf goes to openFormBytes, and the bytes of a widget's appearance stream come from
 * appearanceBytes.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "annotations/AnnotWidget.h"
#include "annotations/Annots.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "forms/Form.h"
#include "syntax/Stream.h"
#include "tests/support/PdfBuilder.h"

// A one-page document whose AcroForm (acroFormEntries inside << >>) lists
// the widget fields 4, 5, ... given as bodies; the page lists them too.
inline std::string formPdf(const std::vector<std::string> &fieldBodies, const std::string &acroFormEntries = "")
{
    PdfBuilder b;
    b.addMinimalDocument(1);
    std::string refs;
    for (const std::string &body : fieldBodies) {
        const int num = b.add(body);
        refs += std::to_string(num) + " 0 R ";
    }
    // The catalog and the page are replaced last because the object numbers in refs are known only
    // once the bodies have been added.
    b.set(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + refs + "] " + acroFormEntries + " >> >>");
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + refs + "] >>");
    return b.build();
}

inline std::unique_ptr<PDFDoc> openFormBytes(const std::string &bytes)
{
    // The bytes are copied into a vector of their own, so the caller may pass a temporary string.
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
}

// The widget annotation of root field i's first widget.
inline AnnotWidget *widgetOf(PDFDoc *doc, int i = 0)
{
    Form *form = doc->getCatalog()->getForm();
    if (!form || i >= form->getNumFields()) {
        return nullptr;
    }
    FormField *field = form->getRootField(i);
    if (!field->isTerminal() || field->getNumWidgets() == 0) {
        return nullptr;
    }
    return field->getWidget(0)->getWidgetAnnotation();
}

// An annotation without a stream, or whose stream can't be rewound, gives the same empty string as
// an empty stream.
inline std::string appearanceBytes(Annot *annot)
{
    Object stream = annot->getAppearance();
    if (!stream.isStream() || !stream.streamReset()) {
        return std::string();
    }
    const std::vector<unsigned char> bytes = stream.getStream()->toUnsignedChars();
    stream.getStream()->close();
    return std::string(bytes.begin(), bytes.end());
}
