#pragma once

#include <QList>
#include <QRectF>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

#include "qt6/Export.h"

// Core types of the media links.
#include <memory>

class MediaRendition;
struct Ref;

namespace Veldrin {

// Frontend types of the media links.
class MediaRendition;
class MovieAnnotation;
class ScreenAnnotation;
class SoundObject;

class LinkDestinationData;
class LinkDestinationPrivate;
class LinkPrivate;
class LinkGotoPrivate;
class LinkExecutePrivate;
class LinkBrowsePrivate;
class LinkActionPrivate;
class LinkSoundPrivate;
class LinkRenditionPrivate;
class LinkJavaScriptPrivate;
class LinkMoviePrivate;
class LinkOCGStatePrivate;
class LinkHidePrivate;
class LinkResetFormPrivate;
class LinkSubmitFormPrivate;

// Where a go-to link leads: a page and normalised coordinates on it, or an
// unresolved name. Implicitly shared.
class VELDRIN_QT6_EXPORT LinkDestination
{
public:
    enum Kind
    {
        DestXYZ = 1,
        DestFit = 2,
        DestFitH = 3,
        DestFitV = 4,
        DestFitR = 5,
        DestFitB = 6,
        DestFitBH = 7,
        DestFitBV = 8
    };

    explicit LinkDestination(const LinkDestinationData &data);
    explicit LinkDestination(const QString &description);
    LinkDestination(const LinkDestination &other);
    LinkDestination &operator=(const LinkDestination &other);
    ~LinkDestination();

    Kind kind() const;
    int pageNumber() const;
    double left() const;
    double bottom() const;
    double right() const;
    double top() const;
    double zoom() const;
    bool isChangeLeft() const;
    bool isChangeTop() const;
    bool isChangeZoom() const;
    QString destinationName() const;
    // kind;page;left;bottom;right;top;zoom;changeLeft;changeTop;changeZoom
    QString toString() const;

private:
    QSharedDataPointer<LinkDestinationPrivate> d;
};

// An action of the document: a link's target, a page or document action.
// A link owns the links that follow it.
class VELDRIN_QT6_EXPORT Link
{
public:
    enum LinkType
    {
        None = 0,
        Goto = 1,
        Execute = 2,
        Browse = 3,
        Action = 4,
        Sound = 5,
        Movie = 6,
        Rendition = 7,
        JavaScript = 8,
        OCGState = 9,
        Hide = 10,
        ResetForm = 11,
        SubmitForm = 12
    };

    explicit Link(const QRectF &linkArea);
    virtual LinkType linkType() const;
    virtual ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // In normalised page coordinates.
    QRectF linkArea() const;
    // Still owned by this link; null where a next action has no form here.
    QList<Link *> nextLinks() const;

protected:
    explicit Link(LinkPrivate &dd);
    LinkPrivate *d_ptr;

private:
    friend class LinkConverter;
};

class VELDRIN_QT6_EXPORT LinkGoto : public Link
{
public:
    LinkGoto(const QRectF &linkArea, const QString &extFileName, const LinkDestination &destination);
    ~LinkGoto() override;
    bool isExternal() const;
    QString fileName() const;
    LinkDestination destination() const;
    LinkType linkType() const override;
};

class VELDRIN_QT6_EXPORT LinkExecute : public Link
{
public:
    LinkExecute(const QRectF &linkArea, const QString &file, const QString &params);
    ~LinkExecute() override;
    QString fileName() const;
    QString parameters() const;
    LinkType linkType() const override;
};

class VELDRIN_QT6_EXPORT LinkBrowse : public Link
{
public:
    LinkBrowse(const QRectF &linkArea, const QString &url);
    ~LinkBrowse() override;
    QString url() const;
    LinkType linkType() const override;
};

class VELDRIN_QT6_EXPORT LinkAction : public Link
{
public:
    enum ActionType
    {
        FirstPage = 1,
        PrevPage = 2,
        NextPage = 3,
        LastPage = 4,
        GoBack = 5,
        GoForward = 6,
        Quit = 7,
        FullScreen = 8,
        Find = 10,
        GoToPage = 11,
        Close = 12,
        Print = 13,
        SaveAs = 14
    };

    LinkAction(const QRectF &linkArea, ActionType actionType);
    ~LinkAction() override;
    ActionType actionType() const;
    LinkType linkType() const override;
};

// Sound and rendition links.
class VELDRIN_QT6_EXPORT LinkSound : public Link
{
public:
    // Takes the sound.
    LinkSound(const QRectF &linkArea, double volume, bool sync, bool repeat, bool mix, SoundObject *sound);
    ~LinkSound() override;
    LinkType linkType() const override;
    double volume() const;
    bool synchronous() const;
    bool repeat() const;
    bool mix() const;
    // Owned by the link.
    SoundObject *sound() const;
};

class VELDRIN_QT6_EXPORT LinkRendition : public Link
{
public:
    // Both take the core rendition (which may be null) and wrap it; an
    // operation outside 0-4 counts as play.
    LinkRendition(const QRectF &linkArea, ::MediaRendition *rendition, int operation, const QString &script, const Ref annotationReference);
    LinkRendition(const QRectF &linkArea, std::unique_ptr<::MediaRendition> &&rendition, int operation, const QString &script,
                  const Ref annotationReference);
    ~LinkRendition() override;
    LinkType linkType() const override;
    // Owned by the link; null when the action has no rendition.
    MediaRendition *rendition() const;
    // 0 none, 1 play, 2 stop, 3 pause, 4 resume.
    int action() const;
    QString script() const;
    // Whether the action names this screen annotation; never for an action
    // without a screen reference.
    bool isReferencedAnnotation(const ScreenAnnotation *annotation) const;
};

class VELDRIN_QT6_EXPORT LinkJavaScript : public Link
{
public:
    LinkJavaScript(const QRectF &linkArea, const QString &js);
    ~LinkJavaScript() override;
    LinkType linkType() const override;
    QString script() const;
};

// Movie links.
class VELDRIN_QT6_EXPORT LinkMovie : public Link
{
public:
    enum Operation
    {
        Play = 0,
        Stop = 1,
        Pause = 2,
        Resume = 3
    };

    LinkMovie(const QRectF &linkArea, Operation operation, const QString &annotationTitle, const Ref annotationReference);
    ~LinkMovie() override;
    LinkType linkType() const override;
    Operation operation() const;
    // Null when the action names no title.
    QString annotationTitle() const;
    // By the annotation's object, else by its title.
    bool isReferencedAnnotation(const MovieAnnotation *annotation) const;
};

class VELDRIN_QT6_EXPORT LinkOCGState : public Link
{
public:
    explicit LinkOCGState(LinkOCGStatePrivate *ocgp);
    ~LinkOCGState() override;
    LinkType linkType() const override;
};

class VELDRIN_QT6_EXPORT LinkHide : public Link
{
public:
    explicit LinkHide(LinkHidePrivate *lhidep);
    ~LinkHide() override;
    LinkType linkType() const override;
    QStringList targets() const;
    bool isShowAction() const;
};

class VELDRIN_QT6_EXPORT LinkResetForm : public Link
{
public:
    explicit LinkResetForm(LinkResetFormPrivate *lrfp);
    ~LinkResetForm() override;
    LinkType linkType() const override;
    QStringList fields() const;
    bool isExclude() const;
};

class VELDRIN_QT6_EXPORT LinkSubmitForm : public Link
{
public:
    explicit LinkSubmitForm(LinkSubmitFormPrivate *lsfp);
    ~LinkSubmitForm() override;
    LinkType linkType() const override;
    QList<int> getFieldIds() const;
    QString getUrl() const;
    int getFlags() const;
};

}
