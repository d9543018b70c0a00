#pragma once

#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/StringOutStream.h"

// Documents of the annotation tests, opened from bytes in memory.
inline std::unique_ptr<PDFDoc> openPdfBytes(const std::string &bytes)
{
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
}

// The saved document; empty when saving failed.
inline std::string savePdf(PDFDoc *doc, PDFWriteMode mode)
{
    StringOutStream out;
    if (doc->saveAs(&out, mode) != 0) {
        return std::string();
    }
    return out.bytes;
}

// A one-page document (catalog 1, pages 2, page 3) whose page lists the
// given objects; the page's Annots entry is pageAnnots (e.g. "[4 0 R]").
// annotBodies are objects 4, 5, ...
inline std::string annotatedPdf(const std::vector<std::string> &annotBodies, const std::string &pageAnnots, int pageCount = 1)
{
    PdfBuilder b;
    b.addMinimalDocument(pageCount);
    for (const std::string &body : annotBodies) {
        b.add(body);
    }
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + (pageAnnots.empty() ? std::string() : "/Annots " + pageAnnots) + " >>");
    return b.build();
}

// One object parsed from PDF syntax; references stay unresolved.
inline Object parseObject(const std::string &text, XRef *xref = nullptr)
{
    Parser parser(xref, new MemStream(text.data(), 0, static_cast<long long>(text.size()), Object::null()), false);
    return parser.getObj();
}

// Whether the object's entry was freed.
inline bool isFreed(PDFDoc *doc, int num)
{
    XRefEntry *entry = doc->getXRef()->getEntry(num, false);
    return entry && entry->type == xrefEntryFree;
}
