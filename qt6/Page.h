#pragma once

#include <memory>
#include <vector>

#include <QFlags>
#include <QSet>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include "qt6/Annotation.h"
#include "qt6/Export.h"

class QPainter;

namespace Veldrin {

class DocumentData;
class FormField;
class Link;
class PagePrivate;
class PageTransition;
class TextBoxPrivate;

// One word of a page's text with its boxes, in points of the displayed page.
class VELDRIN_QT6_EXPORT TextBox
{
public:
    TextBox(const QString &text, const QRectF &bBox);
    ~TextBox();
    TextBox(const TextBox &) = delete;
    TextBox &operator=(const TextBox &) = delete;

    QString text() const;
    QRectF boundingBox() const;
    // The next word on the same line, or null.
    TextBox *nextWord() const;
    // An all-zero rectangle for i outside the word.
    QRectF charBoundingBox(int i) const;
    bool hasSpaceAfter() const;

private:
    TextBoxPrivate *m_data;
    friend class Page;
};

// A page of a Document; the caller owns it and destroys it before the
// document.
class VELDRIN_QT6_EXPORT Page
{
public:
    enum Rotation
    {
        Rotate0 = 0,
        Rotate90 = 1,
        Rotate180 = 2,
        Rotate270 = 3
    };

    enum PainterFlag
    {
        NoPainterFlags = 0x0,
        NoSaveRestore = 0x1
    };
    using PainterFlags = QFlags<PainterFlag>;

    enum PageAction
    {
        PageOpened = 0,
        PageClosed = 1
    };

    enum Orientation
    {
        Rotated90 = 0,
        Upright = 1,
        Rotated270 = 2,
        Rotated180 = 3
    };

    enum TextLayout
    {
        ReadingOrder = 0,
        ContentStreamOrder = 1
    };

    enum SearchFlag
    {
        NoSearchFlags = 0x0,
        CaseInsensitive = 0x1,
        WholeWordsOnly = 0x2,
        DiacriticsInsensitive = 0x4,
        MatchAcrossLines = 0x8
    };
    using SearchFlags = QFlags<SearchFlag>;

    enum SearchDirection
    {
        SearchFromTop = 0,
        SearchNext = 1,
        SearchPrevious = 2
    };

    using RenderToImagePartialUpdateFunc = void (*)(const QImage &image, const QVariant &closure);
    using ShouldRenderToImagePartialQueryFunc = bool (*)(const QVariant &closure);
    using ShouldAbortQueryFunc = bool (*)(const QVariant &closure);

    ~Page();
    Page(const Page &) = delete;
    Page &operator=(const Page &) = delete;

    QImage renderToImage(double xres = 72.0, double yres = 72.0, int x = -1, int y = -1, int w = -1, int h = -1, Rotation rotate = Rotate0) const;
    QImage renderToImage(double xres, double yres, int x, int y, int w, int h, Rotation rotate, RenderToImagePartialUpdateFunc partialUpdateCallback,
                         ShouldRenderToImagePartialQueryFunc shouldDoPartialUpdateCallback, const QVariant &payload) const;
    QImage renderToImage(double xres, double yres, int x, int y, int w, int h, Rotation rotate, RenderToImagePartialUpdateFunc partialUpdateCallback,
                         ShouldRenderToImagePartialQueryFunc shouldDoPartialUpdateCallback, ShouldAbortQueryFunc shouldAbortRenderCallback,
                         const QVariant &payload) const;
    bool renderToPainter(QPainter *painter, double xres = 72.0, double yres = 72.0, int x = -1, int y = -1, int w = -1, int h = -1,
                         Rotation rotate = Rotate0, PainterFlags flags = NoPainterFlags) const;
    QImage thumbnail() const;

    QString text(const QRectF &rect) const;
    QString text(const QRectF &rect, TextLayout textLayout) const;
    bool search(const QString &text, double &sLeft, double &sTop, double &sRight, double &sBottom, SearchDirection direction, SearchFlags flags = NoSearchFlags,
                Rotation rotate = Rotate0) const;
    QList<QRectF> search(const QString &text, SearchFlags flags = NoSearchFlags, Rotation rotate = Rotate0) const;
    std::vector<std::unique_ptr<TextBox>> textList(Rotation rotate = Rotate0) const;
    std::vector<std::unique_ptr<TextBox>> textList(Rotation rotate, ShouldAbortQueryFunc shouldAbortExtractionCallback, const QVariant &closure) const;

    QSizeF pageSizeF() const;
    QSize pageSize() const;
    Orientation orientation() const;
    void defaultCTM(double *CTM, double dpiX, double dpiY, int rotate, bool upsideDown);
    double duration() const;
    QString label() const;
    int index() const;
    Link *action(PageAction act) const;
    // Owned by the page; null without a transition dictionary.
    PageTransition *transition() const;
    std::vector<std::unique_ptr<Link>> links() const;

    // New wrappers of the page's annotations (replies come through
    // Annotation::revisions); the caller owns them.
    std::vector<std::unique_ptr<Annotation>> annotations() const;
    std::vector<std::unique_ptr<Annotation>> annotations(const QSet<Annotation::SubType> &subtypes) const;
    // Ties a detached wrapper to a new core annotation on this page; the
    // caller keeps owning the wrapper. A refusal is reported and changes
    // nothing.
    void addAnnotation(const Annotation *ann);
    // Takes the annotation off the page and deletes the wrapper.
    void removeAnnotation(const Annotation *ann);

    // New wrappers of the page's form widgets, in the page's order; the
    // caller owns them.
    std::vector<std::unique_ptr<FormField>> formFields() const;

private:
    Page(DocumentData *doc, int index);

    PagePrivate *m_page;
    friend class Document;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Page::SearchFlags)
Q_DECLARE_OPERATORS_FOR_FLAGS(Page::PainterFlags)

}
