#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "annotations/AnnotWidget.h"
#include "document/PDFDoc.h"
#include "forms/CryptoSignBackend.h"
#include "forms/Form.h"
#include "forms/NSSCryptoSignBackend.h"
#include "forms/PDFDocSigning.h"
#include "forms/SignatureInfo.h"
#include "tests/forms/FormTreeTestHelpers.h"
#include "tests/forms/SignatureTestSupport.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

#if VELDRIN_HAVE_NSS
#include <pk11pub.h>

namespace {

TEST(SignatureSigningHelpersTest, PaddedOffsets)
{
    char text[] = "[0 9999999999 9999999999 9999999999]";
    char *next = writePaddedOffset(text, 1234);
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(text, "[0 1234       9999999999 9999999999]");
    next = writePaddedOffset(next, 9999999999LL);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(writePaddedOffset(next, 10000000000LL), nullptr);
    EXPECT_STREQ(text, "[0 1234       9999999999 9999999999]");
    EXPECT_NE(writePaddedOffset(next, 0), nullptr);
    EXPECT_EQ(writePaddedOffset(text + 30, 5), nullptr);
    char small[] = "[999999999]";
    EXPECT_EQ(writePaddedOffset(small, 1), nullptr);
}

// A document with two unsigned signature fields that are their own widgets.
std::string unsignedPdf()
{
    return formPdf({ "<< /FT /Sig /T (First) /Type /Annot /Subtype /Widget /Rect [10 10 100 40] /P 3 0 R /F 4 >>",
                     "<< /FT /Sig /T (Second) /Type /Annot /Subtype /Widget /Rect [10 50 100 80] /P 3 0 R /F 4 >>" },
                   "[5 0 R 6 0 R]", "[5 0 R 6 0 R]");
}

std::string writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

FormWidgetSignature *widgetNamed(PDFDoc *doc, const char *name)
{
    Form *form = doc->getCatalog()->getForm();
    FormField *field = form ? form->findFieldByFullyQualifiedName(name) : nullptr;
    if (!field || field->getType() != formSignature || field->getNumWidgets() < 1) {
        return nullptr;
    }
    return static_cast<FormWidgetSignature *>(field->getWidget(0));
}

FormFieldSignature *fieldNamed(PDFDoc *doc, const char *name)
{
    for (FormFieldSignature *field : doc->getSignatureFields()) {
        if (field->getPartialName() && field->getPartialName()->toStr() == name) {
            return field;
        }
    }
    return nullptr;
}

std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SignatureSigningTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!signatureTestDb().error.empty()) {
            FAIL() << signatureTestDb().error;
        }
        source = writeFile(dir / "source.pdf", unsignedPdf());
    }

    std::optional<int> sign(const std::string &from, const char *fieldName, const std::string &target,
                            const std::string &nickname = "rsa-signer", const std::string &password = testDbPassword(),
                            const char *reasonText = "Approved")
    {
        PDFDoc doc(std::make_unique<GooString>(from));
        EXPECT_TRUE(doc.isOk());
        FormWidgetSignature *widget = widgetNamed(&doc, fieldName);
        EXPECT_NE(widget, nullptr);
        if (!widget) {
            return -1;
        }
        const GooString reason(reasonText);
        const GooString location("Test Lab");
        return widget->signDocument(target, nickname, password, &reason, &location, std::nullopt, std::nullopt);
    }

    TempDir dir;
    std::string source;
};

TEST_F(SignatureSigningTest, SignedFileVerifiesHereAndWithOtherTools)
{
    const SignatureTestDb &db = signatureTestDb();
    for (const char *nickname : { "rsa-signer", "ec-signer" }) {
        SCOPED_TRACE(nickname);
        const std::string target = dir / (std::string(nickname) + ".pdf");
        ASSERT_EQ(sign(source, "First", target, nickname), std::nullopt);
        const std::string bytes = readFileBytes(target);
        const std::string original = readFileBytes(source);
        ASSERT_GT(bytes.size(), original.size());
        // An incremental update: the source comes first, unchanged.
        EXPECT_EQ(bytes.compare(0, original.size(), original), 0);

        PDFDoc doc(std::make_unique<GooString>(target));
        ASSERT_TRUE(doc.isOk());
        FormFieldSignature *field = fieldNamed(&doc, "First");
        ASSERT_NE(field, nullptr);
        SignatureInfo *info = field->validateSignatureAsync(true, false, 0, false, false, {});
        EXPECT_EQ(info->getSignatureValStatus(), SIGNATURE_VALID);
        EXPECT_EQ(field->validateSignatureResult(), CERTIFICATE_TRUSTED);
        EXPECT_EQ(info->getHashAlgorithm(), HashAlgorithm::Sha256);
        EXPECT_EQ(info->getReason().toStr(), "Approved");
        EXPECT_EQ(info->getLocation().toStr(), "Test Lab");
        const std::vector<long long> bounds = field->getSignedRangeBounds();
        ASSERT_EQ(bounds.size(), 4u);
        EXPECT_EQ(bounds[0], 0);
        EXPECT_EQ(bounds[2] - bounds[1], 20002);
        EXPECT_EQ(bounds[3], static_cast<long long>(bytes.size()));
        EXPECT_EQ(bytes[bounds[1]], '<');
        EXPECT_EQ(bytes[bounds[2] - 1], '>');
        // The placeholder slots were patched in place, padded to ten characters.
        const std::string expectedRange = "[0 " + std::to_string(bounds[1]);
        EXPECT_NE(bytes.find(expectedRange), std::string::npos);

        // openssl on the same ranges, with the test CA.
        const std::string ranges = bytes.substr(0, bounds[1]) + bytes.substr(bounds[2]);
        std::string der;
        const std::vector<unsigned char> &signature = field->getSignature();
        der.assign(signature.begin(), signature.end());
        const std::string rangesPath = writeFile(dir / "ranges.bin", ranges);
        const std::string derPath = writeFile(dir / "sig.der", der);
        int status = 0;
        const std::string opensslOut = runTool("openssl cms -verify -binary -inform DER -in " + shellQuote(derPath) + " -content "
                                                   + shellQuote(rangesPath) + " -CAfile " + shellQuote(db.caPem)
                                                   + " -purpose smimesign -out /dev/null 2>&1",
                                               &status);
        EXPECT_EQ(toolExitCode(status), 0) << opensslOut;
        const std::string qpdf = runTool("qpdf --check " + shellQuote(target) + " 2>&1", &status);
        EXPECT_EQ(toolExitCode(status), 0) << qpdf;
        const std::string mutool = runTool("mutool sign -v " + shellQuote(target) + " 2>&1", &status);
        EXPECT_NE(mutool.find("unchanged since signing"), std::string::npos) << mutool;
    }
}

TEST_F(SignatureSigningTest, LookalikeReasonDoesNotMisleadThePatching)
{
    const std::string target = dir / "lookalike.pdf";
    ASSERT_EQ(sign(source, "First", target, "rsa-signer", testDbPassword(), "/Contents <000 /ByteRange [0 9999999999"),
              std::nullopt);
    PDFDoc doc(std::make_unique<GooString>(target));
    FormFieldSignature *field = fieldNamed(&doc, "First");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(), SIGNATURE_VALID);
    EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, {})->getReason().toStr(),
              "/Contents <000 /ByteRange [0 9999999999");
}

TEST_F(SignatureSigningTest, SecondSignatureKeepsTheFirstValid)
{
    const std::string once = dir / "once.pdf";
    const std::string twice = dir / "twice.pdf";
    ASSERT_EQ(sign(source, "First", once), std::nullopt);
    ASSERT_EQ(sign(once, "Second", twice, "ec-signer"), std::nullopt);
    const long long size = static_cast<long long>(readFileBytes(twice).size());
    PDFDoc doc(std::make_unique<GooString>(twice));
    FormFieldSignature *first = fieldNamed(&doc, "First");
    FormFieldSignature *second = fieldNamed(&doc, "Second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(), SIGNATURE_VALID);
    EXPECT_EQ(first->validateSignatureAsync(false, false, 0, false, false, {})->getSignerName(), "RSA Test Signer");
    EXPECT_LT(first->getSignedRangeBounds().back(), size);
    EXPECT_EQ(second->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(), SIGNATURE_VALID);
    EXPECT_EQ(second->validateSignatureAsync(false, false, 0, false, false, {})->getSignerName(), "EC Test Signer");
    EXPECT_EQ(second->getSignedRangeBounds().back(), size);
}

TEST_F(SignatureSigningTest, FailedSigningLeavesTheTargetAlone)
{
    const std::string target = dir / "existing.pdf";
    const std::string before = "an existing file that must survive\n";
    writeFile(target, before);
    const auto namesBefore = filesIn(dir.path());
    {
        PK11_LogoutAll();
        const auto started = std::chrono::steady_clock::now();
        ErrorCapture errors;
        EXPECT_EQ(sign(source, "First", target, "rsa-signer", "wrong password"), static_cast<int>(CryptoSign::SigningError::GenericError));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        for (const auto &record : errors.records()) {
            EXPECT_EQ(record.text.find("wrong password"), std::string::npos);
        }
    }
    {
        ErrorCapture errors;
        EXPECT_EQ(sign(source, "First", target, ""), static_cast<int>(CryptoSign::SigningError::KeyMissing));
        EXPECT_TRUE(errors.contains(internalError, "signDocument: Empty nickname"));
    }
    {
        ErrorCapture errors;
        EXPECT_EQ(sign(source, "First", target, "nobody"), static_cast<int>(CryptoSign::SigningError::KeyMissing));
        EXPECT_TRUE(errors.contains(internalError, "signDocument: error getting signature info"));
    }
    {
        ErrorCapture errors;
        EXPECT_EQ(sign(source, "First", (dir / "missing-dir" / "out.pdf").string()), static_cast<int>(CryptoSign::SigningError::WriteFailed));
        EXPECT_TRUE(errors.contains(ioError, "signDocument: error saving to file"));
    }
    EXPECT_EQ(readFileBytes(target), before);
    // No temporary file stays behind.
    EXPECT_EQ(filesIn(dir.path()), namesBefore);
}

}

#endif

#if VELDRIN_HAVE_NSS
#include "annotations/AnnotColor.h"
#include "annotations/Annots.h"
#include "document/PDFRectangle.h"
#include "document/Page.h"
#include "fonts/GlobalParams.h"

namespace {

bool signedDocHasDA(const std::string &path)
{
    const std::string bytes = readFileBytes(path);
    const size_t at = bytes.find("/T (NewSignature)");
    const size_t end = bytes.find("endobj", at);
    return at != std::string::npos && bytes.substr(at, end - at).find("/DA") != std::string::npos;
}

class SignatureEntryTest : public SignatureSigningTest
{
protected:
    // Without texts no font is needed (the test has no font directory).
    std::optional<int> signPage(PDFDoc &doc, int page, const std::string &target, const std::string &imagePath = "",
                                const char *text = "")
    {
        PDFRectangle rect;
        rect.x1 = 300;
        rect.y1 = 100;
        rect.x2 = 500;
        rect.y2 = 150;
        const GooString reason("Entry test");
        return doc.sign(target, "rsa-signer", testDbPassword(), std::make_unique<GooString>("NewSignature"), page, rect,
                        GooString(text), GooString(""), 10, 20, std::make_unique<AnnotColor>(0, 0, 0), 1,
                        std::make_unique<AnnotColor>(0, 0, 1), std::make_unique<AnnotColor>(1, 1, 1), &reason, nullptr, imagePath,
                        std::nullopt, std::nullopt);
    }

    static int annotationCount(PDFDoc &doc)
    {
        Annots *annots = doc.getPage(1)->getAnnots();
        return annots ? annots->getNumAnnots() : 0;
    }
};

TEST_F(SignatureEntryTest, SignsThroughATemporaryFieldThatLeavesAgain)
{
    PDFDoc doc(std::make_unique<GooString>(source));
    ASSERT_TRUE(doc.isOk());
    const int fieldsBefore = doc.getCatalog()->getForm()->getNumFields();
    const int annotsBefore = annotationCount(doc);
    const std::string target = dir / "entry.pdf";
    ASSERT_EQ(signPage(doc, 1, target), std::nullopt);
    EXPECT_EQ(doc.getCatalog()->getForm()->getNumFields(), fieldsBefore);
    EXPECT_EQ(annotationCount(doc), annotsBefore);
    Object sigFlags = doc.getCatalog()->getAcroForm()->dictLookup("SigFlags");
    EXPECT_FALSE(signedDocHasDA(target));
    EXPECT_TRUE(sigFlags.isInt() && sigFlags.getInt() == 3);

    PDFDoc signedDoc(std::make_unique<GooString>(target));
    ASSERT_TRUE(signedDoc.isOk());
    FormFieldSignature *field = fieldNamed(&signedDoc, "NewSignature");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(), SIGNATURE_VALID);
    EXPECT_EQ(signedDoc.getCatalog()->getForm()->getNumFields(), fieldsBefore + 1);
    int status = 0;
    const std::string qpdf = runTool("qpdf --check " + shellQuote(target) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << qpdf;
    const std::string mutool = runTool("mutool sign -v " + shellQuote(target) + " 2>&1", &status);
    EXPECT_NE(mutool.find("unchanged since signing"), std::string::npos) << mutool;
}

TEST_F(SignatureEntryTest, MissingPagesAndImagesFailEarly)
{
    PDFDoc doc(std::make_unique<GooString>(source));
    const int fieldsBefore = doc.getCatalog()->getForm()->getNumFields();
    const std::string target = dir / "never.pdf";
    EXPECT_EQ(signPage(doc, 0, target), static_cast<int>(CryptoSign::SigningError::InternalError));
    EXPECT_EQ(signPage(doc, 2, target), static_cast<int>(CryptoSign::SigningError::InternalError));
    ErrorCapture errors;
    EXPECT_EQ(signPage(doc, 1, target, (dir / "no-such.png").string()), static_cast<int>(CryptoSign::SigningError::GenericError));
    // Texts need a font of the form's resources; there is none here.
    const std::string previousFontDir = GlobalParams::getFontDir();
    GlobalParams::setFontDir((dir / "no-fonts").string());
    EXPECT_EQ(signPage(doc, 1, target, "", "Signed"), static_cast<int>(CryptoSign::SigningError::GenericError));
    GlobalParams::setFontDir(previousFontDir);
    EXPECT_TRUE(errors.contains(internalError, "Form::findPdfFontNameToUseForSigning: No suitable font found'"));
    EXPECT_EQ(doc.getCatalog()->getForm()->getNumFields(), fieldsBefore);
    EXPECT_FALSE(std::filesystem::exists(target));
}

}

#endif

#if VELDRIN_HAVE_NSS
namespace {

TEST_F(SignatureSigningTest, WithAppearanceMarksSigFlagsAndRestoresTheWidget)
{
    PDFDoc doc(std::make_unique<GooString>(source));
    FormWidgetSignature *widget = widgetNamed(&doc, "First");
    ASSERT_NE(widget, nullptr);
    const std::string target = dir / "appearance.pdf";
    const GooString reason("With appearance");
    ASSERT_EQ(widget->signDocumentWithAppearance(target, "rsa-signer", testDbPassword(), &reason, nullptr, std::nullopt,
                                                 std::nullopt, GooString(), GooString(), 0, 0, std::make_unique<AnnotColor>(0),
                                                 2, std::make_unique<AnnotColor>(1, 0, 0), std::make_unique<AnnotColor>(1)),
              std::nullopt);
    EXPECT_TRUE(widget->parent()->getCustomAppearanceContent().empty());
    EXPECT_EQ(widget->getWidgetAnnotation()->getAppearCharacs(), nullptr);

    PDFDoc signedDoc(std::make_unique<GooString>(target));
    FormFieldSignature *field = fieldNamed(&signedDoc, "First");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(), SIGNATURE_VALID);
    Object sigFlags = signedDoc.getCatalog()->getAcroForm()->dictLookup("SigFlags");
    EXPECT_TRUE(sigFlags.isInt() && sigFlags.getInt() == 3);

    // Texts without a usable font: nothing is signed or written.
    const std::string previousFontDir = GlobalParams::getFontDir();
    GlobalParams::setFontDir((dir / "no-fonts").string());
    ErrorCapture errors;
    const std::string never = dir / "never.pdf";
    EXPECT_EQ(widget->signDocumentWithAppearance(never, "rsa-signer", testDbPassword(), &reason, nullptr, std::nullopt,
                                                 std::nullopt, GooString("Signed"), GooString(), 0, 0, nullptr, 1, nullptr,
                                                 nullptr),
              static_cast<int>(CryptoSign::SigningError::InternalError));
    GlobalParams::setFontDir(previousFontDir);
    EXPECT_FALSE(std::filesystem::exists(never));
}

}
#endif
