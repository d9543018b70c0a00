/*
 * Signs small and corpus PDFs with keys from a test NSS database, then checks the results by
 * reopening the output and by running openssl, qpdf and mutool on it. The fixture writes an
 * unsigned source for each test; its sign() opens a file, signs one named field and closes it,
 * after which the test reads the target from disk. Later tests go through PDFDoc::sign, which
 * brings its own field, and add encrypted input and visible images. The later sections use the
 * helpers and the fixture of the first one, so that section must stay ahead of them.
 */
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
#include "syntax/Dict.h"
#include "tests/forms/FormTreeTestHelpers.h"
#include "tests/forms/SignatureTestSupport.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

#if VELDRIN_HAVE_NSS
#include <pk11pub.h>

namespace {

// Each successful call fills the next run of ten nines and returns where the search for the
// following slot goes on; null means that no slot was filled. 1234 takes four characters and six
// spaces of padding, so the text keeps its length and the file offsets behind it stay true.
TEST(SignatureSigningHelpersTest, PaddedOffsets)
{
    char text[] = "[0 9999999999 9999999999 9999999999]";
    char *next = writePaddedOffset(text, 1234);
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(text, "[0 1234       9999999999 9999999999]");
    next = writePaddedOffset(next, 9999999999LL);
    ASSERT_NE(next, nullptr);
    // Eleven digits do not fit the slot. The call must refuse before it writes, so that next still
    // points at a whole slot for the 0 that follows.
    EXPECT_EQ(writePaddedOffset(next, 10000000000LL), nullptr);
    EXPECT_STREQ(text, "[0 1234       9999999999 9999999999]");
    EXPECT_NE(writePaddedOffset(next, 0), nullptr);
    // The third slot was just filled with 0, and from offset 30 only its last five characters and
    // the bracket are left, so there is no slot to fill.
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
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path goes to a caller or an outside tool.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Finds the widget to sign by its full field name. The type and the widget count are checked
// before the cast, because static_cast would not notice a field of another kind. A missing form,
// field or widget gives null.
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
    // directory_iterator gives no fixed order; sorting lets two listings of the same directory be
    // compared as equal vectors.
    std::sort(names.begin(), names.end());
    return names;
}

class SignatureSigningTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a database that could not
        // be set up shows its own error instead of a row of signing failures.
        if (!signatureTestDb().error.empty()) {
            FAIL() << signatureTestDb().error;
        }
        source = writeFile(dir / "source.pdf", unsignedPdf());
    }

    // Returns what signDocument returned: an empty optional for success, otherwise an error code.
    // The document is local, so it is gone before the caller reads target. ASSERT macros need a
    // void function, hence the EXPECT checks with an explicit return; -1 keeps a missing widget
    // from looking like success.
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
        // The first argument is true only here, where the certificate verdict is read as well; the
        // other tests pass false and do not ask for that verdict.
        SignatureInfo *info = field->validateSignatureAsync(true, false, 0, false, false, {});
        EXPECT_EQ(info->getSignatureValStatus(), SIGNATURE_VALID);
        EXPECT_EQ(field->validateSignatureResult(), CERTIFICATE_TRUSTED);
        EXPECT_EQ(info->getHashAlgorithm(), HashAlgorithm::Sha256);
        EXPECT_EQ(info->getReason().toStr(), "Approved");
        EXPECT_EQ(info->getLocation().toStr(), "Test Lab");
        // The bounds are start and end of the first range, then start and end of the second. The
        // gap between them is the /Contents value, 20000 hex digits plus two angle brackets, which
        // makes 20002. It is left out because a signature cannot cover itself.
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
        // Detached verification: -content supplies the bytes outside the gap, and -binary stops
        // openssl from converting line ends, which would change the digest. -out is an option of
        // openssl, so 2>&1 still sends the diagnostics to the captured output, where a failure can
        // show them.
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

// Signing patches placeholders in the written file. This reason contains text that looks like
// them, so a plain search for the first match could write into the reason instead of the
// signature's own slots. The valid status shows that the real slots were filled, and the reason
// read back unchanged shows that the lookalike was left alone.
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

// The second signature is appended as a further update, so the bytes under the first stay as they
// were and its status stays valid. The first range then ends before the end of the file, while the
// newest one reaches the last byte.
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
        // NSS keeps a token logged in for the process, so an earlier login with the right password
        // could let the wrong one pass. Logging out first makes the password count again.
        PK11_LogoutAll();
        const auto started = std::chrono::steady_clock::now();
        ErrorCapture errors;
        EXPECT_EQ(sign(source, "First", target, "rsa-signer", "wrong password"), static_cast<int>(CryptoSign::SigningError::GenericError));
        // The time limit shows that a rejected password ends the attempt instead of being tried
        // over and over.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        // Error text may end up in logs, so the password must not appear in any captured record.
        for (const auto &record : errors.records()) {
            EXPECT_EQ(record.text.find("wrong password"), std::string::npos);
        }
    }
    {
        // Each failure has its own ErrorCapture, so a message from one cannot satisfy the check of
        // the next.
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

// Tells whether the new field's dictionary carries /DA, by searching the raw bytes from its /T
// entry up to the next endobj. The npos test comes before substr, which throws when its start lies
// past the end.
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

// The new field belongs to the target only. The open document must come back with its old field
// and annotation counts, while the reopened target has one field more; leftovers would otherwise
// show up in a later save of doc.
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
    // 3 is SignaturesExist (1) plus AppendOnly (2). Unlike the new field, the flags remain set in
    // the open document.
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

// Pages count from 1 and the source has a single one, so 0 and 2 lie just outside both ends. A
// failure must write no target and leave no half-made field behind; the field count and the file
// check at the end cover all the calls together.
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
    // The font directory is global, so it is put back as soon as the call is over. The check in
    // between is an EXPECT, which does not return early on failure and so cannot skip the restore.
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

// Signs an existing field with an appearance made for that one save. The source widget has no
// custom content or appearance characteristics, and it must have none again afterwards, or a later
// save of doc would carry them along.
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
    // The same missing font gives InternalError on this path, whereas PDFDoc::sign reports
    // GenericError for it, so a caller cannot rely on one code for both.
    EXPECT_EQ(widget->signDocumentWithAppearance(never, "rsa-signer", testDbPassword(), &reason, nullptr, std::nullopt,
                                                 std::nullopt, GooString("Signed"), GooString(), 0, 0, nullptr, 1, nullptr,
                                                 nullptr),
              static_cast<int>(CryptoSign::SigningError::InternalError));
    GlobalParams::setFontDir(previousFontDir);
    EXPECT_FALSE(std::filesystem::exists(never));
}

}
#endif

#if VELDRIN_HAVE_NSS
#include "annotations/AnnotColor.h"
#include "document/PDFRectangle.h"

namespace {

// What other verifiers say about the last signature of a signed file that
// opens with password (empty for none): mutool and openssl on the signed
// ranges, qpdf's structure check.
void expectOthersAccept(const std::string &path, const std::string &password, FormFieldSignature *field, const std::string &scratch)
{
    const std::string bytes = readFileBytes(path);
    const std::vector<long long> bounds = field->getSignedRangeBounds();
    // These ASSERTs leave only this helper, not the calling test. They come first because the
    // slices below index into bounds. The last range ends at the file size just for the newest
    // signature, so an older one would fail here.
    ASSERT_EQ(bounds.size(), 4u);
    ASSERT_EQ(bounds[3], static_cast<long long>(bytes.size()));
    // The signature value is stored in clear: a DER sequence, not cipher text.
    EXPECT_EQ(bytes.compare(static_cast<size_t>(bounds[1]), 3, "<30"), 0);
    const std::string &der = std::string(field->getSignature().begin(), field->getSignature().end());
    // Scratch files take the caller's prefix. The corpus test passes the same prefix in each round
    // and so overwrites them.
    const std::string rangesPath = writeFile(scratch + ".ranges", bytes.substr(0, bounds[1]) + bytes.substr(bounds[2]));
    const std::string derPath = writeFile(scratch + ".der", der);
    int status = 0;
    const std::string openssl = runTool("openssl cms -verify -binary -inform DER -in " + shellQuote(derPath) + " -content "
                                            + shellQuote(rangesPath) + " -CAfile " + shellQuote(signatureTestDb().caPem)
                                            + " -purpose smimesign -out /dev/null 2>&1",
                                        &status);
    EXPECT_EQ(toolExitCode(status), 0) << openssl;
    const std::string withPassword = password.empty() ? "" : " --password=" + shellQuote(password);
    const std::string qpdf = runTool("qpdf --check" + withPassword + " " + shellQuote(path) + " 2>&1", &status);
    EXPECT_EQ(toolExitCode(status), 0) << qpdf;
    EXPECT_EQ(qpdf.find("WARNING"), std::string::npos) << qpdf;
    const std::string mutool =
        runTool("mutool sign -v" + (password.empty() ? "" : " -p " + shellQuote(password)) + " " + shellQuote(path) + " 2>&1", &status);
    EXPECT_NE(mutool.find("unchanged since signing"), std::string::npos) << mutool;
}

// The signature dictionary of the signed file as qpdf decrypts it.
std::string qpdfSignatureReason(const std::string &path, const std::string &password)
{
    int status = 0;
    const std::string json =
        runTool("qpdf --json=2 --json-key=qpdf" + (password.empty() ? "" : " --password=" + shellQuote(password)) + " " + shellQuote(path), &status);
    // qpdf writes dictionary keys in sorted order, so /Reason stands before /Type. The search
    // therefore goes from /Type back to the "value" that opens the object, then forward to
    // /Reason; starting at /Type would miss it. The closing quote in the pattern keeps out longer
    // names such as /SigRef.
    const size_t type = json.find("\"/Type\": \"/Sig\"");
    const size_t start = json.rfind("\"value\"", type);
    const size_t reason = json.find("\"/Reason\": \"u:", start);
    if (type == std::string::npos || start == std::string::npos || reason == std::string::npos) {
        return std::string();
    }
    // The u: prefix marks a text string in qpdf's JSON and is not part of the value. The text is
    // cut at the next quote, so this works for reasons without quotes, as the callers here use.
    const size_t valueStart = reason + std::strlen("\"/Reason\": \"u:");
    return json.substr(valueStart, json.find('"', valueStart) - valueStart);
}

// qpdf makes the encrypted inputs from the plain source, one for each cipher, so a failure points
// at one way of applying the keys. The signature value has to stay in clear while the reason is
// encrypted, and both sides are checked.
TEST_F(SignatureSigningTest, EncryptedFixturesSignWithTheirKeys)
{
    const struct
    {
        const char *name;
        const char *qpdfArgs;
    } cases[] = {
        { "aes256", "--encrypt user owner 256 --" },
        { "aes128", "--encrypt user owner 128 --use-aes=y --" },
        { "rc4-128", "--allow-weak-crypto --encrypt user owner 128 --use-aes=n --" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string encrypted = dir / (std::string(c.name) + ".pdf");
        int status = 0;
        const std::string out = runTool("qpdf " + std::string(c.qpdfArgs) + " " + shellQuote(source) + " " + shellQuote(encrypted) + " 2>&1", &status);
        ASSERT_EQ(toolExitCode(status), 0) << out;
        const std::string target = dir / (std::string(c.name) + "-signed.pdf");
        {
            // The inner scope closes this document before the target is read. The user password is
            // given twice, to open the file and again to signDocument.
            PDFDoc doc(std::make_unique<GooString>(encrypted), std::nullopt, GooString("user"));
            ASSERT_TRUE(doc.isOk());
            ASSERT_TRUE(doc.isEncrypted());
            FormWidgetSignature *widget = widgetNamed(&doc, "First");
            ASSERT_NE(widget, nullptr);
            const GooString reason("Approved (encrypted)");
            ASSERT_EQ(widget->signDocument(target, "rsa-signer", testDbPassword(), &reason, nullptr, std::nullopt, GooString("user")),
                      std::nullopt);
        }
        const std::string bytes = readFileBytes(target);
        EXPECT_EQ(bytes.compare(0, readFileBytes(encrypted).size(), readFileBytes(encrypted)), 0);
        // The other strings of the signature dictionary are encrypted.
        EXPECT_EQ(bytes.find("Approved"), std::string::npos);
        // Reading the reason through qpdf shows that the string was encrypted with the key another
        // reader derives from the password, not merely turned into something unreadable.
        EXPECT_EQ(qpdfSignatureReason(target, "user"), "Approved (encrypted)");

        PDFDoc signedDoc(std::make_unique<GooString>(target), std::nullopt, GooString("user"));
        ASSERT_TRUE(signedDoc.isOk());
        FormFieldSignature *field = fieldNamed(&signedDoc, "First");
        ASSERT_NE(field, nullptr);
        SignatureInfo *info = field->validateSignatureAsync(false, false, 0, false, false, {});
        EXPECT_EQ(info->getSignatureValStatus(), SIGNATURE_VALID);
        EXPECT_EQ(info->getReason().toStr(), "Approved (encrypted)");
        expectOthersAccept(target, "user", field, dir / c.name);
    }
}

// Here PDFDoc::sign has to add a new field, with its strings, to files that were encrypted
// elsewhere, some opening with a user password and one without.
TEST_F(SignatureSigningTest, EncryptedCorpusFilesSignThroughTheEntry)
{
    const struct
    {
        const char *file;
        const char *password; // the user password, empty for none
    } cases[] = {
        { "sample-files/005-libreoffice-writer-password/libreoffice-writer-password.pdf", "openpassword" },
        { "qpdf/qpdf/enc-XI-R6,V5,O=master.pdf", "" },
        { "qpdf/qpdf/enc-R3,V2,U=view,O=master.pdf", "view" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(VELDRIN_CORPUS_DIR) + "/" + c.file;
        // *c.password reads the first character, which is the terminating zero of an empty string.
        // Such a file gets no password, here and in the sign call, while qpdfSignatureReason and
        // expectOthersAccept take the empty string to mean the same.
        const std::optional<GooString> userPassword = *c.password ? std::optional<GooString>(GooString(c.password)) : std::nullopt;
        PDFDoc doc(std::make_unique<GooString>(path), std::nullopt, userPassword);
        ASSERT_TRUE(doc.isOk());
        ASSERT_TRUE(doc.isEncrypted());
        const std::string target = dir / (std::filesystem::path(c.file).stem().string() + "-signed.pdf");
        PDFRectangle rect(300, 100, 500, 150);
        const GooString reason("Corpus signing");
        ASSERT_EQ(doc.sign(target, "ec-signer", testDbPassword(), std::make_unique<GooString>("CorpusSignature"), 1, rect, GooString(""),
                           GooString(""), 10, 10, nullptr, 1, nullptr, nullptr, &reason, nullptr, "", std::nullopt, userPassword),
                  std::nullopt);
        PDFDoc signedDoc(std::make_unique<GooString>(target), std::nullopt, userPassword);
        ASSERT_TRUE(signedDoc.isOk());
        FormFieldSignature *field = fieldNamed(&signedDoc, "CorpusSignature");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(), SIGNATURE_VALID);
        EXPECT_EQ(qpdfSignatureReason(target, c.password), "Corpus signing");
        expectOthersAccept(target, c.password, field, dir / "corpus");
    }
}

}
#endif

#if VELDRIN_HAVE_NSS
#include "tests/support/PixelCompare.h"
#include "tests/support/RecordingOutputDev.h"

namespace {

// A 16 x 8 image, left half red, right half blue, as a binary PPM.
std::string twoColourPpm()
{
    std::string ppm = "P6\n16 8\n255\n";
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The length 3 is needed because the pixels contain zero bytes: without it the blue
            // one would become an empty string and the red one a single byte.
            ppm += x < 8 ? std::string("\xff\x00\x00", 3) : std::string("\x00\x00\xff", 3);
        }
    }
    return ppm;
}

// Follows an image from its file to the drawn page: it is signed in as PNG and as JPEG, looked up
// in the appearance stream, and at last rendered by mutool so that its colours can be counted.
TEST_F(SignatureSigningTest, VisibleSignatureDrawsItsPngOrJpegImage)
{
    // A missing tool fails the test with a hint instead of skipping it; command -v supplies the
    // status that the assertion looks at.
    for (const char *tool : { "pnmtopng", "cjpeg" }) {
        if (!haveTool(tool)) {
            int status = 0;
            runTool(std::string("command -v ") + tool, &status);
            ASSERT_EQ(toolExitCode(status), 0) << tool << " is missing (scripts/install-deps installs netpbm, libjpeg-turbo-progs)";
        }
    }
    const std::string ppm = writeFile(dir / "image.ppm", twoColourPpm());
    const std::string png = dir / "image.png";
    const std::string jpeg = dir / "image.jpg";
    int status = 0;
    runTool("pnmtopng " + shellQuote(ppm) + " > " + shellQuote(png) + " 2>/dev/null", &status);
    ASSERT_EQ(toolExitCode(status), 0);
    // 1x1 sampling keeps the colour channels at full resolution, and each half of the image is one
    // 8 x 8 block, so red and blue do not bleed into each other.
    runTool("cjpeg -quality 95 -sample 1x1 " + shellQuote(ppm) + " > " + shellQuote(jpeg) + " 2>/dev/null", &status);
    ASSERT_EQ(toolExitCode(status), 0);

    // The texts are drawn in Helvetica from the font directory.
    ScopedGlobalParams params;
    const std::string previousFontDir = GlobalParams::getFontDir();
    GlobalParams::setFontDir("/usr/share/fonts/opentype/urw-base35");
    for (const std::string &image : { png, jpeg }) {
        SCOPED_TRACE(image);
        PDFDoc doc(std::make_unique<GooString>(source));
        ASSERT_TRUE(doc.isOk());
        const std::string target = image + ".signed.pdf";
        const PDFRectangle rect(300, 100, 500, 150);
        const GooString reason("With an image");
        ASSERT_EQ(doc.sign(target, "rsa-signer", testDbPassword(), std::make_unique<GooString>("ImageSignature"), 1, rect, GooString("Signed"),
                           GooString(""), 10, 10, std::make_unique<AnnotColor>(0, 0, 0), 0, nullptr, nullptr, &reason, nullptr, image,
                           std::nullopt, std::nullopt),
                  std::nullopt);
        PDFDoc signedDoc(std::make_unique<GooString>(target));
        FormFieldSignature *field = fieldNamed(&signedDoc, "ImageSignature");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(), SIGNATURE_VALID);
        expectOthersAccept(target, "", field, image);

        // The appearance names the image as SigImg; a JPEG keeps its bytes.
        Object ap = field->getObj()->dictLookup("AP").dictLookup("N");
        ASSERT_TRUE(ap.isStream());
        // dictLookupNF leaves the entry as a reference, since qpdf needs the object number. The
        // copy outlives the temporary dictionaries of this chain.
        Object sigImg = ap.streamGetDict()->lookup("Resources").dictLookup("XObject").dictLookupNF("SigImg").copy();
        ASSERT_TRUE(sigImg.isRef());
        // There is no 2>&1 here, because a message mixed into the stream data would spoil the byte
        // comparison.
        const std::string raw = runTool("qpdf --show-object=" + std::to_string(sigImg.getRef().num) + " --raw-stream-data " + shellQuote(target), &status);
        if (image == jpeg) {
            EXPECT_EQ(raw, readFileBytes(jpeg));
        }
        const std::string dict = runTool("qpdf --show-object=" + std::to_string(sigImg.getRef().num) + " " + shellQuote(target), &status);
        EXPECT_NE(dict.find("/Subtype /Image"), std::string::npos) << dict;
        EXPECT_NE(dict.find("/Width 16"), std::string::npos) << dict;

        // MuPDF draws the image over the widget: red on the left half, blue
        // on the right (the text is small and black, left out by colour).
        const std::string pnm = dir / "page.pnm";
        // At 72 dpi one pixel is one point, so the rectangle's coordinates can serve as pixel
        // positions.
        runTool("mutool draw -q -r 72 -c rgb -F pnm -o " + shellQuote(pnm) + " " + shellQuote(target) + " 1 2>&1", &status);
        ASSERT_EQ(toolExitCode(status), 0);
        std::optional<PnmImage> page = readPnmFile(pnm);
        ASSERT_TRUE(page && page->channels == 3);
        int red = 0, blue = 0, samples = 0;
        // Rows count from the top but PDF y from the bottom: on a page 792 points high, the box
        // from y 100 to 150 covers rows 642 to 692. The loop stays two pixels inside and takes
        // every fourth row, 12 in all from 644 to 688.
        for (int y = 792 - 148; y < 792 - 102; y += 4) {
            for (int x = 302; x < 498; x += 4) {
                // The two halves blend where the image is scaled up.
                if (x > 384 && x < 416) {
                    continue;
                }
                const unsigned char *p = page->pixel(x, y);
                ++samples;
                // Left of x = 400 a sample must be clearly red, from there on clearly blue.
                // Anything else, such as black text, counts only towards samples.
                if (x < 400 ? (p[0] > 200 && p[1] < 60 && p[2] < 60) : (p[2] > 200 && p[0] < 60 && p[1] < 60)) {
                    x < 400 ? ++red : ++blue;
                }
            }
        }
        // 49 columns less 8 skipped, times 12 rows, makes 492 samples. 492 * 9 / 10 is 442 in
        // integers, so at least 443 must have the right colour; the rest allows for the text.
        EXPECT_GT(red + blue, samples * 9 / 10) << red << " red, " << blue << " blue of " << samples;
        // Outside the widget the page stays white.
        const unsigned char *outside = page->pixel(250, 792 - 125);
        // The sample lies 50 pixels left of the box at half its height. Pure white sums to 765, so
        // more than 750 allows only a slight deviation.
        EXPECT_GT(outside[0] + outside[1] + outside[2], 3 * 250);
    }
    GlobalParams::setFontDir(previousFontDir);
}

}
#endif
