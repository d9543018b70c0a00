/*
 * Picks the builder that opens a document. The list is searched from its end, and the first
 * builder whose supports accepts the text decides the result, even when that is null. The factory
 * deletes the builders and the list itself, so both must come from new.
 */
#include "document/PDFDocFactory.h"

#include "base/Error.h"
#include "document/PDFDoc.h"
#include "document/PDFDocBuilder.h"

PDFDocFactory::PDFDocFactory(std::vector<PDFDocBuilder *> *pdfDocBuilders)
    : builders(pdfDocBuilders ? pdfDocBuilders : new std::vector<PDFDocBuilder *>())
{
    // Appended after the caller's builders, so the backward search asks these two first.
    builders->push_back(new LocalPDFDocBuilder());
    builders->push_back(new FileDescriptorPDFDocBuilder());
}

PDFDocFactory::~PDFDocFactory()
{
    for (PDFDocBuilder *builder : *builders) {
        delete builder;
    }
    delete builders;
}

void PDFDocFactory::registerPDFDocBuilder(PDFDocBuilder *pdfDocBuilder)
{
    builders->push_back(pdfDocBuilder);
}

std::unique_ptr<PDFDoc> PDFDocFactory::createPDFDoc(const GooString &uri, const std::optional<GooString> &ownerPassword,
                                                   const std::optional<GooString> &userPassword)
{
    for (auto it = builders->rbegin(); it != builders->rend(); ++it) {
        if ((*it)->supports(uri)) {
            return (*it)->buildPDFDoc(uri, ownerPassword, userPassword);
        }
    }
    error(internalError, -1, "Cannot handle URI '{0:t}'.", &uri);
    return PDFDoc::ErrorPDFDoc(errOpenFile, uri.copy());
}
