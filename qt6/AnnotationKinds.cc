// The text kind (notes and free text) and the helpers of all the kinds that
// an application can create.
#include <cmath>

#include <QDebug>

#include "annotations/AnnotFreeText.h"
#include "annotations/AnnotPath.h"
#include "annotations/AnnotText.h"
#include "annotations/DefaultAppearance.h"
#include "base/Error.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "document/Page.h"
#include "forms/Form.h"
#include "qt6/AnnotationKindsSupport.h"
#include "qt6/Conversions.h"
#include "qt6/DocumentData.h"

namespace Veldrin {

namespace kinds {

// The limit itself is still accepted. The name passed in what starts the warning, so that the log
// shows which setter refused.
bool acceptPointCount(const char *what, long long count)
{
    if (count > maxAnnotationPoints) {
        qWarning("%s: %lld points are more than the %d an annotation takes; nothing changed", what, count, maxAnnotationPoints);
        return false;
    }
    return true;
}

// Refuses NaN and both infinities; any finite value passes, whatever its range.
bool acceptNumber(const char *what, double value)
{
    if (!std::isfinite(value)) {
        qWarning("%s: the value is not a finite number; nothing changed", what);
        return false;
    }
    return true;
}

bool acceptPoints(const char *what, const QList<QPointF> &points)
{
    // The count is checked first, so that an oversized list is refused without walking it.
    if (!acceptPointCount(what, points.size())) {
        return false;
    }
    for (const QPointF &p : points) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) {
            qWarning("%s: a point is not finite; nothing changed", what);
            return false;
        }
    }
    return true;
}

// Converts the boundary and flags held in d, which works before d has a native annotation because
// the page is passed in. A missing page or document fails silently; a boundary that cannot be
// converted also logs a warning.
std::optional<PDFRectangle> nativeRect(AnnotationPrivate *d, ::Page *page, const char *what)
{
    if (!page || !page->getDoc()) {
        return std::nullopt;
    }
    std::optional<PDFRectangle> rect = AnnotationPrivate::rectToPdfRectangle(page, d->boundary, d->flags);
    if (!rect) {
        qWarning("%s: the boundary is not finite; the annotation is not created", what);
    }
    return rect;
}

// Once coreAnnot is set, the accessors stop using the pending fields and work on the native
// annotation. Values still pending must therefore be written to it after this call.
void tieNew(AnnotationPrivate *d, ::Annot *annot, ::Page *page, DocumentData *doc)
{
    d->coreAnnot = annot;
    d->corePage = page;
    d->documentData = doc;
}

std::unique_ptr<GooString> latin1(const QString &s)
{
    const QByteArray bytes = s.toLatin1();
    // The size is passed explicitly, so a zero byte inside the text does not cut it short.
    // Characters outside Latin-1 do not survive the conversion.
    return std::make_unique<GooString>(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QString fromLatin1(const GooString *s)
{
    // A null string becomes a null QString, which also counts as empty.
    return s ? QString::fromLatin1(s->c_str(), static_cast<qsizetype>(s->size())) : QString();
}

}

using namespace kinds;

// ---- TextAnnotation ----

TextAnnotation::TextAnnotation(TextType type) : Annotation(*new TextAnnotationPrivate(type))
{
    // Going through the setter turns any value other than InPlace into Linked.
    setTextType(type);
}

TextAnnotation::TextAnnotation(TextAnnotationPrivate &dd) : Annotation(dd) { }

TextAnnotation::~TextAnnotation() = default;

Annotation::SubType TextAnnotation::subType() const
{
    return AText;
}

// The wrapper works on this same private object, not on a copy, so its public setters change the
// state held here.
Annotation *TextAnnotationPrivate::createAliasWrapper()
{
    return new TextAnnotation(*this);
}

::Annot *TextAnnotationPrivate::createNativeAnnot(::Page *destPage, DocumentData *doc)
{
    // The alias gives access to the public setters used below. Holding it in a unique_ptr also
    // releases it on the early return.
    std::unique_ptr<TextAnnotation> alias(static_cast<TextAnnotation *>(createAliasWrapper()));
    std::optional<PDFRectangle> rect = nativeRect(this, destPage, "TextAnnotationPrivate::createNativeAnnot");
    if (!rect) {
        return nullptr;
    }
    ::Annot *annot;
    if (textType == TextAnnotation::Linked) {
        annot = new AnnotText(destPage->getDoc(), &*rect);
    } else {
        // A negative size is reported but does not stop the creation.
        if (textFont && textFont->pointSizeF() < 0) {
            qWarning("TextAnnotationPrivate::createNativeAnnot: font pointSize < 0");
        }
        annot = new AnnotFreeText(destPage->getDoc(), &*rect);
    }
    // The tie must come before the setters below. Without it they would store the values back into
    // the fields they came from, and the native annotation would stay without them.
    tieNew(this, annot, destPage, doc);
    applyPendingProperties();
    // These calls replay the pending values. A setter that does not fit the native type, such as
    // the icon on free text, finds no matching annotation and does nothing.
    alias->setTextIcon(textIcon);
    alias->setInplaceAlign(inplaceAlign);
    alias->setCalloutPoints(calloutPoints);
    alias->setInplaceIntent(inplaceIntent);
    // Needs coreAnnot for the target and documentData for the fonts, so it cannot run before the
    // tie.
    buildDefaultAppearance();
    alias.reset();
    // From here on calloutPoints() reads the line of the native annotation, so the pending list is
    // no longer needed.
    calloutPoints.clear();
    return annot;
}

void TextAnnotationPrivate::buildDefaultAppearance()
{
    auto *freeText = writableAs<AnnotFreeText>(this);
    // Null for a note and before the native annotation exists. The font and colour setters can
    // thus call this at any time; what they stored is used when createNativeAnnot calls it again.
    if (!freeText) {
        return;
    }
    const double pointSize = textFont ? textFont->pointSizeF() : AnnotFreeText::undefinedFontPtSize;
    if (pointSize < 0) {
        qWarning("TextAnnotationPrivate::createNativeAnnot: font pointSize < 0");
    }
    // This name stays in the appearance when there is no font, no document or no form, or when the
    // form yields no font name.
    std::string fontName = "Invalid_font";
    Form *form = textFont && documentData && documentData->doc ? documentData->doc->getCatalog()->getCreateForm() : nullptr;
    if (form) {
        const std::string family = textFont->family().toStdString();
        const std::string styleName = textFont->styleName().toStdString();
        // An existing font of the form is preferred, so that repeated calls do not add the same
        // family and style again.
        std::string found = form->findFontInDefaultResources(family, styleName);
        if (found.empty()) {
            found = form->addFontToDefaultResources(family, styleName).fontName;
        }
        if (!found.empty()) {
            // The fonts must cover the characters of the current contents, which is why a change
            // of the contents has to build the appearance again.
            form->ensureFontsForAllCharacters(freeText->getContents(), found);
            fontName = found;
        }
    }
    const DefaultAppearance da(Object(objName, fontName.c_str()), pointSize, colorToAnnotColor(textColor));
    freeText->setDefaultAppearance(da);
}

void textAnnotationContentsChanged(AnnotationPrivate *d)
{
    // Other kinds fail the cast and are left alone, so this can be called for any annotation.
    if (auto *text = dynamic_cast<TextAnnotationPrivate *>(d)) {
        text->buildDefaultAppearance();
    }
}

TextAnnotation::TextType TextAnnotation::textType() const
{
    const auto *d = static_cast<const TextAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->textType;
    }
    // In a page the native type decides, and whatever is not a text note counts as InPlace.
    return d->coreAnnot->getType() == ::Annot::typeText ? Linked : InPlace;
}

void TextAnnotation::setTextType(TextType type)
{
    auto *d = static_cast<TextAnnotationPrivate *>(d_ptr);
    // The type chose the native class in createNativeAnnot, so it cannot change once that object
    // exists.
    if (d->coreAnnot) {
        qWarning("You can't change the type of a TextAnnotation that is already in a page");
        return;
    }
    d->textType = type == InPlace ? InPlace : Linked;
}

QString TextAnnotation::textIcon() const
{
    const auto *d = static_cast<const TextAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->textIcon;
    }
    // Free text has no icon and gives an empty string.
    const auto *text = coreAs<AnnotText>(d);
    return text ? fromLatin1(text->getIcon()) : QString();
}

void TextAnnotation::setTextIcon(const QString &icon)
{
    auto *d = static_cast<TextAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        d->textIcon = icon;
        return;
    }
    if (auto *text = writableAs<AnnotText>(d)) {
        std::unique_ptr<GooString> name = latin1(icon);
        text->setIcon(name.get());
    }
}

QFont TextAnnotation::textFont() const
{
    const auto *d = static_cast<const TextAnnotationPrivate *>(d_ptr);
    // A font set through setTextFont wins, as it still holds the family and style. Otherwise just
    // the size is read back from the appearance, and the family is that of a default QFont.
    if (d->textFont) {
        return *d->textFont;
    }
    double size = AnnotFreeText::undefinedFontPtSize;
    if (const auto *freeText = coreAs<AnnotFreeText>(d)) {
        const std::unique_ptr<DefaultAppearance> da = freeText->getDefaultAppearance();
        // A size of zero or below is not usable for a QFont, so the undefined size stays in place.
        if (da && da->getFontPtSize() > 0) {
            size = da->getFontPtSize();
        }
    }
    QFont font;
    font.setPointSizeF(size);
    return font;
}

void TextAnnotation::setTextFont(const QFont &font)
{
    auto *d = static_cast<TextAnnotationPrivate *>(d_ptr);
    // An equal font skips the rebuild of the appearance. The first call gets past this test
    // because no font is stored yet.
    if (d->textFont && *d->textFont == font) {
        return;
    }
    d->textFont = font;
    d->buildDefaultAppearance();
}

QColor TextAnnotation::textColor() const
{
    const auto *d = static_cast<const TextAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->textColor;
    }
    // The colour is part of the default appearance, so a note, or free text without an appearance,
    // gives an invalid QColor.
    if (const auto *freeText = coreAs<AnnotFreeText>(d)) {
        const std::unique_ptr<DefaultAppearance> da = freeText->getDefaultAppearance();
        if (da) {
            return annotColorToColor(da->getFontColor());
        }
    }
    return QColor();
}

void TextAnnotation::setTextColor(const QColor &color)
{
    auto *d = static_cast<TextAnnotationPrivate *>(d_ptr);
    if (d->textColor == color) {
        return;
    }
    d->textColor = color;
    d->buildDefaultAppearance();
}

TextAnnotation::InplaceAlignPosition TextAnnotation::inplaceAlign() const
{
    const auto *d = static_cast<const TextAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->inplaceAlign;
    }
    const auto *freeText = coreAs<AnnotFreeText>(d);
    // A note has no alignment and reports left, the same as the fallback for other quadding
    // values.
    if (!freeText) {
        return InplaceAlignLeft;
    }
    switch (freeText->getQuadding()) {
    case VariableTextQuadding::centered:
        return InplaceAlignCenter;
    case VariableTextQuadding::rightJustified:
        return InplaceAlignRight;
    default:
        return InplaceAlignLeft;
    }
}

void TextAnnotation::setInplaceAlign(InplaceAlignPosition align)
{
    auto *d = static_cast<TextAnnotationPrivate *>(d_ptr);
    // Unknown values become left here, before the cast below. That cast needs both enums to number
    // their positions alike.
    if (align != InplaceAlignCenter && align != InplaceAlignRight) {
        align = InplaceAlignLeft;
    }
    if (!d->coreAnnot) {
        d->inplaceAlign = align;
        return;
    }
    if (auto *freeText = writableAs<AnnotFreeText>(d)) {
        freeText->setQuadding(static_cast<VariableTextQuadding>(align));
    }
}

QPointF TextAnnotation::calloutPoint(int id) const
{
    const QList<QPointF> points = calloutPoints();
    // An id out of range gives (0, 0), which a caller cannot tell from a real point in the
    // top-left corner. The whole list is fetched on each call, so a loop is better off with
    // calloutPoints().
    return id >= 0 && id < points.size() ? points[id] : QPointF();
}

QList<QPointF> TextAnnotation::calloutPoints() const
{
    const auto *d = static_cast<const TextAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->calloutPoints;
    }
    const auto *freeText = coreAs<AnnotFreeText>(d);
    const AnnotCalloutLine *line = freeText ? freeText->getCalloutLine() : nullptr;
    QList<QPointF> points;
    if (!line) {
        return points;
    }
    // A callout has two points, or three when it has a knee. They are stored in PDF space and come
    // back in normalised space.
    points << d->toNormalized(line->getX1(), line->getY1()) << d->toNormalized(line->getX2(), line->getY2());
    if (const auto *multi = dynamic_cast<const AnnotCalloutMultiLine *>(line)) {
        points << d->toNormalized(multi->getX3(), multi->getY3());
    }
    return points;
}

void TextAnnotation::setCalloutPoints(const QList<QPointF> &points)
{
    auto *d = static_cast<TextAnnotationPrivate *>(d_ptr);
    if (!acceptPoints("TextAnnotation::setCalloutPoints", points)) {
        return;
    }
    // Before creation any accepted number of points is stored. The test for two or three points
    // comes when createNativeAnnot replays the list, and a wrong count then leaves the annotation
    // without these points.
    if (!d->coreAnnot) {
        d->calloutPoints = points;
        return;
    }
    auto *freeText = writableAs<AnnotFreeText>(d);
    if (!freeText) {
        return;
    }
    // An empty list removes the callout line.
    if (points.isEmpty()) {
        freeText->setCalloutLine(nullptr);
        return;
    }
    if (points.size() != 2 && points.size() != 3) {
        error(syntaxError, -1, "Expected zero, two or three points for callout");
        return;
    }
    // The points are gathered here first and the annotation is changed last, so a point that fails
    // to convert leaves the old line untouched.
    double c[6] = { 0, 0, 0, 0, 0, 0 };
    for (qsizetype i = 0; i < points.size(); ++i) {
        const std::optional<std::array<double, 2>> p = d->fromNormalized(points[i]);
        if (!p) {
            qWarning("TextAnnotation::setCalloutPoints: a point lies outside PDF space; nothing changed");
            return;
        }
        // Point i fills the slots 2i and 2i + 1: the second of three points goes to c[2] and c[3].
        c[2 * i] = (*p)[0];
        c[2 * i + 1] = (*p)[1];
    }
    if (points.size() == 3) {
        AnnotCalloutMultiLine line(c[0], c[1], c[2], c[3], c[4], c[5]);
        freeText->setCalloutLine(&line);
    } else {
        AnnotCalloutLine line(c[0], c[1], c[2], c[3]);
        freeText->setCalloutLine(&line);
    }
}

TextAnnotation::InplaceIntent TextAnnotation::inplaceIntent() const
{
    const auto *d = static_cast<const TextAnnotationPrivate *>(d_ptr);
    if (!d->coreAnnot) {
        return d->inplaceIntent;
    }
    const auto *freeText = coreAs<AnnotFreeText>(d);
    // A note has no intent and reports Unknown.
    return freeText ? static_cast<InplaceIntent>(freeText->getIntent()) : Unknown;
}

void TextAnnotation::setInplaceIntent(InplaceIntent intent)
{
    auto *d = static_cast<TextAnnotationPrivate *>(d_ptr);
    // The value is cast to the native enum below, so anything but the three known intents is
    // refused. Unlike the alignment, it is not replaced by a default.
    if (intent != Unknown && intent != Callout && intent != TypeWriter) {
        qWarning("TextAnnotation::setInplaceIntent: %d is no free-text intent; nothing changed", static_cast<int>(intent));
        return;
    }
    if (!d->coreAnnot) {
        d->inplaceIntent = intent;
        return;
    }
    if (auto *freeText = writableAs<AnnotFreeText>(d)) {
        freeText->setIntent(static_cast<AnnotFreeText::AnnotFreeTextIntent>(intent));
    }
}

Annotation *createTextAnnotationWrapper(::Annot *annot, ::Page *, DocumentData *)
{
    // Just the kind is taken from the native annotation. The new private object is not tied to it
    // here, and until coreAnnot is set the getters answer from its own fields.
    const TextAnnotation::TextType type = annot->getType() == ::Annot::typeText ? TextAnnotation::Linked : TextAnnotation::InPlace;
    return new TextAnnotation(*new TextAnnotationPrivate(type));
}

}
