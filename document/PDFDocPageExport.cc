/*
 * Exports one page of an open document as a file of its own, and can also store a page with
 * explicit boxes as an edit. For an export, savePageAs copies the page dictionary, and
 * markPageExport walks from the trailer, catalog and page, recording the objects they need in an
 * export table. writePageExport then writes those objects under their old numbers, followed by a
 * new catalog, Pages node and page numbered past the old table. Marking must be finished before
 * writing starts, because writing goes by the table's entries. Objects changed for the export live
 * in that table, so the open document stays as it was.
 */
#include <climits>
#include <deque>
#include <string_view>

#include "base/Error.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "document/SaveOutput.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"

namespace {

// A reference is followed at most this many times more after its first visit.
constexpr int maxFollowAgain = 8;

// Keys that markPageObjects does not follow. Parent and P lead back towards the page tree and
// would pull in other pages; AcroForm and Annots have their own marking methods; Root and Pages
// are replaced by new objects. The test covers the keys of the dictionary handed to
// markPageObjects, not those of dictionaries nested in it.
bool isSkippedPageKey(std::string_view key)
{
    return key == "Parent" || key == "Pages" || key == "AcroForm" || key == "Annots" || key == "P" || key == "Root";
}

// Must name the same keys as removeDocumentLevelEntries. A key skipped here but left in the
// written catalog or page could refer to an object that was not recorded.
bool isRemovedPageKey(std::string_view key)
{
    return key == "OpenAction" || key == "Outlines" || key == "StructTreeRoot";
}

// A copy of a dictionary that the export may change without touching the
// document (the table hands out shared dictionaries for edited objects).
Object privateCopy(const Object &dictObj)
{
    return Object(new Dict(dictObj.getDict()));
}

void removeDocumentLevelEntries(Dict *dict)
{
    dict->remove("OpenAction");
    dict->remove("Outlines");
    dict->remove("StructTreeRoot");
}

// mediaBox must not be null; a null cropBox means the page has none. ArtBox and BleedBox are
// dropped for good, and TrimBox becomes the crop box if there is one, else the media box. With
// media 0 0 612 792 and crop 10 10 600 780, TrimBox is 10 10 600 780.
void setExplicitBoxes(Dict *pageDict, int rotate, const PDFRectangle *mediaBox, const PDFRectangle *cropBox)
{
    XRef *xref = pageDict->getXRef();
    auto boxArray = [xref](const PDFRectangle *box) {
        auto *array = new Array(xref);
        array->add(Object(box->x1));
        array->add(Object(box->y1));
        array->add(Object(box->x2));
        array->add(Object(box->y2));
        return Object(array);
    };
    for (const char *key : { "MediaBox", "CropBox", "ArtBox", "BleedBox", "TrimBox", "Rotate" }) {
        pageDict->remove(key);
    }
    Object media = boxArray(mediaBox);
    Object trim = media.copy();
    pageDict->add("MediaBox", std::move(media));
    if (cropBox) {
        Object crop = boxArray(cropBox);
        trim = crop.copy();
        pageDict->add("CropBox", std::move(crop));
    }
    pageDict->add("TrimBox", std::move(trim));
    pageDict->add("Rotate", Object(rotate));
}

// The marking walk of a page export. Every object a walk reaches is recorded
// in the export table at its number plus numOffset; the count table counts
// how often each reference was followed. References are followed from a
// queue rather than by recursion, so long chains of objects cannot exhaust
// the stack. Objects the export changes are stored in the export table's
// entries; the document is never edited.
class PageMarker
{
public:
    PageMarker(XRef *docXRefA, XRef *exportTableA, XRef *countTableA, unsigned int numOffsetA, int oldNumA, int newNumA)
        : docXRef(docXRefA), exportTable(exportTableA), countTable(countTableA), numOffset(numOffsetA), oldNum(oldNumA), newNum(newNumA)
    {
    }

    // Walks the values of dict without recording dict itself, which may have no object number.
    // References found on the way are just queued, so a caller has to run drain afterwards. False
    // means that an entry could not be added.
    bool markPageObjects(Dict *dict, std::set<Dict *> *marked)
    {
        for (int i = 0; i < dict->getLength(); ++i) {
            const std::string_view key = dict->getKey(i);
            if (isSkippedPageKey(key) || isRemovedPageKey(key)) {
                continue;
            }
            Object value = dict->getValNF(i).copy();
            if (!markObject(&value, marked)) {
                return false;
            }
        }
        return true;
    }

    // Direct arrays and dictionaries are walked at once by recursion, which goes no deeper than
    // the nesting inside one object. A reference is recorded and queued instead. An object the
    // document does not have is no error: the walk goes on.
    bool markObject(Object *obj, std::set<Dict *> *marked)
    {
        switch (obj->getType()) {
        case objArray:
            for (int i = 0; i < obj->arrayGetLength(); ++i) {
                Object element = obj->arrayGetNF(i).copy();
                if (!markObject(&element, marked)) {
                    return false;
                }
            }
            return true;
        case objDict:
            return markDictionary(obj->getDict(), marked);
        case objStream:
            return markDictionary(obj->streamGetDict(), marked);
        case objRef: {
            const Recorded r = record(obj->getRef());
            if (r == Recorded::failed) {
                return false;
            }
            // This limit is what ends a cycle of references. countVisit returns 0 on the first
            // visit and 8 on the ninth, so a reference is queued nine times in all; the tenth
            // visit gets 9 and stops.
            if (r == Recorded::recorded && countVisit(obj->getRef()) <= maxFollowAgain) {
                pending.push_back(obj->getRef());
            }
            return true;
        }
        default:
            return true;
        }
    }

    // The set holds dictionary addresses and guards against direct dictionaries that contain
    // themselves. Without a set from the caller, a local one covers this walk alone. A dictionary
    // met again counts as done, not as a failure.
    bool markDictionary(Dict *dict, std::set<Dict *> *marked)
    {
        std::set<Dict *> own;
        std::set<Dict *> *inWalk = marked ? marked : &own;
        if (!inWalk->insert(dict).second) {
            error(syntaxWarning, -1, "PDFDoc::markDictionary: Found recursive dicts");
            return true;
        }
        for (int i = 0; i < dict->getLength(); ++i) {
            Object value = dict->getValNF(i).copy();
            if (std::string_view(dict->getKey(i)) == "Annots") {
                if (!value.isNull()) {
                    markAnnotations(&value, inWalk);
                }
            } else if (!markObject(&value, inWalk)) {
                return false;
            }
        }
        return true;
    }

    // Keeps the annotations that belong to the exported page and points their P entry at the new
    // page. Annotations without Type Annot or without a P reference are kept and walked unchanged.
    // The result tells whether elements were taken out; a moved P entry alone does not count.
    bool markAnnotations(Object *annotsValue, std::set<Dict *> *marked)
    {
        Object annots = resolve(*annotsValue);
        bool modified = false;
        if (annots.isArray()) {
            const int length = annots.arrayGetLength();
            // The choice is noted per index and the shortened array is built afterwards in forward
            // order, so the kept elements keep their sequence and the document's array is not
            // edited.
            std::vector<bool> keep(static_cast<size_t>(length), true);
            for (int i = length - 1; i >= 0; --i) {
                const Object elementNF = annots.arrayGetNF(i).copy();
                Object element = resolve(elementNF);
                bool pointedHere = false;
                if (element.isDict()) {
                    const Object &p = element.dictLookupNF("P");
                    if (element.dictLookup("Type").isName("Annot") && p.isRef()) {
                        if (p.getRefNum() == oldNum) {
                            if (elementNF.isRef()) {
                                // The looked-up dictionary may be shared with the document, so P
                                // is changed in a copy. It is stored further down, once record has
                                // made sure that the table has an entry for it.
                                element = privateCopy(element);
                                element.dictSet("P", Object(Ref { newNum, 0 }));
                                pointedHere = true;
                            }
                        } else if (p.getRefNum() == newNum) {
                            // An earlier pass already moved this annotation, for instance through
                            // the form's Fields before the page's Annots; resolve returned the
                            // stored copy, so nothing is left to do.
                            continue;
                        } else {
                            // The element is dropped when P leads to a page other than the
                            // exported one, or to something that is no dictionary. With oldNum 12,
                            // a P of 15 0 R removes it if object 15 is a Page.
                            Object pageObj = docXRef->fetch(p.getRef());
                            if (pageObj.isDict() && !pageObj.dictLookup("Type").isName("Page")) {
                                continue;
                            }
                            keep[static_cast<size_t>(i)] = false;
                            modified = true;
                            continue;
                        }
                    }
                    markPageObjects(element.getDict(), marked);
                }
                if (elementNF.isRef()) {
                    const Recorded r = record(elementNF.getRef());
                    if (r != Recorded::recorded) {
                        continue;
                    }
                    // Counted but not queued, because markPageObjects has just walked its
                    // contents. Queueing it would send it through markDictionary, which does
                    // follow P and Parent.
                    countVisit(elementNF.getRef());
                    if (pointedHere) {
                        storeChange(elementNF.getRef(), element);
                    }
                }
            }
            if (modified) {
                auto *kept = new Array(docXRef);
                for (int i = 0; i < length; ++i) {
                    if (keep[static_cast<size_t>(i)]) {
                        kept->add(annots.arrayGetNF(i).copy());
                    }
                }
                annots = Object(kept);
                // A direct array goes back to the caller through annotsValue. For an indirect one
                // the caller's reference stays as it is, and the shortened array is stored under
                // that number below.
                if (!annotsValue->isRef()) {
                    *annotsValue = annots.copy();
                }
            }
        }
        if (annotsValue->isRef()) {
            const Recorded r = record(annotsValue->getRef());
            if (r != Recorded::recorded) {
                return modified;
            }
            countVisit(annotsValue->getRef());
            if (modified) {
                storeChange(annotsValue->getRef(), annots);
            }
        }
        return modified;
    }

    // Fields is filtered like an annotation array, so fields that belong to other pages drop out;
    // the other entries are walked as usual. A direct form is replaced in *acroFormValue, while an
    // indirect one is stored under its number in the export table.
    void markAcroForm(Object *acroFormValue)
    {
        Object acroForm = resolve(*acroFormValue);
        bool modified = false;
        if (acroForm.isDict()) {
            Object changed;
            for (int i = 0; i < acroForm.dictGetLength(); ++i) {
                Object value = acroForm.dictGetValNF(i).copy();
                if (std::string_view(acroForm.dictGetKey(i)) == "Fields") {
                    modified = markAnnotations(&value, nullptr);
                    // An indirect Fields array was already stored by markAnnotations, so the form
                    // dictionary needs a new value just for a direct one.
                    if (modified && !value.isRef()) {
                        changed = privateCopy(acroForm);
                        changed.dictSet("Fields", std::move(value));
                    }
                } else {
                    markObject(&value, nullptr);
                }
            }
            // The changed form takes over after the loop, since the loop still reads the keys of
            // the old dictionary.
            if (changed.isDict()) {
                acroForm = std::move(changed);
                if (!acroFormValue->isRef()) {
                    *acroFormValue = acroForm.copy();
                }
            }
        }
        if (acroFormValue->isRef()) {
            if (record(acroFormValue->getRef()) != Recorded::recorded) {
                return;
            }
            countVisit(acroFormValue->getRef());
            if (modified) {
                storeChange(acroFormValue->getRef(), acroForm);
            }
        }
    }

    // Follows the queued references; false when an entry could not be added.
    bool drain()
    {
        // Objects are taken in the order they were queued, and resolve prefers a copy the export
        // changed. A P entry that names the new page ends there, because record finds no such
        // number in the document. Each object starts with a fresh dictionary set; across objects
        // the visit counts bound the walk.
        while (!pending.empty()) {
            const Ref ref = pending.front();
            pending.pop_front();
            Object obj = resolve(Object(ref));
            if (!markObject(&obj, nullptr)) {
                return false;
            }
        }
        return true;
    }

private:
    enum class Recorded
    {
        // In the export table now, whether added by this call or before.
        recorded,
        free, // nothing to record: the document has no such object
        failed,
    };

    // Widened before the addition, so that a large offset cannot wrap; record turns away results
    // above INT_MAX.
    long long exportNumber(Ref ref) const { return static_cast<long long>(ref.num) + numOffset; }

    bool isInUse(XRef *table, long long n) const
    {
        return n < table->getNumObjects() && table->getEntry(static_cast<int>(n))->type != xrefEntryFree;
    }

    Recorded record(Ref ref)
    {
        const long long n = exportNumber(ref);
        if (ref.num < 0 || n > INT_MAX) {
            return Recorded::free;
        }
        // An existing entry is left alone, which keeps a change that storeChange put there.
        if (isInUse(exportTable, n)) {
            return Recorded::recorded;
        }
        // Numbers the document does not have (the new file's own objects
        // among them) are not recorded.
        if (ref.num >= docXRef->getNumObjects()) {
            return Recorded::free;
        }
        const XRefEntry *e = docXRef->getEntry(ref.num);
        if (e->type == xrefEntryFree) {
            return Recorded::free;
        }
        // The object is written under the generation the document has for
        // it, whatever generation the first reference to it named.
        const int gen = e->type == xrefEntryCompressed ? 0 : e->gen;
        // Offset 0 stays until writePageObjects enters the real one. Objects held in object
        // streams have generation 0 by the PDF standard.
        return exportTable->add(static_cast<int>(n), gen, 0, true) ? Recorded::recorded : Recorded::failed;
    }

    // The visit count before this visit.
    int countVisit(Ref ref)
    {
        // The generation field of the count table serves as the counter. The first visit adds an
        // entry holding 1 and returns 0; the second returns 1 and leaves 2.
        const long long n = exportNumber(ref);
        if (isInUse(countTable, n)) {
            XRefEntry *e = countTable->getEntry(static_cast<int>(n));
            return e->gen++;
        }
        countTable->add(static_cast<int>(n), 1, 0, true);
        return 0;
    }

    void storeChange(Ref ref, const Object &obj)
    {
        // Call record first, so that the table has an entry at this number. The stored object is
        // what resolve and writePageObjects use from then on in place of the document's own.
        exportTable->setModifiedObject(&obj, Ref { static_cast<int>(exportNumber(ref)), ref.gen });
    }

    // A value resolved through the export's changes, then the document.
    Object resolve(const Object &value)
    {
        // Looking at the export's changes first lets a later pass see P entries that were already
        // moved, which the newNum case in markAnnotations relies on.
        if (!value.isRef()) {
            return value.copy();
        }
        const long long n = exportNumber(value.getRef());
        if (value.getRefNum() >= 0 && n < exportTable->getNumObjects()) {
            const XRefEntry *e = exportTable->getEntry(static_cast<int>(n));
            if (e->getFlag(XRefEntry::Updated)) {
                return e->obj.copy();
            }
        }
        return docXRef->fetch(value.getRef());
    }

    XRef *docXRef;
    XRef *exportTable;
    XRef *countTable;
    // Added to a document number to get the number in both tables; savePageAs uses 0, so objects
    // keep their numbers.
    unsigned int numOffset;
    // The exported page's object number in the document; newNum is its number in the new file.
    int oldNum;
    int newNum;
    // References recorded but not yet walked; drain empties it.
    std::deque<Ref> pending;
};

}

// Unlike an export, this stores the changed page in the document's own table, where a later save
// finds it. mediaBox must be given. False when there is no catalog, no such page, or the page is
// not a dictionary.
bool PDFDoc::replacePageDict(int pageNo, int rotate, const PDFRectangle *mediaBox, const PDFRectangle *cropBox)
{
    Ref *pageRef = catalog ? catalog->getPageRef(pageNo) : nullptr;
    if (!pageRef) {
        return false;
    }
    Object page = xref->fetch(*pageRef);
    if (!page.isDict()) {
        return false;
    }
    Object changed = privateCopy(page);
    setExplicitBoxes(changed.getDict(), rotate, mediaBox, cropBox);
    xref->setModifiedObject(&changed, *pageRef);
    return true;
}

// This and the following wrappers use a marker of their own with an empty queue and drain it
// before returning. What carries over between calls is in the two tables: recorded entries, stored
// changes and visit counts.
bool PDFDoc::markPageObjects(Dict *pageDict, XRef *xRef, XRef *countRef, unsigned int numOffset, int oldRefNum, int newRefNum,
                             std::set<Dict *> *alreadyMarkedDicts)
{
    PageMarker marker(xref.get(), xRef, countRef, numOffset, oldRefNum, newRefNum);
    return marker.markPageObjects(pageDict, alreadyMarkedDicts) && marker.drain();
}

bool PDFDoc::markObject(Object *obj, XRef *xRef, XRef *countRef, unsigned int numOffset, int oldRefNum, int newRefNum,
                        std::set<Dict *> *alreadyMarkedDicts)
{
    PageMarker marker(xref.get(), xRef, countRef, numOffset, oldRefNum, newRefNum);
    return marker.markObject(obj, alreadyMarkedDicts) && marker.drain();
}

bool PDFDoc::markDictionary(Dict *dict, XRef *xRef, XRef *countRef, unsigned int numOffset, int oldRefNum, int newRefNum,
                            std::set<Dict *> *alreadyMarkedDicts)
{
    PageMarker marker(xref.get(), xRef, countRef, numOffset, oldRefNum, newRefNum);
    return marker.markDictionary(dict, alreadyMarkedDicts) && marker.drain();
}

bool PDFDoc::markAnnotations(Object *annotsObj, XRef *xRef, XRef *countRef, unsigned int numOffset, int oldPageNum, int newPageNum,
                             std::set<Dict *> *alreadyMarkedDicts)
{
    PageMarker marker(xref.get(), xRef, countRef, numOffset, oldPageNum, newPageNum);
    const bool modified = marker.markAnnotations(annotsObj, alreadyMarkedDicts);
    // The return value reports removed elements, so a failed walk does not show in it.
    marker.drain();
    return modified;
}

void PDFDoc::markAcroForm(Object *afObj, XRef *xRef, XRef *countRef, unsigned int numOffset, int oldPageNum, int newPageNum)
{
    PageMarker marker(xref.get(), xRef, countRef, numOffset, oldPageNum, newPageNum);
    marker.markAcroForm(afObj);
    marker.drain();
}

int PDFDoc::writePageObjects(OutStream *outStr, XRef *xRef, unsigned int numOffset, bool combine)
{
    unsigned char *fileKey;
    CryptAlgorithm encAlgorithm;
    int keyLength;
    // The key comes from the export table, not the document, so setEncryption must have been
    // called on that table for encrypted output.
    xRef->getEncryptionParameters(&fileKey, &encAlgorithm, &keyLength);
    int count = 0;
    // Entry n stands for the document's object n - numOffset: with numOffset 100, entry 107 is
    // fetched as object 7.
    for (long long n = numOffset; n < xRef->getNumObjects(); ++n) {
        const int num = static_cast<int>(n);
        const XRefEntry *e = xRef->getEntry(num);
        if (e->type == xrefEntryFree) {
            continue;
        }
        const int gen = e->gen;
        const bool unencrypted = e->getFlag(XRefEntry::Unencrypted);
        // Objects the export changed are stored in its table.
        Object obj = e->getFlag(XRefEntry::Updated) ? e->obj.copy() : xref->fetch(num - static_cast<int>(numOffset), gen);
        const long long offset = outStr->getPos();
        outStr->printf("%i %i obj\r\n", num, gen);
        // Combined output is written in clear, with numOffset passed on for the references inside
        // the object. Otherwise the key is used together with the object's own number and
        // generation, unless the entry is flagged as unencrypted.
        if (combine) {
            writeObject(&obj, outStr, xref.get(), numOffset, nullptr, CryptAlgorithm::rc4, 0, Ref { 0, 0 }, nullptr);
        } else if (unencrypted) {
            writeObject(&obj, outStr, xref.get(), 0, nullptr, CryptAlgorithm::rc4, 0, Ref { 0, 0 }, nullptr);
        } else {
            writeObject(&obj, outStr, xref.get(), 0, fileKey, encAlgorithm, keyLength, Ref { num, gen }, nullptr);
        }
        outStr->printf("\r\nendobj\r\n");
        // Replaces the offset 0 from marking with the place where the object header starts; the
        // cross-reference section is written from these offsets.
        xRef->add(num, gen, offset, true);
        ++count;
    }
    return count;
}

// What savePageAs writes: the export table with every object the page needs
// recorded, and private copies of the catalog, the page and the resources
// the Pages node passes down, which become the three new objects.
struct PageExport
{
    explicit PageExport(Object *trailer) : exportTable(trailer) { }

    Page *page = nullptr;
    // Number of entries in the document's table; the new objects are numbered above it.
    int size = 0;
    int oldNum = 0;
    int newNum = 0;
    Ref catalogRef;
    Ref pagesRef;
    Ref newPageRef;
    unsigned char *fileKey = nullptr;
    CryptAlgorithm encAlgorithm = CryptAlgorithm::rc4;
    int keyLength = 0;
    XRef exportTable;
    XRef countTable;
    Object pageObj;
    Object catObj;
    // Resources for the new Pages node: those of the old root node, else those the page inherits
    // when it has none itself; otherwise null.
    Object resources;
};

int PDFDoc::savePageAs(const GooString &name, int pageNo)
{
    // Objects are still read from the source during the export, at the places the table knows, so
    // a source that changed since opening is refused.
    if (sourceChangedSinceOpen()) {
        return errFileChangedSinceOpen;
    }
    if (!xref || !catalog) {
        return errOpenFile;
    }
    const int size = xref->getNumObjects();
    xref->scanSpecialFlags();
    unsigned char *fileKey;
    CryptAlgorithm encAlgorithm;
    int keyLength;
    xref->getEncryptionParameters(&fileKey, &encAlgorithm, &keyLength);

    const int pageCount = getNumPages();
    Page *page = pageNo >= 1 && pageNo <= pageCount ? catalog->getPage(pageNo) : nullptr;
    Ref *pageRef = page ? catalog->getPageRef(pageNo) : nullptr;
    if (!page || !pageRef) {
        error(internalError, -1, "Illegal pageNo: {0:d}({1:d})", pageNo, pageCount);
        return errOpenFile;
    }

    Object pageObj = xref->fetch(*pageRef);
    if (pageObj.isDict()) {
        // The copy carries the inherited boxes and rotation explicitly.
        pageObj = privateCopy(pageObj);
        // The new Pages node passes down nothing but Resources, so boxes and rotation inherited
        // from the old tree would otherwise be lost. A page object that is no dictionary is left
        // alone here and refused by markPageExport.
        setExplicitBoxes(pageObj.getDict(), page->getRotate(), page->getMediaBox(), page->isCropped() ? page->getCropBox() : nullptr);
    }

    return saveToNamedFile(name, [&](OutStream *rawOut) {
        PageExport e(xref->getTrailerDict());
        e.page = page;
        e.size = size;
        e.oldNum = pageRef->num;
        // With a table of 50 entries, numbers 0 to 49 are taken; the catalog becomes 51, the Pages
        // node 52 and the page 53, and the trailer is given size 54.
        e.newNum = size + 3;
        e.catalogRef = { size + 1, 0 };
        e.pagesRef = { size + 2, 0 };
        e.newPageRef = { e.newNum, 0 };
        e.fileKey = fileKey;
        e.encAlgorithm = encAlgorithm;
        e.keyLength = keyLength;
        // Moves the copy out of the enclosing function, so this callback can run just once.
        e.pageObj = std::move(pageObj);
        const int marked = markPageExport(&e);
        // Returned before a single byte of the document is written.
        if (marked != errNone) {
            return marked;
        }
        CheckedOutStream checked(rawOut);
        writePageExport(&e, &checked, name);
        // The writing code ignores the results of its printf calls; failures are asked for once,
        // after closing, and become errFileIO.
        checked.close();
        return checked.hasFailed() ? static_cast<int>(errFileIO) : static_cast<int>(errNone);
    });
}

int PDFDoc::markPageExport(PageExport *e)
{
    // Set before anything is written, since writePageObjects reads its key from the export table.
    if (xref->isEncrypted()) {
        e->exportTable.setEncryption(xref->getPermFlags(), xref->isOwnerPasswordOk(), e->fileKey, e->keyLength, xref->getEncryptionVersion(),
                                     xref->getEncryptionRevision(), e->encAlgorithm);
    }
    auto mark = [&](Object &dictObj) { return markPageObjects(dictObj.getDict(), &e->exportTable, &e->countTable, 0, e->oldNum, e->newNum); };

    Object *trailer = xref->getTrailerDict();
    if (trailer->isDict()) {
        // Brings in what the trailer refers to. Root is a skipped key, so the old catalog and its
        // page tree are not followed from here.
        Object trailerCopy = privateCopy(*trailer);
        mark(trailerCopy);
    }
    // Entry 0 heads the list of free entries and has generation 65535 by the PDF standard.
    e->exportTable.add(0, 65535, 0, false);

    Object docInfo = xref->getDocInfo();
    if (docInfo.isDict()) {
        Object infoCopy = privateCopy(docInfo);
        mark(infoCopy);
    }
    // mark records what a dictionary refers to, so the Info object itself is entered under its own
    // number.
    if (trailer->isDict() && trailer->dictLookupNF("Info").isRef()) {
        e->exportTable.add(trailer->dictLookupNF("Info").getRef(), 0, true);
    }

    Object catObj = xref->getCatalog();
    if (!catObj.isDict()) {
        error(syntaxError, -1, "XRef's Catalog is not a dictionary");
        return errOpenFile;
    }
    catObj = privateCopy(catObj);
    removeDocumentLevelEntries(catObj.getDict());
    Object pages = catObj.dictLookup("Pages");
    if (!pages.isDict()) {
        error(syntaxError, -1, "Catalog Pages is not a dictionary");
        return errOpenFile;
    }
    // Looked up without following a reference, so an indirect form stays indirect in the new
    // catalog. mark skips this key, which makes this the place where the form is marked.
    Object acroForm = catObj.dictLookupNF("AcroForm").copy();
    if (!acroForm.isNull()) {
        markAcroForm(&acroForm, &e->exportTable, &e->countTable, 0, e->oldNum, e->newNum);
        catObj.dictSet("AcroForm", std::move(acroForm));
    }
    Object resources = pages.dictLookup("Resources");
    if (resources.isDict()) {
        resources = privateCopy(resources);
        mark(resources);
    }
    if (!mark(catObj)) {
        error(syntaxError, -1, "markPageObjects failed");
        return errDamaged;
    }
    Object &pageObj = e->pageObj;
    if (!pageObj.isDict()) {
        error(syntaxError, -1, "page is not a dictionary");
        return errOpenFile;
    }
    removeDocumentLevelEntries(pageObj.getDict());
    // Covers resources that come from a node between the root and the page. That node is not
    // written, so they move to the new Pages node, from which the page inherits them.
    if (resources.isNull() && !pageObj.getDict()->hasKey("Resources")) {
        Object *inherited = e->page->getResourceDictObject();
        if (inherited->isDict()) {
            resources = privateCopy(*inherited);
            mark(resources);
        }
    }
    mark(pageObj);
    // mark passed over Annots, so they are handled separately. The value is set again because a
    // direct array may have been replaced by a shortened one.
    Object annots = pageObj.dictLookupNF("Annots").copy();
    if (!annots.isNull()) {
        markAnnotations(&annots, &e->exportTable, &e->countTable, 0, e->oldNum, e->newNum);
        pageObj.dictSet("Annots", std::move(annots));
    }
    // Comes after all marking because the flags belong to entries, which have to exist first;
    // writePageObjects writes flagged entries without the key.
    e->exportTable.markUnencrypted();
    e->catObj = std::move(catObj);
    e->resources = std::move(resources);
    return errNone;
}

void PDFDoc::writePageExport(PageExport *e, OutStream *out, const GooString &name)
{
    const int catalogMajor = catalog->getVersionMajor();
    const int catalogMinor = catalog->getVersionMinor();
    const int major = std::max(pdfMajorVersion, catalogMajor);
    // The minor number belongs to the higher major one, and the larger minor counts just when the
    // majors are equal. A 2.0 header with a 1.7 catalog gives 2.0, not 2.7.
    const int minor = catalogMajor > pdfMajorVersion   ? catalogMinor
            : pdfMajorVersion > catalogMajor ? pdfMinorVersion
                                             : std::max(pdfMinorVersion, catalogMinor);
    writeHeader(out, major, minor);
    writePageObjects(out, &e->exportTable, 0, false);

    // The three new objects, encrypted like every other object.
    auto writeValue = [&](const Object &value, Ref ref) {
        // ref is the new object that will contain the value, not the one it came from: the
        // encryption depends on the number under which a reader finds the string.
        Object v = value.copy();
        writeObject(&v, out, xref.get(), 0, e->fileKey, e->encAlgorithm, e->keyLength, ref, nullptr);
    };
    auto writeKey = [&](const char *key) { out->printf("/%s ", sanitizedName(key).c_str()); };
    const Object &catObj = e->catObj;
    const Object &pageObj = e->pageObj;
    const Ref catalogRef = e->catalogRef;
    const Ref pagesRef = e->pagesRef;
    const Ref newPageRef = e->newPageRef;

    // The position has to be read before the header is printed, since the table must point at the
    // object's first byte. The same holds for the two objects below.
    e->exportTable.add(catalogRef, out->getPos(), true);
    out->printf("%d 0 obj\n", catalogRef.num);
    out->printf("<< /Type /Catalog /Pages %d 0 R", pagesRef.num);
    for (int i = 0; i < catObj.dictGetLength(); ++i) {
        const std::string_view key = catObj.dictGetKey(i);
        // Type and Pages are already written above; copying them would repeat the keys and bring
        // back the old page tree.
        if (key == "Type" || key == "Catalog" || key == "Pages") {
            continue;
        }
        out->printf(" ");
        writeKey(catObj.dictGetKey(i));
        writeValue(catObj.dictGetValNF(i), catalogRef);
    }
    out->printf(">>\nendobj\n");

    e->exportTable.add(pagesRef, out->getPos(), true);
    out->printf("%d 0 obj\n", pagesRef.num);
    out->printf("<< /Type /Pages /Kids [ %d 0 R ] /Count 1 ", newPageRef.num);
    if (e->resources.isDict()) {
        out->printf("/Resources ");
        writeValue(e->resources, pagesRef);
    }
    out->printf(">>\n");
    out->printf("endobj\n");

    e->exportTable.add(newPageRef, out->getPos(), true);
    out->printf("%d 0 obj\n", newPageRef.num);
    out->printf("<< ");
    for (int i = 0; i < pageObj.dictGetLength(); ++i) {
        if (i > 0) {
            out->printf(" ");
        }
        const char *key = pageObj.dictGetKey(i);
        // Put in the place of the old entry, whose node marking did not follow from the page.
        if (std::string_view(key) == "Parent") {
            out->printf("/Parent %d 0 R", pagesRef.num);
        } else {
            writeKey(key);
            writeValue(pageObj.dictGetValNF(i), newPageRef);
        }
    }
    out->printf(" >>\nendobj\n");

    // Taken after the last object, so it is where the cross-reference section begins;
    // createTrailerDict gets it as the file size too. The update flag is false and the previous
    // offset 0, as the file has no earlier section.
    const long long sectionOffset = out->getPos();
    Ref root = catalogRef;
    Object newTrailer = createTrailerDict(e->size + 4, false, 0, &root, xref.get(), name.c_str(), sectionOffset);
    writeXRefTableTrailer(std::move(newTrailer), &e->exportTable, false, sectionOffset, out, xref.get());
}
