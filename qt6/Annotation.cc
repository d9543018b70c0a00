/*
 * Gives an annotation two states behind one set of accessors: while detached its values sit in the
 * AnnotationPrivate record, and once tieToNativeAnnot has set coreAnnot the accessors convert to
 * and from the core annotation instead. Several wrappers can share one record by reference count,
 * so state belongs to the record and not to the wrapper. Tying comes first, then
 * applyPendingProperties replays stored values through the ordinary setters. Tied setters ask
 * canWrite before they change the core annotation. Free functions translate flags, colours, dates
 * and strings between Qt and core forms, while Style and Popup are copy-on-write values passed in
 * and out.
 */
#include "qt6/Annotation.h"

#include <cmath>
#include <ctime>

#include <QDebug>

#include "annotations/Annot.h"
#include "annotations/AnnotBorder.h"
#include "annotations/AnnotColor.h"
#include "annotations/AnnotFreeText.h"
#include "annotations/AnnotGeometry.h"
#include "annotations/AnnotMarkup.h"
#include "annotations/AnnotText.h"
#include "base/DateInfo.h"
#include "base/UTF.h"
#include "syntax/Dict.h"
#include "qt6/AnnotationPrivate.h"
#include "qt6/Conversions.h"

namespace Veldrin {

// ---- Style and Popup ----

class AnnotationStylePrivate : public QSharedData
{
public:
    // Starts as an invalid QColor, which stands for "no colour": colorToAnnotColor turns it into
    // null, so applying an untouched Style clears the annotation's colour.
    QColor color;
    double opacity = 1.0;
    double width = 1.0;
    Annotation::LineStyle lineStyle = Annotation::Solid;
    double xCorners = 0.0;
    double yCorners = 0.0;
    QList<double> dashArray { 3.0 };
    Annotation::LineEffect lineEffect = Annotation::Cloudy;
    double effectIntensity = 1.0;
};

// Copies share one record through QSharedDataPointer. The copy and destroy members are defaulted
// here, not in the header, because they need the complete AnnotationStylePrivate.
Annotation::Style::Style() : d(new AnnotationStylePrivate) { }
Annotation::Style::Style(const Style &other) = default;
Annotation::Style &Annotation::Style::operator=(const Style &other) = default;
Annotation::Style::~Style() = default;

QColor Annotation::Style::color() const { return d->color; }
// In a non-const method d-> first detaches a shared record, so a change to one copy of a Style
// does not show in the others. The other setters of Style and Popup rely on the same.
void Annotation::Style::setColor(const QColor &color) { d->color = color; }
double Annotation::Style::opacity() const { return d->opacity; }
void Annotation::Style::setOpacity(double opacity) { d->opacity = opacity; }
double Annotation::Style::width() const { return d->width; }
void Annotation::Style::setWidth(double width) { d->width = width; }
Annotation::LineStyle Annotation::Style::lineStyle() const { return d->lineStyle; }
void Annotation::Style::setLineStyle(LineStyle style) { d->lineStyle = style; }
double Annotation::Style::xCorners() const { return d->xCorners; }
void Annotation::Style::setXCorners(double radius) { d->xCorners = radius; }
double Annotation::Style::yCorners() const { return d->yCorners; }
void Annotation::Style::setYCorners(double radius) { d->yCorners = radius; }
// The reference points into the shared record, so it must not outlive this Style or be kept across
// a change to it.
const QList<double> &Annotation::Style::dashArray() const { return d->dashArray; }
void Annotation::Style::setDashArray(const QList<double> &array) { d->dashArray = array; }
Annotation::LineEffect Annotation::Style::lineEffect() const { return d->lineEffect; }
void Annotation::Style::setLineEffect(LineEffect effect) { d->lineEffect = effect; }
double Annotation::Style::effectIntensity() const { return d->effectIntensity; }
void Annotation::Style::setEffectIntensity(double intens) { d->effectIntensity = intens; }

class AnnotationPopupPrivate : public QSharedData
{
public:
    // -1 means that there is no pop-up information; Annotation::popup() reports real flags as zero
    // or more.
    int flags = -1;
    QRectF geometry;
    QString title;
    QString summary;
    QString text;
};

Annotation::Popup::Popup() : d(new AnnotationPopupPrivate) { }
Annotation::Popup::Popup(const Popup &other) = default;
Annotation::Popup &Annotation::Popup::operator=(const Popup &other) = default;
Annotation::Popup::~Popup() = default;

int Annotation::Popup::flags() const { return d->flags; }
void Annotation::Popup::setFlags(int flags) { d->flags = flags; }
QRectF Annotation::Popup::geometry() const { return d->geometry; }
void Annotation::Popup::setGeometry(const QRectF &geom) { d->geometry = geom; }
QString Annotation::Popup::title() const { return d->title; }
void Annotation::Popup::setTitle(const QString &title) { d->title = title; }
QString Annotation::Popup::summary() const { return d->summary; }
void Annotation::Popup::setSummary(const QString &summary) { d->summary = summary; }
QString Annotation::Popup::text() const { return d->text; }
void Annotation::Popup::setText(const QString &text) { d->text = text; }

// ---- AnnotationAppearance ----

class AnnotationAppearancePrivate
{
public:
    AnnotationAppearancePrivate(Object &&object, const PDFDoc *document) : appearance(std::move(object)), document(document) { }

    Object appearance;
    // The document whose objects the appearance names; only compared.
    const PDFDoc *document;
};

// Takes ownership of the record and deletes it in the destructor; copying is disabled in the
// header, so there is one owner.
AnnotationAppearance::AnnotationAppearance(AnnotationAppearancePrivate *annotationAppearancePrivate) : d(annotationAppearancePrivate) { }

AnnotationAppearance::~AnnotationAppearance()
{
    delete d;
}

// ---- conversions ----

namespace {

// The core flags that have a counterpart in Annotation::Flag. toCoreAnnotFlags rebuilds just these
// bits, so a flag newly handled there must be added here too, or it could be set but not cleared.
constexpr unsigned int mappedCoreFlags =
        Annot::flagHidden | Annot::flagPrint | Annot::flagNoZoom | Annot::flagNoRotate | Annot::flagReadOnly | Annot::flagLocked | Annot::flagToggleNoView;

// Gives null for an invalid date, which the date setters pass on to the core as "no date".
// Precision is whole seconds; milliseconds are dropped.
std::unique_ptr<GooString> dateString(const QDateTime &date)
{
    if (!date.isValid()) {
        return nullptr;
    }
    const time_t seconds = static_cast<time_t>(date.toSecsSinceEpoch());
    return timeToDateString(&seconds);
}

// False as soon as one value is NaN or infinite; true for an empty list.
bool allFinite(std::initializer_list<double> values)
{
    for (const double v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

}

// Most bits map one to one, but printing is inverted and read-only yields two flags. Core flags of
// 0 read as NoPrint (0x8); flagPrint with flagReadOnly reads as NoWrite | NoDelete (0x30).
int fromCoreAnnotFlags(unsigned int coreFlags)
{
    int flags = 0;
    if (coreFlags & Annot::flagHidden) {
        flags |= Annotation::Hidden;
    }
    if (coreFlags & Annot::flagNoZoom) {
        flags |= Annotation::NoZoom;
    }
    if (coreFlags & Annot::flagNoRotate) {
        flags |= Annotation::NoRotate;
    }
    if (!(coreFlags & Annot::flagPrint)) {
        flags |= Annotation::NoPrint;
    }
    if (coreFlags & Annot::flagReadOnly) {
        flags |= Annotation::NoWrite | Annotation::NoDelete;
    }
    if (coreFlags & Annot::flagLocked) {
        flags |= Annotation::NoDelete;
    }
    if (coreFlags & Annot::flagToggleNoView) {
        flags |= Annotation::ToggleView;
    }
    return flags;
}

// The core argument is the annotation's present flag word. It supplies the bits that have no
// counterpart in Annotation::Flag, and it decides whether NoDelete needs a lock of its own.
unsigned int toCoreAnnotFlags(int flags, unsigned int core)
{
    // Clear just the mapped bits and set them again below from flags; the rest pass through
    // unchanged.
    unsigned int result = core & ~mappedCoreFlags;
    if (flags & Annotation::Hidden) {
        result |= Annot::flagHidden;
    }
    if (flags & Annotation::NoZoom) {
        result |= Annot::flagNoZoom;
    }
    if (flags & Annotation::NoRotate) {
        result |= Annot::flagNoRotate;
    }
    // Inverted, as in fromCoreAnnotFlags: flags of 0 produce an annotation that prints.
    if (!(flags & Annotation::NoPrint)) {
        result |= Annot::flagPrint;
    }
    if (flags & Annotation::NoWrite) {
        result |= Annot::flagReadOnly;
    }
    // Read-only alone reads back as NoDelete too: such a NoDelete does not
    // add Locked, so that writing back what flags() read, or clearing just
    // NoWrite, changes just that.
    if ((flags & Annotation::NoDelete) && ((core & Annot::flagLocked) || !(core & Annot::flagReadOnly))) {
        // On an annotation that is neither read-only nor locked, NoDelete lands here and adds
        // Locked. With flagReadOnly alone set, writing back the 0x30 that was read skips this and
        // leaves just flagReadOnly.
        result |= Annot::flagLocked;
    }
    if (flags & Annotation::ToggleView) {
        result |= Annot::flagToggleNoView;
    }
    return result;
}

// Null and transparent stay distinct here: null gives an invalid QColor, transparent a valid one
// with alpha 0. colorToAnnotColor maps both back to null.
QColor annotColorToColor(const AnnotColor *color)
{
    if (!color) {
        return QColor();
    }
    const double *v = color->getValues();
    switch (color->getSpace()) {
    case AnnotColor::colorTransparent:
        return Qt::transparent;
    case AnnotColor::colorGray:
        return QColor::fromRgbF(static_cast<float>(v[0]), static_cast<float>(v[0]), static_cast<float>(v[0]));
    case AnnotColor::colorRGB:
        return QColor::fromRgbF(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
    case AnnotColor::colorCMYK:
        return QColor::fromCmykF(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]), static_cast<float>(v[3]));
    }
    return QColor();
}

// Null means "no colour" to setStyle. HSV and HSL colours are stored as RGB, while CMYK keeps its
// four components. Alpha counts only when it is 0; a partly transparent colour loses it, as
// opacity travels separately in Style.
std::unique_ptr<AnnotColor> colorToAnnotColor(const QColor &color)
{
    if (!color.isValid() || color.alpha() == 0) {
        return nullptr;
    }
    switch (color.spec()) {
    case QColor::Rgb:
    case QColor::Hsv:
    case QColor::Hsl:
        return std::make_unique<AnnotColor>(color.redF(), color.greenF(), color.blueF());
    case QColor::Cmyk:
        return std::make_unique<AnnotColor>(color.cyanF(), color.magentaF(), color.yellowF(), color.blackF());
    case QColor::Invalid:
    case QColor::ExtendedRgb:
        break;
    }
    return nullptr;
}

// Uses one byte per character as long as pdfDocEncoding covers the whole text; the first character
// it lacks sends the entire string to QStringToUnicodeGooString, so the two forms are not mixed.
// An empty string gives an empty GooString.
std::unique_ptr<GooString> QStringToPdfTextString(const QString &s)
{
    std::string bytes;
    bytes.reserve(static_cast<size_t>(s.size()));
    for (const QChar c : s) {
        // -1 marks "not found". U+0000 is kept from matching, so a zero entry in the table cannot
        // pass for a real character.
        int code = -1;
        for (int b = 0; b < 256; ++b) {
            if (pdfDocEncoding[b] == c.unicode() && c.unicode() != 0) {
                code = b;
                break;
            }
        }
        if (code < 0) {
            return QStringToUnicodeGooString(s);
        }
        bytes.push_back(static_cast<char>(code));
    }
    // Bytes that happen to start like a byte-order mark would read back as
    // UTF-16.
    if (bytes.size() >= 2 && ((bytes[0] == '\xfe' && bytes[1] == '\xff') || (bytes[0] == '\xff' && bytes[1] == '\xfe'))) {
        // For example, text that begins with U+00FE U+00FF encodes to the bytes FE FF, which is
        // the UTF-16 big-endian mark.
        return QStringToUnicodeGooString(s);
    }
    return std::make_unique<GooString>(bytes);
}

// ---- AnnotationPrivate ----

AnnotationPrivate::AnnotationPrivate() = default;

// Runs when the last wrapper lets go of the record. It deletes the stored revision wrappers and
// returns the reference that tieToNativeAnnot took.
AnnotationPrivate::~AnnotationPrivate()
{
    qDeleteAll(revisions);
    if (coreAnnot) {
        coreAnnot->decRefCnt();
    }
}

// Moves the record from detached to tied, once: a second call is reported and keeps the first
// annotation. The record holds its own reference on annot, which must not be null.
void AnnotationPrivate::tieToNativeAnnot(::Annot *annot, ::Page *page, DocumentData *doc)
{
    if (coreAnnot) {
        error(ioError, -1, "Annotation is already tied");
        return;
    }
    coreAnnot = annot;
    corePage = page;
    documentData = doc;
    coreAnnot->incRefCnt();
}

// False while detached, and also for a record marked onPage whose core annotation reports page
// number 0. Setters test coreAnnot first, so a detached annotation still stores its values in the
// record.
bool AnnotationPrivate::canWrite() const
{
    return coreAnnot && !(onPage && coreAnnot->getPageNum() == 0);
}

// Static so that it accepts a null record; { -1, -1 } stands for "no core object".
Ref AnnotationPrivate::coreObjectRef(const AnnotationPrivate *d)
{
    if (!d || !d->coreAnnot) {
        return Ref { -1, -1 };
    }
    return d->coreAnnot->getRef();
}

// Must run after tieToNativeAnnot: the setters used here reach the core annotation only when
// coreAnnot is set. Going through a wrapper gives pending values the same conversions and checks
// as later changes. Boundary, pop-up and appearance are not applied here.
void AnnotationPrivate::applyPendingProperties()
{
    std::unique_ptr<Annotation> alias(createAliasWrapper());
    if (!alias) {
        return;
    }
    alias->setAuthor(author);
    alias->setContents(contents);
    alias->setUniqueName(uniqueName);
    alias->setModificationDate(modificationDate);
    alias->setCreationDate(creationDate);
    alias->setFlags(Annotation::Flags::fromInt(flags));
    alias->setStyle(style);
    // Once tied, revisions() looks for replies on the page, so the stored wrappers are released.
    qDeleteAll(revisions);
    revisions.clear();
    alias.reset();
    // The getters now read the core annotation, so these copies would only hold memory.
    author.clear();
    contents.clear();
    uniqueName.clear();
}

// ---- Annotation ----

Annotation::Annotation(AnnotationPrivate &dd) : d_ptr(&dd)
{
    // Counts this wrapper on the shared record; the destructor undoes it.
    d_ptr->ref.ref();
}

Annotation::~Annotation()
{
    // deref() returns false when the count reaches zero, so only the last wrapper deletes the
    // record.
    if (!d_ptr->ref.deref()) {
        delete d_ptr;
    }
}

QString Annotation::author() const
{
    const AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        return d->author;
    }
    const auto *markup = dynamic_cast<const AnnotMarkup *>(d->coreAnnot);
    // Only markup annotations carry a label; other kinds report a null string, and setAuthor
    // leaves them unchanged.
    return markup ? UnicodeParsedString(markup->getLabel()) : QString();
}

void Annotation::setAuthor(const QString &author)
{
    AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        d->author = author;
        return;
    }
    auto *markup = dynamic_cast<AnnotMarkup *>(d->coreAnnot);
    if (markup && d->canWrite()) {
        markup->setLabel(QStringToUnicodeGooString(author));
    }
}

QString Annotation::contents() const
{
    const AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        return d->contents;
    }
    return UnicodeParsedString(d->coreAnnot->getContents());
}

void Annotation::setContents(const QString &contents)
{
    AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        d->contents = contents;
        return;
    }
    if (!d->canWrite()) {
        return;
    }
    d->coreAnnot->setContents(QStringToUnicodeGooString(contents));
    // Must follow the write above, so that the text-specific code finds the new contents in the
    // core annotation.
    if (subType() == AText) {
        textAnnotationContentsChanged(d);
    }
}

QString Annotation::uniqueName() const
{
    const AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        return d->uniqueName;
    }
    return UnicodeParsedString(d->coreAnnot->getName());
}

void Annotation::setUniqueName(const QString &uniqueName)
{
    AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        d->uniqueName = uniqueName;
        return;
    }
    if (d->canWrite()) {
        // The string stays owned here and is freed at the end of the block; setName is only lent
        // the pointer. Unlike author and contents, the name takes the single-byte form where it
        // can.
        std::unique_ptr<GooString> name = QStringToPdfTextString(uniqueName);
        d->coreAnnot->setName(name.get());
    }
}

QDateTime Annotation::modificationDate() const
{
    const AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        return d->modificationDate;
    }
    const GooString *modified = d->coreAnnot->getModified();
    return modified ? convertDate(modified->c_str()) : QDateTime();
}

void Annotation::setModificationDate(const QDateTime &date)
{
    AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        d->modificationDate = date;
        return;
    }
    if (d->canWrite()) {
        d->coreAnnot->setModified(dateString(date));
    }
}

QDateTime Annotation::creationDate() const
{
    const AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        return d->creationDate;
    }
    const auto *markup = dynamic_cast<const AnnotMarkup *>(d->coreAnnot);
    if (markup && markup->getDate()) {
        return convertDate(markup->getDate()->c_str());
    }
    // Annotations that are not markup, or have no date of their own, report the modification date
    // instead.
    return modificationDate();
}

void Annotation::setCreationDate(const QDateTime &date)
{
    AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        d->creationDate = date;
        return;
    }
    auto *markup = dynamic_cast<AnnotMarkup *>(d->coreAnnot);
    if (markup && d->canWrite()) {
        markup->setDate(dateString(date));
    }
}

int Annotation::flags() const
{
    const AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        return d->flags;
    }
    return fromCoreAnnotFlags(d->coreAnnot->getFlags());
}

void Annotation::setFlags(Flags flags)
{
    AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        d->flags = flags.toInt();
        return;
    }
    if (d->canWrite()) {
        // The current core flags go in as well, so bits that Annotation::Flag cannot express
        // survive the change.
        d->coreAnnot->setFlags(toCoreAnnotFlags(flags.toInt(), d->coreAnnot->getFlags()));
    }
}

// Converts two opposite corners and sorts them, because the conversion can swap which one is left
// or top. Corners that convert to (0.2, 0.9) and (0.6, 0.7) give x 0.2, y 0.7, width 0.4, height
// 0.2.
QRectF Annotation::boundary() const
{
    const AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        return d->boundary;
    }
    const PDFRectangle *rect = d->coreAnnot->getRectPtr();
    const QPointF a = d->toNormalized(rect->x1, rect->y1);
    const QPointF b = d->toNormalized(rect->x2, rect->y2);
    return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
}

void Annotation::setBoundary(const QRectF &boundary)
{
    AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        d->boundary = boundary;
        return;
    }
    // The boundary read back is a conversion of the stored rectangle, and
    // converting it again need not give the same bits: equal is no change.
    if (!d->canWrite() || boundary == this->boundary()) {
        // QRectF compares approximately, so a difference in just the last digits also ends here.
        return;
    }
    const std::optional<PDFRectangle> rect = AnnotationPrivate::rectToPdfRectangle(d->corePage, boundary, fromCoreAnnotFlags(d->coreAnnot->getFlags()));
    if (!rect) {
        qWarning("Veldrin::Annotation::setBoundary: the rectangle is not finite");
        return;
    }
    // A second check, now exact and in page coordinates: a boundary that converts to the stored
    // rectangle does not touch the annotation.
    const PDFRectangle *current = d->coreAnnot->getRectPtr();
    if (rect->x1 != current->x1 || rect->y1 != current->y1 || rect->x2 != current->x2 || rect->y2 != current->y2) {
        d->coreAnnot->setRect(*rect);
    }
}

Annotation::Style Annotation::style() const
{
    const AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        return d->style;
    }
    // Begins with the defaults, so whatever the core annotation lacks keeps them: opacity 1, width
    // 1, solid line. The colour is the exception, as it is overwritten even when there is none.
    Style s;
    const ::Annot *annot = d->coreAnnot;
    s.setColor(annotColorToColor(annot->getColor()));
    if (const auto *markup = dynamic_cast<const AnnotMarkup *>(annot)) {
        s.setOpacity(markup->getOpacity());
    }
    if (const AnnotBorder *border = annot->getBorder()) {
        // Only the array form of a border holds corner radii; for other forms they stay 0.
        if (border->borderKind() == AnnotBorder::typeArray) {
            const auto *array = static_cast<const AnnotBorderArray *>(border);
            s.setXCorners(array->getHorizontalCorner());
            s.setYCorners(array->getVerticalCorner());
        }
        s.setWidth(border->lineWidth());
        const int styleNumber = static_cast<int>(border->lineStyle());
        // LineStyle values are single bits, so the core's number becomes a shift: 0 gives 1
        // (Solid), 1 gives 2 (Dashed), 4 gives 16 (Underline). The range test avoids an undefined
        // shift; numbers outside it give 0, which is none of the enumerators.
        s.setLineStyle(static_cast<LineStyle>(styleNumber >= 0 && styleNumber < 32 ? 1 << styleNumber : 0));
        const std::vector<double> &dash = border->dashPattern();
        s.setDashArray(QList<double>(dash.begin(), dash.end()));
    }
    // Looked up for squares, circles and free text; other types keep the default effect of a new
    // Style.
    const AnnotBorderEffect *effect = nullptr;
    if (annot->getType() == ::Annot::typeSquare || annot->getType() == ::Annot::typeCircle) {
        if (const auto *geometry = dynamic_cast<const AnnotGeometry *>(annot)) {
            effect = geometry->getBorderEffect();
        }
    } else if (annot->getType() == ::Annot::typeFreeText) {
        if (const auto *freeText = dynamic_cast<const AnnotFreeText *>(annot)) {
            effect = freeText->getBorderEffect();
        }
    }
    if (effect) {
        s.setLineEffect(static_cast<LineEffect>(effect->getEffectType()));
        s.setEffectIntensity(effect->getIntensity());
    }
    return s;
}

// On a tied annotation this writes the colour, the opacity for markup annotations, and the
// border's width and corner radii.
void Annotation::setStyle(const Style &style)
{
    AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        d->style = style;
        return;
    }
    if (!d->canWrite()) {
        return;
    }
    // Checked before the first write, so a refused style leaves the annotation wholly unchanged
    // rather than half applied.
    if (!allFinite({ style.opacity(), style.width(), style.xCorners(), style.yCorners() })) {
        qWarning("Veldrin::Annotation::setStyle: a value is not finite");
        return;
    }
    ::Annot *annot = d->coreAnnot;
    std::unique_ptr<AnnotColor> color = colorToAnnotColor(style.color());
    // Noted before the move, because afterwards color is null in either case.
    const bool clears = !color;
    annot->setColor(std::move(color));
    // The core drops a cleared colour in memory only; the saved entry must go too.
    if (clears && annot->getDict()->hasKey("C")) {
        annot->update("C", Object::null());
    }
    if (auto *markup = dynamic_cast<AnnotMarkup *>(annot)) {
        markup->setOpacity(style.opacity());
    }
    // The border is replaced as a whole by a new array border, not edited in place.
    auto border = std::make_unique<AnnotBorderArray>();
    border->assignWidth(style.width());
    border->setHorizontalCorner(style.xCorners());
    border->setVerticalCorner(style.yCorners());
    annot->setBorder(std::move(border));
}

// For a tied annotation the values come from the pop-up window if there is one. A text annotation
// without one falls back on its own boundary, and other kinds report flags of -1 with an empty
// geometry. Title and text stay empty.
Annotation::Popup Annotation::popup() const
{
    const AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        return d->popup;
    }
    Popup w;
    const ::Annot *annot = d->coreAnnot;
    const AnnotPopup *popup = nullptr;
    if (const auto *markup = dynamic_cast<const AnnotMarkup *>(annot)) {
        w.setSummary(UnicodeParsedString(markup->getSubject()));
        popup = markup->getPopup();
    }
    int flags = -1;
    if (popup) {
        const PDFRectangle *rect = popup->getRectPtr();
        const QPointF a = d->toNormalized(rect->x1, rect->y1);
        const QPointF b = d->toNormalized(rect->x2, rect->y2);
        w.setGeometry(QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y())));
        flags = 0;
        // A closed window counts as hidden. The bits used here equal Annotation::Hidden (0x1),
        // NoZoom (0x2) and NoRotate (0x4).
        if (!popup->getOpen() || (popup->getFlags() & ::Annot::flagHidden)) {
            flags |= 0x1;
        }
        if (popup->getFlags() & ::Annot::flagNoZoom) {
            flags |= 0x2;
        }
        if (popup->getFlags() & ::Annot::flagNoRotate) {
            flags |= 0x4;
        }
    }
    if (annot->getType() == ::Annot::typeText) {
        if (!popup) {
            w.setGeometry(boundary());
            // Replaces -1 before the open state is added: -1 has all its bits set, so OR-ing 0x1
            // into it would change nothing.
            flags = 0;
        }
        const auto *text = dynamic_cast<const AnnotText *>(annot);
        if (text && !text->getOpen()) {
            flags |= 0x1;
        }
    }
    w.setFlags(flags);
    return w;
}

void Annotation::setPopup(const Popup &popup)
{
    AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        d->popup = popup;
    }
}

// Only a markup annotation that replies to another can be Reply or Group; anything else tied is
// Root.
Annotation::RevScope Annotation::revisionScope() const
{
    const AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        return static_cast<RevScope>(d->revisionScope);
    }
    const auto *markup = dynamic_cast<const AnnotMarkup *>(d->coreAnnot);
    if (markup && markup->isInReplyTo()) {
        return markup->getReplyTo() == replyTypeGroup ? Group : Reply;
    }
    return Root;
}

Annotation::RevType Annotation::revisionType() const
{
    const AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        return static_cast<RevType>(d->revisionType);
    }
    const auto *text = dynamic_cast<const AnnotText *>(d->coreAnnot);
    if (text && text->isInReplyTo()) {
        const int state = static_cast<int>(text->getState());
        if (state >= AnnotText::stateMarked && state <= AnnotText::stateCompleted) {
            // RevType values are single bits starting at 2: state number 1 gives 2 (Marked) and 6
            // gives 64 (Completed). States outside the tested range fall through to None.
            return static_cast<RevType>(2 << (state - 1));
        }
    }
    return None;
}

// The caller owns the returned wrappers in both cases. Detached, they are new wrappers made from
// the stored revisions, which remain with the record; tied, the page is searched anew at each
// call.
std::vector<std::unique_ptr<Annotation>> Annotation::revisions() const
{
    const AnnotationPrivate *d = d_func();
    std::vector<std::unique_ptr<Annotation>> result;
    if (!d->coreAnnot) {
        for (Annotation *revision : d->revisions) {
            result.emplace_back(revision->d_ptr->createAliasWrapper());
        }
        return result;
    }
    // The search goes by object number, so an annotation without a reference yields an empty list.
    if (d->coreAnnot->getHasRef()) {
        return AnnotationPrivate::wrapPageAnnotations(d->corePage, d->documentData, {}, d->coreAnnot->getRef().num);
    }
    return result;
}

std::unique_ptr<AnnotationAppearance> Annotation::annotationAppearance() const
{
    const AnnotationPrivate *d = d_func();
    if (!d->coreAnnot) {
        // A null object with no document: setAnnotationAppearance on a tied annotation ignores it,
        // because it is not a stream.
        return std::make_unique<AnnotationAppearance>(new AnnotationAppearancePrivate(Object::null(), nullptr));
    }
    return std::make_unique<AnnotationAppearance>(new AnnotationAppearancePrivate(d->coreAnnot->getAppearance(), d->coreAnnot->getDoc()));
}

void Annotation::setAnnotationAppearance(const AnnotationAppearance &annotationAppearance)
{
    AnnotationPrivate *d = d_func();
    const AnnotationAppearancePrivate *a = annotationAppearance.d;
    if (!d->coreAnnot) {
        // Kept with its document and without checks, since a detached annotation has no document
        // yet to compare with.
        d->annotationAppearance = a->appearance.copy();
        d->appearanceDocument = a->document;
        return;
    }
    if (!d->canWrite()) {
        return;
    }
    if (!a->appearance.isStream()) {
        return;
    }
    // References inside an appearance are object numbers of its own document; in another one they
    // would name unrelated objects.
    if (a->document != d->coreAnnot->getDoc()) {
        qWarning("Veldrin::Annotation::setAnnotationAppearance: the appearance belongs to another document");
        return;
    }
    // Passes a copy, so the caller's AnnotationAppearance stays usable for further annotations.
    d->coreAnnot->setNewAppearance(a->appearance.copy());
}

}
