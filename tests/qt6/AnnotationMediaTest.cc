// The link, attachment, sound, movie, screen, widget and rich-media
// wrappers: defaults, the snapshot taken when a page is wrapped, setters that
// touch only the wrapper, additional actions, and hostile media dictionaries.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qt6/Annotation.h"
#include "qt6/Converter.h"
#include "qt6/Document.h"
#include "qt6/EmbeddedFile.h"
#include "qt6/Link.h"
#include "qt6/Media.h"
#include "qt6/Page.h"
#include "syntax/Object.h"
#include "tests/qt6/MediaFixtures.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

namespace {

// What a save with changes writes: the input itself when nothing changed.
std::string savedBytes(Document &doc, const std::string &name)
{
    // Each caller passes a name of its own, so one test's output does not overwrite another's.
    const std::string out = tempPath(name);
    std::unique_ptr<PDFConverter> converter(doc.pdfConverter());
    converter->setOutputFileName(QString::fromStdString(out));
    converter->setPDFOptions(PDFConverter::SaveWithChanges);
    // ASSERT cannot be used in a function that returns a value. A failed save is recorded here,
    // and the read below still runs, so the caller's comparison may fail as well.
    EXPECT_TRUE(converter->convert());
    return readFileBytes(out);
}

}

TEST(QtAnnotationMediaTest, NewWrappersReportTheirDefaults)
{
    LinkAnnotation link;
    EXPECT_EQ(link.subType(), Annotation::ALink);
    EXPECT_EQ(link.linkHighlightMode(), LinkAnnotation::Invert);
    EXPECT_EQ(link.linkDestination(), nullptr);
    // A link region has four points, 0 to 3. The loop also asks for -1 and 4, which must give the
    // zero point and not read beside the array.
    for (int i = -1; i <= 4; ++i) {
        EXPECT_EQ(link.linkRegionPoint(i), QPointF(0, 0)) << i;
    }
    // Writes outside 0 to 3 are dropped. Point 0 still being zero below shows that -1 was not
    // clamped to the first point, and index 4 still reads as zero after its write.
    link.setLinkRegionPoint(-1, QPointF(1, 1));
    link.setLinkRegionPoint(4, QPointF(1, 1));
    link.setLinkRegionPoint(3, QPointF(0.5, 0.25));
    EXPECT_EQ(link.linkRegionPoint(3), QPointF(0.5, 0.25));
    EXPECT_EQ(link.linkRegionPoint(4), QPointF(0, 0));
    EXPECT_EQ(link.linkRegionPoint(0), QPointF(0, 0));
    link.setLinkDestination(std::make_unique<LinkBrowse>(QRectF(), QStringLiteral("https://example.org/")));
    // The second call replaces the first destination. The link takes ownership through the
    // unique_ptr, so the caller has nothing to free.
    link.setLinkDestination(std::make_unique<LinkJavaScript>(QRectF(), QStringLiteral("x()")));
    ASSERT_NE(link.linkDestination(), nullptr);
    EXPECT_EQ(link.linkDestination()->linkType(), Link::JavaScript);

    FileAttachmentAnnotation attachment;
    EXPECT_EQ(attachment.subType(), Annotation::AFileAttachment);
    EXPECT_EQ(attachment.fileIconName(), QStringLiteral("PushPin"));
    EXPECT_EQ(attachment.embeddedFile(), nullptr);
    SoundAnnotation sound;
    EXPECT_EQ(sound.subType(), Annotation::ASound);
    EXPECT_EQ(sound.soundIconName(), QStringLiteral("Speaker"));
    EXPECT_EQ(sound.sound(), nullptr);
    MovieAnnotation movie;
    EXPECT_EQ(movie.subType(), Annotation::AMovie);
    EXPECT_EQ(movie.movie(), nullptr);
    EXPECT_TRUE(movie.movieTitle().isEmpty());
    ScreenAnnotation screen;
    EXPECT_EQ(screen.subType(), Annotation::AScreen);
    EXPECT_EQ(screen.action(), nullptr);
    EXPECT_TRUE(screen.screenTitle().isEmpty());
    // A wrapper made by hand has no annotation dictionary to look the trigger up in, so the answer
    // is null. The widget below behaves the same way.
    EXPECT_EQ(screen.additionalAction(Annotation::PageOpeningAction), nullptr);
    WidgetAnnotation widget;
    EXPECT_EQ(widget.subType(), Annotation::AWidget);
    EXPECT_EQ(widget.additionalAction(Annotation::CursorEnteringAction), nullptr);
    RichMediaAnnotation richMedia;
    EXPECT_EQ(richMedia.subType(), Annotation::ARichMedia);
    // Null means that there is no such record, which differs from a fresh Settings object that
    // would report default values.
    EXPECT_EQ(richMedia.settings(), nullptr);
    EXPECT_EQ(richMedia.content(), nullptr);
}

TEST(QtAnnotationMediaTest, SnapshotOfEveryKind)
{
    const MediaFixture fixture = mediaFixture();
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(fixture.pdf)));
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    // This vector owns all the wrappers that the lists below pick out by kind, so it has to live
    // until the end of the test.
    const auto annots = page->annotations();

    const auto links = ofKind<LinkAnnotation>(annots, Annotation::ALink);
    // The indexes below rely on the order of the links in the fixture, so this count is asserted
    // before any of them is used. Adding a link to the fixture means checking these indexes again.
    ASSERT_EQ(links.size(), 6u);
    EXPECT_EQ(links[0]->linkHighlightMode(), LinkAnnotation::Outline);
    EXPECT_EQ(links[1]->linkHighlightMode(), LinkAnnotation::Push);
    EXPECT_EQ(links[2]->linkHighlightMode(), LinkAnnotation::NoHighlight);
    EXPECT_EQ(links[3]->linkHighlightMode(), LinkAnnotation::Invert);
    ASSERT_NE(links[0]->linkDestination(), nullptr);
    EXPECT_EQ(links[0]->linkDestination()->linkType(), Link::Movie);
    // The destination carries an empty area; the region points stay zero.
    EXPECT_EQ(links[0]->linkDestination()->linkArea(), QRectF());
    EXPECT_EQ(links[0]->linkRegionPoint(0), QPointF(0, 0));
    EXPECT_EQ(links[4]->linkDestination()->linkType(), Link::Sound);

    const auto attachments = ofKind<FileAttachmentAnnotation>(annots, Annotation::AFileAttachment);
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0]->fileIconName(), QStringLiteral("Paperclip"));
    // The pointer belongs to the attachment wrapper and is only borrowed here, so the test does
    // not delete it.
    EmbeddedFile *file = attachments[0]->embeddedFile();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->isValid());
    EXPECT_EQ(file->name(), QString::fromUtf8("n\u00f6tes .txt"));
    EXPECT_EQ(file->description(), QStringLiteral("Meeting notes"));
    EXPECT_EQ(file->mimeType(), QStringLiteral("text/plain"));
    EXPECT_EQ(file->size(), 12);
    EXPECT_EQ(file->data(), QByteArray(fixtureAttachmentBytes));

    const auto screens = ofKind<ScreenAnnotation>(annots, Annotation::AScreen);
    ASSERT_EQ(screens.size(), 2u);
    const auto widgets = ofKind<WidgetAnnotation>(annots, Annotation::AWidget);
    ASSERT_EQ(widgets.size(), 1u);

    const auto richMedia = ofKind<RichMediaAnnotation>(annots, Annotation::ARichMedia);
    ASSERT_EQ(richMedia.size(), 1u);
    const RichMediaAnnotation::Settings *settings = richMedia[0]->settings();
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(settings->activation(), nullptr);
    // Both conditions differ from UserAction, the value a fresh Activation or Deactivation
    // reports. A parser that missed the entry and left the default would be caught here.
    EXPECT_EQ(settings->activation()->condition(), RichMediaAnnotation::Activation::PageOpened);
    ASSERT_NE(settings->deactivation(), nullptr);
    EXPECT_EQ(settings->deactivation()->condition(), RichMediaAnnotation::Deactivation::PageInvisible);
    const RichMediaAnnotation::Content *content = richMedia[0]->content();
    ASSERT_NE(content, nullptr);
    // The configuration array's second element is no dictionary: skipped.
    ASSERT_EQ(content->configurations().size(), 1);
    const RichMediaAnnotation::Configuration *configuration = content->configurations()[0];
    EXPECT_EQ(configuration->name(), QStringLiteral("cfg"));
    // A fresh Configuration reports Type3D, as does a fresh Instance, so the video, Flash and
    // sound types checked here must have been read from the file.
    EXPECT_EQ(configuration->type(), RichMediaAnnotation::Configuration::TypeVideo);
    ASSERT_EQ(configuration->instances().size(), 2);
    EXPECT_EQ(configuration->instances()[0]->type(), RichMediaAnnotation::Instance::TypeFlash);
    ASSERT_NE(configuration->instances()[0]->params(), nullptr);
    EXPECT_EQ(configuration->instances()[0]->params()->flashVars(), QStringLiteral("a=1"));
    EXPECT_EQ(configuration->instances()[1]->type(), RichMediaAnnotation::Instance::TypeSound);
    // An instance without parameters gives null and not an empty Params object, so users of
    // params() have to test it first.
    EXPECT_EQ(configuration->instances()[1]->params(), nullptr);
    ASSERT_EQ(content->assets().size(), 1);
    EXPECT_EQ(content->assets()[0]->name(), QStringLiteral("a.swf"));
    ASSERT_NE(content->assets()[0]->embeddedFile(), nullptr);
    // The asset's bytes are reached through its own embedded file, which is asserted above because
    // an asset can exist without one.
    EXPECT_EQ(content->assets()[0]->embeddedFile()->data(), QByteArray("SWF"));

    // A set without 14 leaves rich media out; one with it gives just that.
    EXPECT_TRUE(ofKind<RichMediaAnnotation>(page->annotations({ Annotation::ALink, Annotation::AWidget }), Annotation::ARichMedia).empty());
    EXPECT_EQ(page->annotations({ Annotation::ARichMedia }).size(), 1u);
}

TEST(QtAnnotationMediaTest, SettersChangeOnlyTheWrapper)
{
    const MediaFixture fixture = mediaFixture();
    const std::string path = writeTemp("media-setters.pdf", fixture.pdf);
    auto doc = loadDocument(path);
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    {
        // The inner scope destroys the changed wrappers before the page is wrapped again. Anything
        // a setter or a destructor passed on to the document would therefore show in the checks
        // that follow.
        const auto annots = page->annotations();
        for (const auto &a : annots) {
            // The subtype decides which class each wrapper really is, and that is what makes the
            // static_casts in the branches valid.
            switch (a->subType()) {
            case Annotation::ALink: {
                auto *link = static_cast<LinkAnnotation *>(a.get());
                link->setLinkHighlightMode(LinkAnnotation::Push);
                link->setLinkDestination(std::make_unique<LinkBrowse>(QRectF(), QStringLiteral("https://example.org/other")));
                link->setLinkRegionPoint(1, QPointF(0.5, 0.5));
                break;
            }
            case Annotation::AFileAttachment: {
                auto *attachment = static_cast<FileAttachmentAnnotation *>(a.get());
                attachment->setFileIconName(QStringLiteral("Tag"));
                // The old file is deleted by the test and then replaced by null. Both steps belong
                // together: without the second, the wrapper would keep a pointer to freed memory.
                // The sound and movie branches follow the same pattern.
                delete attachment->embeddedFile();
                attachment->setEmbeddedFile(nullptr);
                break;
            }
            case Annotation::ASound: {
                auto *sound = static_cast<SoundAnnotation *>(a.get());
                sound->setSoundIconName(QStringLiteral("Ear"));
                delete sound->sound();
                sound->setSound(nullptr);
                break;
            }
            case Annotation::AMovie: {
                auto *movie = static_cast<MovieAnnotation *>(a.get());
                movie->setMovieTitle(QStringLiteral("Changed"));
                delete movie->movie();
                movie->setMovie(nullptr);
                // This confirms that the title did change in the wrapper. Otherwise the later
                // check for "Intro" would also pass with a setter that does nothing.
                EXPECT_EQ(movie->movieTitle(), QStringLiteral("Changed"));
                break;
            }
            case Annotation::AScreen: {
                auto *screen = static_cast<ScreenAnnotation *>(a.get());
                screen->setScreenTitle(QStringLiteral("Changed"));
                delete screen->action();
                // The replacement has no rendition, no script and an invalid reference, so it
                // points at nothing in the document. The wrapper keeps the raw pointer, so the
                // test does not delete the new link.
                screen->setAction(new LinkRendition(QRectF(), nullptr, 2, QString(), Ref::INVALID()));
                break;
            }
            case Annotation::ARichMedia: {
                auto *richMedia = static_cast<RichMediaAnnotation *>(a.get());
                // No delete comes first here, unlike the branches above: the rich media setters
                // free the record they replace, so deleting it by hand would free it twice.
                richMedia->setSettings(new RichMediaAnnotation::Settings);
                richMedia->setContent(nullptr);
                break;
            }
            default:
                break;
            }
        }
    }
    // Wrapped again: the document still says what it said.
    const auto again = page->annotations();
    EXPECT_EQ(ofKind<LinkAnnotation>(again, Annotation::ALink)[0]->linkHighlightMode(), LinkAnnotation::Outline);
    EXPECT_EQ(ofKind<FileAttachmentAnnotation>(again, Annotation::AFileAttachment)[0]->fileIconName(), QStringLiteral("Paperclip"));
    EXPECT_NE(ofKind<FileAttachmentAnnotation>(again, Annotation::AFileAttachment)[0]->embeddedFile(), nullptr);
    EXPECT_EQ(ofKind<SoundAnnotation>(again, Annotation::ASound)[0]->soundIconName(), QStringLiteral("Mic"));
    EXPECT_EQ(ofKind<MovieAnnotation>(again, Annotation::AMovie)[0]->movieTitle(), QStringLiteral("Intro"));
    // The first screen must again report the action from the file, although its wrapper was given
    // another link above.
    EXPECT_EQ(ofKind<ScreenAnnotation>(again, Annotation::AScreen)[0]->action()->action(), 1);
    EXPECT_NE(ofKind<RichMediaAnnotation>(again, Annotation::ARichMedia)[0]->content(), nullptr);
    // Nothing reached the document: a save with changes is the input itself.
    EXPECT_EQ(savedBytes(*doc, "media-setters-saved.pdf"), fixture.pdf);
}

TEST(QtAnnotationMediaTest, DetachedSnapshotKindsCannotBeAdded)
{
    const std::string path = writeTemp("media-add.pdf", pdfWithPages({ "" }));
    auto doc = loadDocument(path);
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    std::vector<std::unique_ptr<Annotation>> kinds;
    kinds.push_back(std::make_unique<LinkAnnotation>());
    kinds.push_back(std::make_unique<FileAttachmentAnnotation>());
    kinds.push_back(std::make_unique<SoundAnnotation>());
    kinds.push_back(std::make_unique<MovieAnnotation>());
    kinds.push_back(std::make_unique<ScreenAnnotation>());
    // A plain widget is refused although a SignatureAnnotation, which reports the same AWidget
    // subtype, can be added. The subtype alone therefore does not tell whether a page accepts an
    // annotation.
    kinds.push_back(std::make_unique<WidgetAnnotation>());
    kinds.push_back(std::make_unique<RichMediaAnnotation>());
    for (const auto &a : kinds) {
        a->setBoundary(QRectF(0.1, 0.1, 0.2, 0.2));
        // The refusal is silent: addAnnotation reports nothing, so the test looks at the page and
        // the boundary instead. The vector still owns the annotation afterwards.
        page->addAnnotation(a.get());
        // Checked after each add and not once at the end, so the subtype in the message names the
        // kind that got in. One that did would stay on the page and fail the following rounds too.
        EXPECT_TRUE(page->annotations().empty()) << a->subType();
        EXPECT_EQ(a->boundary(), QRectF(0.1, 0.1, 0.2, 0.2));
    }
    // The refused adds must not mark the document as changed either, so the save has to give back
    // the source file byte for byte.
    EXPECT_EQ(savedBytes(*doc, "media-add-saved.pdf"), readFileBytes(path));
}

TEST(QtAnnotationMediaTest, AdditionalActionsOfScreensAndWidgets)
{
    const MediaFixture fixture = mediaFixture();
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(fixture.pdf)));
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    const auto annots = page->annotations();
    const auto widgets = ofKind<WidgetAnnotation>(annots, Annotation::AWidget);
    ASSERT_EQ(widgets.size(), 1u);
    // Each call returns a link that the caller owns, independent of the wrapper. The const
    // unique_ptr frees it at the end of the test.
    const std::unique_ptr<Link> enter = widgets[0]->additionalAction(Annotation::CursorEnteringAction);
    ASSERT_NE(enter, nullptr);
    // Asserted, not merely expected, because the static_cast in the next line is undefined
    // behaviour if the link is of another type.
    ASSERT_EQ(enter->linkType(), Link::Browse);
    EXPECT_EQ(static_cast<LinkBrowse *>(enter.get())->url(), QStringLiteral("https://example.org/enter"));
    // An additional action is bound to a trigger and not to a place on the page, so its area is
    // empty.
    EXPECT_EQ(enter->linkArea(), QRectF());
    const std::unique_ptr<Link> open = widgets[0]->additionalAction(Annotation::PageOpeningAction);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open->linkType(), Link::JavaScript);
    EXPECT_EQ(static_cast<LinkJavaScript *>(open.get())->script(), QStringLiteral("open()"));
    // The widget has additional actions, but none for these two triggers. A missing entry gives
    // null and does not fall back to another trigger.
    EXPECT_EQ(widgets[0]->additionalAction(Annotation::CursorLeavingAction), nullptr);
    EXPECT_EQ(widgets[0]->additionalAction(Annotation::PageClosingAction), nullptr);
    // Outside the enumeration: read as trigger 0.
    const std::unique_ptr<Link> odd = widgets[0]->additionalAction(static_cast<Annotation::AdditionalActionType>(42));
    ASSERT_NE(odd, nullptr);
    // Browse is the type the cursor-entering action gave above, while page opening gave
    // JavaScript, so the type tells that 42 was read as trigger 0.
    EXPECT_EQ(odd->linkType(), Link::Browse);

    const auto screens = ofKind<ScreenAnnotation>(annots, Annotation::AScreen);
    ASSERT_EQ(screens.size(), 2u);
    const std::unique_ptr<Link> screenOpen = screens[0]->additionalAction(Annotation::PageOpeningAction);
    ASSERT_NE(screenOpen, nullptr);
    ASSERT_EQ(screenOpen->linkType(), Link::Browse);
    EXPECT_EQ(static_cast<LinkBrowse *>(screenOpen.get())->url(), QStringLiteral("https://example.org/open"));
    // The second screen has nothing for this trigger, so the action found on the first one must
    // come from that screen's own dictionary.
    EXPECT_EQ(screens[1]->additionalAction(Annotation::PageOpeningAction), nullptr);
}

TEST(QtAnnotationMediaTest, RichMediaRecordsOwnTheirParts)
{
    // Run under the leak checker: every part set is freed exactly once.
    RichMediaAnnotation::Settings settings;
    settings.setActivation(new RichMediaAnnotation::Activation);
    // The second activation replaces the first, which the setter has to free, since no other
    // pointer to it is left.
    settings.setActivation(new RichMediaAnnotation::Activation);
    settings.setDeactivation(new RichMediaAnnotation::Deactivation);
    // Setting the object that is already held must do nothing. A setter that freed the old value
    // first would keep a dangling pointer, and the condition read in the next line would touch
    // freed memory.
    settings.setActivation(settings.activation());
    EXPECT_EQ(settings.activation()->condition(), RichMediaAnnotation::Activation::UserAction);
    EXPECT_EQ(settings.deactivation()->condition(), RichMediaAnnotation::Deactivation::UserAction);

    // From here on each raw pointer has no owner until it is handed to its parent: parameters to
    // the instance, instances to the configuration, the configuration to the content and the
    // content to the annotation.
    auto *content = new RichMediaAnnotation::Content;
    auto *configuration = new RichMediaAnnotation::Configuration;
    EXPECT_EQ(configuration->type(), RichMediaAnnotation::Configuration::Type3D);
    auto *instance = new RichMediaAnnotation::Instance;
    EXPECT_EQ(instance->type(), RichMediaAnnotation::Instance::Type3D);
    instance->setParams(new RichMediaAnnotation::Params);
    instance->setParams(new RichMediaAnnotation::Params);
    instance->params()->setFlashVars(QStringLiteral("x=1"));
    // The configuration takes over both instances. The second has no name here, so only the
    // configuration can free it.
    configuration->setInstances({ instance, new RichMediaAnnotation::Instance });
    // Handing back what it holds keeps it; a shorter list frees the rest.
    configuration->setInstances(configuration->instances());
    // The first instance is in the old and in the new list and must survive, while the second is
    // in the old one only and is freed. The setter therefore has to compare the lists before it
    // deletes anything.
    configuration->setInstances({ instance });
    EXPECT_EQ(configuration->instances().size(), 1);
    content->setConfigurations({ configuration });
    // The same rule one level up: the list passed in holds the pointers the content already owns,
    // so none of them may be freed.
    content->setConfigurations(content->configurations());
    auto *asset = new RichMediaAnnotation::Asset;
    asset->setName(QStringLiteral("a"));
    content->setAssets({ asset, new RichMediaAnnotation::Asset });
    // An empty list frees both assets. The local pointer asset dangles from here on and must not
    // be used again.
    content->setAssets({});
    EXPECT_TRUE(content->assets().isEmpty());

    RichMediaAnnotation annotation;
    annotation.setContent(content);
    // The same content set twice stays alive, whereas the two Settings objects below are
    // different, so the first of them is freed by the second call.
    annotation.setContent(content);
    annotation.setSettings(new RichMediaAnnotation::Settings);
    annotation.setSettings(new RichMediaAnnotation::Settings);
    // This walks the whole chain of owners down to the value set at the start. If a repeated set
    // had freed any link of it, the leak checker's run would report the access.
    EXPECT_EQ(annotation.content()->configurations()[0]->instances()[0]->params()->flashVars(), QStringLiteral("x=1"));
}

TEST(QtAnnotationMediaTest, HostileMediaDictionaries)
{
    // Each a page annotation (or a link's action) with entries of the wrong
    // type, out of range or missing. Every getter is called; nothing may
    // crash, hang or read outside what the document holds.
    const std::vector<std::string> cases = {
        "/Subtype /Movie /Rect [0 0 10 10] /Movie 5",
        "/Subtype /Movie /Rect [0 0 10 10] /T 7 /Movie << /F (m) /Aspect [1e308 -1e308] /Rotate -2147483648 /Poster 3 >>"
        " /A << /FWScale [2147483647 1] /Mode 3 /Start [-1 0] /Volume 1e300 >>",
        "/Subtype /Movie /Rect [0 0 10 10] /Movie << /F (m) /Aspect [100 100] >> /A << /FWScale [1 0] >>",
        "/Subtype /Movie /Rect [0 0 10 10] /Movie << /F << /UF 3 >> >>",
        "/Subtype /Sound /Rect [0 0 10 10] /Sound 5",
        "/Subtype /Sound /Rect [0 0 10 10] /Sound << /R 1 >>",
        "/Subtype /Sound /Rect [0 0 10 10] /Name 4 /Sound SOUND",
        "/Subtype /Sound /Rect [0 0 10 10] /Sound BADSOUND",
        "/Subtype /FileAttachment /Rect [0 0 10 10] /FS 5",
        "/Subtype /FileAttachment /Rect [0 0 10 10] /FS << /EF << /F 5 >> >>",
        "/Subtype /FileAttachment /Rect [0 0 10 10] /FS << /F (x) /EF << /F BADSOUND >> /Desc 4 >> /Name (not a name)",
        "/Subtype /FileAttachment /Rect [0 0 10 10] /FS (plain.txt)",
        "/Subtype /Screen /Rect [0 0 10 10] /A << /S /Rendition /OP 0 /AN 1 0 R /R 5 >>",
        "/Subtype /Screen /Rect [0 0 10 10] /A << /S /Rendition /OP 9 /JS 5 >>",
        "/Subtype /Screen /Rect [0 0 10 10] /A << /S /Rendition /OP 0 /R << /C << /S 5 >> >> >>",
        "/Subtype /Screen /Rect [0 0 10 10] /A << /S /Rendition /OP 0 /R << /C << /S /MCD /D 5 >> >> >>",
        "/Subtype /Screen /Rect [0 0 10 10] /A << /S /Rendition /OP 4 /R << /C << /S /MCD /CT 3 /D << /F 4 /EF << /F 5 >> >> >>"
        " /P << /BE << /RC 1e400 /A 1 /D << /S /T /T << /V 1e300 >> >> >> >> /SP << /BE << /W 0 /F << /D [-5 1e20] /P 99 >> >> >> >> >>",
        "/Subtype /Screen /Rect [0 0 10 10] /A << /S /Rendition /OP 0 /R << /C << /S /MCD /D << /EF << /F BADSOUND >> >> >> >> >>"
        " /AA << /PO 5 /PC << /S /Bogus >> /E << /S /URI >> >>",
        "/Subtype /Widget /Rect [0 0 10 10] /AA 5",
        "/Subtype /Widget /Rect [0 0 10 10] /AA << /E 5 /X << /S /GoTo /D 4 >> /D << /S /Named /N /Nonsense >> /PO << /S /JavaScript /JS 3 >> >>",
        "/Subtype /RichMedia /Rect [0 0 10 10] /RichMediaSettings 5 /RichMediaContent 6",
        "/Subtype /RichMedia /Rect [0 0 10 10] /RichMediaSettings << /Activation 5 /Deactivation << /Condition 7 >> >>"
        " /RichMediaContent << /Configurations 5 /Assets << /Names [(a) 5 (b)] >> >>",
        "/Subtype /RichMedia /Rect [0 0 10 10] /RichMediaContent << /Configurations [ << /Subtype 5 /Name 5 /Instances [1 2 << /Params 3 >> <<"
        " /Params << /FlashVars 4 >> >>] >> ] /Assets << /Names [5 (x) (y) null (z) << /EF 3 >>] >> >>",
        "/Subtype /Link /Rect [0 0 10 10] /H /Q /A << /S /Sound /Sound 5 >>",
        "/Subtype /Link /Rect [0 0 10 10] /H 5 /A << /S /Movie /Annotation 5 /Operation 3 >>",
        "/Subtype /Link /Rect [0 0 10 10] /A << /S /Movie /T 5 >>",
        "/Subtype /Link /Rect [0 0 10 10] /A << /S /Sound /Sound BADSOUND /Volume 1e400 >>",
    };
    for (const std::string &body : cases) {
        // Names the dictionary in each failure message, since all cases share the code below.
        SCOPED_TRACE(body);
        PdfBuilder b;
        // The page has to name its parent and the parent has to list the page, so the number of
        // the page tree is reserved with a null object first. The real dictionary is put in once
        // the page's number is known.
        const int pages = b.add("null");
        // A sound stream that claims Flate but holds garbage, and a valid one.
        const int bad = b.addStream("/Type /Sound /R 8000 /Filter /FlateDecode", "\x01\x02garbage");
        const int good = b.addStream("/Type /Sound /R 8000", "ok");
        // A copy, because the cases are const and the placeholders get replaced by object numbers
        // that exist only once this case's file is being built.
        std::string text = body;
        // BADSOUND must be replaced first because it contains SOUND. If the valid stream were
        // object 3, the other order would turn BADSOUND into "BAD3 0 R". The keys written /Sound
        // are not touched, as the search is case-sensitive.
        for (const auto &[token, num] : { std::pair<std::string, int> { "BADSOUND", bad }, { "SOUND", good } }) {
            // Each search starts again at the beginning. The loop still ends, because the inserted
            // text is digits and " 0 R", which never contains a token.
            for (size_t at = text.find(token); at != std::string::npos; at = text.find(token)) {
                text.replace(at, token.size(), std::to_string(num) + " 0 R");
            }
        }
        const int annot = b.add("<< /Type /Annot " + text + " >>");
        const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 200 200] /Annots [" + std::to_string(annot) + " 0 R] >>");
        b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
        b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
        std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(b.build())));
        // The damage is confined to the annotation, so the document itself has to load. A null
        // here would mean that one bad dictionary costs the whole file.
        ASSERT_NE(doc, nullptr);
        auto p = pageOf(*doc, 0);
        ASSERT_NE(p, nullptr);
        // Links are also read through links(), apart from annotations(), so the /Link cases go
        // through both ways of reading them.
        for (const auto &link : p->links()) {
            if (link->linkType() == Link::Sound && static_cast<LinkSound *>(link.get())->sound()) {
                // The result is thrown away: asking for the data is the test, since it makes the
                // filter run over the broken stream.
                static_cast<LinkSound *>(link.get())->sound()->data();
            }
        }
        for (const auto &a : p->annotations()) {
            a->boundary();
            switch (a->subType()) {
            case Annotation::ALink: {
                auto *link = static_cast<LinkAnnotation *>(a.get());
                link->linkHighlightMode();
                // A highlight entry that is an unknown name or a number must still give a value
                // inside the enumeration, because callers may switch on it.
                EXPECT_GE(link->linkHighlightMode(), LinkAnnotation::NoHighlight);
                EXPECT_LE(link->linkHighlightMode(), LinkAnnotation::Push);
                break;
            }
            case Annotation::AMovie:
                // Null is an accepted answer for a movie that cannot be read. When there is an
                // object, however, each of its getters has to cope with the odd entries.
                if (const MovieObject *m = static_cast<MovieAnnotation *>(a.get())->movie()) {
                    m->url();
                    // The hard cases for the size are a scale with denominator 0, as in [1 0], and
                    // an aspect of 1e308 by -1e308 scaled by 2147483647, which goes beyond the
                    // range of a double.
                    m->size();
                    // -2147483648 is the lowest 32-bit integer and its negation does not fit in
                    // the type, so normalising an angle must not simply flip the sign.
                    m->rotation();
                    // /Mode 3 is a number where a name belongs. The mode reported must still be
                    // one that the enumeration has.
                    EXPECT_LE(m->playMode(), MovieObject::PlayPalindrome);
                    m->showPosterImage();
                }
                break;
            case Annotation::ASound:
                if (const SoundObject *s = static_cast<SoundAnnotation *>(a.get())->sound()) {
                    s->url();
                    // For the stream that claims Flate but is not, decoding fails inside this
                    // call. It must return all the same, with whatever bytes it has.
                    s->data();
                    s->samplingRate();
                    EXPECT_LE(s->soundEncoding(), SoundObject::ALaw);
                }
                break;
            case Annotation::AFileAttachment:
                // The file specification may be a number, a plain string or a dictionary whose /EF
                // entry is no stream. Either there is no file object, or there is one whose
                // getters all return.
                if (EmbeddedFile *file = static_cast<FileAttachmentAnnotation *>(a.get())->embeddedFile()) {
                    file->name();
                    file->description();
                    file->size();
                    file->data();
                    file->checksum();
                }
                break;
            case Annotation::AScreen: {
                auto *screen = static_cast<ScreenAnnotation *>(a.get());
                // The PDF standard gives annotations ten triggers, from E to PI, and the loop asks
                // for ten. Each returned link is destroyed at once, so building and freeing it are
                // both exercised.
                for (int t = 0; t < 10; ++t) {
                    screen->additionalAction(static_cast<Annotation::AdditionalActionType>(t));
                }
                // Both steps can be null: the screen may have no action, and a rendition action
                // may have no rendition, as with /R 5.
                if (const Veldrin::MediaRendition *r = screen->action() ? screen->action()->rendition() : nullptr) {
                    // The answer does not guard the calls below. They are made on an invalid
                    // rendition too and have to return something harmless.
                    r->isValid();
                    r->contentType();
                    r->fileName();
                    r->data();
                    // 1e400 is larger than any double, so the count has to be converted to an
                    // integer without relying on a finite value.
                    r->repeatCount();
                    // The window in the test data is -5 by 1e20, which is negative on one side and
                    // far beyond an int on the other.
                    r->size();
                    r->autoPlay();
                }
                break;
            }
            case Annotation::AWidget:
                // A widget's /AA may itself be a number, or hold actions with missing or mistyped
                // parts. Each lookup then gives null or a link that can be destroyed.
                for (int t = 0; t < 10; ++t) {
                    static_cast<WidgetAnnotation *>(a.get())->additionalAction(static_cast<Annotation::AdditionalActionType>(t));
                }
                break;
            case Annotation::ARichMedia: {
                auto *richMedia = static_cast<RichMediaAnnotation *>(a.get());
                if (const auto *content = richMedia->content()) {
                    // The elements are used without a null check, so the lists must never hold
                    // null. In /Instances [1 2 << ... >>] the numbers have to be left out, not
                    // stored as empty entries.
                    for (const auto *c : content->configurations()) {
                        // /Subtype 5 is not a name, so the type must fall back to a value the
                        // enumeration has.
                        EXPECT_LE(c->type(), RichMediaAnnotation::Configuration::TypeVideo);
                        for (const auto *i : c->instances()) {
                            // Null parameters are normal, for instance with /Params 3. A parameter
                            // record whose /FlashVars is a number must still answer with a string.
                            if (i->params()) {
                                i->params()->flashVars();
                            }
                        }
                    }
                    // The names array in one case mixes a number, strings, null and a dictionary,
                    // so keys and values do not pair up cleanly. What does come out as an asset
                    // may still lack its file.
                    for (const auto *asset : content->assets()) {
                        if (asset->embeddedFile()) {
                            asset->embeddedFile()->data();
                        }
                    }
                }
                break;
            }
            default:
                break;
            }
        }
    }
}
