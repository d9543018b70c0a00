// The frontend's media objects (movies, sounds, renditions) and the media
// links that carry them, on an in-memory fixture with every kind.
#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "document/Rendition.h"
#include "qt6/Annotation.h"
#include "qt6/Document.h"
#include "qt6/Link.h"
#include "qt6/Media.h"
#include "qt6/Page.h"
#include "syntax/Dict.h"
#include "syntax/Object.h"
#include "tests/qt6/MediaFixtures.h"
#include "tests/qt6/QtTestSupport.h"

using namespace Veldrin;

namespace {

// Members are initialised in the order they are declared, and each needs the one before: the
// bytes, the document read from them, its first page. Destruction runs the other way, so the page
// goes before its document. When the document fails to load, page stays null as well, and a test
// needs to check only page.
struct LoadedFixture
{
    MediaFixture fixture = mediaFixture();
    std::unique_ptr<Document> doc { Document::loadFromData(QByteArray::fromStdString(fixture.pdf)) };
    std::unique_ptr<Page> page { doc ? doc->page(0) : nullptr };
};

}

// Reads the movie that sets the optional entries, then the one that has only a file name, then an
// object made from no movie at all. The last two show the defaults a caller has to expect.
TEST(QtMediaTest, MovieObjectOfAMovieAnnotation)
{
    LoadedFixture f;
    ASSERT_NE(f.page, nullptr);
    const auto annots = f.page->annotations({ Annotation::AMovie });
    const auto movies = ofKind<MovieAnnotation>(annots, Annotation::AMovie);
    ASSERT_EQ(movies.size(), 2u);
    const MovieObject *movie = movies[0]->movie();
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->url(), QStringLiteral("movie.mpg"));
    // The aspect scaled by the floating-window scale 2/1.
    EXPECT_EQ(movie->size(), QSize(640, 480));
    EXPECT_EQ(movie->rotation(), 90);
    EXPECT_TRUE(movie->showControls());
    EXPECT_EQ(movie->playMode(), MovieObject::PlayPalindrome);
    EXPECT_TRUE(movie->showPosterImage());
    // /Poster true asks for a poster without supplying an image, so the flag is set while the
    // image stays null.
    EXPECT_TRUE(movie->posterImage().isNull());
    EXPECT_EQ(movies[0]->movieTitle(), QStringLiteral("Intro"));

    const MovieObject *plain = movies[1]->movie();
    ASSERT_NE(plain, nullptr);
    // Without /Aspect there is nothing to scale, and the size stays (-1, -1), the value of an
    // invalid QSize.
    EXPECT_EQ(plain->size(), QSize(-1, -1));
    EXPECT_EQ(plain->playMode(), MovieObject::PlayOnce);
    EXPECT_FALSE(plain->showControls());
    EXPECT_FALSE(plain->showPosterImage());
    EXPECT_TRUE(movies[1]->movieTitle().isEmpty());

    const MovieObject none(nullptr);
    EXPECT_TRUE(none.url().isEmpty());
    EXPECT_EQ(none.size(), QSize(-1, -1));
}

// The two kinds of sound fill opposite fields: an embedded one has data and an empty url, an
// external one has a url and empty data.
TEST(QtMediaTest, EmbeddedAndExternalSounds)
{
    LoadedFixture f;
    ASSERT_NE(f.page, nullptr);
    const auto annots = f.page->annotations({ Annotation::ASound });
    const auto sounds = ofKind<SoundAnnotation>(annots, Annotation::ASound);
    ASSERT_EQ(sounds.size(), 2u);

    const SoundObject *embedded = sounds[0]->sound();
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(embedded->soundType(), SoundObject::Embedded);
    EXPECT_TRUE(embedded->url().isEmpty());
    EXPECT_EQ(embedded->data(), QByteArray(fixtureSoundBytes));
    // Read twice: the stream is reset each time.
    EXPECT_EQ(embedded->data(), QByteArray(fixtureSoundBytes));
    EXPECT_EQ(embedded->samplingRate(), 8000);
    EXPECT_EQ(embedded->channels(), 2);
    EXPECT_EQ(embedded->bitsPerSample(), 16);
    EXPECT_EQ(embedded->soundEncoding(), SoundObject::Signed);
    EXPECT_EQ(sounds[0]->soundIconName(), QStringLiteral("Mic"));

    const SoundObject *external = sounds[1]->sound();
    ASSERT_NE(external, nullptr);
    EXPECT_EQ(external->soundType(), SoundObject::External);
    EXPECT_EQ(external->url(), QStringLiteral("clip.wav"));
    EXPECT_TRUE(external->data().isEmpty());
    EXPECT_EQ(external->samplingRate(), 22050);
    // The dictionary gives only the rate and the encoding; one channel, 8 bits and, further down,
    // the icon name Speaker are the defaults.
    EXPECT_EQ(external->channels(), 1);
    EXPECT_EQ(external->bitsPerSample(), 8);
    EXPECT_EQ(external->soundEncoding(), SoundObject::ALaw);
    EXPECT_EQ(sounds[1]->soundIconName(), QStringLiteral("Speaker"));
}

TEST(QtMediaTest, RenditionOfAScreenAnnotation)
{
    LoadedFixture f;
    ASSERT_NE(f.page, nullptr);
    const auto annots = f.page->annotations({ Annotation::AScreen });
    const auto screens = ofKind<ScreenAnnotation>(annots, Annotation::AScreen);
    // The screen whose action is a URI action is left out.
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0]->screenTitle(), QString::fromUtf8("Screen\u00ee"));
    const LinkRendition *action = screens[0]->action();
    ASSERT_NE(action, nullptr);
    // For the operations in this fixture, action() is one above the file's /OP: 0 gives 1 here, 1
    // gives 2 for the second screen, and 2 gives 3 for the pause link.
    EXPECT_EQ(action->action(), 1);
    const Veldrin::MediaRendition *rendition = action->rendition();
    ASSERT_NE(rendition, nullptr);
    EXPECT_TRUE(rendition->isValid());
    EXPECT_EQ(rendition->contentType(), QStringLiteral("video/mp4"));
    EXPECT_EQ(rendition->fileName(), QStringLiteral("clip.mp4"));
    EXPECT_TRUE(rendition->isEmbedded());
    EXPECT_EQ(rendition->data(), QByteArray(fixtureClipBytes));
    // Comes from /A false in the /BE dictionary under /P; the controls and the repeat count are
    // read from the same place.
    EXPECT_FALSE(rendition->autoPlay());
    EXPECT_TRUE(rendition->showControls());
    // 2.5 has an exact binary form, so comparing with == is sound.
    EXPECT_EQ(rendition->repeatCount(), 2.5F);
    EXPECT_EQ(rendition->size(), QSize(640, 480));

    // Stop without a rendition dictionary.
    EXPECT_EQ(screens[1]->action()->action(), 2);
    EXPECT_EQ(screens[1]->action()->rendition(), nullptr);
}

TEST(QtMediaTest, RenditionsBuiltByHand)
{
    // Two classes called MediaRendition are visible under the using directive, so both need a
    // qualifier: ::MediaRendition is the core's, Veldrin::MediaRendition the frontend's wrapper
    // around it.
    const Veldrin::MediaRendition none(static_cast<::MediaRendition *>(nullptr));
    EXPECT_FALSE(none.isValid());
    EXPECT_FALSE(none.isEmbedded());
    EXPECT_TRUE(none.data().isEmpty());
    EXPECT_TRUE(none.fileName().isEmpty());
    EXPECT_EQ(none.size(), QSize());

    // The repeat count is the core's double narrowed to float; beyond float's
    // range it reads as infinity instead of an undefined conversion.
    for (const auto &[text, expected] : std::vector<std::pair<const char *, float>> {
                 { "0.1", 0.1F }, { "3", 3.0F }, { "1e300", std::numeric_limits<float>::infinity() }, { "-1e300", -std::numeric_limits<float>::infinity() } }) {
        // Builds the nesting /P, /BE, /RC from the inside out. Each dictionary is moved into its
        // parent, so it has to be filled before that.
        Object play(new Dict(nullptr));
        Object be(new Dict(nullptr));
        // atof yields a double, which holds 1e300 without trouble; the value leaves the range only
        // when it is narrowed to float.
        be.dictSet("RC", Object(std::atof(text)));
        play.dictSet("BE", std::move(be));
        Object dict(new Dict(nullptr));
        dict.dictSet("P", std::move(play));
        const Veldrin::MediaRendition rendition(std::make_unique<::MediaRendition>(&dict));
        EXPECT_TRUE(rendition.isValid()) << text;
        // Exact comparison works for 0.1 too, because narrowing the double nearest to 0.1 gives
        // the same float as the literal 0.1F.
        EXPECT_EQ(rendition.repeatCount(), expected) << text;
        // The dictionary has no clip, which leaves the rendition valid but with nothing embedded.
        EXPECT_FALSE(rendition.isEmbedded()) << text;
    }

    // An operation outside 0-4 counts as play; the rendition may be absent.
    const LinkRendition link(QRectF(), static_cast<::MediaRendition *>(nullptr), 7, QString(), Ref::INVALID());
    EXPECT_EQ(link.action(), 1);
    EXPECT_EQ(link.rendition(), nullptr);
    // The constructor's operation comes back unshifted: 4 stays 4, while the 7 above fell back to
    // 1.
    EXPECT_EQ(LinkRendition(QRectF(), nullptr, 4, QString(), Ref::INVALID()).action(), 4);
}

TEST(QtMediaTest, MediaLinksCarryTheirObjects)
{
    LoadedFixture f;
    ASSERT_NE(f.page, nullptr);
    const auto links = f.page->links();
    // The fixture has six link annotations. Its screens and widget have actions as well but don't
    // count as links.
    ASSERT_EQ(links.size(), 6u);

    // The type has to be asserted before each cast, since static_cast would accept a link of
    // another class without complaint.
    ASSERT_EQ(links[0]->linkType(), Link::Movie);
    EXPECT_EQ(static_cast<LinkMovie *>(links[0].get())->operation(), LinkMovie::Stop);
    // This link names its movie by object reference, so it has no title.
    EXPECT_TRUE(static_cast<LinkMovie *>(links[0].get())->annotationTitle().isNull());
    ASSERT_EQ(links[1]->linkType(), Link::Movie);
    // No /Operation in the file means play.
    EXPECT_EQ(static_cast<LinkMovie *>(links[1].get())->operation(), LinkMovie::Play);
    EXPECT_EQ(static_cast<LinkMovie *>(links[1].get())->annotationTitle(), QStringLiteral("Intro"));

    ASSERT_EQ(links[2]->linkType(), Link::Rendition);
    const auto *pause = static_cast<LinkRendition *>(links[2].get());
    EXPECT_EQ(pause->action(), 3);
    EXPECT_EQ(pause->script(), QStringLiteral("pause()"));
    EXPECT_EQ(pause->rendition(), nullptr);

    ASSERT_EQ(links[4]->linkType(), Link::Sound);
    const auto *sound = static_cast<LinkSound *>(links[4].get());
    EXPECT_EQ(sound->volume(), 0.5);
    EXPECT_TRUE(sound->synchronous());
    EXPECT_TRUE(sound->repeat());
    EXPECT_TRUE(sound->mix());
    ASSERT_NE(sound->sound(), nullptr);
    EXPECT_EQ(sound->sound()->soundType(), SoundObject::Embedded);
    EXPECT_EQ(sound->sound()->data(), QByteArray(fixtureSoundBytes));
}

// Checks how a media action finds its annotation: a movie link by reference or by title, a
// rendition link by reference alone. The casts below have no type check of their own and rely on
// the fixture's link order.
TEST(QtMediaTest, ReferencedAnnotations)
{
    LoadedFixture f;
    ASSERT_NE(f.page, nullptr);
    const auto links = f.page->links();
    ASSERT_EQ(links.size(), 6u);
    // movies and screens hold plain pointers into this vector, so it has to live to the end of the
    // test.
    const auto annots = f.page->annotations();
    const auto movies = ofKind<MovieAnnotation>(annots, Annotation::AMovie);
    const auto screens = ofKind<ScreenAnnotation>(annots, Annotation::AScreen);
    ASSERT_EQ(movies.size(), 2u);
    ASSERT_EQ(screens.size(), 2u);

    const auto *byRef = static_cast<LinkMovie *>(links[0].get());
    const auto *byTitle = static_cast<LinkMovie *>(links[1].get());
    const auto *noMatch = static_cast<LinkMovie *>(links[5].get());
    EXPECT_TRUE(byRef->isReferencedAnnotation(movies[0]));
    EXPECT_FALSE(byRef->isReferencedAnnotation(movies[1]));
    EXPECT_TRUE(byTitle->isReferencedAnnotation(movies[0]));
    // No reference, a title of its own: the untitled movie does not match.
    EXPECT_FALSE(byTitle->isReferencedAnnotation(movies[1]));
    EXPECT_FALSE(noMatch->isReferencedAnnotation(movies[0]));
    EXPECT_FALSE(noMatch->isReferencedAnnotation(movies[1]));
    EXPECT_FALSE(byRef->isReferencedAnnotation(nullptr));

    // A rendition link with reference (-1, -1) names no annotation, not even
    // a detached one whose reference reads as (-1, -1) too.
    const auto *unreferenced = static_cast<LinkRendition *>(links[2].get());
    const auto *toScreen = static_cast<LinkRendition *>(links[3].get());
    const ScreenAnnotation detached;
    EXPECT_FALSE(unreferenced->isReferencedAnnotation(screens[0]));
    EXPECT_FALSE(unreferenced->isReferencedAnnotation(screens[1]));
    EXPECT_FALSE(unreferenced->isReferencedAnnotation(&detached));
    // Link 3 has /AN set to the number of the first screen, so it must match that one and neither
    // the second screen nor a detached one.
    EXPECT_TRUE(toScreen->isReferencedAnnotation(screens[0]));
    EXPECT_FALSE(toScreen->isReferencedAnnotation(screens[1]));
    EXPECT_FALSE(toScreen->isReferencedAnnotation(&detached));
    // The screen's own action names the screen.
    EXPECT_TRUE(screens[0]->action()->isReferencedAnnotation(screens[0]));

    // A detached movie wrapper matches by title only.
    MovieAnnotation titled;
    titled.setMovieTitle(QStringLiteral("Intro"));
    EXPECT_TRUE(byTitle->isReferencedAnnotation(&titled));
    // A link that names its movie by reference doesn't fall back to the title, so an equal title
    // alone is no match.
    EXPECT_FALSE(byRef->isReferencedAnnotation(&titled));
}
