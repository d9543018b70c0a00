/*
 * Builds the tree of interactive form fields from PDF dictionaries and runs operations over it.
 * Constructing a field reads its Kids, which either recurse through Form::createFieldFromDict into
 * child fields or become widgets, and the terminal flag records which of the two lists is in use.
 * Later operations follow that flag: a terminal field acts on its widgets, another passes the call
 * to its children. Widgets send name and read-only requests back to their field, and reach the
 * page through a reference-counted annotation that is attached after construction. Changes to Ff
 * and T are written to the field's dictionary and then registered with the xref.
 */
#include <cstdio>
#include <unordered_set>

#include "annotations/AnnotWidget.h"
#include "base/Error.h"
#include "base/WalkGuard.h"
#include "document/Link.h"
#include "document/PDFDoc.h"
#include "forms/Form.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace {

// Field trees nest through recursion; deeper trees are cut here (real forms
// stay below ten levels).
constexpr int maxFieldDepth = 100;
// Lives outside the constructor because nested constructors on one thread must share it to measure
// depth; thread_local keeps one thread's nesting from counting against another's.
thread_local WalkSet<int> fieldNesting(maxFieldDepth);

}

// Kids are built before this field's flags, quadding and names are read, so a child or widget
// constructor must not rely on those members of its parent.
FormField::FormField(PDFDoc *docA, Object &&aobj, const Ref aref, FormField *parentA, std::set<int> *usedParents, FormFieldType ty)
    : type(ty),
      ref(aref),
      terminal(false),
      obj(std::move(aobj)),
      doc(docA),
      xref(docA->getXRef()),
      parent(parentA),
      readOnly(false),
      noExport(false),
      partialName(nullptr),
      alternateUiName(nullptr),
      mappingName(nullptr),
      fullyQualifiedName(nullptr),
      defaultAppearance(nullptr),
      hasQuadding(false),
      quadding(VariableTextQuadding::leftJustified),
      standAlone(false)
{
    Dict *dict = obj.getDict();

    Object kids = dict->lookup("Kids");
    if (kids.isArray()) {
        std::set<int> localVisited;
        // One set serves the whole tree: the topmost call owns it and deeper calls receive the
        // pointer. A field reached by two paths is therefore built only at the first.
        std::set<int> *visited = usedParents ? usedParents : &localVisited;
        if (!usedParents && ref != Ref::INVALID()) {
            // The root enters its own number, so a descendant that lists the root among its Kids
            // is skipped instead of recursing.
            localVisited.insert(ref.num);
        }
        // The guard has to stay in scope for the whole loop, since the recursion it limits happens
        // inside.
        WalkGuard<int> nesting(fieldNesting);
        if (!nesting) {
            error(syntaxError, -1, "Form field tree nested too deeply, kids skipped");
        } else {
            Array *array = kids.getArray();
            for (int i = 0; i < array->getLength(); ++i) {
                Ref childRef;
                Object child = array->get(i, &childRef);
                // Kids must be indirect references: the reference identifies the child in the
                // visited set and in the later lookups by Ref.
                if (childRef == Ref::INVALID()) {
                    error(syntaxError, -1, "Invalid form field renference");
                    continue;
                }
                if (!child.isDict()) {
                    error(syntaxError, -1, "Form field child is not a dictionary");
                    continue;
                }
                if (visited->count(childRef.num)) {
                    continue;
                }
                Dict *childDict = child.getDict();
                const Object &childParent = childDict->lookupNF("Parent");
                // A Parent entry marks the kid as a field, even if it is also a Widget; its own
                // constructor then makes the widget. A kid with Subtype Widget and no Parent is
                // purely a widget of this field. The unresolved lookup comes first, so a reference
                // counts whatever it points to.
                if (childParent.isRef() || childDict->lookup("Parent").isDict()) {
                    if (terminal) {
                        error(syntaxWarning, -1, "Field can't have both Widget AND Field as kids");
                        continue;
                    }
                    // Recorded before the recursive call, so that descendants already see it. If
                    // field 12 lists its parent 10 as a kid, 10 is found in the set and passed
                    // over.
                    visited->insert(childRef.num);
                    std::unique_ptr<FormField> field = Form::createFieldFromDict(std::move(child), doc, childRef, this, visited);
                    if (field) {
                        children.push_back(std::move(field));
                    }
                } else if (childDict->lookup("Subtype").isName("Widget")) {
                    // The first kind of kid accepted decides for the field. A child that failed to
                    // build is not in the list, so widgets can still follow it.
                    if (!terminal && !children.empty()) {
                        error(syntaxWarning, -1, "Field can't have both Widget AND Field as kids");
                        continue;
                    }
                    _createWidget(&child, childRef);
                }
            }
        }
    } else if (dict->lookup("Subtype").isName("Widget")) {
        _createWidget(&obj, ref);
    }

    // Ff, DA and Q are inheritable in PDF and go through Form::fieldLookup, while T, TU and TM
    // below are read from this dictionary alone.
    Object ff = Form::fieldLookup(dict, "Ff");
    if (ff.isInt()) {
        // Ff 5 sets both flags, Ff 4 only noExport.
        readOnly = (ff.getInt() & 0x1) != 0;
        noExport = (ff.getInt() & 0x4) != 0;
    }

    Object da = Form::fieldLookup(dict, "DA");
    if (da.isString()) {
        defaultAppearance = new GooString(da.getString());
    }

    Object q = Form::fieldLookup(dict, "Q");
    if (q.isInt()) {
        // The unsigned cast rejects negatives with the same test: -1 turns into a huge number and
        // fails, so only 0, 1 and 2 reach the enum cast. Otherwise quadding stays left justified.
        hasQuadding = static_cast<unsigned>(q.getInt()) < 3;
        if (hasQuadding) {
            quadding = static_cast<VariableTextQuadding>(q.getInt());
        }
    }

    Object t = dict->lookup("T");
    if (t.isString()) {
        partialName = new GooString(t.getString());
    }
    Object tu = dict->lookup("TU");
    if (tu.isString()) {
        alternateUiName = new GooString(tu.getString());
    }
    Object tm = dict->lookup("TM");
    if (tm.isString()) {
        mappingName = new GooString(tm.getString());
    }

    widgets.shrink_to_fit();
    children.shrink_to_fit();
}

FormField::~FormField()
{
    // The field owns these strings, so pointers handed out by the name getters end with it.
    delete fullyQualifiedName;
    delete partialName;
    delete alternateUiName;
    delete mappingName;
    delete defaultAppearance;
    widgets.clear();
    children.clear();
}

void FormField::_createWidget(Object *objA, Ref aref)
{
    // Set before the switch, so the field counts as terminal even when its type yields no widget.
    terminal = true;
    // The number equals the widget's index in the list, because the widget is appended straight
    // after.
    const unsigned num = static_cast<unsigned>(widgets.size());
    switch (type) {
    case formButton:
        widgets.push_back(std::make_unique<FormWidgetButton>(doc, objA, num, aref, this));
        break;
    case formText:
        widgets.push_back(std::make_unique<FormWidgetText>(doc, objA, num, aref, this));
        break;
    case formChoice:
        widgets.push_back(std::make_unique<FormWidgetChoice>(doc, objA, num, aref, this));
        break;
    case formSignature:
        widgets.push_back(std::make_unique<FormWidgetSignature>(doc, objA, num, aref, this));
        break;
    default:
        error(syntaxWarning, -1, "SubType on non-terminal field, invalid document?");
        break;
    }
}

void FormField::createWidgetAnnotations()
{
    if (terminal) {
        for (const auto &widget : widgets) {
            widget->createWidgetAnnotation();
        }
        return;
    }
    for (const auto &child : children) {
        child->createWidgetAnnotations();
    }
}

// This version only carries the call down the tree and assigns nothing itself.
void FormField::fillChildrenSiblingsID()
{
    if (terminal) {
        return;
    }
    for (const auto &child : children) {
        child->fillChildrenSiblingsID();
    }
}

void FormField::print(int indent)
{
    printf("%*s- (%d %d): [container] terminal: %s children: %zu\n", indent, "", ref.num, ref.gen, terminal ? "Yes" : "No", terminal ? widgets.size() : children.size());
}

void FormField::printTree(int indent)
{
    print(indent);
    if (terminal) {
        for (const auto &widget : widgets) {
            widget->print(indent + 4);
        }
    } else {
        for (const auto &child : children) {
            child->printTree(indent + 4);
        }
    }
}

void FormField::reset(const std::vector<std::string> &excludedFields)
{
    resetChildren(excludedFields);
}

void FormField::resetChildren(const std::vector<std::string> &excludedFields)
{
    if (terminal) {
        return;
    }
    for (const auto &child : children) {
        // Calls reset, not resetChildren, so that each child is handled as a field in its own
        // right and not just as a container.
        child->reset(excludedFields);
    }
}

FormWidget *FormField::findWidgetByRef(Ref aref)
{
    if (terminal) {
        for (const auto &widget : widgets) {
            if (widget->getRef() == aref) {
                return widget.get();
            }
        }
        return nullptr;
    }
    for (const auto &child : children) {
        if (FormWidget *widget = child->findWidgetByRef(aref)) {
            return widget;
        }
    }
    return nullptr;
}

// Only terminal fields can match; the reference of an intermediate field gives null.
FormField *FormField::findFieldByRef(Ref aref)
{
    if (terminal) {
        return ref == aref ? this : nullptr;
    }
    for (const auto &child : children) {
        if (FormField *found = child->findFieldByRef(aref)) {
            return found;
        }
    }
    return nullptr;
}

FormField *FormField::findFieldByFullyQualifiedName(const std::string &name)
{
    if (terminal) {
        const GooString *own = getFullyQualifiedName();
        // The name is read as a C string, up to its first zero byte.
        return own && own->toStr() == name.c_str() ? this : nullptr;
    }
    for (const auto &child : children) {
        if (FormField *found = child->findFieldByFullyQualifiedName(name)) {
            return found;
        }
    }
    return nullptr;
}

namespace {

// Appends or prepends a name part in the mode of the name being built.
std::string widened(const GooString *part)
{
    // Returns the part as UTF-16 bytes without the two-byte marker, and leaves the joining to the
    // caller. The marker may appear only once, at the front of the finished name.
    if (part->hasUnicodeMarker()) {
        return part->toStr().substr(2);
    }
    return pdfDocEncodingToUTF16(part->toStr()).substr(2);
}

}

// Walks up the Parent chain, putting each T and a dot in front, then adds the field's own name.
// For c below b below a, the string grows from "b." to "a.b." to "a.b.c". Ancestors without T add
// neither text nor dot. The result is cached and owned by the field.
const GooString *FormField::getFullyQualifiedName() const
{
    if (fullyQualifiedName) {
        return fullyQualifiedName;
    }
    std::string name;
    bool unicode = false;
    std::unordered_set<int> visited;

    Ref parentRef;
    Object current = obj.getDict()->lookup("Parent", &parentRef);
    if (parentRef != Ref::INVALID()) {
        visited.insert(parentRef.num);
    }
    bool loop = false;
    while (current.isDict()) {
        Object t = current.dictLookup("T");
        if (t.isString()) {
            const GooString *part = t.getString();
            if (!unicode) {
                // The dot goes in before any conversion, so switching to UTF-16 widens it along
                // with the text gathered so far.
                name.insert(0, ".");
                if (part->hasUnicodeMarker()) {
                    unicode = true;
                    name = pdfDocEncodingToUTF16(name).substr(2);
                    name.insert(0, part->toStr().substr(2));
                } else {
                    name.insert(0, part->toStr());
                }
            } else {
                // In UTF-16 the dot takes two bytes, high byte first; the explicit length keeps
                // the leading zero from ending the string.
                name.insert(0, std::string("\0.", 2));
                name.insert(0, widened(part));
            }
        }
        Ref nextRef;
        Object next = current.getDict()->lookup("Parent", &nextRef);
        if (nextRef != Ref::INVALID()) {
            // Without this check a cycle of Parent references would never end. Parents stored as
            // direct dictionaries have no number to track.
            if (!visited.insert(nextRef.num).second) {
                error(syntaxError, -1, "FormField: Loop while trying to look for Parents");
                loop = true;
                break;
            }
        }
        current = std::move(next);
    }

    if (!loop) {
        if (partialName) {
            if (!unicode) {
                if (partialName->hasUnicodeMarker()) {
                    unicode = true;
                    name = pdfDocEncodingToUTF16(name).substr(2);
                    name.append(partialName->toStr().substr(2));
                } else {
                    name.append(partialName->toStr());
                }
            } else {
                name.append(widened(partialName));
            }
        } else if (!unicode) {
            if (!name.empty()) {
                // With no name of its own the field takes its ancestors' name, so the trailing dot
                // goes: "a.b." becomes "a.b". The UTF-16 branch drops two bytes for the same
                // reason.
                name.pop_back();
            }
        } else if (name.size() >= 2) {
            name.resize(name.size() - 2);
        }
        if (unicode) {
            name.insert(0, "\xfe\xff", 2);
        }
    }
    fullyQualifiedName = new GooString(std::move(name));
    return fullyQualifiedName;
}

void FormField::updateChildrenAppearance()
{
    if (terminal) {
        for (const auto &widget : widgets) {
            widget->updateWidgetAppearance();
        }
        return;
    }
    for (const auto &child : children) {
        child->updateChildrenAppearance();
    }
}

void FormField::setReadOnly(bool value)
{
    if (value == readOnly) {
        return;
    }
    readOnly = value;
    // Starts from the looked-up flags so the other bits survive: 4 becomes 5 when set and 4 again
    // when cleared. An inherited value is thereby written into this field's own dictionary.
    Object ff = Form::fieldLookup(obj.getDict(), "Ff");
    int flags = ff.isInt() ? ff.getInt() : 0;
    flags = (flags & ~0x1) | (value ? 0x1 : 0);
    obj.getDict()->set("Ff", Object(flags));
    xref->setModifiedObject(&obj, ref);
    // Comes last, so the widgets redraw with the new flag already in place.
    updateChildrenAppearance();
}

void FormField::setPartialName(const GooString &name)
{
    delete partialName;
    partialName = new GooString(name);
    // The dictionary gets its own copy, as the member string is deleted by the field.
    obj.getDict()->set("T", Object(name.copy()));
    xref->setModifiedObject(&obj, ref);
}

void FormField::setDefaultAppearance(const std::string &appearance)
{
    // Replaces the string in memory only; the DA entry of the dictionary is not touched.
    delete defaultAppearance;
    defaultAppearance = new GooString(appearance);
}

// ---- widgets ----

FormWidget::FormWidget(PDFDoc *docA, Object *aobj, unsigned num, Ref aref, FormField *fieldA)
    : widget(nullptr), field(fieldA), type(formUndefined), obj(aobj->copy()), ref(aref), doc(docA), xref(docA->getXRef()), childNum(num), ID(0)
{
}

FormWidget::~FormWidget()
{
    // Gives up this widget's reference instead of deleting, since the annotation may have other
    // holders.
    if (widget) {
        widget->decRefCnt();
    }
}

void FormWidget::print(int indent)
{
    printf("%*s+ (%d %d): [widget]\n", indent, "", ref.num, ref.gen);
}

void FormWidget::createWidgetAnnotation()
{
    // Repeated calls keep the existing annotation, so walking the tree again is harmless.
    if (widget) {
        return;
    }
    Object refObj(ref);
    widget = new AnnotWidget(doc, &obj, &refObj, field);
}

// Shares the given annotation by taking a reference, while the caller keeps its own. Null detaches
// the current one.
void FormWidget::setWidgetAnnotation(AnnotWidget *annotation)
{
    if (annotation == widget) {
        return;
    }
    if (annotation) {
        annotation->incRefCnt();
    }
    if (widget) {
        widget->decRefCnt();
    }
    widget = annotation;
}

bool FormWidget::inRect(double x, double y) const
{
    return widget ? widget->inRect(x, y) : false;
}

void FormWidget::getRect(double *x1, double *y1, double *x2, double *y2) const
{
    // Without an annotation the outputs stay untouched, so callers must initialise them.
    if (widget) {
        widget->getRect(x1, y1, x2, y2);
    }
}

bool FormWidget::isReadOnly() const
{
    return field->isReadOnly();
}

void FormWidget::setReadOnly(bool value)
{
    // The flag belongs to the field, so this affects every widget of that field.
    field->setReadOnly(value);
}

const GooString *FormWidget::getPartialName() const
{
    return field->getPartialName();
}

void FormWidget::setPartialName(const GooString &name)
{
    field->setPartialName(name);
}

const GooString *FormWidget::getAlternateUiName() const
{
    return field->getAlternateUiName();
}

const GooString *FormWidget::getMappingName() const
{
    return field->getMappingName();
}

const GooString *FormWidget::getFullyQualifiedName()
{
    return field->getFullyQualifiedName();
}

LinkAction *FormWidget::getActivationAction()
{
    // Actions live on the annotation; until one is attached, the getters return null and the
    // setter reports false.
    return widget ? widget->getAction() : nullptr;
}

std::unique_ptr<LinkAction> FormWidget::getAdditionalAction(Annot::FormAdditionalActionsType t)
{
    return widget ? widget->getFormAdditionalAction(t) : nullptr;
}

bool FormWidget::setAdditionalAction(Annot::FormAdditionalActionsType t, const std::string &js)
{
    return widget ? widget->setFormAdditionalAction(t, js) : false;
}

unsigned FormWidget::encodeID(unsigned pageNum, unsigned fieldNum)
{
    // Page 3, field 5 gives 196608 + 5 = 196613, which decodeID splits back into 3 and 5. Both
    // numbers must stay below 65536: a larger field number carries into the page half, and a
    // larger page number loses its high bits.
    return (pageNum << 16) + fieldNum;
}

void FormWidget::decodeID(unsigned id, unsigned *pageNum, unsigned *fieldNum)
{
    *pageNum = id >> 16;
    *fieldNum = id & 0xFFFF;
}

// Text, choice and signature widgets regenerate their appearance from the
// field's value.
static void regenerate(AnnotWidget *widget)
{
    // Appearance updates can arrive before an annotation is attached, and then there is nothing to
    // redraw.
    if (widget) {
        widget->updateAppearanceStream();
    }
}

void FormWidgetText::updateWidgetAppearance()
{
    regenerate(widget);
}

void FormWidgetChoice::updateWidgetAppearance()
{
    regenerate(widget);
}

void FormWidgetSignature::updateWidgetAppearance()
{
    regenerate(widget);
}
