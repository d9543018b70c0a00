/*
 * Collects a structure element's text by displaying pages into a marked-content output device and
 * joining the spans that device gathered.
 */
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/StructElement.h"
#include "document/StructTreeRoot.h"
#include "interpreter/MarkedContentOutputDev.h"

const std::vector<TextSpan> &StructElement::getTextSpansInternal(MarkedContentOutputDev &device) const
{
    PDFDoc *doc = treeRoot ? treeRoot->getDoc() : nullptr;
    if (!doc) {
        return device.getTextSpans();
    }
    int startPage = 0;
    int endPage = 0;
    Ref ref;
    if (getPageRef(ref) && doc->getCatalog()) {
        startPage = endPage = doc->getCatalog()->findPage(ref);
    }
    // Without a page reference that resolves, startPage is still 0 or less, so the whole document
    // is displayed; with zero pages, endPage stays below startPage and nothing is.
    if (startPage <= 0) {
        startPage = 1;
        endPage = doc->getNumPages();
    }
    if (endPage >= startPage) {
        doc->displayPages(&device, startPage, endPage, 72, 72, 0, true, false, false);
    }
    return device.getTextSpans();
}

void StructElement::appendMarkedContentText(GooString *string) const
{
    MarkedContentOutputDev device(getMCID(), stmRef);
    for (const TextSpan &span : getTextSpansInternal(device)) {
        string->append(span.getText()->toStr());
    }
}
