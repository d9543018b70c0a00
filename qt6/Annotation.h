#pragma once

#include <memory>
#include <vector>

#include <QColor>
#include <QDateTime>
#include <QFlags>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSharedDataPointer>
#include <QString>

#include "qt6/Export.h"
#include <QFont>
#include <QImage>
#include "qt6/Converter.h"

namespace Veldrin {

class Annotation;
class AnnotationAppearancePrivate;
class AnnotationPopupPrivate;
class AnnotationPrivate;
class AnnotationStylePrivate;

// A copy of an annotation's appearance stream, only passed from one
// annotation to another of the same document.
class VELDRIN_QT6_EXPORT AnnotationAppearance
{
public:
    explicit AnnotationAppearance(AnnotationAppearancePrivate *annotationAppearancePrivate);
    ~AnnotationAppearance();
    AnnotationAppearance(const AnnotationAppearance &) = delete;
    AnnotationAppearance &operator=(const AnnotationAppearance &) = delete;

private:
    AnnotationAppearancePrivate *d;
    friend class Annotation;
    friend class AnnotationPrivate;
};

// An annotation of a page. Detached (made by the application, values held
// in the record) until Page::addAnnotation ties it; tied wrappers read and
// write the document's annotation. Geometry is in normalised page space:
// the displayed page on the unit square, (0, 0) top left. Wrappers must be
// destroyed, and are not used, after their Document is gone.
class VELDRIN_QT6_EXPORT Annotation
{
public:
    enum SubType
    {
        AText = 1,
        ALine = 2,
        AGeom = 3,
        AHighlight = 4,
        AStamp = 5,
        AInk = 6,
        ALink = 7,
        ACaret = 8,
        AFileAttachment = 9,
        ASound = 10,
        AMovie = 11,
        AScreen = 12,
        AWidget = 13,
        ARichMedia = 14
    };

    enum Flag
    {
        Hidden = 0x1,
        NoZoom = 0x2,
        NoRotate = 0x4,
        NoPrint = 0x8,
        NoWrite = 0x10,
        NoDelete = 0x20,
        ToggleView = 0x40
    };
    Q_DECLARE_FLAGS(Flags, Flag)

    enum LineStyle
    {
        Solid = 1,
        Dashed = 2,
        Beveled = 4,
        Inset = 8,
        Underline = 16
    };

    // The core's border effect numbers; a new Style reports 1.
    enum LineEffect
    {
        NoEffect = 0,
        Cloudy = 1
    };

    enum RevScope
    {
        Root = 0,
        Reply = 1,
        Group = 2
    };

    enum RevType
    {
        None = 1,
        Marked = 2,
        Unmarked = 4,
        Accepted = 8,
        Rejected = 16,
        Cancelled = 32,
        Completed = 64
    };

    // The triggers of an annotation's additional actions, numbered as the
    // core numbers them.
    enum AdditionalActionType
    {
        CursorEnteringAction = 0,
        CursorLeavingAction = 1,
        MousePressedAction = 2,
        MouseReleasedAction = 3,
        FocusInAction = 4,
        FocusOutAction = 5,
        PageOpeningAction = 6,
        PageClosingAction = 7,
        PageVisibleAction = 8,
        PageInvisibleAction = 9
    };

    // Border and colour of an annotation; a plain, implicitly shared value.
    class VELDRIN_QT6_EXPORT Style
    {
    public:
        Style();
        Style(const Style &other);
        Style &operator=(const Style &other);
        ~Style();

        QColor color() const;
        void setColor(const QColor &color);
        double opacity() const;
        void setOpacity(double opacity);
        double width() const;
        void setWidth(double width);
        LineStyle lineStyle() const;
        void setLineStyle(LineStyle style);
        double xCorners() const;
        void setXCorners(double radius);
        double yCorners() const;
        void setYCorners(double radius);
        const QList<double> &dashArray() const;
        void setDashArray(const QList<double> &array);
        LineEffect lineEffect() const;
        void setLineEffect(LineEffect effect);
        double effectIntensity() const;
        void setEffectIntensity(double intens);

    private:
        QSharedDataPointer<AnnotationStylePrivate> d;
    };

    // The pop-up window of an annotation; a plain, implicitly shared value.
    class VELDRIN_QT6_EXPORT Popup
    {
    public:
        Popup();
        Popup(const Popup &other);
        Popup &operator=(const Popup &other);
        ~Popup();

        int flags() const;
        void setFlags(int flags);
        QRectF geometry() const;
        void setGeometry(const QRectF &geom);
        QString title() const;
        void setTitle(const QString &title);
        QString summary() const;
        void setSummary(const QString &summary);
        QString text() const;
        void setText(const QString &text);

    private:
        QSharedDataPointer<AnnotationPopupPrivate> d;
    };

    virtual SubType subType() const = 0;
    virtual ~Annotation();
    Annotation(const Annotation &) = delete;
    Annotation &operator=(const Annotation &) = delete;

    QString author() const;
    void setAuthor(const QString &author);
    QString contents() const;
    void setContents(const QString &contents);
    QString uniqueName() const;
    void setUniqueName(const QString &uniqueName);
    QDateTime modificationDate() const;
    void setModificationDate(const QDateTime &date);
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &date);
    int flags() const;
    void setFlags(Flags flags);
    QRectF boundary() const;
    void setBoundary(const QRectF &boundary);
    Style style() const;
    void setStyle(const Style &style);
    Popup popup() const;
    // Has no effect on the document.
    void setPopup(const Popup &popup);
    RevScope revisionScope() const;
    RevType revisionType() const;
    // The annotations of the page that reply to this one; the caller owns them.
    std::vector<std::unique_ptr<Annotation>> revisions() const;
    std::unique_ptr<AnnotationAppearance> annotationAppearance() const;
    // Refused (reported) for an appearance of another document.
    void setAnnotationAppearance(const AnnotationAppearance &annotationAppearance);

protected:
    // Shares dd (one more wrapper on the record).
    explicit Annotation(AnnotationPrivate &dd);
    AnnotationPrivate *d_ptr;

    AnnotationPrivate *d_func() { return d_ptr; }
    const AnnotationPrivate *d_func() const { return d_ptr; }

    friend class AnnotationPrivate;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Annotation::Flags)

// The kinds: text, line, geometry, highlight, stamp, ink, caret.
class TextAnnotationPrivate;
class LineAnnotationPrivate;
class GeomAnnotationPrivate;
class HighlightAnnotationPrivate;
class StampAnnotationPrivate;
class InkAnnotationPrivate;
class CaretAnnotationPrivate;

// Setters that are given a coordinate that is not a finite number, or more
// than maxAnnotationPoints points, change nothing and say so in Qt's log.
constexpr int maxAnnotationPoints = 1000000;

// A note shown as an icon (Linked) or text drawn in place (InPlace, a free
// text in the document).
class VELDRIN_QT6_EXPORT TextAnnotation : public Annotation
{
public:
    enum TextType
    {
        Linked = 0,
        InPlace = 1
    };

    // The core quadding numbers.
    enum InplaceAlignPosition
    {
        InplaceAlignLeft = 0,
        InplaceAlignCenter = 1,
        InplaceAlignRight = 2
    };

    // The core free-text intents.
    enum InplaceIntent
    {
        Unknown = 0,
        Callout = 1,
        TypeWriter = 2
    };

    explicit TextAnnotation(TextType type);
    explicit TextAnnotation(TextAnnotationPrivate &dd);
    ~TextAnnotation() override;
    SubType subType() const override;

    TextType textType() const;
    // Only while detached.
    void setTextType(TextType type);
    QString textIcon() const;
    void setTextIcon(const QString &icon);
    QFont textFont() const;
    void setTextFont(const QFont &font);
    QColor textColor() const;
    void setTextColor(const QColor &color);
    InplaceAlignPosition inplaceAlign() const;
    void setInplaceAlign(InplaceAlignPosition align);
    // (0, 0) for an index outside the callout.
    QPointF calloutPoint(int id) const;
    QList<QPointF> calloutPoints() const;
    // Zero, two or three points; none removes the callout line.
    void setCalloutPoints(const QList<QPointF> &points);
    InplaceIntent inplaceIntent() const;
    void setInplaceIntent(InplaceIntent intent);
};

// A straight line (two points) or a polyline or polygon (any number).
class VELDRIN_QT6_EXPORT LineAnnotation : public Annotation
{
public:
    enum LineType
    {
        StraightLine = 0,
        Polyline = 1
    };

    // The core line-ending styles.
    enum TermStyle
    {
        Square = 0,
        Circle = 1,
        Diamond = 2,
        OpenArrow = 3,
        ClosedArrow = 4,
        NoTerm = 5,
        Butt = 6,
        ROpenArrow = 7,
        RClosedArrow = 8,
        Slash = 9
    };

    enum LineIntent
    {
        UnknownIntent = 0,
        Arrow = 1,
        Dimension = 2,
        PolygonCloud = 3
    };

    explicit LineAnnotation(LineType type);
    explicit LineAnnotation(LineAnnotationPrivate &dd);
    ~LineAnnotation() override;
    SubType subType() const override;

    LineType lineType() const;
    // Only while detached.
    void setLineType(LineType type);
    QList<QPointF> linePoints() const;
    void setLinePoints(const QList<QPointF> &points);
    TermStyle lineStartStyle() const;
    void setLineStartStyle(TermStyle style);
    TermStyle lineEndStyle() const;
    void setLineEndStyle(TermStyle style);
    bool isLineClosed() const;
    void setLineClosed(bool closed);
    QColor lineInnerColor() const;
    void setLineInnerColor(const QColor &color);
    double lineLeadingForwardPoint() const;
    void setLineLeadingForwardPoint(double point);
    double lineLeadingBackPoint() const;
    void setLineLeadingBackPoint(double point);
    bool lineShowCaption() const;
    void setLineShowCaption(bool show);
    LineIntent lineIntent() const;
    void setLineIntent(LineIntent intent);
};

// A square or circle inscribed in the boundary.
class VELDRIN_QT6_EXPORT GeomAnnotation : public Annotation
{
public:
    enum GeomType
    {
        InscribedSquare = 0,
        InscribedCircle = 1
    };

    GeomAnnotation();
    explicit GeomAnnotation(GeomAnnotationPrivate &dd);
    ~GeomAnnotation() override;
    SubType subType() const override;

    GeomType geomType() const;
    void setGeomType(GeomType type);
    QColor geomInnerColor() const;
    void setGeomInnerColor(const QColor &color);
};

// Highlight, squiggly, underline or strike-out over quadrilaterals.
class VELDRIN_QT6_EXPORT HighlightAnnotation : public Annotation
{
public:
    enum HighlightType
    {
        Highlight = 0,
        Squiggly = 1,
        Underline = 2,
        StrikeOut = 3
    };

    // Corners in normalised page space, in drawing order (top left, top
    // right, bottom right, bottom left for upright text). The caps and the
    // feather width stay in the wrapper.
    struct Quad
    {
        QPointF corners[4];
        bool capAtStart = false;
        bool capAtEnd = false;
        double featherWidth = 0;
    };

    HighlightAnnotation();
    explicit HighlightAnnotation(HighlightAnnotationPrivate &dd);
    ~HighlightAnnotation() override;
    SubType subType() const override;

    HighlightType highlightType() const;
    void setHighlightType(HighlightType type);
    QList<Quad> highlightQuads() const;
    void setHighlightQuads(const QList<Quad> &quads);
};

// A rubber stamp: a built-in design by name, or an image.
class VELDRIN_QT6_EXPORT StampAnnotation : public Annotation
{
public:
    StampAnnotation();
    explicit StampAnnotation(StampAnnotationPrivate &dd);
    ~StampAnnotation() override;
    SubType subType() const override;

    QString stampIconName() const;
    void setStampIconName(const QString &name);
    // A null image changes nothing.
    void setStampCustomImage(const QImage &image);
};

// Freehand strokes.
class VELDRIN_QT6_EXPORT InkAnnotation : public Annotation
{
public:
    InkAnnotation();
    explicit InkAnnotation(InkAnnotationPrivate &dd);
    ~InkAnnotation() override;
    SubType subType() const override;

    QList<QList<QPointF>> inkPaths() const;
    void setInkPaths(const QList<QList<QPointF>> &paths);
};

// A text-insertion mark.
class VELDRIN_QT6_EXPORT CaretAnnotation : public Annotation
{
public:
    enum CaretSymbol
    {
        NoSymbol = 0,
        Paragraph = 1
    };

    CaretAnnotation();
    explicit CaretAnnotation(CaretAnnotationPrivate &dd);
    ~CaretAnnotation() override;
    SubType subType() const override;

    CaretSymbol caretSymbol() const;
    void setCaretSymbol(CaretSymbol symbol);
};

// The kinds: link, attachment, sound, movie, screen, widget, signature,
// rich media.
class EmbeddedFile;
class Link;
class LinkRendition;
class MovieObject;
class SoundObject;
class LinkAnnotationPrivate;
class FileAttachmentAnnotationPrivate;
class SoundAnnotationPrivate;
class MovieAnnotationPrivate;
class ScreenAnnotationPrivate;
class WidgetAnnotationPrivate;
class SignatureAnnotationPrivate;
class RichMediaAnnotationPrivate;

// The kinds below copy their own properties from the document once, when the
// page's annotations are wrapped; their setters change only the wrapper, and
// a detached wrapper of them cannot be added to a page. Pointer setters take
// the new object over; the object held before goes back to the caller unless
// a setter says it deletes it.

class VELDRIN_QT6_EXPORT LinkAnnotation : public Annotation
{
public:
    // The core link's highlight effect.
    enum HighlightMode
    {
        NoHighlight = 0,
        Invert = 1,
        Outline = 2,
        Push = 3
    };

    LinkAnnotation();
    explicit LinkAnnotation(LinkAnnotationPrivate &dd);
    ~LinkAnnotation() override;
    SubType subType() const override;

    // Owned by the annotation; its area is empty.
    Link *linkDestination() const;
    // Deletes the link held before.
    void setLinkDestination(std::unique_ptr<Link> &&link);
    HighlightMode linkHighlightMode() const;
    void setLinkHighlightMode(HighlightMode mode);
    // Points 0 to 3; (0, 0) for any other index.
    QPointF linkRegionPoint(int id) const;
    void setLinkRegionPoint(int id, const QPointF &point);
};

class VELDRIN_QT6_EXPORT FileAttachmentAnnotation : public Annotation
{
public:
    FileAttachmentAnnotation();
    explicit FileAttachmentAnnotation(FileAttachmentAnnotationPrivate &dd);
    ~FileAttachmentAnnotation() override;
    SubType subType() const override;

    QString fileIconName() const;
    void setFileIconName(const QString &icon);
    EmbeddedFile *embeddedFile() const;
    void setEmbeddedFile(EmbeddedFile *ef);
};

class VELDRIN_QT6_EXPORT SoundAnnotation : public Annotation
{
public:
    SoundAnnotation();
    explicit SoundAnnotation(SoundAnnotationPrivate &dd);
    ~SoundAnnotation() override;
    SubType subType() const override;

    QString soundIconName() const;
    void setSoundIconName(const QString &icon);
    SoundObject *sound() const;
    void setSound(SoundObject *s);
};

class VELDRIN_QT6_EXPORT MovieAnnotation : public Annotation
{
public:
    MovieAnnotation();
    explicit MovieAnnotation(MovieAnnotationPrivate &dd);
    ~MovieAnnotation() override;
    SubType subType() const override;

    MovieObject *movie() const;
    void setMovie(MovieObject *movie);
    QString movieTitle() const;
    void setMovieTitle(const QString &title);

private:
    friend class LinkMovie;
};

class VELDRIN_QT6_EXPORT ScreenAnnotation : public Annotation
{
public:
    ScreenAnnotation();
    explicit ScreenAnnotation(ScreenAnnotationPrivate &dd);
    ~ScreenAnnotation() override;
    SubType subType() const override;

    LinkRendition *action() const;
    void setAction(LinkRendition *action);
    QString screenTitle() const;
    void setScreenTitle(const QString &title);
    // Read from the document each time; null while detached.
    std::unique_ptr<Link> additionalAction(AdditionalActionType type) const;

private:
    friend class LinkRendition;
};

class VELDRIN_QT6_EXPORT WidgetAnnotation : public Annotation
{
public:
    WidgetAnnotation();
    explicit WidgetAnnotation(WidgetAnnotationPrivate &dd);
    ~WidgetAnnotation() override;
    SubType subType() const override;

    // Read from the document each time; null while detached.
    std::unique_ptr<Link> additionalAction(AdditionalActionType type) const;
};

// A new visible signature: made by the application, added to a page (which
// creates its signature field and widget), then signed. Its properties count
// when it is added.
class VELDRIN_QT6_EXPORT SignatureAnnotation : public Annotation
{
public:
    enum SigningResult
    {
        SigningSuccess = 0,
        FieldAlreadySigned = 1,
        GenericSigningError = 2,
        InternalError = 3,
        KeyMissing = 4,
        WriteFailed = 5,
        UserCancelled = 6,
        BadPassphrase = 7
    };

    SignatureAnnotation();
    explicit SignatureAnnotation(SignatureAnnotationPrivate &dd);
    ~SignatureAnnotation() override;
    // AWidget: the core annotation is a widget.
    SubType subType() const override;

    void setText(const QString &text);
    void setLeftText(const QString &text);
    double fontSize() const;
    void setFontSize(double fontSize);
    double leftFontSize() const;
    void setLeftFontSize(double fontSize);
    QColor fontColor() const;
    void setFontColor(const QColor &color);
    QColor borderColor() const;
    void setBorderColor(const QColor &color);
    double borderWidth() const;
    void setBorderWidth(double width);
    QColor backgroundColor() const;
    void setBackgroundColor(const QColor &color);
    QString imagePath() const;
    void setImagePath(const QString &imagePath);
    // Empty: a new UUID names the field when it is added.
    QString fieldPartialName() const;
    void setFieldPartialName(const QString &fieldPartialName);

    // Writes a signed copy of the document; GenericSigningError, with the
    // document untouched, before the annotation was added to a page.
    SigningResult sign(const QString &outputFileName, const PDFConverter::NewSignatureData &data);
};

class VELDRIN_QT6_EXPORT RichMediaAnnotation : public Annotation
{
public:
    class VELDRIN_QT6_EXPORT Params
    {
    public:
        Params();
        ~Params();
        Params(const Params &) = delete;
        Params &operator=(const Params &) = delete;

        void setFlashVars(const QString &flashVars);
        QString flashVars() const;

    private:
        class Private;
        Private *const d;
    };

    class VELDRIN_QT6_EXPORT Instance
    {
    public:
        // The core's values; a new instance reads as Type3D.
        enum Type
        {
            Type3D = 0,
            TypeFlash = 1,
            TypeSound = 2,
            TypeVideo = 3
        };

        Instance();
        ~Instance();
        Instance(const Instance &) = delete;
        Instance &operator=(const Instance &) = delete;

        void setType(Type type);
        Type type() const;
        // Deletes the parameters held before.
        void setParams(Params *params);
        Params *params() const;

    private:
        class Private;
        Private *const d;
    };

    class VELDRIN_QT6_EXPORT Configuration
    {
    public:
        // The core's values; a new configuration reads as Type3D.
        enum Type
        {
            Type3D = 0,
            TypeFlash = 1,
            TypeSound = 2,
            TypeVideo = 3
        };

        Configuration();
        ~Configuration();
        Configuration(const Configuration &) = delete;
        Configuration &operator=(const Configuration &) = delete;

        void setType(Type type);
        Type type() const;
        void setName(const QString &name);
        QString name() const;
        // Deletes the instances held before that the new list does not hold.
        void setInstances(const QList<Instance *> &instances);
        QList<Instance *> instances() const;

    private:
        class Private;
        Private *const d;
    };

    class VELDRIN_QT6_EXPORT Asset
    {
    public:
        Asset();
        ~Asset();
        Asset(const Asset &) = delete;
        Asset &operator=(const Asset &) = delete;

        void setName(const QString &name);
        QString name() const;
        // Deletes the file held before.
        void setEmbeddedFile(EmbeddedFile *embeddedFile);
        EmbeddedFile *embeddedFile() const;

    private:
        class Private;
        Private *const d;
    };

    class VELDRIN_QT6_EXPORT Content
    {
    public:
        Content();
        ~Content();
        Content(const Content &) = delete;
        Content &operator=(const Content &) = delete;

        // Both delete the members held before that the new list does not hold.
        void setConfigurations(const QList<Configuration *> &configurations);
        QList<Configuration *> configurations() const;
        void setAssets(const QList<Asset *> &assets);
        QList<Asset *> assets() const;

    private:
        class Private;
        Private *const d;
    };

    class VELDRIN_QT6_EXPORT Activation
    {
    public:
        // The core's values.
        enum Condition
        {
            PageOpened = 0,
            PageVisible = 1,
            UserAction = 2
        };

        Activation();
        ~Activation();
        Activation(const Activation &) = delete;
        Activation &operator=(const Activation &) = delete;

        void setCondition(Condition condition);
        Condition condition() const;

    private:
        class Private;
        Private *const d;
    };

    class VELDRIN_QT6_EXPORT Deactivation
    {
    public:
        // The core's values.
        enum Condition
        {
            PageClosed = 0,
            PageInvisible = 1,
            UserAction = 2
        };

        Deactivation();
        ~Deactivation();
        Deactivation(const Deactivation &) = delete;
        Deactivation &operator=(const Deactivation &) = delete;

        void setCondition(Condition condition);
        Condition condition() const;

    private:
        class Private;
        Private *const d;
    };

    class VELDRIN_QT6_EXPORT Settings
    {
    public:
        Settings();
        ~Settings();
        Settings(const Settings &) = delete;
        Settings &operator=(const Settings &) = delete;

        // Both delete the object held before.
        void setActivation(Activation *activation);
        Activation *activation() const;
        void setDeactivation(Deactivation *deactivation);
        Deactivation *deactivation() const;

    private:
        class Private;
        Private *const d;
    };

    RichMediaAnnotation();
    explicit RichMediaAnnotation(RichMediaAnnotationPrivate &dd);
    ~RichMediaAnnotation() override;
    SubType subType() const override;

    // Both delete the object held before.
    Settings *settings() const;
    void setSettings(Settings *settings);
    Content *content() const;
    void setContent(Content *content);
};

}
