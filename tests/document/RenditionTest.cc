// Media renditions (clip, play and screen parameters, writing an embedded
// clip) and sounds.

#include <gtest/gtest.h>

#include <cstdio>

#include "document/Rendition.h"
#include "document/Sound.h"
#include "tests/document/NavTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ToolRunner.h"

namespace {

// Builds media renditions and sounds from small dictionaries and checks the fields read from them,
// the errors reported and the bytes written out. Renditions that need no other objects come from
// text through this helper; embedded clips and sounds need streams, so those tests put numbered
// objects into a NavDoc, open it and fetch them. A stream has to be set in the builder before the
// document is opened.
MediaRendition renditionOf(const std::string &text)
{
    Object dict = parseObject(text);
    return MediaRendition(&dict);
}

TEST(RenditionTest, ClipAndParameters)
{
    // P holds the playback values and SP the window and colour, and both are split into MH and BE.
    // The getters join them again by that split, so one settings object for MH and one for BE
    // receive values from both dictionaries.
    MediaRendition r = renditionOf("<< /S /MR /C << /S /MCD /CT (video/mp4) /D << /F (../clip.mp4) >> >> "
                                   "/P << /MH << /V 80 /C true /F 2 /D << /S /T /T << /V 12.7 >> >> /A false /RC 3 >> "
                                   "/BE << /D << /S /F >> /F 9 >> >> "
                                   "/SP << /MH << /W 0 /B [0 0.5 1] /O 0.25 /F << /D [640 480] /RT 2 /P 7 /T false /UC false /R 0 >> >> "
                                   "/BE << /W 1 /F << /D [1 1] >> >> >> >>");
    ASSERT_TRUE(r.isOk());
    EXPECT_EQ(r.getContentType()->toStr(), "video/mp4");
    EXPECT_EQ(r.getFileName()->toStr(), "../clip.mp4");
    EXPECT_FALSE(r.getIsEmbedded());

    const MediaPlaybackSettings *mh = r.getMHParameters();
    EXPECT_EQ(mh->volume, 80);
    EXPECT_TRUE(mh->showControls);
    EXPECT_EQ(mh->fittingPolicy, fittingFill);
    // The 12.7 is cut to 12, not rounded to 13.
    EXPECT_EQ(mh->duration, 12);
    EXPECT_FALSE(mh->autoPlay);
    EXPECT_EQ(mh->repeatCount, 3);
    EXPECT_EQ(mh->window.type, windowFloating);
    EXPECT_EQ(mh->bgColor.g, 0.5);
    EXPECT_EQ(mh->opacity, 0.25);
    EXPECT_EQ(mh->window.width, 640);
    EXPECT_EQ(mh->window.relativeTo, relativeToDesktop);
    // Position codes count from 0 in rows of three, so 7 is row 2, column 1: halfway across (0.5)
    // and at the bottom (1).
    EXPECT_EQ(mh->window.xPosition, 0.5);
    EXPECT_EQ(mh->window.yPosition, 1);
    EXPECT_FALSE(mh->window.hasTitleBar);
    EXPECT_FALSE(mh->window.hasCloseButton);
    EXPECT_FALSE(mh->window.isResizeable);

    const MediaPlaybackSettings *be = r.getBEParameters();
    // The /F timespan carries no number and is reported as -1. The fitting code 9 is out of range
    // and becomes fittingUndefined.
    EXPECT_EQ(be->duration, -1);
    EXPECT_EQ(be->fittingPolicy, fittingUndefined);
    EXPECT_EQ(be->window.type, windowFullscreen);
    // The window is full screen, so the size [1 1] given beside it is not taken over and the width
    // keeps its -1.
    EXPECT_EQ(be->window.width, -1);
    EXPECT_EQ(be->bgColor.r, 1.0);
}

TEST(RenditionTest, InvalidClipsAndRenditions)
{
    // The capture is not cleared between the cases, so a message is looked for right after the
    // case that must report it.
    ErrorCapture errors;
    EXPECT_FALSE(renditionOf("<< /S /MR >>").isOk());
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid Media Rendition"));
    // Play parameters alone are enough, even empty ones; a rendition with neither C nor P is
    // refused above.
    EXPECT_TRUE(renditionOf("<< /S /MR /P << >> >>").isOk());
    EXPECT_FALSE(renditionOf("<< /C << /S (MCD) >> >>").isOk());
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid Media Clip"));
    EXPECT_FALSE(renditionOf("<< /C << /S /MCD /D 3 >> >>").isOk());
    EXPECT_TRUE(errors.contains(syntaxError, "Invalid Media Clip Data"));
    // The clip type MCS is accepted without a D entry, unlike MCD, whose D must be usable.
    EXPECT_TRUE(renditionOf("<< /C << /S /MCS >> >>").isOk());
}

TEST(RenditionTest, EmbeddedClipsAreWrittenOut)
{
    NavDoc nav;
    // The clip is stored compressed, so finding the plain text in the output file shows that the
    // stream was decoded on the way.
    nav.b.setStream(21, "", "clip bytes", PdfBuilder::Compression::Flate);
    nav.b.set(20, "<< /S /MR /C << /S /MCD /D << /F (c.mp4) /EF << /F 21 0 R >> >> >> >>");
    nav.b.set(22, "<< /S /MR /C << /S /MCD /D << /F (c.mp4) >> >> >>");
    auto doc = nav.open();

    Object embeddedObj = doc->getXRef()->fetch(20, 0);
    MediaRendition embedded(&embeddedObj);
    ASSERT_TRUE(embedded.getIsEmbedded());
    const std::string path = processTempDir() + "/clip.out";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(embedded.outputToFile(f));
    // Closing flushes what stdio still buffers; reading the file before that could find it empty.
    std::fclose(f);
    EXPECT_EQ(readFileBytes(path), "clip bytes");

    std::unique_ptr<MediaRendition> copy = embedded.copy();
    EXPECT_TRUE(copy->getIsEmbedded());
    EXPECT_EQ(copy->getFileName()->toStr(), "c.mp4");

    Object externalObj = doc->getXRef()->fetch(22, 0);
    MediaRendition external(&externalObj);
    EXPECT_FALSE(external.getIsEmbedded());
    EXPECT_FALSE(external.outputToFile(stdout));

    FILE *full = std::fopen("/dev/full", "wb");
    if (full) {
        // Writing to this device fails for lack of space. Without buffering the failure shows
        // inside outputToFile; otherwise the 10 bytes would sit in the buffer and fail no earlier
        // than fclose.
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_FALSE(embedded.outputToFile(full));
        std::fclose(full);
    }
}

TEST(SoundTest, ParsesStreamsWithASamplingRate)
{
    NavDoc nav;
    nav.b.setStream(20, "/R 8000", "s");
    // The F entry alone turns this sound into an external one. Object 20 has just the rate, which
    // leaves 1 channel, 8 bits and raw encoding as defaults, and object 22 lacks the rate and
    // gives no sound.
    nav.b.setStream(21, "/R 22050.5 /C 2 /B 16 /E /muLaw /F (ext.wav)", "");
    nav.b.setStream(22, "/C 2", "");
    auto doc = nav.open();
    XRef *xref = doc->getXRef();

    Object plain = xref->fetch(20, 0);
    auto sound = Sound::parseSound(&plain);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->getSoundKind(), soundEmbedded);
    EXPECT_EQ(sound->getChannels(), 1);
    EXPECT_EQ(sound->getBitsPerSample(), 8);
    EXPECT_EQ(sound->getEncoding(), soundRaw);
    EXPECT_NE(sound->getStream(), nullptr);

    Object external = xref->fetch(21, 0);
    auto ext = Sound::parseSound(&external);
    EXPECT_EQ(ext->getSoundKind(), soundExternal);
    EXPECT_EQ(ext->getFileName(), "ext.wav");
    EXPECT_EQ(ext->getSamplingRate(), 22050.5);
    EXPECT_EQ(ext->getEncoding(), soundMuLaw);
    std::unique_ptr<Sound> copy = ext->copy();
    EXPECT_EQ(copy->getFileName(), "ext.wav");
    EXPECT_EQ(copy->getBitsPerSample(), 16);

    Object noRate = xref->fetch(22, 0);
    EXPECT_EQ(Sound::parseSound(&noRate), nullptr);
    // A rate in a plain dictionary is not enough, since a sound has to be a stream.
    Object notStream = parseObject("<< /R 1 >>");
    EXPECT_EQ(Sound::parseSound(&notStream), nullptr);
}

} // namespace
