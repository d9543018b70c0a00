// The NSS test database of the forms suite, shared rather than copied: the
// frontend's signature tests sign with the same certificates.
#include "tests/forms/SignatureTestSupport.cc"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>

#include <QByteArray>

#include "tests/qt6/SignatureTestSupport.h"
#include "tests/support/Json.h"

// Returns nullopt both when no ByteRange with four numbers follows from and when its ranges do not
// fit the file. With [0 100 300 50], signedBytes is bytes 0 to 99 followed by 300 to 349, and der
// is decoded from the 200 bytes between them, so the file needs at least 350 bytes.
std::optional<RawSignature> rawSignature(const std::string &bytes, size_t from)
{
    static const std::regex byteRange(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])");
    std::smatch m;
    const std::string tail = bytes.substr(from);
    if (!std::regex_search(tail, m, byteRange)) {
        return std::nullopt;
    }
    RawSignature r;
    for (int i = 0; i < 4; ++i) {
        r.ranges[i] = std::stoll(m[i + 1].str());
    }
    const long long a = r.ranges[0], l1 = r.ranges[1], c = r.ranges[2], l2 = r.ranges[3];
    // The ranges may touch but not overlap, which keeps the gap length c - a - l1 below from going
    // negative.
    if (a + l1 > c || c + l2 > static_cast<long long>(bytes.size())) {
        return std::nullopt;
    }
    r.signedBytes = bytes.substr(static_cast<size_t>(a), static_cast<size_t>(l1)) + bytes.substr(static_cast<size_t>(c), static_cast<size_t>(l2));
    std::string hex = bytes.substr(static_cast<size_t>(a + l1), static_cast<size_t>(c - a - l1));
    // The gap holds the delimiters of the hex string as well as its digits, so everything else is
    // dropped before decoding. Zero padding consists of hex digits too and stays in der as
    // trailing zero bytes.
    hex.erase(std::remove_if(hex.begin(), hex.end(), [](char ch) { return !std::isxdigit(static_cast<unsigned char>(ch)); }), hex.end());
    r.der = QByteArray::fromHex(QByteArray::fromStdString(hex)).toStdString();
    return r;
}

OpensslView opensslView(const RawSignature &raw, const std::string &caFile)
{
    OpensslView view;
    const TempFile der(raw.der);
    const TempFile content(raw.signedBytes);
    const std::string signer = tempPath("signer.pem");
    // A signer.pem left at this path would otherwise supply the subject when the verification
    // writes no certificate.
    std::remove(signer.c_str());
    int status = 0;
    // With -noverify openssl skips the certificate chain but still checks the signature over the
    // content; -purpose any lifts its default demand for a mail signing certificate.
    const std::string verify = caFile.empty() ? " -noverify" : " -CAfile " + shellQuote(caFile) + " -purpose any";
    runTool("openssl cms -verify -binary -inform DER -in " + shellQuote(der.path()) + " -content " + shellQuote(content.path()) + verify + " -out /dev/null -signer "
                + shellQuote(signer) + " 2>/dev/null",
            &status);
    // Must be read here, since the next runTool call overwrites status.
    view.verified = toolExitCode(status) == 0;
    view.signerSubject = runTool("openssl x509 -in " + shellQuote(signer) + " -noout -subject -nameopt RFC2253 2>/dev/null", &status);
    const std::string printed = runTool("openssl cms -cmsout -print -inform DER -in " + shellQuote(der.path()) + " 2>/dev/null", &status);
    std::smatch m;
    // The colon right after digestAlgorithm passes over the plural digestAlgorithms set and finds
    // the signer's own entry; \w+ stops at the space before the object identifier.
    if (std::regex_search(printed, m, std::regex(R"(digestAlgorithm: \s*algorithm: (\w+))"))) {
        view.digest = m[1].str();
    }
    if (std::regex_search(printed, m, std::regex(R"(signingTime[^\n]*\n\s*set:\s*\n\s*UTCTIME:([^\n]+))"))) {
        view.signingTime = m[1].str();
    }
    return view;
}

std::string mutoolVerify(const std::string &path)
{
    int status = 0;
    // Both output streams are returned and the exit status is dropped, so callers judge by the
    // text.
    return runTool("timeout 120 mutool sign -v " + shellQuote(path) + " 2>&1", &status);
}


// The /Rect of the last annotation of the first page, as qpdf reads it.
std::vector<double> lastWidgetRect(const std::string &path)
{
    int status = 0;
    const std::optional<JsonValue> pages = parseJson(runTool("qpdf --json --json-key=pages " + shellQuote(path) + " 2>/dev/null", &status));
    const std::optional<JsonValue> json = parseJson(runTool("qpdf --json=2 --json-key=qpdf " + shellQuote(path) + " 2>/dev/null", &status));
    std::vector<double> rect;
    if (!pages || !json || pages->get("pages")->array.empty()) {
        return rect;
    }
    const JsonValue *objects = qpdfJsonObjects(*json);
    // The pages listing gives the first page's reference, say "4 0 R", and the object table is
    // keyed by "obj:4 0 R", hence the two qpdf runs.
    const JsonValue *page = objects ? objects->get("obj:" + pages->get("pages")->array.at(0).get("object")->string) : nullptr;
    const JsonValue *annots = page ? qpdfJsonResolve(objects, page->get("value")->get("/Annots")) : nullptr;
    if (!annots || !annots->isArray() || annots->array.empty()) {
        return rect;
    }
    // The annotation and its /Rect may each be a reference, like /Annots itself, so every step is
    // resolved before use.
    const JsonValue *annot = qpdfJsonResolve(objects, &annots->array.back());
    const JsonValue *r = annot && annot->isObject() ? qpdfJsonResolve(objects, annot->get("/Rect")) : nullptr;
    if (r && r->isArray()) {
        for (const JsonValue &v : r->array) {
            rect.push_back(v.number);
        }
    }
    return rect;
}

