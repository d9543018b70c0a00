// The signature annotation: defaults, the field it creates when added to a
// page, and signing through it, checked by openssl, mutool and qpdf.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include "qt6/Annotation.h"
#include "qt6/Converter.h"
#include "qt6/DocumentData.h"
#include "qt6/Document.h"
#include "qt6/Page.h"
#include "tests/qt6/MediaFixtures.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/qt6/SignatureTestSupport.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/Json.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

namespace {

// The exit status is not looked at and stderr is dropped, so a failing qpdf shows up as an empty
// optional from text that does not parse. Callers assert on the optional before they use it.
std::optional<JsonValue> qpdfJson(const std::string &path)
{
    int status = 0;
    return parseJson(runTool("qpdf --json=2 --json-key=qpdf " + shellQuote(path) + " 2>/dev/null", &status));
}

// The dictionaries whose /FT is /Sig in qpdf's objects of a file.
std::vector<const JsonValue *> signatureFields(const JsonValue &json)
{
    // The vector holds pointers into the caller's parsed tree, not copies, so the JsonValue passed
    // in must outlive the result.
    std::vector<const JsonValue *> fields;
    const JsonValue *objects = qpdfJsonObjects(json);
    if (!objects) {
        return fields;
    }
    for (const auto &[key, object] : objects->object) {
        // Stream objects carry "stream" instead of "value" in qpdf's version 2 JSON, so a missing
        // value is normal here and skips the object. A widget split from its field would have no
        // /FT of its own and would not be counted.
        const JsonValue *value = object.get("value");
        const JsonValue *ft = value ? value->get("/FT") : nullptr;
        if (ft && ft->isString() && ft->string == "/Sig") {
            fields.push_back(value);
        }
    }
    return fields;
}

// openssl verifies the file's signature over its byte ranges with the
// test CA, made by the RSA test signer.
void expectOpensslVerifies(const std::string &path)
{
    const std::optional<RawSignature> raw = rawSignature(readFileBytes(path));
    // ASSERT leaves only this helper, not the test that called it. It keeps the dereference below
    // from touching an empty optional, while the calling test carries on with its other checks.
    ASSERT_TRUE(raw) << path;
    const OpensslView view = opensslView(*raw, signatureTestDb().caPem);
    EXPECT_TRUE(view.verified) << path;
    // The subject is searched for the common name, not compared whole, so other parts of the name
    // or their order do not matter.
    EXPECT_NE(view.signerSubject.find("CN=RSA Test Signer"), std::string::npos) << view.signerSubject;
    EXPECT_EQ(view.digest, "sha256");
}

// Signature texts need the standard fonts, which an application ships as
// assets: here the system's copies, copied in when the document loads.
std::unique_ptr<Document> loadForSigning(const std::string &path)
{
    // This has to come before the load, because the fonts are taken in while the document loads.
    // The setting is static, so it also stays in force for tests that run later in the same
    // process.
    DocumentData::setFontAssetRoot(QStringLiteral("/usr/share/fonts/opentype/urw-base35"));
    return loadDocument(path);
}

std::unique_ptr<SignatureAnnotation> newSignature(const QRectF &boundary)
{
    auto signature = std::make_unique<SignatureAnnotation>();
    signature->setBoundary(boundary);
    signature->setText(QStringLiteral("Signed by the RSA test signer"));
    signature->setLeftText(QStringLiteral("RSA"));
    return signature;
}

// Only the signer's part is set: which certificate, its password and the reason. The output path
// is not in here but goes to sign() as its own argument, so the same data can serve several calls.
void fillSigner(PDFConverter::NewSignatureData &data)
{
    data.setCertNickname(QStringLiteral("rsa-signer"));
    data.setPassword(QString::fromLatin1(testDbPassword()));
    data.setReason(QStringLiteral("Approved"));
}

}

TEST(QtSignatureAnnotationTest, NewSignatureDefaults)
{
    // The annotation is never added to a page, so these getters have to answer from the wrapper
    // alone. The partial name is still empty because an unnamed signature gets its name when it is
    // added.
    const SignatureAnnotation signature;
    EXPECT_EQ(signature.subType(), Annotation::AWidget);
    EXPECT_EQ(signature.fontSize(), 10);
    EXPECT_EQ(signature.leftFontSize(), 20);
    EXPECT_EQ(signature.borderWidth(), 1.5);
    EXPECT_EQ(signature.fontColor(), QColor(Qt::red));
    EXPECT_EQ(signature.borderColor(), QColor(Qt::red));
    EXPECT_EQ(signature.backgroundColor(), QColor(240, 240, 240));
    EXPECT_TRUE(signature.imagePath().isEmpty());
    EXPECT_TRUE(signature.fieldPartialName().isEmpty());
}

TEST(QtSignatureAnnotationTest, SigningWithoutAFieldTouchesNothing)
{
    const std::string out = tempPath("never-signed.pdf");
    SignatureAnnotation signature;
    PDFConverter::NewSignatureData data;
    // The signer data is complete, so the error below can come only from the missing field and not
    // from a missing certificate name or password.
    fillSigner(data);
    EXPECT_EQ(signature.sign(QString::fromStdString(out), data), SignatureAnnotation::GenericSigningError);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));

    // A field that cannot be made (the image is not there) leaves the
    // annotation detached and the page without it.
    const std::string source = writeTemp("sig-no-image.pdf", pdfWithPages({ "" }));
    auto doc = loadDocument(source);
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    auto failing = newSignature(QRectF(0.1, 0.1, 0.3, 0.1));
    // The path is set before the add because the field is made inside addAnnotation, and that is
    // where the missing image makes it fail.
    failing->setImagePath(QStringLiteral("/nonexistent/signature.png"));
    ErrorCapture errors;
    page->addAnnotation(failing.get());
    EXPECT_TRUE(page->annotations().empty());
    // After the failed add the annotation must behave like the one that was never added: the same
    // error, and again no output file.
    EXPECT_EQ(failing->sign(QString::fromStdString(out), data), SignatureAnnotation::GenericSigningError);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
}

TEST(QtSignatureAnnotationTest, AddedSignatureGetsAFieldOfItsOwn)
{
    const std::string source = writeTemp("sig-fields.pdf", pdfWithPages({ "" }));
    auto doc = loadForSigning(source);
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    auto unnamed = newSignature(QRectF(0.1, 0.1, 0.3, 0.1));
    auto secondUnnamed = newSignature(QRectF(0.1, 0.3, 0.3, 0.1));
    // U+4E2E's low byte is '.', which would make the name two levels deep.
    auto named = newSignature(QRectF(0.1, 0.5, 0.3, 0.1));
    named->setFieldPartialName(QString::fromUtf8("Sig\u4e2e1"));
    named->setAuthor(QStringLiteral("Not written"));
    for (const auto *s : { unnamed.get(), secondUnnamed.get(), named.get() }) {
        page->addAnnotation(s);
    }
    // Unnamed signatures get different UUIDs, so their fields never merge.
    EXPECT_FALSE(QUuid::fromString(unnamed->fieldPartialName()).isNull());
    EXPECT_FALSE(QUuid::fromString(secondUnnamed->fieldPartialName()).isNull());
    EXPECT_NE(unnamed->fieldPartialName(), secondUnnamed->fieldPartialName());
    // Tied now: the boundary reads back from the widget.
    EXPECT_NEAR(named->boundary().left(), 0.1, 1e-9);
    EXPECT_NEAR(named->boundary().top(), 0.5, 1e-9);
    // The author was set while the annotation was detached. It reads back empty because adding a
    // signature does not carry that value over to the widget.
    EXPECT_TRUE(named->author().isEmpty());
    EXPECT_EQ(ofKind<WidgetAnnotation>(page->annotations(), Annotation::AWidget).size(), 3u);

    const std::string saved = tempPath("sig-fields-saved.pdf");
    // pdfConverter() hands over a raw pointer that the caller must free, hence the unique_ptr.
    std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
    converter->setOutputFileName(QString::fromStdString(saved));
    converter->setPDFOptions(PDFConverter::SaveWithChanges);
    ASSERT_TRUE(converter->convert());
    int status = 0;
    // stderr is merged into the output so that qpdf's complaints appear in the failure message.
    const std::string check = runTool("qpdf --check " + shellQuote(saved) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << check;
    const std::optional<JsonValue> json = qpdfJson(saved);
    ASSERT_TRUE(json);
    std::vector<std::string> names;
    for (const JsonValue *field : signatureFields(*json)) {
        const JsonValue *t = field->get("/T");
        ASSERT_NE(t, nullptr);
        names.push_back(t->string);
        // A field without /Parent is a root field. Had the name been split at a period, the
        // signature would hang below a parent field and this would fail.
        EXPECT_EQ(field->get("/Parent"), nullptr);
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    // qpdf's JSON marks a text string with the prefix "u:", which is therefore part of the
    // expected value.
    EXPECT_NE(std::find(names.begin(), names.end(), "u:Sig\u4e2e1"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "u:" + unnamed->fieldPartialName().toStdString()), names.end());
}

TEST(QtSignatureAnnotationTest, SignedThroughTheAnnotationVerifiesElsewhere)
{
    // The signing database is shared by the helpers, and without it each later step would fail for
    // an unrelated reason, so its own error is reported and the test ends here.
    if (!signatureTestDb().error.empty()) {
        FAIL() << signatureTestDb().error;
    }
    for (const int rotate : { 0, 90 }) {
        SCOPED_TRACE(rotate);
        const std::string source = writeTemp("sig-source-" + std::to_string(rotate) + ".pdf", pdfWithPages({ "BT /F1 12 Tf 72 700 Td (Contract) Tj ET" }, "/Rotate " + std::to_string(rotate)));
        auto doc = loadForSigning(source);
        ASSERT_NE(doc, nullptr);
        auto page = pageOf(*doc, 0);
        auto signature = newSignature(QRectF(0.1, 0.2, 0.4, 0.1));
        page->addAnnotation(signature.get());
        // Read after the add, when the boundary comes from the widget, so the comparison further
        // down is between the placed widget and the one read from the signed file.
        const QRectF placed = signature->boundary();

        const std::string target = tempPath("sig-signed-" + std::to_string(rotate) + ".pdf");
        PDFConverter::NewSignatureData data;
        fillSigner(data);
        ASSERT_EQ(signature->sign(QString::fromStdString(target), data), SignatureAnnotation::SigningSuccess);

        const std::string bytes = readFileBytes(target);
        const std::string original = readFileBytes(source);
        // Signing must append to the file as an incremental update: the result is longer, and its
        // first original.size() bytes are the source unchanged. A rewritten file would fail the
        // comparison even if its signature verified.
        ASSERT_GT(bytes.size(), original.size());
        EXPECT_EQ(bytes.compare(0, original.size(), original), 0);
        expectOpensslVerifies(target);
        const std::string mutool = mutoolVerify(target);
        EXPECT_NE(mutool.find("unchanged since signing"), std::string::npos) << mutool;
        int status = 0;
        const std::string check = runTool("qpdf --check " + shellQuote(target) + " 2>&1", &status);
        EXPECT_EQ(toolExitCode(status), 0) << check;

        // The signed widget sits where the annotation was put.
        auto signedDoc = loadDocument(target);
        ASSERT_NE(signedDoc, nullptr);
        // The page wrapper is a temporary that is gone after this statement, while the annotation
        // wrappers are used below. The vector is kept in a variable because it owns them.
        const auto annots = pageOf(*signedDoc, 0)->annotations();
        const auto widgets = ofKind<WidgetAnnotation>(annots, Annotation::AWidget);
        ASSERT_EQ(widgets.size(), 1u);
        EXPECT_NEAR(widgets[0]->boundary().left(), placed.left(), 1e-6);
        EXPECT_NEAR(widgets[0]->boundary().top(), placed.top(), 1e-6);
        EXPECT_NEAR(widgets[0]->boundary().width(), placed.width(), 1e-6);
        EXPECT_NEAR(widgets[0]->boundary().height(), placed.height(), 1e-6);
        const std::optional<JsonValue> json = qpdfJson(target);
        ASSERT_TRUE(json);
        EXPECT_EQ(signatureFields(*json).size(), 1u);
    }
}

TEST(QtSignatureAnnotationTest, WidgetOutlivesTheAnnotationAndTheAnnotationTheDocument)
{
    const std::string source = writeTemp("sig-lifetime.pdf", pdfWithPages({ "" }));
    auto doc = loadForSigning(source);
    ASSERT_NE(doc, nullptr);
    auto page = pageOf(*doc, 0);
    {
        // The wrapper (and the field it owns) goes while the widget stays on
        // the page: drawing and saving the page must not reach the field.
        auto signature = newSignature(QRectF(0.1, 0.1, 0.3, 0.1));
        page->addAnnotation(signature.get());
    }
    EXPECT_FALSE(page->renderToImage(36, 36).isNull());
    const std::string saved = tempPath("sig-lifetime-saved.pdf");
    std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
    converter->setOutputFileName(QString::fromStdString(saved));
    converter->setPDFOptions(PDFConverter::SaveWithChanges);
    EXPECT_TRUE(converter->convert());
    // The converter came from the document, so it is released before the document is destroyed
    // below.
    converter.reset();

    // A wrapper may be destroyed after its document.
    auto late = newSignature(QRectF(0.5, 0.5, 0.3, 0.1));
    page->addAnnotation(late.get());
    // The order is the point of this part: page first, then document, then the annotation, whose
    // destructor runs when nothing it was tied to is left.
    page.reset();
    doc.reset();
    late.reset();
}
