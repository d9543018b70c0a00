#pragma once

#include <memory>
#include <string>

#include "document/PDFDoc.h"
#include "syntax/Parser.h"
#include "syntax/Stream.h"
#include "tests/document/DocumentTestHelpers.h"
#include "tests/support/PdfBuilder.h"

// One object parsed from PDF syntax; references stay unresolved unless xref
// is given.
inline Object parseObject(const std::string &text, XRef *xref = nullptr)
{
    Parser parser(xref, new MemStream(text.data(), 0, static_cast<long long>(text.size()), Object::null()), false);
    return parser.getObj();
}

// A document whose catalog is object 1 and page tree object 2, with pages at
// objects 3 to pageCount + 2 and null objects up to 19, so that the numbers
// have no gaps. Fixtures put their own objects at 20 and up.
struct NavDoc
{
    explicit NavDoc(int pageCountA = 1) : pageCount(pageCountA) { }

    static int pageObject(int pageNum) { return pageNum + 2; }

    std::unique_ptr<PDFDoc> open(const std::string &catalogEntries = {})
    {
        std::string kids;
        for (int i = 1; i <= pageCount; ++i) {
            kids += std::to_string(pageObject(i)) + " 0 R ";
            b.set(pageObject(i), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
        }
        for (int num = pageObject(pageCount + 1); num < 20; ++num) {
            b.set(num, "null");
        }
        b.set(1, "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>");
        b.set(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) + " >>");
        b.setRoot(1);
        bytes = b.build();
        return openMemory(bytes);
    }

    PdfBuilder b;
    int pageCount;
    std::string bytes;
};
