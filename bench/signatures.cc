// Signature validation and signing of a 64 MB document. Validating (open,
// find the field, hash both ranges, check the CMS signature) runs against
// openssl cms -verify -noverify on the same ranges and signature bytes;
// signing the document's unsigned field runs against mutool sign -s with the
// same key. Both references run as one process per iteration.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/Error.h"
#include "bench/BenchReporter.h"
#include "bench/BenchSupport.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "forms/Form.h"
#include "forms/NSSCryptoSignBackend.h"
#include "forms/SignatureInfo.h"

#if VELDRIN_HAVE_NSS

namespace {

// 64u << 20 is 64 * 1,048,576 = 67,108,864 bytes, the length of the stream payload alone; the PDF
// syntax around it comes on top.
constexpr size_t payloadBytes = 64u << 20;
// Must agree with the order of the object() calls in bigUnsignedPdf: the field is the fifth body
// added and is also named by the literal 5 0 R in /Fields and /Annots. Moving it means changing
// all of these together.
constexpr int signatureObject = 5;

// Paths shared by the four benchmarks. ok turns true as the last step of the set-up, while dir is
// filled in first, so main can remove the directory even after a set-up that stopped halfway.
struct BenchFiles
{
    std::string dir, unsignedPdf, signedPdf, ranges, der, p12;
    bool ok = false;
};

// True when the command exits with status 0. In a chain such as cd d && openssl ..., the
// redirection binds to the last command, which is the one that prints.
bool shell(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A one-page PDF carrying a large stream and an unsigned signature field
// (object 5, its own widget).
std::string bigUnsignedPdf()
{
    // The comment line of four bytes above 127 tells transfer tools that the file is binary.
    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    // Numbers each object by its place in offsets, so the call order fixes the object numbers. The
    // header is 9 + 6 bytes, which puts object 1 at offset 15.
    auto object = [&](const std::string &body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R] /Resources << /XObject << /Big 4 0 R >> >> >>");
    std::string payload(payloadBytes, '\0');
    // A fixed seed gives the same payload in every run. Unsigned arithmetic wraps modulo 2^32, and
    // the top byte is used because the low bits of such a generator repeat quickly: the first
    // state is 3554416254, which yields the byte 0xD3.
    unsigned state = 12345;
    for (char &c : payload) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    object("<< /Length " + std::to_string(payload.size()) + " >>\nstream\n" + payload + "\nendstream");
    object("<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /F 4 >>");
    // Taken before the table is appended, since startxref has to give the offset of the xref
    // keyword itself.
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // Cross-reference entries must be exactly 20 bytes: 10 digits, a space, 5 digits, a space,
        // the letter, a space and the newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

FormWidgetSignature *signatureWidget(PDFDoc &doc)
{
    // Looks at the first root field alone, which is enough for the one-field file built above. The
    // field's type is checked before the cast, and a missing form, field or widget gives null.
    Form *form = doc.getCatalog()->getForm();
    FormField *field = form && form->getNumFields() > 0 ? form->getRootField(0) : nullptr;
    return field && field->getType() == formSignature && field->getNumWidgets() > 0
        ? static_cast<FormWidgetSignature *>(field->getWidget(0))
        : nullptr;
}

const BenchFiles &benchFiles()
{
    // Built once, on the first call, and a failure is kept just like a success. The benchmarks
    // call this before their timed loop, so the set-up isn't measured.
    static const BenchFiles files = [] {
        BenchFiles f;
        f.dir = "/tmp/veldrin-bench-signatures-" + std::to_string(getpid());
        const std::string d = f.dir;
        f.unsignedPdf = d + "/unsigned.pdf";
        f.signedPdf = d + "/signed.pdf";
        f.ranges = d + "/ranges.bin";
        f.der = d + "/signature.der";
        f.p12 = d + "/signer.p12";
        // The order matters, as each command uses what an earlier one made: the directory, the key
        // and certificate, the PKCS #12 bundle, the database, and last the import of the bundle.
        if (!shell("mkdir -p " + d + "/db")
            || !shell("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 -subj /CN=Bench")
            || !shell("cd " + d + " && openssl pkcs12 -export -inkey key.pem -in cert.pem -name signer -out signer.p12 -passout pass:bench")
            || !shell("certutil -N -d sql:" + d + "/db --empty-password")
            || !shell("pk12util -i " + f.p12 + " -d sql:" + d + "/db -W bench")) {
            return f;
        }
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before PDFDoc opens it.
        std::ofstream(f.unsignedPdf, std::ios::binary) << bigUnsignedPdf();
        // Has to precede signing, which looks up the nickname "signer" given to the bundle above.
        NSSSignatureConfiguration::setNSSDir(GooString("sql:" + d + "/db"));
        PDFDoc doc(std::make_unique<GooString>(f.unsignedPdf));
        FormWidgetSignature *widget = doc.isOk() ? signatureWidget(doc) : nullptr;
        if (!widget || widget->signDocument(f.signedPdf, "signer", "", nullptr, nullptr, std::nullopt, std::nullopt)) {
            return f;
        }
        // The same ranges and signature bytes for openssl.
        PDFDoc signedDoc(std::make_unique<GooString>(f.signedPdf));
        std::vector<FormFieldSignature *> fields = signedDoc.getSignatureFields();
        if (fields.size() != 1) {
            return f;
        }
        const std::vector<long long> bounds = fields[0]->getSignedRangeBounds();
        std::ifstream in(f.signedPdf, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The bounds are start and end pairs, the first range starting at 0. Bounds of 0, 1000,
        // 9000, 10000 would write the first 1000 bytes and then the 1000 from offset 9000, leaving
        // out the gap that holds the signature.
        std::ofstream(f.ranges, std::ios::binary) << bytes.substr(0, bounds[1]) << bytes.substr(bounds[2], bounds[3] - bounds[2]);
        const std::vector<unsigned char> &der = fields[0]->getSignature();
        std::ofstream(f.der, std::ios::binary).write(reinterpret_cast<const char *>(der.data()), static_cast<std::streamsize>(der.size()));
        f.ok = true;
        return f;
    }();
    return files;
}

void BM_VeldrinValidate(benchmark::State &state)
{
    const BenchFiles &f = benchFiles();
    if (!f.ok) {
        state.SkipWithError("bench files could not be made (openssl, certutil, pk12util)");
        return;
    }
    // Summed over all iterations, so with one signature per document the counter equals the
    // iteration count when every validation succeeds.
    int valid = 0;
    for (auto _ : state) {
        PDFDoc doc(std::make_unique<GooString>(f.signedPdf));
        for (FormFieldSignature *field : doc.getSignatureFields()) {
            valid += field->validateSignatureAsync(false, true, 0, false, false, {})->getSignatureValStatus() == SIGNATURE_VALID;
        }
    }
    state.counters["valid"] = valid;
}

void BM_OpensslValidate(benchmark::State &state)
{
    const BenchFiles &f = benchFiles();
    for (auto _ : state) {
        // -content supplies the detached data, -binary stops line-end conversion that would change
        // the digest, and -noverify leaves out the check of the signer's self-signed certificate.
        runQuietly({ "openssl", "cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", f.der, "-content", f.ranges,
                     "-out", "/dev/null" });
    }
}

void BM_VeldrinSign(benchmark::State &state)
{
    const BenchFiles &f = benchFiles();
    if (!f.ok) {
        state.SkipWithError("bench files could not be made");
        return;
    }
    const std::string out = f.dir + "/ours.pdf";
    for (auto _ : state) {
        // Reopened each time so that every iteration starts from an unsigned field; the result
        // goes to another path, which leaves the input unchanged.
        PDFDoc doc(std::make_unique<GooString>(f.unsignedPdf));
        FormWidgetSignature *widget = signatureWidget(doc);
        if (!widget || widget->signDocument(out, "signer", "", nullptr, nullptr, std::nullopt, std::nullopt)) {
            state.SkipWithError("signing failed");
            return;
        }
    }
}

void BM_MutoolSign(benchmark::State &state)
{
    const BenchFiles &f = benchFiles();
    const std::string out = f.dir + "/mutool.pdf";
    for (auto _ : state) {
        runQuietly({ "mutool", "sign", "-s", f.p12, "-P", "bench", "-o", out, f.unsignedPdf, std::to_string(signatureObject) });
    }
}

BENCHMARK(BM_VeldrinValidate)->Name("veldrin/validate-64MB")->Apply(comparedRuns);
BENCHMARK(BM_OpensslValidate)->Name("openssl/validate-64MB")->Apply(comparedRuns);
BENCHMARK(BM_VeldrinSign)->Name("veldrin/sign-64MB")->Apply(comparedRuns);
BENCHMARK(BM_MutoolSign)->Name("mutool/sign-64MB")->Apply(comparedRuns);

}

int main(int argc, char **argv)
{
    setErrorCallback(&quietErrors);
    benchmark::Initialize(&argc, argv);
    {
        BenchReporter reporter("veldrin", "openssl");
        // The second argument is a name filter, picking the two validate benchmarks for this
        // table. The block ends the reporter's life before the next one is made.
        benchmark::RunSpecifiedBenchmarks(&reporter, "validate");
    }
    {
        BenchReporter reporter("veldrin", "mutool");
        benchmark::RunSpecifiedBenchmarks(&reporter, "sign");
    }
    benchmark::Shutdown();
    // Comes after both runs because they share the directory.
    if (!benchFiles().dir.empty()) {
        shell("rm -rf " + benchFiles().dir);
    }
    return 0;
}

#else

int main()
{
    // The exit status stays 0, so a build without NSS doesn't look like a failed run to a calling
    // script.
    std::fprintf(stderr, "bench_signatures needs NSS\n");
    return 0;
}

#endif
