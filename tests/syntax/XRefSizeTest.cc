// The Size entry of a cross-reference stream.

#include "syntax/XRef.h"

#include <gtest/gtest.h>

#include <string>

#include "document/PDFDoc.h"
#include "syntax/Stream.h"
#include "tests/support/ErrorCapture.h"
#include "tests/support/PdfBuilder.h"

namespace {

// Puts a negative number, a name and a real in place of the Size in a well-formed cross-reference
// stream and expects the same complaint for each; the untouched file at the end must not raise it.
TEST(XRefSizeTest, InvalidSizeOfAnXRefStreamIsReported)
{
    for (const char *size : { "-1", "/Five", "2.5" }) {
        SCOPED_TRACE(size);
        PdfBuilder b;
        b.addMinimalDocument();
        std::string pdf = b.build(PdfBuilder::XRefStyle::Stream);
        const size_t at = pdf.find("/Size ", pdf.rfind("/Type /XRef"));
        ASSERT_NE(at, std::string::npos);
        // Six is the length of "/Size ", so the loop below spans just the digits. The edit lies
        // behind the start of the stream object, so startxref stays right.
        size_t end = at + 6;
        while (end < pdf.size() && pdf[end] >= '0' && pdf[end] <= '9') {
            ++end;
        }
        pdf.replace(at + 6, end - at - 6, size);
        ErrorCapture errors;
        PDFDoc doc(new AutoFreeMemStream(std::vector<char>(pdf.begin(), pdf.end()), Object::null()));
        EXPECT_TRUE(errors.contains(syntaxError, "Invalid 'size' parameter"));
    }
    PdfBuilder b;
    b.addMinimalDocument();
    const std::string pdf = b.build(PdfBuilder::XRefStyle::Stream);
    ErrorCapture errors;
    PDFDoc doc(new AutoFreeMemStream(std::vector<char>(pdf.begin(), pdf.end()), Object::null()));
    EXPECT_FALSE(errors.contains("Invalid 'size' parameter"));
}

} // namespace
