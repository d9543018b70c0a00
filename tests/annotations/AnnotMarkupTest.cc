/*
 * Tests text, link and pop-up annotations and the entries that markup annotations share. A fixture
 * turns dictionary bodies into a document in which the first body is object 4, the next object 5
 * and so on, so references such as 5 0 R depend on the order of the bodies. Parsed values are
 * checked through getters, setters mostly through the dictionary they write to, and some results
 * by saving the file and reading it back. Generated appearances come from displaying the page, so
 * tests that need one draw into a recording device first. The tests that save also need qpdf or
 * mutool.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "annotations/AnnotAppearanceBuilder.h"
#include "annotations/AnnotLink.h"
#include "annotations/AnnotMarkup.h"
#include "annotations/AnnotText.h"
#include "annotations/Annots.h"
#include "base/UTF.h"
#include "document/Link.h"
#include "document/Page.h"
#include "syntax/Array.h"
#include "syntax/Dict.h"
#include "tests/annotations/AnnotTestHelpers.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/RecordingOutputDev.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

namespace {

// Subtype names are matched exactly: "text" in lower case is as unknown as "Watermark". An unknown
// annotation still takes its place in the page's list, hence the count of 1 for every row.
TEST(AnnotFactoryTest, SubtypeNamesGiveTheirClasses)
{
    const struct
    {
        const char *subtype;
        Annot::AnnotSubtype type;
    } rows[] = {
        { "Text", Annot::typeText }, { "Link", Annot::typeLink }, { "Popup", Annot::typePopup }, { "text", Annot::typeUnknown }, { "Watermark", Annot::typeUnknown },
    };
    for (const auto &row : rows) {
        AnnotFixture f({ std::string("<< /Subtype /") + row.subtype + " /Rect [0 0 10 10] >>" });
        ASSERT_EQ(f.annots->getNumAnnots(), 1) << row.subtype;
        EXPECT_EQ(f.at(0)->getType(), row.type) << row.subtype;
    }
}

TEST(AnnotMarkupTest, ReadsAuthorOpacityDatesReplyAndSubject)
{
    // Object 4 carries every entry, object 5 carries entries of the wrong type (a string for CA, a
    // plain number for IRT), and object 6 carries none. The second argument becomes the page's
    // Annots array, so its order fixes the indexes 0, 1 and 2 used below.
    AnnotFixture f({ "<< /Subtype /Text /Rect [0 0 10 10] /T (anna) /CA 0.25 /CreationDate (D:20240101) /IRT 9 0 R /Subj (s) /RT /Group /ExData << /Subtype /Markup3D >> >>",
                "<< /Subtype /Text /Rect [0 0 10 10] /RT /R /CA (x) /IRT 3 >>", "<< /Subtype /Text /Rect [0 0 10 10] >>" },
              "[4 0 R 5 0 R 6 0 R]");
    AnnotMarkup *a = f.markup(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getLabel()->toStr(), "anna");
    EXPECT_EQ(a->getOpacity(), 0.25);
    EXPECT_EQ(a->getDate()->toStr(), "D:20240101");
    // Only the reference itself is compared, so the test does not depend on what object 9 holds.
    EXPECT_EQ(a->getInReplyTo(), (Ref { 9, 0 }));
    EXPECT_EQ(a->getSubject()->toStr(), "s");
    EXPECT_EQ(a->getReplyTo(), replyTypeGroup);
    EXPECT_EQ(a->getExData(), annotExternalDataMarkup3D);
    // A value of the wrong type must read the same as an absent one: opacity 1, no reply target,
    // no label. RT is /R in object 5 and absent in object 6, and both give replyTypeR, the
    // default.
    for (int i : { 1, 2 }) {
        AnnotMarkup *b = f.markup(i);
        EXPECT_EQ(b->getReplyTo(), replyTypeR) << i;
        EXPECT_EQ(b->getOpacity(), 1) << i;
        EXPECT_FALSE(b->isInReplyTo()) << i;
        EXPECT_EQ(b->getLabel(), nullptr) << i;
        EXPECT_EQ(b->getExData(), annotExternalDataMarkupUnknown) << i;
    }
}

// Only a pop-up that can be owned is owned: freeing it with its parent must
// not take another annotation out of the file.
TEST(AnnotMarkupTest, OwnsOnlyAPopupThatBelongsToIt)
{
    // The rows run from a pop-up whose Parent points back, through one with no Parent at all
    // (still accepted), to the refused cases: a direct dictionary, which has no object number to
    // own, a reference to the note itself, an object of another subtype, and a pop-up whose Parent
    // is a different note.
    const struct
    {
        std::string popupEntry;
        std::string object5;
        bool owned;
    } rows[] = {
        { "/Popup 5 0 R", "<< /Subtype /Popup /Rect [0 0 5 5] /Parent 4 0 R /Open true >>", true },
        { "/Popup 5 0 R", "<< /Subtype /Popup /Rect [0 0 5 5] >>", true },
        { "/Popup << /Subtype /Popup /Rect [0 0 5 5] >>", "<< /Subtype /Popup /Rect [0 0 5 5] >>", false },
        { "/Popup 4 0 R", "<< /Subtype /Popup /Rect [0 0 5 5] >>", false },
        { "/Popup 5 0 R", "<< /Subtype /Square /Rect [0 0 5 5] >>", false },
        { "/Popup 5 0 R", "<< /Subtype /Popup /Rect [0 0 5 5] /Parent 6 0 R >>", false },
    };
    for (const auto &row : rows) {
        // All three objects are listed in Annots whatever the row says. Object 5 is therefore an
        // annotation in its own right when it is not owned, and the loss of object 4 must leave it
        // alone.
        AnnotFixture f({ "<< /Subtype /Text /Rect [0 0 10 10] " + row.popupEntry + " >>", row.object5, "<< /Subtype /Text /Rect [0 0 10 10] >>" }, "[4 0 R 5 0 R 6 0 R]");
        AnnotMarkup *a = f.markup(0);
        ASSERT_NE(a, nullptr) << row.popupEntry;
        EXPECT_EQ(a->getPopup() != nullptr, row.owned) << row.popupEntry << " " << row.object5;
        if (a->getPopup()) {
            EXPECT_EQ(a->getPopup()->getRef(), (Ref { 5, 0 }));
            EXPECT_EQ(a->getPopup()->getType(), Annot::typePopup);
        }
        // From here on only object numbers are used: the removal may have dropped the last
        // reference to a, so the pointer must not be touched again.
        f.page->removeAnnot(a);
        EXPECT_TRUE(isFreed(f.doc.get(), 4));
        // Ownership decides the fate of object 5. In the row with /Parent 6 0 R, for example,
        // object 4 is freed and object 5 stays in use.
        EXPECT_EQ(isFreed(f.doc.get(), 5), row.owned) << row.popupEntry << " " << row.object5;
    }
    AnnotFixture open({ "<< /Subtype /Text /Rect [0 0 10 10] /Popup 5 0 R >>", "<< /Subtype /Popup /Rect [0 0 5 5] /Parent 4 0 R /Open true >>" });
    EXPECT_TRUE(open.markup(0)->getPopup()->getOpen());
    EXPECT_EQ(open.markup(0)->getPopup()->getParentRef(), (Ref { 4, 0 }));
}

TEST(AnnotMarkupTest, SettersWriteTheirEntries)
{
    // Object 5 is a real, if empty, form, so the annotation starts with an appearance. Without it
    // the later check that setOpacity clears the appearance would prove nothing.
    AnnotFixture f({ "<< /Subtype /Text /Rect [0 0 10 10] /CreationDate (D:2000) /AP << /N 5 0 R >> >>", "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream" });
    AnnotMarkup *a = f.markup(0);
    ASSERT_NE(a, nullptr);
    Dict *dict = a->getDict();

    // The bytes are FE FF 00 78: the UTF-16 big-endian mark, then the letter x. The length 4 has
    // to be given because the third byte is zero and would end a C string. The escape \x00 stops
    // before the x, which is no hexadecimal digit.
    a->setLabel(std::make_unique<GooString>("\xfe\xff\x00x", 4));
    // Text that already carries the mark must be stored byte for byte, not converted a second
    // time.
    EXPECT_EQ(dict->lookup("T").getString()->toStr(), std::string("\xfe\xff\x00x", 4));
    // Unmarked text is converted, not just marked.
    a->setLabel(std::make_unique<GooString>("ab"));
    EXPECT_EQ(TextStringToUtf8(dict->lookup("T").getString()->toStr()), "ab");
    // A null label leaves T in place as an empty string, unlike a null date below, which removes
    // its entry.
    a->setLabel(nullptr);
    EXPECT_EQ(dict->lookup("T").getString()->toStr(), "");

    a->setDate(nullptr);
    EXPECT_FALSE(dict->hasKey("CreationDate"));
    // The source dictionary has no M entry, so finding a string here shows that the setters also
    // record a modification date.
    EXPECT_TRUE(dict->lookup("M").isString());

    // Checked first, so that the null appearance after setOpacity is known to be a change.
    ASSERT_FALSE(a->getAppearanceObject().isNull());
    a->setOpacity(0.5);
    EXPECT_EQ(dict->lookup("CA").getNum(), 0.5);
    // The stored appearance goes with the old opacity, so both the object held in memory and the
    // AP entry must disappear.
    EXPECT_TRUE(a->getAppearanceObject().isNull());
    EXPECT_FALSE(dict->hasKey("AP"));
}

// Follows one pop-up through its whole life: attached to a note without a page, attached to a
// listed note, cleared again, and attached to a note before that note joins the page. Array
// lengths count what the file lists, while getNumAnnots counts the page's own list, and the two
// differ by the pop-ups.
TEST(AnnotMarkupTest, SetPopupOffAndOnAPage)
{
    AnnotFixture f({ "<< /Subtype /Text /Rect [0 0 10 10] >>" });
    // Not on a page: the entries are written, no page changes.
    PDFRectangle rect(0, 0, 10, 10);
    AnnotText loose(f.doc.get(), &rect);
    PDFRectangle popupRect(10, 10, 50, 50);
    loose.setPopup(std::make_unique<AnnotPopup>(f.doc.get(), &popupRect));
    ASSERT_NE(loose.getPopup(), nullptr);
    // lookupNF returns the stored reference instead of the object behind it. The link has to hold
    // in both directions, Popup in the note and Parent in the pop-up.
    EXPECT_EQ(loose.getDict()->lookupNF("Popup").getRef(), loose.getPopup()->getRef());
    EXPECT_EQ(loose.getPopup()->getDict()->lookupNF("Parent").getRef(), loose.getRef());
    EXPECT_EQ(f.page->getAnnotsObject().arrayGetLength(), 1);

    // On a page: the pop-up is listed in Annots but not in the page's list.
    AnnotMarkup *a = f.markup(0);
    a->setPopup(std::make_unique<AnnotPopup>(f.doc.get(), &popupRect));
    // A copy of the reference is kept because the pop-up object goes away when setPopup(nullptr)
    // is called, and its number is still needed to check that it was freed.
    const Ref popupRef = a->getPopup()->getRef();
    Object array = f.page->getAnnotsObject();
    ASSERT_EQ(array.arrayGetLength(), 2);
    EXPECT_EQ(array.arrayGetNF(1).getRef(), popupRef);
    EXPECT_EQ(f.annots->getNumAnnots(), 1);
    // The pop-up was made without a page and takes the page number of the note it is attached to.
    EXPECT_EQ(a->getPopup()->getPageNum(), 1);

    // Clearing it takes it off the page and out of the dictionary.
    a->setPopup(nullptr);
    EXPECT_EQ(a->getPopup(), nullptr);
    EXPECT_FALSE(a->getDict()->hasKey("Popup"));
    EXPECT_EQ(f.page->getAnnotsObject().arrayGetLength(), 1);
    EXPECT_TRUE(isFreed(f.doc.get(), popupRef.num));

    // A new note with a pop-up brings it along when added.
    auto note = new AnnotText(f.doc.get(), &rect);
    note->setPopup(std::make_unique<AnnotPopup>(f.doc.get(), &popupRect));
    ASSERT_TRUE(f.page->addAnnot(note));
    // One entry was left after the clearing; the note and its pop-up make three. The page's list
    // grows only from 1 to 2, since the pop-up is not counted there.
    EXPECT_EQ(f.page->getAnnotsObject().arrayGetLength(), 3);
    EXPECT_EQ(f.annots->getNumAnnots(), 2);
    EXPECT_EQ(note->getPopup()->getPageNum(), 1);
    // Gives up the reference held since new. The page must have taken its own in addAnnot, so this
    // call comes after it.
    note->decRefCnt();
}

TEST(AnnotMarkupTest, PopupAndLabelSurviveAnIncrementalSave)
{
    ASSERT_TRUE(haveTool("qpdf")) << "qpdf is needed: scripts/install-deps installs it";
    // The square is already on the page, so the note added below gets index 1 in the reopened
    // list.
    AnnotFixture f({ "<< /Subtype /Square /Rect [0 0 10 10] >>" });
    PDFRectangle rect(100, 100, 124, 124), popupRect(130, 100, 250, 160);
    auto note = new AnnotText(f.doc.get(), &rect);
    note->setLabel(std::make_unique<GooString>("author"));
    note->setIcon(nullptr);
    // The pop-up is attached and opened before addAnnot, so one call has to bring both objects
    // into the page.
    note->setPopup(std::make_unique<AnnotPopup>(f.doc.get(), &popupRect));
    note->getPopup()->setOpen(true);
    ASSERT_TRUE(f.page->addAnnot(note));
    note->decRefCnt();

    const std::string bytes = savePdf(f.doc.get(), standardWrite);
    ASSERT_FALSE(bytes.empty());
    const std::string path = tempPath("markup-popup.pdf");
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    int status = 0;
    runTool("qpdf --check " + shellQuote(path) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0);

    // Reopening from the saved bytes makes sure that the checks below see only what was written,
    // not state left in the first document.
    auto reopened = openPdfBytes(bytes);
    Annots *list = reopened->getPage(1)->getAnnots();
    ASSERT_EQ(list->getNumAnnots(), 2);
    auto *text = dynamic_cast<AnnotText *>(list->getAnnot(1));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(TextStringToUtf8(text->getLabel()->toStr()), "author");
    ASSERT_NE(text->getPopup(), nullptr);
    EXPECT_TRUE(text->getPopup()->getOpen());
    EXPECT_EQ(text->getPopup()->getParentRef(), text->getRef());
    EXPECT_EQ(text->getPopup()->getXMin(), 130);
    // Three entries are in the file, the square, the note and the pop-up, against two annotations
    // in the page's list.
    EXPECT_EQ(reopened->getPage(1)->getAnnotsObject().arrayGetLength(), 3);
}

// Covers which entry wins when a link has several that compete. Dest comes before A, BS comes
// before Border, and a highlight that is not one of the known names falls back to invert.
TEST(AnnotLinkTest, ActionHighlightQuadsAndBorder)
{
    AnnotFixture f({ "<< /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] /A << /S /URI /URI (http://a.example/) >> /H /Push >>",
                "<< /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (http://a.example/) >> /H /O /QuadPoints [0 0 1 0 0 1 1 1] /Border [0 0 3] >>",
                "<< /Subtype /Link /Rect [0 0 10 10] /Dest 42 /H /N /Border [0 0 3] /BS << /W 2 >> >>", "<< /Subtype /Link /Rect [0 0 10 10] /QuadPoints [] /H (P) >>" },
              "[4 0 R 5 0 R 6 0 R 7 0 R]");
    ASSERT_EQ(f.annots->getNumAnnots(), 4);
    // The cast gives null for an annotation of another class. The count checked above guards the
    // indexes 0 to 3.
    auto link = [&](int i) { return dynamic_cast<AnnotLink *>(f.at(i)); };

    ASSERT_NE(link(0)->getAction(), nullptr);
    // The link has both a Dest and a URI action, and goTo shows that Dest was used.
    EXPECT_EQ(link(0)->getAction()->getActionType(), LinkActionType::goTo);
    // /Push is not a known highlight name, so the default applies. The string (P) in the fourth
    // link has the same result because H must be a name.
    EXPECT_EQ(link(0)->getLinkEffect(), AnnotLink::effectInvert);
    // No Border and no BS: a solid border of width 1 in memory only.
    ASSERT_NE(link(0)->getBorder(), nullptr);
    EXPECT_EQ(link(0)->getBorder()->borderKind(), AnnotBorder::typeBS);
    EXPECT_EQ(link(0)->getBorder()->lineWidth(), 1);
    EXPECT_FALSE(link(0)->getDict()->hasKey("BS"));

    ASSERT_NE(link(1)->getAction(), nullptr);
    EXPECT_EQ(static_cast<LinkURI *>(link(1)->getAction())->getURI(), "http://a.example/");
    EXPECT_EQ(link(1)->getLinkEffect(), AnnotLink::effectOutline);
    ASSERT_NE(link(1)->getQuadrilaterals(), nullptr);
    // Eight numbers make one quadrilateral.
    EXPECT_EQ(link(1)->getQuadrilaterals()->getQuadrilateralsLength(), 1);
    EXPECT_EQ(link(1)->getBorder()->borderKind(), AnnotBorder::typeArray);

    // An invalid destination gives no action; the link is kept.
    EXPECT_EQ(link(2)->getAction(), nullptr);
    EXPECT_EQ(link(2)->getLinkEffect(), AnnotLink::effectNone);
    EXPECT_EQ(link(2)->getBorder()->borderKind(), AnnotBorder::typeBS);
    // Border asks for width 3 and BS for width 2; the result 2 shows which one counts.
    EXPECT_EQ(link(2)->getBorder()->lineWidth(), 2);

    EXPECT_EQ(link(3)->getLinkEffect(), AnnotLink::effectInvert);
    // An empty QuadPoints array is different from no array: the object exists and has length 0.
    ASSERT_NE(link(3)->getQuadrilaterals(), nullptr);
    EXPECT_EQ(link(3)->getQuadrilaterals()->getQuadrilateralsLength(), 0);
}

// The link list keeps the page's order and leaves out the square, so annotation 2 of the page
// becomes link 1 of the list. The entries are the same objects as the page's, not copies.
TEST(LinksTest, PageAndDocumentLinkLists)
{
    AnnotFixture f({ "<< /Subtype /Link /Rect [0 0 10 10] >>", "<< /Subtype /Square /Rect [0 0 10 10] >>", "<< /Subtype /Link /Rect [5 5 10 10] /H /N >>" }, "[4 0 R 5 0 R 6 0 R]");
    std::unique_ptr<Links> links = f.doc->getLinks(1);
    ASSERT_EQ(links->getNumLinks(), 2);
    EXPECT_EQ(links->getLink(0), f.at(0));
    EXPECT_EQ(links->getLink(1), f.at(2));
    // An index past the end gives null, and a page number that does not exist gives an empty list
    // instead of no list, so callers can ask for the length without a check.
    EXPECT_EQ(links->getLink(2), nullptr);
    EXPECT_EQ(f.doc->getLinks(9)->getNumLinks(), 0);
    EXPECT_EQ(Links(nullptr).getNumLinks(), 0);

    RecordingOutputDev out;
    f.doc->processLinks(&out, 1);
    f.doc->processLinks(&out, 9);
    // Both links of page 1 are reported, and the call for page 9 adds nothing.
    EXPECT_EQ(out.count("processLink"), 2u);
    // The list's references outlive the page's.
    f.page->removeAnnot(f.at(0));
    EXPECT_EQ(links->getLink(0)->getType(), Annot::typeLink);
}

TEST(AnnotTextTest, StateFromModelAndState)
{
    // State is read against its model. Review falls back to stateNone when State is absent or
    // unrecognised, and Marked falls back to stateMarked when State is absent. A state that
    // belongs to the other model, such as Marked under Review, is stateUnknown, as is any state
    // when the model is absent, unrecognised or given as a name instead of a string.
    const struct
    {
        const char *entries;
        AnnotText::AnnotTextState state;
    } rows[] = {
        { "/StateModel (Review) /State (Accepted)", AnnotText::stateAccepted }, { "/StateModel (Review) /State (Marked)", AnnotText::stateUnknown },
        { "/StateModel (Review)", AnnotText::stateNone },                       { "/StateModel (Review) /State (Odd)", AnnotText::stateNone },
        { "/StateModel /Review /State (Accepted)", AnnotText::stateUnknown },   { "/StateModel (Marked)", AnnotText::stateMarked },
        { "/StateModel (Marked) /State (Unmarked)", AnnotText::stateUnmarked }, { "/StateModel (Marked) /State (Rejected)", AnnotText::stateUnknown },
        { "/StateModel (Other) /State (Accepted)", AnnotText::stateUnknown },   { "/State (Accepted)", AnnotText::stateUnknown },
    };
    for (const auto &row : rows) {
        AnnotFixture f({ std::string("<< /Subtype /Text /Rect [0 0 10 10] ") + row.entries + " >>" });
        auto *text = dynamic_cast<AnnotText *>(f.at(0));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->getState(), row.state) << row.entries;
    }
}

TEST(AnnotTextTest, OpenIconAndFlags)
{
    // The second annotation has the number 1 for Open and a string for Name. Neither has the right
    // type, so it reads as closed and with the icon Note.
    AnnotFixture f({ "<< /Subtype /Text /Rect [0 0 10 10] /Open true /Name /Key /F 4 /M (D:1999) >>", "<< /Subtype /Text /Rect [0 0 10 10] /Open 1 /Name (Key) >>" }, "[4 0 R 5 0 R]");
    auto *a = dynamic_cast<AnnotText *>(f.at(0));
    auto *b = dynamic_cast<AnnotText *>(f.at(1));
    EXPECT_TRUE(a->getOpen());
    EXPECT_EQ(a->getIcon()->toStr(), "Key");
    // The getter adds the two flags to the file's 4, while the dictionary keeps its 4. Code that
    // writes flags back must not take one for the other.
    EXPECT_EQ(a->getFlags(), 4u | Annot::flagNoZoom | Annot::flagNoRotate);
    EXPECT_EQ(a->getDict()->lookup("F").getInt(), 4);
    EXPECT_FALSE(b->getOpen());
    EXPECT_EQ(b->getIcon()->toStr(), "Note");

    GooString key("Key");
    a->setIcon(&key);
    // Setting the icon it already has is no change, so the modification date stays at D:1999.
    EXPECT_EQ(a->getModified()->toStr(), "D:1999");
    // Null on a Note still writes Name.
    b->setIcon(nullptr);
    EXPECT_TRUE(b->getDict()->lookup("Name").isName("Note"));
    a->setOpen(false);
    EXPECT_FALSE(a->getDict()->lookup("Open").getBool());
}

// The generated icon: its content and form, and where it is drawn.
TEST(AnnotTextTest, GeneratedIconAtTheTopLeftCorner)
{
    // The three cases are a known icon without a colour, which gets a white fill, an unknown icon
    // with a red one, and no icon name with half opacity. The first Rect is much larger than the
    // icon, so that its placement shows.
    AnnotFixture f({ "<< /Subtype /Text /Rect [100 100 300 200] /Name /Cross >>", "<< /Subtype /Text /Rect [0 0 10 10] /Name /Unknown /C [1 0 0] >>",
                "<< /Subtype /Text /Rect [0 0 10 10] /CA 0.5 >>" },
              "[4 0 R 5 0 R 6 0 R]");
    RecordingOutputDev out;
    // Displaying the page builds the appearances, so this has to come before they are read.
    f.doc->displayPage(&out, 1, 72, 72, 0, false, true, false, nullptr, nullptr, nullptr, nullptr, false);

    Object cross = f.at(0)->getAppearance();
    const std::string content = streamBytes(cross);
    EXPECT_EQ(content, "q\n1 1 1 rg\n" + AnnotText::iconContent("Cross") + "Q\n");
    EXPECT_NE(content.find("18 6 m 6 18 l S\n6 6 m 18 18 l S\n"), std::string::npos);
    const PDFRectangle drawn = f.at(0)->getAppearanceBBox()->pageRect();
    // The icon is 24 units square and hangs from the top left corner of [100 100 300 200]: x runs
    // from 100 to 124, and y from 200 - 24 = 176 to 200.
    EXPECT_EQ(drawn.x1, 100);
    EXPECT_EQ(drawn.y1, 176);
    EXPECT_EQ(drawn.x2, 124);
    EXPECT_EQ(drawn.y2, 200);

    Object unknown = f.at(1)->getAppearance();
    // An unknown name still yields a form with the colour set, but nothing is drawn in it.
    EXPECT_EQ(streamBytes(unknown), "q\n1.00000 0.00000 0.00000 rg\nQ\n");

    Object half = f.at(2)->getAppearance();
    ASSERT_TRUE(half.isStream());
    Object gs = half.streamGetDict()->lookup("Resources").dictLookup("ExtGState").dictLookup("GS0");
    // CA governs strokes and ca fills. Both must be set, as an icon consists of a filled frame and
    // stroked lines.
    EXPECT_EQ(gs.dictLookup("CA").getNum(), 0.5);
    EXPECT_EQ(gs.dictLookup("ca").getNum(), 0.5);
    // Kept in memory only.
    EXPECT_FALSE(f.at(0)->getDict()->hasKey("AP"));

    // Every icon has its frame and two strokes of the symbol.
    for (const char *icon : { "Note", "Comment", "Key", "Help", "NewParagraph", "Paragraph", "Insert", "Cross", "Circle" }) {
        const std::string drawing = AnnotText::iconContent(icon);
        EXPECT_NE(drawing.find(" f\n"), std::string::npos) << icon;
        EXPECT_NE(drawing.find("0.533333 0.541176 0.521569 RG"), std::string::npos) << icon;
        EXPECT_NE(drawing.find("0.729412 0.741176 0.713725 RG"), std::string::npos) << icon;
    }
}

} // namespace

namespace {

// Each icon, installed with its drawing rect as Rect, renders in mutool
// inside that 24 by 24 square.
TEST(AnnotTextTest, MutoolDrawsTheGeneratedIconsInsideTheirSquare)
{
    int probe = 0;
    runTool("mutool -v 2>&1", &probe);
    ASSERT_EQ(toolExitCode(probe), 0) << "mutool is needed: scripts/install-deps installs it";
    const std::vector<std::string> icons = { "Note", "Comment", "Key", "Help", "NewParagraph", "Paragraph", "Insert", "Cross", "Circle" };
    std::vector<std::string> bodies;
    std::string list = "[";
    for (size_t i = 0; i < icons.size(); ++i) {
        // Icons stand 60 points apart: the first Rect starts at x = 40, the ninth at 40 + 60 * 8 =
        // 520 and ends at 570, still inside the 612-point page.
        const int x = 40 + 60 * static_cast<int>(i);
        bodies.push_back("<< /Subtype /Text /Rect [" + std::to_string(x) + " 600 " + std::to_string(x + 50) + " 700] /Name /" + icons[i] + " /C [1 1 0] >>");
        list += std::to_string(4 + i) + " 0 R ";
    }
    AnnotFixture f(bodies, list + "]");
    RecordingOutputDev out;
    f.doc->displayPage(&out, 1, 72, 72, 0, false, true, false, nullptr, nullptr, nullptr, nullptr, false);
    for (Annot *annot : f.annots->getAnnots()) {
        Object stream = annot->getAppearanceObject().copy();
        ASSERT_TRUE(stream.isStream());
        // A viewer scales an appearance's BBox to fill Rect. The Rect here is 50 by 100, so
        // without this step the 24 by 24 icon would be stretched. For the first icon it becomes
        // [40 676 64 700].
        annot->setRect(annot->getAppearanceBBox()->pageRect());
        annot->setNewAppearance(std::move(stream));
    }
    const std::string path = tempPath("text-icons.pdf");
    {
        std::ofstream file(path, std::ios::binary);
        file << savePdf(f.doc.get(), standardWrite);
    }
    int status = 0;
    // At 72 dpi one pixel is one point, so page coordinates can be used as pixel positions below.
    const std::string ppm = runTool("mutool draw -r 72 -F ppm -o - " + shellQuote(path) + " 2>/dev/null", &status);
    ASSERT_EQ(toolExitCode(status), 0);
    const int height = 792;
    for (size_t i = 0; i < icons.size(); ++i) {
        // Cut the page into one column per icon.
        const int x = 40 + 60 * static_cast<int>(i);
        std::string column = "P6 60 " + std::to_string(height) + " 255\n";
        // Finds where the pixels start: just after the maximum value 255 and its line end.
        const size_t header = ppm.find("255\n") + 4;
        for (int y = 0; y < height; ++y) {
            // A row has 612 pixels of 3 bytes. The column starts 5 pixels left of the icon, so for
            // the first icon row y is copied from pixel y * 612 + 35, 60 pixels long.
            column.append(ppm, header + (static_cast<size_t>(y) * 612 + static_cast<size_t>(x - 5)) * 3, 60 * 3);
        }
        const InkBox ink = inkOf(column);
        // An empty column could satisfy the limits below without showing anything, so some ink is
        // required first.
        ASSERT_GT(ink.count, 100) << icons[i];
        // The square spans x 5..29 of the column and y 92..116 of the page.
        EXPECT_GE(ink.x1, 4) << icons[i];
        EXPECT_LE(ink.x2, 29) << icons[i];
        // Page y = 700 is pixel row 792 - 700 = 92. The lower limits leave one pixel of room for
        // smoothed edges.
        EXPECT_GE(ink.y1, 91) << icons[i];
        EXPECT_LE(ink.y2, 116) << icons[i];
    }
}

} // namespace

namespace {

// A translucent appearance nests its inner form in the outer one's
// resources; installed and saved, that form must be an object of its own
// (a stream held directly in a dictionary is no PDF) that others draw.
TEST(AnnotMarkupTest, InstalledTranslucentAppearanceStoresItsInnerForm)
{
    // The opacity of 0.5 is what makes the appearance consist of an outer and an inner form.
    AnnotFixture f({ "<< /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] /CA 0.5 >>" });
    RecordingOutputDev out;
    f.doc->displayPage(&out, 1, 72, 72, 0, false, true, false, nullptr, nullptr, nullptr, nullptr, false);
    Annot *annot = f.at(0);
    ASSERT_NE(annot, nullptr);
    Object stream = annot->getAppearanceObject().copy();
    ASSERT_TRUE(stream.isStream());
    annot->setNewAppearance(std::move(stream));

    Object normal = annot->getAppearance();
    ASSERT_TRUE(normal.isStream());
    Object xObjects = normal.streamGetDict()->lookup("Resources").dictLookup("XObject");
    ASSERT_TRUE(xObjects.isDict());
    // lookupNF does not follow references, so it can tell an indirect object from a stream held in
    // place; lookup would return a stream in both cases.
    EXPECT_TRUE(xObjects.getDict()->lookupNF("Fm0").isRef());

    const std::string path = tempPath("translucent-square.pdf");
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before qpdf opens it.
    std::ofstream(path, std::ios::binary) << savePdf(f.doc.get(), standardWrite);
    int status = 0;
    const std::string check = runTool("qpdf --check " + shellQuote(path) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;
    const std::string ppm = runTool("mutool draw -r 72 -F ppm -o - " + shellQuote(path) + " 2>/dev/null", &status);
    ASSERT_EQ(toolExitCode(status), 0);
    // Valid structure is not enough: if the inner form could not be reached through its reference,
    // mutool would draw no square and there would be no ink.
    EXPECT_GT(inkOf(ppm).count, 100);
}

} // namespace
