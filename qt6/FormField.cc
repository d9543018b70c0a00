/*
 * Wraps the core form widgets of a page as FormField objects for the frontend. Page::formFields()
 * asks the core page for its widgets and makes a button, text, choice or signature object by
 * widget type. Getters and setters then work on the core widget directly, except for the
 * rectangle, which is worked out once on construction. Visibility, printing and icons are changed
 * through the widget's annotation, and those setters do nothing without one. Each subclass casts
 * the shared widget pointer to its own core type, so the class has to match the widget.
 */
#include "qt6/FormField.h"

#include <algorithm>
#include <cmath>

#include "annotations/AnnotAppearanceCharacs.h"
#include "annotations/AnnotWidget.h"
#include "document/Catalog.h"
#include "document/Link.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "forms/Form.h"
#include "qt6/AnnotationPrivate.h"
#include "qt6/Conversions.h"
#include "qt6/DocumentData.h"
#include "qt6/FormFieldPrivate.h"
#include "qt6/Link.h"
#include "qt6/LinkPrivate.h"
#include "qt6/PagePrivate.h"
#include "syntax/Dict.h"

namespace Veldrin {

namespace {

// Maps the core rectangle through the page's normalising transform, using the page's own rotation.
// A missing page or widget gives an empty rectangle.
QRectF normalisedWidgetRect(const ::Page *page, const ::FormWidget *widget)
{
    if (!page || !widget) {
        return QRectF();
    }
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    widget->getRect(&x1, &y1, &x2, &y2);
    const AnnotationTransform m = AnnotationPrivate::normalizationFromPageState(page, page->getRotate());
    // With m = {0.01, 0, 0, -0.01, 0, 1}, a widget from (10, 20) to (30, 60) maps to a = (0.1,
    // 0.4) and b = (0.3, 0.8), which makes a rectangle at (0.1, 0.4), 0.2 wide and 0.4 high.
    const auto map = [&m](double x, double y) { return QPointF(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]); };
    // The corners that are top left and bottom right on an upright page
    // swap places under rotation: the rectangle spans them either way.
    const QPointF a = map(std::min(x1, x2), std::max(y1, y2));
    const QPointF b = map(std::max(x1, x2), std::min(y1, y2));
    const QRectF rect(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
    // A degenerate crop box gives NaN; such a widget has no usable place.
    if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width()) || !std::isfinite(rect.height())) {
        return QRectF();
    }
    return rect;
}

// Shared by text and choice fields. Any quadding other than centred or right counts as left.
Qt::Alignment alignmentOf(const ::FormWidget *widget)
{
    switch (widget->getField()->getTextQuadding()) {
    case VariableTextQuadding::centered:
        return Qt::AlignHCenter;
    case VariableTextQuadding::rightJustified:
        return Qt::AlignRight;
    default:
        return Qt::AlignLeft;
    }
}

}

// The page and the widget are borrowed from the core and not freed here. The rectangle is computed
// once, so rect() does not follow later changes to the widget or the page.
FormFieldData::FormFieldData(DocumentData *doc, ::Page *p, ::FormWidget *w) : documentData(doc), corePage(p), widget(w), widgetRect(normalisedWidgetRect(p, w)) { }

FormFieldData::~FormFieldData() = default;

::FormWidget *FormFieldData::getFormWidget(const FormField *field)
{
    return field ? field->m_formData->widget : nullptr;
}

FormFieldIconData *FormFieldIconData::getData(const FormFieldIcon &icon)
{
    return icon.d_ptr;
}

FormFieldIcon::FormFieldIcon(FormFieldIconData *data) : d_ptr(data) { }

// Gives the copy a record of its own, since each icon deletes its d_ptr; an icon without data
// stays without.
FormFieldIcon::FormFieldIcon(const FormFieldIcon &other) : d_ptr(nullptr)
{
    if (other.d_ptr) {
        d_ptr = new FormFieldIconData;
        d_ptr->dict = other.d_ptr->dict.copy();
        d_ptr->ref = other.d_ptr->ref;
    }
}

FormFieldIcon &FormFieldIcon::operator=(const FormFieldIcon &other)
{
    if (this != &other) {
        // The copy is complete before anything changes, and after the swap it takes the old record
        // with it.
        FormFieldIcon copy(other);
        std::swap(d_ptr, copy.d_ptr);
    }
    return *this;
}

FormFieldIcon::~FormFieldIcon()
{
    delete d_ptr;
}

FormField::FormField(std::unique_ptr<FormFieldData> dd) : m_formData(std::move(dd)) { }

FormField::~FormField() = default;

QRectF FormField::rect() const
{
    return m_formData->widgetRect;
}

int FormField::id() const
{
    return static_cast<int>(m_formData->widget->getID());
}

QString FormField::name() const
{
    return UnicodeParsedString(m_formData->widget->getPartialName());
}

void FormField::setName(const QString &name)
{
    m_formData->widget->setPartialName(*QStringToPdfTextString(name));
}

QString FormField::fullyQualifiedName() const
{
    return UnicodeParsedString(m_formData->widget->getFullyQualifiedName());
}

QString FormField::uiName() const
{
    return UnicodeParsedString(m_formData->widget->getAlternateUiName());
}

bool FormField::isReadOnly() const
{
    return m_formData->widget->isReadOnly();
}

void FormField::setReadOnly(bool value)
{
    m_formData->widget->setReadOnly(value);
}

bool FormField::isVisible() const
{
    const AnnotWidget *annot = m_formData->widget->getWidgetAnnotation();
    // Without an annotation there are no flags that could hide the field, so it counts as visible;
    // isPrintable() answers false in the same case.
    if (!annot) {
        return true;
    }
    return (annot->getFlags() & (Annot::flagHidden | Annot::flagNoView)) == 0;
}

void FormField::setVisible(bool value)
{
    AnnotWidget *annot = m_formData->widget->getWidgetAnnotation();
    if (!annot) {
        return;
    }
    unsigned int flags = annot->getFlags();
    // Showing clears both flags that isVisible() tests, while hiding sets only flagHidden. A field
    // with just flagNoView that is hidden and then shown therefore ends with neither.
    if (value) {
        flags &= ~static_cast<unsigned int>(Annot::flagHidden | Annot::flagNoView);
    } else {
        flags |= Annot::flagHidden;
    }
    annot->setFlags(flags);
}

bool FormField::isPrintable() const
{
    const AnnotWidget *annot = m_formData->widget->getWidgetAnnotation();
    return annot && (annot->getFlags() & Annot::flagPrint);
}

void FormField::setPrintable(bool value)
{
    AnnotWidget *annot = m_formData->widget->getWidgetAnnotation();
    if (!annot) {
        return;
    }
    unsigned int flags = annot->getFlags();
    if (value) {
        flags |= Annot::flagPrint;
    } else {
        flags &= ~static_cast<unsigned int>(Annot::flagPrint);
    }
    annot->setFlags(flags);
}

Link *FormField::activationAction() const
{
    const ::LinkAction *action = m_formData->widget->getActivationAction();
    return action ? wrapLinkAction(action, m_formData->documentData, QRectF()) : nullptr;
}

std::unique_ptr<Link> FormField::additionalAction(AdditionalActionType type) const
{
    const int t = static_cast<int>(type);
    // Only 1 to 3 pass unchanged; any other value, such as 7, becomes 0, so no number outside that
    // range reaches the core.
    const auto coreType = static_cast<Annot::FormAdditionalActionsType>(t >= 1 && t <= 3 ? t : 0);
    const std::unique_ptr<::LinkAction> action = m_formData->widget->getAdditionalAction(coreType);
    return action ? std::unique_ptr<Link>(wrapLinkAction(action.get(), m_formData->documentData, QRectF())) : nullptr;
}

std::unique_ptr<Link> FormField::additionalAction(Annotation::AdditionalActionType type) const
{
    AnnotWidget *annot = m_formData->widget->getWidgetAnnotation();
    if (!annot) {
        return nullptr;
    }
    const int t = static_cast<int>(type);
    // The same limit with a range of 1 to 9. These actions come from the annotation, not from the
    // form widget, so a widget without an annotation has none.
    const auto coreType = static_cast<Annot::AdditionalActionsType>(t >= 1 && t <= 9 ? t : 0);
    const std::unique_ptr<::LinkAction> action = annot->getAdditionalAction(coreType);
    return action ? std::unique_ptr<Link>(wrapLinkAction(action.get(), m_formData->documentData, QRectF())) : nullptr;
}

FormFieldButton::FormFieldButton(DocumentData *doc, ::Page *p, ::FormWidgetButton *w) : FormField(std::make_unique<FormFieldData>(doc, p, w)) { }

FormFieldButton::~FormFieldButton() = default;

FormField::FormType FormFieldButton::type() const
{
    return FormButton;
}

FormFieldButton::ButtonType FormFieldButton::buttonType() const
{
    const auto *w = static_cast<const ::FormWidgetButton *>(m_formData->widget);
    switch (w->getButtonType()) {
    case formButtonCheck:
        return CheckBox;
    case formButtonRadio:
        return Radio;
    default:
        return Push;
    }
}

QString FormFieldButton::caption() const
{
    auto *w = static_cast<::FormWidgetButton *>(m_formData->widget);
    // A push button's caption is the normal caption in its MK dictionary. Check boxes and radio
    // buttons give the name of their on state instead. A missing dictionary or on name gives an
    // empty string.
    if (buttonType() == Push) {
        Object *obj = w->getObj();
        if (!obj->isDict()) {
            return QString();
        }
        const Object mk = obj->dictLookup("MK");
        if (!mk.isDict()) {
            return QString();
        }
        const AnnotAppearanceCharacs characs(mk.getDict());
        return UnicodeParsedString(characs.getNormalCaption());
    }
    const char *on = w->getOnStr();
    return on ? QString::fromUtf8(on) : QString();
}

FormFieldIcon FormFieldButton::icon() const
{
    auto *w = static_cast<::FormWidgetButton *>(m_formData->widget);
    // Only push buttons have icons here; the others get an icon without data, which setIcon()
    // ignores.
    if (buttonType() != Push || !w->getObj()->isDict()) {
        return FormFieldIcon(nullptr);
    }
    auto *data = new FormFieldIconData;
    // The copy refers to the same Dict as the widget. setIcon() compares Dict pointers, so a deep
    // copy here would make it refuse every icon.
    data->dict = w->getObj()->copy();
    data->ref = w->getRef();
    return FormFieldIcon(data);
}

// Gives this push button the appearance of the button the icon was taken from. It returns without
// a change when the icon has no data, when this is no push button, when the annotation or the form
// is missing, or when the source is not found in this document.
void FormFieldButton::setIcon(const FormFieldIcon &icon)
{
    const FormFieldIconData *data = FormFieldIconData::getData(icon);
    if (!data || !data->dict.isDict() || buttonType() != Push) {
        return;
    }
    AnnotWidget *annot = m_formData->widget->getWidgetAnnotation();
    Catalog *catalog = m_formData->documentData ? m_formData->documentData->catalog() : nullptr;
    Form *form = catalog ? catalog->getForm() : nullptr;
    if (!annot || !form) {
        return;
    }
    // The icon's appearance names objects of its own document: it belongs
    // here only when this document's form still holds the very dictionary
    // the icon keeps alive.
    ::FormWidget *source = form->findWidgetByRef(data->ref);
    // Two documents can use the same object number, so a match by reference is not enough and the
    // Dict pointers are compared too.
    if (!source || !source->getObj()->isDict() || source->getObj()->getDict() != data->dict.getDict()) {
        return;
    }
    Object ap = data->dict.dictLookup("AP");
    // A source without an AP dictionary leaves the present appearance in place.
    if (ap.isDict()) {
        annot->setNewAppearance(std::move(ap));
    }
}

bool FormFieldButton::state() const
{
    return static_cast<const ::FormWidgetButton *>(m_formData->widget)->getState();
}

void FormFieldButton::setState(bool state)
{
    static_cast<::FormWidgetButton *>(m_formData->widget)->setState(state);
}

QList<int> FormFieldButton::siblings() const
{
    QList<int> ids;
    // Push buttons hold no on or off state to share with others, so they report no siblings.
    if (buttonType() == Push) {
        return ids;
    }
    const auto *field = static_cast<const ::FormFieldButton *>(m_formData->widget->getField());
    for (int i = 0; i < field->getNumSiblings(); ++i) {
        const ::FormFieldButton *sibling = field->getSibling(i);
        // A sibling that is not terminal only groups other fields and has no widgets to report.
        if (!sibling || !sibling->isTerminal()) {
            continue;
        }
        // One field can appear as several widgets, each with an ID, so the list can be longer than
        // the number of siblings.
        for (int j = 0; j < sibling->getNumWidgets(); ++j) {
            if (const ::FormWidget *w = sibling->getWidget(j)) {
                ids.append(static_cast<int>(w->getID()));
            }
        }
    }
    return ids;
}

FormFieldText::FormFieldText(DocumentData *doc, ::Page *p, ::FormWidgetText *w) : FormField(std::make_unique<FormFieldData>(doc, p, w)) { }

FormFieldText::~FormFieldText() = default;

FormField::FormType FormFieldText::type() const
{
    return FormText;
}

FormFieldText::TextType FormFieldText::textType() const
{
    const auto *w = static_cast<const ::FormWidgetText *>(m_formData->widget);
    // File selection is tested first, so a field with both flags is reported as FileSelect.
    if (w->isFileSelect()) {
        return FileSelect;
    }
    return w->isMultiline() ? Multiline : Normal;
}

QString FormFieldText::text() const
{
    return UnicodeParsedString(static_cast<const ::FormWidgetText *>(m_formData->widget)->getContent());
}

void FormFieldText::setText(const QString &text)
{
    static_cast<::FormWidgetText *>(m_formData->widget)->setContent(QStringToUnicodeGooString(text));
}

void FormFieldText::setAppearanceText(const QString &text)
{
    static_cast<::FormWidgetText *>(m_formData->widget)->setAppearanceContent(QStringToUnicodeGooString(text));
}

bool FormFieldText::isPassword() const
{
    return static_cast<const ::FormWidgetText *>(m_formData->widget)->isPassword();
}

bool FormFieldText::isRichText() const
{
    return static_cast<const ::FormWidgetText *>(m_formData->widget)->isRichText();
}

int FormFieldText::maximumLength() const
{
    const int maxLen = static_cast<const ::FormWidgetText *>(m_formData->widget)->getMaxLen();
    // Zero and negative values count as no limit and come back as -1: 0 gives -1, while 12 gives
    // 12.
    return maxLen > 0 ? maxLen : -1;
}

Qt::Alignment FormFieldText::textAlignment() const
{
    return alignmentOf(m_formData->widget);
}

bool FormFieldText::canBeSpellChecked() const
{
    return !static_cast<const ::FormWidgetText *>(m_formData->widget)->noSpellCheck();
}

double FormFieldText::getFontSize() const
{
    return static_cast<::FormWidgetText *>(m_formData->widget)->getTextFontSize();
}

void FormFieldText::setFontSize(int fontSize)
{
    static_cast<::FormWidgetText *>(m_formData->widget)->setTextFontSize(fontSize);
}

FormFieldChoice::FormFieldChoice(DocumentData *doc, ::Page *p, ::FormWidgetChoice *w) : FormField(std::make_unique<FormFieldData>(doc, p, w)) { }

FormFieldChoice::~FormFieldChoice() = default;

FormField::FormType FormFieldChoice::type() const
{
    return FormChoice;
}

FormFieldChoice::ChoiceType FormFieldChoice::choiceType() const
{
    return static_cast<const ::FormWidgetChoice *>(m_formData->widget)->isCombo() ? ComboBox : ListBox;
}

QStringList FormFieldChoice::choices() const
{
    const auto *w = static_cast<const ::FormWidgetChoice *>(m_formData->widget);
    QStringList result;
    for (int i = 0; i < w->getNumChoices(); ++i) {
        result.append(UnicodeParsedString(w->getChoice(i)));
    }
    return result;
}

QList<QPair<QString, QString>> FormFieldChoice::choicesWithExportValues() const
{
    const auto *w = static_cast<const ::FormWidgetChoice *>(m_formData->widget);
    QList<QPair<QString, QString>> result;
    for (int i = 0; i < w->getNumChoices(); ++i) {
        const QString display = UnicodeParsedString(w->getChoice(i));
        const GooString *exportValue = w->getExportVal(i);
        // An option without an export value uses its display text for both, so "Red" alone gives
        // the pair "Red" and "Red".
        result.append(qMakePair(display, exportValue ? UnicodeParsedString(exportValue) : display));
    }
    return result;
}

bool FormFieldChoice::isEditable() const
{
    const auto *w = static_cast<const ::FormWidgetChoice *>(m_formData->widget);
    // The edit flag counts only for a combo box. editChoice() and setEditChoice() test this first,
    // so a list box gives an empty string and ignores new text.
    return w->isCombo() && w->hasEdit();
}

bool FormFieldChoice::multiSelect() const
{
    const auto *w = static_cast<const ::FormWidgetChoice *>(m_formData->widget);
    // A combo box is reported as single choice whatever its flag says.
    return !w->isCombo() && w->isMultiSelect();
}

QList<int> FormFieldChoice::currentChoices() const
{
    const auto *w = static_cast<const ::FormWidgetChoice *>(m_formData->widget);
    QList<int> selected;
    // The result holds positions in choices(), in rising order: with the second and fourth of five
    // options selected it is 1 and 3.
    for (int i = 0; i < w->getNumChoices(); ++i) {
        if (w->isSelected(i)) {
            selected.append(i);
        }
    }
    return selected;
}

void FormFieldChoice::setCurrentChoices(const QList<int> &choice)
{
    auto *w = static_cast<::FormWidgetChoice *>(m_formData->widget);
    // Clears first, because the new list replaces the old selection and does not add to it; an
    // empty list leaves nothing selected. The numbers are positions in choices().
    w->deselectAll();
    for (const int i : choice) {
        w->select(i);
    }
}

QString FormFieldChoice::editChoice() const
{
    const auto *w = static_cast<const ::FormWidgetChoice *>(m_formData->widget);
    return isEditable() ? UnicodeParsedString(w->getEditChoice()) : QString();
}

void FormFieldChoice::setEditChoice(const QString &text)
{
    if (isEditable()) {
        static_cast<::FormWidgetChoice *>(m_formData->widget)->setEditChoice(QStringToUnicodeGooString(text));
    }
}

Qt::Alignment FormFieldChoice::textAlignment() const
{
    return alignmentOf(m_formData->widget);
}

bool FormFieldChoice::canBeSpellChecked() const
{
    return !static_cast<const ::FormWidgetChoice *>(m_formData->widget)->noSpellCheck();
}

void FormFieldChoice::setAppearanceChoiceText(const QString &text)
{
    static_cast<::FormWidgetChoice *>(m_formData->widget)->setAppearanceChoiceContent(QStringToUnicodeGooString(text));
}

std::vector<std::unique_ptr<FormField>> Page::formFields() const
{
    std::vector<std::unique_ptr<FormField>> fields;
    ::Page *page = m_page->corePage;
    if (!page) {
        return fields;
    }
    // This call also gives the widgets their IDs. The returned list is freed at the end, but the
    // widgets stay with the core, and the fields below keep plain pointers to them.
    const std::unique_ptr<FormPageWidgets> widgets = page->getFormWidgets();
    if (!widgets) {
        return fields;
    }
    DocumentData *doc = m_page->documentData;
    for (int i = 0; i < widgets->getNumWidgets(); ++i) {
        ::FormWidget *w = widgets->getWidget(i);
        if (!w) {
            continue;
        }
        // The type picks the class, and the casts inside each class depend on that choice. A
        // widget of another type is left out, so the result can be shorter than the widget count.
        switch (w->getType()) {
        case formButton:
            fields.push_back(std::make_unique<FormFieldButton>(doc, page, static_cast<::FormWidgetButton *>(w)));
            break;
        case formText:
            fields.push_back(std::make_unique<FormFieldText>(doc, page, static_cast<::FormWidgetText *>(w)));
            break;
        case formChoice:
            fields.push_back(std::make_unique<FormFieldChoice>(doc, page, static_cast<::FormWidgetChoice *>(w)));
            break;
        case formSignature:
            fields.push_back(std::make_unique<FormFieldSignature>(doc, page, static_cast<::FormWidgetSignature *>(w)));
            break;
        default:
            break;
        }
    }
    return fields;
}

}
