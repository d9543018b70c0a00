/*
 * Tests the Qt-side PostScript converter by comparing its bytes with those of the core output
 * device, reading its page structure with the DSC parser, provoking write failures, and letting
 * Ghostscript interpret the result. Settings go into a converter, convertToBuffer or a named
 * output file receives the PostScript, and the helpers below turn that text into something to
 * compare: scale lines, a raster image or a bounding box count. A converter keeps its settings
 * between conversions, and several tests rely on that, so the order of the steps inside a test
 * matters. Where Ghostscript does not start, the checks that need it are skipped, not failed.
 */
#include <csignal>
#include <cstdio>
#include <filesystem>

#include <sys/resource.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include "document/PDFDoc.h"
#include "fonts/GlobalParams.h"
#include "postscript/PSOutputDev.h"
#include "qt6/Conversions.h"
#include "qt6/Converter.h"
#include "qt6/Document.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/DscParser.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

namespace {

const std::string gsRef = std::string(VELDRIN_SOURCE_DIR) + "/../shared/tools/gs-ref";

// Output function for PSOutputDev. The stream is the address of the std::string handed to the
// device next to this function, so that string has to outlive the device. The explicit length
// keeps null bytes in the data from ending the text early.
void appendToString(void *stream, const char *data, unsigned int length)
{
    static_cast<std::string *>(stream)->append(data, length);
}

bool allAnnotations(Annot *, void *)
{
    return true;
}

// What one expected output is made from. The defaults match a converter on which just the page
// list was set, which is how the first comparison case uses them.
struct DirectSettings
{
    std::vector<int> pages;
    PSOutMode mode = psModePS;
    // With -1 for both sizes the device takes the paper from the pages. In that case the margins
    // stay 0, so the right and top coordinates computed from them are -1 as well.
    int paperWidth = -1;
    int paperHeight = -1;
    int margins[4] = { 0, 0, 0, 0 }; // left, bottom, right, top
    // A first entry of 0 means that setScale is not called at all, which is different from calling
    // it with 1.
    double scale[2] = { 0, 0 };
    double dpi = 72;
    int rotate = 0;
    // Null hands the device a null title, not an empty one.
    const char *title = nullptr;
};

// The PostScript the core device writes for the file when driven directly.
std::string directPostScript(const std::string &path, const DirectSettings &s)
{
    // Declared before the document and the device, so it is set up before either of them and
    // destroyed after both.
    GlobalParamsIniter initer(forwardCoreError);
    PDFDoc doc(std::make_unique<GooString>(path));
    std::string ps;
    if (!doc.isOk()) {
        // An unreadable document and a device that is not ok both end in an empty string. The
        // caller asserts that the expected text is not empty, so such a failure cannot pass as two
        // equal empty outputs.
        return ps;
    }
    // A local copy, because data() then gives a writable pointer, and it stays valid until the
    // device, declared later, is gone.
    std::string title = s.title ? s.title : "";
    // The device takes the printable area as coordinates, while the settings hold distances from
    // the edges. Paper of 600 x 800 with margins of 50 gives left 50, bottom 50, right 600 - 50 =
    // 550 and top 800 - 50 = 750.
    PSOutputDev dev(appendToString, &ps, s.title ? title.data() : nullptr, &doc, s.pages, s.mode, s.paperWidth, s.paperHeight, false, false, s.margins[0], s.margins[1],
                    s.paperWidth - s.margins[2], s.paperHeight - s.margins[3], psRasterizeWhenNeeded, false, nullptr, nullptr, psLevel2);
    if (!dev.isOk()) {
        return ps;
    }
    // Set before the first page is displayed, so that it applies to each page setup.
    if (s.scale[0] > 0) {
        dev.setScale(s.scale[0], s.scale[1]);
    }
    // Pages come out in the order of the list, so { 3, 1 } writes page 3 first, and a number given
    // twice would be written twice.
    for (const int page : s.pages) {
        doc.displayPage(&dev, page, s.dpi, s.dpi, s.rotate, false, true, true, nullptr, nullptr, allAnnotations, nullptr, true);
    }
    // Has to run before the return: whatever the device still writes at its end must be in ps when
    // the result is formed, and the destructor would come too late for that.
    dev.finish();
    return ps;
}

// Points the converter at a buffer of its own, converts, and returns the bytes. The buffer ends
// with this call, so a converter used again needs a new output first, either through another call
// of this function or by setting a file name.
std::string convertToBuffer(PSConverter &converter, bool *ok)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    converter.setOutputDevice(&buffer);
    *ok = converter.convert();
    // A device supplied by the caller stays open after the conversion, since closing it is the
    // caller's business.
    EXPECT_TRUE(buffer.isOpen());
    return buffer.data().toStdString();
}

// The "sx sy scale" lines of the page setups.
std::vector<std::string> scaleLines(const std::string &ps)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < ps.size()) {
        size_t end = ps.find('\n', start);
        // The last line may lack a newline and then runs to the end of the text. Setting start to
        // end + 1 afterwards goes past the size and ends the loop.
        if (end == std::string::npos) {
            end = ps.size();
        }
        const std::string line = ps.substr(start, end - start);
        double x = 0, y = 0;
        char tail[8] = {};
        // Accepts two numbers followed by the word scale and nothing else: "0.5 0.5 scale" passes,
        // while "1 0 0 scale" fails because its third word is 0. The size test keeps the
        // subtraction from wrapping on short lines, and %7s leaves room for the terminating null
        // in tail. The parsed values are not used further; the line's own digits are kept, so a
        // test compares exactly what was printed.
        if (line.size() > 6 && line.compare(line.size() - 6, 6, " scale") == 0 && std::sscanf(line.c_str(), "%lf %lf %7s", &x, &y, tail) == 3 && std::string(tail) == "scale") {
            lines.push_back(line.substr(0, line.size() - 6));
        }
        start = end + 1;
    }
    return lines;
}

// Files of this process stop growing at the limit (writes fail with EFBIG
// instead of a signal) while the object lives.
class FileSizeLimit
{
public:
    // The limit holds for the whole process, so the object should live only as long as the write
    // that is meant to fail.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit limited = saved;
        // Just the soft limit is lowered. The hard limit stays as it was, which is what allows the
        // destructor to raise the soft one again without privileges.
        limited.rlim_cur = bytes;
        // Ignored before the limit takes effect. The default action of SIGXFSZ ends the process,
        // so in the other order a write in between could kill the test run.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        // Undone in reverse: the limit is lifted while the signal is still ignored, then the
        // earlier handler returns.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    // A copy would restore the limit a second time, possibly while another object still needs it
    // lowered.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct rlimit saved;
    void (*oldHandler)(int);
};

// Starts the interpreter with a program that just quits. A missing tool and one that cannot start
// both give a nonzero exit code, so either counts as absent.
bool haveGhostscript()
{
    int status = 0;
    runTool(shellQuote(gsRef) + " -q -dSAFER -dNODISPLAY -c quit 2>&1", &status);
    return toolExitCode(status) == 0;
}

// Ghostscript's 72 dpi image of the first page; null on any error.
QImage ghostscriptRaster(const std::string &ps)
{
    TempFile input(ps);
    const std::string out = tempPath("gs-page.ppm");
    int status = 0;
    // Standard error is merged into the output, so PostScript errors end up in messages, where
    // they can be searched for and shown.
    const std::string messages = runTool(shellQuote(gsRef) + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dFirstPage=1 -dLastPage=1 -o " + shellQuote(out) + " " +
                                             shellQuote(input.path()) + " 2>&1",
                                         &status);
    // The image is read into memory before the file is removed. If no file was written, loading
    // gives a null image.
    QImage image(QString::fromStdString(out));
    std::remove(out.c_str());
    // Either sign is enough: a nonzero exit code, or the word Error in the messages of a run that
    // exited with 0. ADD_FAILURE does not leave the function, so the caller also gets a null image
    // and has to check for it.
    if (toolExitCode(status) != 0 || messages.find("Error") != std::string::npos) {
        ADD_FAILURE() << messages;
        return QImage();
    }
    return image;
}

}

// Each case states its settings twice, in the converter's terms in setUp and in the device's terms
// in direct, and the two outputs must be equal byte for byte. A change to the converter's defaults
// therefore shows up here unless DirectSettings follows it.
TEST(QtPSConverterTest, OutputEqualsTheCoreDeviceRunDirectly)
{
    const std::string path = corpusFile("sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf");
    auto doc = loadDocument(path);
    ASSERT_NE(doc, nullptr);
    ASSERT_GE(doc->numPages(), 3);

    struct Case
    {
        const char *name;
        std::function<void(PSConverter &)> setUp;
        DirectSettings direct;
    };
    std::vector<Case> cases;
    cases.push_back({ "defaults", [](PSConverter &c) { c.setPageList({ 1, 2, 3 }); }, {} });
    cases.back().direct.pages = { 1, 2, 3 };
    cases.push_back({ "paper, margins and scale",
                      [](PSConverter &c) {
                          c.setPageList({ 3, 1 });
                          c.setPaperWidth(600);
                          c.setPaperHeight(800);
                          c.setLeftMargin(50);
                          c.setBottomMargin(50);
                          c.setRightMargin(50);
                          c.setTopMargin(50);
                          c.setStrictMargins(true);
                          c.setTitle(QStringLiteral("Ein Titel"));
                      },
                      {} });
    // Strict margins scale the page into the area between the margins: (600 - 50 - 50) / 600 = 500
    // / 600 across and (800 - 50 - 50) / 800 = 700 / 800 up. The direct run gets these factors
    // explicitly, since the device does not derive them here.
    cases.back().direct = { { 3, 1 }, psModePS, 600, 800, { 50, 50, 50, 50 }, { 500.0 / 600, 700.0 / 800 }, 72, 0, "Ein Titel" };
    cases.push_back({ "EPS of one rotated page",
                      [](PSConverter &c) {
                          c.setPageList({ 2 });
                          c.setPSOptions(PSConverter::ForPrinting | PSConverter::EncapsulatedOutput);
                          c.setRotate(90);
                          c.setHDPI(144);
                          c.setVDPI(144);
                      },
                      {} });
    cases.back().direct = { { 2 }, psModeEPS, -1, -1, { 0, 0, 0, 0 }, { 0, 0 }, 144, 90, nullptr };

    for (const Case &c : cases) {
        // A fresh converter for each case, so that no setting of one case leaks into the next.
        std::unique_ptr<PSConverter> converter(doc->psConverter());
        c.setUp(*converter);
        bool ok = false;
        const std::string ps = convertToBuffer(*converter, &ok);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(converter->lastError(), BaseConverter::NoError) << c.name;
        const std::string expected = directPostScript(path, c.direct);
        ASSERT_FALSE(expected.empty()) << c.name;
        // Compared as a bool, so a mismatch prints two sizes instead of two complete PostScript
        // files.
        EXPECT_TRUE(ps == expected) << c.name << ": " << ps.size() << " bytes against " << expected.size();

        const DscReport dsc = parseDsc(ps);
        EXPECT_TRUE(dsc.ok()) << c.name << ": " << dsc.summary();
        // EPS has no page comments.
        EXPECT_EQ(dsc.pagesFound, c.direct.mode == psModeEPS ? 0 : int(c.direct.pages.size())) << c.name;
        if (c.direct.mode == psModeEPS) {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(dsc.firstLine.rfind("%!PS-Adobe-3.0 EPSF-3.0", 0), 0u) << dsc.firstLine;
            EXPECT_TRUE(dsc.hasBoundingBox);
        }
    }
}

// Strict margins stay switched on throughout, and a scale is expected only when the paper is fixed
// and the margins are not 0. Both rounds use the same converter, so the paper size is set again at
// the top after the previous round left it at -1.
TEST(QtPSConverterTest, ScaleIntoMarginsNeedsAPaperSize)
{
    auto doc = loadDocument(samplePdf());
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<PSConverter> converter(doc->psConverter());
    converter->setPageList({ 1 });
    converter->setStrictMargins(true);
    for (const int margin : { 0, 50 }) {
        converter->setLeftMargin(margin);
        converter->setRightMargin(margin);
        converter->setTopMargin(margin);
        converter->setBottomMargin(margin);

        converter->setPaperWidth(600);
        converter->setPaperHeight(800);
        bool ok = false;
        std::string ps = convertToBuffer(*converter, &ok);
        ASSERT_TRUE(ok);
        if (margin == 0) {
            EXPECT_TRUE(scaleLines(ps).empty()) << "a scale of 1 is not written";
        } else {
            // 500 / 600 and 700 / 800, printed with six decimals.
            EXPECT_EQ(scaleLines(ps), std::vector<std::string>({ "0.833333 0.875000" }));
        }

        // Per-page paper: no scale at all, whatever the margins.
        converter->setPaperWidth(-1);
        converter->setPaperHeight(-1);
        ps = convertToBuffer(*converter, &ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(scaleLines(ps).empty()) << margin << ": " << (scaleLines(ps).empty() ? "" : scaleLines(ps)[0]);
    }
}

// One converter and one output path serve most of the steps, so their order counts. The whole
// conversion later on succeeds with the very settings that failed under the limit, which shows
// that the limit was the cause and that a failed run does not spoil the converter.
TEST(QtPSConverterTest, FailuresAreReportedAndLeaveNoFile)
{
    auto doc = loadDocument(samplePdf());
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<PSConverter> converter(doc->psConverter());
    converter->setPageList({ 1, 2 });

    // This device can be opened, but writes to it fail for lack of space, so the error is
    // SaveFailed and not OutputOpenFailed.
    converter->setOutputFileName(QStringLiteral("/dev/full"));
    EXPECT_FALSE(converter->convert());
    EXPECT_EQ(converter->lastError(), BaseConverter::SaveFailed);
    // A file that stops growing half-way: nothing of it stays behind.
    TempDir dir;
    const QString out = QString::fromStdString((dir / "cut.ps").string());
    converter->setOutputFileName(out);
    bool converted = false;
    {
        // The scope holds the conversion alone. The 4000 bytes must stay below the size of the
        // complete output, which is checked further down.
        const FileSizeLimit limit(4000);
        converted = converter->convert();
    }
    EXPECT_FALSE(converted);
    EXPECT_EQ(converter->lastError(), BaseConverter::SaveFailed);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the cut file was not removed";

    // The caller's own file: what it buffers is flushed, so the error shows
    // even for a file far below the buffer's size.
    {
        auto tiny = std::unique_ptr<Document>(Document::loadFromData(QByteArray::fromStdString(pdfWithPages({ "0 0 m 1 1 l S" }))));
        ASSERT_NE(tiny, nullptr);
        QFile own(QString::fromStdString((dir / "own.pdf").string()));
        ASSERT_TRUE(own.open(QIODevice::WriteOnly));
        std::unique_ptr<PDFConverter> pdf(tiny->pdfConverter());
        pdf->setOutputDevice(&own);
        // Declared last, so it is destroyed first: the limit is lifted again before the QFile
        // closes.
        const FileSizeLimit limit(100);
        EXPECT_FALSE(pdf->convert());
        EXPECT_EQ(pdf->lastError(), BaseConverter::SaveFailed);
        EXPECT_TRUE(own.isOpen());
    }
    std::filesystem::remove(dir / "own.pdf");

    // The same conversion without the limit is whole, and ends its trailer.
    EXPECT_TRUE(converter->convert());
    EXPECT_EQ(converter->lastError(), BaseConverter::NoError);
    const std::string whole = readFileBytes(out.toStdString());
    EXPECT_GT(whole.size(), 4000u);
    EXPECT_NE(whole.find("%%EOF"), std::string::npos);

    // An empty page list is a device that is not ok: false without a code,
    // and the file it would have written is not made.
    QFile::remove(out);
    converter->setPageList({});
    EXPECT_FALSE(converter->convert());
    EXPECT_EQ(converter->lastError(), BaseConverter::NoError);
    EXPECT_FALSE(QFile::exists(out));

    // A new converter without file name or device, because the first one still remembers its
    // output name.
    std::unique_ptr<PSConverter> unnamed(doc->psConverter());
    unnamed->setPageList({ 1 });
    EXPECT_FALSE(unnamed->convert());
    EXPECT_EQ(unnamed->lastError(), BaseConverter::OutputOpenFailed);

    // The locked document loads and hands out a converter all the same. The refusal comes from
    // convert(), and before the output file is created.
    auto locked = loadDocument(corpusFile("sample-files/005-libreoffice-writer-password/libreoffice-writer-password.pdf"));
    ASSERT_NE(locked, nullptr);
    std::unique_ptr<PSConverter> refused(locked->psConverter());
    refused->setPageList({ 1 });
    refused->setOutputFileName(out);
    EXPECT_FALSE(refused->convert());
    EXPECT_EQ(refused->lastError(), BaseConverter::DocumentLocked);
    EXPECT_FALSE(QFile::exists(out));
}

// Three parts share one page: the option setters, the page callback, and the colours Ghostscript
// paints. The first two need no tool and run before the skip.
TEST(QtPSConverterTest, OptionsCallbackAndAnnotationFilter)
{
    // A page with a widget (red square, lower left) and a square annotation
    // (blue square, upper right), each drawn by its appearance stream and
    // flagged for printing.
    PdfBuilder b;
    // Each form's box is as large as its annotation's rectangle, so the appearance is moved but
    // not scaled. The red one covers 50 to 150 on both axes, the blue one 250 to 350.
    const int red = b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "1 0 0 rg 0 0 100 100 re f");
    const int blue = b.addStream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 1 rg 0 0 100 100 re f");
    const int widget = b.add("<< /Type /Annot /Subtype /Widget /F 4 /FT /Btn /T (w) /Rect [50 50 150 150] /AP << /N " + std::to_string(red) + " 0 R >> >>");
    const int square = b.add("<< /Type /Annot /Subtype /Square /F 4 /Rect [250 250 350 350] /AP << /N " + std::to_string(blue) + " 0 R >> >>");
    const int content = b.addStream("", "");
    // The page and the page tree refer to each other, so the tree's number is worked out ahead:
    // the page takes nextNumber() and the tree the one after it. Adding any object between those
    // two would break the reference.
    const int pages = b.nextNumber() + 1;
    const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 400 400] /Contents " + std::to_string(content) + " 0 R /Annots [" +
                           std::to_string(widget) + " 0 R " + std::to_string(square) + " 0 R] >>");
    b.add("<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /AcroForm << /Fields [" + std::to_string(widget) + " 0 R] >> >>"));
    TempFile pdf(b.build());
    auto doc = loadDocument(pdf.path());
    ASSERT_NE(doc, nullptr);

    std::unique_ptr<PSConverter> converter(doc->psConverter());
    converter->setPSOptions(PSConverter::ForPrinting | PSConverter::AlwaysRasterize);
    // The single setters change one flag and leave the others, here removing AlwaysRasterize and
    // keeping ForPrinting.
    converter->setForceRasterize(false);
    EXPECT_EQ(converter->psOptions(), PSConverter::ForPrinting);
    converter->setForceOverprintPreview(true);
    converter->setStrictMargins(true);
    EXPECT_EQ(converter->psOptions(), PSConverter::ForPrinting | PSConverter::OverprintPreview | PSConverter::ScaleIntoMargins);
    // setPSOptions replaces the whole set, so overprint preview and margin scaling are off again
    // for the conversions below.
    converter->setPSOptions(PSConverter::ForPrinting);

    std::vector<int> calls;
    // The payload carries the vector because a lambda that becomes a plain function pointer cannot
    // capture. The callback stays installed for the later conversions, so calls has to live as
    // long as those.
    converter->setPageConvertedCallback([](int p, void *payload) { static_cast<std::vector<int> *>(payload)->push_back(p); }, &calls);
    converter->setPageList({ 1, 1 });
    bool ok = false;
    convertToBuffer(*converter, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(calls, std::vector<int>({ 1, 1 }));

    if (!haveGhostscript()) {
        GTEST_SKIP() << "gs-ref is not set up (run /work/shared/tools/setup-gs)";
    }
    converter->setPageList({ 1 });
    for (const bool hide : { false, true }) {
        converter->setPSOptions(hide ? PSConverter::ForPrinting | PSConverter::HideNonWidgetAnnotations : PSConverter::PSOptions(PSConverter::ForPrinting));
        const std::string ps = convertToBuffer(*converter, &ok);
        ASSERT_TRUE(ok);
        const QImage image = ghostscriptRaster(ps);
        // At 72 dpi one pixel is one point, so the 400 x 400 page gives 400 x 400 pixels. A null
        // image from a failed run has size 0 x 0 and stops the test here.
        ASSERT_EQ(image.size(), QSize(400, 400));
        auto pixel = [&](int x, int y) {
            // PDF counts y from the bottom and the image from the top: y = 100 is row 299.
            const QColor c = image.pixelColor(x, 399 - y);
            return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
        };
        EXPECT_EQ(pixel(100, 100), "255,0,0") << hide;
        // The centre of the blue square. With the filter on, the bare white paper shows there,
        // while the widget is drawn in both rounds.
        EXPECT_EQ(pixel(300, 300), hide ? "255,255,255" : "0,0,255") << hide;
    }
}

TEST(QtPSConverterTest, GhostscriptReadsTheOutputOfCorpusPages)
{
    if (!haveGhostscript()) {
        GTEST_SKIP() << "gs-ref is not set up (run /work/shared/tools/setup-gs)";
    }
    for (const char *file : { "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", "sample-files/001-trivial/minimal-document.pdf" }) {
        auto doc = loadDocument(corpusFile(file));
        ASSERT_NE(doc, nullptr) << file;
        std::unique_ptr<PSConverter> converter(doc->psConverter());
        QList<int> pages;
        for (int i = 1; i <= doc->numPages(); ++i) {
            pages.push_back(i);
        }
        converter->setPageList(pages);
        const std::string out = tempPath("corpus.ps");
        converter->setOutputFileName(QString::fromStdString(out));
        ASSERT_TRUE(converter->convert()) << file;
        const std::string ps = readFileBytes(out);
        const DscReport dsc = parseDsc(ps);
        EXPECT_TRUE(dsc.ok()) << file << ": " << dsc.summary();
        EXPECT_EQ(dsc.pagesFound, doc->numPages()) << file;
        int status = 0;
        // The bbox device reports on standard error, so the redirection is what brings its lines
        // into messages.
        const std::string messages = runTool(shellQuote(gsRef) + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bbox -o /dev/null " + shellQuote(out) + " 2>&1", &status);
        EXPECT_EQ(toolExitCode(status), 0) << file << messages;
        EXPECT_EQ(messages.find("Error"), std::string::npos) << file << messages;
        // The bbox device prints one %%BoundingBox per page.
        size_t boxes = 0;
        // The two percent signs in the search text matter: Ghostscript also prints a
        // %%HiResBoundingBox line, which does not match, so each page counts once.
        for (size_t at = messages.find("%%BoundingBox"); at != std::string::npos; at = messages.find("%%BoundingBox", at + 1)) {
            ++boxes;
        }
        EXPECT_EQ(boxes, size_t(doc->numPages())) << file;
    }
}
