#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSharedData>
#include <QString>

#include "annotations/AnnotColor.h"
#include "annotations/AnnotPath.h"
#include "document/PDFRectangle.h"
#include "qt6/Annotation.h"
#include "qt6/Export.h"
#include "syntax/Object.h"

class Annot;
class GooString;
class Page;
class PDFDoc;
// Core types of the media records.
class FormFieldSignature;

// Core classes of the kinds' records.
class AnnotStampImageHelper;

namespace Veldrin {

class DocumentData;
class Link;

// A six-entry transform (a0 … a5): x' = a0 x + a2 y + a4, y' = a1 x + a3 y + a5.
using AnnotationTransform = std::array<double, 6>;

// The state of one or more alias wrappers (the atomic QSharedData count is
// the number of wrappers). The order of the fields and of the virtual
// operations is shared with the kinds' records and pinned by a test.
class VELDRIN_QT6_EXPORT AnnotationPrivate : public QSharedData
{
public:
    AnnotationPrivate();
    virtual ~AnnotationPrivate();
    AnnotationPrivate(const AnnotationPrivate &) = delete;
    AnnotationPrivate &operator=(const AnnotationPrivate &) = delete;

    // A new wrapper of the record's own kind on this record; the caller owns it.
    virtual Annotation *createAliasWrapper() = 0;
    // Builds the core annotation of the kind on page from the pending values
    // and ties the record to it (calling applyPendingProperties); null for
    // kinds that create none.
    virtual ::Annot *createNativeAnnot(::Page *destPage, DocumentData *doc) = 0;

    // Pushes the pending author, contents, unique name, dates, flags and
    // style into the just-created core annotation, then drops the pending
    // strings and revisions.
    void applyPendingProperties();

    // The transform from PDF user space of the tied annotation into
    // normalised page space (an annotation with NoRotate on a rotated page
    // keeps its top-left corner and its unrotated size).
    AnnotationTransform pageToNormalizedTransform() const;
    // The normalised point of a PDF point under the annotation transform.
    QPointF toNormalized(double x, double y) const;
    // A normalised point back in PDF user space under the inverse of the
    // annotation transform; (0, 0) with a warning for a singular transform,
    // nullopt for a non-finite point.
    std::optional<std::array<double, 2>> fromNormalized(const QPointF &point) const;
    // The matrix M of a page: its crop box, as displayed with rotation, on
    // the unit square.
    static AnnotationTransform normalizationFromPageState(const ::Page *page, int rotation);
    // A normalised rectangle in PDF user space; flags are Annotation::Flag
    // bits (NoRotate anchors the unrotated size at the corner). nullopt for a
    // non-finite rectangle, which the callers refuse.
    static std::optional<PDFRectangle> rectToPdfRectangle(const ::Page *page, const QRectF &rect, int flags);
    // A new core path of the points mapped back with the inverse annotation
    // transform; null when a point is not finite.
    std::unique_ptr<AnnotPath> pointsToAnnotPath(const QList<QPointF> &points) const;

    // Owned wrappers of the page's annotations whose kind is in subtypes
    // (all when empty) and that reply to the object parentId (-1: the
    // annotations that reply to nothing).
    static std::vector<std::unique_ptr<Annotation>> wrapPageAnnotations(::Page *page, DocumentData *doc, const QSet<Annotation::SubType> &subtypes, int parentId);
    // Page::addAnnotation. False, with a report and nothing changed, when the
    // annotation cannot be added.
    static bool tieToPage(::Page *page, DocumentData *doc, const Annotation *annotation);
    // Page::removeAnnotation: takes the core annotation off the page and
    // deletes the wrapper. Nothing happens (but a report) for a wrapper that
    // is not tied to this page.
    static void untieFromPage(::Page *page, const Annotation *annotation);
    // The object of the tied core annotation, (-1, -1) while detached.
    static Ref coreObjectRef(const AnnotationPrivate *d);
    // Defined with the screen and widget kinds.
    static std::unique_ptr<Link> lookupAdditionalAction(const AnnotationPrivate *d, Annotation::AdditionalActionType type);

    // Ties the record to a core annotation (one reference taken); reports
    // "Annotation is already tied" when it is tied already.
    void tieToNativeAnnot(::Annot *annot, ::Page *page, DocumentData *doc);
    // For createNativeAnnot: the record takes over the reference that the
    // new core annotation was constructed with.
    void adoptNativeAnnot(::Annot *annot, ::Page *page, DocumentData *doc);
    // True when the record may write to its core annotation: tied and not
    // removed from its page since (through this or any other wrapper).
    bool canWrite() const;

    QString author;
    QString contents;
    QString uniqueName;
    QDateTime modificationDate;
    QDateTime creationDate;
    int flags = 0;
    QRectF boundary;
    Annotation::Style style;
    Annotation::Popup popup;
    int revisionScope = 0;
    int revisionType = 1;
    QList<Annotation *> revisions;
    ::Annot *coreAnnot = nullptr;
    ::Page *corePage = nullptr;
    DocumentData *documentData = nullptr;
    Object annotationAppearance;
    // Appended after the shared fields: the document annotationAppearance
    // came from, only compared; and whether the core annotation has been on
    // a page since the record was tied (it leaves page 0 when added).
    const PDFDoc *appearanceDocument = nullptr;
    bool onPage = false;
};

// The colour conversions: an invalid QColor for no colour, Qt::transparent
// for a colour without components; null for alpha 0 or a colour without a
// PDF form.
VELDRIN_QT6_EXPORT QColor annotColorToColor(const AnnotColor *color);
VELDRIN_QT6_EXPORT std::unique_ptr<AnnotColor> colorToAnnotColor(const QColor &color);

// Annotation flags between the frontend bits and the core's: only the bits
// the frontend names change, the others (Invisible, NoView, LockedContents)
// stay as they are in `core`.
VELDRIN_QT6_EXPORT int fromCoreAnnotFlags(unsigned int coreFlags);
VELDRIN_QT6_EXPORT unsigned int toCoreAnnotFlags(int flags, unsigned int core);

// How kinds plug in: every kind file defines the factory of its kind. Each
// returns a new, untied wrapper for a core annotation of its subtypes (with
// the kind's snapshots copied), or null to skip it; wrapPageAnnotations
// ties it. Until a kind exists its factory answers null (a weak default).
// qt6-kinds:
Annotation *createTextAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc);      // core 1 text (type 0), 3 free text (type 1)
Annotation *createLineAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc);      // core 4 (type 0), 7, 8 (type 1)
Annotation *createGeomAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc);      // core 5, 6
Annotation *createHighlightAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc); // core 9-12
Annotation *createStampAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc);     // core 13
Annotation *createCaretAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc);     // core 14
Annotation *createInkAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc);       // core 15
// qt6-media:
Annotation *createLinkAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc);           // core 2
Annotation *createFileAttachmentAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc); // core 17
Annotation *createSoundAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc);          // core 18
Annotation *createMovieAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc);          // core 19
Annotation *createWidgetAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc);         // core 20
Annotation *createScreenAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc);         // core 21, null unless a rendition action
Annotation *createRichMediaAnnotationWrapper(::Annot *annot, ::Page *page, DocumentData *doc);      // core 26
// Called by Annotation::setContents after the core contents changed on a
// tied wrapper whose subType() is AText (qt6-kinds: a free-text annotation
// rebuilds its default appearance).
void textAnnotationContentsChanged(AnnotationPrivate *d);

// A PDF text string: PDFDocEncoding bytes when they read back as the same
// text, else FE FF and UTF-16BE.
VELDRIN_QT6_EXPORT std::unique_ptr<GooString> QStringToPdfTextString(const QString &s);

// The kinds' private records.
class TextAnnotationPrivate : public AnnotationPrivate
{
public:
    explicit TextAnnotationPrivate(TextAnnotation::TextType type) : textType(type) { }
    Annotation *createAliasWrapper() override;
    ::Annot *createNativeAnnot(::Page *destPage, DocumentData *doc) override;

    // The default appearance of a tied free text from the font, its size
    // and the text colour; nothing for other annotations.
    void buildDefaultAppearance();

    TextAnnotation::TextType textType;
    QString textIcon = QStringLiteral("Note");
    std::optional<QFont> textFont;
    QColor textColor = Qt::black;
    TextAnnotation::InplaceAlignPosition inplaceAlign = TextAnnotation::InplaceAlignLeft;
    QList<QPointF> calloutPoints;
    TextAnnotation::InplaceIntent inplaceIntent = TextAnnotation::Unknown;
};

class LineAnnotationPrivate : public AnnotationPrivate
{
public:
    explicit LineAnnotationPrivate(LineAnnotation::LineType type) : lineType(type) { }
    Annotation *createAliasWrapper() override;
    ::Annot *createNativeAnnot(::Page *destPage, DocumentData *doc) override;

    enum LineFlag : unsigned char
    {
        Closed = 0x1,
        ShowCaption = 0x2
    };

    QList<QPointF> linePoints;
    LineAnnotation::TermStyle lineStartStyle = LineAnnotation::NoTerm;
    LineAnnotation::TermStyle lineEndStyle = LineAnnotation::NoTerm;
    LineAnnotation::LineType lineType;
    unsigned char lineFlags = 0;
    QColor lineInnerColor;
    double lineLeadingForwardPoint = 0;
    double lineLeadingBackPoint = 0;
    LineAnnotation::LineIntent lineIntent = LineAnnotation::UnknownIntent;
};

class GeomAnnotationPrivate : public AnnotationPrivate
{
public:
    Annotation *createAliasWrapper() override;
    ::Annot *createNativeAnnot(::Page *destPage, DocumentData *doc) override;

    GeomAnnotation::GeomType geomType = GeomAnnotation::InscribedSquare;
    QColor geomInnerColor;
};

class HighlightAnnotationPrivate : public AnnotationPrivate
{
public:
    Annotation *createAliasWrapper() override;
    ::Annot *createNativeAnnot(::Page *destPage, DocumentData *doc) override;

    HighlightAnnotation::HighlightType highlightType = HighlightAnnotation::Highlight;
    QList<HighlightAnnotation::Quad> highlightQuads;
};

class StampAnnotationPrivate : public AnnotationPrivate
{
public:
    Annotation *createAliasWrapper() override;
    ::Annot *createNativeAnnot(::Page *destPage, DocumentData *doc) override;

    // The image as a stamp image object of the tied annotation's document
    // (with a soft mask for the formats that carry alpha); null, reported,
    // when it cannot be stored.
    std::unique_ptr<::AnnotStampImageHelper> makeStampImage(const QImage &image) const;

    QString stampIconName = QStringLiteral("Draft");
    QImage stampCustomImage;
};

class InkAnnotationPrivate : public AnnotationPrivate
{
public:
    Annotation *createAliasWrapper() override;
    ::Annot *createNativeAnnot(::Page *destPage, DocumentData *doc) override;

    QList<QList<QPointF>> inkPaths;
};

class CaretAnnotationPrivate : public AnnotationPrivate
{
public:
    Annotation *createAliasWrapper() override;
    ::Annot *createNativeAnnot(::Page *destPage, DocumentData *doc) override;

    CaretAnnotation::CaretSymbol caretSymbol = CaretAnnotation::NoSymbol;
};

// The records of the kinds whose properties are a snapshot taken when the
// page was wrapped: they create no core annotation.
template<typename Wrapper, typename Record>
class SnapshotAnnotationPrivate : public AnnotationPrivate
{
public:
    Annotation *createAliasWrapper() override { return new Wrapper(static_cast<Record &>(*this)); }
    ::Annot *createNativeAnnot(::Page * /*destPage*/, DocumentData * /*doc*/) override { return nullptr; }
};

class LinkAnnotationPrivate : public SnapshotAnnotationPrivate<LinkAnnotation, LinkAnnotationPrivate>
{
public:
    LinkAnnotationPrivate();
    ~LinkAnnotationPrivate() override;

    std::unique_ptr<Link> linkDestination;
    LinkAnnotation::HighlightMode linkHighlightMode = LinkAnnotation::Invert;
    std::array<QPointF, 4> linkRegion;
};

class FileAttachmentAnnotationPrivate : public SnapshotAnnotationPrivate<FileAttachmentAnnotation, FileAttachmentAnnotationPrivate>
{
public:
    FileAttachmentAnnotationPrivate();
    ~FileAttachmentAnnotationPrivate() override;

    QString icon;
    EmbeddedFile *embfile = nullptr;
};

class SoundAnnotationPrivate : public SnapshotAnnotationPrivate<SoundAnnotation, SoundAnnotationPrivate>
{
public:
    SoundAnnotationPrivate();
    ~SoundAnnotationPrivate() override;

    QString icon;
    SoundObject *sound = nullptr;
};

class MovieAnnotationPrivate : public SnapshotAnnotationPrivate<MovieAnnotation, MovieAnnotationPrivate>
{
public:
    MovieAnnotationPrivate();
    ~MovieAnnotationPrivate() override;

    MovieObject *movie = nullptr;
    QString title;
};

class ScreenAnnotationPrivate : public SnapshotAnnotationPrivate<ScreenAnnotation, ScreenAnnotationPrivate>
{
public:
    ScreenAnnotationPrivate();
    ~ScreenAnnotationPrivate() override;

    LinkRendition *action = nullptr;
    QString title;
};

class WidgetAnnotationPrivate : public SnapshotAnnotationPrivate<WidgetAnnotation, WidgetAnnotationPrivate>
{
};

class RichMediaAnnotationPrivate : public SnapshotAnnotationPrivate<RichMediaAnnotation, RichMediaAnnotationPrivate>
{
public:
    RichMediaAnnotationPrivate();
    ~RichMediaAnnotationPrivate() override;

    RichMediaAnnotation::Settings *settings = nullptr;
    RichMediaAnnotation::Content *content = nullptr;
};

class SignatureAnnotationPrivate : public AnnotationPrivate
{
public:
    SignatureAnnotationPrivate();
    ~SignatureAnnotationPrivate() override;

    Annotation *createAliasWrapper() override;
    // Creates the signature field with its widget through the core's
    // signing entry; null (nothing tied) when that fails.
    ::Annot *createNativeAnnot(::Page *destPage, DocumentData *doc) override;

    QString text;
    QString leftText;
    double fontSize = 10;
    double leftFontSize = 20;
    QColor fontColor = Qt::red;
    QColor borderColor = Qt::red;
    double borderWidth = 1.5;
    QColor backgroundColor = QColor(240, 240, 240);
    QString imagePath;
    QString fieldPartialName;
    ::FormFieldSignature *signatureField = nullptr;
};

}
