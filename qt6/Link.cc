/*
 * Turns the core's link actions into frontend Link objects. LinkExtractorOutputDev receives a
 * page's link annotations, scales their rectangles to fractions of the page and passes the actions
 * to wrapLinkAction, which starts LinkConverter::convert; convert builds the matching Link
 * subclass and calls itself for the actions that follow. A link's data sits in a record derived
 * from LinkPrivate, which the Link base owns, and the subclass getters cast it back to the type
 * their constructor created. Destinations are resolved to a page number and page fractions when
 * they are built, and can be written to and read from a string.
 */
#include "qt6/Link.h"

#include <cmath>
#include <limits>

#include <QtDebug>

#include "annotations/AnnotLink.h"
#include "document/Catalog.h"
#include "document/Page.h"
#include "document/PDFDoc.h"
#include "forms/Form.h"
#include "interpreter/GfxState.h"
#include "qt6/Conversions.h"
#include "qt6/DocumentData.h"
#include "qt6/LinkPrivate.h"
// Media links.
#include "document/Rendition.h"
#include "qt6/Annotation.h"
#include "qt6/AnnotationPrivate.h"
#include "qt6/Media.h"
#include "qt6/PagePrivate.h"

namespace Veldrin {

// QSharedData carries the reference count, so the defaulted copy operations of LinkDestination are
// enough. The values here are what a destination reports when nothing could be resolved: page 0,
// zoom 1 and no name.
class LinkDestinationPrivate : public QSharedData
{
public:
    LinkDestination::Kind kind = LinkDestination::DestXYZ;
    QString name;
    int pageNum = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    double top = 0;
    double zoom = 1;
    bool changeLeft = true;
    bool changeTop = true;
    bool changeZoom = false;
};

// The destructor is virtual, so deleting a record through Link also runs the derived record's
// clean-up, and the links that follow are freed with it.
LinkPrivate::~LinkPrivate() = default;

namespace {

// The record for links whose whole data is one value, which saves a separate class for each of
// them.
template<typename T>
class ValuePrivate : public LinkPrivate
{
public:
    ValuePrivate(const QRectF &area, T valueA) : LinkPrivate(area), value(std::move(valueA)) { }
    T value;
};

// An empty file name means that the destination lies in the same document.
struct GotoValue
{
    QString extFileName;
    LinkDestination destination;
};

struct TwoStrings
{
    QString first;
    QString second;
};

// The cast is not checked: T must be exactly the type that the link's constructor gave to
// ValuePrivate, so the two have to be changed together.
template<typename T>
const T &valueOf(const LinkPrivate *d)
{
    return static_cast<const ValuePrivate<T> *>(d)->value;
}

// Integers of a destination string that do not parse, or do not fit an int,
// count as 0, like doubles that do not parse.
int intPart(const QString &part)
{
    bool ok = false;
    const qlonglong v = part.toLongLong(&ok);
    // The text is parsed as 64 bits first, so that a number too large for an int is noticed:
    // "3000000000" parses but is out of range and gives 0, "12" gives 12, and "1.5" does not parse
    // as an integer and gives 0.
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(v);
}

double doublePart(const QString &part)
{
    bool ok = false;
    const double v = part.toDouble(&ok);
    return ok ? v : 0;
}

}

// A destination already at hand is used first, and a name is looked up only without one. After
// that the page is found and the coordinates are scaled to it. Each early return leaves the
// remaining fields as they are at that point.
LinkDestination::LinkDestination(const LinkDestinationData &data) : d(new LinkDestinationPrivate)
{
    const LinkDest *dest = data.linkDest;
    std::unique_ptr<LinkDest> found;
    DocumentData *doc = data.documentData;
    Catalog *cat = doc ? doc->catalog() : nullptr;
    // A name that belongs to another file is not looked up, since this document's catalog cannot
    // tell where it leads. The local owner found keeps the looked-up destination alive, because
    // dest only points into it.
    if (data.namedDest && !dest && !data.externalDest && cat) {
        found = cat->findDest(data.namedDest);
        dest = found.get();
    }
    // A name that was not resolved is kept for the caller, with page number 0. A name that was
    // resolved is not stored, so destinationName() is then empty.
    if (data.namedDest && !dest) {
        d->name = QString::fromLatin1(data.namedDest->c_str(), static_cast<qsizetype>(data.namedDest->size()));
        return;
    }
    if (!dest) {
        return;
    }
    const int kind = static_cast<int>(dest->getKind());
    // Core kinds start at 0 and the frontend's at 1, so core kind 2 becomes 3. A kind outside 0 to
    // 7 leaves DestXYZ in place.
    if (kind >= 0 && kind <= 7) {
        d->kind = static_cast<Kind>(kind + 1);
    }
    // A page given by reference needs the catalog to find its number; without a document it
    // becomes 0. A page given by number is taken as it is.
    if (dest->isPageRef()) {
        d->pageNum = cat ? cat->findPage(dest->getPageRef()) : 0;
    } else {
        d->pageNum = dest->getPageNum();
    }
    d->left = dest->getLeft();
    d->bottom = dest->getBottom();
    d->right = dest->getRight();
    d->top = dest->getTop();
    d->zoom = dest->getZoom();
    d->changeLeft = dest->getChangeLeft();
    d->changeTop = dest->getChangeTop();
    d->changeZoom = dest->getChangeZoom();
    // The size of a page in another file is not known here, so such coordinates stay in that
    // page's own units instead of becoming fractions.
    if (data.externalDest || !doc || !doc->doc) {
        return;
    }
    ::Page *page = d->pageNum > 0 && d->pageNum <= doc->doc->getNumPages() ? doc->doc->getPage(d->pageNum) : nullptr;
    // A page number outside the document is reset to 0, and the coordinates are left unscaled
    // because there is no page to measure them against.
    if (!page) {
        d->pageNum = 0;
        return;
    }
    double c[6];
    // At 72 dpi one device unit is one point, the unit of the crop size that the results are
    // divided by.
    page->getDefaultCTM(c, 72, 72, 0, false, true);
    const double width = page->getCropWidth();
    const double height = page->getCropHeight();
    // Copied first, because the lines below overwrite d->left while the formula for d->top still
    // needs the old value.
    const double L = d->left, B = d->bottom, R = d->right, T = d->top;
    // Two corners are transformed: left with top, and right with bottom. Adding 0.5 before
    // truncating rounds a positive position to the nearest whole unit. On an unrotated page of 600
    // by 800 with its origin at 0, left 60 and top 700 become 60 / 600 = 0.1 and 100 / 800 =
    // 0.125, measured from the top edge.
    d->left = std::trunc(c[0] * L + c[2] * T + c[4] + 0.5) / width;
    d->top = std::trunc(c[1] * L + c[3] * T + c[5] + 0.5) / height;
    d->right = std::trunc(c[0] * R + c[2] * B + c[4] + 0.5) / width;
    d->bottom = std::trunc(c[1] * R + c[3] * B + c[5] + 0.5) / height;
}

// Reads the ten fields in the order toString writes them. "1;3;0.1;0;0;0.125;1;1;1;0" gives kind
// 1, page 3, left 0.1, top 0.125 and zoom 1, with left and top to be changed but not the zoom.
// Coordinates are taken as written and not scaled again. Fewer than ten fields leave the defaults,
// and further fields are ignored.
LinkDestination::LinkDestination(const QString &description) : d(new LinkDestinationPrivate)
{
    const QStringList parts = description.split(QLatin1Char(';'));
    if (parts.size() < 10) {
        return;
    }
    const int kind = intPart(parts[0]);
    d->kind = static_cast<Kind>(kind);
    d->pageNum = intPart(parts[1]);
    d->left = doublePart(parts[2]);
    d->bottom = doublePart(parts[3]);
    d->right = doublePart(parts[4]);
    d->top = doublePart(parts[5]);
    d->zoom = doublePart(parts[6]);
    // A number other than 0 counts as true; text that does not parse gives 0 and so false.
    d->changeLeft = intPart(parts[7]) != 0;
    d->changeTop = intPart(parts[8]) != 0;
    d->changeZoom = intPart(parts[9]) != 0;
}

LinkDestination::LinkDestination(const LinkDestination &other) = default;
LinkDestination &LinkDestination::operator=(const LinkDestination &other) = default;
LinkDestination::~LinkDestination() = default;

LinkDestination::Kind LinkDestination::kind() const { return d->kind; }
// Pages count from 1; 0 is left when the page could not be found in the document.
int LinkDestination::pageNumber() const { return d->pageNum; }
// The four coordinates are fractions of the page only if the page was found in this document.
double LinkDestination::left() const { return d->left; }
double LinkDestination::bottom() const { return d->bottom; }
double LinkDestination::right() const { return d->right; }
double LinkDestination::top() const { return d->top; }
double LinkDestination::zoom() const { return d->zoom; }
bool LinkDestination::isChangeLeft() const { return d->changeLeft; }
bool LinkDestination::isChangeTop() const { return d->changeTop; }
bool LinkDestination::isChangeZoom() const { return d->changeZoom; }
QString LinkDestination::destinationName() const { return d->name; }

// The string has no place for a destination name, so an unresolved name is lost on the way through
// it.
QString LinkDestination::toString() const
{
    // Six significant digits are kept, so 1/3 is written as 0.333333 and does not come back
    // exactly.
    const auto num = [](double v) { return QString::number(v, 'g', 6); };
    QStringList parts;
    parts << QString::number(static_cast<int>(d->kind)) << QString::number(d->pageNum) << num(d->left) << num(d->bottom) << num(d->right) << num(d->top)
          << num(d->zoom) << QString::number(d->changeLeft ? 1 : 0) << QString::number(d->changeTop ? 1 : 0) << QString::number(d->changeZoom ? 1 : 0);
    return parts.join(QLatin1Char(';'));
}

Link::Link(const QRectF &linkArea) : d_ptr(new LinkPrivate(linkArea)) { }
// Takes ownership although it is passed a reference: the record must come from new, as in the
// subclass constructors, because the destructor deletes it.
Link::Link(LinkPrivate &dd) : d_ptr(&dd) { }

Link::~Link()
{
    delete d_ptr;
}

Link::LinkType Link::linkType() const { return None; }
QRectF Link::linkArea() const { return d_ptr->linkArea; }

// The pointers still belong to this link and are valid only while it lives, so the caller must not
// delete them. An entry is null where a following action had no frontend counterpart.
QList<Link *> Link::nextLinks() const
{
    QList<Link *> result;
    for (const std::unique_ptr<Link> &link : d_ptr->nextLinks) {
        result.append(link.get());
    }
    return result;
}

LinkGoto::LinkGoto(const QRectF &linkArea, const QString &extFileName, const LinkDestination &destination)
    : Link(*new ValuePrivate<GotoValue>(linkArea, GotoValue { extFileName, destination }))
{
}
LinkGoto::~LinkGoto() = default;
bool LinkGoto::isExternal() const { return !valueOf<GotoValue>(d_ptr).extFileName.isEmpty(); }
QString LinkGoto::fileName() const { return valueOf<GotoValue>(d_ptr).extFileName; }
LinkDestination LinkGoto::destination() const { return valueOf<GotoValue>(d_ptr).destination; }
Link::LinkType LinkGoto::linkType() const { return Goto; }

LinkExecute::LinkExecute(const QRectF &linkArea, const QString &file, const QString &params)
    : Link(*new ValuePrivate<TwoStrings>(linkArea, TwoStrings { file, params }))
{
}
LinkExecute::~LinkExecute() = default;
QString LinkExecute::fileName() const { return valueOf<TwoStrings>(d_ptr).first; }
QString LinkExecute::parameters() const { return valueOf<TwoStrings>(d_ptr).second; }
Link::LinkType LinkExecute::linkType() const { return Execute; }

LinkBrowse::LinkBrowse(const QRectF &linkArea, const QString &url) : Link(*new ValuePrivate<QString>(linkArea, url)) { }
LinkBrowse::~LinkBrowse() = default;
QString LinkBrowse::url() const { return valueOf<QString>(d_ptr); }
Link::LinkType LinkBrowse::linkType() const { return Browse; }

LinkAction::LinkAction(const QRectF &linkArea, ActionType actionType) : Link(*new ValuePrivate<ActionType>(linkArea, actionType)) { }
LinkAction::~LinkAction() = default;
LinkAction::ActionType LinkAction::actionType() const { return valueOf<ActionType>(d_ptr); }
Link::LinkType LinkAction::linkType() const { return Action; }

// Sound and rendition links.
class LinkSoundPrivate : public LinkPrivate
{
public:
    LinkSoundPrivate(const QRectF &area, double volumeA, bool syncA, bool repeatA, bool mixA, SoundObject *soundA)
        : LinkPrivate(area), volume(volumeA), sync(syncA), repeat(repeatA), mix(mixA), sound(soundA)
    {
    }
    // The record owns the sound, so the pointer from LinkSound::sound() is valid only as long as
    // the link.
    ~LinkSoundPrivate() override { delete sound; }

    double volume;
    bool sync : 1;
    bool repeat : 1;
    bool mix : 1;
    SoundObject *sound;
};

class LinkRenditionPrivate : public LinkPrivate
{
public:
    // Wraps the core rendition in a frontend object that this record owns, or keeps null when
    // there is none. An operation outside 0 to 4 is stored as 1, so 3 stays 3 and 7 becomes 1.
    LinkRenditionPrivate(const QRectF &area, std::unique_ptr<::MediaRendition> &&coreRendition, int operation, const QString &scriptA, Ref reference)
        : LinkPrivate(area),
          rendition(coreRendition ? new MediaRendition(std::move(coreRendition)) : nullptr),
          action(operation >= 0 && operation <= 4 ? operation : 1),
          script(scriptA),
          annotationReference(reference)
    {
    }
    ~LinkRenditionPrivate() override { delete rendition; }

    MediaRendition *rendition;
    int action = 1;
    QString script;
    Ref annotationReference;
};

LinkSound::LinkSound(const QRectF &linkArea, double volume, bool sync, bool repeat, bool mix, SoundObject *sound)
    : Link(*new LinkSoundPrivate(linkArea, volume, sync, repeat, mix, sound))
{
}
LinkSound::~LinkSound() = default;
Link::LinkType LinkSound::linkType() const { return Sound; }
double LinkSound::volume() const { return static_cast<const LinkSoundPrivate *>(d_ptr)->volume; }
bool LinkSound::synchronous() const { return static_cast<const LinkSoundPrivate *>(d_ptr)->sync; }
bool LinkSound::repeat() const { return static_cast<const LinkSoundPrivate *>(d_ptr)->repeat; }
bool LinkSound::mix() const { return static_cast<const LinkSoundPrivate *>(d_ptr)->mix; }
SoundObject *LinkSound::sound() const { return static_cast<const LinkSoundPrivate *>(d_ptr)->sound; }

// Takes over the raw pointer by putting it into a unique_ptr at once, then leaves the rest to the
// other constructor.
LinkRendition::LinkRendition(const QRectF &linkArea, ::MediaRendition *rendition, int operation, const QString &script, const Ref annotationReference)
    : LinkRendition(linkArea, std::unique_ptr<::MediaRendition>(rendition), operation, script, annotationReference)
{
}
LinkRendition::LinkRendition(const QRectF &linkArea, std::unique_ptr<::MediaRendition> &&rendition, int operation, const QString &script,
                             const Ref annotationReference)
    : Link(*new LinkRenditionPrivate(linkArea, std::move(rendition), operation, script, annotationReference))
{
}
LinkRendition::~LinkRendition() = default;
Link::LinkType LinkRendition::linkType() const { return Rendition; }
MediaRendition *LinkRendition::rendition() const { return static_cast<const LinkRenditionPrivate *>(d_ptr)->rendition; }
int LinkRendition::action() const { return static_cast<const LinkRenditionPrivate *>(d_ptr)->action; }
QString LinkRendition::script() const { return static_cast<const LinkRenditionPrivate *>(d_ptr)->script; }

bool LinkRendition::isReferencedAnnotation(const ScreenAnnotation *annotation) const
{
    const Ref reference = static_cast<const LinkRenditionPrivate *>(d_ptr)->annotationReference;
    // The test for an invalid reference comes first because two invalid references could otherwise
    // compare equal and match a link to an annotation it does not name.
    return annotation && reference != Ref::INVALID() && reference == AnnotationPrivate::coreObjectRef(annotation->d_ptr);
}

LinkJavaScript::LinkJavaScript(const QRectF &linkArea, const QString &js) : Link(*new ValuePrivate<QString>(linkArea, js)) { }
LinkJavaScript::~LinkJavaScript() = default;
Link::LinkType LinkJavaScript::linkType() const { return JavaScript; }
QString LinkJavaScript::script() const { return valueOf<QString>(d_ptr); }

// Movie links.
class LinkMoviePrivate : public LinkPrivate
{
public:
    LinkMoviePrivate(const QRectF &area, LinkMovie::Operation operationA, const QString &title, Ref reference)
        : LinkPrivate(area), operation(operationA), annotationTitle(title), annotationReference(reference)
    {
    }

    LinkMovie::Operation operation;
    QString annotationTitle;
    Ref annotationReference;
};

LinkMovie::LinkMovie(const QRectF &linkArea, Operation operation, const QString &annotationTitle, const Ref annotationReference)
    : Link(*new LinkMoviePrivate(linkArea, operation, annotationTitle, annotationReference))
{
}
LinkMovie::~LinkMovie() = default;
Link::LinkType LinkMovie::linkType() const { return Movie; }
LinkMovie::Operation LinkMovie::operation() const { return static_cast<const LinkMoviePrivate *>(d_ptr)->operation; }
QString LinkMovie::annotationTitle() const { return static_cast<const LinkMoviePrivate *>(d_ptr)->annotationTitle; }

// An annotation matches by its object reference or, failing that, by its title; one of the two is
// enough.
bool LinkMovie::isReferencedAnnotation(const MovieAnnotation *annotation) const
{
    if (!annotation) {
        return false;
    }
    const auto *d = static_cast<const LinkMoviePrivate *>(d_ptr);
    if (d->annotationReference != Ref::INVALID() && d->annotationReference == AnnotationPrivate::coreObjectRef(annotation->d_ptr)) {
        return true;
    }
    // A null title means that the action gave none. Qt treats a null string as equal to an empty
    // one, so without this test such a link would match an annotation with an empty title.
    return !d->annotationTitle.isNull() && d->annotationTitle == annotation->movieTitle();
}

// Takes the record over, as do the hide, reset and submit links below; the base class deletes it.
LinkOCGState::LinkOCGState(LinkOCGStatePrivate *ocgp) : Link(*ocgp) { }
LinkOCGState::~LinkOCGState() = default;
Link::LinkType LinkOCGState::linkType() const { return OCGState; }

LinkHide::LinkHide(LinkHidePrivate *lhidep) : Link(*lhidep) { }
LinkHide::~LinkHide() = default;
Link::LinkType LinkHide::linkType() const { return Hide; }
// The list has exactly one entry, which is a null string when the action names no target.
QStringList LinkHide::targets() const { return { static_cast<const LinkHidePrivate *>(d_ptr)->targetName }; }
bool LinkHide::isShowAction() const { return static_cast<const LinkHidePrivate *>(d_ptr)->isShow; }

LinkResetForm::LinkResetForm(LinkResetFormPrivate *lrfp) : Link(*lrfp) { }
LinkResetForm::~LinkResetForm() = default;
Link::LinkType LinkResetForm::linkType() const { return ResetForm; }
QStringList LinkResetForm::fields() const { return static_cast<const LinkResetFormPrivate *>(d_ptr)->fields; }
bool LinkResetForm::isExclude() const { return static_cast<const LinkResetFormPrivate *>(d_ptr)->exclude; }

LinkSubmitForm::LinkSubmitForm(LinkSubmitFormPrivate *lsfp) : Link(*lsfp) { }
LinkSubmitForm::~LinkSubmitForm() = default;
Link::LinkType LinkSubmitForm::linkType() const { return SubmitForm; }
QList<int> LinkSubmitForm::getFieldIds() const { return static_cast<const LinkSubmitFormPrivate *>(d_ptr)->fieldIds; }
QString LinkSubmitForm::getUrl() const { return static_cast<const LinkSubmitFormPrivate *>(d_ptr)->url; }
int LinkSubmitForm::getFlags() const { return static_cast<const LinkSubmitFormPrivate *>(d_ptr)->flags; }

// Gives a new link owned by the caller, or null when there is no action or its kind has no
// frontend counterpart. Links made for the actions that follow get the same area as the first.
Link *LinkConverter::convert(const ::LinkAction *action, DocumentData *doc, const QRectF &area, int depth)
{
    if (!action) {
        return nullptr;
    }
    Link *link = nullptr;
    switch (action->getActionType()) {
    case LinkActionType::goTo: {
        const auto *a = static_cast<const ::LinkGoTo *>(action);
        link = new LinkGoto(area, QString(), LinkDestination(LinkDestinationData(a->getDest(), a->getNamedDest(), doc, false)));
        break;
    }
    case LinkActionType::goToRemote: {
        const auto *a = static_cast<const ::LinkGoToR *>(action);
        const QString file = UnicodeParsedString(a->getFileName());
        // Without a file name the destination counts as internal, so its name is looked up and its
        // coordinates are scaled in this document.
        link = new LinkGoto(area, file, LinkDestination(LinkDestinationData(a->getDest(), a->getNamedDest(), doc, !file.isEmpty())));
        break;
    }
    case LinkActionType::launch: {
        const auto *a = static_cast<const ::LinkLaunch *>(action);
        link = new LinkExecute(area, UnicodeParsedString(a->getFileName()), a->getParams() ? QString::fromUtf8(a->getParams()->c_str()) : QString());
        break;
    }
    case LinkActionType::uri:
        link = new LinkBrowse(area, QString::fromStdString(static_cast<const ::LinkURI *>(action)->getURI()));
        break;
    case LinkActionType::named: {
        static const std::pair<const char *, LinkAction::ActionType> names[] = {
            { "NextPage", LinkAction::NextPage },     { "PrevPage", LinkAction::PrevPage },  { "FirstPage", LinkAction::FirstPage },
            { "LastPage", LinkAction::LastPage },     { "GoBack", LinkAction::GoBack }, { "GoForward", LinkAction::GoForward },
            { "Quit", LinkAction::Quit },             { "GoToPage", LinkAction::GoToPage },  { "Find", LinkAction::Find },
            { "FullScreen", LinkAction::FullScreen }, { "Print", LinkAction::Print },    { "Close", LinkAction::Close },
            { "SaveAs", LinkAction::SaveAs },
        };
        const std::string &name = static_cast<const ::LinkNamed *>(action)->getName();
        for (const auto &[text, type] : names) {
            // The comparison is exact and case-sensitive, so "nextpage" finds no entry.
            if (name == text) {
                link = new LinkAction(area, type);
                break;
            }
        }
        // An unknown name ends the conversion before the chain below is reached, so the actions
        // that follow it are dropped too.
        if (!link) {
            qWarning() << "Unhandled action name" << QString::fromStdString(name);
            return nullptr;
        }
        break;
    }
    // Movie, rendition and sound actions.
    case LinkActionType::movie: {
        const auto *a = static_cast<const ::LinkMovie *>(action);
        // Play stands for each operation that the switch does not name.
        LinkMovie::Operation op = LinkMovie::Play;
        switch (a->getOperation()) {
        case LinkMovieOperation::stop:
            op = LinkMovie::Stop;
            break;
        case LinkMovieOperation::pause:
            op = LinkMovie::Pause;
            break;
        case LinkMovieOperation::resume:
            op = LinkMovie::Resume;
            break;
        default:
            break;
        }
        // The null string is what LinkMovie::isReferencedAnnotation takes as a missing title, so
        // it has to stay distinct from an empty one.
        const QString title = a->hasAnnotTitle() ? UnicodeParsedString(a->getAnnotTitle()) : QString();
        link = new LinkMovie(area, op, title, *a->getAnnotRef());
        break;
    }
    case LinkActionType::rendition: {
        const auto *a = static_cast<const ::LinkRendition *>(action);
        // The link deletes the rendition it is given, so it gets a copy and the action keeps its
        // own.
        link = new LinkRendition(area, a->getMedia() ? a->getMedia()->copy() : nullptr, static_cast<int>(a->getOperation()), UnicodeParsedString(a->getScript()),
                                 a->getScreenAnnot());
        break;
    }
    case LinkActionType::sound: {
        const auto *a = static_cast<const ::LinkSound *>(action);
        // The new SoundObject passes to the link's record, which deletes it.
        link = new LinkSound(area, a->getVolume(), a->getSynchronous(), a->getRepeat(), a->getMix(), new SoundObject(a->getSound()));
        break;
    }
    case LinkActionType::javaScript:
        link = new LinkJavaScript(area, UnicodeParsedString(static_cast<const ::LinkJavaScript *>(action)->getScript()));
        break;
    case LinkActionType::ocgState: {
        const auto *a = static_cast<const ::LinkOCGState *>(action);
        link = new LinkOCGState(new LinkOCGStatePrivate(area, a->getStateList(), a->getPreserveRB()));
        break;
    }
    case LinkActionType::hide: {
        const auto *a = static_cast<const ::LinkHide *>(action);
        link = new LinkHide(new LinkHidePrivate(area, a->hasTargetName() ? UnicodeParsedString(a->getTargetName()) : QString(), a->isShowAction()));
        break;
    }
    case LinkActionType::resetForm: {
        const auto *a = static_cast<const ::LinkResetForm *>(action);
        QStringList fields;
        for (const std::string &f : a->getFields()) {
            fields.append(QString::fromStdString(f));
        }
        link = new LinkResetForm(new LinkResetFormPrivate(area, fields, a->getExclude()));
        break;
    }
    case LinkActionType::submitForm: {
        const auto *a = static_cast<const ::LinkSubmitForm *>(action);
        // Each named terminal field that may be exported gives the IDs of
        // its widgets, in order.
        QList<int> fieldIds;
        // Without a document or a form the list of IDs stays empty, but the link is still made
        // with its address and flags.
        if (::Form *form = doc ? doc->formWithWidgetIds() : nullptr) {
            for (const std::string &name : a->getFields()) {
                const ::FormField *field = form->findFieldByFullyQualifiedNameOrRef(name);
                if (!field || !field->isTerminal() || field->getNoExport()) {
                    continue;
                }
                for (int i = 0; i < field->getNumWidgets(); ++i) {
                    if (const ::FormWidget *widget = field->getWidget(i)) {
                        fieldIds.append(static_cast<int>(widget->getID()));
                    }
                }
            }
        }
        link = new LinkSubmitForm(new LinkSubmitFormPrivate(area, fieldIds, QString::fromStdString(a->getUrl()), static_cast<int>(a->getFlags())));
        break;
    }
    // As with an unknown name, the actions that follow are not converted either.
    default:
        return nullptr;
    }
    // The core parse already bounds Next chains; the depth guard keeps a
    // hand-built chain from recursing without end as well.
    if (depth < 64) {
        // The first link has depth 0 and a link at depth 64 gets no followers, so a chain gives at
        // most 65 links.
        for (const std::unique_ptr<::LinkAction> &next : action->nextActions()) {
            // A null result is stored as well, which keeps the entries in step with the core's
            // list of actions.
            link->d_ptr->nextLinks.emplace_back(convert(next.get(), doc, area, depth + 1));
        }
    }
    return link;
}

// Starts the conversion at depth 0; the caller owns the result, which may be null.
Link *wrapLinkAction(const ::LinkAction *action, DocumentData *documentData, const QRectF &area)
{
    return LinkConverter::convert(action, documentData, area, 0);
}

LinkExtractorOutputDev::LinkExtractorOutputDev(PagePrivate *page) : pageData(page)
{
    ::Page *core = page->corePage;
    const PDFRectangle *box = core->getCropBox();
    const int rotate = core->getRotate();
    pageWidth = box->x2 - box->x1;
    pageHeight = box->y2 - box->y1;
    // A quarter turn swaps the sides as displayed: a crop box of 600 by 800 becomes a page of 800
    // by 600. The sizes must match the rotated matrix set below, since link corners are divided by
    // them.
    if (rotate == 90 || rotate == 270) {
        std::swap(pageWidth, pageHeight);
    }
    // The state is needed only for its matrix, which maps the crop box at 72 dpi to whole points
    // counted from the top, the same units as the page size.
    GfxState state(72, 72, box, rotate, true);
    setDefaultCTM(state.getCTM());
}

LinkExtractorOutputDev::~LinkExtractorOutputDev() = default;

void LinkExtractorOutputDev::processLink(AnnotLink *link)
{
    // A page without width or height is skipped, as the divisions below need both.
    if (!link->isOk() || pageWidth == 0 || pageHeight == 0) {
        return;
    }
    double x1, y1, x2, y2;
    link->getRect(&x1, &y1, &x2, &y2);
    int X1, Y1, X2, Y2;
    cvtUserToDev(x1, y1, &X1, &Y1);
    cvtUserToDev(x2, y2, &X2, &Y2);
    const double left = X1 / pageWidth;
    const double top = Y1 / pageHeight;
    // User space counts y upwards and the device counts it downwards, so the height can be
    // negative. On an unrotated 600 by 800 page with its origin at 0, the corners (60, 700) and
    // (180, 720) map to (60, 100) and (180, 80), which gives left 0.1, top 0.125, width 0.2 and
    // height -0.025.
    const QRectF area(left, top, X2 / pageWidth - left, Y2 / pageHeight - top);
    Link *converted = wrapLinkAction(link->getAction(), pageData->documentData, area);
    // An action that could not be converted adds nothing, so the first level of links has no null
    // entries.
    if (converted) {
        links.emplace_back(converted);
    }
}

}
