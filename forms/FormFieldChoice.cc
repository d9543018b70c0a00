#include <cstdio>

#include "base/Error.h"
#include "document/PDFDoc.h"
#include "forms/Form.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "syntax/XRef.h"

namespace {

// The same text, also when one side is UTF-16 and the other PDFDocEncoding
// (V (1) names the option <FEFF0031>).
bool sameText(const GooString *a, const GooString *b)
{
    if (a->toStr() == b->toStr()) {
        return true;
    }
    // Within one encoding, different bytes mean different text. Only a mixed pair is converted, so
    // a plain 1 becomes the bytes FE FF 00 31 before the comparison.
    if (a->hasUnicodeMarker() == b->hasUnicodeMarker()) {
        return false;
    }
    const std::string wideA = a->hasUnicodeMarker() ? a->toStr() : pdfDocEncodingToUTF16(a->toStr());
    const std::string wideB = b->hasUnicodeMarker() ? b->toStr() : pdfDocEncodingToUTF16(b->toStr());
    return wideA == wideB;
}

// Null passes through as null, which lets callers clear a stored text with it. Text that already
// has the mark is moved on without a copy.
std::unique_ptr<GooString> withUnicodeMark(std::unique_ptr<GooString> text)
{
    if (text && !text->hasUnicodeMarker()) {
        return std::make_unique<GooString>(pdfDocEncodingToUTF16(text->toStr()));
    }
    return text;
}

}

FormFieldChoice::FormFieldChoice(PDFDoc *docA, Object &&aobj, const Ref refA, FormField *parentA, std::set<int> *usedParents)
    : FormField(docA, std::move(aobj), refA, parentA, usedParents, formChoice),
      combo(false),
      edit(false),
      multiselect(false),
      doNotSpellCheck(false),
      doCommitOnSelChange(false),
      numChoices(0),
      choices(nullptr),
      defaultChoices(nullptr),
      editedChoice(nullptr),
      appearanceSelectedChoice(nullptr),
      topIdx(0)
{
    Dict *dict = obj.getDict();
    Object ff = Form::fieldLookup(dict, "Ff");
    // Without an integer Ff every flag stays false, which makes the field a list box with single
    // selection.
    if (ff.isInt()) {
        const int flags = ff.getInt();
        combo = (flags & 0x20000) != 0;
        edit = (flags & 0x40000) != 0;
        multiselect = (flags & 0x200000) != 0;
        doNotSpellCheck = (flags & 0x400000) != 0;
        doCommitOnSelChange = (flags & 0x4000000) != 0;
    }

    Object ti = dict->lookup("TI");
    if (ti.isInt()) {
        topIdx = ti.getInt();
        if (topIdx < 0) {
            error(syntaxError, -1, "FormFieldChoice:: invalid topIdx entry");
            topIdx = 0;
        }
    }

    Object opt = Form::fieldLookup(dict, "Opt");
    if (opt.isArray() && opt.arrayGetLength() > 0) {
        const int n = opt.arrayGetLength();
        // choices and numChoices are set together. Without options the pointer stays null and the
        // count zero, so loops up to numChoices do not touch it.
        choices = new ChoiceOpt[static_cast<size_t>(n)];
        numChoices = n;
        for (int i = 0; i < n; ++i) {
            // The slot is emptied before its entry is read, because a malformed entry is skipped
            // and the destructor still deletes both strings. Such an entry keeps its slot, so
            // positions go on matching the indices in I.
            choices[i] = { nullptr, nullptr, false };
            Object entry = opt.arrayGet(i);
            if (entry.isString()) {
                choices[i].optionName = new GooString(entry.getString());
            } else if (entry.isArray()) {
                if (entry.arrayGetLength() < 2) {
                    error(syntaxError, -1, "FormWidgetChoice:: invalid Opt entry -- array's length < 2");
                    continue;
                }
                // In a pair the export value comes first and the displayed name second: [(a)
                // (Apple)] stores a and Apple. If one of them is not a string, the other is still
                // kept.
                Object exportVal = entry.arrayGet(0);
                if (exportVal.isString()) {
                    choices[i].exportVal = new GooString(exportVal.getString());
                } else {
                    error(syntaxError, -1, "FormWidgetChoice:: invalid Opt entry -- exported value not a string");
                }
                Object name = entry.arrayGet(1);
                if (name.isString()) {
                    choices[i].optionName = new GooString(name.getString());
                } else {
                    error(syntaxError, -1, "FormWidgetChoice:: invalid Opt entry -- choice name not a string");
                }
            } else {
                error(syntaxError, -1, "FormWidgetChoice:: invalid {0:d} Opt entry", i);
            }
        }
    }

    Object indices = Form::fieldLookup(dict, "I");
    if (indices.isArray()) {
        for (int i = 0; i < indices.arrayGetLength(); ++i) {
            Object k = indices.arrayGet(i);
            // Indices outside the options are ignored: with three options, 2 is accepted and 3 is
            // dropped.
            if (k.isInt() && k.getInt() >= 0 && k.getInt() < numChoices) {
                choices[k.getInt()].selected = true;
            }
        }
    } else {
        readChoiceEntry("V");
    }
    readChoiceEntry("DV");
}

// The field owns the strings of each option, both arrays and the two extra texts. Deleting the
// ones that are null is harmless.
FormFieldChoice::~FormFieldChoice()
{
    for (int i = 0; i < numChoices; ++i) {
        delete choices[i].exportVal;
        delete choices[i].optionName;
    }
    delete[] choices;
    delete[] defaultChoices;
    delete editedChoice;
    delete appearanceSelectedChoice;
}

void FormFieldChoice::readChoiceEntry(const char *key)
{
    // Only the first letter is tested, so the method works for the two keys it is called with, V
    // and DV.
    const bool isDefault = key[0] == 'D';
    Object value = Form::fieldLookup(obj.getDict(), key);
    if (!value.isString() && !value.isArray()) {
        return;
    }
    if (isDefault) {
        delete[] defaultChoices;
        // The parentheses start all flags at false, so an option that DV does not name is
        // unselected by a reset. At least one element is allocated even when there are no options.
        defaultChoices = new bool[static_cast<size_t>(numChoices > 0 ? numChoices : 1)]();
    }
    auto mark = [&](int i) {
        if (isDefault) {
            defaultChoices[i] = true;
        } else {
            choices[i].selected = true;
        }
    };
    // The export value identifies an option, and its name stands in when there is none.
    // writeSelection picks its text by the same rule, so a value it wrote finds its option again.
    auto keyText = [&](int i) -> const GooString * { return choices[i].exportVal ? choices[i].exportVal : choices[i].optionName; };

    // An array marks each option that equals one of its elements, so two options with the same
    // text are both marked. A single string, handled further down, marks only the first match.
    if (value.isArray()) {
        const int n = value.arrayGetLength();
        for (int i = 0; i < numChoices; ++i) {
            const GooString *text = keyText(i);
            if (!text) {
                continue;
            }
            for (int j = 0; j < n; ++j) {
                Object element = value.arrayGet(j);
                if (!element.isString()) {
                    error(syntaxError, -1, "FormWidgetChoice:: {0:s} array contains a non string object", key);
                    continue;
                }
                if (sameText(element.getString(), text)) {
                    mark(i);
                    break;
                }
            }
        }
        return;
    }
    const GooString *wanted = value.getString();
    for (int i = 0; i < numChoices; ++i) {
        const GooString *text = keyText(i);
        if (text && sameText(text, wanted)) {
            mark(i);
            return;
        }
    }
    // A value that matches no option is kept as free text if the field is editable. For DV an
    // unmatched value leaves all defaults off.
    if (!isDefault && edit) {
        delete editedChoice;
        editedChoice = new GooString(wanted);
    }
}

void FormFieldChoice::print(int indent)
{
    printf("%*s- (%d %d): [choice] terminal: %s children: %zu\n", indent, "", ref.num, ref.gen, terminal ? "Yes" : "No", terminal ? widgets.size() : children.size());
}

// Turns the flags into V: an empty string for no selection, one string for a single option, an
// array for more. With options a, b and c and multiple selection, choosing a and c gives V [a c]
// and I [0 2].
void FormFieldChoice::writeSelection()
{
    Object value;
    Object indices = Object::null();
    if (edit && editedChoice) {
        value = Object(editedChoice->copy());
    } else {
        int selected = 0;
        for (int i = 0; i < numChoices; ++i) {
            selected += choices[i].selected ? 1 : 0;
        }
        if (multiselect) {
            indices = Object(new Array(xref));
        }
        auto text = [&](int i) -> const GooString * { return choices[i].exportVal ? choices[i].exportVal : choices[i].optionName; };
        if (selected == 0) {
            value = Object(std::string());
        } else if (selected == 1) {
            for (int i = 0; i < numChoices; ++i) {
                if (choices[i].selected) {
                    const GooString *t = text(i);
                    value = t ? Object(t->copy()) : Object(std::string());
                    if (multiselect) {
                        indices.arrayAdd(Object(i));
                    }
                }
            }
        } else {
            value = Object(new Array(xref));
            for (int i = 0; i < numChoices; ++i) {
                if (!choices[i].selected) {
                    continue;
                }
                if (const GooString *t = text(i)) {
                    value.arrayAdd(Object(t->copy()));
                }
                if (multiselect) {
                    indices.arrayAdd(Object(i));
                }
            }
        }
    }
    obj.getDict()->set("V", std::move(value));
    obj.getDict()->set("I", std::move(indices));
    // The object is marked as modified after both entries are in place, and the children are
    // refreshed last, when the new selection is complete.
    xref->setModifiedObject(&obj, ref);
    updateChildrenAppearance();
}

// Clears only the flags. The free text is untouched and nothing is written, so callers take care
// of both.
void FormFieldChoice::unselectAll()
{
    for (int i = 0; i < numChoices; ++i) {
        choices[i].selected = false;
    }
}

// The index is not checked here; FormWidgetChoice does that before forwarding. With multiple
// selection the other options keep their flags, otherwise i replaces them.
void FormFieldChoice::select(int i)
{
    delete editedChoice;
    editedChoice = nullptr;
    if (!multiselect) {
        unselectAll();
    }
    choices[i].selected = true;
    writeSelection();
}

void FormFieldChoice::toggle(int i)
{
    // Free text has to go, or writeSelection would store it and ignore the flipped flag.
    delete editedChoice;
    editedChoice = nullptr;
    choices[i].selected = !choices[i].selected;
    writeSelection();
}

void FormFieldChoice::deselectAll()
{
    delete editedChoice;
    editedChoice = nullptr;
    unselectAll();
    writeSelection();
}

// Free text replaces the selection, so the flags are cleared as well. Null content leaves neither
// text nor selection, and V becomes an empty string.
void FormFieldChoice::storeEditChoice(std::unique_ptr<GooString> new_content)
{
    delete editedChoice;
    editedChoice = nullptr;
    unselectAll();
    if (new_content) {
        // release hands the string to the raw member, which this class deletes itself.
        editedChoice = withUnicodeMark(std::move(new_content)).release();
    }
    writeSelection();
}

// Changes only the text kept for display: V, the flags and editedChoice stay as they are. Null
// removes the text.
void FormFieldChoice::storeAppearanceChoice(std::unique_ptr<GooString> new_content)
{
    delete appearanceSelectedChoice;
    appearanceSelectedChoice = withUnicodeMark(std::move(new_content)).release();
    updateChildrenAppearance();
}

// Free text comes first, then the first selected option that has a name. The string still belongs
// to the field, and a pointer to the free text is invalid after the next change of selection.
const GooString *FormFieldChoice::getSelectedChoice() const
{
    if (edit && editedChoice) {
        return editedChoice;
    }
    for (int i = 0; i < numChoices; ++i) {
        if (choices[i].selected && choices[i].optionName) {
            return choices[i].optionName;
        }
    }
    return nullptr;
}

void FormFieldChoice::reset(const std::vector<std::string> &excludedFields)
{
    // An excluded field keeps its value as it is; writing its selection back
    // would lose a value that matches no option.
    if (isAmongExcludedFields(excludedFields)) {
        resetChildren(excludedFields);
        return;
    }
    delete editedChoice;
    editedChoice = nullptr;
    for (int i = 0; i < numChoices; ++i) {
        // Without a DV entry there are no defaults and every option is unselected.
        choices[i].selected = defaultChoices ? defaultChoices[i] : false;
    }
    resetChildren(excludedFields);
    writeSelection();
}

FormWidgetChoice::FormWidgetChoice(PDFDoc *docA, Object *dictObj, unsigned num, Ref refA, FormField *p) : FormWidget(docA, dictObj, num, refA, p)
{
    type = formChoice;
}

FormWidgetChoice::~FormWidgetChoice() = default;

FormFieldChoice *FormWidgetChoice::parent() const
{
    return static_cast<FormFieldChoice *>(field);
}

// Guards the field's methods, which index the options directly. With three options 0 to 2 pass;
// with none, every index fails and is logged.
bool FormWidgetChoice::_checkRange(int i) const
{
    if (i < 0 || i >= parent()->getNumChoices()) {
        error(internalError, -1, "FormWidgetChoice::_checkRange i out of range : {0:d}", i);
        return false;
    }
    return true;
}

int FormWidgetChoice::getNumChoices() const
{
    return parent()->getNumChoices();
}

const GooString *FormWidgetChoice::getChoice(int i) const
{
    return _checkRange(i) ? parent()->getChoice(i) : nullptr;
}

const GooString *FormWidgetChoice::getExportVal(int i) const
{
    return _checkRange(i) ? parent()->getExportVal(i) : nullptr;
}

void FormWidgetChoice::select(int i)
{
    if (_checkRange(i)) {
        parent()->select(i);
    }
}

void FormWidgetChoice::toggle(int i)
{
    if (_checkRange(i)) {
        parent()->toggle(i);
    }
}

void FormWidgetChoice::deselectAll()
{
    parent()->deselectAll();
}

bool FormWidgetChoice::isSelected(int i) const
{
    // The range test comes first, so the field is not asked about an index it does not have.
    return _checkRange(i) && parent()->isSelected(i);
}

const GooString *FormWidgetChoice::getEditChoice() const
{
    if (!hasEdit()) {
        error(internalError, -1, "FormFieldChoice::getEditChoice called on a non-editable choice");
        return nullptr;
    }
    return parent()->getEditChoice();
}

// For a field that is not editable the text is discarded when the function returns, and the
// selection stays unchanged.
void FormWidgetChoice::setEditChoice(std::unique_ptr<GooString> new_content)
{
    if (!hasEdit()) {
        error(internalError, -1, "FormFieldChoice::setEditChoice : trying to edit an non-editable choice");
        return;
    }
    parent()->storeEditChoice(std::move(new_content));
}

// Needs no edit flag, unlike setEditChoice, because it affects the display and not the stored
// value.
void FormWidgetChoice::setAppearanceChoiceContent(std::unique_ptr<GooString> new_content)
{
    parent()->storeAppearanceChoice(std::move(new_content));
}

bool FormWidgetChoice::isCombo() const
{
    return parent()->isCombo();
}

bool FormWidgetChoice::hasEdit() const
{
    return parent()->hasEdit();
}

bool FormWidgetChoice::isMultiSelect() const
{
    return parent()->isMultiSelect();
}

bool FormWidgetChoice::noSpellCheck() const
{
    return parent()->noSpellCheck();
}

bool FormWidgetChoice::commitOnSelChange() const
{
    return parent()->commitOnSelChange();
}

bool FormWidgetChoice::isListBox() const
{
    return !parent()->isCombo();
}
