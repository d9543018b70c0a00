#pragma once

#include <memory>
#include <optional>

#include "base/Export.h"
#include "base/GooString.h"

class PDFDoc;

// Turns a URI-like text into an open document. The order of the virtual
// operations is fixed.
class VELDRIN_EXPORT PDFDocBuilder
{
public:
    PDFDocBuilder() = default;
    virtual ~PDFDocBuilder();
    PDFDocBuilder(const PDFDocBuilder &) = delete;
    PDFDocBuilder &operator=(const PDFDocBuilder &) = delete;

    // A new document, or null when the text cannot be opened this way.
    virtual std::unique_ptr<PDFDoc> buildPDFDoc(const GooString &uri, const std::optional<GooString> &ownerPassword = {},
                                                const std::optional<GooString> &userPassword = {}) = 0;
    virtual bool supports(const GooString &uri) = 0;
};

// Local paths and "file://" URIs.
class VELDRIN_EXPORT LocalPDFDocBuilder : public PDFDocBuilder
{
public:
    std::unique_ptr<PDFDoc> buildPDFDoc(const GooString &uri, const std::optional<GooString> &ownerPassword = {},
                                        const std::optional<GooString> &userPassword = {}) override;
    bool supports(const GooString &uri) override;
};

// "fd://N": a file descriptor that is already open.
class VELDRIN_EXPORT FileDescriptorPDFDocBuilder : public PDFDocBuilder
{
public:
    std::unique_ptr<PDFDoc> buildPDFDoc(const GooString &uri, const std::optional<GooString> &ownerPassword = {},
                                        const std::optional<GooString> &userPassword = {}) override;
    bool supports(const GooString &uri) override;
};
