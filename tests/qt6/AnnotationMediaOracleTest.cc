// The copied properties of link, file-attachment and widget wrappers on
// corpus files, against pdf.js 5.6 getAnnotations and qpdf's raw objects.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "qt6/Annotation.h"
#include "qt6/Document.h"
#include "qt6/EmbeddedFile.h"
#include "qt6/Link.h"
#include "qt6/Page.h"
#include "tests/qt6/MediaFixtures.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/support/Json.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

namespace {

// Runs the pdf.js script on one file and turns each line of its output into a record. Without
// pdf.js the calling test fails rather than skips, and the empty list returned then shows up again
// as a size mismatch in compareWithOracles.
std::vector<QJsonObject> pdfjsRecords(const std::string &path)
{
    std::string why;
    if (!havePdfjs(&why)) {
        ADD_FAILURE() << "pdf.js is needed for this test: " << why;
        return {};
    }
    int status = 0;
    // The command passes through a shell, so both paths are quoted. The timeout turns a hung node
    // process into a nonzero exit code, which the check below reports, and stderr is dropped so
    // that only records are parsed.
    const std::string out = runTool("timeout 120 node " VELDRIN_SOURCE_DIR "/tests/qt6/pdfjs_mediakinds.mjs " + shellQuote(pdfjsDir()) + " " + shellQuote(path)
                                        + " 2>/dev/null",
                                    &status);
    EXPECT_EQ(toolExitCode(status), 0) << path;
    std::vector<QJsonObject> records;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // A line that isn't a JSON object becomes an empty object. Its subtype reads as an empty
        // string, so it matches none of the compared kinds.
        records.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    }
    return records;
}

std::optional<JsonValue> qpdfObjects(const std::string &path)
{
    int status = 0;
    const std::string out = runTool("qpdf --json=2 --json-key=qpdf " + shellQuote(path) + " 2>/dev/null", &status);
    // qpdf exits with 3 when it has only warnings and has still written its output, so corpus
    // files with small defects are accepted.
    EXPECT_LE(toolExitCode(status), 3) << "qpdf failed on " << path;
    return parseJson(out);
}

// The dictionary of the object pdf.js names "12R" (or "12R3" for generation 3).
const JsonValue *qpdfDictOf(const JsonValue *objects, const QString &id)
{
    const qsizetype r = id.indexOf(QLatin1Char('R'));
    // At least one digit must precede the R, so an id without R (index -1) or starting with it
    // (index 0) has no object.
    if (!objects || r <= 0) {
        return nullptr;
    }
    const QString gen = id.mid(r + 1);
    // qpdf's keys spell out the generation that pdf.js omits when it is 0: "12R" becomes "obj:12 0
    // R", and "12R3" becomes "obj:12 3 R".
    const std::string key = "obj:" + id.left(r).toStdString() + " " + (gen.isEmpty() ? "0" : gen.toStdString()) + " R";
    const JsonValue *object = objects->get(key);
    return object ? object->get("value") : nullptr;
}

// Maps the raw /H entry to the expected mode. qpdf writes PDF names with their leading slash. A
// missing entry, a value that isn't a string and any other name all give Invert, the PDF default.
LinkAnnotation::HighlightMode modeOfName(const JsonValue *name)
{
    if (name && name->isString()) {
        if (name->string == "/N") {
            return LinkAnnotation::NoHighlight;
        }
        if (name->string == "/O") {
            return LinkAnnotation::Outline;
        }
        if (name->string == "/P") {
            return LinkAnnotation::Push;
        }
    }
    return LinkAnnotation::Invert;
}

// pdf.js's names of the annotation triggers that carry JavaScript.
const char *const pdfjsTriggers[10] = { "Mouse Enter", "Mouse Exit", "Mouse Down", "Mouse Up", "Focus", "Blur", "PageOpen", "PageClose", "PageVisible", "PageInvisible" };

// What was actually compared in one file. The tests sum these and demand a minimum, because a file
// in which both sides find nothing would otherwise pass unnoticed.
struct Counts
{
    int links = 0;
    int attachments = 0;
    int widgetTriggers = 0;
};

// Compares the annotations of all three kinds on every page of a file, whichever count the calling
// test uses. If the document or qpdf's objects can't be loaded, it records a failure and returns
// zero counts.
Counts compareWithOracles(const std::string &path)
{
    Counts counts;
    const std::vector<QJsonObject> records = pdfjsRecords(path);
    const std::optional<JsonValue> json = qpdfObjects(path);
    // This points into json, which therefore has to stay alive until the last lookup.
    const JsonValue *objects = json ? qpdfJsonObjects(*json) : nullptr;
    EXPECT_NE(objects, nullptr) << path;
    auto doc = loadDocument(path);
    EXPECT_NE(doc, nullptr) << path;
    if (!doc || !objects) {
        return counts;
    }
    for (int p = 0; p < doc->numPages(); ++p) {
        auto page = pageOf(*doc, p);
        // annots owns the wrappers; the raw pointers collected in ours are valid only while it
        // lives.
        const auto annots = page->annotations({ Annotation::ALink, Annotation::AFileAttachment, Annotation::AWidget });
        for (const auto &[subtype, kind] : { std::pair<const char *, Annotation::SubType> { "Link", Annotation::ALink },
                                             { "FileAttachment", Annotation::AFileAttachment },
                                             { "Widget", Annotation::AWidget } }) {
            std::vector<const QJsonObject *> expected;
            for (const QJsonObject &r : records) {
                // The script's page numbers are compared directly with p, so they count from 0.
                if (r.value(QStringLiteral("page")).toInt() == p && r.value(QStringLiteral("subtype")).toString() == QLatin1String(subtype)) {
                    expected.push_back(&r);
                }
            }
            std::vector<Annotation *> ours;
            for (const auto &a : annots) {
                // Signature annotations also answer AWidget, but pages only
                // give WidgetAnnotation wrappers.
                if (a->subType() == kind) {
                    ours.push_back(a.get());
                }
            }
            EXPECT_EQ(ours.size(), expected.size()) << path << " page " << p << " " << subtype;
            // Annotations are paired by position, which relies on both sides listing a page's
            // annotations of one kind in the same order. With 3 of ours and 2 expected, the size
            // check fails and pairs 0 and 1 are still compared.
            for (size_t i = 0; i < std::min(ours.size(), expected.size()); ++i) {
                // One annotation per call, so that a failed assertion ends
                // only its checks.
                [&, i] {
                    // The ASSERT macros return from the enclosing function without a value, so
                    // they need this void lambda; compareWithOracles itself returns Counts.
                    const QJsonObject &js = *expected[i];
                    const QString id = js.value(QStringLiteral("id")).toString();
                    SCOPED_TRACE(path + " page " + std::to_string(p) + " " + subtype + " " + id.toStdString());
                    const JsonValue *dict = qpdfDictOf(objects, id);
                    ASSERT_NE(dict, nullptr);
                    if (kind == Annotation::ALink) {
                        const auto *link = static_cast<LinkAnnotation *>(ours[i]);
                        EXPECT_EQ(link->linkHighlightMode(), modeOfName(dict->get("/H")));
                        const Link *target = link->linkDestination();
                        const QString url = js.value(QStringLiteral("url")).toString();
                        // The url is tested first, then dest, then a named action. A record with
                        // none of them sets no requirement on the target, which may then be null.
                        if (!url.isEmpty()) {
                            ASSERT_NE(target, nullptr);
                            ASSERT_EQ(target->linkType(), Link::Browse);
                            EXPECT_EQ(static_cast<const LinkBrowse *>(target)->url(), url);
                        } else if (js.value(QStringLiteral("dest")).toBool()) {
                            ASSERT_NE(target, nullptr);
                            EXPECT_EQ(target->linkType(), Link::Goto);
                        } else if (js.value(QStringLiteral("action")).isString()) {
                            ASSERT_NE(target, nullptr);
                            EXPECT_EQ(target->linkType(), Link::Action);
                        }
                        if (target) {
                            EXPECT_EQ(target->linkArea(), QRectF());
                        }
                        // Reached only if no ASSERT above has ended the lambda.
                        ++counts.links;
                    } else if (kind == Annotation::AFileAttachment) {
                        auto *attachment = static_cast<FileAttachmentAnnotation *>(ours[i]);
                        EXPECT_EQ(attachment->fileIconName(), js.value(QStringLiteral("name")).toString());
                        EmbeddedFile *file = attachment->embeddedFile();
                        ASSERT_NE(file, nullptr);
                        EXPECT_EQ(file->name(), js.value(QStringLiteral("filename")).toString());
                        EXPECT_EQ(file->description(), js.value(QStringLiteral("description")).toString());
                        // The script gives the content as hex text. toHex() produces lowercase
                        // digits, so the script's must be lowercase too.
                        EXPECT_EQ(file->data().toHex(), js.value(QStringLiteral("content")).toString().toLatin1());
                        ++counts.attachments;
                    } else {
                        auto *widget = static_cast<WidgetAnnotation *>(ours[i]);
                        const QJsonObject actions = js.value(QStringLiteral("actions")).toObject();
                        for (int t = 0; t < 10; ++t) {
                            // The loop index serves both as the enum value and as the index into
                            // pdfjsTriggers, so that table must keep the enum's order.
                            const std::unique_ptr<Link> action = widget->additionalAction(static_cast<Annotation::AdditionalActionType>(t));
                            const bool script = action && action->linkType() == Link::JavaScript;
                            // Checked in both directions: a script that only one side reports
                            // fails. An action of another type counts as no script.
                            EXPECT_EQ(script, actions.contains(QLatin1String(pdfjsTriggers[t]))) << "trigger " << t;
                            // Counts triggers, not widgets: a widget with scripts on Mouse Up and
                            // Blur adds 2.
                            counts.widgetTriggers += script ? 1 : 0;
                        }
                    }
                }();
            }
        }
    }
    return counts;
}

}

TEST(QtAnnotationMediaOracleTest, LinksAgainstPdfjsAndQpdf)
{
    int total = 0;
    for (const char *file : { "pdfjs/issue2462.pdf", "pdfjs/issue14847.pdf", "pdfjs/bug886717.pdf", "sample-files/006-pdflatex-outline/pdflatex-outline.pdf",
                              "sample-files/016-libre-office-link/libre-office-link.pdf", "qpdf/qpdf/form-fields-and-annotations.pdf" }) {
        total += compareWithOracles(corpusFile(file)).links;
    }
    RecordProperty("links", total);
    // Guards against a vacuous pass, since the comparison loops check nothing when no links are
    // found.
    EXPECT_GT(total, 60);
}

TEST(QtAnnotationMediaOracleTest, FileAttachmentsAgainstPdfjs)
{
    int total = 0;
    for (const char *file : { "pdfjs/annotation-fileattachment.pdf", "qpdf/examples/attach-file/output.pdf", "qpdf/qpdf/annotations-rotated-90.pdf",
                              "qpdf/qpdf/nontrivial-crypt-filter-decrypted.pdf", "qpdf/qpdf/overlay-copy-annotations.pdf" }) {
        total += compareWithOracles(corpusFile(file)).attachments;
    }
    RecordProperty("attachments", total);
    EXPECT_GE(total, 5);
}

TEST(QtAnnotationMediaOracleTest, WidgetScriptTriggersAgainstPdfjs)
{
    int total = 0;
    for (const char *file : { "pdfjs/160F-2019.pdf", "pdfjs/issue18305.pdf", "pdfjs/bug1863910.pdf", "pdfjs/js-buttons.pdf" }) {
        total += compareWithOracles(corpusFile(file)).widgetTriggers;
    }
    RecordProperty("scriptTriggers", total);
    EXPECT_GE(total, 12);
}
