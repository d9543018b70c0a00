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
// ---- qt6-kinds: includes of the text and stamp kinds ----
// ---- end qt6-kinds ----
// ---- qt6-media: SignatureAnnotation::sign takes PDFConverter::NewSignatureData ----
// ---- end qt6-media ----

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

// Kinds add their public classes below, each in its own marked block.

// ---- qt6-kinds: text, line, geometry, highlight, stamp, ink, caret ----
// ---- end qt6-kinds ----

// ---- qt6-media: link, attachment, sound, movie, screen, widget, signature, rich media ----
// ---- end qt6-media ----

}
