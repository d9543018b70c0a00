/*
 * Builds the field tree of a document's interactive form from its AcroForm dictionary and answers
 * lookups and resets on it. The constructor reads the form-wide defaults, then makes each root
 * field, whose class depends on a field type that may be inherited from its parents. Widget
 * annotations are made in a separate pass, postWidgetsLoad, after the catalog has stored the form.
 * Lookups by reference or dotted name walk the roots in order and return the first match. Page
 * widget lists then connect a page's annotations to widgets owned by the tree and number them.
 */
#include "forms/Form.h"

#include <cstdio>
#include <map>
#include <unordered_set>

#include "annotations/Annot.h"
#include "annotations/Annots.h"
#include "base/Error.h"
#include "base/UTF.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "fonts/GfxFontCache.h"
#include "interpreter/GfxResources.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

std::string pdfDocEncodingToUTF16(const std::string &orig)
{
    std::string result;
    // Two bytes for the FE FF mark and two per character: "A" becomes FE FF 00 41.
    result.reserve(2 + 2 * orig.size());
    result.push_back('\xfe');
    result.push_back('\xff');
    for (const char c : orig) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        const Unicode u = pdfDocEncoding[static_cast<unsigned char>(c)];
        result.push_back(static_cast<char>((u >> 8) & 0xff));
        result.push_back(static_cast<char>(u & 0xff));
    }
    return result;
}

namespace {

// Parents fetched while a form is built: every field looks its inherited
// entries up through the same chain, and each fetch would parse a parent,
// Kids array and all, again.
thread_local std::map<Ref, Object> *parentCache = nullptr;

// Installs an empty parent cache for the current thread and puts the previous one back on exit, so
// nested form constructions on one thread do not share or lose theirs.
class ParentCacheScope
{
public:
    ParentCacheScope() : previous(parentCache) { parentCache = &cache; }
    ~ParentCacheScope() { parentCache = previous; }
    ParentCacheScope(const ParentCacheScope &) = delete;
    ParentCacheScope &operator=(const ParentCacheScope &) = delete;

private:
    std::map<Ref, Object> cache;
    std::map<Ref, Object> *previous;
};

Object fetchParent(const Object &parent, XRef *xref)
{
    // Outside a form's construction there is no cache, and the parent is fetched anew, so later
    // changes to it are seen.
    if (!parentCache) {
        return parent.fetch(xref);
    }
    auto found = parentCache->find(parent.getRef());
    if (found == parentCache->end()) {
        found = parentCache->emplace(parent.getRef(), parent.fetch(xref)).first;
    }
    return found->second.copy();
}

} // namespace

Form::Form(PDFDoc *docA) : doc(docA), needAppearances(false), defaultResources(nullptr), defaultAppearance(nullptr), quadding(VariableTextQuadding::leftJustified)
{
    Object *acroForm = doc->getCatalog()->getAcroForm();
    // Must be in place before the fields are built, as their inherited lookups use it; it ends
    // with the constructor, so cached parents cannot go stale afterwards.
    const ParentCacheScope parents;

    needAppearances = acroForm->dictLookup("NeedAppearances").isBool() && acroForm->dictLookup("NeedAppearances").getBool();

    Object da = acroForm->dictLookup("DA");
    if (da.isString()) {
        defaultAppearance = new GooString(da.getString());
    }

    Object q = acroForm->dictLookup("Q");
    // The unsigned cast rejects negative values with the same test: -1 becomes a huge number, and
    // only 0, 1 and 2 pass.
    if (q.isInt() && static_cast<unsigned>(q.getInt()) < 3) {
        quadding = static_cast<VariableTextQuadding>(q.getInt());
    }

    resDict = acroForm->dictLookup("DR");
    if (resDict.isDict() && resDict.dictLookup("Font").isDict()) {
        // Only marks the resources for building; without a Font dictionary the flag stays false
        // and resDict becomes null.
        defaultResourcesPending = true;
    } else {
        resDict = Object::null();
    }

    Object fields = acroForm->dictLookup("Fields");
    if (!fields.isArray()) {
        error(syntaxError, -1, "Can't get Fields array");
    } else {
        // One set for the whole form: a field reached twice (as two roots, or
        // as a kid shared by two parents, or through a cycle) is built once,
        // where it was met first.
        std::set<int> visited;
        Array *array = fields.getArray();
        for (int i = 0; i < array->getLength(); ++i) {
            // getNF returns the entry unresolved, which is needed for its reference; get below
            // resolves it to the dictionary.
            const Object &raw = array->getNF(i);
            if (!raw.isRef()) {
                error(syntaxWarning, -1, "Direct object in rootFields");
                continue;
            }
            Object entry = array->get(i);
            if (!entry.isDict()) {
                error(syntaxWarning, -1, "Reference in Fields array to an invalid or non existent object");
                continue;
            }
            // The set holds object numbers without generations. It is also handed to the field's
            // constructor, so kids and later roots are checked against the same set.
            if (!visited.insert(raw.getRefNum()).second) {
                continue;
            }
            std::unique_ptr<FormField> field = createFieldFromDict(std::move(entry), doc, raw.getRef(), nullptr, &visited);
            if (field) {
                rootFields.push_back(std::move(field));
            }
        }
    }

    Object co = acroForm->dictLookup("CO");
    if (co.isArray()) {
        calculateOrder.reserve(static_cast<size_t>(co.arrayGetLength()));
        for (int i = 0; i < co.arrayGetLength(); ++i) {
            const Object &raw = co.arrayGetNF(i);
            if (raw.isRef()) {
                // Only the order of the references is kept; whether they lead to a field is not
                // checked here.
                calculateOrder.push_back(raw.getRef());
            } else {
                error(syntaxWarning, -1, "Direct object in CO");
            }
        }
    }
}

GfxResources *Form::getDefaultResources() const
{
    // Threads that ask at the same time wait here, so the resources are built from DR once. The
    // form keeps ownership, and the result may be null.
    std::scoped_lock locked(defaultResourcesMutex);
    if (defaultResourcesPending) {
        defaultResourcesPending = false;
        defaultResources = new GfxResources(doc->getXRef(), resDict.getDict(), nullptr, unmodifiedDocumentFontCache(doc));
    }
    return defaultResources;
}

Form::~Form()
{
    delete defaultResources;
    delete defaultAppearance;
    // Removes the roots from last to first, a fixed order that destroying the vector would not
    // promise.
    while (!rootFields.empty()) {
        rootFields.pop_back();
    }
}

// Returns the nearest value, the field's own before any ancestor's. A missing entry and an
// explicit null both make the search go on to the parent.
Object Form::fieldLookup(Dict *field, const char *key)
{
    std::unordered_set<int> visited;
    Dict *dict = field;
    Object parentHolder;
    while (dict) {
        Object value = dict->lookup(key);
        if (!value.isNull()) {
            return value;
        }
        const Object &parent = dict->lookupNF("Parent");
        if (parent.isRef()) {
            // Stops reference cycles: if A has parent B and B has parent A, the walk records B,
            // then A, and gives up on meeting B again.
            if (!visited.insert(parent.getRefNum()).second) {
                return Object::null();
            }
            Object resolved = fetchParent(parent, dict->getXRef());
            if (!resolved.isDict()) {
                return Object::null();
            }
            // The parent entry belongs to the dictionary parentHolder may own, so it is resolved
            // into a separate object before the holder is replaced. The holder then keeps dict
            // alive for the next round.
            parentHolder = std::move(resolved);
            dict = parentHolder.getDict();
        } else if (parent.isDict()) {
            // A direct parent cannot loop by reference, but a chain of them
            // may be long; the walk is iterative.
            Object next = parent.copy();
            parentHolder = std::move(next);
            dict = parentHolder.getDict();
        } else {
            return Object::null();
        }
    }
    return Object::null();
}

// Takes over obj. The type is looked up before the move, since the dictionary is gone from obj
// afterwards.
std::unique_ptr<FormField> Form::createFieldFromDict(Object &&obj, PDFDoc *docA, const Ref aref, FormField *parent, std::set<int> *usedParents)
{
    if (!obj.isDict()) {
        return nullptr;
    }
    Object ft = fieldLookup(obj.getDict(), "FT");
    if (ft.isName("Btn")) {
        return std::make_unique<FormFieldButton>(docA, std::move(obj), aref, parent, usedParents);
    }
    if (ft.isName("Tx")) {
        return std::make_unique<FormFieldText>(docA, std::move(obj), aref, parent, usedParents);
    }
    if (ft.isName("Ch")) {
        return std::make_unique<FormFieldChoice>(docA, std::move(obj), aref, parent, usedParents);
    }
    if (ft.isName("Sig")) {
        return std::make_unique<FormFieldSignature>(docA, std::move(obj), aref, parent, usedParents);
    }
    // A missing or unknown type still gives a generic field, so its place in the tree is kept.
    return std::make_unique<FormField>(docA, std::move(obj), aref, parent, usedParents, formUndefined);
}

// Catalog::getForm calls this after storing the form, so code that asks the catalog for the form
// while annotations are being made gets this one. Sibling links are filled in before each root's
// annotations are created.
void Form::postWidgetsLoad()
{
    for (const auto &field : rootFields) {
        field->fillChildrenSiblingsID();
        field->createWidgetAnnotations();
    }
}

FormWidget *Form::findWidgetByRef(Ref aref)
{
    for (const auto &field : rootFields) {
        if (FormWidget *widget = field->findWidgetByRef(aref)) {
            return widget;
        }
    }
    return nullptr;
}

FormField *Form::findFieldByRef(Ref aref) const
{
    for (const auto &field : rootFields) {
        if (FormField *found = field->findFieldByRef(aref)) {
            return found;
        }
    }
    return nullptr;
}

FormField *Form::findFieldByFullyQualifiedName(const std::string &name) const
{
    for (const auto &field : rootFields) {
        if (FormField *found = field->findFieldByFullyQualifiedName(name)) {
            return found;
        }
    }
    return nullptr;
}

// "n g R": the reference it names.
static bool parseRefText(const std::string &text, Ref *result)
{
    // The ending is tested here because sscanf returns 2 as soon as both numbers are read, whether
    // or not the R follows. "12 0 R" gives number 12, generation 0.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, " R") != 0) {
        return false;
    }
    int num = 0;
    int gen = 0;
    if (sscanf(text.c_str(), "%d %d R", &num, &gen) != 2) {
        return false;
    }
    *result = { num, gen };
    return true;
}

FormField *Form::findFieldByFullyQualifiedNameOrRef(const std::string &field) const
{
    Ref aref;
    if (parseRefText(field, &aref)) {
        return findFieldByRef(aref);
    }
    return findFieldByFullyQualifiedName(field);
}

void Form::reset(const std::vector<std::string> &fields, bool excludeFields)
{
    // An empty list resets the whole form, whatever excludeFields says.
    if (fields.empty()) {
        for (const auto &field : rootFields) {
            field->reset(std::vector<std::string>());
        }
        return;
    }
    if (excludeFields) {
        for (const auto &field : rootFields) {
            // Here the list travels down the tree as exclusions; in the remaining case below, each
            // named field is reset with no exclusions and names that match nothing are skipped.
            field->reset(fields);
        }
        return;
    }
    for (const std::string &name : fields) {
        Ref aref;
        FormField *found = parseRefText(name, &aref) ? findFieldByRef(aref) : findFieldByFullyQualifiedName(name);
        if (found) {
            found->reset(std::vector<std::string>());
        }
    }
}

bool FormField::isAmongExcludedFields(const std::vector<std::string> &excludedFields)
{
    for (const std::string &entry : excludedFields) {
        Ref aref;
        // An entry ending in " R" is compared by reference only and does not fall back to the
        // field's name.
        if (entry.size() >= 2 && entry.compare(entry.size() - 2, 2, " R") == 0) {
            if (parseRefText(entry, &aref) && aref == ref) {
                return true;
            }
            continue;
        }
        const GooString *name = getFullyQualifiedName();
        if (name && name->toStr() == entry) {
            return true;
        }
    }
    return false;
}

FormPageWidgets::FormPageWidgets(Annots *annots, unsigned int page, Form *form)
{
    if (!annots || !form) {
        return;
    }
    for (Annot *annot : annots->getAnnots()) {
        // An annotation without a reference cannot be matched to a widget of the tree, so it is
        // passed over.
        if (annot->getType() != Annot::typeWidget || !annot->getHasRef()) {
            continue;
        }
        FormWidget *widget = form->findWidgetByRef(annot->getRef());
        if (widget) {
            // The index is the list size before the push, so IDs run from 0 without gaps; skipped
            // annotations use up no number.
            widget->setID(FormWidget::encodeID(page, static_cast<unsigned>(widgets.size())));
            widgets.push_back(widget);
        }
    }
}

FormPageWidgets::~FormPageWidgets() = default;

void FormPageWidgets::addWidgets(const std::vector<std::unique_ptr<FormField>> &addedWidgets, unsigned int page)
{
    for (const auto &field : addedWidgets) {
        // Only the first widget of each added field is taken; a field without widgets, such as a
        // container, is skipped.
        FormWidget *widget = field->getNumWidgets() > 0 ? field->getWidget(0) : nullptr;
        if (!widget) {
            continue;
        }
        // Numbering continues after the existing widgets: with three in the list, the next gets
        // index 3. The page must be the one given to the constructor for the IDs to stay
        // consistent.
        widget->setID(FormWidget::encodeID(page, static_cast<unsigned>(widgets.size())));
        widgets.push_back(widget);
    }
}
