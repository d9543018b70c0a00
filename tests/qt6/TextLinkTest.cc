/*
 * Checks the text and link results of the Qt frontend against independent readings and
 * hand-computed values. Word boxes are compared with the word list of the core text device, links
 * with what pdf.js reports when run under node, and small PDFs built in memory pin down searching,
 * actions and destinations. The helpers return flat lists that are matched index by index, so
 * order and count matter as much as content. An empty reference list fails the comparison, so a
 * reading that broke down cannot pass as agreement.
 */
#include <sstream>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "qt6/Conversions.h"
#include "qt6/Document.h"
#include "qt6/Link.h"
#include "qt6/Page.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"
#include "text/TextOutputDev.h"

using namespace Veldrin;

namespace {

// Values copied out of a core word, so they outlive the document and its word list. chars counts
// characters while text holds encoded bytes, so text.size() cannot replace it as the bound for
// character boxes.
struct CoreWord
{
    std::string text;
    double xMin, yMin, xMax, yMax;
    bool spaceAfter;
    int chars;
};

// page counts from 0 as in the frontend, while the core counts from 1; rotate is in degrees. At 72
// dpi one device unit is one point. A file that does not open gives an empty list. initer is
// declared first so that it is destroyed after doc.
std::vector<CoreWord> coreWords(const std::string &path, int page, int rotate)
{
    GlobalParamsIniter initer(forwardCoreError);
    PDFDoc doc(std::make_unique<GooString>(path));
    std::vector<CoreWord> words;
    if (!doc.isOk()) {
        return words;
    }
    TextOutputDev dev(nullptr, false, 0, false, false);
    doc.displayPageSlice(&dev, page + 1, 72, 72, rotate, false, false, false, -1, -1, -1, -1, nullptr, nullptr, nullptr, nullptr, true);
    std::unique_ptr<TextWordList> list = dev.makeWordList();
    for (int i = 0; i < list->getLength(); ++i) {
        const TextWord *w = list->get(i);
        std::unique_ptr<GooString> text(w->getText());
        const PDFRectangle b = w->getBoundingBox();
        words.push_back({ text->toStr(), b.x1, b.y1, b.x2, b.y2, w->hasSpaceAfter(), w->getCharCount() });
    }
    return words;
}

}

TEST(QtTextTest, WordListEqualsTheCoreWords)
{
    const std::vector<std::string> files = {
        samplePdf(),
        corpusFile("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf"),
        corpusFile("sample-files/015-arabic/habibi-rotated.pdf"),
        corpusFile("sample-files/026-latex-multicolumn/multicolumn.pdf"),
    };
    for (const std::string &file : files) {
        auto doc = loadDocument(file);
        ASSERT_NE(doc, nullptr) << file;
        for (int rotation = 0; rotation < 4; ++rotation) {
            auto page = pageOf(*doc, 0);
            // The enum value is the number of quarter turns, so rotation 3 here corresponds to 270
            // degrees in the core call below.
            const auto boxes = page->textList(static_cast<Veldrin::Page::Rotation>(rotation));
            const auto words = coreWords(file, 0, rotation * 90);
            // Fatal, because the loop below indexes boxes with the positions of words.
            ASSERT_EQ(boxes.size(), words.size()) << file << " rotation " << rotation;
            ASSERT_FALSE(words.empty()) << file;
            for (size_t i = 0; i < words.size(); ++i) {
                const CoreWord &w = words[i];
                const TextBox &box = *boxes[i];
                EXPECT_EQ(box.text().toStdString(), w.text) << file << " word " << i;
                // The core gives two corners and QRectF takes a width and height: x from 50 to 90
                // becomes left 50, width 40.
                EXPECT_EQ(box.boundingBox(), QRectF(w.xMin, w.yMin, w.xMax - w.xMin, w.yMax - w.yMin)) << file << " word " << i;
                EXPECT_EQ(box.hasSpaceAfter(), w.spaceAfter);
                // Valid character indexes end at chars - 1. For a five-letter word index 4 has a
                // box, and index 5 must give a null rectangle instead of reading past the end.
                EXPECT_FALSE(box.charBoundingBox(w.chars - 1).isNull());
                EXPECT_TRUE(box.charBoundingBox(w.chars).isNull());
                if (box.nextWord()) {
                    // Successors stay inside this list.
                    bool inList = false;
                    for (const auto &other : boxes) {
                        inList = inList || other.get() == box.nextWord();
                    }
                    EXPECT_TRUE(inList);
                }
            }
        }
    }
}

// The page is 800 points high, so the baselines at y 700 and 660 lie 100 and 140 points below its
// top edge. The rectangles and positions expected below are measured from the top.
TEST(QtTextTest, PlainTextAndSearch)
{
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(
        pdfWithPages({ "BT /F1 20 Tf 50 700 Td (Hello World) Tj 0 -40 Td (second hello line) Tj ET" }))));
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    // A null rectangle asks for the text of the whole page.
    const QString all = page->text(QRectF());
    EXPECT_TRUE(all.contains(QStringLiteral("Hello World"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("second hello line")));
    // A strip 110 points high takes in the first baseline at 100 but ends above the second line,
    // whose 20 point glyphs start at roughly 120.
    EXPECT_TRUE(page->text(QRectF(0, 0, 600, 110)).contains(QStringLiteral("Hello")));
    EXPECT_FALSE(page->text(QRectF(0, 0, 600, 110)).contains(QStringLiteral("second")));

    // Search respects case by default, so only the second line matches; ignoring case adds
    // "Hello".
    EXPECT_EQ(page->search(QStringLiteral("hello")).size(), 1);
    EXPECT_EQ(page->search(QStringLiteral("hello"), Veldrin::Page::CaseInsensitive).size(), 2);
    double l = 0, t = 0, r = 0, b = 0;
    // The four coordinates are both input and output: SearchNext continues from the match they
    // hold, so these calls depend on their order. The first hit is near 80 from the top, the
    // second below 120, and the third call finds nothing more.
    ASSERT_TRUE(page->search(QStringLiteral("hello"), l, t, r, b, Veldrin::Page::SearchFromTop, Veldrin::Page::CaseInsensitive));
    EXPECT_NEAR(t, 800 - 700 - 20, 6);
    ASSERT_TRUE(page->search(QStringLiteral("hello"), l, t, r, b, Veldrin::Page::SearchNext, Veldrin::Page::CaseInsensitive));
    EXPECT_GT(t, 120);
    EXPECT_FALSE(page->search(QStringLiteral("hello"), l, t, r, b, Veldrin::Page::SearchNext, Veldrin::Page::CaseInsensitive));
    // 5 is no search direction. The call must fail and leave the caller's coordinates as they
    // were.
    const double before[4] = { l, t, r, b };
    EXPECT_FALSE(page->search(QStringLiteral("hello"), l, t, r, b, static_cast<Veldrin::Page::SearchDirection>(5)));
    EXPECT_EQ(l, before[0]);
    EXPECT_EQ(b, before[3]);
    // The phrase occurs once but breaks over two lines, so two rectangles are expected for it;
    // without the flag it is not found.
    EXPECT_TRUE(page->search(QStringLiteral("World second"), Veldrin::Page::MatchAcrossLines).size() == 2);
    EXPECT_TRUE(page->search(QStringLiteral("World second")).isEmpty());

    // Static, so that the lambda can set it without a capture and still convert to a plain
    // function pointer. It is reset separately because a static keeps its value when the test is
    // repeated in one process.
    static bool asked;
    asked = false;
    const auto abortNow = [](const QVariant &) {
        asked = true;
        return true;
    };
    EXPECT_TRUE(page->textList(Veldrin::Page::Rotate0, abortNow, QVariant()).empty());
    // Shows that the list is empty because the callback was asked, and not for some other reason.
    EXPECT_TRUE(asked);
}

namespace {

// One link as pdf.js sees it: page counts from 0, and rect is in fractions of the page size
// measured from the top left. A link with a url is checked as a web link even if dest is set.
struct JsLink
{
    int page;
    std::string url;
    bool dest;
    QRectF rect;
};

std::vector<JsLink> pdfjsLinks(const std::string &path)
{
    std::string why;
    // ADD_FAILURE records the failure without leaving the function, so an empty list is returned
    // explicitly.
    if (!havePdfjs(&why)) {
        ADD_FAILURE() << "pdf.js is needed for this test: " << why;
        return {};
    }
    int status = 0;
    const std::string out = runTool("timeout 120 node " VELDRIN_SOURCE_DIR "/tests/qt6/pdfjs_links.mjs " + shellQuote(pdfjsDir()) + " " + shellQuote(path) + " 2>/dev/null",
                                    &status);
    // The fatal ASSERT macros cannot be used in a function that returns a value, so a failed run
    // is recorded and whatever was printed is still parsed.
    EXPECT_EQ(toolExitCode(status), 0) << path;
    std::vector<JsLink> links;
    std::istringstream lines(out);
    std::string line;
    // The script prints one JSON object per line.
    while (std::getline(lines, line)) {
        const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        const QJsonObject o = json.object();
        const QJsonArray r = o.value(QStringLiteral("rect")).toArray();
        links.push_back({ o.value(QStringLiteral("page")).toInt(), o.value(QStringLiteral("url")).toString().toStdString(),
                          o.value(QStringLiteral("dest")).toBool(),
                          QRectF(QPointF(r[0].toDouble(), r[1].toDouble()), QPointF(r[2].toDouble(), r[3].toDouble())) });
    }
    return links;
}

// The ASSERT lines leave only this helper, so a calling test still goes on to its next document.
void expectLinksLikePdfjs(const std::string &path)
{
    const std::vector<JsLink> expected = pdfjsLinks(path);
    auto doc = loadDocument(path);
    ASSERT_NE(doc, nullptr) << path;
    // Links are flattened in page order to line up with the pdf.js list, each paired with its page
    // index.
    std::vector<std::pair<int, std::unique_ptr<Link>>> ours;
    for (int i = 0; i < doc->numPages(); ++i) {
        for (auto &link : pageOf(*doc, i)->links()) {
            ours.emplace_back(i, std::move(link));
        }
    }
    ASSERT_EQ(ours.size(), expected.size()) << path;
    ASSERT_FALSE(expected.empty()) << path;
    for (size_t i = 0; i < expected.size(); ++i) {
        const JsLink &js = expected[i];
        const auto &[page, link] = ours[i];
        EXPECT_EQ(page, js.page);
        // linkArea may have a negative height, running from the bottom edge upwards. Normalizing
        // turns top 1, height -1 into top 0, bottom 1 so the edges can be compared.
        const QRectF area = link->linkArea().normalized();
        // The tolerance is a little over one point, expressed as a fraction of the page: on a
        // width of 600 points, 1.01 / 600 is about 0.0017.
        const QSizeF size = pageOf(*doc, page)->pageSizeF();
        // Our corners are whole device points, pdf.js keeps the fraction.
        const double dx = 1.01 / size.width();
        const double dy = 1.01 / size.height();
        EXPECT_NEAR(area.left(), js.rect.left(), dx) << path << " link " << i;
        EXPECT_NEAR(area.top(), js.rect.top(), dy) << path << " link " << i;
        EXPECT_NEAR(area.right(), js.rect.right(), dx) << path << " link " << i;
        EXPECT_NEAR(area.bottom(), js.rect.bottom(), dy) << path << " link " << i;
        if (!js.url.empty()) {
            // The type is asserted before the static_cast, which does no check of its own.
            ASSERT_EQ(link->linkType(), Link::Browse) << path << " link " << i;
            EXPECT_EQ(static_cast<LinkBrowse *>(link.get())->url().toStdString(), js.url);
        } else if (js.dest) {
            ASSERT_EQ(link->linkType(), Link::Goto) << path << " link " << i;
            const LinkDestination dest = static_cast<LinkGoto *>(link.get())->destination();
            // A destination counts as usable if it has a page or at least still carries its name.
            EXPECT_TRUE(dest.pageNumber() >= 1 || !dest.destinationName().isEmpty());
        }
    }
}

}

TEST(QtLinksTest, MatchPdfjsThroughTheViewport)
{
    expectLinksLikePdfjs(corpusFile("sample-files/006-pdflatex-outline/pdflatex-outline.pdf"));
    expectLinksLikePdfjs(corpusFile("sample-files/016-libre-office-link/libre-office-link.pdf"));
    // Rotated pages: the same link under each page rotation.
    for (const int rotate : { 90, 180, 270 }) {
        // One web link and one direct destination per page. The destination names object 4, which
        // must be the page object that pdfWithPages writes.
        const std::string annots = "/Annots [<< /Type /Annot /Subtype /Link /Rect [100 200 300 260] /Border [0 0 0] /A << /S /URI /URI (https://example.org/"
                                   + std::to_string(rotate) + ") >> >> << /Type /Annot /Subtype /Link /Rect [400 600 450 700] /Dest [4 0 R /XYZ 0 800 0] >>]";
        const std::string pdf = pdfWithPages({ "" }, "/Rotate " + std::to_string(rotate) + " " + annots);
        const std::string path = tempPath("rotated-links-" + std::to_string(rotate) + ".pdf");
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(pdf.data(), 1, pdf.size(), f);
        // Closed before the comparison, since buffered bytes might not have reached the file that
        // both readers open by path.
        std::fclose(f);
        expectLinksLikePdfjs(path);
    }
}

TEST(QtLinksTest, ActionsAndDestinations)
{
    // Rectangle (300, 0, 600, 800) on a 600 x 800 page: its first corner is
    // the lower left one, at the bottom of the displayed page.
    const std::string annots = "/Annots [<< /Type /Annot /Subtype /Link /Rect [300 0 600 800] /A << /S /URI /URI (https://a.example) /Next [<< /S /Named /N /FullScreen >> << /S /Bogus >>] >> >>"
                               " << /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /Named /N /Presentation >> >>"
                               " << /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /Movie /Operation /Stop /T (clip) >> >>]";
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(pdfWithPages({ "" }, annots))));
    ASSERT_NE(doc, nullptr);
    const auto links = pageOf(*doc, 0)->links();
    // Three annotations give two links: the Presentation action in the middle yields none, so
    // links[1] is the movie.
    ASSERT_EQ(links.size(), 2u);
    const QRectF area = links[0]->linkArea();
    // Left is 300 / 600. The y axis is flipped, so the lower left corner lands at top 1 and the
    // height runs upwards as -1.
    EXPECT_DOUBLE_EQ(area.left(), 0.5);
    EXPECT_DOUBLE_EQ(area.top(), 1);
    EXPECT_DOUBLE_EQ(area.width(), 0.5);
    EXPECT_DOUBLE_EQ(area.height(), -1);
    ASSERT_EQ(links[0]->linkType(), Link::Browse);
    // The unknown /Bogus action keeps its place as a null pointer, so the list still has two
    // entries and callers must check each one.
    const QList<Link *> next = links[0]->nextLinks();
    ASSERT_EQ(next.size(), 2);
    ASSERT_NE(next[0], nullptr);
    EXPECT_EQ(static_cast<Veldrin::LinkAction *>(next[0])->actionType(), Veldrin::LinkAction::FullScreen);
    EXPECT_EQ(next[1], nullptr);
    ASSERT_EQ(links[1]->linkType(), Link::Movie);
    EXPECT_EQ(static_cast<Veldrin::LinkMovie *>(links[1].get())->operation(), Veldrin::LinkMovie::Stop);

    // A string without the separated fields leaves the defaults, and their printed form must parse
    // back to the same text.
    const LinkDestination defaults(QStringLiteral("x"));
    EXPECT_EQ(defaults.toString(), QStringLiteral("1;0;0;0;0;0;1;1;1;0"));
    const LinkDestination parsed(defaults.toString());
    EXPECT_EQ(parsed.toString(), defaults.toString());
    // The eleventh field is ignored, and 0.333333333 is printed with six significant digits.
    const LinkDestination third(QStringLiteral("2;3;0.333333333;0;0;0;1;0;1;1;extra"));
    EXPECT_EQ(third.toString(), QStringLiteral("2;3;0.333333;0;0;0;1;0;1;1"));
    // The page number does not fit an int and reads as 0; the letter in the next field does no
    // harm either.
    EXPECT_EQ(LinkDestination(QStringLiteral("2;99999999999;a;0;0;0;1;0;1;1")).pageNumber(), 0);

    // Named destinations resolve against the catalog; unknown ones keep the name.
    std::unique_ptr<Document> named(Document::loadFromData(QByteArray::fromStdString(
        pdfWithPages({ "" }, "", "/Dests << /top [4 0 R /XYZ 0 800 0] >>"))));
    ASSERT_NE(named, nullptr);
    std::unique_ptr<LinkDestination> unknown(named->linkDestination(QStringLiteral("nowhere")));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->pageNumber(), 0);
    EXPECT_EQ(unknown->destinationName(), QStringLiteral("nowhere"));
    // Object 4 is the first page, and y 800 on a page 800 points high is its top edge, hence top
    // 0.
    std::unique_ptr<LinkDestination> top(named->linkDestination(QStringLiteral("top")));
    EXPECT_EQ(top->pageNumber(), 1);
    EXPECT_DOUBLE_EQ(top->left(), 0);
    EXPECT_DOUBLE_EQ(top->top(), 0);
}
