// The link, file-attachment, sound, movie, screen and widget wrappers: their
// own properties are a snapshot of the core annotation taken when the page is
// wrapped.
#include <memory>

#include "annotations/AnnotFileAttachment.h"
#include "annotations/AnnotLink.h"
#include "annotations/AnnotMovie.h"
#include "annotations/AnnotScreen.h"
#include "annotations/AnnotSound.h"
#include "annotations/AnnotWidget.h"
#include "document/FileSpec.h"
#include "document/Link.h"
#include "qt6/Annotation.h"
#include "qt6/AnnotationPrivate.h"
#include "qt6/Conversions.h"
#include "qt6/EmbeddedFile.h"
#include "qt6/EmbeddedFilePrivate.h"
#include "qt6/Link.h"
#include "qt6/LinkPrivate.h"
#include "qt6/Media.h"

namespace Veldrin {

namespace {

// Each create…Wrapper function casts the core annotation to its kind, copies what it needs into a
// new private record and builds the wrapper around that record. From then on the plain getters and
// setters work on the record alone, so a change made through them does not reach the core
// annotation. Additional actions of screens and widgets are the exception: lookupAdditionalAction
// asks the core annotation at each call, so it needs a record that is tied to one. Pointers
// returned by the getters stay owned by the record, whose destructor deletes them.
QString latin1(const GooString *s)
{
    // The explicit size keeps bytes after an embedded NUL; a null pointer gives a null QString.
    return s ? QString::fromLatin1(s->c_str(), static_cast<qsizetype>(s->size())) : QString();
}

// Trigger numbers 1 to 9 are the core's own; anything else asks for 0.
Annot::AdditionalActionsType toCoreActionType(Annotation::AdditionalActionType type)
{
    const int value = static_cast<int>(type);
    // The number is passed through unchanged, so both enums must number their triggers alike: 9
    // stays 9, while 0, 10 and -1 all become 0.
    return static_cast<Annot::AdditionalActionsType>(value >= 1 && value <= 9 ? value : 0);
}

}

// ---- link ----

LinkAnnotationPrivate::LinkAnnotationPrivate() = default;
// Defined where Link is a complete type, which the unique_ptr holding the destination needs in
// order to delete it.
LinkAnnotationPrivate::~LinkAnnotationPrivate() = default;

// The wrapper allocates a record of its own kind and passes it to the base class; the unchecked
// casts of d_ptr throughout this class rely on that.
LinkAnnotation::LinkAnnotation() : Annotation(*new LinkAnnotationPrivate) { }
LinkAnnotation::LinkAnnotation(LinkAnnotationPrivate &dd) : Annotation(dd) { }
LinkAnnotation::~LinkAnnotation() = default;
Annotation::SubType LinkAnnotation::subType() const { return ALink; }

// Null when the link has no destination. The pointer is only borrowed: the record keeps ownership,
// and the next setLinkDestination ends its life.
Link *LinkAnnotation::linkDestination() const { return static_cast<const LinkAnnotationPrivate *>(d_ptr)->linkDestination.get(); }

void LinkAnnotation::setLinkDestination(std::unique_ptr<Link> &&link)
{
    // The move assignment deletes the former destination; passing null just clears it.
    static_cast<LinkAnnotationPrivate *>(d_ptr)->linkDestination = std::move(link);
}

LinkAnnotation::HighlightMode LinkAnnotation::linkHighlightMode() const { return static_cast<const LinkAnnotationPrivate *>(d_ptr)->linkHighlightMode; }
void LinkAnnotation::setLinkHighlightMode(HighlightMode mode) { static_cast<LinkAnnotationPrivate *>(d_ptr)->linkHighlightMode = mode; }

QPointF LinkAnnotation::linkRegionPoint(int id) const
{
    // The region has four corners, 0 to 3. Another id, such as 4 or -1, gives the point (0, 0),
    // which a caller cannot tell from a corner really stored there.
    return id >= 0 && id < 4 ? static_cast<const LinkAnnotationPrivate *>(d_ptr)->linkRegion[static_cast<size_t>(id)] : QPointF();
}

void LinkAnnotation::setLinkRegionPoint(int id, const QPointF &point)
{
    // An id outside 0 to 3 is ignored without notice, which keeps the write inside the array.
    if (id >= 0 && id < 4) {
        static_cast<LinkAnnotationPrivate *>(d_ptr)->linkRegion[static_cast<size_t>(id)] = point;
    }
}

// The cast is unchecked, so the caller must have established that the annotation is a link. The
// same precondition holds for the other create functions here that cast.
Annotation *createLinkAnnotationWrapper(::Annot *annot, ::Page * /*page*/, DocumentData *doc)
{
    auto *core = static_cast<AnnotLink *>(annot);
    auto *d = new LinkAnnotationPrivate;
    const int effect = core->getLinkEffect();
    // The core's effect number is cast directly, so the public enum must keep the core's values
    // from NoHighlight to Push. A number outside that range falls back to Invert.
    d->linkHighlightMode = effect >= LinkAnnotation::NoHighlight && effect <= LinkAnnotation::Push ? static_cast<LinkAnnotation::HighlightMode>(effect)
                                                                                                       : LinkAnnotation::Invert;
    // Without an action the destination stays null; otherwise the record takes ownership of the
    // new wrapper.
    if (core->getAction()) {
        d->linkDestination.reset(wrapLinkAction(core->getAction(), doc, QRectF()));
    }
    return new LinkAnnotation(*d);
}

// ---- file attachment ----

FileAttachmentAnnotationPrivate::FileAttachmentAnnotationPrivate() : icon(QStringLiteral("PushPin")) { }
FileAttachmentAnnotationPrivate::~FileAttachmentAnnotationPrivate()
{
    // The record owns the embedded file, so pointers handed out by embeddedFile() are no longer
    // valid after this.
    delete embfile;
}

FileAttachmentAnnotation::FileAttachmentAnnotation() : Annotation(*new FileAttachmentAnnotationPrivate) { }
FileAttachmentAnnotation::FileAttachmentAnnotation(FileAttachmentAnnotationPrivate &dd) : Annotation(dd) { }
FileAttachmentAnnotation::~FileAttachmentAnnotation() = default;
Annotation::SubType FileAttachmentAnnotation::subType() const { return AFileAttachment; }
QString FileAttachmentAnnotation::fileIconName() const { return static_cast<const FileAttachmentAnnotationPrivate *>(d_ptr)->icon; }
void FileAttachmentAnnotation::setFileIconName(const QString &icon) { static_cast<FileAttachmentAnnotationPrivate *>(d_ptr)->icon = icon; }
EmbeddedFile *FileAttachmentAnnotation::embeddedFile() const { return static_cast<const FileAttachmentAnnotationPrivate *>(d_ptr)->embfile; }
void FileAttachmentAnnotation::setEmbeddedFile(EmbeddedFile *ef) { static_cast<FileAttachmentAnnotationPrivate *>(d_ptr)->embfile = ef; }

Annotation *createFileAttachmentAnnotationWrapper(::Annot *annot, ::Page * /*page*/, DocumentData * /*doc*/)
{
    auto *core = static_cast<AnnotFileAttachment *>(annot);
    auto *d = new FileAttachmentAnnotationPrivate;
    // Without a name in the core annotation, the "PushPin" set by the record's constructor stays.
    if (core->getName()) {
        d->icon = latin1(core->getName());
    }
    // The new FileSpec passes to the EmbeddedFileData, which in turn goes to the EmbeddedFile that
    // the record deletes.
    d->embfile = new EmbeddedFile(*new EmbeddedFileData(std::make_unique<FileSpec>(core->getFile())));
    return new FileAttachmentAnnotation(*d);
}

// ---- sound ----

SoundAnnotationPrivate::SoundAnnotationPrivate() : icon(QStringLiteral("Speaker")) { }
SoundAnnotationPrivate::~SoundAnnotationPrivate()
{
    delete sound;
}

SoundAnnotation::SoundAnnotation() : Annotation(*new SoundAnnotationPrivate) { }
SoundAnnotation::SoundAnnotation(SoundAnnotationPrivate &dd) : Annotation(dd) { }
SoundAnnotation::~SoundAnnotation() = default;
Annotation::SubType SoundAnnotation::subType() const { return ASound; }
QString SoundAnnotation::soundIconName() const { return static_cast<const SoundAnnotationPrivate *>(d_ptr)->icon; }
void SoundAnnotation::setSoundIconName(const QString &icon) { static_cast<SoundAnnotationPrivate *>(d_ptr)->icon = icon; }
SoundObject *SoundAnnotation::sound() const { return static_cast<const SoundAnnotationPrivate *>(d_ptr)->sound; }
void SoundAnnotation::setSound(SoundObject *s) { static_cast<SoundAnnotationPrivate *>(d_ptr)->sound = s; }

Annotation *createSoundAnnotationWrapper(::Annot *annot, ::Page * /*page*/, DocumentData * /*doc*/)
{
    auto *core = static_cast<AnnotSound *>(annot);
    auto *d = new SoundAnnotationPrivate;
    // As with attachments, a missing name leaves the constructor's icon, here "Speaker".
    if (core->getName()) {
        d->icon = latin1(core->getName());
    }
    // A sound object is made only if the core annotation has a sound, so callers of sound() must
    // be ready for its absence.
    if (core->getSound()) {
        d->sound = new SoundObject(core->getSound());
    }
    return new SoundAnnotation(*d);
}

// ---- movie ----

MovieAnnotationPrivate::MovieAnnotationPrivate() = default;
MovieAnnotationPrivate::~MovieAnnotationPrivate()
{
    delete movie;
}

MovieAnnotation::MovieAnnotation() : Annotation(*new MovieAnnotationPrivate) { }
MovieAnnotation::MovieAnnotation(MovieAnnotationPrivate &dd) : Annotation(dd) { }
MovieAnnotation::~MovieAnnotation() = default;
Annotation::SubType MovieAnnotation::subType() const { return AMovie; }
MovieObject *MovieAnnotation::movie() const { return static_cast<const MovieAnnotationPrivate *>(d_ptr)->movie; }
void MovieAnnotation::setMovie(MovieObject *movie) { static_cast<MovieAnnotationPrivate *>(d_ptr)->movie = movie; }
QString MovieAnnotation::movieTitle() const { return static_cast<const MovieAnnotationPrivate *>(d_ptr)->title; }
void MovieAnnotation::setMovieTitle(const QString &title) { static_cast<MovieAnnotationPrivate *>(d_ptr)->title = title; }

Annotation *createMovieAnnotationWrapper(::Annot *annot, ::Page * /*page*/, DocumentData * /*doc*/)
{
    auto *core = static_cast<AnnotMovie *>(annot);
    auto *d = new MovieAnnotationPrivate;
    // Built from the annotation itself and without a condition, unlike the sound object above.
    d->movie = new MovieObject(core);
    if (core->getTitle()) {
        d->title = latin1(core->getTitle());
    }
    return new MovieAnnotation(*d);
}

// ---- screen ----

ScreenAnnotationPrivate::ScreenAnnotationPrivate() = default;
ScreenAnnotationPrivate::~ScreenAnnotationPrivate()
{
    delete action;
}

ScreenAnnotation::ScreenAnnotation() : Annotation(*new ScreenAnnotationPrivate) { }
ScreenAnnotation::ScreenAnnotation(ScreenAnnotationPrivate &dd) : Annotation(dd) { }
ScreenAnnotation::~ScreenAnnotation() = default;
Annotation::SubType ScreenAnnotation::subType() const { return AScreen; }
LinkRendition *ScreenAnnotation::action() const { return static_cast<const ScreenAnnotationPrivate *>(d_ptr)->action; }
void ScreenAnnotation::setAction(LinkRendition *action) { static_cast<ScreenAnnotationPrivate *>(d_ptr)->action = action; }
QString ScreenAnnotation::screenTitle() const { return static_cast<const ScreenAnnotationPrivate *>(d_ptr)->title; }
void ScreenAnnotation::setScreenTitle(const QString &title) { static_cast<ScreenAnnotationPrivate *>(d_ptr)->title = title; }

// Looked up at each call and not part of the snapshot; the caller owns the result, which may be
// null.
std::unique_ptr<Link> ScreenAnnotation::additionalAction(AdditionalActionType type) const
{
    return AnnotationPrivate::lookupAdditionalAction(d_ptr, type);
}

Annotation *createScreenAnnotationWrapper(::Annot *annot, ::Page * /*page*/, DocumentData *doc)
{
    auto *core = static_cast<AnnotScreen *>(annot);
    const ::LinkAction *action = core->getAction();
    // Only a screen with a rendition action gets a wrapper; for others the caller receives null
    // and must cope with it. Testing before the record is allocated leaves nothing to free on this
    // path.
    if (!action || action->getActionType() != LinkActionType::rendition) {
        return nullptr;
    }
    auto *d = new ScreenAnnotationPrivate;
    // The downcast depends on the action type checked above: wrapLinkAction must return a
    // LinkRendition for a rendition action.
    d->action = static_cast<LinkRendition *>(wrapLinkAction(action, doc, QRectF()));
    if (core->getTitle()) {
        d->title = UnicodeParsedString(core->getTitle());
    }
    return new ScreenAnnotation(*d);
}

// ---- widget ----

WidgetAnnotation::WidgetAnnotation() : Annotation(*new WidgetAnnotationPrivate) { }
WidgetAnnotation::WidgetAnnotation(WidgetAnnotationPrivate &dd) : Annotation(dd) { }
WidgetAnnotation::~WidgetAnnotation() = default;
Annotation::SubType WidgetAnnotation::subType() const { return AWidget; }

std::unique_ptr<Link> WidgetAnnotation::additionalAction(AdditionalActionType type) const
{
    return AnnotationPrivate::lookupAdditionalAction(d_ptr, type);
}

// Nothing is copied from the core annotation. Additional actions work only once the record's
// coreAnnot has been set, which does not happen here.
Annotation *createWidgetAnnotationWrapper(::Annot * /*annot*/, ::Page * /*page*/, DocumentData * /*doc*/)
{
    return new WidgetAnnotation(*new WidgetAnnotationPrivate);
}

// Shared by screens and widgets: it fetches the core action for the trigger and wraps it as a Link
// for the caller to own. The result is null for a detached record, for an annotation of another
// kind and for a trigger without an action.
std::unique_ptr<Link> AnnotationPrivate::lookupAdditionalAction(const AnnotationPrivate *d, Annotation::AdditionalActionType type)
{
    if (!d || !d->coreAnnot) {
        return nullptr;
    }
    // Owns the core action only until this function returns, so the Link made from it must not
    // keep a pointer to it.
    std::unique_ptr<::LinkAction> action;
    // The type tag decides which cast is valid, since getAdditionalAction is reached through the
    // two concrete classes.
    switch (d->coreAnnot->getType()) {
    case Annot::typeWidget:
        action = static_cast<AnnotWidget *>(d->coreAnnot)->getAdditionalAction(toCoreActionType(type));
        break;
    case Annot::typeScreen:
        action = static_cast<AnnotScreen *>(d->coreAnnot)->getAdditionalAction(toCoreActionType(type));
        break;
    default:
        return nullptr;
    }
    return std::unique_ptr<Link>(action ? wrapLinkAction(action.get(), d->documentData, QRectF()) : nullptr);
}

}
