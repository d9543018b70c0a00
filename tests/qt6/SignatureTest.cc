/*
 * Reads, validates and creates PDF signatures and holds the results against OpenSSL and MuPDF,
 * which judge the same files independently. Signing tests build an unsigned PDF, sign it with a
 * key from the shared test database into a temporary file and pass that to
 * expectVerifiedSignature. Asynchronous tests pump the Qt event loop, because results must arrive
 * in the thread that owns the object. NSS keeps its state for the whole process, so tests that
 * need it untouched run in a child process.
 */
#include <cstdlib>
#include <regex>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include "qt6/Converter.h"
#include "qt6/DocumentData.h"
#include "qt6/Document.h"
#include "qt6/FormField.h"
#include "qt6/FormFieldPrivate.h"
#include "qt6/Page.h"
#include "tests/qt6/QtTestSupport.h"
#include "tests/qt6/SignatureTestSupport.h"
#include "tests/support/Json.h"
#include "tests/support/PdfBuilder.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

using namespace Veldrin;

namespace {

// The names must be spelled as in OpensslView's digest, since the two strings are compared. An
// algorithm not listed becomes "other" and so fails that comparison instead of passing unnoticed.
const char *hashName(SignatureValidationInfo::HashAlgorithm h)
{
    switch (h) {
    case SignatureValidationInfo::HashAlgorithmSha1:
        return "sha1";
    case SignatureValidationInfo::HashAlgorithmSha256:
        return "sha256";
    case SignatureValidationInfo::HashAlgorithmSha384:
        return "sha384";
    case SignatureValidationInfo::HashAlgorithmSha512:
        return "sha512";
    default:
        return "other";
    }
}

// The caller owns the raw pointers that signatures() returns, so the first is kept and the others
// are deleted here. The result is null when the document has no signature field, which callers
// check before use.
std::unique_ptr<Veldrin::FormFieldSignature> firstSignature(const Document &doc)
{
    std::vector<Veldrin::FormFieldSignature *> all = doc.signatures();
    std::unique_ptr<Veldrin::FormFieldSignature> first(all.empty() ? nullptr : all.front());
    for (size_t i = 1; i < all.size(); ++i) {
        delete all[i];
    }
    return first;
}

// One page (rotated as asked) with an unsigned signature field.
std::string unsignedFixture(int rotate)
{
    PdfBuilder b;
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int pages = b.add("null");
    // Page and widget refer to each other, the page through /Annots and the widget through /P, so
    // the page's number is reserved before either can be written.
    const int page = b.add("null");
    // The field has no /V entry, which is what makes it unsigned. The page's /Annots and the
    // form's /Fields both list this one object.
    const int sig = b.add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Unsigned) /Rect [300 100 400 150] /F 4 /P " + std::to_string(page) + " 0 R >>");
    const int content = b.addStream("", "BT /F1 12 Tf 72 700 Td (To be signed) Tj ET");
    b.set(page, "<< /Type /Page /Parent " + std::to_string(pages) + " 0 R /MediaBox [0 0 612 792] /Rotate " + std::to_string(rotate) + " /Resources << /Font << /F1 "
                    + std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R /Annots [" + std::to_string(sig) + " 0 R] >>");
    b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    // One Helvetica object serves the page text as /F1 and the form's default appearance as /Helv.
    b.setRoot(b.add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /AcroForm << /Fields [" + std::to_string(sig) + " 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv "
                    + std::to_string(font) + " 0 R >> >> >> >>"));
    return b.build();
}

// Signature texts need the standard fonts, which an application ships as
// assets: here the system's copies.
void useStandardFonts()
{
    DocumentData::setFontAssetRoot(QStringLiteral("/usr/share/fonts/opentype/urw-base35"));
}

// Sets a full request that should succeed. Tests spoil single fields afterwards, or call this
// again to restore the fields it sets. The page and the rectangle are not touched here. The reason
// and the signer behind the nickname must match what expectVerifiedSignature looks for.
void fillSignatureData(PDFConverter::NewSignatureData &data)
{
    useStandardFonts();
    data.setCertNickname("rsa-signer");
    data.setPassword(QString::fromLatin1(testDbPassword()));
    // The accented letter takes the signature text beyond ASCII.
    data.setSignatureText(QString::fromUtf8("Signed by RSA \u00e9"));
    data.setSignatureLeftText("RSA");
    data.setReason("Approval");
    data.setLocation("Test bench");
}

// Checks a file we signed: openssl (with the test CA) and mutool accept the
// last signature, and so do we.
void expectVerifiedSignature(const std::string &path, const std::string &what)
{
    const std::string bytes = readFileBytes(path);
    // Signing may leave earlier signatures in the file; the newest is appended last, so the search
    // runs from the end.
    const size_t last = bytes.rfind("/ByteRange");
    ASSERT_NE(last, std::string::npos) << what;
    const std::optional<RawSignature> raw = rawSignature(bytes, last);
    ASSERT_TRUE(raw) << what;
    // /ByteRange holds two pairs of offset and length. Starting at 0 and ending at the file's size
    // means only the gap between them is unsigned: for a file of 10000 bytes, [0 4000 6000 4000]
    // leaves out 4000 to 5999.
    EXPECT_EQ(raw->ranges[0], 0) << what;
    EXPECT_EQ(raw->ranges[2] + raw->ranges[3], static_cast<long long>(bytes.size())) << what;
    const OpensslView view = opensslView(*raw, signatureTestDb().caPem);
    EXPECT_TRUE(view.verified) << what;
    EXPECT_NE(view.signerSubject.find("CN=RSA Test Signer"), std::string::npos) << what;
    const std::string mutool = mutoolVerify(path);
    EXPECT_NE(mutool.find("The document is unchanged since signing."), std::string::npos) << what << "\n" << mutool;

    std::unique_ptr<Document> doc = loadDocument(path);
    ASSERT_TRUE(doc) << what;
    bool found = false;
    // Each pointer is owned by this loop and deleted at its end. The checks inside are EXPECT, not
    // ASSERT, because an early return would skip the delete.
    for (Veldrin::FormFieldSignature *s : doc->signatures()) {
        if (s->signatureType() != Veldrin::FormFieldSignature::UnsignedSignature) {
            const SignatureValidationInfo info = s->validate(Veldrin::FormFieldSignature::ValidateVerifyCertificate);
            EXPECT_EQ(info.signatureStatus(), SignatureValidationInfo::SignatureValid) << what;
            EXPECT_EQ(info.signerName(), "RSA Test Signer") << what;
            EXPECT_TRUE(info.signsTotalDocument()) << what;
            EXPECT_EQ(info.reason(), "Approval") << what;
            found = true;
        }
        delete s;
    }
    // Without this, a file in which no signed field was found would pass, as the loop would have
    // checked nothing.
    EXPECT_TRUE(found) << what;
}

// Polls the condition while handling this thread's events, so that queued signals can be delivered
// during the wait. It gives up after ms milliseconds. A condition that is always false turns it
// into a pause of that length with events running.
bool waitFor(const std::function<bool()> &condition, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Asked once more, so a condition met during the last round still counts when the time has run
    // out.
    return condition();
}

}

TEST(QtSignatureTest, CorpusSignaturesAgreeWithOpensslAndMupdf)
{
    for (const char *name : { "qpdf/qpdf/digitally-signed.pdf", "qpdf/qpdf/minimal-signed-restricted.pdf" }) {
        const std::string path = corpusFile(name);
        const std::optional<RawSignature> raw = rawSignature(readFileBytes(path));
        ASSERT_TRUE(raw) << name;
        const OpensslView view = opensslView(*raw);
        // OpenSSL's verdict is the yardstick here, so the comparison has no meaning if it rejects
        // the file.
        ASSERT_TRUE(view.verified) << name;
        const std::string mutool = mutoolVerify(path);

        std::unique_ptr<Document> doc = loadDocument(path);
        ASSERT_TRUE(doc) << name;
        std::unique_ptr<Veldrin::FormFieldSignature> sig = firstSignature(*doc);
        ASSERT_TRUE(sig) << name;
        EXPECT_NE(sig->signatureType(), Veldrin::FormFieldSignature::UnsignedSignature);
        const SignatureValidationInfo info = sig->validate(Veldrin::FormFieldSignature::ValidateVerifyCertificate);
        EXPECT_EQ(info.signatureStatus(), SignatureValidationInfo::SignatureValid) << name;
        EXPECT_NE(mutool.find("The document is unchanged since signing."), std::string::npos) << mutool;
        // Self-signed signers: never trusted here.
        EXPECT_NE(info.certificateStatus(), SignatureValidationInfo::CertificateTrusted) << name;
        // validate() returns only when it is finished, so the status must be final, unlike the
        // first answer of validateAsync.
        EXPECT_NE(info.certificateStatus(), SignatureValidationInfo::CertificateVerificationInProgress) << name;
        // The signer's name must appear in both tools' output, which write the key as CN= and cn=.
        EXPECT_NE(view.signerSubject.find("CN=" + info.signerName().toStdString()), std::string::npos) << view.signerSubject;
        EXPECT_NE(mutool.find("cn=" + info.signerName().toStdString()), std::string::npos) << mutool;
        EXPECT_EQ(hashName(info.hashAlgorithm()), view.digest) << name;
        const QList<qint64> bounds = info.signedRangeBounds();
        ASSERT_EQ(bounds.size(), 4);
        // The frontend reports start and end offsets where /ByteRange has offset and length: [0
        // 4000 6000 4000] becomes 0, 4000, 6000, 10000. Hence the sum for the last bound.
        EXPECT_EQ(bounds[1], raw->ranges[1]);
        EXPECT_EQ(bounds[2], raw->ranges[2]);
        EXPECT_EQ(bounds[3], raw->ranges[2] + raw->ranges[3]);
        EXPECT_TRUE(info.signsTotalDocument()) << name;
        // The stored signature may be longer than the DER data itself, so only its leading bytes
        // are compared.
        EXPECT_EQ(info.signature().toStdString().substr(0, raw->der.size()), raw->der) << name;
        const CertificateInfo cert = info.certificateInfo();
        EXPECT_FALSE(cert.isNull());
        EXPECT_EQ(cert.subjectInfo(CertificateInfo::CommonName), info.signerName());
        EXPECT_TRUE(cert.issuerInfo(static_cast<CertificateInfo::EntityInfoKey>(4)).isEmpty());
        if (!view.signingTime.empty()) {
            // OpenSSL pads a one-digit day with a second space, which simplified() removes. The
            // zone name is cut off because the pattern has no place for it.
            const QDateTime expected = QDateTime::fromString(QString::fromStdString(view.signingTime).simplified().remove(" GMT"), "MMM d HH:mm:ss yyyy");
            ASSERT_TRUE(expected.isValid()) << view.signingTime;
            QDateTime utc = expected;
            // The text was parsed as local time. Relabelling the same clock time as UTC gives the
            // right seconds; otherwise the result would be off by the machine's time zone.
            utc.setTimeSpec(Qt::UTC);
            EXPECT_EQ(static_cast<qint64>(info.signingTime()), utc.toSecsSinceEpoch()) << name;
        }
    }
}

TEST(QtSignatureTest, FlippedSignedByteIsADigestMismatch)
{
    std::string bytes = readFileBytes(corpusFile("qpdf/qpdf/digitally-signed.pdf"));
    // The binary comment of the header: signed, but nothing reads it.
    ASSERT_EQ(bytes[9], '%');
    // The version line fills indexes 0 to 8, so index 11 lies inside the comment. Flipping one bit
    // keeps the length, so every offset in the file still fits and only the digest changes.
    bytes[11] = static_cast<char>(bytes[11] ^ 0x01);
    const TempFile file(bytes);
    const std::optional<RawSignature> raw = rawSignature(bytes);
    ASSERT_TRUE(raw);
    // OpenSSL must reject the file too, which shows that the changed byte lies in the signed
    // range.
    EXPECT_FALSE(opensslView(*raw).verified);
    std::unique_ptr<Document> doc = loadDocument(file.path());
    ASSERT_TRUE(doc);
    std::unique_ptr<Veldrin::FormFieldSignature> sig = firstSignature(*doc);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->validate(Veldrin::FormFieldSignature::ValidateVerifyCertificate).signatureStatus(), SignatureValidationInfo::SignatureDigestMismatch);
}

TEST(QtSignatureTest, OneByteMoreThanSignedIsNotTheTotalDocument)
{
    // The added newline lies after the signed ranges, so the second range now ends one byte before
    // the end of the file.
    const std::string bytes = readFileBytes(corpusFile("qpdf/qpdf/digitally-signed.pdf")) + "\n";
    const TempFile file(bytes);
    std::unique_ptr<Document> doc = loadDocument(file.path());
    std::unique_ptr<Veldrin::FormFieldSignature> sig = firstSignature(*doc);
    ASSERT_TRUE(sig);
    const SignatureValidationInfo info = sig->validate(Veldrin::FormFieldSignature::ValidateOptions());
    EXPECT_EQ(info.signedRangeBounds().size(), 4);
    EXPECT_FALSE(info.signsTotalDocument());
}

TEST(QtSignatureTest, DoneArrivesInTheOwningThread)
{
    std::unique_ptr<Document> doc = loadDocument(corpusFile("qpdf/qpdf/digitally-signed.pdf"));
    std::unique_ptr<Veldrin::FormFieldSignature> sig = firstSignature(*doc);
    ASSERT_TRUE(sig);
    // The call returns at once with a pair: a provisional result and the object that emits done
    // when the certificate check has finished.
    auto [info, async] = sig->validateAsync(Veldrin::FormFieldSignature::ValidateVerifyCertificate | Veldrin::FormFieldSignature::ValidateForceRevalidation);
    EXPECT_EQ(info.certificateStatus(), SignatureValidationInfo::CertificateVerificationInProgress);
    std::atomic<int> calls { 0 };
    std::atomic<bool> ownThread { false };
    QThread *const mine = QThread::currentThread();
    // Connected without a receiver object, the lambda runs in whichever thread emits the signal.
    // That makes the thread comparison meaningful and is why the counters are atomic.
    QObject::connect(async.get(), &AsyncObject::done, [&] {
        ownThread = QThread::currentThread() == mine;
        ++calls;
    });
    ASSERT_TRUE(waitFor([&] { return calls.load() > 0; }));
    EXPECT_TRUE(ownThread.load());
    EXPECT_EQ(calls.load(), 1);
    // After done the stored result must be final, and this signer is still not trusted.
    const SignatureValidationInfo::CertificateStatus status = sig->validateResult();
    EXPECT_NE(status, SignatureValidationInfo::CertificateVerificationInProgress);
    EXPECT_NE(status, SignatureValidationInfo::CertificateTrusted);
}

TEST(QtSignatureTest, DroppedAsyncObjectOrDocumentGetsNoSignalAndNoCrash)
{
    {
        std::unique_ptr<Document> doc = loadDocument(corpusFile("qpdf/qpdf/minimal-signed-restricted.pdf"));
        std::unique_ptr<Veldrin::FormFieldSignature> sig = firstSignature(*doc);
        ASSERT_TRUE(sig);
        auto result = sig->validateAsync(Veldrin::FormFieldSignature::ValidateVerifyCertificate);
        std::atomic<int> calls { 0 };
        QObject::connect(result.second.get(), &AsyncObject::done, [&] { ++calls; });
        // Our reference is dropped before any event has been handled, so a result already queued
        // for this thread has not been delivered yet.
        result.second.reset();
        (void)sig->validateResult();
        // Runs events for 300 ms, so that a late signal would have time to arrive and be counted.
        waitFor([] { return false; }, 300);
        EXPECT_EQ(calls.load(), 0);
    }
    {
        std::unique_ptr<Document> doc = loadDocument(corpusFile("qpdf/qpdf/digitally-signed.pdf"));
        std::unique_ptr<Veldrin::FormFieldSignature> sig = firstSignature(*doc);
        ASSERT_TRUE(sig);
        auto result = sig->validateAsync(Veldrin::FormFieldSignature::ValidateVerifyCertificate);
        QThread *const mine = QThread::currentThread();
        std::atomic<bool> wrongThread { false };
        // Here the object survives while the field and the document go. The signal may or may not
        // come, so only delivery in a wrong thread counts as a failure.
        QObject::connect(result.second.get(), &AsyncObject::done, [&] { wrongThread = wrongThread || QThread::currentThread() != mine; });
        sig.reset();
        doc.reset();
        waitFor([] { return false; }, 300);
        EXPECT_FALSE(wrongThread.load());
    }
}

TEST(QtSignatureTest, UnsignedFieldValidatesWithoutSignature)
{
    std::unique_ptr<Document> doc(Document::loadFromData(QByteArray::fromStdString(unsignedFixture(0))));
    std::unique_ptr<Veldrin::FormFieldSignature> sig = firstSignature(*doc);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->signatureType(), Veldrin::FormFieldSignature::UnsignedSignature);
    auto [info, async] = sig->validateAsync(Veldrin::FormFieldSignature::ValidateVerifyCertificate);
    // Even an unsigned field reports the certificate check as in progress at first; the fields
    // read next must already be empty.
    EXPECT_EQ(info.certificateStatus(), SignatureValidationInfo::CertificateVerificationInProgress);
    EXPECT_FALSE(info.signsTotalDocument());
    EXPECT_TRUE(info.signature().isEmpty());
    EXPECT_TRUE(info.certificateInfo().isNull());
    (void)sig->validateResult();
}

TEST(QtSignatureTest, SigningThroughTheFieldVerifiesInOpensslAndMupdf)
{
    const SignatureTestDb &db = signatureTestDb();
    // Without the test keys nothing below can work, so the database's own error is shown instead
    // of a chain of later failures.
    ASSERT_TRUE(db.error.empty()) << db.error;
    const TempFile input(unsignedFixture(0));
    std::unique_ptr<Document> doc = loadDocument(input.path());
    std::unique_ptr<Veldrin::FormFieldSignature> sig = firstSignature(*doc);
    ASSERT_TRUE(sig);
    // The same record is used for every signing of this field, so signing must leave it usable.
    PDFConverter::NewSignatureData data;
    fillSignatureData(data);
    const std::string out = tempPath("field-signed.pdf");
    EXPECT_EQ(sig->sign(QString::fromStdString(out), data), Veldrin::FormFieldSignature::SigningSuccess);
    expectVerifiedSignature(out, "field");
    // The open document stays unsigned: its field can be signed into
    // another copy.
    const std::string other = tempPath("field-signed-again.pdf");
    EXPECT_EQ(sig->sign(QString::fromStdString(other), data), Veldrin::FormFieldSignature::SigningSuccess);
    expectVerifiedSignature(other, "field, second copy");

    // The signed copy's field is signed: it cannot be signed again.
    std::unique_ptr<Document> signedDoc = loadDocument(out);
    std::unique_ptr<Veldrin::FormFieldSignature> again = firstSignature(*signedDoc);
    ASSERT_TRUE(again);
    const std::string second = tempPath("field-signed-twice.pdf");
    // The refusal comes back as a result of its own, and no output file may be left behind.
    EXPECT_EQ(again->sign(QString::fromStdString(second), data), Veldrin::FormFieldSignature::FieldAlreadySigned);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(second)));

    // A key that is not there.
    PDFConverter::NewSignatureData missing;
    fillSignatureData(missing);
    missing.setCertNickname("no-such-certificate");
    const Veldrin::FormFieldSignature::SigningResult result = sig->sign(QString::fromStdString(tempPath("never.pdf")), missing);
    EXPECT_NE(result, Veldrin::FormFieldSignature::SigningSuccess);
    // The open document's field is still unsigned, so a missing key must not be reported as an
    // existing signature. Which other error comes back is left open.
    EXPECT_NE(result, Veldrin::FormFieldSignature::FieldAlreadySigned);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tempPath("never.pdf"))));
}

TEST(QtSignatureTest, ConverterSignsWhereTheRectangleSaysOnEveryRotation)
{
    const SignatureTestDb &db = signatureTestDb();
    ASSERT_TRUE(db.error.empty()) << db.error;
    // Left, top, width and height as fractions of the page as shown, measured from its top left
    // corner. Unrotated on 612x792 points, the box starts 61.2 from the left and is 183.6 wide and
    // 39.6 high.
    const QRectF box(0.1, 0.2, 0.3, 0.05);
    for (const int rotate : { 0, 90, 180, 270 }) {
        const std::string what = "rotation " + std::to_string(rotate);
        const TempFile input(unsignedFixture(rotate));
        std::unique_ptr<Document> doc = loadDocument(input.path());
        std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
        const std::string out = tempPath("converter-signed-" + std::to_string(rotate) + ".pdf");
        converter->setOutputFileName(QString::fromStdString(out));
        PDFConverter::NewSignatureData data;
        fillSignatureData(data);
        data.setBoundingRectangle(box);
        ASSERT_TRUE(converter->sign(data)) << what;
        EXPECT_EQ(converter->lastError(), BaseConverter::NoError);
        expectVerifiedSignature(out, what);

        // The corners of the box in PDF space; with NoRotate the widget keeps
        // the unrotated size anchored at the box's corner.
        const double W = 612, H = 792;
        // Turns a point of the shown page, u to the right and v downwards, into PDF space, where y
        // grows upwards.
        auto toPdf = [&](double u, double v) -> std::pair<double, double> {
            switch (rotate) {
            case 90:
                // Turned by 90 degrees, the page's lower left corner is shown at the top left, so
                // u = v = 0 gives (0, 0).
                return { v * W, u * H };
            case 180:
                // Upside down, the lower right corner is shown at the top left, so u = v = 0 gives
                // (W, 0).
                return { W - u * W, v * H };
            case 270:
                // At 270 degrees the upper right corner is shown at the top left, so u = v = 0
                // gives (W, H).
                return { W - v * W, H - u * H };
            default:
                return { u * W, H - v * H };
            }
        };
        const auto [ax, ay] = toPdf(box.left(), box.top());
        const auto [bx, by] = toPdf(box.right(), box.bottom());
        // Rotation can swap which corner has the smaller coordinates, so they are sorted before
        // the sizes are taken.
        const double minX = std::min(ax, bx), maxX = std::max(ax, bx), minY = std::min(ay, by), maxY = std::max(ay, by);
        const double w = maxX - minX, h = maxY - minY;
        std::vector<double> expected = { minX, minY, maxX, maxY };
        if (rotate == 90) {
            // The box spans (122.4, 79.2) to (153, 316.8), so w = 30.6 and h = 237.6. Its shown
            // top left, (122.4, 79.2), becomes the widget's upper left corner and the sides swap:
            // 122.4, 48.6, 360, 79.2.
            expected = { minX, minY - w, minX + h, minY };
        } else if (rotate == 180) {
            // The upper left corner is (550.8, 158.4) and the sides keep their lengths, giving
            // 550.8, 118.8, 734.4, 158.4. The rectangle may reach beyond the page's width of 612.
            expected = { maxX, minY - h, maxX + w, minY };
        } else if (rotate == 270) {
            // The upper left corner is (489.6, 712.8) and the sides swap again, giving 489.6,
            // 682.2, 727.2, 712.8.
            expected = { maxX, maxY - w, maxX + h, maxY };
        }
        const std::vector<double> rect = lastWidgetRect(out);
        ASSERT_EQ(rect.size(), 4u) << what;
        for (int i = 0; i < 4; ++i) {
            // The factors (i == n) pick one term for each index: smaller x, smaller y, larger x,
            // larger y. This accepts a /Rect whose corners are written in either order.
            EXPECT_NEAR(std::min(rect[0], rect[2]) * (i == 0) + std::min(rect[1], rect[3]) * (i == 1) + std::max(rect[0], rect[2]) * (i == 2)
                            + std::max(rect[1], rect[3]) * (i == 3),
                        expected[static_cast<size_t>(i)], 0.01)
                << what << " coordinate " << i;
        }
    }
}

TEST(QtSignatureTest, ConverterRefusesBadRequestsWithoutWriting)
{
    const TempFile input(unsignedFixture(0));
    std::unique_ptr<Document> doc = loadDocument(input.path());
    std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
    const std::string out = tempPath("refused.pdf");
    converter->setOutputFileName(QString::fromStdString(out));
    PDFConverter::NewSignatureData data;
    fillSignatureData(data);
    data.setSignatureText(QString());
    EXPECT_FALSE(converter->sign(data));
    // A request refused for its content shows only in the return value; lastError stays NoError.
    EXPECT_EQ(converter->lastError(), BaseConverter::NoError);
    // Restores the text, so that the page number is the only thing wrong in the next cases.
    fillSignatureData(data);
    // The document has one page, so 0 is the only valid index: 1 is the first past the end and -1
    // the first below.
    for (const int page : { -1, 1, 1000 }) {
        data.setPage(page);
        EXPECT_FALSE(converter->sign(data)) << page;
    }
    // Back to a valid page, so that the rectangle alone causes the next refusal.
    data.setPage(0);
    data.setBoundingRectangle(QRectF(std::nan(""), 0, 0.1, 0.1));
    EXPECT_FALSE(converter->sign(data));
    // One check at the end covers every refusal above, since all would have written to the same
    // name.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out)));
}

TEST(QtSignatureTest, NewSignatureDataDefaultsAndSecrets)
{
    PDFConverter::NewSignatureData a;
    PDFConverter::NewSignatureData b;
    // Default field names differ between records, so two new signatures in one document do not
    // clash.
    EXPECT_NE(a.fieldPartialName(), b.fieldPartialName());
    EXPECT_TRUE(a.fieldPartialName().startsWith('{'));
    EXPECT_EQ(a.fontSize(), 10);
    EXPECT_EQ(a.leftFontSize(), 20);
    EXPECT_EQ(a.borderWidth(), 1.5);
    EXPECT_EQ(a.fontColor(), QColor(Qt::red));
    EXPECT_EQ(a.backgroundColor(), QColor(240, 240, 240));
    EXPECT_EQ(a.page(), 0);

    // The record wipes its own copy of a password, never the caller's.
    const QString secret = QStringLiteral("s3cret-value");
    const QByteArray owner("owner-secret");
    {
        // The block ends the record's life before the checks. Qt strings share their data between
        // copies, so wiping without first making a private copy would also clear the caller's
        // string.
        PDFConverter::NewSignatureData data;
        data.setPassword(secret);
        data.setDocumentOwnerPassword(owner);
        // Set again so that replacing a stored password is covered as well as destroying it.
        data.setPassword(secret);
    }
    EXPECT_EQ(secret, "s3cret-value");
    EXPECT_EQ(owner, "owner-secret");
}

TEST(QtSignatureTest, CertificatesMatchOpenssl)
{
    const SignatureTestDb &db = signatureTestDb();
    ASSERT_TRUE(db.error.empty()) << db.error;
    const CertificateInfo none;
    EXPECT_TRUE(none.isNull());
    EXPECT_TRUE(none.subjectInfo(CertificateInfo::CommonName).isEmpty());

    bool found = false;
    // The database may offer other certificates too; only the RSA signer is compared.
    for (const CertificateInfo &cert : getAvailableSigningCertificates()) {
        // NSS names the token before the nickname.
        if (cert.nickName() != "rsa-signer" && !cert.nickName().endsWith(":rsa-signer")) {
            continue;
        }
        found = true;
        int status = 0;
        const std::string serial = runTool("openssl x509 -in " + shellQuote(db.rsaPem) + " -noout -serial", &status);
        // OpenSSL prints the serial number in upper-case hex after a label, hence toUpper and a
        // substring search.
        EXPECT_NE(serial.find(cert.serialNumber().toHex().toUpper().toStdString()), std::string::npos) << serial;
        const std::string der = runTool("openssl x509 -in " + shellQuote(db.rsaPem) + " -outform DER", &status);
        // The certificate must be the same byte for byte once OpenSSL has turned its PEM file into
        // DER.
        EXPECT_EQ(cert.certificateData().toStdString(), der);
        const std::string start = runTool("openssl x509 -in " + shellQuote(db.rsaPem) + " -noout -startdate -dateopt iso_8601", &status);
        EXPECT_NE(start.find(cert.validityStart().toString("yyyy-MM-dd HH:mm:ss").toStdString()), std::string::npos) << start;
        EXPECT_EQ(cert.subjectInfo(CertificateInfo::CommonName), "RSA Test Signer");
        EXPECT_EQ(cert.subjectInfo(CertificateInfo::EmailAddress), "rsa@example.org");
        EXPECT_EQ(cert.issuerInfo(CertificateInfo::CommonName), "Veldrin Test CA");
        EXPECT_EQ(cert.publicKeyType(), CertificateInfo::RsaKey);
        EXPECT_EQ(cert.publicKeyStrength(), 2048);
        EXPECT_TRUE(cert.keyUsageExtensions() & CertificateInfo::KuDigitalSignature);
        // It was issued by the test CA, so issuer and subject differ.
        EXPECT_FALSE(cert.isSelfSigned());
    }
    // Guards against a list without this certificate, where the loop would check nothing.
    EXPECT_TRUE(found);
}

TEST(QtSignatureTest, CheckPasswordTriesTheKey)
{
    // NSS keeps a token logged in once a password opened it: the wrong
    // password is tried first, in a child whose callback knows none.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The exit code tells the outcome: 0 for success, 1 when the database failed, 3 when the wrong
    // password was accepted and 4 when the right one was refused. The login and the callback stay
    // in the child's memory, so later tests do not see them.
    EXPECT_EXIT(
        {
            if (!signatureTestDb().error.empty()) {
                // _Exit skips exit handlers and static destructors, so the child does not run
                // clean-up that belongs to the parent process.
                std::_Exit(1);
            }
            setNSSPasswordCallback([](const char *) -> char * { return nullptr; });
            auto *d = new CertificateInfoPrivate;
            d->nickName = "rsa-signer";
            d->isNull = false;
            const std::optional<CertificateInfo> rsa = CertificateInfo(d);
            if (rsa->checkPassword("wrong password")) {
                std::_Exit(3);
            }
            std::_Exit(rsa->checkPassword(QString::fromLatin1(testDbPassword())) ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(QtSignatureTest, BackendChoices)
{
    EXPECT_TRUE(hasNSSSupport());
    EXPECT_TRUE(availableCryptoSignBackends().contains(CryptoSignBackend::NSS));
    EXPECT_FALSE(availableCryptoSignBackends().contains(CryptoSignBackend::GPG));
    EXPECT_FALSE(setActiveCryptoSignBackend(CryptoSignBackend::GPG));
    // The refused choice must leave the active backend as it was.
    EXPECT_EQ(activeCryptoSignBackend(), CryptoSignBackend::NSS);
    EXPECT_TRUE(setActiveCryptoSignBackend(CryptoSignBackend::NSS));
    EXPECT_FALSE(hasCryptoSignBackendFeature(CryptoSignBackend::NSS, CryptoSignBackendFeature::BackendAsksPassphrase));
    // The feature is answered for the backend named in the call, even though GPG is not available
    // here.
    EXPECT_TRUE(hasCryptoSignBackendFeature(CryptoSignBackend::GPG, CryptoSignBackendFeature::BackendAsksPassphrase));
    EXPECT_FALSE(arePgpSignaturesAllowed());
    setPgpSignaturesAllowed(true);
    // Asking for PGP signatures has no effect: the setting still reads false.
    EXPECT_FALSE(arePgpSignaturesAllowed());
}

TEST(QtSignatureTest, NssDirectoryKeepsNonAsciiNames)
{
    // NSS is set up once per process: in a child, before anything else.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The empty name comes first and must not use up the single set-up, so the real directory
    // still takes effect. Its name has a space, an accented letter and a Chinese character, and
    // must come back unchanged.
    EXPECT_EXIT(
        {
            const QString dir = QString::fromStdString(processTempDir()) + QString::fromUtf8("/caf\u00e9 \u4e2e db");
            setNSSDir(QString());
            setNSSDir(dir);
            std::_Exit(getNSSDir() == dir ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(QtSignatureTest, AsyncObjectDroppedOnAnotherThreadDiesInItsOwn)
{
    std::unique_ptr<Document> doc = loadDocument(corpusFile("qpdf/qpdf/digitally-signed.pdf"));
    std::unique_ptr<Veldrin::FormFieldSignature> sig = firstSignature(*doc);
    ASSERT_TRUE(sig);
    auto result = sig->validateAsync(Veldrin::FormFieldSignature::ValidateOptions());
    (void)sig->validateResult();
    QThread *const mine = QThread::currentThread();
    std::atomic<bool> destroyed { false };
    std::atomic<bool> inOwnThread { false };
    QObject::connect(result.second.get(), &QObject::destroyed, [&] {
        // Stored before destroyed is set, so whoever sees destroyed as true also sees this value.
        inOwnThread = QThread::currentThread() == mine;
        destroyed = true;
    });
    // The pointer moves into the new thread and is released there; mutable is needed because
    // reset() changes the lambda's own copy. The immediate join means that release is over before
    // the event loop starts.
    std::thread([async = std::move(result.second)]() mutable { async.reset(); }).join();
    // Deferred deletion needs a running event loop, as in an application.
    QEventLoop loop;
    // The timer is started before exec(), which blocks until quit. It limits the wait to 200 ms
    // even if nothing is deleted.
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(destroyed.load());
    EXPECT_TRUE(inOwnThread.load());
}

TEST(QtSignatureTest, LockedDocumentHasNoSignaturesAndSignsNothing)
{
    // Opened without a password, so the document loads but stays locked.
    std::unique_ptr<Document> doc = loadDocument(corpusFile("pdfjs/bug1782186.pdf"));
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->isLocked());
    EXPECT_TRUE(doc->signatures().empty());
    std::unique_ptr<PDFConverter> converter(doc->pdfConverter());
    converter->setOutputFileName(QString::fromStdString(tempPath("locked.pdf")));
    PDFConverter::NewSignatureData data;
    fillSignatureData(data);
    EXPECT_FALSE(converter->sign(data));
    // Unlike a request refused for its content, a locked document does set an error code.
    EXPECT_EQ(converter->lastError(), BaseConverter::DocumentLocked);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tempPath("locked.pdf"))));
}
