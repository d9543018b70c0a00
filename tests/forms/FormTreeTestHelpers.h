#pragma once

#include <memory>
#include <string>
#include <vector>

#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "forms/Form.h"
#include "syntax/Stream.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/StringOutStream.h"

// Form fixtures: a one-page document (catalog 1, pages 2, page 3) whose
// AcroForm is object 4 with the given Fields; bodies are objects 5, 6, ...
// The page lists pageAnnots (e.g. "[5 0 R]").
inline std::string formPdf(const std::vector<std::string> &bodies, const std::string &fields, const std::string &pageAnnots = "", const std::string &acroFormExtra = "")
{
    PdfBuilder b;
    b.addMinimalDocument(1);
    b.set(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.add("<< /Fields " + fields + " " + acroFormExtra + " >>");
    for (const std::string &body : bodies) {
        b.add(body);
    }
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + (pageAnnots.empty() ? std::string() : "/Annots " + pageAnnots) + " >>");
    return b.build();
}

inline std::unique_ptr<PDFDoc> openFormBytes(const std::string &bytes)
{
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
}

// The document and its form, opened from formPdf.
struct FormFixture
{
    FormFixture(const std::vector<std::string> &bodies, const std::string &fields, const std::string &pageAnnots = "", const std::string &acroFormExtra = "")
        : doc(openFormBytes(formPdf(bodies, fields, pageAnnots, acroFormExtra))), form(doc->getCatalog()->getForm())
    {
    }
    FormField *field(const std::string &name) const { return form ? form->findFieldByFullyQualifiedName(name) : nullptr; }
    // The field dictionary's entry key as the document would save it.
    Object entry(const std::string &name, const char *key) const { return field(name)->getObj()->dictLookup(key); }

    std::unique_ptr<PDFDoc> doc;
    Form *form;
};

inline std::string saveBytes(PDFDoc *doc, PDFWriteMode mode)
{
    StringOutStream out;
    if (doc->saveAs(&out, mode) != 0) {
        return std::string();
    }
    return out.bytes;
}

inline std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}
