/*
 * Switches check boxes and radio buttons on and off, in the field's dictionary as well as in the
 * widgets that show them. A widget passes a new state to its field, which climbs to the field that
 * holds the value; that one switches the widgets and then writes V. Reads climb the same chain of
 * button parents, so a radio kid reports what its group stores. The on name found in a widget's
 * appearance dictionary is what ties a stored value to that widget. A reset returns to the DV name
 * or to no selection.
 */
#include <cstdio>
#include <cstring>

#include "annotations/AnnotWidget.h"
#include "base/Error.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "forms/Form.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

// A field without an integer Ff stays a check box with keepOneOn false. The dictionary is read
// through obj because dict has already been moved into the base class.
FormFieldButton::FormFieldButton(PDFDoc *docA, Object &&dict, const Ref refA, FormField *parentA, std::set<int> *usedParents)
    : FormField(docA, std::move(dict), refA, parentA, usedParents, formButton), buttonKind(formButtonCheck), keepOneOn(false), appearanceState(Object::null()), defaultAppearanceState(Object::null())
{
    Dict *fieldDict = obj.getDict();
    Object ff = Form::fieldLookup(fieldDict, "Ff");
    if (ff.isInt()) {
        const int flags = ff.getInt();
        // The push bit is tested first, so flags of 0x18000 give a push button and not a radio
        // button. keepOneOn is read for radio buttons alone: 0xC000 gives a radio button with it
        // set, while 0x4000 by itself leaves a plain check box.
        if (flags & 0x10000) {
            buttonKind = formButtonPush;
        } else if (flags & 0x8000) {
            buttonKind = formButtonRadio;
            keepOneOn = (flags & 0x4000) != 0;
        } else {
            buttonKind = formButtonCheck;
        }
        if (flags & 0x2000000) {
            error(unimplementedFeature, -1, "FormFieldButton:: radiosInUnison flag unimplemented, please report a bug with a testcase");
        }
    }

    // A radio kid's value lives in its group; push buttons have none.
    if (buttonKind != formButtonPush && !(buttonKind == formButtonRadio && terminal && parent && parent->getType() == formButton)) {
        // V is taken from this dictionary, while DV goes through Form::fieldLookup. For the fields
        // shut out above both stay null, which makes stateMatches look at the parent instead.
        appearanceState = fieldDict->lookup("V");
        defaultAppearanceState = Form::fieldLookup(fieldDict, "DV");
    }
}

FormFieldButton::~FormFieldButton() = default;

void FormFieldButton::print(int indent)
{
    const char *kind = "unknown";
    switch (buttonKind) {
    case formButtonCheck:
        kind = "check";
        break;
    case formButtonPush:
        kind = "push";
        break;
    case formButtonRadio:
        kind = "radio";
        break;
    }
    printf("%*s- (%d %d): [%s] terminal: %s children: %zu\n", indent, "", ref.num, ref.gen, kind, terminal ? "Yes" : "No", terminal ? widgets.size() : children.size());
}

// With three button children, each ends up with the two others as siblings. The list is cleared
// first, so a second call does not double it. The pointers own nothing; the objects belong to
// children.
void FormFieldButton::fillChildrenSiblingsID()
{
    if (terminal) {
        return;
    }
    std::vector<FormFieldButton *> buttons;
    for (const auto &child : children) {
        if (child->getType() == formButton) {
            buttons.push_back(static_cast<FormFieldButton *>(child.get()));
        }
    }
    for (FormFieldButton *button : buttons) {
        button->siblings.clear();
        for (FormFieldButton *other : buttons) {
            if (other != button) {
                button->siblings.push_back(other);
            }
        }
        button->fillChildrenSiblingsID();
    }
}

// Returns false if the climb meets a push button or if the field that holds the value refuses the
// change.
bool FormFieldButton::applyState(const char *state, bool ignoreToggleOff)
{
    FormFieldButton *target = this;
    // Each step moves to the parent, so the walk ends at the root.
    while (true) {
        if (target->buttonKind == formButtonPush) {
            return false;
        }
        if (target->valueInParent()) {
            target = static_cast<FormFieldButton *>(target->parent);
            // The exemption covers only the field that was asked, so a group reached from one of
            // its kids still enforces its own keepOneOn.
            ignoreToggleOff = false;
            continue;
        }
        break;
    }
    return target->applyOwnState(state, ignoreToggleOff);
}

// Expects the value to belong to this field, which applyState has settled. With widgets A, B and C
// and A current, asking for B turns A off and B on, then stops before C.
bool FormFieldButton::applyOwnState(const char *state, bool ignoreToggleOff)
{
    const bool on = strcmp(state, "Off") != 0;
    // With keepOneOn set, a selection may be replaced but not removed, so a plain request for Off
    // changes nothing.
    if (!on && !ignoreToggleOff && keepOneOn) {
        return false;
    }
    const char *current = appearanceState.isName() ? appearanceState.getName() : nullptr;
    // The name is kept: writing the new state below replaces the object.
    const std::string currentName = current ? current : "";

    std::vector<FormWidgetButton *> walk;
    if (terminal) {
        for (const auto &widget : widgets) {
            walk.push_back(static_cast<FormWidgetButton *>(widget.get()));
        }
    } else {
        for (const auto &child : children) {
            // The count is tested before getWidget(0), since a child may have no widgets, and the
            // type test makes the cast below valid.
            if (child->getNumWidgets() > 0 && child->getWidget(0)->getType() == formButton) {
                walk.push_back(static_cast<FormWidgetButton *>(child->getWidget(0)));
            }
        }
    }
    bool foundCurrent = false;
    bool foundNew = false;
    for (FormWidgetButton *widget : walk) {
        const char *onText = widget->getOnStr();
        if (!onText) {
            continue;
        }
        if (current && currentName == onText) {
            widget->setAppearanceState("Off");
            if (!on) {
                break;
            }
            foundCurrent = true;
        }
        // This must come after the switch to Off above. When the current state is selected again,
        // the same widget passes both tests and has to end up on.
        if (on && strcmp(state, onText) == 0) {
            widget->setAppearanceState(state);
            foundNew = true;
        }
        if (foundCurrent && foundNew) {
            break;
        }
    }
    writeState(state);
    return true;
}

// Keeps the cached state and V equal, and marks the object as modified so that the new value is
// saved with the document.
void FormFieldButton::writeState(const char *state)
{
    appearanceState = Object(objName, state);
    obj.getDict()->set("V", Object(objName, state));
    xref->setModifiedObject(&obj, ref);
}

// Looks at this field first and then at each button ancestor, because a radio kid has no value of
// its own. The climb ends at the first parent that is not a button.
bool FormFieldButton::stateMatches(const char *state) const
{
    const FormFieldButton *field = this;
    while (field) {
        if (field->appearanceState.isName(state)) {
            return true;
        }
        if (!field->parent || field->parent->getType() != formButton) {
            return false;
        }
        field = static_cast<const FormFieldButton *>(field->parent);
    }
    return false;
}

void FormFieldButton::reset(const std::vector<std::string> &excludedFields)
{
    // Exclusion covers only this field's own value; the children are still reached below and are
    // tested by themselves.
    if (!isAmongExcludedFields(excludedFields)) {
        if (defaultAppearanceState.isName()) {
            const std::string name = defaultAppearanceState.getName();
            applyState(name.c_str(), false);
        } else if (buttonKind == formButtonCheck) {
            // If the value belongs to this field, applyState writes V again as Off. If it belongs
            // to a parent, this dictionary is left without V.
            obj.getDict()->remove("V");
            applyState("Off", false);
        } else if (buttonKind == formButtonRadio && !valueInParent()) {
            // A group without a default goes back to no selection: its
            // widgets are turned off and the cleared value is saved.
            turnWidgetsOff();
            // The state is cleared directly because applyState would refuse Off for a group with
            // keepOneOn set.
            appearanceState = Object::null();
            obj.getDict()->remove("V");
            xref->setModifiedObject(&obj, ref);
        }
    }
    resetChildren(excludedFields);
}

// Changes only what the widgets show, going down through nested button children; V and the cached
// state are left to the caller.
void FormFieldButton::turnWidgetsOff()
{
    if (terminal) {
        for (const auto &widget : widgets) {
            auto *button = static_cast<FormWidgetButton *>(widget.get());
            if (button->getOnStr()) {
                button->setAppearanceState("Off");
            }
        }
        return;
    }
    for (const auto &child : children) {
        if (child->getType() == formButton) {
            static_cast<FormFieldButton *>(child.get())->turnWidgetsOff();
        }
    }
}

// The first key of the N dictionary other than Off becomes the on name, so the keys Off and A give
// A. It stays null if N is not a dictionary or holds nothing but Off.
FormWidgetButton::FormWidgetButton(PDFDoc *docA, Object *dictObj, unsigned num, Ref refA, FormField *p) : FormWidget(docA, dictObj, num, refA, p), onStr(nullptr)
{
    type = formButton;
    Object ap = obj.dictLookup("AP");
    if (ap.isDict()) {
        Object n = ap.dictLookup("N");
        if (n.isDict()) {
            Dict *states = n.getDict();
            for (int i = 0; i < states->getLength(); ++i) {
                const char *key = states->getKey(i);
                if (strcmp(key, "Off") != 0) {
                    onStr = new GooString(key);
                    break;
                }
            }
        }
    }
}

FormWidgetButton::~FormWidgetButton()
{
    delete onStr;
}

FormButtonKind FormWidgetButton::getButtonType() const
{
    return parent()->getButtonType();
}

FormFieldButton *FormWidgetButton::parent() const
{
    // The cast is unchecked, so a button widget must be built with a FormFieldButton as its field.
    return static_cast<FormFieldButton *>(field);
}

const char *FormWidgetButton::getOnStr() const
{
    if (onStr) {
        return onStr->c_str();
    }
    // A check box without a name of its own falls back to Yes. Other kinds return null, and
    // callers must treat that as a widget that cannot be on.
    return parent()->getButtonType() == formButtonCheck ? "Yes" : nullptr;
}

void FormWidgetButton::setAppearanceState(const char *state)
{
    if (widget) {
        widget->setAppearanceState(state);
    }
}

void FormWidgetButton::updateWidgetAppearance() { }

void FormWidgetButton::setState(bool state)
{
    if (parent()->getButtonType() == formButtonPush) {
        return;
    }
    if (!state) {
        parent()->applyState("Off", false);
        return;
    }
    const char *onText = getOnStr();
    if (!onText) {
        return;
    }
    const std::string onName = onText;
    parent()->applyState(onName.c_str(), false);

    // Standalone buttons of the same name on the page act as one group.
    Catalog *catalog = doc->getCatalog();
    // The page number sits above the low 16 bits of the ID: 0x20005 gives page 2.
    Page *page = catalog ? catalog->getPage(static_cast<int>(getID() >> 16)) : nullptr;
    if (!page || !page->hasStandaloneFields()) {
        return;
    }
    std::unique_ptr<FormPageWidgets> pageWidgets = page->getFormWidgets();
    const GooString *ownName = field->getFullyQualifiedName();
    for (int i = 0; pageWidgets && i < pageWidgets->getNumWidgets(); ++i) {
        FormWidget *other = pageWidgets->getWidget(i);
        if (other->getType() != formButton) {
            continue;
        }
        auto *otherField = static_cast<FormFieldButton *>(other->getField());
        const GooString *otherName = otherField->getFullyQualifiedName();
        if (!ownName || !otherName || ownName->toStr() != otherName->toStr() || otherField->getButtonType() != parent()->getButtonType()) {
            continue;
        }
        // A standalone field clears its namesakes but must skip itself, as its own widget is on
        // the page too. A field inside the form clears only standalone ones, because applyState
        // has already dealt with its own group.
        if ((field->isStandAlone() && otherField != field) || (!field->isStandAlone() && otherField->isStandAlone())) {
            // Passing true lets a field with keepOneOn go off, since the selection has moved to
            // another field.
            otherField->applyState("Off", true);
        }
    }
}

// Climbs as stateMatches does, but compares with this widget's on name, so of several radio
// widgets the one named by the group's value reports true.
bool FormWidgetButton::getState() const
{
    const char *onText = getOnStr();
    if (!onText) {
        return false;
    }
    const FormField *current = field;
    while (current) {
        const char *value = static_cast<const FormFieldButton *>(current)->getAppearanceState();
        if (value && strcmp(value, onText) == 0) {
            return true;
        }
        const FormField *up = current->getParent();
        if (!up || up->getType() != formButton) {
            return false;
        }
        current = up;
    }
    return false;
}
