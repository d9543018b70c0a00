#pragma once

#include <memory>
#include <string>
#include <vector>

#include "document/PDFDoc.h"
#include "syntax/Object.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"
#include "tests/support/PdfBuilder.h"

// Objects of a small in-memory document, so that streams and indirect
// references behave as in a file. Objects are added first; the first fetch
// builds and opens the document.
class ObjectDoc
{
public:
    ObjectDoc() { b.addMinimalDocument(); }

    int add(const std::string &body) { return b.add(body); }
    void set(int num, const std::string &body) { b.set(num, body); }
    int addStream(const std::string &dictEntries, const std::string &data) { return b.addStream(dictEntries, data); }
    int nextNumber() const { return b.nextNumber(); }

    Object fetch(int num)
    {
        if (!doc) {
            bytes = b.build();
            doc = std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
        }
        return doc->getXRef()->fetch(num, 0);
    }

private:
    PdfBuilder b;
    std::string bytes;
    std::unique_ptr<PDFDoc> doc;
};
