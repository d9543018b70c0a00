/*
 * Builds and edits a document's navigation data and other catalog-level entries: destinations,
 * attachments, scripts, page labels, outline, optional content, form fields and actions. Many
 * getters create a helper object on first request, keep it in the Navigation struct and hand out a
 * raw pointer that the catalog still owns. Edits change the objects in memory and then tell the
 * XRef which one changed: the entry itself when it is indirect, or the Root when the entry sits
 * directly in it. The mutex is recursive, so a method holding it may call others that take it
 * again.
 */
#include "base/Error.h"
#include "document/Catalog.h"
#include "document/FileSpec.h"
#include "document/Link.h"
#include "document/NameTree.h"
#include "document/OptionalContent.h"
#include "document/Outline.h"
#include "document/PDFDoc.h"
#include "document/PageLabelInfo.h"
#include "document/StructTreeRoot.h"
#include "document/ViewerPreferences.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/Stream.h"
#include "syntax/XRef.h"

// Holds the helpers built on demand. For page labels, viewer preferences and the structure tree, a
// null pointer can also mean that the document has no usable entry; those are checked again on the
// next request.
struct Catalog::Navigation
{
    std::unique_ptr<NameTree> destNameTree;
    std::unique_ptr<NameTree> embeddedFileNameTree;
    std::unique_ptr<NameTree> jsNameTree;
    std::unique_ptr<PageLabelInfo> pageLabelInfo;
    std::unique_ptr<ViewerPreferences> viewerPrefs;
    std::unique_ptr<StructTreeRoot> structTreeRoot;
    // Tells "not looked up yet" from "looked up, none usable", which a null optContent alone
    // cannot.
    bool optContentRead = false;
    std::unique_ptr<OCGs> optContent;
    std::unique_ptr<Outline> outline;
};

// Defined here, where Navigation is a complete type; code that sees only the header could not
// delete it.
void Catalog::NavigationDeleter::operator()(Navigation *navigation) const
{
    delete navigation;
}

Catalog::Navigation &Catalog::nav()
{
    std::scoped_lock locked(mutex);
    if (!navigation) {
        navigation.reset(new Navigation());
    }
    return *navigation;
}

// The tree argument is the caller's slot in Navigation, filled on first use from the entry key of
// the Names dictionary. Without a Names dictionary the slot still gets a tree, just one that init
// never ran on, so callers need no null check.
NameTree *Catalog::nameTree(std::unique_ptr<NameTree> &tree, const char *key)
{
    // Built under the lock, so that two threads asking first never both build.
    std::scoped_lock locked(mutex);
    if (!tree) {
        tree = std::make_unique<NameTree>();
        Object *namesObj = getNames();
        if (namesObj->isDict()) {
            Object root = namesObj->dictLookup(key);
            tree->init(xref, &root);
        }
    }
    return tree.get();
}

NameTree *Catalog::getDestNameTree()
{
    return nameTree(nav().destNameTree, "Dests");
}

NameTree *Catalog::getEmbeddedFileNameTree()
{
    return nameTree(nav().embeddedFileNameTree, "EmbeddedFiles");
}

NameTree *Catalog::getJSNameTree()
{
    return nameTree(nav().jsNameTree, "JavaScript");
}

// Accepts a destination array, or a dictionary holding that array under D. Anything else,
// including the null object left by a failed lookup, gives a warning and a null result. An array
// that LinkDest rejects also gives null, but without a warning from here.
std::unique_ptr<LinkDest> Catalog::createLinkDest(Object *value)
{
    std::unique_ptr<LinkDest> dest;
    if (value->isArray()) {
        dest = std::make_unique<LinkDest>(value->getArray());
    } else if (value->isDict()) {
        Object d = value->dictLookup("D");
        if (d.isArray()) {
            dest = std::make_unique<LinkDest>(d.getArray());
        }
    }
    if (!dest) {
        error(syntaxWarning, -1, "Bad named destination value");
        return nullptr;
    }
    if (!dest->isOk()) {
        return nullptr;
    }
    return dest;
}

std::unique_ptr<LinkDest> Catalog::findDest(const GooString *name)
{
    // The older Dests dictionary decides for the names it holds; the others
    // may still be in the name tree.
    Object *destsObj = getDests();
    if (destsObj->isDict()) {
        Object value = destsObj->dictLookup(std::string_view(name->c_str()));
        // A null value counts as missing, so the name tree gets its turn. A value that is present
        // but malformed ends the search here with a null result.
        if (!value.isNull()) {
            return createLinkDest(&value);
        }
    }
    std::scoped_lock locked(mutex);
    Object value = getDestNameTree()->lookup(name);
    return createLinkDest(&value);
}

// Counts the Dests dictionary only; destinations in the name tree are numbered separately, for
// getDestNameTreeDest.
int Catalog::numDests()
{
    Object *destsObj = getDests();
    return destsObj->isDict() ? destsObj->dictGetLength() : 0;
}

const char *Catalog::getDestsName(int i)
{
    Object *destsObj = getDests();
    if (!destsObj->isDict() || i < 0 || i >= destsObj->dictGetLength()) {
        return nullptr;
    }
    return destsObj->dictGetKey(i);
}

// Index i runs from 0 to numDests() - 1 and means the same entry as in getDestsName, as long as
// the dictionary does not change in between.
std::unique_ptr<LinkDest> Catalog::getDestsDest(int i)
{
    Object *destsObj = getDests();
    if (!destsObj->isDict() || i < 0 || i >= destsObj->dictGetLength()) {
        return nullptr;
    }
    Object value = destsObj->dictGetVal(i);
    return createLinkDest(&value);
}

std::unique_ptr<LinkDest> Catalog::getDestNameTreeDest(int i)
{
    std::scoped_lock locked(mutex);
    NameTree *tree = getDestNameTree();
    Object value;
    // Without a stored entry, value stays null and createLinkDest turns it into a warning and a
    // null result.
    if (Object *stored = tree->getValue(i)) {
        value = stored->fetch(xref);
    }
    return createLinkDest(&value);
}

int Catalog::numEmbeddedFiles()
{
    return getEmbeddedFileNameTree()->numEntries();
}

// The returned pointer is never null. When there is no entry, or it is neither a reference nor a
// dictionary, the FileSpec is built from a null object, so failure has to be read from the
// FileSpec itself.
std::unique_ptr<FileSpec> Catalog::embeddedFile(int i)
{
    // Held while stored is in use, because it points into a tree that addEmbeddedFile discards.
    std::scoped_lock locked(mutex);
    Object *stored = getEmbeddedFileNameTree()->getValue(i);
    if (stored && stored->isRef()) {
        Object fileSpec = stored->fetch(xref);
        return std::make_unique<FileSpec>(&fileSpec);
    }
    if (stored && stored->isDict()) {
        return std::make_unique<FileSpec>(stored);
    }
    Object none;
    return std::make_unique<FileSpec>(&none);
}

bool Catalog::hasEmbeddedFile(const std::string &fileName)
{
    NameTree *tree = getEmbeddedFileNameTree();
    for (int i = 0; i < tree->numEntries(); ++i) {
        if (tree->getName(i)->toStr() == fileName) {
            return true;
        }
    }
    return false;
}

// Rebuilds the whole attachment list as a single new name tree node instead of editing the old
// tree. The Root is checked first, so a failure leaves no unused file specification object behind.
void Catalog::addEmbeddedFile(GooFile *file, const std::string &fileName)
{
    std::scoped_lock locked(mutex);
    Object catDict = xref->getCatalog();
    if (!catDict.isDict()) {
        error(syntaxError, -1, "Catalog object is wrong type ({0:s})", catDict.getTypeName());
        return;
    }

    const Object fileSpecObj = FileSpec::newFileSpecObject(xref, file, fileName);
    const Ref fileSpecRef = xref->addIndirectObject(fileSpecObj);

    Ref namesRef;
    Object namesObj = catDict.getDict()->lookup("Names", &namesRef);
    if (!namesObj.isDict()) {
        catDict.dictSet("Names", Object(new Dict(xref)));
        // Looked up again so that namesObj is the dictionary now in the catalog and namesRef shows
        // it to be a direct entry, which makes the Root the object to record below.
        namesObj = catDict.getDict()->lookup("Names", &namesRef);
    }

    Array *namesArray = new Array(xref);
    NameTree *tree = getEmbeddedFileNameTree();
    bool placed = false;
    for (int i = 0; i < tree->numEntries(); ++i) {
        const GooString *entryName = tree->getName(i);
        // Names in a name tree must ascend, so the new entry goes before the first name that is
        // not smaller. With a.txt and c.txt stored, b.txt is added on reaching c.txt. Adding c.txt
        // puts the new entry there, and the next test drops the old one.
        if (!placed && fileName <= entryName->toStr()) {
            namesArray->add(Object(std::string(fileName)));
            namesArray->add(Object(fileSpecRef));
            placed = true;
        }
        if (entryName->toStr() == fileName) {
            continue;
        }
        namesArray->add(Object(entryName->copy()));
        namesArray->add(tree->getValue(i)->copy());
    }
    // Reached when the tree is empty or all its names sort before fileName.
    if (!placed) {
        namesArray->add(Object(std::string(fileName)));
        namesArray->add(Object(fileSpecRef));
    }

    Object embeddedFilesNode(new Dict(xref));
    embeddedFilesNode.dictSet("Names", Object(namesArray));
    const Ref nodeRef = xref->addIndirectObject(embeddedFilesNode);
    namesObj.dictSet("EmbeddedFiles", Object(nodeRef));

    // An indirect Names dictionary is an object of its own and is recorded alone; a direct one is
    // part of the Root.
    if (namesRef != Ref::INVALID()) {
        xref->setModifiedObject(&namesObj, namesRef);
    } else {
        xref->setModifiedObject(&catDict, xref->getRoot());
    }

    // The cached Names object is an older copy; it is read afresh on next use.
    names = Object();
    // The next request builds a tree from the new entries. Pointers obtained earlier from
    // getEmbeddedFileNameTree are invalid from here on.
    nav().embeddedFileNameTree.reset();
}

int Catalog::numJS()
{
    return getJSNameTree()->numEntries();
}

// The script text may be a string or a stream. A missing entry, another action type or an unusable
// JS value gives an empty string, which callers cannot tell from an empty script.
std::string Catalog::getJS(int i)
{
    std::scoped_lock locked(mutex);
    Object *stored = getJSNameTree()->getValue(i);
    if (!stored) {
        return std::string();
    }
    Object action = stored->fetch(xref);
    if (!action.isDict() || !action.dictLookup("S").isName("JavaScript")) {
        return std::string();
    }
    Object js = action.dictLookup("JS");
    if (js.isString()) {
        return js.getString()->toStr();
    }
    if (js.isStream()) {
        std::vector<unsigned char> bytes = js.getStream()->toUnsignedChars();
        js.getStream()->close();
        return std::string(bytes.begin(), bytes.end());
    }
    return std::string();
}

bool Catalog::labelToIndex(GooString *label, int *index)
{
    if (PageLabelInfo *labels = getPageLabelInfo()) {
        if (!labels->labelToIndex(label, index)) {
            return false;
        }
    } else {
        long long number = 0;
        if (!parseDecimalLabel(*label, &number)) {
            return false;
        }
        // Compared as long long before narrowing, so a huge number cannot wrap into a valid index.
        // In a ten-page document "3" gives index 2, while "0" and "11" fail.
        if (number < 1 || number > getNumPages()) {
            return false;
        }
        *index = static_cast<int>(number - 1);
    }
    // Also checks the index a PageLabelInfo produced against the page count.
    return *index >= 0 && *index < getNumPages();
}

// The fallback appends to label without clearing it, so callers pass an empty string to get the
// label alone; index 0 then gives "1".
bool Catalog::indexToLabel(int index, GooString *label)
{
    if (index < 0 || index >= getNumPages()) {
        return false;
    }
    if (PageLabelInfo *labels = getPageLabelInfo()) {
        return labels->indexToLabel(index, label);
    }
    label->append(std::to_string(index + 1));
    return true;
}

PageLabelInfo *Catalog::getPageLabelInfo()
{
    std::scoped_lock locked(mutex);
    Navigation &n = nav();
    if (!n.pageLabelInfo) {
        Object catDict = rootDict();
        if (!catDict.isDict()) {
            return nullptr;
        }
        Object labels = catDict.dictLookup("PageLabels");
        if (labels.isDict()) {
            n.pageLabelInfo = std::make_unique<PageLabelInfo>(&labels, getNumPages());
        }
    }
    return n.pageLabelInfo.get();
}

ViewerPreferences *Catalog::getViewerPreferences()
{
    std::scoped_lock locked(mutex);
    Navigation &n = nav();
    if (!n.viewerPrefs && viewerPreferences.isDict()) {
        n.viewerPrefs = std::make_unique<ViewerPreferences>(viewerPreferences.getDict());
    }
    return n.viewerPrefs.get();
}

StructTreeRoot *Catalog::getStructTreeRoot()
{
    std::scoped_lock locked(mutex);
    Navigation &n = nav();
    if (!n.structTreeRoot) {
        Object catDict = rootDict();
        if (!catDict.isDict()) {
            return nullptr;
        }
        Object root = catDict.dictLookup("StructTreeRoot");
        if (root.isDict("StructTreeRoot")) {
            n.structTreeRoot = std::make_unique<StructTreeRoot>(doc, root.getDict());
        }
    }
    return n.structTreeRoot.get();
}

OCGs *Catalog::getOptionalContent()
{
    std::scoped_lock locked(mutex);
    Navigation &n = nav();
    // The flag is set before the lookup, so a missing or rejected OCProperties is not parsed again
    // on later calls.
    if (!n.optContentRead) {
        n.optContentRead = true;
        Object catDict = xref->getCatalog();
        Object properties = catDict.isDict() ? catDict.dictLookup("OCProperties") : Object::null();
        if (properties.isDict()) {
            auto ocgs = std::make_unique<OCGs>(properties, xref);
            if (ocgs->isOk()) {
                n.optContent = std::move(ocgs);
            }
        }
    }
    return n.optContent.get();
}

Outline *Catalog::getOutlineItems()
{
    std::scoped_lock locked(mutex);
    Navigation &n = nav();
    if (!n.outline) {
        n.outline = std::make_unique<Outline>(getOutline(), xref, doc);
    }
    return n.outline.get();
}

// Reads the entry afresh on each call, and the caller owns the result. An array is a destination
// to go to, a dictionary is a full action, and anything else means no open action.
std::unique_ptr<LinkAction> Catalog::getOpenAction()
{
    std::scoped_lock locked(mutex);
    Object catDict = rootDict();
    if (!catDict.isDict()) {
        return nullptr;
    }
    Object action = catDict.dictLookup("OpenAction");
    if (action.isArray()) {
        return LinkAction::parseDest(&action);
    }
    if (action.isDict()) {
        return LinkAction::parseAction(&action, baseUri);
    }
    return nullptr;
}

std::unique_ptr<LinkAction> Catalog::getAdditionalAction(DocumentAdditionalActionsType type)
{
    // Indexed by the enum value, so the order must match DocumentAdditionalActionsType:
    // documentWillPrint is 3 and picks "WP".
    static constexpr const char *keys[] = { "WC", "WS", "DS", "WP", "DP" };
    if (type < documentWillClose || type > documentDidPrint) {
        return nullptr;
    }
    Object actions = additionalActions.fetch(xref);
    if (!actions.isDict()) {
        return nullptr;
    }
    Object action = actions.dictLookup(keys[type]);
    if (!action.isDict()) {
        return nullptr;
    }
    return LinkAction::parseAction(&action, baseUri);
}

// Takes no lock itself; addFormToAcroForm calls it with the mutex held. If the Root is not a
// dictionary, acroFormObj stays as it was, so callers must test it afterwards.
void Catalog::createAcroForm()
{
    if (acroFormObj.isDict()) {
        return;
    }
    Object catDict = rootDict();
    if (!catDict.isDict()) {
        return;
    }
    Object form(new Dict(xref));
    form.dictSet("Fields", Object(new Array(xref)));
    acroFormObj = form.copy();
    const Ref formRef = xref->addIndirectObject(form);
    catDict.dictSet("AcroForm", Object(formRef));
    xref->setModifiedObject(&catDict, xref->getRoot());
}

void Catalog::addFormToAcroForm(Ref field)
{
    std::scoped_lock locked(mutex);
    createAcroForm();
    if (!acroFormObj.isDict()) {
        return;
    }
    Ref fieldsRef;
    Object fields = acroFormObj.getDict()->lookup("Fields", &fieldsRef);
    if (!fields.isArray()) {
        fields = Object(new Array(xref));
        // The new array sits directly in the form. Keeping the old Ref would write the array over
        // whatever object Fields pointed to before.
        fieldsRef = Ref::INVALID();
        acroFormObj.dictSet("Fields", fields.copy());
    }
    fields.arrayAdd(Object(field));
    // An indirect Fields array is recorded separately; a direct one goes out with the form through
    // setAcroFormModified.
    if (fieldsRef != Ref::INVALID()) {
        xref->setModifiedObject(&fields, fieldsRef);
    }
    setAcroFormModified();
}

void Catalog::removeFormFromAcroForm(Ref field)
{
    std::scoped_lock locked(mutex);
    if (!acroFormObj.isDict()) {
        return;
    }
    Ref fieldsRef;
    Object fields = acroFormObj.getDict()->lookup("Fields", &fieldsRef);
    if (fields.isArray()) {
        for (int i = 0; i < fields.arrayGetLength(); ++i) {
            const Object &element = fields.arrayGetNF(i);
            // Compares the unresolved reference, since a field is identified by its object number
            // and generation. The loop stops at the first match, so the shift caused by the
            // removal does not matter.
            if (element.isRef() && element.getRef() == field) {
                fields.arrayRemove(i);
                if (fieldsRef != Ref::INVALID()) {
                    xref->setModifiedObject(&fields, fieldsRef);
                }
                break;
            }
        }
    }
    setAcroFormModified();
}

// An indirect AcroForm is recorded under its own Ref. Otherwise the form is stored in the Root,
// and the Root is recorded.
void Catalog::setAcroFormModified()
{
    Object catDict = xref->getCatalog();
    if (!catDict.isDict()) {
        return;
    }
    const Object &stored = catDict.dictLookupNF("AcroForm");
    if (stored.isRef()) {
        xref->setModifiedObject(&acroFormObj, stored.getRef());
    } else {
        catDict.dictSet("AcroForm", acroFormObj.copy());
        xref->setModifiedObject(&catDict, xref->getRoot());
    }
}

// The result can point to an object that is not a dictionary when the Root is unusable, so callers
// must check its type.
Object *Catalog::getCreateOutline()
{
    std::scoped_lock locked(mutex);
    getOutline();
    if (outline.isDict()) {
        return &outline;
    }
    Object catDict = xref->getCatalog();
    if (!catDict.isDict()) {
        return &outline;
    }
    Object outlines(new Dict(xref));
    outlines.dictSet("Type", Object(objName, "Outlines"));
    outlines.dictSet("Count", Object(0));
    const Ref outlinesRef = xref->addIndirectObject(outlines);
    // Moved only after addIndirectObject has read it, because the move empties outlines.
    outline = std::move(outlines);
    catDict.dictSet("Outlines", Object(outlinesRef));
    xref->setModifiedObject(&catDict, xref->getRoot());
    return &outline;
}
