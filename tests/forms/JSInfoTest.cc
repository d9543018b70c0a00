/*
 * Tests JSInfo and PDFDoc::hasJavascript() on small documents built in memory. jsDoc() puts
 * together a five-page file from the given dictionary entries, js() writes a JavaScript action,
 * and printedScripts() runs a printing scan and returns its text. The table test compares that
 * text for each kind of source and requires both ways of asking for JavaScript to agree with it.
 * The remaining tests cover stopping early, how the page position carries over between scans, and
 * a document that cannot be opened.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/UTF.h"
#include "document/PDFDoc.h"
#include "fonts/UnicodeMap.h"
#include "forms/JSInfo.h"
#include "syntax/Stream.h"
#include "tests/support/Corpus.h"
#include "tests/support/PdfBuilder.h"

namespace {

// A five-page document: catalog 1 (with catalogEntries), pages 2, page
// objects 3 to 7 (pageEntries[i] for page i + 1), then objects 8, 9, ...
std::unique_ptr<PDFDoc> jsDoc(const std::string &catalogEntries, const std::vector<std::string> &pageEntries, const std::vector<std::string> &objects = {})
{
    PdfBuilder b;
    b.set(1, "<< /Type /Catalog /Pages 2 0 R " + catalogEntries + " >>");
    b.set(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >>");
    for (int i = 0; i < 5; ++i) {
        // Pages beyond the end of pageEntries get no extra entries, so a row names only the pages
        // it needs: { "", "/AA ..." } touches page 2 alone.
        b.set(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + (static_cast<size_t>(i) < pageEntries.size() ? pageEntries[static_cast<size_t>(i)] : std::string()) + " >>");
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        // objects[0] becomes object 8, objects[1] object 9 and so on; the references written in
        // the rows rely on this numbering.
        b.set(8 + static_cast<int>(i), objects[i]);
    }
    b.setRoot(1);
    const std::string bytes = b.build();
    // The stream gets a copy of the bytes, since the local string is gone once this function
    // returns while the document goes on reading.
    return std::make_unique<PDFDoc>(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
}

// What a printing scan of every page writes, in UTF-8.
std::string printedScripts(PDFDoc *doc, bool *found)
{
    char *buffer = nullptr;
    size_t size = 0;
    // The memory stream sets buffer and size reliably only once it is flushed or closed, so
    // fclose() has to come before the text is read. The buffer is then the caller's to release
    // with free().
    FILE *out = open_memstream(&buffer, &size);
    const UnicodeMap utf8("UTF-8", true, &mapUTF8);
    // The start page is counted from 0, so this scan begins at the first page and the page count
    // passed next covers them all.
    JSInfo info(doc, 0);
    info.scanJS(doc->getNumPages(), out, &utf8);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    *found = info.containsJS();
    return text;
}

// The script is pasted into a PDF literal string as it stands, so its parentheses must be
// balanced, as in "open()", or escaped, as in "app.alert\\(1\\)".
std::string js(const std::string &script)
{
    return "<< /S /JavaScript /JS (" + script + ") >>";
}

// Every source of scripts, one document each, with what a printing scan
// writes and whether the document holds JavaScript.
TEST(JSInfoTest, SourcesLabelsAndWhatIsPassedOver)
{
    const struct
    {
        // Names the row in failure messages; nothing else depends on it.
        const char *what;
        // Goes into the catalog as it is, and thus holds the document-wide sources: name tree,
        // open action, document actions and form.
        std::string catalog;
        // One string per page from page 1. Widgets that no page lists in Annots are reachable only
        // through the form's Fields, which is how the "on no page" rows tell the two routes apart.
        std::vector<std::string> pages;
        // Numbered from 8. In the row where a field is its own kid, object 8 has the kids 8 and 9
        // and is listed twice with a stray 9 beside it, yet the script in object 9 is printed
        // once.
        std::vector<std::string> objects;
        // Each script appears as a label line, the script and a blank line. The order is fixed by
        // the scan and not by the file: the document actions are written DP first but DP is
        // printed last. An empty text means that the row holds no JavaScript for the scan; an
        // empty script in the name tree still prints its label, so that row counts as holding
        // some.
        std::string printed;
    } rows[] = {
        { "nothing", "", {}, {}, "" },
        { "name tree", "/Names << /JavaScript << /Names [(empty) 8 0 R (init) 9 0 R] >> >>", {}, { "<< /S /JavaScript /JS () >>", js("app.alert\\(1\\)") },
          "Name Dictionary \"empty\":\n\n\nName Dictionary \"init\":\napp.alert(1)\n\n" },
        { "open action", "/OpenAction " + js("open()"), {}, {}, "Open Document Action:\nopen()\n\n" },
        { "open action as a destination", "/OpenAction [3 0 R /Fit]", {}, {}, "" },
        { "document actions", "/AA << /DP " + js("dp") + " /WC " + js("wc") + " /WS " + js("ws") + " /DS " + js("ds") + " /WP " + js("wp") + " >>", {}, {},
          "Before Close Document:\nwc\n\nBefore Save Document:\nws\n\nAfter Save Document:\nds\n\nBefore Print Document:\nwp\n\nAfter Print Document:\ndp\n\n" },
        { "terminal root field that is its widget, on no page", "/AcroForm << /Fields [8 0 R] >>", {},
          { "<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 1 1] /A " + js("a") + " /AA << /C " + js("c") + " /K " + js("k") + " /V " + js("v") + " /F " + js("f") + " /E " + js("e") + " >> >>" },
          "Field Activated:\na\n\nField Modified:\nk\n\nFormat Field:\nf\n\nValidate Field:\nv\n\nCalculate Field:\nc\n\n" },
        { "terminal root field with widget kids", "/AcroForm << /Fields [8 0 R] >>", {}, { "<< /FT /Btn /T (b) /Kids [9 0 R 10 0 R] >>", "<< /Subtype /Widget /Rect [0 0 1 1] /A " + js("one") + " >>", "<< /Subtype /Widget /Rect [0 0 1 1] /AA << /K " + js("two") + " >> >>" },
          "Field Activated:\none\n\nField Modified:\ntwo\n\n" },
        { "widget of a child field, on no page", "/AcroForm << /Fields [8 0 R] >>", {}, { "<< /FT /Tx /T (p) /Kids [9 0 R] >>", "<< /Parent 8 0 R /T (c) /Subtype /Widget /Rect [0 0 1 1] /A " + js("child") + " >>" }, "" },
        { "widget of a child field, on a page", "/AcroForm << /Fields [8 0 R] >>", { "/Annots [9 0 R]" },
          { "<< /FT /Tx /T (p) /Kids [9 0 R] >>", "<< /Parent 8 0 R /T (c) /Subtype /Widget /Rect [0 0 1 1] /A " + js("child") + " >>" }, "Widget Annotation Activated:\nchild\n\n" },
        { "field without a type", "/AcroForm << /Fields [8 0 R] >>", {}, { "<< /T (f) /Subtype /Widget /Rect [0 0 1 1] /A " + js("a") + " >>" }, "" },
        { "field type looked up through a Parent loop", "/AcroForm << /Fields [8 0 R] >>", {},
          { "<< /T (f) /Parent 9 0 R /Subtype /Widget /Rect [0 0 1 1] /A " + js("a") + " >>", "<< /Parent 8 0 R >>" }, "" },
        { "inherited field type", "/AcroForm << /Fields [8 0 R] >>", {},
          { "<< /T (f) /Parent 9 0 R /Subtype /Widget /Rect [0 0 1 1] /A " + js("a") + " >>", "<< /FT /Ch >>" }, "Field Activated:\na\n\n" },
        { "root field listed twice, and as its own kid", "/AcroForm << /Fields [8 0 R 8 0 R 9] >>", {},
          { "<< /FT /Btn /Kids [8 0 R 9 0 R] >>", "<< /Subtype /Widget /Rect [0 0 1 1] /A " + js("once") + " >>" }, "Field Activated:\nonce\n\n" },
        { "fields of an XFA form", "/AcroForm << /Fields [8 0 R] /XFA [] >>", {}, { "<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 1 1] /A " + js("a") + " >>" }, "" },
        { "page actions", "", { "", "/AA << /C " + js("close") + " /O " + js("open") + " >>" }, {}, "Page Open:\nopen\n\nPage Close:\nclose\n\n" },
        { "link", "", { "/Annots [8 0 R]" }, { "<< /Subtype /Link /Rect [0 0 1 1] /A " + js("go") + " >>" }, "Link Annotation Activated:\ngo\n\n" },
        { "link whose destination wins", "", { "/Annots [8 0 R]" }, { "<< /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] /A " + js("go") + " >>" }, "" },
        { "script in a Next list", "/OpenAction << /S /Named /N /NextPage /Next " + js("next") + " >>", { "/Annots [8 0 R]" },
          { "<< /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (http://example.org/) /Next [" + js("next") + "] >> >>" }, "" },
        { "screen", "", { "/Annots [8 0 R]" },
          { "<< /Subtype /Screen /Rect [0 0 1 1] /P 3 0 R /A << /S /Rendition /JS (play) >> /AA << /PI " + js("pi") + " /Fo " + js("fo") + " /E " + js("e") + " >> >>" },
          "Screen Annotation Activated (Rendition):\nplay\n\nScreen Annotation Cursor Enter:\ne\n\nScreen Annotation Page Invisible:\npi\n\n" },
        { "rendition with an empty script", "", { "/Annots [8 0 R]" }, { "<< /Subtype /Screen /Rect [0 0 1 1] /P 3 0 R /A << /S /Rendition /JS () >> >>" }, "" },
        { "widget on a page", "", { "", "", "/Annots [8 0 R]" },
          { "<< /Subtype /Widget /Rect [0 0 1 1] /A " + js("a") + " /AA << /D " + js("down") + " /Bl " + js("blur") + " /K " + js("k") + " >> >>" },
          "Widget Annotation Activated:\na\n\nWidget Annotation Mouse Pressed:\ndown\n\nWidget Annotation Focus Out:\nblur\n\n" },
        { "other annotation kinds", "", { "/Annots [8 0 R]" }, { "<< /Subtype /Text /Rect [0 0 1 1] /A " + js("a") + " >>" }, "" },
        { "UTF-16 script", "/OpenAction << /S /JavaScript /JS <FEFF00E9> >>", {}, {}, "Open Document Action:\n\xc3\xa9\n\n" },
    };
    // Each row gets a new document, so no state of one scan reaches the next row.
    for (const auto &row : rows) {
        auto doc = jsDoc(row.catalog, row.pages, row.objects);
        ASSERT_TRUE(doc->isOk()) << row.what;
        bool found = false;
        EXPECT_EQ(printedScripts(doc.get(), &found), row.printed) << row.what;
        // The flag has to follow the printed text: something was written exactly when a script was
        // found.
        EXPECT_EQ(found, !row.printed.empty()) << row.what;
        // Asks the document itself, which must give the same answer as the explicit scan over all
        // pages.
        EXPECT_EQ(doc->hasJavascript(), !row.printed.empty()) << row.what;
    }
}

// Shows what the stop flag saves: once the name tree has answered the question, the page position
// has not moved.
TEST(JSInfoTest, StopsAtTheNameTreeWithoutVisitingPages)
{
    auto doc = jsDoc("/Names << /JavaScript << /Names [(a) " + js("x") + "] >> >>", {});
    JSInfo info(doc.get(), 0);
    info.scanJS(5, true);
    EXPECT_TRUE(info.containsJS());
    // The position is still that of page 1, counted from 1, because the scan ended before the
    // first page.
    EXPECT_EQ(info.getCurrentPage(), 1);
    // Without the stop the pages are scanned.
    info.scanJS(5, false);
    EXPECT_TRUE(info.containsJS());
    // One past the last of five pages, which shows that they were all visited. They hold no
    // scripts, so the positive answer comes from the name tree.
    EXPECT_EQ(info.getCurrentPage(), 6);
}

// The constructor counts pages from 0 and getCurrentPage() from 1. A scan starts where the
// previous one ended, and containsJS() speaks for the latest scan only.
TEST(JSInfoTest, PageRangesContinueFromScanToScan)
{
    // Scripts on pages 1 and 4 only.
    auto doc = jsDoc("", { "/AA << /O " + js("one") + " >>", "", "", "/AA << /O " + js("four") + " >>" });
    JSInfo info(doc.get(), 2);
    EXPECT_EQ(info.getCurrentPage(), 3);
    // Ten pages are asked for but only 3, 4 and 5 are left. Page 4 has the script, and the
    // position ends at 6.
    info.scanJS(10);
    EXPECT_TRUE(info.containsJS());
    EXPECT_EQ(info.getCurrentPage(), 6);
    // No pages are left and the document has no scripts outside its pages, so the earlier positive
    // answer must be gone.
    info.scanJS(10);
    EXPECT_FALSE(info.containsJS());
    EXPECT_EQ(info.getCurrentPage(), 6);

    // Starts at page 2. Two pages, 2 and 3, hold nothing and leave the position at 4; one more
    // page then reaches the script on page 4.
    JSInfo first(doc.get(), 1);
    first.scanJS(2);
    EXPECT_FALSE(first.containsJS());
    EXPECT_EQ(first.getCurrentPage(), 4);
    first.scanJS(1);
    EXPECT_TRUE(first.containsJS());
    EXPECT_EQ(first.getCurrentPage(), 5);

    // Counts that do not fit stay inside the document.
    JSInfo wide(doc.get(), 0);
    // Adding the largest int to the current page would overflow, so the count must be cut to the
    // pages that remain.
    wide.scanJS(0x7fffffff);
    EXPECT_TRUE(wide.containsJS());
    EXPECT_EQ(wide.getCurrentPage(), 6);
    JSInfo backwards(doc.get(), 3);
    // A negative count scans nothing and must not move the position back: it stays at page 4.
    backwards.scanJS(-3);
    EXPECT_FALSE(backwards.containsJS());
    EXPECT_EQ(backwards.getCurrentPage(), 4);
}

// A document that does not open answers without a catalog.
TEST(JSInfoTest, BrokenDocumentHasNoJavascript)
{
    QuietErrors quiet;
    // A header with no objects, cross-reference table or trailer behind it, so there is nothing
    // from which a catalog could be found.
    const std::string bytes = "%PDF-1.7\nnothing here\n";
    PDFDoc doc(new AutoFreeMemStream(std::vector<char>(bytes.begin(), bytes.end()), Object::null()));
    EXPECT_FALSE(doc.hasJavascript());
}

} // namespace
