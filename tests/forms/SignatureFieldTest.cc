/*
 * Tests signature fields on PDFs signed during the run and on signed corpus files. makePdf()
 * builds a document with a gap for the signature and fills in the ByteRange, signWithOpenssl()
 * signs the bytes around the gap and writes the result into it, and openFormBytes() opens the
 * outcome. These steps must run in that order, and each edit must keep the length, because the
 * ByteRange holds absolute offsets and is itself signed. The tests then look at validation status,
 * signed ranges, signature text, field lookup and widget creation, with openssl and mutool as
 * outside judges for the corpus files.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "document/PDFDoc.h"
#include "forms/CryptoSignBackend.h"
#include "forms/Form.h"
#include "forms/NSSCryptoSignBackend.h"
#include "forms/SignatureInfo.h"
#include "tests/forms/FormTreeTestHelpers.h"
#include "tests/forms/SignatureTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ToolRunner.h"

#if VELDRIN_HAVE_NSS

namespace {

const std::string corpus = VELDRIN_CORPUS_DIR;

std::string lowerHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned so that values from 0x80 up give an index from 0 to 15 and
    // not a negative one. The high half comes first: 0xA5 becomes "a5".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Fills the value up with spaces to the ten characters of a placeholder, so that putting it in
// moves nothing: 1234 becomes "1234" and six spaces. A value of more than ten digits would be cut.
std::string padded(long long value)
{
    std::string text = std::to_string(value);
    text.resize(10, ' ');
    return text;
}

// A one-page document whose field 5 is a signature field and widget with
// signature dictionary 6. The ByteRange text and Contents string are given;
// the placeholders AAAAAAAAAA, BBBBBBBBBB, CCCCCCCCCC in the ByteRange are
// replaced by the bounds of the Contents string, as a signer writes them.
struct SignedPdf
{
    // The whole file. The two offsets below index into it and hold only while edits keep its
    // length.
    std::string bytes;
    long long gapStart = 0; // offset of "<"
    long long gapEnd = 0; // just after ">"
};

// An empty contents or byteRange leaves that key out of the signature dictionary altogether, which
// is how the tests make a missing entry. The extra text goes into the dictionary unchanged.
SignedPdf makePdf(const std::string &contents, const std::string &byteRange = "[0 AAAAAAAAAA BBBBBBBBBB CCCCCCCCCC]",
                  const std::string &subFilter = "/adbe.pkcs7.detached", const std::string &extra = "")
{
    std::string v = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter " + subFilter
        + " /Name (Tester) /M (D:20260101120000Z) /Reason (Because) /Location (Here) " + extra;
    if (!byteRange.empty()) {
        v += " /ByteRange " + byteRange;
    }
    if (!contents.empty()) {
        v += " /Contents " + contents;
    }
    v += " >>";
    SignedPdf pdf;
    // The two entries become objects 5 and 6; the field has to be object 5 for the lists of fields
    // and annotations, and its V entry points to 6.
    pdf.bytes = formPdf({ "<< /FT /Sig /T (Sig1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /F 132 /V 6 0 R >>", v },
                        "[5 0 R]", "[5 0 R]");
    // Only a hex string matches. The search text has 11 characters, so adding 10 gives the offset
    // of "<". Without a match both bounds stay 0.
    const size_t contentsKey = pdf.bytes.find("/Contents <");
    if (contentsKey != std::string::npos) {
        pdf.gapStart = static_cast<long long>(contentsKey + 10);
        pdf.gapEnd = static_cast<long long>(pdf.bytes.find('>', contentsKey) + 1);
    }
    // Measured before the replacements, which is fine as they keep the length. In a file of 10000
    // bytes with a gap from 1200 to 9394 the array becomes [0 1200 9394 606], as 10000 - 9394 =
    // 606.
    const long long size = static_cast<long long>(pdf.bytes.size());
    const std::pair<const char *, long long> slots[] = { { "AAAAAAAAAA", pdf.gapStart },
                                                         { "BBBBBBBBBB", pdf.gapEnd },
                                                         { "CCCCCCCCCC", size - pdf.gapEnd } };
    for (const auto &[slot, value] : slots) {
        const size_t at = pdf.bytes.find(slot);
        // Test rows may use fixed numbers in place of some placeholders; a slot that does not
        // occur is passed over.
        if (at != std::string::npos) {
            pdf.bytes.replace(at, 10, padded(value));
        }
    }
    return pdf;
}

std::string writeTemp(const std::string &name, const std::string &bytes)
{
    const std::string path = tempPath(name);
    // The temporary stream is closed at the end of this statement, so a tool started afterwards
    // reads the complete file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Signs the two ranges around the Contents string with openssl and writes
// the signature into it.
void signWithOpenssl(SignedPdf &pdf)
{
    const SignatureTestDb &db = signatureTestDb();
    // The signed data is the file without the Contents string and its brackets. The ByteRange
    // numbers lie inside this data and must therefore be final by now.
    const std::string data = pdf.bytes.substr(0, pdf.gapStart) + pdf.bytes.substr(pdf.gapEnd);
    const std::string in = writeTemp("ranges.bin", data);
    const std::string out = tempPath("ranges.der");
    int status = 0;
    // The result is a detached signature in DER form, as the signed data is already in the PDF.
    // The -binary option keeps openssl from changing line ends, which would alter the digest.
    runTool("openssl cms -sign -binary -outform DER -md sha256 -in " + shellQuote(in) + " -signer " + shellQuote(db.rsaPem)
                + " -inkey " + shellQuote(db.rsaKey) + " -out " + shellQuote(out) + " 2>&1",
            &status);
    const std::string hex = lowerHex(readFileBytes(out));
    // The exit status is not checked; a failed run shows up here as an output file with nothing in
    // it. ASSERT macros return from the function, so it has to be void and changes pdf in place.
    ASSERT_FALSE(hex.empty());
    // The digits must fit between the brackets, hence the 2 taken off the width of the gap.
    ASSERT_LE(static_cast<long long>(hex.size()), pdf.gapEnd - pdf.gapStart - 2);
    // Overwrites as many zeros as there are digits. The zeros left behind are padding, and the
    // file keeps its length.
    pdf.bytes.replace(pdf.gapStart + 1, hex.size(), hex);
}

SignedPdf signedPdf()
{
    // 8192 digits leave room for a signature of 4096 bytes.
    SignedPdf pdf = makePdf("<" + std::string(8192, '0') + ">");
    signWithOpenssl(pdf);
    return pdf;
}

// Gives null both for no signature field and for several, so a test that gets a field knows it is
// the right one. The pointer comes from the document, which has to stay alive while it is used.
FormFieldSignature *onlySignatureField(PDFDoc *doc)
{
    std::vector<FormFieldSignature *> fields = doc->getSignatureFields();
    return fields.size() == 1 ? fields[0] : nullptr;
}

class SignatureFieldTest : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works with a certificate
    // database that could not be set up.
    void SetUp() override
    {
        if (!signatureTestDb().error.empty()) {
            FAIL() << signatureTestDb().error;
        }
    }
};

TEST_F(SignatureFieldTest, ValidSignatureReportsSignerHashAndRanges)
{
    SignedPdf pdf = signedPdf();
    auto doc = openFormBytes(pdf.bytes);
    FormFieldSignature *field = onlySignatureField(doc.get());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getSignatureType(), CryptoSign::SignatureType::adbe_pkcs7_detached);
    // Atomic because the callback is made by the worker thread while this thread reads the count.
    std::atomic<int> callbacks { 0 };
    SignatureInfo *info = field->validateSignatureAsync(true, false, 0, false, false, [&] { ++callbacks; });
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getSignatureValStatus(), SIGNATURE_VALID);
    // The certificate result can be here before the callback has run, so the count is not checked
    // at once but polled for up to 500 * 10 ms = 5 seconds.
    EXPECT_EQ(field->validateSignatureResult(), CERTIFICATE_TRUSTED);
    // The worker publishes the result before it calls back.
    for (int i = 0; i < 500 && callbacks.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(callbacks.load(), 1);
    EXPECT_EQ(info->getSignerName(), "RSA Test Signer");
    EXPECT_EQ(info->getHashAlgorithm(), HashAlgorithm::Sha256);
    EXPECT_EQ(info->getReason().toStr(), "Because");
    EXPECT_EQ(info->getLocation().toStr(), "Here");
    EXPECT_TRUE(info->isSubfilterSupported());
    ASSERT_NE(info->getCertificateInfo(), nullptr);
    EXPECT_EQ(info->getCertificateInfo()->getSubjectInfo().commonName, "RSA Test Signer");
    // The bounds are start and end of each range, not offset and length as in the ByteRange. The
    // gap between the second and third value is the Contents string.
    EXPECT_EQ(field->getSignedRangeBounds(),
              (std::vector<long long> { 0, pdf.gapStart, pdf.gapEnd, static_cast<long long>(pdf.bytes.size()) }));
    long long size = 0;
    auto text = field->getCheckedSignature(&size);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(size, static_cast<long long>(pdf.bytes.size()));
    // The text is what stands between the brackets, with the zero padding after the signature
    // still there.
    EXPECT_EQ(text->toStr(), pdf.bytes.substr(pdf.gapStart + 1, pdf.gapEnd - pdf.gapStart - 2));

    // A second validation returns the stored result and calls back at once.
    EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, [&] { ++callbacks; }), info);
    // Read without waiting: with a stored result the callback has been made by the time the call
    // returns.
    EXPECT_EQ(callbacks.load(), 2);
    EXPECT_EQ(field->validateSignatureAsync(false, true, 0, false, false, {})->getSignatureValStatus(), SIGNATURE_VALID);
}

TEST_F(SignatureFieldTest, TamperingIsSeen)
{
    const SignedPdf pdf = signedPdf();
    // One position lies before the gap and one after it, so both signed ranges get a turn.
    for (long long at : { pdf.gapStart - 40, pdf.gapEnd + 5 }) {
        SCOPED_TRACE(at);
        std::string bytes = pdf.bytes;
        // A byte inside a name or number that changes no structure.
        bytes[at] = bytes[at] == ' ' ? '\n' : bytes[at];
        if (bytes == pdf.bytes) {
            // If the chosen byte is not a space, one letter of the reason is changed instead. That
            // keeps the length and the structure, and the signed bytes differ in either case.
            bytes.replace(pdf.bytes.find("(Because)"), 9, "(Becausf)");
        }
        auto doc = openFormBytes(bytes);
        FormFieldSignature *field = onlySignatureField(doc.get());
        ASSERT_NE(field, nullptr);
        // The signature itself is intact and can be decoded; only the digest of the ranges no
        // longer fits.
        EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(),
                  SIGNATURE_DIGEST_MISMATCH);
    }
    {
        // Bytes appended after signing lie outside the ranges.
        auto doc = openFormBytes(pdf.bytes + "\n% an edit after signing\n");
        FormFieldSignature *field = onlySignatureField(doc.get());
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(), SIGNATURE_VALID);
        // The appended text is 25 bytes long, so a last bound below the old size plus 10 shows
        // that the signed range does not reach the new end of the file.
        EXPECT_LT(field->getSignedRangeBounds().back(), static_cast<long long>(pdf.bytes.size()) + 10);
    }
}

TEST_F(SignatureFieldTest, BadByteRangesGiveDecodingError)
{
    // A complete element of five bytes followed by zero padding, so the errors expected below come
    // from the ByteRange and not from this string. No real signature is needed.
    const std::string contents = "<3082000530030201000000>";
    const struct
    {
        // Placeholders stand for the true bounds, so each row differs from a correct array only in
        // its fault. In the first row the second range starts at 10, which lies inside the first
        // range.
        const char *byteRange;
        const char *message;
    } cases[] = {
        { "[0 AAAAAAAAAA 10 CCCCCCCCCC]", "Illegal values in ByteRange array" }, // overlapping
        { "[BBBBBBBBBB 10 0 AAAAAAAAAA]", "Illegal values in ByteRange array" }, // descending
        { "[0 -5 BBBBBBBBBB CCCCCCCCCC]", "Illegal values in ByteRange array" }, // negative
        { "[0 AAAAAAAAAA BBBBBBBBBB 99999999]", "Illegal values in ByteRange array" }, // past the end
        { "[0 AAAAAAAAAA 99999999 10]", "Illegal values in ByteRange array" }, // starts past the end
        { "[0 (x) BBBBBBBBBB CCCCCCCCCC]", "Illegal values in ByteRange array" },
        { "[0 1.5 BBBBBBBBBB CCCCCCCCCC]", "Illegal values in ByteRange array" },
        { "[0]", "Too few elements in ByteRange array" },
        { "[]", "Too few elements in ByteRange array" },
        { "(0 10 20 30)", "Invalid or missing ByteRange array" },
        { "", "Invalid or missing ByteRange array" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.byteRange);
        SignedPdf pdf = makePdf(contents, c.byteRange);
        auto doc = openFormBytes(pdf.bytes);
        FormFieldSignature *field = onlySignatureField(doc.get());
        ASSERT_NE(field, nullptr);
        ErrorCapture errors;
        // A plain int will do: the callback has run when the call returns, so the count can be
        // checked without waiting.
        int callbacks = 0;
        SignatureInfo *info = field->validateSignatureAsync(true, false, 0, false, false, [&] { ++callbacks; });
        EXPECT_TRUE(errors.contains(syntaxError, c.message));
        EXPECT_EQ(info->getSignatureValStatus(), SIGNATURE_DECODING_ERROR);
        // A caller waiting for the callback must hear of a failure too, and exactly once.
        EXPECT_EQ(callbacks, 1);
    }
}

TEST_F(SignatureFieldTest, MissingOrOddSignatureStrings)
{
    {
        // A signature dictionary without Contents.
        SignedPdf pdf = makePdf("", "[0 10 20 30]");
        auto doc = openFormBytes(pdf.bytes);
        ErrorCapture errors;
        SignatureInfo *info = onlySignatureField(doc.get())->validateSignatureAsync(false, false, 0, false, false, {});
        // A missing string is an error in a signed field, unlike the unsigned field in the next
        // block, which has no signature dictionary at all.
        EXPECT_TRUE(errors.contains(syntaxError, "Invalid or missing Signature string"));
        EXPECT_EQ(info->getSignatureValStatus(), SIGNATURE_DECODING_ERROR);
    }
    {
        // An unsigned field keeps "not verified".
        auto doc = openFormBytes(formPdf({ "<< /FT /Sig /T (Empty) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>" },
                                         "[5 0 R]", "[5 0 R]"));
        FormFieldSignature *field = onlySignatureField(doc.get());
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->getSignatureType(), CryptoSign::SignatureType::unsigned_signature_field);
        ErrorCapture errors;
        EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(),
                  SIGNATURE_NOT_VERIFIED);
        // With no signature there was no certificate to check, and the generic error is what the
        // result then holds.
        EXPECT_EQ(field->validateSignatureResult(), CERTIFICATE_GENERIC_ERROR);
        EXPECT_TRUE(field->getSignedRangeBounds().empty());
    }
    {
        // Not CMS at all: the backend's message and a generic error.
        SignedPdf pdf = makePdf("<" + lowerHex("not a signature") + ">");
        auto doc = openFormBytes(pdf.bytes);
        ErrorCapture errors;
        // Here the ranges are correct and the string is good hex, so the failure comes only when
        // the backend tries to parse the bytes.
        EXPECT_EQ(onlySignatureField(doc.get())->validateSignatureAsync(true, false, 0, false, false, {})->getSignatureValStatus(),
                  SIGNATURE_GENERIC_ERROR);
        EXPECT_TRUE(errors.contains("Input couldn't be parsed as a CMS signature"));
    }
}

TEST_F(SignatureFieldTest, UnknownSubFilterStopsAfterHashing)
{
    SignedPdf pdf = signedPdf();
    const size_t at = pdf.bytes.find("/adbe.pkcs7.detached");
    // The new name has 19 characters and a space fills it up to the 20 of the old one, so all
    // offsets in the ByteRange still hold.
    pdf.bytes.replace(at, 20, "/adbe.x509.rsa_sha1 ");
    auto doc = openFormBytes(pdf.bytes);
    FormFieldSignature *field = onlySignatureField(doc.get());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getSignatureType(), CryptoSign::SignatureType::unknown_signature_type);
    ErrorCapture errors;
    // The backend has no handler for that type, so nothing is said.
    EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(), SIGNATURE_NOT_VERIFIED);
    // A handled type whose sub-filter is not marked supported.
    field->setSignatureType(CryptoSign::SignatureType::adbe_pkcs7_detached);
    EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(), SIGNATURE_NOT_VERIFIED);
    EXPECT_TRUE(errors.contains(unimplementedFeature, "Unable to validate this type of signature"));
}

TEST_F(SignatureFieldTest, ThreeElementByteRangeHashesTheFirstPair)
{
    SignedPdf pdf = makePdf("<" + std::string(8192, '0') + ">", "[0 AAAAAAAAAA BBBBBBBBBB]");
    // Openssl signs both parts of the file, although the array gives a length only for the first.
    signWithOpenssl(pdf);
    auto doc = openFormBytes(pdf.bytes);
    FormFieldSignature *field = onlySignatureField(doc.get());
    // Set up after the document is open, so the check for no messages below covers the validation
    // alone.
    ErrorCapture errors;
    // Only the part before the string was hashed, so the digest differs.
    EXPECT_EQ(field->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(),
              SIGNATURE_DIGEST_MISMATCH);
    EXPECT_TRUE(errors.empty());
    // Bounds need all four numbers, so three give none even though the first pair was complete
    // enough to be hashed.
    EXPECT_TRUE(field->getSignedRangeBounds().empty());
}

TEST_F(SignatureFieldTest, SignedRangeBounds)
{
    // Each pair gives its offset and offset plus length: 20 and 30 become 20 and 50. A pair with a
    // non-number or a negative value is dropped and the other kept. The same happens when the sum
    // is too large, as 20 + 9223372036854775807 does not fit a long long. Any count other than
    // four gives nothing.
    const struct
    {
        const char *byteRange;
        std::vector<long long> bounds;
    } cases[] = {
        { "[0 10 20 30]", { 0, 10, 20, 50 } },
        { "[0 (x) 20 30]", { 20, 50 } },
        { "[0 10 -20 30]", { 0, 10 } },
        { "[0 10 20]", {} },
        { "[0 10 20 30 40]", {} },
        { "5", {} },
        { "[0 10 20 9223372036854775807]", { 0, 10 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.byteRange);
        auto doc = openFormBytes(makePdf("<00>", c.byteRange).bytes);
        EXPECT_EQ(onlySignatureField(doc.get())->getSignedRangeBounds(), c.bounds);
    }
}

TEST_F(SignatureFieldTest, CheckedSignatureText)
{
    // In "30820002abcd0000" the length 0002 covers abcd, and the padding after it must be zeros,
    // so a 0010 there is refused. After "3080" there is no length: the text ends before the
    // closing zeros, and "308001020000" gives "30800102". In "3003020100" the 03 is the length
    // itself and covers the last three bytes.
    const struct
    {
        const char *contents;
        const char *expected; // null: nothing
    } cases[] = {
        { "<30820002abcd0000>", "30820002abcd0000" },
        { "<30820002abcd0010>", nullptr },
        { "<30800102000000000000>", "30800102" },
        { "<308001020000>", "30800102" },
        { "<3080010200>", nullptr }, // one pair only
        { "<3082ffff0000>", nullptr }, // longer than the text
        { "<30820000abcd>", nullptr }, // zero length
        { "<3082zz00abcd>", nullptr },
        { "<31820002abcd>", nullptr }, // not a SEQUENCE
        { "<3003020100>", "3003020100" },
        { "<3003020100>", "3003020100" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.contents);
        auto doc = openFormBytes(makePdf(c.contents).bytes);
        // Starts at -1 so that the check below can tell that the size was written, which is
        // expected even when the text is refused.
        long long size = -1;
        auto text = onlySignatureField(doc.get())->getCheckedSignature(&size);
        EXPECT_GT(size, 0);
        if (c.expected) {
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(text->toStr(), c.expected);
        } else {
            EXPECT_FALSE(text.has_value());
        }
    }
    // A gap that does not hold the string.
    auto doc = openFormBytes(makePdf("<30820002abcd0000>", "[0 10 20 30]").bytes);
    // The array leaves bytes 10 to 20 out, and the Contents string is not there. The text itself
    // was accepted in the table above, so the refusal comes from the gap alone.
    EXPECT_FALSE(onlySignatureField(doc.get())->getCheckedSignature(nullptr).has_value());
}

TEST_F(SignatureFieldTest, CreateWidgetOnceForAFieldWithoutOne)
{
    // The field has no Subtype and the page lists no annotation, so there is nothing from which a
    // widget could be made while the file is read.
    auto doc = openFormBytes(formPdf({ "<< /FT /Sig /T (Bare) >>" }, "[5 0 R]"));
    Form *form = doc->getCatalog()->getForm();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->getNumFields(), 1);
    // Checked before the cast below, which does not test the type itself.
    ASSERT_EQ(form->getRootField(0)->getType(), formSignature);
    auto *field = static_cast<FormFieldSignature *>(form->getRootField(0));
    ErrorCapture errors;
    FormWidget *widget = field->getCreateWidget();
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(errors.contains(syntaxError, "FormFieldSignature: was asked for widget and didn't had one, creating it"));
    EXPECT_NE(widget->getWidgetAnnotation(), nullptr);
    // Drops the message of the first call, so that the check at the end sees only what the second
    // call says.
    errors.clear();
    EXPECT_EQ(field->getCreateWidget(), widget);
    EXPECT_FALSE(errors.contains("was asked for widget"));
}

TEST_F(SignatureFieldTest, SignatureFieldsOnceFromTreeAndPages)
{
    // A signature field in a container, one on the page only (no Fields
    // entry names it), and a text field.
    auto doc = openFormBytes(formPdf(
        {
            "<< /T (Group) /Kids [6 0 R] >>",
            "<< /FT /Sig /T (Inner) /Parent 5 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>",
            "<< /FT /Tx /T (Text) /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>",
            "<< /FT /Sig /T (PageOnly) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>",
        },
        "[5 0 R 7 0 R]", "[6 0 R 7 0 R 8 0 R]"));
    std::vector<FormFieldSignature *> fields = doc->getSignatureFields();
    std::vector<std::string> names;
    for (FormFieldSignature *field : fields) {
        // A field without a name becomes "?" in the list, which makes a readable mismatch and
        // avoids using a null pointer.
        names.push_back(field->getPartialName() ? field->getPartialName()->toStr() : "?");
    }
    // Inner is reached both through its group and through the page but comes out once. PageOnly is
    // found through the page alone, and the text field is left out.
    EXPECT_EQ(names, (std::vector<std::string> { "Inner", "PageOnly" }));
}

// The corpus files that carry a signature, checked against openssl on the
// same ranges and signature bytes, and against mutool.
TEST_F(SignatureFieldTest, CorpusSignaturesAgreeWithOpensslAndMutool)
{
    for (const char *name : { "qpdf/qpdf/digitally-signed.pdf", "qpdf/qpdf/minimal-signed-restricted.pdf" }) {
        SCOPED_TRACE(name);
        const std::string path = corpus + "/" + name;
        // The raw bytes are needed later, as the signed bounds are offsets into the file as
        // stored.
        const std::string file = readFileBytes(path);
        ASSERT_FALSE(file.empty());
        PDFDoc doc(std::make_unique<GooString>(path));
        ASSERT_TRUE(doc.isOk());
        FormFieldSignature *field = onlySignatureField(&doc);
        ASSERT_NE(field, nullptr);
        SignatureInfo *info = field->validateSignatureAsync(false, false, 0, false, false, {});
        EXPECT_EQ(info->getSignatureValStatus(), SIGNATURE_VALID);
        EXPECT_EQ(info->getHashAlgorithm(), HashAlgorithm::Sha256);
        const std::vector<long long> bounds = field->getSignedRangeBounds();
        // A fatal check, because the four values are used as indexes below.
        ASSERT_EQ(bounds.size(), 4u);
        EXPECT_EQ(bounds[0], 0);
        // The last range ends with the file, so nothing was appended after signing.
        EXPECT_EQ(bounds[3], static_cast<long long>(file.size()));

        int status = 0;
        const std::string mutool = runTool("mutool sign -v " + shellQuote(path) + " 2>&1", &status);
        EXPECT_NE(mutool.find("unchanged since signing"), std::string::npos) << mutool;

        long long size = 0;
        auto hex = field->getCheckedSignature(&size);
        ASSERT_TRUE(hex.has_value());
        std::string der;
        // Turns each pair of digits into one byte, for example "30" into 0x30, as openssl is to
        // read the signature in binary form. A single digit left at the end would be ignored.
        for (size_t i = 0; i + 1 < hex->size(); i += 2) {
            der.push_back(static_cast<char>(std::stoi(hex->substr(i, 2), nullptr, 16)));
        }
        // Joins the bytes before and after the gap, the same data that the digest was made from.
        const std::string ranges = file.substr(bounds[0], bounds[1] - bounds[0]) + file.substr(bounds[2], bounds[3] - bounds[2]);
        const std::string derPath = writeTemp("corpus.der", der);
        const std::string rangesPath = writeTemp("corpus.bin", ranges);
        const std::string signerPath = tempPath("corpus-signer.pem");
        // With -noverify the certificate chain is not judged, so the result depends on the
        // signature and the content alone. The signer's certificate is written out for the name
        // comparison below.
        runTool("openssl cms -verify -noverify -binary -inform DER -in " + shellQuote(derPath) + " -content "
                    + shellQuote(rangesPath) + " -signer " + shellQuote(signerPath) + " -out /dev/null 2>&1",
                &status);
        EXPECT_EQ(toolExitCode(status), 0) << "openssl cms -verify -noverify";
        const std::string subject = runTool("openssl x509 -noout -subject -nameopt multiline -in " + shellQuote(signerPath), &status);
        // The multiline form puts each attribute on its own line, with spaces before the "= ". The
        // name runs from two characters after the "=" to the end of that line.
        const size_t cn = subject.find("commonName");
        ASSERT_NE(cn, std::string::npos) << subject;
        const size_t eq = subject.find("= ", cn);
        const std::string commonName = subject.substr(eq + 2, subject.find('\n', eq) - eq - 2);
        EXPECT_EQ(info->getSignerName(), commonName);
        EXPECT_NE(mutool.find("cn=" + commonName), std::string::npos);

        // A flipped byte inside the first range.
        std::string changed = file;
        // Flips the lowest bit of the byte halfway through the first range, which keeps the length
        // and so the gap in its place.
        changed[bounds[1] / 2] ^= 0x01;
        auto tampered = openFormBytes(changed);
        // The changed byte may hit the structure and cost the document its field, so the digest is
        // checked only if exactly one signature field is still found.
        if (FormFieldSignature *again = onlySignatureField(tampered.get())) {
            EXPECT_EQ(again->validateSignatureAsync(false, false, 0, false, false, {})->getSignatureValStatus(),
                      SIGNATURE_DIGEST_MISMATCH);
        }
    }
}

TEST_F(SignatureFieldTest, CorpusFilesWithoutSignatureFields)
{
    QuietErrors quiet;
    for (const char *name : { "pdfjs/160F-2019.pdf", "pdfjs/issue6127.pdf", "qpdf/qpdf/bad-content.pdf" }) {
        SCOPED_TRACE(name);
        PDFDoc doc(std::make_unique<GooString>(corpus + "/" + name));
        // A file that does not open is passed over and does not fail the test.
        if (!doc.isOk()) {
            continue;
        }
        for (FormFieldSignature *field : doc.getSignatureFields()) {
            // Should a field turn up here after all, it must at least not be reported as validly
            // signed.
            EXPECT_NE(field->validateSignatureAsync(true, false, 0, true, false, {})->getSignatureValStatus(), SIGNATURE_VALID);
        }
        // The file with bad content only has to get through the loop above; the other two must
        // have no signature fields.
        if (std::string(name).find("bad-content") == std::string::npos) {
            EXPECT_TRUE(doc.getSignatureFields().empty());
        }
    }
}

}

#endif
