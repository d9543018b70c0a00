#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/Export.h"
#include "base/GooString.h"

class PDFDoc;
class PDFDocBuilder;

// Opens documents from URI-like texts through a list of builders, asked from
// the most recently registered to the first. Local paths, "file://" and
// "fd://N" are always handled.
class VELDRIN_EXPORT PDFDocFactory
{
public:
    // Takes over the builders (null for none) and adds the two built-in ones.
    explicit PDFDocFactory(std::vector<PDFDocBuilder *> *pdfDocBuilders = nullptr);
    ~PDFDocFactory();
    PDFDocFactory(const PDFDocFactory &) = delete;
    PDFDocFactory &operator=(const PDFDocFactory &) = delete;

    // A document that no builder takes carries error code 1.
    std::unique_ptr<PDFDoc> createPDFDoc(const GooString &uri, const std::optional<GooString> &ownerPassword = {},
                                         const std::optional<GooString> &userPassword = {});
    // Takes over the builder; it is asked before those registered earlier.
    void registerPDFDocBuilder(PDFDocBuilder *pdfDocBuilder);

private:
    std::vector<PDFDocBuilder *> *builders;
};
