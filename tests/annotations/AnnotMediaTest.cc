/*
 * Tests the media annotations: movies, sounds, screens, file attachments, 3D and rich media.
 * mediaDoc assembles a one-page PDF with the annotation as object 4 and its helpers from object 5
 * on, and firstAnnot fetches what the page's list made of it. Parsing tests stop there, while
 * appearance tests display the page first, because posters and icons are generated during display.
 * Annotations created in code are checked before or after they join a page, and the last icon test
 * saves its file for mutool to draw.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "annotations/Annot3D.h"
#include "annotations/AnnotAppearanceCharacs.h"
#include "annotations/AnnotFileAttachment.h"
#include "annotations/AnnotFileAttachmentIcons.h"
#include "annotations/AnnotMovie.h"
#include "annotations/AnnotRichMedia.h"
#include "annotations/AnnotScreen.h"
#include "annotations/AnnotSound.h"
#include "annotations/Annots.h"
#include "document/Link.h"
#include "document/Movie.h"
#include "document/Page.h"
#include "document/Sound.h"
#include "syntax/Dict.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/Corpus.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/ObjectText.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// A one-page document whose page lists object 4 and whose objects 5, 6, ...
// are extra (streams given as "stream:DICT ENTRIES|DATA").
std::unique_ptr<PDFDoc> mediaDoc(const std::string &annot, const std::vector<std::string> &extra = {})
{
    // The minimal document takes objects 1 to 3, so the annotation becomes object 4 and the extras
    // follow in the order given. The references in the test strings rely on this numbering.
    PdfBuilder b;
    b.addMinimalDocument(1);
    b.add(annot);
    for (const std::string &body : extra) {
        if (body.rfind("stream:", 0) == 0) {
            // For "stream:/R 8000|abcd" the bar is at 14, so the entries are the 7 characters
            // after the prefix, "/R 8000", and the data is "abcd". The first bar splits, so the
            // entries must not contain one.
            const size_t bar = body.find('|');
            b.addStream(body.substr(7, bar - 7), body.substr(bar + 1));
        } else {
            b.add(body);
        }
    }
    // Replaces the plain page of the minimal document by one that lists object 4. Extras are not
    // listed, so they never count as annotations of their own.
    b.set(3, std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>"));
    return openPdfBytes(b.build());
}

// Returns null when the page's list is empty, which is how a rejected annotation shows. The
// pointer belongs to the document, which must outlive its use.
Annot *firstAnnot(PDFDoc *doc)
{
    Annots *annots = doc->getPage(1)->getAnnots();
    return annots->getNumAnnots() > 0 ? annots->getAnnot(0) : nullptr;
}

// A piece of a binary PPM (the part inside it); empty when the image is
// not one.
std::string cropPpm(const std::string &ppm, int left, int top, int width, int height)
{
    int w = 0, h = 0, maxValue = 0, used = 0;
    // %n stores how many characters were read and is not counted in the result, hence 3 for the
    // three numbers. One whitespace byte follows the maximum value: for "P6 2 1 255" used is 10,
    // the pixels start at 11, and the image needs 17 bytes in all. Shorter data is refused, so the
    // copying below stays inside the string.
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &maxValue, &used) != 3 || ppm.size() < static_cast<size_t>(used) + 1 + static_cast<size_t>(w) * static_cast<size_t>(h) * 3) {
        return std::string();
    }
    const char *pixels = ppm.data() + used + 1;
    std::string piece = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    // Rows and columns are clamped to the image, so a piece that starts left of it or above it
    // does not read before the first pixel.
    for (int row = std::max(top, 0); row < std::min(top + height, h); ++row) {
        const int from = std::max(left, 0), to = std::min(left + width, w);
        piece.append(pixels + (static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(from)) * 3, static_cast<size_t>(std::max(to - from, 0)) * 3);
    }
    return piece;
}

// The content of a form XObject held in memory.
std::string formContent(const Object &form)
{
    Object copy = form.copy();
    return streamBytes(copy);
}

TEST(AnnotMediaFactoryTest, MediaSubtypesGiveTheirClasses)
{
    // Object 5 is a sound stream with a sampling rate, which the sound row needs to be accepted.
    // The lower-case /sound row shows that the same entries under a name with other case give an
    // unknown annotation.
    const struct
    {
        const char *entries;
        Annot::AnnotSubtype type;
    } rows[] = {
        { "/Subtype /FileAttachment /FS (a.txt)", Annot::typeFileAttachment },
        { "/Subtype /Sound /Sound 5 0 R", Annot::typeSound },
        { "/Subtype /Movie /Movie << /F (m.mpg) >>", Annot::typeMovie },
        { "/Subtype /Screen", Annot::typeScreen },
        { "/Subtype /3D", Annot::type3D },
        { "/Subtype /RichMedia", Annot::typeRichMedia },
        { "/Subtype /sound /Sound 5 0 R", Annot::typeUnknown },
    };
    for (const auto &row : rows) {
        auto doc = mediaDoc(std::string("<< ") + row.entries + " /Rect [0 0 10 10] >>", { "stream:/R 8000|abcd" });
        Annot *annot = firstAnnot(doc.get());
        ASSERT_NE(annot, nullptr) << row.entries;
        EXPECT_EQ(annot->getType(), row.type) << row.entries;
    }
}

// Each bad entry is reported, and the annotation leaves the page's list.
TEST(AnnotMediaFactoryTest, BadMovieFileOrSoundClearsOkAndIsReported)
{
    // For each class the rows go through an absent entry, one of the wrong type, and one that has
    // the right type but lacks what it needs: a movie without a file, a sound dictionary that is
    // not a stream, a sound stream without a rate, and a rendition action on a screen without P.
    const struct
    {
        const char *entries;
        const char *message;
    } rows[] = {
        { "/Subtype /Movie", "Bad Annot Movie" },
        { "/Subtype /Movie /Movie (m.mpg)", "Bad Annot Movie" },
        { "/Subtype /Movie /Movie << /Aspect [1 2] >>", "Invalid Movie" },
        { "/Subtype /FileAttachment", "Bad Annot File Attachment" },
        { "/Subtype /FileAttachment /FS 12", "Bad Annot File Attachment" },
        { "/Subtype /FileAttachment /FS 9 0 R", "Bad Annot File Attachment" },
        { "/Subtype /Sound", "Bad Annot Sound" },
        { "/Subtype /Sound /Sound << /R 8000 >>", "Bad Annot Sound" },
        { "/Subtype /Sound /Sound 5 0 R", "Bad Annot Sound" },
        { "/Subtype /Screen /A << /S /Rendition /JS (x) >>", "Invalid Rendition action: associated screen annotation without P" },
    };
    for (const auto &row : rows) {
        // Set up before the document so that it also catches messages from opening the file and
        // from building the annotation list.
        ErrorCapture errors;
        // Object 5 is a stream without a sampling rate.
        auto doc = mediaDoc(std::string("<< ") + row.entries + " /Rect [0 0 10 10] >>", { "stream:/Type /Sound|abcd" });
        EXPECT_EQ(doc->getPage(1)->getAnnots()->getNumAnnots(), 0) << row.entries;
        EXPECT_TRUE(errors.contains(syntaxError, row.message)) << row.entries;
    }
}

// Title and file come from the annotation and its Movie dictionary, while rate, controls and
// repeat mode come from the separate A dictionary. The test makes sure that both end up in the one
// Movie object.
TEST(AnnotMovieTest, ReadsTitleAndMovieWithActivation)
{
    auto doc = mediaDoc("<< /Subtype /Movie /Rect [0 0 10 10] /T (clip) /Movie << /F (m.mpg) /Aspect [320 240] /Rotate 90 >> /A << /Rate 2 /ShowControls true /Mode /Repeat >> >>");
    auto *movie = dynamic_cast<AnnotMovie *>(firstAnnot(doc.get()));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->getTitle()->toStr(), "clip");
    ASSERT_NE(movie->getMovie(), nullptr);
    EXPECT_EQ(movie->getMovie()->getFileName()->toStr(), "m.mpg");
    EXPECT_EQ(movie->getMovie()->getRotationAngle(), 90);
    EXPECT_EQ(movie->getMovie()->getActivationParameters()->rate, 2);
    EXPECT_TRUE(movie->getMovie()->getActivationParameters()->showControls);
    EXPECT_EQ(movie->getMovie()->getActivationParameters()->repeatMode, repeatRepeat);
}

// The poster appearance: the image in a form centred on the origin, moved
// back by half the size and clipped to the size twice.
TEST(AnnotMovieTest, PosterAppearanceForEvenAndOddSizes)
{
    // Half sizes are whole numbers cut toward zero: 321 / 2 gives 160, -3 / 2 gives -1 and 5 / 2
    // gives 2. The matrix holds the same numbers with opposite signs, so the two moves cancel out
    // and the picture ends up where it began.
    const struct
    {
        int width, height;
        std::string translate, matrix;
    } rows[] = {
        { 320, 240, "1 0 0 1 160 120 cm\n", "[1 0 0 1 -160 -120]" },
        { 321, 240, "1 0 0 1 160 120 cm\n", "[1 0 0 1 -160 -120]" },
        { -3, 5, "1 0 0 1 -1 2 cm\n", "[1 0 0 1 1 -2]" },
    };
    for (const auto &row : rows) {
        const std::string w = std::to_string(row.width), h = std::to_string(row.height);
        auto doc = mediaDoc("<< /Subtype /Movie /Rect [100 100 420 340] /Movie << /F (m.mpg) /Aspect [" + w + " " + h + "] /Poster 5 0 R >> >>",
                            { "stream:/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8|\xff\x00\x00\xff\x00\x00\xff\x00\x00\xff\x00\x00" });
        Annot *movie = firstAnnot(doc.get());
        ASSERT_NE(movie, nullptr);
        // Nothing is generated while the file is parsed; the display call below does it.
        EXPECT_TRUE(movie->getAppearanceObject().isNull());
        RecordingOutputDev out;
        doc->displayPage(&out, 1, 72, 72, 0, false, true, false, nullptr, nullptr, nullptr, nullptr, false);
        const Object &ap = movie->getAppearanceObject();
        ASSERT_TRUE(ap.isStream()) << w;
        const std::string clip = "0 0 " + w + " " + h + " re W n\n";
        // The same clip rectangle occurs twice, once around everything and once inside the inner
        // q. The order matters, as the second clip has to be set before the move by half the size.
        EXPECT_EQ(formContent(ap), "q\n" + clip + "q\n" + clip + row.translate + "/FRM Do\nQ\nQ\n") << w;
        Object frm = ap.streamGetDict()->lookup("Resources").dictLookup("XObject").dictLookup("FRM");
        ASSERT_TRUE(frm.isStream());
        EXPECT_EQ(describe(frm.streamGetDict()->lookup("Matrix")), row.matrix) << w;
        EXPECT_EQ(describe(frm.streamGetDict()->lookup("BBox")), "[0 0 " + w + " " + h + "]") << w;
        // An image fills the unit square, so it is scaled to the full width and height of the
        // form's BBox.
        EXPECT_EQ(formContent(frm), "q\n" + w + " 0 0 " + h + " 0 0 cm\n/MImg Do\nQ\n") << w;
        // The entries in their order, integers only.
        Dict *frmDict = frm.streamGetDict();
        const char *keys[] = { "Length", "Subtype", "Name", "BBox", "Matrix", "Resources" };
        // The count is checked first because the loop below reads six keys by position.
        ASSERT_EQ(frmDict->getLength(), 6);
        for (int i = 0; i < 6; ++i) {
            EXPECT_STREQ(frmDict->getKey(i), keys[i]);
        }
        if (row.width > 0) {
            // The 2x2 poster fills the annotation rectangle.
            const std::vector<std::string> images = out.linesOf("drawImage");
            ASSERT_EQ(images.size(), 1u) << w;
            EXPECT_NE(images[0].find("2x2"), std::string::npos) << images[0];
            // The Rect is 320 by 240 with its lower edge at y = 100. Device y runs downward, so
            // that edge is at 792 - 100 = 692 and the height turns into -240. The 321-wide poster
            // gives the same matrix because the appearance is fitted to Rect.
            EXPECT_NE(images[0].find("ctm=[320 0 0 -240 100 692]"), std::string::npos) << images[0];
        }
    }
}

// Without a poster image there is nothing to generate. That includes /Poster true, which asks for
// a poster but names no image in the PDF, so a display must leave the appearance null and draw no
// image.
TEST(AnnotMovieTest, WithoutPosterRequestKeepsNoAppearance)
{
    for (const char *poster : { "", "/Poster false", "/Poster true" }) {
        auto doc = mediaDoc(std::string("<< /Subtype /Movie /Rect [0 0 10 10] /Movie << /F (m.mpg) /Aspect [32 24] ") + poster + " >> >>");
        Annot *movie = firstAnnot(doc.get());
        ASSERT_NE(movie, nullptr);
        RecordingOutputDev out;
        doc->displayPage(&out, 1, 72, 72, 0, false, true, false, nullptr, nullptr, nullptr, nullptr, false);
        EXPECT_TRUE(movie->getAppearanceObject().isNull()) << poster;
        EXPECT_TRUE(out.linesOf("drawImage").empty()) << poster;
    }
    // A poster without an aspect has no size to draw at.
    auto doc = mediaDoc("<< /Subtype /Movie /Rect [0 0 10 10] /Movie << /F (m.mpg) /Poster 5 0 R >> >>", { "stream:/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8|\x00" });
    displayOnce(doc.get());
    EXPECT_TRUE(firstAnnot(doc.get())->getAppearanceObject().isNull());
}

// Posters of any size or kind draw without harm.
TEST(AnnotMovieTest, OddPostersDrawWithoutHarm)
{
    // The rows are sizes far beyond an int, a size of zero, a page dictionary in place of an
    // image, a form that draws itself through its own resources, and an aspect with a string in
    // it. No result is asserted beyond the annotation being there: the point is that drawing
    // returns.
    const struct
    {
        const char *aspect;
        const char *poster; // object 5
    } rows[] = {
        { "[1e12 -1e12]", "stream:/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8|\x00" },
        { "[0 0]", "stream:/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8|\x00" },
        { "[10 10]", "<< /Type /Page >>" },
        { "[10 10]", "stream:/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X 5 0 R >> >>|/X Do" },
        { "[10 (x)]", "stream:/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8|\x00" },
    };
    for (const auto &row : rows) {
        QuietErrors quiet;
        auto doc = mediaDoc(std::string("<< /Subtype /Movie /Rect [0 0 100 100] /Movie << /F (m.mpg) /Aspect ") + row.aspect + " /Poster 5 0 R >> >>", { row.poster });
        Annot *movie = firstAnnot(doc.get());
        ASSERT_NE(movie, nullptr) << row.aspect;
        displayOnce(doc.get());
        // The second pass meets whatever the first one stored, so a half-made appearance would be
        // used here.
        displayOnce(doc.get());
    }
}

// A movie annotation made from a movie records it, so that it is ok and the
// saved file reads back as the same movie.
TEST(AnnotMovieTest, NewAnnotationRecordsItsMovie)
{
    auto source = mediaDoc("<< /Subtype /Movie /Rect [0 0 10 10] /Movie << /F (m.mpg) /Aspect [320 240] /Rotate 180 /Poster true >> /A << /Start [30 10] /Volume 0.5 /FWScale [2 3] /FWPosition [0 1] /Mode /Palindrome >> >>");
    // The movie belongs to the annotation in source, so source has to stay alive up to the last
    // comparison with movie below.
    Movie *movie = static_cast<AnnotMovie *>(firstAnnot(source.get()))->getMovie();
    ASSERT_NE(movie, nullptr);

    auto doc = openPdfBytes(annotatedPdf({}, ""));
    PDFRectangle rect(10, 10, 330, 250);
    auto *created = new AnnotMovie(doc.get(), &rect, movie);
    ErrorCapture errors;
    EXPECT_TRUE(created->isOk());
    ASSERT_NE(created->getMovie(), nullptr);
    // The annotation must hold a Movie of its own, not the caller's pointer, as the two documents
    // have separate lifetimes.
    EXPECT_NE(created->getMovie(), movie);
    ASSERT_TRUE(doc->getPage(1)->addAnnot(created));
    // Drops the reference from new once the page has the annotation; created is not used after
    // this.
    created->decRefCnt();

    // Every value below comes from the saved bytes, so an entry that was kept only in memory would
    // be noticed.
    auto reread = openPdfBytes(savePdf(doc.get(), standardWrite));
    auto *back = dynamic_cast<AnnotMovie *>(firstAnnot(reread.get()));
    ASSERT_NE(back, nullptr);
    const Movie *m = back->getMovie();
    int width = 0, height = 0;
    m->getAspect(&width, &height);
    EXPECT_EQ(m->getFileName()->toStr(), "m.mpg");
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(m->getRotationAngle(), 180);
    EXPECT_TRUE(m->getShowPoster());
    const MovieActivation *a = m->getActivationParameters();
    // Start [30 10] means 30 units at 10 units per second, which is 3 seconds. Both numbers must
    // survive, not just their quotient.
    EXPECT_EQ(a->start.units, 30u);
    EXPECT_EQ(a->start.unitsPerSecond, 10);
    // Compared with the source movie instead of 0.5, so the test does not depend on the scale in
    // which volume is held.
    EXPECT_EQ(a->volume, movie->getActivationParameters()->volume);
    EXPECT_TRUE(a->floatingWindow);
    EXPECT_EQ(a->znum, 2);
    // FWScale [2 3] is kept as numerator and denominator.
    EXPECT_EQ(a->zdenum, 3);
    EXPECT_EQ(a->yPosition, 1);
    EXPECT_EQ(a->repeatMode, repeatPalindrome);
    EXPECT_TRUE(errors.empty());
}

TEST(AnnotScreenTest, ReadsTitleCharacteristicsAndActions)
{
    // The rendition action needs the P entry, here the page object 3; without it the annotation
    // would not be listed. The PI trigger goes through a reference to object 5, so that indirect
    // actions are covered as well.
    auto doc = mediaDoc("<< /Subtype /Screen /Rect [0 0 10 10] /P 3 0 R /T (screen) /MK << /R 90 >> /A << /S /Rendition /OP 0 /JS (play()) >> "
                        "/AA << /E << /S /JavaScript /JS (e) >> /Fo << /S /JavaScript /JS (f) >> /PI 5 0 R >> >>",
                        { "<< /S /URI /URI (http://example.org/) >>" });
    auto *screen = dynamic_cast<AnnotScreen *>(firstAnnot(doc.get()));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->getTitle()->toStr(), "screen");
    ASSERT_NE(screen->getAppearCharacs(), nullptr);
    EXPECT_EQ(screen->getAppearCharacs()->getRotation(), 90);
    ASSERT_NE(screen->getAction(), nullptr);
    EXPECT_EQ(screen->getAction()->getActionType(), LinkActionType::rendition);
    // The static_cast relies on the action type checked just above.
    EXPECT_EQ(static_cast<LinkRendition *>(screen->getAction())->getScript(), "play()");

    auto enter = screen->getAdditionalAction(Annot::actionCursorEnter);
    ASSERT_NE(enter, nullptr);
    EXPECT_EQ(enter->getActionType(), LinkActionType::javaScript);
    // Focus triggers are not offered, even when present.
    EXPECT_EQ(screen->getAdditionalAction(Annot::actionFocusIn), nullptr);
    EXPECT_EQ(screen->getAdditionalAction(Annot::actionFocusOut), nullptr);
    // AA has no entry for a pressed mouse button, so this is the ordinary absent case, whereas the
    // two focus triggers above are present in the file and still give null.
    EXPECT_EQ(screen->getAdditionalAction(Annot::actionMousePressed), nullptr);
    auto invisible = screen->getAdditionalAction(Annot::actionPageInvisible);
    ASSERT_NE(invisible, nullptr);
    EXPECT_EQ(invisible->getActionType(), LinkActionType::uri);
    // A trigger number cast from outside the named values must be answered with null too.
    EXPECT_EQ(screen->getAdditionalAction(static_cast<Annot::AdditionalActionsType>(10)), nullptr);
}

TEST(AnnotScreenTest, RenditionNeedsThePageOtherActionsDoNot)
{
    // Only a rendition action ties the screen to a page. The URI action and the screen without an
    // action are listed although they have no P.
    const struct
    {
        const char *entries;
        bool listed;
    } rows[] = {
        { "/P 3 0 R /A << /S /Rendition /OP 0 >>", true },
        { "/A << /S /Rendition /OP 0 >>", false },
        // P naming no page counts as no page.
        { "/P 9 0 R /A << /S /Rendition /OP 0 >>", false },
        { "/A << /S /URI /URI (http://example.org/) >>", true },
        { "", true },
    };
    for (const auto &row : rows) {
        // The rejected rows report errors by design, so the messages are silenced here; their text
        // is checked in the table of bad entries.
        QuietErrors quiet;
        auto doc = mediaDoc(std::string("<< /Subtype /Screen /Rect [0 0 10 10] ") + row.entries + " >>");
        EXPECT_EQ(doc->getPage(1)->getAnnots()->getNumAnnots(), row.listed ? 1 : 0) << row.entries;
    }
    // A new screen annotation has no page yet and no action.
    auto doc = openPdfBytes(annotatedPdf({}, ""));
    PDFRectangle rect(0, 0, 10, 10);
    auto *screen = new AnnotScreen(doc.get(), &rect);
    EXPECT_TRUE(screen->isOk());
    EXPECT_EQ(screen->getAction(), nullptr);
    EXPECT_TRUE(screen->getDictObject().dictLookup("Subtype").isName("Screen"));
    // The annotation was not added to a page, so this gives up the only reference the test holds.
    screen->decRefCnt();
}

// FS may be a plain string or a dictionary behind a reference, and either form is handed on as it
// is. The icon must be a name: the string (Graph) counts as absent and gives PushPin.
TEST(AnnotFileAttachmentTest, KeepsTheFileSpecificationAndIconName)
{
    auto doc = mediaDoc("<< /Subtype /FileAttachment /Rect [0 0 10 10] /FS (plain.txt) /Name /Graph >>");
    auto *a = dynamic_cast<AnnotFileAttachment *>(firstAnnot(doc.get()));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->getFile()->isString());
    EXPECT_EQ(a->getFile()->getString()->toStr(), "plain.txt");
    EXPECT_EQ(a->getName()->toStr(), "Graph");

    doc = mediaDoc("<< /Subtype /FileAttachment /Rect [0 0 10 10] /FS 5 0 R /Name (Graph) >>", { "<< /Type /Filespec /F (a.txt) >>" });
    // The new document replaced the old one, and the annotation a pointed to went with it, so a
    // has to be fetched again before use.
    a = dynamic_cast<AnnotFileAttachment *>(firstAnnot(doc.get()));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->getFile()->isDict());
    EXPECT_EQ(a->getName()->toStr(), "PushPin");
}

TEST(AnnotSoundTest, KeepsTheSoundAndIconName)
{
    auto doc = mediaDoc("<< /Subtype /Sound /Rect [0 0 10 10] /Sound 5 0 R >>", { "stream:/R 22050 /C 2 /B 16 /E /Signed|abcd" });
    auto *s = dynamic_cast<AnnotSound *>(firstAnnot(doc.get()));
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->getSound(), nullptr);
    EXPECT_EQ(s->getSound()->getSamplingRate(), 22050);
    EXPECT_EQ(s->getSound()->getChannels(), 2);
    // The dictionary has no Name, so the default icon for sounds applies.
    EXPECT_EQ(s->getName()->toStr(), "Speaker");
}

// The generated icon appearance: colour, icon by exact name, opacity group.
TEST(AnnotFileAttachmentTest, IconAppearanceTable)
{
    // The number of values in C picks the colour operator: one gives g, three rg and four k. An
    // empty array sets no colour at all, while an absent C means white. Icon names are looked up
    // per subtype and with exact case, so /graph and a sound with /PushPin give a form without a
    // drawing.
    const struct
    {
        std::string entries;
        std::string icon; // the drawing expected inside q ... Q
        std::string fill;
        double opacity;
    } rows[] = {
        { "/Subtype /FileAttachment /FS (a) /Name /Graph /C [1 0 0]", fileAttachmentIconContent("Graph"), "1.00000 0.00000 0.00000 rg\n", 1 },
        { "/Subtype /FileAttachment /FS (a) /Name /graph /C [0.5]", "", "0.50000 g\n", 1 },
        { "/Subtype /FileAttachment /FS (a)", fileAttachmentIconContent("PushPin"), "1 1 1 rg\n", 1 },
        { "/Subtype /FileAttachment /FS (a) /Name /Tag /C [0 0 0 1]", fileAttachmentIconContent("Tag"), "0.00000 0.00000 0.00000 1.00000 k\n", 1 },
        { "/Subtype /FileAttachment /FS (a) /Name /Paperclip /C []", fileAttachmentIconContent("Paperclip"), "", 1 },
        { "/Subtype /Sound /Sound 5 0 R", soundIconContent("Speaker"), "1 1 1 rg\n", 1 },
        { "/Subtype /Sound /Sound 5 0 R /Name /Mic /CA 0.3", soundIconContent("Mic"), "1 1 1 rg\n", 0.3 },
        { "/Subtype /Sound /Sound 5 0 R /Name /PushPin", "", "1 1 1 rg\n", 1 },
    };
    for (const auto &row : rows) {
        auto doc = mediaDoc("<< " + row.entries + " /Rect [10 10 58 58] >>", { "stream:/R 8000|abcd" });
        Annot *annot = firstAnnot(doc.get());
        ASSERT_NE(annot, nullptr) << row.entries;
        displayOnce(doc.get());
        const Object &ap = annot->getAppearanceObject();
        ASSERT_TRUE(ap.isStream()) << row.entries;
        // The form keeps its own 24 by 24 space although the Rect is 48 by 48; the viewer does the
        // scaling.
        EXPECT_EQ(describe(ap.streamGetDict()->lookup("BBox")), "[0 0 24 24]");
        std::string content = formContent(ap);
        if (row.opacity != 1) {
            // With an opacity below 1 the outer form only selects the graphics state and draws the
            // inner form. The icon sits in that inner form, whose Group entry makes it blend as a
            // whole, so overlapping strokes and fills do not show through each other.
            EXPECT_EQ(content, "/GS0 gs\n/Fm0 Do");
            Object resources = ap.streamGetDict()->lookup("Resources");
            EXPECT_NEAR(resources.dictLookup("ExtGState").dictLookup("GS0").dictLookup("ca").getNum(), row.opacity, 1e-9);
            Object inner = resources.dictLookup("XObject").dictLookup("Fm0");
            ASSERT_TRUE(inner.isStream());
            EXPECT_TRUE(inner.streamGetDict()->lookup("Group").isDict());
            // Hands the inner content to the shared comparison below, so the drawing must be the
            // same with and without opacity.
            content = formContent(inner);
        } else {
            EXPECT_TRUE(ap.streamGetDict()->lookup("Resources").isNull()) << row.entries;
        }
        EXPECT_EQ(content, "q\n" + row.fill + row.icon + "Q\n") << row.entries;
    }
    // The known names draw; others, and case variants, do not.
    for (const char *name : { "PushPin", "Paperclip", "Graph", "Tag" }) {
        // rfind with position 0 can match only at the start, so this is a prefix test: all four
        // icons begin with the same frame outline.
        EXPECT_EQ(fileAttachmentIconContent(name).rfind("4.301 23 m 19.699 23 l 21.523 23 23 21.523 23 19.699 c 23 4.301 l 23", 0), 0u) << name;
        EXPECT_NE(fileAttachmentIconContent(name).find("0.729412 0.741176 0.713725 RG"), std::string::npos) << name;
    }
    for (const char *name : { "Speaker", "Mic" }) {
        EXPECT_FALSE(soundIconContent(name).empty()) << name;
        // The two tables are separate: a sound icon's name means nothing for a file attachment.
        EXPECT_TRUE(fileAttachmentIconContent(name).empty()) << name;
    }
    EXPECT_TRUE(soundIconContent("speaker").empty());
}

// An appearance the document gives is drawn as it is.
TEST(AnnotFileAttachmentTest, DocumentAppearanceIsKept)
{
    auto doc = mediaDoc("<< /Subtype /FileAttachment /Rect [0 0 24 24] /FS (a) /AP << /N 5 0 R >> >>", { "stream:/Type /XObject /Subtype /Form /BBox [0 0 24 24]|0 0 1 1 re f" });
    Annot *annot = firstAnnot(doc.get());
    displayOnce(doc.get());
    // A generated appearance would be a stream held in memory. That it is still a reference after
    // display shows that the document's own form was left in place.
    EXPECT_TRUE(annot->getAppearanceObject().isRef());
}

// Each icon, installed with its drawing rectangle as Rect, renders in
// mutool inside that square.
TEST(AnnotFileAttachmentTest, MutoolDrawsTheGeneratedIconsInsideTheirSquare)
{
    int probe = 0;
    runTool("mutool -v 2>&1", &probe);
    ASSERT_EQ(toolExitCode(probe), 0) << "mutool is needed: scripts/install-deps installs it";
    // Each entry is the subtype and the icon name with a colon between, and both parts are cut out
    // again below.
    const std::vector<std::string> icons = { "FileAttachment:PushPin", "FileAttachment:Paperclip", "FileAttachment:Graph", "FileAttachment:Tag", "Sound:Speaker", "Sound:Mic" };
    PdfBuilder b;
    b.addMinimalDocument(1);
    std::string list = "[";
    for (size_t i = 0; i < icons.size(); ++i) {
        const int x = 40 + 60 * static_cast<int>(i);
        const size_t colon = icons[i].find(':');
        const std::string subtype = icons[i].substr(0, colon);
        // Both sounds share one stream, stored after the annotations. With six icons these are
        // objects 4 to 9, so the stream is object 10, and the same sum is used for setStream
        // below.
        const std::string payload = subtype == "Sound" ? "/Sound " + std::to_string(4 + icons.size()) + " 0 R" : "/FS (a.txt)";
        // The Rect is already 24 by 24, the size of the icon's form, so installing the appearance
        // causes no scaling.
        b.set(4 + static_cast<int>(i), "<< /Subtype /" + subtype + " /Rect [" + std::to_string(x) + " 600 " + std::to_string(x + 24) + " 624] /Name /" + icons[i].substr(colon + 1) + " /C [1 1 0] " + payload + " >>");
        list += std::to_string(4 + i) + " 0 R ";
    }
    b.setStream(4 + static_cast<int>(icons.size()), "/R 8000", "abcd");
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots " + list + "] >>");
    auto doc = openPdfBytes(b.build());
    Annots *annots = doc->getPage(1)->getAnnots();
    // All six must be accepted, as the indexes used for the picture assume one annotation per
    // icon.
    ASSERT_EQ(annots->getNumAnnots(), static_cast<int>(icons.size()));
    // Generates the appearances that the next loop copies; without it there would be no streams to
    // install.
    displayOnce(doc.get());
    for (Annot *annot : annots->getAnnots()) {
        Object stream = annot->getAppearanceObject().copy();
        ASSERT_TRUE(stream.isStream());
        // Makes the generated form part of the document, so that it is saved and mutool draws it
        // instead of an icon of its own.
        annot->setNewAppearance(std::move(stream));
    }
    const std::string path = tempPath("media-icons.pdf");
    {
        std::ofstream file(path, std::ios::binary);
        file << savePdf(doc.get(), standardWrite);
    }
    int status = 0;
    const std::string ppm = runTool("mutool draw -r 72 -F ppm -o - " + shellQuote(path) + " 2>/dev/null", &status);
    ASSERT_EQ(toolExitCode(status), 0);
    for (size_t i = 0; i < icons.size(); ++i) {
        // A 60 by 60 piece around each square, which spans 18..42 in it.
        const int x = 40 + 60 * static_cast<int>(i);
        // The square's top edge at y = 624 is pixel row 168, so the piece starts at 150. For the
        // first icon x is 40 and the piece starts at 22. The square therefore covers 18 to 18 + 24
        // = 42 in both directions, and all pieces lie within the page.
        const InkBox ink = inkOf(cropPpm(ppm, x - 18, 792 - 624 - 18, 60, 60));
        // Rules out a blank piece, for which the position limits below would say nothing.
        ASSERT_GT(ink.count, 300) << icons[i];
        EXPECT_GE(ink.x1, 17) << icons[i];
        EXPECT_LE(ink.x2, 42) << icons[i];
        EXPECT_GE(ink.y1, 17) << icons[i];
        EXPECT_LE(ink.y2, 42) << icons[i];
    }
}

TEST(Annot3DTest, ActivationTable)
{
    // The expected numbers are the values of the activation enumerations, with 0 for an absent or
    // unrecognised name. The third row gives TB and NP the wrong type and so gets their defaults,
    // toolbar shown and navigation hidden. In the fourth row the string (PO) and the lower-case /i
    // both count as unrecognised, while D and DIS are still read.
    const struct
    {
        const char *activation;
        int aTime, aState, dTime, dState;
        bool toolbar, navigation;
    } rows[] = {
        { "<< /A /PV /TB false >>", 2, 0, 0, 0, false, false },
        { "<< /A /PO /AIS /I /D /PC /DIS /U /NP true >>", 1, 1, 1, 1, true, true },
        { "<< /A /XA /AIS /L /D /XD /DIS /L /TB 1 /NP (x) >>", 3, 2, 3, 3, true, false },
        { "<< /A (PO) /AIS /i /D /PI /DIS /I >>", 0, 0, 2, 2, true, false },
    };
    for (const auto &row : rows) {
        auto doc = mediaDoc(std::string("<< /Subtype /3D /Rect [0 0 10 10] /3DA ") + row.activation + " >>");
        auto *a = dynamic_cast<Annot3D *>(firstAnnot(doc.get()));
        ASSERT_NE(a, nullptr);
        const Annot3DActivation *act = a->getActivation();
        ASSERT_NE(act, nullptr);
        EXPECT_EQ(act->aTime, row.aTime) << row.activation;
        EXPECT_EQ(act->aState, row.aState) << row.activation;
        EXPECT_EQ(act->dTime, row.dTime) << row.activation;
        EXPECT_EQ(act->dState, row.dState) << row.activation;
        EXPECT_EQ(act->displayToolbar, row.toolbar) << row.activation;
        EXPECT_EQ(act->displayNavigation, row.navigation) << row.activation;
    }
    auto doc = mediaDoc("<< /Subtype /3D /Rect [0 0 10 10] /3DA 5 >>");
    // A 3DA that is not a dictionary gives no activation object, but the annotation itself is
    // still accepted.
    EXPECT_EQ(static_cast<Annot3D *>(firstAnnot(doc.get()))->getActivation(), nullptr);
}

TEST(AnnotRichMediaTest, SettingsConditions)
{
    // The conditions count from 0 in the order PO, PV, XA for activation and PC, PI, XD for
    // deactivation. A dictionary without a usable Condition gets 2, the explicit one, but a part
    // that is absent or not a dictionary yields no object, shown as -1.
    const struct
    {
        const char *settings;
        int activation, deactivation; // -1 for none
    } rows[] = {
        { "<< /Activation << /Condition /PO >> /Deactivation << /Condition /PC >> >>", 0, 0 },
        { "<< /Activation << /Condition /PV >> /Deactivation << /Condition /PI >> >>", 1, 1 },
        { "<< /Activation << >> /Deactivation << /Condition /XD >> >>", 2, 2 },
        { "<< /Activation << /Condition (PO) >> >>", 2, -1 },
        { "<< /Deactivation 4 >>", -1, -1 },
    };
    for (const auto &row : rows) {
        auto doc = mediaDoc(std::string("<< /Subtype /RichMedia /Rect [0 0 10 10] /RichMediaSettings ") + row.settings + " >>");
        auto *a = dynamic_cast<AnnotRichMedia *>(firstAnnot(doc.get()));
        ASSERT_NE(a, nullptr);
        // Content and settings are independent: an annotation with settings alone is valid and has
        // null content.
        EXPECT_EQ(a->getContent(), nullptr);
        const AnnotRichMedia::Settings *s = a->getSettings();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getActivation() ? s->getActivation()->getCondition() : -1, row.activation) << row.settings;
        EXPECT_EQ(s->getDeactivation() ? s->getDeactivation()->getCondition() : -1, row.deactivation) << row.settings;
    }
}

TEST(AnnotRichMediaTest, ContentConfigurationsInstancesAndAssets)
{
    ErrorCapture errors;
    // The five configurations are a plain video, a number in place of a dictionary, an unknown
    // kind with instances, no kind with an unknown instance, and an empty dictionary. The asset
    // names end in a lone (b) that has no file to go with it.
    auto doc = mediaDoc("<< /Subtype /RichMedia /Rect [0 0 10 10] /RichMediaContent << "
                        "/Configurations [ << /Subtype /Video /Name (video) >> 5 "
                        "<< /Subtype /Foo /Instances [ 7 << /Subtype /Sound /Params << /FlashVars (a=1) >> >> ] >> "
                        "<< /Instances [ << /Subtype /Bar >> ] >> << >> ] "
                        "/Assets << /Names [(a) 5 0 R (b)] >> >> >>",
                        { "<< /Type /Filespec /F (a.swf) >>" });
    auto *a = dynamic_cast<AnnotRichMedia *>(firstAnnot(doc.get()));
    ASSERT_NE(a, nullptr);
    const AnnotRichMedia::Content *c = a->getContent();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->getConfigurationsCount(), 5);
    EXPECT_EQ(c->getConfiguration(0)->getType(), AnnotRichMedia::Configuration::typeVideo);
    EXPECT_EQ(c->getConfiguration(0)->getName()->toStr(), "video");
    EXPECT_EQ(c->getConfiguration(0)->getInstancesCount(), 0);
    // The number 5 is no configuration, but it keeps its slot as null, so later indexes still
    // match the array in the file. Callers have to check each entry.
    EXPECT_EQ(c->getConfiguration(1), nullptr);
    // An unknown kind takes that of the first present instance.
    const AnnotRichMedia::Configuration *third = c->getConfiguration(2);
    EXPECT_EQ(third->getType(), AnnotRichMedia::Configuration::typeSound);
    ASSERT_EQ(third->getInstancesCount(), 2);
    // Instances keep their slots in the same way: the 7 is null at index 0, and the type of the
    // configuration is taken from the sound at index 1.
    EXPECT_EQ(third->getInstance(0), nullptr);
    EXPECT_EQ(third->getInstance(1)->getType(), AnnotRichMedia::Instance::typeSound);
    EXPECT_EQ(third->getInstance(1)->getParams()->getFlashVars()->toStr(), "a=1");
    EXPECT_EQ(third->getInstance(2), nullptr);
    EXPECT_EQ(third->getInstance(-1), nullptr);
    EXPECT_EQ(third->getName(), nullptr);
    // A missing kind likewise; instances of unknown kinds are Flash.
    EXPECT_EQ(c->getConfiguration(3)->getType(), AnnotRichMedia::Configuration::typeFlash);
    EXPECT_EQ(c->getConfiguration(3)->getInstance(0)->getType(), AnnotRichMedia::Instance::typeFlash);
    EXPECT_EQ(c->getConfiguration(3)->getInstance(0)->getParams(), nullptr);
    // With neither a kind nor an instance to take it from, the type is Flash.
    EXPECT_EQ(c->getConfiguration(4)->getType(), AnnotRichMedia::Configuration::typeFlash);
    EXPECT_EQ(c->getConfiguration(-1), nullptr);
    EXPECT_EQ(c->getConfiguration(5), nullptr);

    // Names are read in pairs, so (a) with object 5 is one asset and the lone (b) is left out.
    ASSERT_EQ(c->getAssetsCount(), 1);
    EXPECT_EQ(c->getAsset(0)->getName()->toStr(), "a");
    EXPECT_TRUE(c->getAsset(0)->getFileSpec()->isDict());
    EXPECT_EQ(c->getAsset(1), nullptr);
    EXPECT_EQ(c->getAsset(-1), nullptr);
    // Neither the bad array members nor the lone name is reported as an error.
    EXPECT_TRUE(errors.empty());
}

TEST(AnnotRichMediaTest, BadAssetPairsAreReportedAndSkipped)
{
    // A pair is bad when its first part is not a string or its second is null, and a reference to
    // an object that does not exist reads as null. In [(a) null (b) 5] the first pair is reported
    // and skipped while the second is kept, so one bad pair does not end the reading. An unpaired
    // name is dropped without a message.
    const struct
    {
        const char *names;
        int assets;
        bool reported;
    } rows[] = {
        { "[5 6]", 0, true },
        { "[(a) null (b) 5]", 1, true },
        { "[(a) 9 0 R]", 0, true },
        { "[(a)]", 0, false },
        { "[]", 0, false },
    };
    for (const auto &row : rows) {
        ErrorCapture errors;
        auto doc = mediaDoc(std::string("<< /Subtype /RichMedia /Rect [0 0 10 10] /RichMediaContent << /Assets << /Names ") + row.names + " >> >> >>");
        auto *a = dynamic_cast<AnnotRichMedia *>(firstAnnot(doc.get()));
        ASSERT_NE(a, nullptr) << row.names;
        EXPECT_EQ(a->getContent()->getAssetsCount(), row.assets) << row.names;
        EXPECT_EQ(errors.contains(syntaxError, "Bad Annot Asset"), row.reported) << row.names;
    }
    // A new rich-media annotation has neither part.
    auto doc = openPdfBytes(annotatedPdf({}, ""));
    PDFRectangle rect(0, 0, 10, 10);
    auto *created = new AnnotRichMedia(doc.get(), &rect);
    // A new annotation has neither content nor settings and still counts as ok, so code that walks
    // a RichMedia annotation must expect both to be null.
    EXPECT_TRUE(created->isOk());
    EXPECT_EQ(created->getContent(), nullptr);
    EXPECT_EQ(created->getSettings(), nullptr);
    EXPECT_TRUE(created->getDictObject().dictLookup("Subtype").isName("RichMedia"));
    created->decRefCnt();
}

} // namespace
